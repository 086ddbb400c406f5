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
