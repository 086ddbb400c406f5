#pragma once

// SIGINT and SIGTERM as an event of the program's own loop. The handler
// only writes the signal to a pipe; whoever runs the loop reads it there
// and stops as it sees fit. Made first thing, before the store, the browser
// engine or the loop exist, so that a stop at the very first moment is kept
// until the loop can take it rather than ending the program on the spot.

#include <QObject>

#include <functional>

namespace gleaner {

class StopSignals final {
public:
    // Takes SIGINT and SIGTERM from now on. System calls the signal lands in
    // are restarted, so that no thread of the program sees it as a failure.
    StopSignals();
    // Gives both back to the system's default.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // `stop` runs in `context`'s loop for a signal that came, one that came
    // before this call included. Once only. It takes the signals again:
    // the browser engine, as it starts, gives them back to the system's
    // default, so this is called once the engine is up.
    void listen(QObject* context, std::function<void()> stop);
    // Whether a signal has come.
    static bool received();

private:
    bool m_installed = false;
};

} // namespace gleaner
