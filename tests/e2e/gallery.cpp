// Shows every shared component in one window and saves a picture of it (not a test). Run under a
// display: "xvfb-run -a tavrel_component_gallery OUT.png [default|dark|light] [popups|plain|banned]".
// "banned" shows the banned screen of an account banned without a reason instead.

#include "AppContext.h"
#include "AuthContext.h"
#include "QmlSingleton.h"
#include "RefusingBackend.h"
#include "Router.h"
#include "SessionGate.h"
#include "ThemeSettings.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

namespace {

// Signed in to an account banned from the whole platform, without a reason.
class BannedAccountBackend : public tavrel::RefusingBackend {
public:
    BannedAccountBackend() : RefusingBackend(tavrel::BackendMode::Supabase) {}
    QCoro::Task<std::optional<tavrel::Profile>> getSession() override {
        tavrel::Profile profile;
        profile.id = QStringLiteral("banned");
        profile.displayName = QStringLiteral("Bo");
        profile.bannedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        co_return profile;
    }
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery.png");
    const QDir fonts(QStringLiteral(":/assets/fonts"));
    for (const QString& file : fonts.entryList({QStringLiteral("*.woff")}))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    tavrel::ThemeSettings settings(nullptr);
    if (argc > 2)
        settings.setChoice(QString::fromLocal8Bit(argv[2]));
    const bool banned = argc > 3 && qstrcmp(argv[3], "banned") == 0;
    BannedAccountBackend backend;
    tavrel::AuthContext auth(backend);
    tavrel::Router router;
    tavrel::SessionGate gate(auth, router);
    auth.start();
    tavrel::AppContext app({&auth, &router, &gate, &settings, nullptr, false});
    tavrel::QmlSingleton<tavrel::AppContext>::provide(app);
    tavrel::QmlSingleton<tavrel::Theme>::provide(*settings.tokens());

    QQmlApplicationEngine engine;
    if (!banned)
        engine.setInitialProperties(
            {{QStringLiteral("showPopups"), argc <= 3 || qstrcmp(argv[3], "plain") != 0}});
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(banned ? QStringLiteral("qrc:/gallery/BannedGallery.qml")
                            : QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QTimer::singleShot(800, [&] {
        window->grabWindow().save(out);
        application.quit();
    });
    return application.exec();
}
