/*
 * Encodes frames and parses them back out of a byte stream. encodeFrame writes the header and
 * payload in one string. LaneFrameReader appends bytes to a buffer with a read offset; next()
 * parses one header at a time and yields nothing until its whole payload is present. Any malformed
 * header sets a flag that stops all later parsing.
 */
#include "lane/laneframes.h"

#include <charconv>

namespace gleaner {

namespace {

// Accepts 1 to 64 characters from the allowed set, so no space or newline can enter a header.
bool plainWord(std::string_view word)
{
    if (word.empty() || word.size() > 64)
        return false;
    for (const char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == ':' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A length as encodeFrame writes it: digits, no leading zero.
std::optional<std::size_t> count(std::string_view text)
{
    // "007" is rejected but "0" is kept; from_chars also rejects a sign, and an empty text fails.
    if (text.size() > 1 && text.front() == '0')
        return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

// The whole word must parse: "12x", an empty word or an out-of-range value all give -1.
long long LaneFrame::number(std::size_t i) const
{
    if (i >= words.size())
        return -1;
    long long value = 0;
    const std::string& w = words[i];
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
    return error == std::errc() && end == w.data() + w.size() ? value : -1;
}

// For example {"go", {"3"}, "abc"} becomes "go 3 3\nabc"; the payload itself is not checked and
// may hold newlines.
std::string encodeFrame(const LaneFrame& frame)
{
    if (!plainWord(frame.kind))
        return {};
    std::string out = frame.kind;
    for (const std::string& word : frame.words) {
        if (!plainWord(word))
            return {};
        out += ' ';
        out += word;
    }
    out += ' ';
    out += std::to_string(frame.payload.size());
    out += '\n';
    out += frame.payload;
    return out;
}

// Once a broken stream is seen, new bytes are dropped.
void LaneFrameReader::feed(std::string_view bytes)
{
    if (m_broken)
        return;
    // What was read is dropped before the buffer grows again.
    if (m_at > 0 && m_at >= m_buffer.size() / 2) {
        // For example with 100 bytes buffered and m_at at 60, the 60 used bytes are erased and
        // m_at returns to 0.
        m_buffer.erase(0, m_at);
        m_at = 0;
    }
    m_buffer.append(bytes);
}

std::optional<LaneFrame> LaneFrameReader::next()
{
    if (m_broken)
        return std::nullopt;
    const std::string_view rest = std::string_view(m_buffer).substr(m_at);
    const std::size_t end = rest.find('\n');
    // A header still lacking its newline is only an error once more than 256 bytes have gathered.
    if (end == std::string_view::npos) {
        m_broken = rest.size() > kLongestHeader;
        return std::nullopt;
    }
    if (end > kLongestHeader) {
        m_broken = true;
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::string_view header = rest.substr(0, end);
    // Splits on single spaces; two spaces in a row give an empty part, which fails plainWord or
    // count.
    for (std::size_t space; (space = header.find(' ')) != std::string_view::npos; header.remove_prefix(space + 1))
        parts.push_back(header.substr(0, space));
    parts.push_back(header);
    const std::optional<std::size_t> length = count(parts.back());
    // A header needs at least a kind and a length.
    bool good = parts.size() >= 2 && length && *length <= kLargestPayload;
    for (std::size_t i = 0; good && i + 1 < parts.size(); ++i)
        good = plainWord(parts[i]);
    if (!good) {
        m_broken = true;
        return std::nullopt;
    }
    // The payload is not all here yet: m_at stays put and the header is parsed again after the
    // next feed.
    if (rest.size() - end - 1 < *length)
        return std::nullopt;
    LaneFrame frame;
    frame.kind = std::string(parts.front());
    for (std::size_t i = 1; i + 1 < parts.size(); ++i)
        frame.words.emplace_back(parts[i]);
    frame.payload = std::string(rest.substr(end + 1, *length));
    // Moves past the header, its newline and the payload.
    m_at += end + 1 + *length;
    return frame;
}

} // namespace gleaner
