// Benchmarks and pictures of the community pages (not tests: they print figures and never fail).
// Run under a display (xvfb-run -a …).
//
//   community_bench sort [ENTRIES VOTES ROUNDS]
//       Gives a preview data folder ENTRIES feedback entries and VOTES votes from as many people
//       (default 5000, 50000), opens the feedback board in a 1200×800 window, prints the time from
//       the page's start to the first frame with the loaded list, then changes the sort ROUNDS times
//       (default 12) round Top → New → Controversial and prints, per order, the median and the
//       slowest time from the change to the first frame drawn after it, and how much of it passed
//       before the view model returned (the list view rebuilds its cards inside that call); and first
//       the time of the sort and the list model alone, with no view watching.
//
//   community_bench open [ENTRIES VOTES ROUNDS]
//       The same board (default 5000 entries, 50000 votes) behind a route, as the main layout holds
//       it: a Loader active while the route is "feedback". Shows the window on the home route "/",
//       then ROUNDS times (default 7) goes to "/feedback" and prints the time from the route change
//       to the first frame in which the loaded list and its first card are drawn, and goes back to
//       "/". The first round also compiles the page; the median is of the rest.
//
//   community_bench shot PAGE OUT.png [WIDTH HEIGHT APPEARANCE]
//       Pictures one page on a small sample: PAGE is "feedback" (the moderator's board scrolled to the
//       top card with its editor open), "member-feedback" (the board of someone who is not the moderator),
//       "notices", "admin" (the report queue) or "ban" (the queue with the ban form open); the window is
//       WIDTH×HEIGHT (default 1200×800) in the appearance "default", "dark" or "light".

#include "AppContext.h"
#include "AuthContext.h"
#include "FeedbackBoardModel.h"
#include "ModeratorPageModel.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "PreviewStore.h"
#include "QmlSingleton.h"
#include "Router.h"
#include "Theme.h"
#include "ThemeSettings.h"
#include "Time.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tavrel;
using namespace tavrel::preview;

namespace {

// QCoro::waitFor never returns when the task throws, so failures are caught inside and rethrown.
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task) {
    try {
        co_return std::make_pair(std::optional<T>(co_await std::move(task)), std::exception_ptr());
    } catch (...) {
        co_return std::make_pair(std::optional<T>(), std::current_exception());
    }
}

QCoro::Task<std::pair<std::optional<bool>, std::exception_ptr>> caught(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
        co_return std::make_pair(std::optional<bool>(true), std::exception_ptr());
    } catch (...) {
        co_return std::make_pair(std::optional<bool>(), std::current_exception());
    }
}

