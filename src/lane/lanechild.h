#pragma once

// This program as a lane of another: a browser of its own for one address
// of the other's proxy pool, with a profile of its own (cookies and cache
// kept between runs), driven over the pipe the other started it with. It
// ends when that program ends, however it ends, and when the pipe closes.

#include <QString>

namespace gleaner {

class SessionPage;

// Shows a lane's page to a person, to be answered where it stands.
class LaneViewer {
public:
    virtual ~LaneViewer() = default;
    virtual void show(SessionPage& page, const QString& title) = 0;
    virtual void hide(SessionPage& page) = 0;
};

// Whether this process was started as a lane: its pipe and its program are
// named in its environment.
bool startedAsLane();

// Runs this process as a lane until its pipe closes, on the application
// object the caller has made; the exit status. `viewer`, when given, shows
// the pages its program asks to show; without one it shows none.
int runLane(LaneViewer* viewer = nullptr);

// The whole of a lane's life with no window of its own: its application
// object made (off screen when there is no display), then runLane.
int runAsLane(int argc, char** argv);

} // namespace gleaner
