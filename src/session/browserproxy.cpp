#include "session/browserproxy.h"

#include "harvest/redirects.h"

#include <QByteArrayList>

namespace gleaner {

void applyProxy(const QString& proxy)
{
    redirectSettings().proxy = proxy.toStdString();
    if (proxy.isEmpty())
        return;
    // The browser engine takes its proxy from its own command line, read
    // when the first browser is made. That line takes no login, and is
    // printed by the engine: the login is answered when the proxy asks.
    // A proxy the environment gave (a lane inherits its program's) yields.
    const std::optional<ProxyAddress> parsed = parseProxyAddress(redirectSettings().proxy);
    const QByteArray address = parsed ? QByteArray::fromStdString(parsed->withoutLogin()) : proxy.toUtf8();
    QByteArrayList flags;
    for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' '))
        if (!flag.isEmpty() && !flag.startsWith("--proxy-server"))
            flags << flag;
    flags << "--proxy-server=" + address;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' '));
}

} // namespace gleaner
