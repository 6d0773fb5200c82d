#include "AppContext.h"
#include "AuthContext.h"
#include "BackendChoice.h"
#include "DataDirectory.h"
#include "DesktopFeatures.h"
#include "FontLoader.h"
#include "HostDesktopServices.h"
#include "HostedConfig.h"
#include "KeyValueStore.h"
#include "QmlSingleton.h"
#include "RendererChoice.h"
#include "Router.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "SingleInstance.h"
#include "StartAddress.h"
#include "StartupProbe.h"
#include "ThemeSettings.h"
#include "UpdatePromptModel.h"
#include "UrlScheme.h"
#include "ViewPreloader.h"
#include "VoicePlatform.h"
#include "VoiceSettings.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#ifdef TAVREL_AUTOMATION
#include "AutomationServer.h"
#endif

namespace tavrel {
namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "TavrelChat cannot start: %s\n", qPrintable(message));
    return 1;
}

// The views reach these through their QML singletons App, Theme, Desktop, UpdatePromptModel and
// VoiceSettings.
void provideToQml(AppContext& app, ThemeSettings& themeSettings, DesktopFeatures& desktopFeatures,
                  VoiceSettings& voiceSettings) {
    QmlSingleton<AppContext>::provide(app);
    QmlSingleton<VoiceSettings>::provide(voiceSettings);
    QmlSingleton<Theme>::provide(*themeSettings.tokens());
    QmlSingleton<DesktopFeatures>::provide(desktopFeatures);
    QmlSingleton<UpdatePromptModel>::provide(desktopFeatures.updatePrompt());
}

// The window's icon is read once the first frame is on screen: reading any picture through Qt's
// image reader loads every image plugin it has (a score of libraries), which that frame does not need.
void setWindowIconAfterFirstFrame(QQuickWindow& window) {
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            QTimer::singleShot(0, qApp, [] {
                QIcon icon;
                for (int size : {16, 32, 48, 64, 128, 256})
                    icon.addFile(QStringLiteral(":/brand/icons/tavrelchat-%1.png").arg(size),
                                 QSize(size, size));
                QGuiApplication::setWindowIcon(icon);
            });
        },
        Qt::SingleShotConnection);
}

int run(QGuiApplication& application) {
    markStartupPhase("application made");
    const QStringList arguments = application.arguments();
    if (arguments.contains(QStringLiteral("--register-url-scheme"))) {
        std::printf("%s\n", qPrintable(registerUrlScheme(QCoreApplication::applicationFilePath())));
        return 0;
    }

    const QString dataDirectory = resolveDataDirectory(arguments);
    if (!QDir().mkpath(dataDirectory))
        return fail(QStringLiteral("the data folder %1 cannot be created.").arg(dataDirectory));

    // A program already running on this data folder takes the address and comes to the front.
    SingleInstance instance(dataDirectory);
    if (instance.handOver(hasStartAddress(arguments) ? startAddressFrom(arguments) : QString()))
        return 0;

    // The platform services come first: link opener, process, notifications, updates.
    HostDesktopServices desktop(HostServicesOptions::fromSettings());

    markStartupPhase("services made");
    // The appearance is read before anything is drawn, so the first frame has the right colours.
    // A store file SQLite cannot read is kept aside and the program starts afresh, saying so.
    const QString storePath = QDir(dataDirectory).filePath(KeyValueStore::fileName());
    const std::optional<QString> setAside =
        KeyValueStore::setAsideIfDamaged(storePath, QDateTime::currentDateTimeUtc());
    KeyValueStore store(storePath);
    ThemeSettings themeSettings(&store);
    // The views' engine, made now so that its loader thread readies the first screen's types while
    // this thread carries on; it goes before the objects the views bind to (see closeViews below).
    std::optional<QQmlApplicationEngine> engine(std::in_place);
    engine->addImportPath(QStringLiteral("qrc:/"));
    ViewPreloader preloader(*engine, store);
    markStartupPhase("appearance read");
    loadBundledFonts();
    markStartupPhase("fonts loaded");

    DesktopFeatures desktopFeatures(store, &desktop);
    VoiceSettings voiceSettings(store, platformVoiceMedia());

    // The hosted project may be given when starting, instead of the one this build was made for.
    QString refusal;
    const std::optional<BackendConfig> config = applyHostedOverride(
        resolveHostedConfig(), hostedOverrideFrom(arguments, QProcessEnvironment::systemEnvironment()),
        &refusal);
    if (!config)
        return fail(refusal);
    AuthContext auth(chooseBackend(dataDirectory, *config));
    Router router(startAddressFrom(arguments));
    SessionGate gate(auth, router);
    SessionStore sessionStore;
    AppContext app(
        {&auth, &router, &gate, &themeSettings, &sessionStore, hostedConfigured(*config), &desktopFeatures});
    const auto closeViews = qScopeGuard([&engine] { engine.reset(); });
    preloader.follow(gate, router);
    auth.start();
    if (setAside)
        auth.addNotice(QStringLiteral("The local store could not be read, so TavrelChat started afresh. The "
                                      "damaged file was kept as %1.")
                           .arg(QDir::toNativeSeparators(*setAside)));
    markStartupPhase("backend chosen");

    chooseRenderer();
    provideToQml(app, themeSettings, desktopFeatures, voiceSettings);
    engine->load(QUrl(QStringLiteral("qrc:/TavrelChat/Main.qml")));
    markStartupPhase("views loaded");
    auto* window = engine->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    if (!window)
        return fail(QStringLiteral("the main window could not be created."));

    setWindowIconAfterFirstFrame(*window);
    if (StartupProbe::requested())
        new StartupProbe(*window, window);
#ifdef TAVREL_AUTOMATION
    const QString automationSocket = qEnvironmentVariable("TAVREL_AUTOMATION_SOCKET");
    if (!automationSocket.isEmpty()) {
        auto* automation = new AutomationServer(*window, app, window);
        if (!automation->listen(automationSocket))
            return fail(QStringLiteral("the automation socket %1 cannot be opened.").arg(automationSocket));
    }
#endif
    QObject::connect(&instance, &SingleInstance::addressReceived, window,
                     [window, &router](const QString& address) {
                         if (!address.isEmpty())
                             router.push(address);
                         window->show();
                         window->raise();
                         window->requestActivate();
                     });
    instance.listen();

    const int code = application.exec();
    auth.close();
    return code;
}

} // namespace
} // namespace tavrel

int main(int argc, char* argv[]) {
    // Answered before anything else: no window, no display needed, the data folder untouched.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("TavrelChat %s\n", qPrintable(tavrel::clientVersion()));
            return 0;
        }
    }
    tavrel::markStartupPhase("main entered");
    QCoreApplication::setApplicationName(QStringLiteral("TavrelChat"));
    QCoreApplication::setOrganizationName(QStringLiteral("tavrelchat"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tavrelchat.com"));
    QCoreApplication::setApplicationVersion(tavrel::clientVersion());
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrelchat"));
    QGuiApplication application(argc, argv);
    try {
        return tavrel::run(application);
    } catch (const std::exception& error) {
        return tavrel::fail(QString::fromUtf8(error.what()));
    }
}
