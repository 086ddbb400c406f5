#pragma once

// Telling whether the process that wrote a run is still running. A process
// id alone is not enough: ids are reused, so a run also keeps its process's
// tag (the boot's id and the process's start time), which a new process with
// the same id does not share.

#include <string>

namespace gleaner {

// The tag of a running process; empty when it is not running.
std::string processTag(int pid);

// Whether process `pid` is running and is the one that had `tag`.
bool processAlive(int pid, const std::string& tag);

} // namespace gleaner
