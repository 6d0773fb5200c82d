// Opens one management dialog on a preview backend filled with a sample server and saves a picture
// of it (not a test). Run under a display:
//   xvfb-run -a tavrel_dialog_gallery OUT.png [default|dark|light] [serverSettings|roles|createServer|
//     joinServer|channel|category|report|ban|confirm] [WIDTHxHEIGHT] [top|end]
// "end" scrolls the dialog to its end before the picture is taken.

#include "AppContext.h"
#include "Attempt.h"
#include "AuthContext.h"
#include "FriendlyError.h"
#include "PreviewBackend.h"
#include "QmlSingleton.h"
#include "Router.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "Theme.h"
#include "ThemeSettings.h"

#include <QCoroTask>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

// Registers the statically linked TavrelChatPlugin QML module, so the qrc gallery file can use its
// types.
Q_IMPORT_QML_PLUGIN(TavrelChatPlugin)

using namespace tavrel;

namespace {

// A null failure means the call succeeded; otherwise the message is printed and the process exits
// with 1, so each sample step either completes or ends the run.
void stopOn(const std::exception_ptr& failure) {
    if (!failure)
        return;
    std::fprintf(stderr, "sample data failed: %s\n", qPrintable(friendlyError(failure)));
    std::exit(1);
}

// Runs a backend call to its end; a failure ends the program with its message (QCoro::waitFor
// alone never returns from a call that throws).
template <typename T> T wait(QCoro::Task<T> task) {
    // The value is read only after stopOn has returned, which happens only when there was no
    // failure.
    auto outcome = QCoro::waitFor(attempt(std::move(task)));
    stopOn(outcome.failure);
    return *outcome.value;
}

void wait(QCoro::Task<void> task) {
    stopOn(QCoro::waitFor(attempt(std::move(task))).failure);
}

// The ids main hands to the QML as initial properties: the server, Bo as the member, and
// spring-plans as the channel target.
struct Sample {
    QString serverId;
    QString memberId;
    QString channelId;
};

QString signUp(preview::PreviewBackend& backend, const QString& name) {
    SignUpRequest request;
    request.email = name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("@example.org");
    request.password = QStringLiteral("correct horse");
    request.displayName = name;
    request.ageConfirmed = true;
    request.rulesAccepted = true;
    wait(backend.signUp(request));
    return wait(backend.getSession())->id;
}

// Ada owns "Book Club" with a category, a few channels, two roles, extra invites, a ban and rules.
Sample fill(preview::PreviewBackend& backend) {
    Sample sample;
    // Each signUp makes its account the session, so the joinServer right after it joins as that
    // person. Ada signs up first and creates the server. Signing her in again makes the remaining
    // calls, which build and change the server, run as its owner.
    signUp(backend, QStringLiteral("Ada"));
    const Server server = wait(backend.createServer(QStringLiteral("Book Club")));
    sample.serverId = server.id;
    sample.memberId = signUp(backend, QStringLiteral("Bo"));
    wait(backend.joinServer(server.inviteCode));
    const QString cy = signUp(backend, QStringLiteral("Cy Lindqvist-Oyelaran"));
    wait(backend.joinServer(server.inviteCode));
    signUp(backend, QStringLiteral("Dee"));
    wait(backend.joinServer(server.inviteCode));
    wait(backend.signIn(QStringLiteral("ada@example.org"), QStringLiteral("correct horse")));

    const ChannelCategory rooms = wait(backend.createCategory(server.id, QStringLiteral("Reading rooms")));
    ChannelOptions inRooms;
    inRooms.categoryId = rooms.id;
    sample.channelId = wait(backend.createChannel(server.id, QStringLiteral("spring-plans"), inRooms)).id;
    ChannelOptions voice;
    voice.kind = QStringLiteral("voice");
    wait(backend.createChannel(server.id, QStringLiteral("lounge"), voice));

    const ServerRole helper = wait(
        backend.createRole(server.id, {QStringLiteral("Helper"), QStringLiteral("#2E8A6A"), false, true}));
    const ServerRole moderator = wait(backend.createRole(
        server.id, {QStringLiteral("Moderator"), QStringLiteral("#7A45B8"), true, true, false}));
    // Bo gets the Moderator role and Cy the Helper role before Cy is banned, so the sample holds
    // both role holders and a ban.
    wait(backend.setMemberRole(server.id, sample.memberId, moderator.id, true));
    wait(backend.setMemberRole(server.id, cy, helper.id, true));

    wait(backend.createInvite(server.id, QStringLiteral("7d"), 5));
    wait(backend.createInvite(server.id, QStringLiteral("never"), std::nullopt));
    wait(backend.banMember(server.id, cy, QStringLiteral("Posted the same link forty times")));

    // Both rules target spring-plans; the second names the Moderator role.
    QList<AccessRuleInput> rules{{sample.channelId, std::nullopt, std::nullopt, false, false},
                                 {sample.channelId, std::nullopt, moderator.id, true, true}};
    wait(backend.saveAccess(server.id, rules));
    return sample;
}

// Searches breadth-first from root and returns the first match that is itself visible, or null;
// children of hidden items are still searched.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == name && item->isVisible())
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    // Missing arguments fall back to dialog.png, default, serverSettings and 1200x800. "800x600"
    // splits into 800 and 600, and a part that is not a number passes 0.
    const QString out = args.value(1, QStringLiteral("dialog.png"));
    const QString appearance = args.value(2, QStringLiteral("default"));
    const QString dialog = args.value(3, QStringLiteral("serverSettings"));
    const QStringList size = args.value(4, QStringLiteral("1200x800")).split(QLatin1Char('x'));
    const bool toEnd = args.value(5) == QLatin1String("end");

