#include "store/oldjournal.h"

namespace gleaner {

namespace {

std::string unescaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char e = s[++i];
        out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    }
    return out;
}

// Replays the whole lines of `bytes`; with `strict`, nothing when one of them
// is not a record.
std::optional<std::vector<Text>> replay(std::string_view bytes, bool strict)
{
    std::vector<Text> list;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            break; // nothing, or a record that was being written when the run ended
        const std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > 1 && line[0] == '+')
            list.push_back(unescaped(line.substr(1)));
        else if (line == "C")
            list.clear();
        else if (strict)
            return std::nullopt;
    }
    return list;
}

} // namespace

std::string appendRecord(std::string_view link)
{
    std::string out = "+";
    out.reserve(link.size() + 2);
    for (const char c : link) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    out.push_back('\n');
    return out;
}

std::string clearRecord() { return "C\n"; }

std::vector<Text> replayJournal(std::string_view bytes) { return *replay(bytes, false); }

std::optional<std::vector<Text>> readJournal(std::string_view bytes)
{
    if (bytes.substr(0, kJournalHeader.size()) != kJournalHeader)
        return std::nullopt;
    return replay(bytes.substr(kJournalHeader.size()), true);
}

} // namespace gleaner
