#include "shell/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace gleaner {

void notifyDesktop(const QString& summary, const QString& body, const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    // Asking the bus first keeps a missing service from starting activation.
    if (!bus.interface() || !bus.interface()->isServiceRegistered(service).value())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       service, QStringLiteral("Notify"));
    call << QStringLiteral("拾穗") << 0u << QStringLiteral("dialog-information") << summary << body
         << QStringList() << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)}} << -1;
    bus.asyncCall(call);
}

} // namespace gleaner