    // Fonts are registered from the resource folder before any QML loads.
    const QDir fonts(QStringLiteral(":/assets/fonts"));
    for (const QString& file : fonts.entryList({QStringLiteral("*.woff")}))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    // Software rendering needs no graphics hardware, as under xvfb-run.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    // The sample data lives in a temporary folder that is removed when main returns.
    QTemporaryDir data;
    preview::PreviewBackend backend(data.path());
    const Sample sample = fill(backend);

    ThemeSettings settings(nullptr);
    settings.setChoice(appearance);
    AuthContext auth(backend);
    Router router;
    SessionGate gate(auth, router);
    SessionStore sessionStore;
    AppContext app({&auth, &router, &gate, &settings, &sessionStore, false});
    // auth is started and both singletons are provided before the engine loads the gallery.
    auth.start();
    QmlSingleton<AppContext>::provide(app);
    QmlSingleton<Theme>::provide(*settings.tokens());

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("dialogName"), dialog},
                                 {QStringLiteral("serverId"), sample.serverId},
                                 {QStringLiteral("memberId"), sample.memberId},
                                 {QStringLiteral("targetKey"), QStringLiteral("channel:") + sample.channelId},
                                 {QStringLiteral("width"), size.value(0).toInt()},
                                 {QStringLiteral("height"), size.value(1).toInt()}});
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/gallery/DialogGallery.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // readyForPicture is declared on the QML window, so it is connected by its name string. The
    // first exec runs until the gallery emits it, and a non-zero exit ends the program with 1.
    QObject::connect(window, SIGNAL(readyForPicture()), &application, SLOT(quit()));
    if (application.exec() != 0)
        return 1;
    if (toEnd) {
        if (QQuickItem* scroller = findItem(window->contentItem(), QStringLiteral("dialogScroller"))) {
            // contentY becomes contentHeight - height, never below 0: 1500 and 700 give 800, and
            // content shorter than the scroller stays at 0.
            const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
            scroller->setProperty("contentY", std::max<qreal>(0, end));
        }
    }
    // The 300 ms delay gives the window time to render the scrolled position before the grab; the
    // second exec ends with the quit here.
    QTimer::singleShot(300, [&] {
        const bool saved = window->grabWindow().save(out);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(out));
        application.quit();
    });
    return application.exec();
}
