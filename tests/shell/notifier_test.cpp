// Desktop notifications on a private session bus of the test's own, with a
// stand-in for the desktop's notification service; and none at all.

#include "shell/desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

using namespace gleaner;

// Answers Notify as a desktop's notification service does.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;
public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        summaries << summary;
        bodies << body;
        return 1;
    }
};

class NotifierTest : public QObject {
    Q_OBJECT
    QProcess m_daemon;
    QString m_address;

private slots:
    void initTestCase()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_daemon.waitForStarted(10000));
        QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void cleanupTestCase()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void reachesTheService()
    {
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
        QVERIFY(service.isConnected());
        FakeNotifications fake;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        notifyDesktop(QStringLiteral("需要验证"), QStringLiteral("body"), client);
        QTRY_COMPARE(fake.summaries, QStringList{QStringLiteral("需要验证")});
        QCOMPARE(fake.bodies, QStringList{QStringLiteral("body")});
        service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    // A bus without the service, and no bus at all: nothing happens, at once.
    void withoutAServiceNothingBreaks()
    {
        QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("lonely"));
        QVERIFY(client.isConnected());
        QElapsedTimer timer;
        timer.start();
        notifyDesktop(QStringLiteral("a"), QStringLiteral("b"), client);
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        notifyDesktop(QStringLiteral("a"), QStringLiteral("b"), none);
        QVERIFY(timer.elapsed() < 5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "notifier_test.moc"
