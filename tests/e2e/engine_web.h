#pragma once

// An imitation of the five engines on one loopback server. The browser
// reaches it as its proxy, so every host name and the numeric google address
// land here; the link resolver reaches the Baidu redirector through curl's
// connect-to setting.
//
// Every keyword has `total` results (kTotal unless set). A page shows
// `count` of them from an offset that each engine's own address layout
// carries, with the engine's own next and previous links on it.

#include "common/fixture_server.h"
#include "common/so360_pages.h"
#include "common/today_pages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace gleaner::testing {

class EngineWeb {
public:
    static constexpr int kTotal = 25;
    std::atomic<int> total{kTotal};
    // The results move up by this many places: the place of result r shows
    // result r + shift (the old-style pages).
    std::atomic<int> shift{0};

    // The address a result's heading link leads to in the end.
    static std::string baiduTarget(int r) { return "http://site" + std::to_string(r % 9) + ".example/page" + std::to_string(r) + "/中文"; }
    static std::string bingTarget(int r) { return "http://bing" + std::to_string(r) + ".example/a/b"; }
    static std::string sosoTarget(int r) { return "http://soso" + std::to_string(r) + ".example/x"; }
    static std::string sougouTarget(int r) { return "http://sogou" + std::to_string(r) + ".example/y"; }
    static std::string googleTarget(int r)
    {
        return "http://g" + std::to_string(r % 5) + ".example/doc" + std::to_string(r) + "?x=1";
    }

    // Sougou's page `captchaPage` shows a captcha until its form is sent,
    // or (when set) until `captchaLiftsAfterMs` after it was first shown.
    int captchaPage = 0;
    std::atomic<bool> captchaSolved{false};
    std::atomic<int> captchaLiftsAfterMs{0};

    // Each result page asked for: its engine's host, its page (as the
    // address says it: pn, first, pg, page or start) and when.
    struct Request {
        std::string host;
        std::string target;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Request> requests()
    {
        std::lock_guard lock(m_requestsMutex);
        return m_requests;
    }

    // Baidu's redirector: how long it takes to answer, whether it stalls
    // (until `reset`), and a result it answers without a Location.
    std::atomic<int> redirectDelayMs{0};
    std::atomic<bool> redirectStalls{false};
    std::atomic<int> redirectFailsFor{-1};
    // Requests to 360's redirector.
    std::atomic<int> so360Redirects{0};
    // Baidu's result page at this offset fails to load once (a body that is
    // not what its header says), or cannot be read (it drops its document).
    std::atomic<int> failingOffset{-1};
    std::atomic<int> unreadableOffset{-1};

    // Pages written as the engines write them today; `verifyPage` of each
    // engine shows its verification page until its form is sent.
    std::atomic<bool> todayPages{false};
    std::atomic<bool> laterForms{false}; // the later forms of today's pages
    std::atomic<int> verifyPage{0};
    std::atomic<bool> verified{false};

    // Result pages for this keyword show no result at all.
    std::string emptyKeyword;
    std::mutex emptyMutex;

    // As a proxy, asks for this "user:password" login (Basic) when set;
    // requests without it are answered 407 and counted.
    std::string proxyLogin;
    std::atomic<int> loginsRefused{0};

    // Puts every switch back and lets stalled answers go.
    void reset()
    {
        {
            std::lock_guard lock(emptyMutex);
            emptyKeyword.clear();
            proxyLogin.clear();
        }
        loginsRefused = 0;
        total = kTotal;
        shift = 0;
        todayPages = false;
        laterForms = false;
        verifyPage = 0;
        verified = false;
        captchaPage = 0;
        captchaSolved = false;
        captchaLiftsAfterMs = 0;
        {
            std::lock_guard lock(m_requestsMutex);
            m_requests.clear();
            m_captchaShownAt.reset();
        }
        redirectDelayMs = 0;
        redirectStalls = false;
        redirectFailsFor = -1;
        so360Redirects = 0;
        failingOffset = -1;
        unreadableOffset = -1;
    }

    int start()
    {
        m_server.handle("(.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        return m_server.start();
    }
    FixtureServer& server() { return m_server; }

private:
    static int number(const httplib::Request& req, const char* key, int fallback)
    {
        if (!req.has_param(key))
            return fallback;
        return std::atoi(req.get_param_value(key).c_str());
    }

    static std::string base64(const std::string& in)
    {
        static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < in.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, in.size() - i);
            std::uint32_t bits = 0;
            for (std::size_t k = 0; k < 3; ++k)
                bits = (bits << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
            for (std::size_t k = 0; k < 4; ++k)
                out += k <= n ? digits[(bits >> (18 - 6 * k)) & 63] : '=';
        }
        return out;
    }