template <typename T> T wait(QCoro::Task<T> task) {
    auto [value, error] = QCoro::waitFor(caught(std::move(task)));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

void wait(QCoro::Task<void> task) {
    auto [value, error] = QCoro::waitFor(caught(std::move(task)));
    if (error)
        std::rethrow_exception(error);
}

QString email(const QString& name) {
    return name.toLower().remove(QLatin1Char(' ')) + QStringLiteral("@example.org");
}

void signUp(Backend& backend, const QString& name) {
    SignUpRequest request{email(name), QStringLiteral("correct horse"), name, true, true};
    wait(backend.signUp(std::move(request)));
}

void signIn(Backend& backend, const QString& name) {
    wait(backend.signIn(email(name), QStringLiteral("correct horse")));
}

// Writes the entries and votes straight into the stored document: through the backend, one change
// at a time, 50 000 votes would take far longer than the figures being measured.
void addManyEntries(const QString& folder, int entries, int votes) {
    PreviewStore store(folder, systemClock());
    wait([](PreviewStore& store, int entries, int votes) -> QCoro::Task<void> {
        co_await store.change([&](PreviewDocument& doc) {
            const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
            static const QStringList categories{"bug", "idea", "safety", "other"};
            QList<FeedbackItem> items;
            items.reserve(entries);
            for (int i = entries - 1; i >= 0; --i) {
                FeedbackItem item;
                item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                item.userId = *doc.sessionUserId;
                item.authorName = QStringLiteral("Person %1").arg(i % 97);
                item.category = categories.at(i % categories.size());
                item.title = i % 3 == 0 ? QString() : QStringLiteral("Entry number %1").arg(i);
                item.message = QStringLiteral("What entry %1 says about the product, at some length so the "
                                              "cards wrap onto a second line like real notes do.")
                                   .arg(i);
                item.createdAt = isoTimestamp(start.addSecs(qint64(i) * 300));
                items.append(item);
            }
            doc.feedback = items;
            doc.votes.reserve(votes);
            for (int v = 0; v < votes; ++v) {
                // Some entries draw many votes, most few; about a third are down votes.
                const int entry = int((qint64(v) * v) % entries);
                doc.votes.append(
                    FeedbackVote{items.at(entry).id, QStringLiteral("voter-%1").arg(v), v % 3 == 0 ? -1 : 1});
            }
        });
    }(store, entries, votes));
}

// Alice reports a sample member's message and Bob; the moderator answers one report; the board has
// a handful of entries with votes, statuses and notes. The moderator is signed in at the end.
void addSample(Backend& backend) {
    signUp(backend, QStringLiteral("Bob"));
    wait(backend.submitFeedback(QStringLiteral("bug"),
                                QStringLiteral("The member list jumps to the top when someone joins.\nIt "
                                               "happens in big servers."),
                                QStringLiteral("Member list jumps")));
    signUp(backend, QStringLiteral("Alice"));
    wait(backend.submitFeedback(
        QStringLiteral("idea"),
        QStringLiteral("Let us pin a message in a channel so newcomers see the rules first."),
        QStringLiteral("Pinned messages")));
    wait(backend.submitFeedback(
        QStringLiteral("safety"),
        QStringLiteral("A way to hide pictures from people I do not know until I choose "
                       "to see them."),
        std::nullopt));
    const QString bob = wait(backend.listAllFeedback()).last().userId;
    const MessagePage page = wait(backend.listMessages(seedIds::general, std::nullopt));
    ReportRequest aboutMessage{QStringLiteral("This was rude to a new member,\nand not the first time."),
                               std::nullopt, page.messages.first().id, seedIds::server};
    wait(backend.report(std::move(aboutMessage)));
    ReportRequest aboutBob{QStringLiteral("Bob keeps sending me links I did not ask for."), bob, std::nullopt,
                           std::nullopt};
    wait(backend.report(std::move(aboutBob)));
    signUp(backend, QStringLiteral("Mod"));
    const QList<FeedbackItem> entries = wait(backend.listAllFeedback());
    wait(backend.voteFeedback(entries.at(1).id, 1));
    wait(backend.voteFeedback(entries.at(2).id, -1));
    FeedbackUpdate planned;
    planned.status = QStringLiteral("planned");
    wait(backend.updateFeedback(entries.at(1).id, std::move(planned)));
    wait(backend.addFeedbackNote(entries.at(1).id, QStringLiteral("We like this one. It is on the list."),
                                 true));
    wait(backend.addFeedbackNote(entries.at(1).id, QStringLiteral("Ties in with the rules screen work."),
                                 false));
    const QList<Report> reports = wait(backend.listReports());
    wait(backend.replyToReport(reports.last().id,
                               QStringLiteral("Thanks for telling us. We looked at the message.")));
    wait(backend.replyToReport(reports.first().id, QStringLiteral("We have spoken to Bob.")));
    wait(backend.updateReport(reports.last().id, QStringLiteral("reviewing"),
                              QStringLiteral("Second report this week.")));
    signIn(backend, QStringLiteral("Alice"));
    const QList<Notice> notices = wait(backend.listNotices());
    wait(backend.markNoticeRead(notices.last().id));
    signIn(backend, QStringLiteral("Mod"));
}

void demote(const QString& folder, const QString& name) {
    PreviewStore store(folder, systemClock());
    wait([](PreviewStore& store, QString name) -> QCoro::Task<void> {
        co_await store.change([&](PreviewDocument& doc) {
            for (PreviewAccount& account : doc.users) {
                if (account.profile.displayName == name)
                    account.profile.isPlatformAdmin = false;
            }
        });
    }(store, name));
}

// The app around one backend and one page in a window of its own.
struct PageWindow {
    PreviewBackend backend;
    ThemeSettings settings{nullptr};
    AuthContext auth{backend};
    Router router;
    AppContext app{{&auth, &router, nullptr, &settings, nullptr, false}};
    QQuickView view;

    PageWindow(const QString& folder, const QString& appearance) : backend(folder) {
        settings.setChoice(appearance);
        auth.start();
        while (!auth.ready())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QmlSingleton<AppContext>::provide(app);
        QmlSingleton<Theme>::provide(*settings.tokens());
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setColor(Qt::black);
    }

    bool open(const QString& file, int width, int height) {
        view.resize(width, height);
        view.setSource(QUrl(QStringLiteral("qrc:/TavrelChat/screens/community/") + file));
        if (view.status() != QQuickView::Ready) {
            for (const QQmlError& error : view.errors())
                std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            return false;
        }
        view.show();
        return true;
    }

    template <typename Model> Model* model() { return view.rootObject()->findChild<Model*>(); }

    // An item by its objectName in the visual tree (a Loader's and a list's items are not their
    // QObject children).
    QQuickItem* item(const QString& name) const {
        QList<QQuickItem*> pending{view.rootObject()};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeFirst();
            if (next->objectName() == name)
                return next;
            pending.append(next->childItems());
        }
        return nullptr;
    }

    // Runs the event loop until the condition holds and a frame has been drawn after that.
    bool frameAfter(const std::function<bool()>& ready, int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!ready()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        bool drawn = false;
        const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        view.update();
        while (!drawn && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(connection);
        return drawn;
    }
};

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

int sortBench(int entries, int votes, int rounds) {
    QTemporaryDir data;
    {
        PreviewBackend backend(data.path());
        signUp(backend, QStringLiteral("Bench Person"));
    }
    addManyEntries(data.path(), entries, votes);
    std::printf("board: %d entries, %d votes\n", entries, votes);

    PageWindow window(data.path(), QStringLiteral("default"));
    QElapsedTimer opening;
    opening.start();
    if (!window.open(QStringLiteral("FeedbackBoard.qml"), 1200, 800))
        return 1;
    auto* board = window.model<FeedbackBoardModel>();
    if (!window.frameAfter([&] { return board->cards()->rowCount() == entries; })) {
        std::fprintf(stderr, "sort: the board did not show its entries\n");
        return 1;
    }
    std::printf("open: %lld ms from the page's start to the first frame with the list\n",
                static_cast<long long>(opening.elapsed()));

    const QStringList orders{QStringLiteral("new"), QStringLiteral("controversial"), QStringLiteral("top")};
    // The order alone, on a list model that no view watches.
    {
        FeedbackCardListModel unseen;
        const QList<FeedbackItem> loaded = board->loadedEntries();
        for (const QString& order : orders) {
            QList<double> times;
            for (int round = 0; round < std::max(1, rounds / 3); ++round) {
                QElapsedTimer change;
                change.start();
                unseen.show(loaded, sortedFeedback(loaded, feedbackSortFromId(order)), true);
                times.append(change.nsecsElapsed() / 1e6);
            }
            std::printf("sort %-13s without a view: median %.1f ms\n", qPrintable(order), median(times));
        }
    }
    QHash<QString, QList<double>> total;
    QHash<QString, QList<double>> model;
    for (int round = 0; round < rounds; ++round) {
        const QString order = orders.at(round % orders.size());
        QElapsedTimer change;
        change.start();
        board->setSort(order);
        model[order].append(change.nsecsElapsed() / 1e6);
        if (!window.frameAfter([] { return true; })) {
            std::fprintf(stderr, "sort: no frame after the change\n");
            return 1;
        }
        total[order].append(change.nsecsElapsed() / 1e6);
    }
    for (const QString& order : orders) {
        const QList<double>& times = total.value(order);
        // Fewer rounds than orders leave some orders untried.
        if (times.isEmpty())
            continue;
        std::printf(
            "sort %-13s to the next frame: median %.1f ms, slowest %.1f ms (view model: median %.1f ms)\n",
            qPrintable(order), median(times), *std::max_element(times.begin(), times.end()),
            median(model.value(order)));
    }
    return 0;
}

// The route change to the board and the first frame with its cards, round after round.
int openBench(int entries, int votes, int rounds) {
    QTemporaryDir data;
    {
        PreviewBackend backend(data.path());
        signUp(backend, QStringLiteral("Bench Person"));
    }
    addManyEntries(data.path(), entries, votes);
    std::printf("board: %d entries, %d votes\n", entries, votes);

    // The routed area of the main layout, with only the board in it.
    QFile routed(data.filePath(QStringLiteral("Routed.qml")));
    if (!routed.open(QIODevice::WriteOnly))
        return 1;
    routed.write("import QtQuick\nimport TavrelChat\nimport TavrelChat.App\nimport TavrelChat.Screens\n"
                 "Rectangle {\n    color: Theme.chat\n    Loader {\n        anchors.fill: parent\n"
                 "        active: App.router.route === \"feedback\"\n"
                 "        sourceComponent: FeedbackBoard {}\n    }\n}\n");
    routed.close();

    PageWindow window(data.path(), QStringLiteral("default"));
    window.view.resize(1200, 800);
    window.view.setSource(QUrl::fromLocalFile(routed.fileName()));
    if (window.view.status() != QQuickView::Ready) {
        for (const QQmlError& error : window.view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    window.view.show();
    window.frameAfter([] { return true; });

    const auto boardModel = [&]() -> FeedbackBoardModel* {
        QQuickItem* page = window.item(QStringLiteral("feedbackBoard"));
        return page ? page->findChild<FeedbackBoardModel*>() : nullptr;
    };
    QList<double> times;
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer change;
        change.start();
        window.router.push(QStringLiteral("/feedback"));
        const bool drawn = window.frameAfter([&] {
            FeedbackBoardModel* board = boardModel();
            return board && board->cards()->rowCount() == entries &&
                   window.item(QStringLiteral("feedbackCard-0"));
        });
        const double ms = change.nsecsElapsed() / 1e6;
        if (!drawn) {
            std::fprintf(stderr, "open: the board did not show its entries\n");
            return 1;
        }
        std::printf("round %d: %.1f ms from the route change to the first frame with the cards%s\n", round,
                    ms, round == 1 ? " (the page built for the first time)" : "");
        if (round > 1)
            times.append(ms);
        window.router.back();
        window.frameAfter([&] { return !boardModel(); });
    }
    if (!times.isEmpty())
        std::printf("open: median %.1f ms, slowest %.1f ms over %lld rounds after the first\n", median(times),
                    *std::max_element(times.begin(), times.end()), static_cast<long long>(times.size()));
    return 0;
}

int shot(const QString& page, const QString& out, int width, int height, const QString& appearance) {
    QTemporaryDir data;
    {
        PreviewBackend backend(data.path());
        addSample(backend);
        if (page == QLatin1String("notices"))
            signIn(backend, QStringLiteral("Alice"));
    }
    if (page == QLatin1String("member-feedback"))
        demote(data.path(), QStringLiteral("Mod"));
    PageWindow window(data.path(), appearance);
    const QString file = page.endsWith(QLatin1String("feedback")) ? QStringLiteral("FeedbackBoard.qml")
                         : page == QLatin1String("notices")       ? QStringLiteral("NoticesPage.qml")
                                                                  : QStringLiteral("ModeratorPage.qml");
    if (!window.open(file, width, height))
        return 1;
    std::function<bool()> ready = [] { return true; };
    if (auto* board = window.model<FeedbackBoardModel>()) {
        ready = [board] { return board->cards()->rowCount() > 0; };
        if (page == QLatin1String("feedback")) {
            // The top card with its editor open, scrolled to the top of the window.
            window.frameAfter(ready);
            const QString top = board->cards()->rows().first().item.id;
            board->toggleEditor(top);
            auto* list = window.view.rootObject()->findChild<QObject*>(QStringLiteral("feedbackList"));
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 1));
        }
    }
    if (auto* desk = window.model<ModeratorPageModel>()) {
        ready = [desk] { return desk->reports()->rowCount() > 0; };
        if (page == QLatin1String("ban")) {
            window.frameAfter(ready);
            desk->openBan(desk->reports()->rows().first().report.id);
            desk->setBanNote(QStringLiteral("Too short"));
            wait(desk->runConfirmBan());
        }
    }
    if (!window.frameAfter(ready))
        return 1;
    // Let delegates and text settle before the picture.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return window.view.grabWindow().save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QDir fonts(QStringLiteral(":/assets/fonts"));
    for (const QString& file : fonts.entryList({QStringLiteral("*.woff")}))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    const QStringList args = application.arguments();
    const auto number = [&](int index, int fallback) {
        return args.size() > index ? args.at(index).toInt() : fallback;
    };
    if (args.size() > 1 && args.at(1) == QLatin1String("sort"))
        return sortBench(number(2, 5000), number(3, 50000), number(4, 12));
    if (args.size() > 1 && args.at(1) == QLatin1String("open"))
        return openBench(number(2, 5000), number(3, 50000), number(4, 7));
    if (args.size() > 3 && args.at(1) == QLatin1String("shot"))
        return shot(args.at(2), args.at(3), number(4, 1200), number(5, 800),
                    args.size() > 6 ? args.at(6) : QStringLiteral("default"));
    std::fprintf(stderr, "usage: community_bench sort [ENTRIES VOTES ROUNDS]\n"
                         "       community_bench open [ENTRIES VOTES ROUNDS]\n"
                         "       community_bench shot PAGE OUT.png [WIDTH HEIGHT APPEARANCE]\n");
    return 2;
}
