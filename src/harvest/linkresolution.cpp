#include "harvest/linkresolution.h"

#include "search/engines.h"
#include "support/codepage.h"

namespace gleaner {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high >= 0 && low >= 0 && (high != 0 || low != 0))
            bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2; // the two bytes after "%" are consumed in every case
    }
    return bytes;
}

} // namespace

Text resolveRedirect(std::string_view link) { return askRedirects({Text(link)}).front().location; }

Text percentDecode(std::string_view text) { return utf8ToGbk(textToBytes(decodeEscapes(text))); }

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
    const std::string cp936 = utf8ToCp936(utf16ToUtf8(units));
    return bytesToText(textToBytes(cp936));
}

Text utf8ToGbk(const ByteBuffer& utf8) { return utf16ToGbk(utf8ToUtf16(utf8)); }

namespace {

Text unwrapGoogleLink(std::string_view link)
{
    // The target may itself be escaped twice ("%2541"). Both rounds work on
    // bytes, and the UTF-8 is read once at the end: reading it after the
    // first round would turn Chinese characters into other ones.
    if (findText(link, "/url?q=") >= 1)
        return utf8ToGbk(textToBytes(decodeEscapes(decodeEscapes(textBetween(link, "/url?q=", "&sa=")))));
    return Text(link);
}

} // namespace

Text resolveResultLink(const HarvestState& state, std::string_view link)
{
    return resolveResultLinks(state, {Text(link)}, {}, {}).links.front();
}

ResolvedLinks resolveResultLinks(const HarvestState& state, const std::vector<Text>& links,
                                 const RequestIdentity& identity, const std::function<void()>& processEvents)
{
    ResolvedLinks out;
    out.links.reserve(links.size());
    switch (state.searchEngine) {
    case engines::kBaidu: {
        // Every link is asked for, whatever it looks like.
        const std::vector<RedirectAnswer> answers = askRedirects(links, identity, processEvents);
        for (std::size_t i = 0; i < links.size(); ++i) {
            out.links.push_back(percentDecode(answers[i].location));
            if (!links[i].empty() && answers[i].location.empty())
                ++out.failures;
        }
        break;
    }
    case engines::kGoogle:
        for (const Text& link : links)
            out.links.push_back(unwrapGoogleLink(link));
        break;
    default:
        out.links = links;
        break;
    }
    return out;
}

} // namespace gleaner
