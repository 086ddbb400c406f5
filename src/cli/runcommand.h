#pragma once

// The program's command line, run: --help, --version, an argument error, a
// shared store's command, or one batch on a harvest session with no widget
// at all (the offscreen platform when there is no display).

#include <optional>

namespace gleaner {

// The exit status of what the command line asked for; nothing when it asks
// for the window.
std::optional<int> runCommandLine(int argc, char** argv);

} // namespace gleaner
