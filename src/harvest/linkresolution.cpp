#include "harvest/linkresolution.h"

#include "harvest/addressurl.h"
#include "search/engines.h"
#include "support/codepage.h"
#include "support/text.h"

#include <optional>

namespace gleaner {

namespace {

// Turns every "%XY" escape into its byte; the bytes are not interpreted.
std::string decodeEscapes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0 && (high != 0 || low != 0))
            bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2; // the two bytes after "%" are consumed in every case
    }
    return bytes;
}

} // namespace

Text resolveRedirect(std::string_view link) { return askRedirects({Text(link)}).front().location; }

Text percentDecode(std::string_view text)
{
    return escapeControls(utf8ToCp936(decodeEscapes(text), Unmappable::PercentEncode));
}

ByteBuffer utf8ToUtf16(const ByteBuffer& utf8)
{
    const std::u16string units = gleaner::utf8ToUtf16(utf8.view());
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return ByteBuffer(std::move(out));
}

Text utf16ToGbk(const ByteBuffer& utf16)
{
    std::u16string units;
    units.reserve(static_cast<std::size_t>(utf16.length()) / 2);
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(utf16.length()); i += 2)
        units.push_back(static_cast<char16_t>(utf16[i] | utf16[i + 1] << 8));
    // Code page 936 only: a character it cannot hold becomes its default "?".
    const std::string cp936 = utf8ToCp936(utf16ToUtf8(units), Unmappable::Question);
    return bytesToText(textToBytes(cp936));
}

Text utf8ToGbk(const ByteBuffer& utf8) { return utf16ToGbk(utf8ToUtf16(utf8)); }

namespace {

// A wrapper link (google's) as the list shows it and as a URL.
void unwrapLink(const engines::Entry& engine, std::string_view link, ResolvedLinks& out)
{
    // The target may itself be escaped twice ("%2541"). Both rounds work on
    // bytes, and the UTF-8 is read once at the end: reading it after the
    // first round would turn Chinese characters into other ones.
    if (findText(link, engine.wrapStart) >= 1) {
        const Text target = textBetween(link, engine.wrapStart, engine.wrapEnd);
        out.links.push_back(
            escapeControls(utf8ToCp936(decodeEscapes(decodeEscapes(target)), Unmappable::PercentEncode)));
        // The wrapper's value is the target escaped once as a query value:
        // what a second round decodes is the target's own escapes.
        out.urls.push_back(urlFromParameter(target));
        return;
    }
    out.links.emplace_back(link);
    out.urls.push_back(urlWhereDifferent(link));
}

} // namespace

engines::LinkRule linkRuleOf(EngineIndex engine)
{
    const engines::Entry* e = engines::entry(engine);
    return e ? e->link : engines::LinkRule::AsWritten;
}

Text resolveResultLink(const HarvestState& state, std::string_view link)
{
    return resolveResultLinks(state, {Text(link)}, {}).links.front();
}

ResolvedLinks resolveResultLinks(const HarvestState& state, const std::vector<Text>& links,
                                 const RequestIdentity& identity)
{
    return resolveResultLinks(state.searchEngine, links, identity, nullptr);
}

ResolvedLinks resolveResultLinks(EngineIndex engine, const std::vector<Text>& links, const RequestIdentity& identity,
                                 const std::atomic<bool>* cancelled)
{
    ResolvedLinks out;
    out.links.reserve(links.size());
    out.urls.reserve(links.size());
    switch (linkRuleOf(engine)) {
    case engines::LinkRule::AskRedirector: {
        // Every link is asked for, whatever it looks like.
        const std::vector<RedirectAnswer> answers = askRedirects(links, identity, cancelled);
        for (std::size_t i = 0; i < links.size(); ++i) {
            out.links.push_back(percentDecode(answers[i].location));
            out.urls.push_back(urlFromBytes(answers[i].location));
            // A link that is not a web address is not asked, so it has not failed.
            if (answers[i].needed() && answers[i].location.empty()) {
                ++out.failures;
                if (out.failureReason.empty())
                    out.failureReason = answers[i].error;
            }
        }
        break;
    }
    case engines::LinkRule::Unwrap:
        for (const Text& link : links)
            unwrapLink(*engines::entry(engine), link, out);
        break;
    case engines::LinkRule::AsWritten:
        out.links = links;
        for (const Text& link : links)
            out.urls.push_back(urlWhereDifferent(link));
        break;
    }
    return out;
}

namespace {

// The value of query parameter `key` ("u=", "q=") in a link; nothing when
// the link has none.
std::optional<std::string_view> parameter(std::string_view link, std::string_view key)
{
    for (std::size_t at = link.find(key); at != std::string_view::npos; at = link.find(key, at + 1)) {
        if (at == 0 || link[at - 1] == '?' || link[at - 1] == '&') {
            const std::string_view value = link.substr(at + key.size());
            return value.substr(0, value.find_first_of("&#"));
        }
    }
    return std::nullopt;
}

std::optional<std::string> base64UrlDecode(std::string_view in)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// The quoted or bare address that follows `from` in `text`.
std::string_view addressAfter(std::string_view text, std::size_t from)
{
    while (from < text.size() && (text[from] == ' ' || text[from] == '\'' || text[from] == '"' || text[from] == '('))
        ++from;
    const std::size_t end = text.find_first_of("'\") \"<>", from);
    return text.substr(from, (end == std::string_view::npos ? text.size() : end) - from);
}

std::size_t findFolded(std::string_view text, std::string_view lowerNeedle)
{
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != lowerNeedle[k])
                break;
            ++k;
        }
        if (k == lowerNeedle.size())
            return i;
    }
    return std::string_view::npos;
}

