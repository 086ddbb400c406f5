#pragma once

#include <QDBusConnection>
#include <QString>

namespace gleaner {

// Sends a notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) without waiting for an
// answer. Without a session bus or such a service nothing happens. `bus` is
// for tests.
void notifyDesktop(const QString& summary, const QString& body,
                   const QDBusConnection& bus = QDBusConnection::sessionBus());

} // namespace gleaner
