// Domain lists of arbitrary bytes, read as the command line's
// --exclude-domains and --only-domains and the window's boxes read them:
// never a crash; the lines said to name no domain are real lines of the
// file, each once and in order; a UTF-8 list without them names the same
// domains and refuses nothing; and a host the list covers has every name
// under it covered too.

#include "filters/domainfilter.h"

#include "support/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const DomainList list = DomainList::fromFile(bytes);

    std::size_t lines = 1;
    for (const char c : bytes)
        lines += c == '\n';
    int last = 0;
    for (const RejectedLine& bad : list.rejected()) {
        if (bad.line <= last || static_cast<std::size_t>(bad.line) > lines || bad.text.find('\n') != Text::npos)
            std::abort();
        last = bad.line;
    }

    if (isUtf8(bytes) && !list.rejected().empty()) {
        // The same file without the lines it refused.
        std::string kept;
        std::size_t at = 0;
        std::size_t next = 0;
        for (int number = 1; at <= bytes.size(); ++number) {
            std::size_t end = bytes.find('\n', at);
            if (end == std::string_view::npos)
                end = bytes.size();
            if (next < list.rejected().size() && list.rejected()[next].line == number)
                ++next;
            else
                kept.append(bytes.substr(at, end - at)).push_back('\n');
            at = end + 1;
        }
        const DomainList again = DomainList::fromFile(kept);
        if (!again.rejected().empty() || again.size() != list.size())
            std::abort();
    }

    // The first line as a host: what covers it covers what lies under it.
    const std::string host = comparableHost(bytes.substr(0, bytes.find('\n')));
    if (!host.empty() && list.covers(host) && !list.covers("a." + host))
        std::abort();
    return 0;
}
