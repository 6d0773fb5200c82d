// Notifications really reach a freedesktop notification service: a private D-Bus session bus with a
// small receiver registered as org.freedesktop.Notifications.

#include "DesktopNotifier.h"
#include "HostDesktopServices.h"
#include "KeyValueStore.h"
#include "TestMain.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using tavrel::test::runTask;

// Q_CLASSINFO sets the D-Bus interface name. Once registered with ExportAllSlots, each public slot
// is callable as a method of org.freedesktop.Notifications on the private bus.
class NotificationReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps the parts of one Notify call that the tests check. desktopEntry is read from the
    // "desktop-entry" hint and is empty when that hint is absent.
    struct Received {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QString desktopEntry;
    };
    QList<Received> received;
    // Sent back by GetCapabilities. notificationArrives replaces it for each row, so the receiver
    // either announces "body-markup" or leaves it out.
    QStringList capabilities{QStringLiteral("body")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // For D-Bus to route calls here, the argument list must match the freedesktop Notify method.
    // The replace id, actions and timeout are accepted but not kept.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        Q_UNUSED(expireTimeout);
        received.append(
            {appName, appIcon, summary, body, hints.value(QStringLiteral("desktop-entry")).toString()});
        // The returned id is the count after the append, so the first notification gets 1, the
        // second 2, and so on.
        return uint(received.size());
    }
};

class NotificationDeliveryTest : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    QTemporaryDir m_dir;
    NotificationReceiver m_receiver;

    // connectToBus with an existing name returns the connection already open under that name. The
    // object and service registered in permissionFollowsTheService therefore stay on the bus for
    // later tests, until cleanupTestCase disconnects that name.
    QDBusConnection receiverBus() const {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("notification-receiver"));
    }
    // Sends the host's notifications to the private daemon rather than to the user's session bus.
    HostServicesOptions options() const {
        HostServicesOptions options;
        options.notificationBus = m_address;
        return options;
    }

private slots:
    // --nofork keeps dbus-daemon as this QProcess's child, so terminate() stops it.
    // --print-address=1 writes the bus address to standard output, where readLine picks it up.
    void initTestCase() {
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is not installed");
        // Each wait lasts up to 10 seconds. The loop ends as soon as a whole line is available or
        // a wait times out; a timeout leaves m_address empty, which fails the next check.
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY2(!m_address.isEmpty(), "dbus-daemon gave no address");
        QVERIFY(receiverBus().isConnected());
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-receiver"));
        // Both named connections are dropped before the daemon is terminated.
        QDBusConnection::disconnectFromBus(QStringLiteral("tavrel-notifications"));
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    // Uses one host object, first while nobody owns the service name and then after the receiver
    // claims it. Because the second answers are "granted", the host must look at the service on
    // each call rather than keeping its first negative result.
    void permissionFollowsTheService() {
        HostDesktopServices host(options());
        QVERIFY(!runTask(host.notificationPermissionGranted()));
        QCOMPARE(runTask(host.requestNotificationPermission()), QStringLiteral("denied"));
        // With no service present, sending a notification has to fail with an exception rather
        // than return quietly.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 runTask(host.showNotification(QStringLiteral("a"), QStringLiteral("b"))));

        QDBusConnection bus = receiverBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_receiver,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(runTask(host.notificationPermissionGranted()));
        QCOMPARE(runTask(host.requestNotificationPermission()), QStringLiteral("granted"));
    }

    // When the server lists "body-markup", the sender has to escape &, < and > in the body, as the
    // second row expects. A server with plain "body" gets the text unchanged.
    void notificationArrives_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("arrives");
        QTest::newRow("plain body") << QStringList{QStringLiteral("body")}
                                    << QStringLiteral("You were mentioned in #general.")
                                    << QStringLiteral("You were mentioned in #general.");
        QTest::newRow("markup server gets the text escaped")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
            << QStringLiteral("You were mentioned in #<b>fish & chips</b>.")
            << QStringLiteral("You were mentioned in #&lt;b&gt;fish &amp; chips&lt;/b&gt;.");
    }
    // Relies on permissionFollowsTheService, declared earlier and so run earlier, having
    // registered the receiver. This function registers nothing itself.
    void notificationArrives() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        QFETCH(QString, arrives);
        // Clears the earlier row's calls so that the size check below counts only this delivery.
        m_receiver.received.clear();
        m_receiver.capabilities = capabilities;
        KeyValueStore store(m_dir.filePath(KeyValueStore::fileName()));
        HostDesktopServices host(options());
        DesktopNotifier notifier(store, &host);

        QVERIFY(runTask(notifier.deliver(QStringLiteral("TavrelChat"), body)));
        QCOMPARE(m_receiver.received.size(), 1);
        // The title given to deliver arrives both as the application name and as the summary.
        QCOMPARE(m_receiver.received.first().appName, QStringLiteral("TavrelChat"));
        QCOMPARE(m_receiver.received.first().summary, QStringLiteral("TavrelChat"));
        QCOMPARE(m_receiver.received.first().body, arrives);
        // The icon name and the desktop-entry hint are both expected to be "tavrelchat", whatever
        // body is sent.
        QCOMPARE(m_receiver.received.first().appIcon, QStringLiteral("tavrelchat"));
        QCOMPARE(m_receiver.received.first().desktopEntry, QStringLiteral("tavrelchat"));
    }
};

static const tavrel::test::TestClassRegistration<NotificationDeliveryTest> registration;

#include "NotificationDeliveryTest.moc"