bool isHttpTarget(std::string_view address) { return isHttpAddress(address); }

} // namespace

namespace {

// The address in a click-redirect's "u=a1..." value as its bytes (UTF-8);
// empty when there is none.
std::string bingClickBytes(std::string_view link)
{
    const std::optional<std::string_view> u = parameter(link, "u=");
    if (!u || u->size() < 3 || u->substr(0, 2) != "a1")
        return {};
    std::optional<std::string> decoded = base64UrlDecode(u->substr(2));
    if (!decoded || !isHttpTarget(*decoded))
        return {};
    return std::move(*decoded);
}

// The wrapper parameter's value that carries a web address, as written;
// nothing when there is none.
std::optional<std::string_view> targetParameter(std::string_view link)
{
    std::optional<std::string_view> value = parameter(link, "q=");
    if (!value || !isHttpTarget(percentDecode(*value)))
        value = parameter(link, "url=");
    if (!value || !isHttpTarget(percentDecode(*value)))
        return std::nullopt;
    return value;
}

// Where a redirector's answer sends the browser, as the answer writes it;
// empty when it names nothing.
std::string_view answerTargetBytes(const RedirectAnswer& answer);

} // namespace

Text bingClickTarget(std::string_view link)
{
    const std::string decoded = bingClickBytes(link);
    return decoded.empty() ? Text() : utf8ToCp936(decoded, Unmappable::PercentEncode);
}

Text urlParamTarget(std::string_view link)
{
    const std::optional<std::string_view> value = targetParameter(link);
    return value ? percentDecode(*value) : Text();
}

Text answerTarget(const RedirectAnswer& answer)
{
    if (!answer.location.empty())
        return answer.location;
    const std::string_view target = answerTargetBytes(answer);
    return target.empty() ? Text() : utf8ToCp936(target, Unmappable::PercentEncode);
}

namespace {

std::string_view answerTargetBytes(const RedirectAnswer& answer)
{
    if (!answer.location.empty())
        return answer.location;
    if (!answer.answered() || answer.status != 200)
        return {};
    const std::string_view body = answer.body;
    // <meta http-equiv="refresh" content="0;URL='https://...'">, the
    // attributes in either order.
    for (std::size_t meta = findFolded(body, "<meta"); meta != std::string_view::npos;) {
        const std::string_view tag = body.substr(meta, body.find('>', meta) - meta);
        const std::size_t url = findFolded(tag, "url=");
        if (findFolded(tag, "refresh") != std::string_view::npos && url != std::string_view::npos) {
            const std::string_view target = addressAfter(tag, url + 4);
            if (isHttpTarget(target))
                return target;
        }
        const std::size_t next = findFolded(body.substr(meta + 5), "<meta");
        meta = next == std::string_view::npos ? next : meta + 5 + next;
    }
    // window.location.replace("https://...")
    if (const std::size_t call = body.find("location.replace("); call != std::string_view::npos) {
        const std::string_view target = addressAfter(body, call + 17);
        if (isHttpTarget(target))
            return target;
    }
    return {};
}

} // namespace

ResolvedLinks resolveByRules(const std::vector<RedirectRule>& rules, const std::vector<Text>& links,
                             const RequestIdentity& identity,
                             const std::atomic<bool>* cancelled)
{
    auto ruleFor = [&](const Text& link) -> const RedirectRule* {
        for (const RedirectRule& rule : rules) {
            if (findText(link, rule.marker) >= 1)
                return &rule;
        }
        return nullptr;
    };
    std::vector<const RedirectRule*> ruleOf(links.size());
    bool anyToAsk = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
        ruleOf[i] = ruleFor(links[i]);
        anyToAsk = anyToAsk || (ruleOf[i] && ruleOf[i]->kind == RedirectKind::Request);
    }
    // The links to ask are asked together; the others are only read. A page
    // with none to ask makes no answers at all: on a long page of links
    // that pass as they are, an empty answer for each was most of the work.
    std::vector<RedirectAnswer> answers;
    if (anyToAsk) {
        std::vector<Text> toAsk(links.size());
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (ruleOf[i] && ruleOf[i]->kind == RedirectKind::Request)
                toAsk[i] = links[i];
        }
        answers = askRedirects(toAsk, identity, cancelled);
    }

    ResolvedLinks out;
    out.links.reserve(links.size());
    out.urls.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const RedirectRule* rule = ruleOf[i];
        Text target;
        Text url;
        if (!rule) {
            target = links[i];
            url = urlWhereDifferent(links[i]);
        } else if (rule->kind == RedirectKind::Request) {
            target = percentDecode(answerTarget(answers[i]));
            url = urlFromBytes(answerTargetBytes(answers[i]));
        } else if (rule->kind == RedirectKind::BingU) {
            const std::string decoded = bingClickBytes(links[i]);
            target = decoded.empty() ? Text() : utf8ToCp936(decoded, Unmappable::PercentEncode);
            url = urlFromBytes(decoded);
        } else if (const std::optional<std::string_view> value = targetParameter(links[i])) {
            target = percentDecode(*value);
            url = urlFromParameter(*value);
        }
        const bool asked = !rule || rule->kind != RedirectKind::Request || answers[i].needed();
        if (rule && asked && target.empty()) {
            ++out.failures;
            if (out.failureReason.empty() && rule->kind == RedirectKind::Request)
                out.failureReason = answers[i].error;
        }
        out.urls.push_back(target.empty() ? Text() : std::move(url));
        out.links.push_back(std::move(target));
    }
    return out;
}

} // namespace gleaner
