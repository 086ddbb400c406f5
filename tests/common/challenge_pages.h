#pragma once

// Verification pages as the engines serve them in 2025 and 2026, in an
// interface language's own words: Bing's challenge (a captcha block with its
// header and text, the configuration naming the endpoint the answer goes to,
// the challenge widget's script, and the engine's own search form), and
// google's "unusual traffic" page (its form posting to index with the
// reCAPTCHA's site key and the hidden q and continue). Beside them, pages
// that must not count.

#include <string>

namespace gleaner::testing::challenge {

struct Words {
    const char* language;
    bool rightToLeft;
    const char* header;
    const char* text;
};

// Bing's challenge in the languages people use it in.
inline const Words kBingWords[] = {
    {"fr", false, "Une dernière étape", "Veuillez résoudre le défi ci-dessous pour continuer"},
    {"pt-BR", false, "Um último passo", "Resolva o desafio abaixo para continuar"},
    {"th", false, "ขั้นตอนสุดท้าย", "โปรดแก้ปัญหาด้านล่างเพื่อดำเนินการต่อ"},
    {"ja", false, "最後の手順", "続行するには、以下のチャレンジを解決してください"},
    {"ar", true, "خطوة أخيرة", "يرجى حل التحدي أدناه للمتابعة"},
    {"cs", false, "Poslední krok", "Chcete-li pokračovat, vyřešte níže uvedenou výzvu"},
    {"zh-CN", false, "最后一步", "请解决以下难题以继续"},
};

// google's page in other languages than the two its texts cover.
inline const Words kGoogleWords[] = {
    {"fr", false, "À propos de cette page", "Nos systèmes ont détecté un trafic exceptionnel sur votre réseau informatique."},
    {"ar", true, "حول هذه الصفحة", "رصدت أنظمتنا حركة مرور غير عادية من شبكة الكمبيوتر لديك."},
    {"de", false, "Über diese Seite", "Unsere Systeme haben ungewöhnlichen Datenverkehr aus Ihrem Computernetzwerk festgestellt."},
    {"ja", false, "このページについて", "このネットワークから通常と異なるトラフィックが検出されました。"},
};

inline std::string head(const Words& w, const std::string& more = {})
{
    return std::string("<!DOCTYPE html><html lang=\"") + w.language + "\" dir=\"" + (w.rightToLeft ? "rtl" : "ltr") +
           "\"><head><meta charset=\"utf-8\"><title>" + w.header + "</title>" + more + "</head><body>";
}

inline const char* const kBingSearchForm =
    "<form id=\"sb_form\" action=\"/search\"><input id=\"sb_form_q\" name=\"q\" value=\"kw\"><input "
    "type=\"submit\" id=\"sb_form_go\"></form>";
inline const char* const kTurnstile =
    "<script src=\"https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit\" async defer></script>";
inline std::string bingConfiguration(const Words& w)
{
    return std::string("<script>var _G=_G||{};_G.Challenge={\"lang\":\"") + w.language +
           "\",\"siteKey\":\"0x4AAAAAAAB1cD\",\"verifyEndpoint\":\"https://www.bing.com/challenge/verify\"};</script>";
}
inline std::string bingBlock(const Words& w)
{
    return std::string("<div class=\"captcha\"><div class=\"captcha_header\"><h1>") + w.header +
           "</h1></div><div class=\"captcha_text\">" + w.text + "</div><div id=\"turnstile-widget\"></div></div>";
}

// What of the 2026 challenge a page carries.
enum class BingParts { All, BlockOnly, ScriptsOnly };

inline std::string bingChallenge(const Words& w, BingParts parts = BingParts::All)
{
    const bool scripts = parts != BingParts::BlockOnly;
    return head(w, scripts ? std::string(kTurnstile) + bingConfiguration(w) : std::string()) + kBingSearchForm +
           (parts != BingParts::ScriptsOnly ? bingBlock(w) : std::string()) + "</body></html>";
}

// A result page that quotes the challenge's words, its endpoint and the
// widget's address in a snippet, with the search form beside it.
inline std::string bingResultsQuotingTheChallenge()
{
    return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>") + kBingSearchForm +
           "<ol id=\"b_results\"><li class=\"b_algo\"><h2><a href=\"http://quote.example/\">One last step</a></h2>"
           "<div class=\"b_caption\"><p>Please solve the challenge below to continue: the captcha_header and "
           "captcha_text blocks, verifyEndpoint /challenge/verify and /turnstile/v0/api.js.</p></div></li></ol>"
           "</body></html>";
}

// A page whose only form is the search form, and no result: what an
// engine shows when nothing matches.
inline std::string bingNothingFound(const Words& w)
{
    return head(w) + kBingSearchForm +
           "<ol id=\"b_results\"><li class=\"b_no\"><h1>There are no results for kw</h1></li></ol></body></html>";
}

inline std::string googleSorry(const Words& w, const std::string& action = "index")
{
    return head(w) + "<div id=\"main\"><form id=\"captcha-form\" action=\"" + action +
           "\" method=\"post\"><noscript><div>JavaScript</div></noscript>"
           "<script src=\"https://www.google.com/recaptcha/api.js\" async defer></script>"
           "<div id=\"recaptcha\" class=\"g-recaptcha\" data-sitekey=\"6LfwuyUTAAAAAOAmoS0fdqijC2PbbdH4kjq62Y1b\" "
           "data-callback=\"submitCallback\" data-s=\"x\"></div><input type='hidden' name='q' value='EgQKAQEB'>"
           "<input type=\"hidden\" name=\"continue\" value=\"https://www.google.com/search?q=kw\"></form><hr><div>" +
           w.text + "</div></div></body></html>";
}

// google's page of no results, with its search form and nothing else.
inline std::string googleNothingFound()
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><form action=\"/search\" role=\"search\">"
           "<input name=\"q\" value=\"kw\"><input type=\"hidden\" name=\"continue\" value=\"x\"></form>"
           "<div id=\"topstuff\"><p>Your search - <b>kw</b> - did not match any documents.</p></div></body></html>";
}

} // namespace gleaner::testing::challenge
