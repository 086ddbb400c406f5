// The command line alone, linked without Qt Widgets: the command tests run
// this program, so that a batch from the command line is shown to need no
// widget at all. The installed program dispatches to the same function.

#include "cli/runcommand.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (const std::optional<int> status = gleaner::runCommandLine(argc, argv))
        return *status;
    std::fputs("gleaner-command: this program has no window; see --help\n", stderr);
    return 2;
}
