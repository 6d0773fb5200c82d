// The update prompt's view, loaded from the program's QML module over a fake host: it opens on an
// offer, shows the failure line, disables its buttons while installing and closes on "Later".

#include "DesktopFeatures.h"
#include "FakeDesktopServices.h"
#include "KeyValueStore.h"
#include "QmlSingleton.h"
#include "TestMain.h"
#include "Theme.h"
#include "ThemeSettings.h"
#include "UpdatePromptModel.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrel;

// QtTest runs these private slots in the order they are declared, and all of them share one
// window, one fake host and one DesktopFeatures. Each case therefore starts from the state the one
// before it left: the held, failing install in installingDisablesTheButtons is the failure that
// failureLineAndRetry reads.
class UpdatePromptViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<ThemeSettings> m_themeSettings;
    // Declared before m_desktop, which is built with its address; members are destroyed in reverse
    // order, so the host stays alive until DesktopFeatures is gone.
    FakeDesktopServices m_host;
    std::unique_ptr<DesktopFeatures> m_desktop;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;

    // Looks an object up by objectName, first anywhere under the window and then under the popup's
    // content item, and gives nullptr when both searches miss.
    QObject* find(const char* name) const {
        QObject* object = m_window->findChild<QObject*>(QString::fromLatin1(name));
        if (!object) // items inside a popup hang below its own content item
            if (QObject* dialog = m_window->findChild<QObject*>(QStringLiteral("updatePrompt")))
                if (auto* content = dialog->property("contentItem").value<QQuickItem*>())
                    object = content->findChild<QObject*>(QString::fromLatin1(name));
        return object;
    }
    // Emits the button's clicked signal by name, so its QML handler runs without any mouse event
    // or on-screen position.
    void click(const char* name) {
        QObject* button = find(name);
        QVERIFY2(button, name);
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }
    // Saves a capture only when TAVREL_SCREENSHOT_DIR is set. With it set to "shots", the name
    // "update-offered" is written to "shots/update-offered.png".
    void screenshot(const QString& name) const {
        const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            m_window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private slots:
    void initTestCase() {
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(KeyValueStore::fileName()));
        m_themeSettings = std::make_unique<ThemeSettings>(m_store.get());
        UpdateInfo update;
        update.currentVersion = QStringLiteral("0.4.0");
        update.version = QStringLiteral("0.5.0");
        m_host.offeredUpdate = update;
        // The first install is made to fail, and while holdInstall is set it stays pending until
        // releaseInstall() lets it finish, which is what lets the cases see the Installing state.
        m_host.failInstall = true;
        m_host.holdInstall = true;
        m_desktop = std::make_unique<DesktopFeatures>(*m_store, &m_host);
        // The singletons are provided before the QML is loaded, so they are in place when the view
        // is created from the import below.
        QmlSingleton<Theme>::provide(*m_themeSettings->tokens());
        QmlSingleton<DesktopFeatures>::provide(*m_desktop);
        QmlSingleton<UpdatePromptModel>::provide(m_desktop->updatePrompt());

        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->loadData("import QtQuick\n"
                           "import TavrelChat\n"
                           "Window { width: 1200; height: 800; visible: true; color: '#152e29'\n"
                           "         UpdatePrompt { anchors.fill: parent } }\n");
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
        QVERIFY(m_window);
    }

    void cleanupTestCase() {
        // The engine goes first so the QML tree, which reads DesktopFeatures through the
        // singletons, is destroyed before that object.
        m_engine.reset();
        m_desktop.reset();
    }

    void opensOnTheOffer() {
        QCOMPARE(m_host.checks, 1);
        QObject* dialog = find("updatePrompt");
        QVERIFY(dialog);
        // QTRY_VERIFY keeps the event loop running until the popup reports opened or the timeout
        // passes.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("A new TavrelChat is ready"));
        QCOMPARE(dialog->property("description").toString(),
                 QStringLiteral("Version 0.5.0 can be installed now."));
        QCOMPARE(find("updateNow")->property("text").toString(), QStringLiteral("Update now"));
        QCOMPARE(find("updateLater")->property("text").toString(), QStringLiteral("Later"));
        QCOMPARE(find("updateFailure")->property("visible").toBool(), false);
        screenshot(QStringLiteral("update-offered"));
    }

    void installingDisablesTheButtons() {
        click("updateNow");
        // With the install held, the button already reads Installing… and both buttons are
        // disabled without any event loop turn, since these checks do not retry.
        QCOMPARE(find("updateNow")->property("text").toString(), QStringLiteral("Installing…"));
        QVERIFY(!find("updateNow")->property("enabled").toBool());
        QVERIFY(!find("updateLater")->property("enabled").toBool());
        screenshot(QStringLiteral("update-installing"));
        m_host.releaseInstall();
        // Releasing lets the held install finish. With failInstall still set it ends in a failure,
        // which must re-enable the buttons and set the line the next case checks.
        QTRY_VERIFY(find("updateNow")->property("enabled").toBool());
    }

    void failureLineAndRetry() {
        QCOMPARE(find("updateFailure")->property("text").toString(),
                 QStringLiteral("The download did not finish. Try again later."));
        QVERIFY(find("updateFailure")->property("visible").toBool());
        screenshot(QStringLiteral("update-failed"));

        m_host.failInstall = false;
        click("updateNow");
        // Starting again clears the failure text at once, and the now successful install, once
        // released, must end in exactly one relaunch.
        QCOMPARE(find("updateFailure")->property("text").toString(), QString());
        m_host.releaseInstall();
        QTRY_COMPARE(m_host.relaunches, 1);
    }

    void laterCloses() {
        click("updateLater");
        QTRY_VERIFY(!find("updatePrompt")->property("opened").toBool());
        QCOMPARE(m_desktop->updatePrompt().state(), QStringLiteral("idle"));
    }
};

// Registers the class under its name; main lists that name only when TAVREL_HAVE_QML_VIEWS is
// defined.
static const tavrel::test::TestClassRegistration<UpdatePromptViewTest> registration;

#include "UpdatePromptViewTest.moc"
