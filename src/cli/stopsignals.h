#pragma once

// SIGINT and SIGTERM as a Qt signal: the handler only writes a byte to a
// pipe, and the event loop says `stopAsked` when it reads it, so that a stop
// is one more event and never runs inside whatever it interrupts.

#include <QObject>

class QSocketNotifier;

namespace gleaner {

class StopSignals final : public QObject {
    Q_OBJECT
public:
    // Takes the signals from now on, before the loop or the browser engine
    // exist: one that comes before a StopSignals is made is kept for it, and
    // said as soon as the loop runs, instead of ending the program on the
    // spot.
    static void catchEarly();

    // Takes the signals again, the browser engine having given them back to
    // the system's default as it started: made once the engine is up.
    explicit StopSignals(QObject* parent = nullptr);
    // The default handlers come back.
    ~StopSignals() override;
    Q_DISABLE_COPY_MOVE(StopSignals)

signals:
    void stopAsked();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace gleaner
