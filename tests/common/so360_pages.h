#pragma once

// 360 Search's pages as it writes them: results in h3s whose class list has
// res-title (the spacing inside the tag varies), whose first link carries
// the target in data-mdurl or goes through the so.com/link redirector (with
// m= or url=), beside ads in ul#e_idea_pp and boxes of news, encyclopedia,
// video and related searches under headings of other classes; the next
// link a#snext; and the captcha page, a form of its own with the captcha's
// image and a field for its code.

#include <string>

namespace gleaner::testing::so360 {

inline const char* const kHost = "www.so.com";
inline const char* const kAd = "http://ad.example/360";

// The address result `r` leads to.
inline std::string target(int r) { return "http://s360-" + std::to_string(r) + ".example/z?n=" + std::to_string(r); }

// Result `r` carries its target in data-mdurl when it is even; an odd one
// goes through the redirector, by m= (1, 5, 9, ...) or url= (3, 7, ...).
inline bool carriesTarget(int r) { return r % 2 == 0; }
inline std::string redirectorLink(int r)
{
    return std::string("http://") + kHost + (r % 4 == 1 ? "/link?m=e" : "/link?url=u") + std::to_string(r);
}

// A page of results `first` to `end - 1`; `nextHref` empty on the last page.
inline std::string page(int first, int end, const std::string& nextHref)
{
    static const char* const headings[] = {"<h3 class=\"res-title \">", "<h3  class=\"res-title\" >",
                                           "<h3\n class=\" res-title  title-lg\"\n>"};
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>360搜索</title></head><body>"
                       "<form id=\"bd_search\" action=\"/s\"><input name=\"q\" value=\"kw\"></form>\n"
                       "<ul id=\"e_idea_pp\" class=\"result\"><li class=\"res-list\"><h3 class=\"res-title\">"
                       "<a href=\"" + std::string(kAd) + "\" data-mdurl=\"" + kAd + "\">推广</a></h3></li></ul>\n"
                       "<div class=\"mohe-news\"><h3 class=\"news-title\"><a href=\"http://news.example/1\">新闻</a>"
                       "</h3></div>\n<ul class=\"result\">\n";
    for (int r = first; r < end; ++r) {
        html += "<li class=\"res-list\">";
        html += headings[r % 3];
        html += "<a href=\"" + (carriesTarget(r) ? redirectorLink(r + 1000) : redirectorLink(r)) + "\"" +
                (carriesTarget(r) ? " data-mdurl=\"" + target(r) + "\"" : std::string()) + " target=\"_blank\">结果 <em>" +
                std::to_string(r) + "</em></a><a href=\"http://other.example/\">快照</a></h3>"
                "<p class=\"res-desc\">摘要</p></li>\n";
        if (r == first)
            html += "<li class=\"res-list\"><div class=\"baike\"><h3 class=\"baike-title\"><a "
                    "href=\"http://baike.example/\">百科</a></h3></div></li>\n"
                    "<li class=\"res-list\"><div class=\"video\"><h3 class=\"video-title\"><a "
                    "href=\"http://video.example/\">视频</a></h3></div></li>\n";
    }
    html += "</ul><div id=\"rs\"><h3 class=\"rs-title\">大家还在搜</h3><a href=\"/s?q=related\">相关</a></div>"
            "<div id=\"page\">";
    if (first > 0)
        html += "<a id=\"snext-prev\" href=\"/s?q=kw&amp;pn=1\">&lt;上一页</a>";
    if (!nextHref.empty())
        html += "<a id=\"snext\" href=\"" + nextHref + "\">下一页&gt;</a>";
    return html + "</div></body></html>";
}

// The captcha page: a form that sends `from` to `action`.
inline std::string captcha(const std::string& action, const std::string& from)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>360搜索</title></head><body>"
           "<div class=\"verify\"><p>访问异常</p><form id=\"verify-form\" method=\"get\" action=\"" + action +
           "\"><img id=\"captchaImg\" src=\"/captcha/image?t=1\"><input type=\"text\" name=\"code\">"
           "<input type=\"hidden\" name=\"from\" value=\"" + from + "\"><button>提交</button></form></div>"
           "</body></html>";
}

} // namespace gleaner::testing::so360
