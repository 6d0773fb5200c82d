// Shows every shared component in one window and saves a picture of it (not a test). Run under a
// display: "xvfb-run -a tavrel_component_gallery OUT.png [default|dark|light] [popups|plain]".

#include "AppContext.h"
#include "ThemeSettings.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TavrelChatPlugin)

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
    tavrel::AppContext app({nullptr, nullptr, nullptr, &settings, nullptr, false});
    qmlRegisterSingletonInstance("TavrelChat.App", 1, 0, "App", &app);
    qmlRegisterSingletonInstance("TavrelChat.App", 1, 0, "Theme", settings.tokens());

    QQmlApplicationEngine engine;
    engine.setInitialProperties(
        {{QStringLiteral("showPopups"), argc <= 3 || qstrcmp(argv[3], "plain") != 0}});
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QTimer::singleShot(800, [&] {
        window->grabWindow().save(out);
        application.quit();
    });
    return application.exec();
}
