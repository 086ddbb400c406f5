// RegexObject with an arbitrary pattern, flags and subject (bounded sizes).
// Invariants: every match and group is a piece of the subject; replacing
// every match by itself gives the subject back byte for byte; a pattern that
// does not match leaves the subject as it is.

#include "support/regexobject.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool ignoreCase = in.ConsumeBool();
    const bool multiline = in.ConsumeBool();
    const bool global = in.ConsumeBool();
    const std::string pattern = in.ConsumeRandomLengthString(48);
    const std::string replacement = in.ConsumeRandomLengthString(16);
    const std::string subject = in.ConsumeBytesAsString(512);

    RegexObject re;
    if (re.create(pattern, ignoreCase, multiline, global) != 1) {
        if (re.execute(subject) != 0 || !re.matchText(1).empty() || !re.replace(subject, "x").empty())
            std::abort();
        return 0;
    }
    const std::int32_t n = re.execute(subject);
    if (n < 0 || n != re.matchCount() || (!global && n > 1))
        std::abort();
    const std::int32_t groups = re.subMatchCount();
    for (std::int32_t m = 0; m <= n + 1; ++m) {
        for (std::int32_t g = 0; g <= groups + 1; ++g) {
            const Text piece = re.subMatchText(m, g);
            if (!piece.empty() && subject.find(piece) == std::string::npos)
                std::abort();
        }
    }
    if (re.replace(subject, "$&") != subject)
        std::abort();
    if (n == 0 && re.replace(subject, replacement) != subject)
        std::abort();
    (void)re.replace(subject, replacement);
    const RegexObject copy = re.copy();
    if (copy.matchCount() != n || copy.matchText(1) != re.matchText(1))
        std::abort();
    return 0;
}
