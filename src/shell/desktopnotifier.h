#pragma once

#include <QString>

namespace gleaner {

// Sends a notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) without waiting for an
// answer. Without a session bus or such a service nothing happens.
void notifyDesktop(const QString& summary, const QString& body);

} // namespace gleaner