    static std::string pageHead(const std::string& title)
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
               "</title></head><body><div id=\"wrapper\"><div id=\"content_left\">\n";
    }

    // One result block: an h3 with attributes and nested tags, a Chinese
    // title and an abstract.
    static std::string result(int r, const std::string& href)
    {
        return "<div class=\"result c-container\" id=\"" + std::to_string(r + 1) +
               "\"><h3 class=\"t c-title\" data-tools='{\"n\":1}'><a target=\"_blank\" href=\"" + href +
               "\" data-click=\"{'F':'778317EA'}\">结果 <em>关键字</em> 第" + std::to_string(r + 1) +
               "条</a></h3><div class=\"c-abstract\"><span>2026年12月1日&nbsp;-&nbsp;</span>这是摘要，"
               "<em>关键字</em>出现在这里。</div></div>\n";
    }

    std::mutex m_requestsMutex;
    std::vector<Request> m_requests;
    std::optional<std::chrono::steady_clock::time_point> m_captchaShownAt;

    void serve(const httplib::Request& req, httplib::Response& res)
    {
        const std::string described = FixtureServer::describe(req);
        const std::string host = described.substr(0, described.find('/'));
        const std::string path = pathOf(described);
        std::string html;
        {
            std::lock_guard lock(emptyMutex);
            if (!proxyLogin.empty() &&
                req.get_header_value("Proxy-Authorization") != "Basic " + base64(proxyLogin)) {
                ++loginsRefused;
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"engines\"");
                res.set_content("login needed", "text/plain");
                return;
            }
            if (!emptyKeyword.empty()) {
                for (const char* key : {"q", "query", "wd", "w"}) {
                    if (req.has_param(key) && req.get_param_value(key) == emptyKeyword) {
                        res.set_content(pageHead("empty") + "nothing found</div></div></body></html>",
                                        "text/html; charset=utf-8");
                        return;
                    }
                }
            }
        }
        if ((host == "www.baidu.com" && path == "/s") || (host == "cn.bing.com" && path == "/search") ||
            (host == so360::kHost && path == "/s") ||
            (host == "www.soso.com" && path == "/q") || (host == "www.sogou.com" && path == "/web") ||
            (host == "142.250.66.100" && path == "/search")) {
            std::lock_guard lock(m_requestsMutex);
            m_requests.push_back({host, req.target, std::chrono::steady_clock::now()});
        }
        if (todayPages && serveToday(req, res, host, path))
            return;
        if (host == so360::kHost) {
            serve360(req, res, path);
            return;
        }
        if (host == "www.baidu.com" && path == "/link") {
            const int r = std::atoi(req.get_param_value("url").substr(1).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(redirectDelayMs.load()));
            for (int i = 0; i < 3000 && redirectStalls; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (r == redirectFailsFor) {
                res.set_content("no redirect", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("Location", percentEncoded(baiduTarget(r)));
            return;
        }
        if (host == "www.baidu.com" && path == "/s") {
            const int size = number(req, "rn", 10), offset = number(req, "pn", 0);
            if (offset == failingOffset.exchange(-1)) {
                res.set_header("Content-Encoding", "gzip");
                res.set_content("this is not gzip", "text/html; charset=utf-8");
                return;
            }
            html = page("百度一下", offset, size, [](int r) { return "http://www.baidu.com/link?url=b" + std::to_string(r); },
                        "/s?wd=kw&amp;pn=" + std::to_string(offset + size), "/s?wd=kw&amp;pn=" + std::to_string(offset - size),
                        "&gt;", "&lt;", "class=\"n\"");
            if (offset == unreadableOffset)
                html.insert(html.find("</body>"), "<script>addEventListener('load', () => setTimeout(() => "
                                                  "document.removeChild(document.documentElement), 0));</script>");
        } else if (host == "cn.bing.com" && path == "/search") {
            const int size = number(req, "count", 10), first = number(req, "first", 1);
            const int offset = first > 0 ? first - 1 : 0;
            html = page("必应", offset, size, bingTarget,
                        "/search?q=kw&amp;first=" + std::to_string(offset + size + 1) + "&amp;FORM=PORE",
                        "/search?q=kw&amp;first=" + std::to_string(offset - size + 1) + "&amp;FORM=PQRE", "", "",
                        "class=\"sb_pagN\"");
        } else if (host == "www.soso.com" && path == "/q") {
            const int pg = number(req, "pg", 1), offset = (pg - 1) * 10;
            html = page("搜搜", offset, 10, sosoTarget, "/q?w=kw&amp;pg=" + std::to_string(pg + 1),
                        "/q?w=kw&amp;pg=" + std::to_string(pg - 1), "", "", "");
            // The engine's own links under its headings are not results.
            html += "<h3><a href=\"http://wenwen.SOSO.com/z/q1.htm\">问问</a></h3><h3><a href=\"/q?w=related\">相关</a></h3>";
        } else if (host == "www.sogou.com" && path == "/antispider") {
            captchaSolved = true;
            res.status = 302;
            res.set_header("Location", req.get_param_value("from"));
            return;
        } else if (host == "www.sogou.com" && path == "/web") {
            const int p = number(req, "page", 1), size = number(req, "num", 10), offset = (p - 1) * size;
            bool lifted = captchaSolved;
            if (captchaLiftsAfterMs > 0 && p == captchaPage) {
                std::lock_guard lock(m_requestsMutex);
                const auto now = std::chrono::steady_clock::now();
                if (!m_captchaShownAt)
                    m_captchaShownAt = now;
                lifted = now - *m_captchaShownAt >= std::chrono::milliseconds(captchaLiftsAfterMs.load());
            }
            if (p == captchaPage && !lifted) {
                html = pageHead("验证") + "<p>请输入以下验证码</p><form method=\"get\" action=\"/antispider\">"
                       "<input name=\"code\"><input type=\"hidden\" name=\"from\" value=\"http://www.sogou.com" +
                       req.target.substr(req.target.find("/web")) + "\"></form></div></div></body></html>";
            } else {
                html = page("搜狗", offset, size, sougouTarget, "/web?query=kw&amp;page=" + std::to_string(p + 1),
                            "/web?query=kw&amp;page=" + std::to_string(p - 1), "&gt;", "&lt;", "");
                // A frame in the page: the browser loads it as well.
                html.insert(html.find("</body>"), "<iframe src=\"/frame\" width=\"10\" height=\"10\"></iframe>");
            }
        } else if (host == "www.sogou.com" && path == "/frame") {
            html = pageHead("frame") + "frame</div></div></body></html>";
        } else if (host == "142.250.66.100" && path == "/search") {
            const int size = number(req, "num", 10), offset = number(req, "start", 0);
            html = page("Google", offset, size,
                        [](int r) {
                            return "/url?q=" + percentEncoded(googleTarget(r)) + "&amp;sa=U&amp;ved=0ahUKE" + std::to_string(r);
                        },
                        "/search?q=kw&amp;start=" + std::to_string(offset + size),
                        "/search?q=kw&amp;start=" + std::to_string(offset - size), "", "", "class=\"fl\"");
        } else {
            html = pageHead("首页") + "home</div></div></body></html>";
        }
        res.set_content(html, "text/html; charset=utf-8");
    }

    // 360 Search, ten results a page from pn=1, and its redirector, which
    // answers as Sougou's does today.
    void serve360(const httplib::Request& req, httplib::Response& res, const std::string& path)
    {
        if (path == "/link") {
            ++so360Redirects;
            const std::string token = req.has_param("m") ? req.get_param_value("m") : req.get_param_value("url");
            const int r = token.size() > 1 ? std::atoi(token.substr(1).c_str()) : -1;
            const std::string to = so360::target(r);
            if (r % 3 == 0) {
                res.status = 302;
                res.set_header("Location", to);
            } else if (r % 3 == 1) {
                res.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;URL='" + to + "'\"></head></html>",
                                "text/html");
            } else {
                res.set_content("<script>window.location.replace(\"" + to + "\")</script>", "text/html");
            }
            return;
        }
        const int pn = number(req, "pn", 1), offset = (pn - 1) * 10;
        const int end = std::min(offset + 10, total.load());
        const std::string q = req.has_param("q") ? req.get_param_value("q") : "";
        res.set_content(so360::page(offset, end, end < total ? "/s?q=" + q + "&amp;pn=" + std::to_string(pn + 1) : ""),
                        "text/html; charset=utf-8");
    }

    // Today's pages for the four engines that serve them, with the same
    // address layouts, result targets and page sizes as the old ones.
    bool serveToday(const httplib::Request& req, httplib::Response& res, const std::string& host,
                    const std::string& path)
    {
        namespace today = gleaner::testing::today;
        if (path == "/verify") {
            verified = true;
            res.status = 302;
            res.set_header("Location", req.get_param_value("from"));
            return true;
        }
        int engine = -1, offset = 0, size = 10;
        std::string next;
        today::ResultOf result;
        if (host == "www.baidu.com" && path == "/s") {
            engine = today::kBaidu;
            size = number(req, "rn", 10);
            offset = number(req, "pn", 0);
            next = "/s?wd=kw&amp;pn=" + std::to_string(offset + size) + "&amp;rn=" + std::to_string(size);
            // Two in three carry their address; the others go through the redirector.
            result = [](int r) {
                return today::Result{"http://www.baidu.com/link?url=b" + std::to_string(r),
                                     r % 3 ? baiduTarget(r) : ""};
            };
        } else if (host == "cn.bing.com" && path == "/search") {
            engine = today::kBing;
            size = number(req, "count", 10);
            offset = std::max(number(req, "first", 1) - 1, 0);
            next = "/search?q=kw&amp;first=" + std::to_string(offset + size + 1) + "&amp;FORM=PORE";
            result = [](int r) { return today::Result{r % 2 ? today::bingClick(bingTarget(r)) : bingTarget(r), ""}; };
        } else if (host == "www.sogou.com" && path == "/link") {
            // The redirector answers in three ways.
            const int r = std::atoi(req.get_param_value("url").substr(1).c_str());
            if (r % 3 == 0) {
                res.status = 302;
                res.set_header("Location", sougouTarget(r));
            } else if (r % 3 == 1) {
                res.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;URL='" + sougouTarget(r) +
                                    "'\"></head></html>",
                                "text/html");
            } else {
                res.set_content("<script>window.location.replace(\"" + sougouTarget(r) + "\")</script>", "text/html");
            }
            return true;
        } else if (host == "www.sogou.com" && path == "/web") {
            engine = today::kSougou;
            const int p = number(req, "page", 1);
            size = number(req, "num", 10);
            offset = (p - 1) * size;
            next = "/web?query=kw&amp;page=" + std::to_string(p + 1);
            result = [](int r) { return today::Result{"/link?url=s" + std::to_string(r), ""}; };
        } else if (host == "142.250.66.100" && path == "/search") {
            engine = today::kGoogle;
            size = number(req, "num", 10);
            offset = number(req, "start", 0);
            next = "/search?q=kw&amp;start=" + std::to_string(offset + size);
            result = [](int r) {
                return today::Result{r % 2 ? "/url?q=" + percentEncoded(googleTarget(r)) + "&amp;sa=U" : googleTarget(r),
                                     ""};
            };
        }
        if (engine < 0)
            return false;
        const int pageNumber = offset / (size > 0 ? size : 10) + 1;
        const today::Form form = laterForms ? today::Form::Later : today::Form::Usual;
        if (pageNumber == verifyPage && !verified) {
            res.set_content(today::verification(engine, "/verify",
                                                "http://" + host + req.target.substr(req.target.find(path)), form),
                            "text/html; charset=utf-8");
            return true;
        }
        const int end = std::min(offset + size, total.load());
        res.set_content(today::page(engine, offset, end, result, end < total ? next : "", form),
                        "text/html; charset=utf-8");
        return true;
    }

