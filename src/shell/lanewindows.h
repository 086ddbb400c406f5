#pragma once

// A lane of a proxy pool on a display: the pages its program asks to show
// (a verification page its address met) each in a window of its own, to be
// answered where they stand.

namespace gleaner {

// Runs this process as a lane with windows: its application object made,
// then the lane until its pipe closes; the exit status.
int runLaneWithWindows(int argc, char** argv);

} // namespace gleaner