    // The path of a described request, without its query.
    static std::string pathOf(const std::string& described)
    {
        const std::string target = described.substr(described.find('/'));
        return target.substr(0, target.find('?'));
    }

    template <typename Link>
    std::string page(const std::string& title, int offset, int size, Link link, const std::string& nextHref,
                            const std::string& previousHref, const std::string& nextTail,
                            const std::string& previousHead, const std::string& linkAttributes)
    {
        std::string html = pageHead(title + " kw");
        const int end = std::min(offset + (size > 0 ? size : 10), total.load());
        for (int r = offset; r < end; ++r)
            html += result(r, link(r + shift));
        html += "</div><p id=\"page\">";
        // Bing marks its previous link sb_pagP, its next sb_pagN.
        const std::string previousAttributes =
            linkAttributes == "class=\"sb_pagN\"" ? "class=\"sb_pagP\"" : linkAttributes;
        if (offset > 0)
            html += "<a " + previousAttributes + " href=\"" + previousHref + "\">" + previousHead + "上一页</a>";
        if (end < total)
            html += "<a " + linkAttributes + " href=\"" + nextHref + "\">下一页" + nextTail + "</a>";
        return html + "</p></div></body></html>";
    }

    // UTF-8 bytes outside plain ASCII, and the characters that would end a
    // query parameter, as %XY escapes.
    static std::string percentEncoded(const std::string& s)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            if (c >= 0x80 || c == '?' || c == '=' || c == '&' || c == '%') {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    FixtureServer m_server;
};

} // namespace gleaner::testing
