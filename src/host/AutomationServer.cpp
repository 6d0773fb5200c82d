/*
 * Serves automation requests over a local socket. Each incoming line is a JSON object, and the
 * server sends back one compact JSON line that echoes the request's "id". handle() answers most
 * commands at once. Commands that target an item find it by a slash-separated path of objectNames
 * through the Qt Quick visual tree, then act on it through synthetic mouse, wheel and key events
 * sent directly to the window. settle() runs a nested event loop until a frame is shown, so each
 * input acts on what is drawn. timedClick answers later, from frame signals or a 60-second timer.
 */
#include "AutomationServer.h"

#include "AppContext.h"
#include "Router.h"
#include "SessionStore.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

namespace tavrel {

namespace {

// Every error answer has this shape: "ok" false and a message under "error".
QJsonObject failure(const QString& message) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Names are case-sensitive. An unknown name gives 0, which handle() reports as an unknown key.
int keyNamed(const QString& name) {
    static const QHash<QString, int> keys{
        {QStringLiteral("Return"), Qt::Key_Return}, {QStringLiteral("Tab"), Qt::Key_Tab},
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Backspace"), Qt::Key_Backspace},
        {QStringLiteral("Space"), Qt::Key_Space},
    };
    return keys.value(name, 0);
}

} // namespace

// Keeps references only, so the window and the app context must outlive the server.
AutomationServer::AutomationServer(QQuickWindow& window, AppContext& app, QObject* parent)
    : QObject(parent), m_window(window), m_app(app) {}

// UserAccessOption limits the socket to the current user. removeServer deletes a socket left by an
// earlier run, which would otherwise make listen() fail. Returns false when listening fails.
bool AutomationServer::listen(const QString& socketPath) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &AutomationServer::accept);
    return true;
}

void AutomationServer::accept() {
    // One newConnection signal can stand for several waiting clients, so the loop drains all of
    // them.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
        // The socket deletes itself after disconnecting. timedClick holds it through a QPointer,
        // so a late answer to a gone client is dropped.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void AutomationServer::readRequests(QLocalSocket* socket) {
    // Only complete lines are handled. A partial line stays buffered until more data arrives.
    // Several requests read together are answered in order.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // timedClick writes its own answer later, so no immediate response is sent for it.
        if (document.isObject() &&
            document.object().value(QStringLiteral("cmd")).toString() == QLatin1String("timedClick")) {
            timedClick(socket, document.object());
            continue;
        }
        // Unparsable input gets a failure carrying the parser's message but no "id", since there
        // is no object to take it from.
        QJsonObject response = document.isObject()
                                   ? handle(document.object())
                                   : failure(QStringLiteral("not a JSON object: ") + error.errorString());
        if (document.isObject() && document.object().contains(QStringLiteral("id")))
            response.insert(QStringLiteral("id"), document.object().value(QStringLiteral("id")));
        socket->write(QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
}

// Each path part is looked up under the item found for the previous part. A missing part anywhere
// gives nullptr.
QQuickItem* AutomationServer::findItem(const QString& objectName) const {
    // "card-2/upvote" is the item named "upvote" inside the one named "card-2".
    QQuickItem* item = m_window.contentItem();
    for (const QString& name : objectName.split(QLatin1Char('/'))) {
        item = findItemUnder(item, name);
        if (!item)
            return nullptr;
    }
    return item;
}

QQuickItem* AutomationServer::findItemUnder(QQuickItem* root, const QString& objectName) {
    // The visual tree, not the object tree: items a Loader creates are not its QObject children.
    QQuickItem* fallback = nullptr;
    QList<QQuickItem*> pending = root->childItems();
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        // The search is breadth-first. The first visible match wins at once, and if no match is
        // visible, the first hidden match found is returned.
        if (item->objectName() == objectName) {
            if (item->isVisible())
                return item;
            if (!fallback)
                fallback = item;
        }
        pending.append(item->childItems());
    }
    return fallback;
}

// Only vertical scrolling is done. For example, with a view 400 high, contentY 100 and the item at
// 350–450 in view coordinates, wanted becomes 150. If the item spans 350–900, wanted first becomes
// 600, but its top would then be at -150, so wanted becomes 450 to show the top. Returns whether
// any view moved.
bool AutomationServer::scrollIntoView(QQuickItem* item) {
    bool moved = false;
    // As a person scrolls to what they are about to click: every list or flickable around the item
    // moves the least that shows it whole (or its top, when it is taller than the view).
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable"))
            continue;
        const QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        const qreal contentY = view->property("contentY").toReal();
        qreal wanted = contentY;
        if (box.bottom() > view->height())
            wanted += box.bottom() - view->height();
        if (box.top() - (wanted - contentY) < 0)
            wanted = contentY + box.top();
        const qreal top = view->property("originY").toReal() - view->property("topMargin").toReal();
        const qreal bottom = view->property("originY").toReal() + view->property("contentHeight").toReal() +
                             view->property("bottomMargin").toReal() - view->height();
        // Clamps to the scrollable range between top and bottom. The inner max keeps that range
        // valid when the content is shorter than the view, pinning wanted to top.
        wanted = std::max(top, std::min(wanted, std::max(top, bottom)));
        if (wanted != contentY) {
            view->setProperty("contentY", wanted);
            moved = true;
        }
    }
    return moved;
}

QJsonObject AutomationServer::describe(QQuickItem* item) const {
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QJsonObject description{{QStringLiteral("ok"), true},
                            {QStringLiteral("found"), true},
                            {QStringLiteral("visible"), item->isVisible()},
                            {QStringLiteral("enabled"), item->isEnabled()},
                            {QStringLiteral("x"), box.x()},
                            {QStringLiteral("y"), box.y()},
                            {QStringLiteral("width"), box.width()},
                            {QStringLiteral("height"), box.height()}};
    // A property the item lacks gives an invalid QVariant and is left out, so "text" and "checked"
    // appear only where they exist.
    for (const char* name : {"text", "checked"}) {
        const QVariant value = item->property(name);
        if (value.isValid())
            description.insert(QLatin1String(name), QJsonValue::fromVariant(value));
    }
    return description;
}

void AutomationServer::settle() {
    // Whatever the last step changed is laid out and on screen before the next input arrives, as
    // it is for a person, who clicks what they see: a frame is drawn (at most a second's wait).
    QEventLoop loop;
    // The queued connection makes quit() run inside this loop even when frameSwapped is emitted by
    // the render thread. Because the loop processes events, other requests and deletions can
    // happen while it waits.
    const QMetaObject::Connection drawn =
        connect(&m_window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    m_window.update();
    loop.exec();
    // Removes the frame connection explicitly once the wait ends.
    disconnect(drawn);
}

void AutomationServer::click(QQuickItem* item, bool settleFirst, Qt::MouseButton button) {
    // settle() spins the event loop, which can destroy the item, so the guard is checked after
    // each wait before the item is used.
    const QPointer<QQuickItem> guard(item);
    if (settleFirst)
        settle();
    // Scrolling moves the item, so a second frame is awaited before its new position is read.
    if (guard && scrollIntoView(item))
        settle();
    if (!guard)
        return;
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = m_window.mapToGlobal(point);
    // The pointer arrives before it presses, as a person's does: a popup opened by the previous
    // click only takes presses once the pointer has moved over it.
    for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, point, global, type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton,
                          Qt::NoModifier);
        // Far apart in time, so two clicks never make a double click.
        m_eventTime += 1000;
        event.setTimestamp(m_eventTime);
        QCoreApplication::sendEvent(&m_window, &event);
    }
}

// The offset is measured from the item's centre, and any action other than "press" or "release" is
// a move. A move reports the left button as held, so a press, moves and a release make a drag. The
// system cursor is moved too.
void AutomationServer::mouse(QQuickItem* item, const QString& action, QPointF offset) {
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)) + offset;
    const QPointF global = m_window.mapToGlobal(point);
    const QEvent::Type type = action == QLatin1String("press")     ? QEvent::MouseButtonPress
                              : action == QLatin1String("release") ? QEvent::MouseButtonRelease
                                                                   : QEvent::MouseMove;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, point, global, button, held, Qt::NoModifier);
    m_eventTime += 50;
    event.setTimestamp(m_eventTime);
    QCursor::setPos(m_window.screen(), global.toPoint());
    QCoreApplication::sendEvent(&m_window, &event);
}

void AutomationServer::wheel(QQuickItem* item, int angleDelta) {
    // A mouse wheel's notches: 120 per notch, negative towards the end of the content.
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // The pointer is over what it turns, as a person's is, so hovering follows the content it moves.
    QMouseEvent move(QEvent::MouseMove, point, point, m_window.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    m_eventTime += 50;
    move.setTimestamp(m_eventTime);
    QCoreApplication::sendEvent(&m_window, &move);
    // The wheel event comes at the same point right after the move, with the delta on the vertical
    // axis only.
    QWheelEvent event(point, m_window.mapToGlobal(point), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    m_eventTime += 50;
    event.setTimestamp(m_eventTime);
    QCoreApplication::sendEvent(&m_window, &event);
}

// Sends a press followed by a release. Non-character keys pass an empty text.
void AutomationServer::sendKey(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, text);
        QCoreApplication::sendEvent(&m_window, &event);
    }
}

// Every condition must hold, and an empty array holds at once. For example,
// {"name":"list","property":"count","atLeast":3} holds when list is visible and its count is at
// least 3. A missing property or a missing "atLeast" reads as 0.
bool AutomationServer::conditionsHold(const QJsonArray& conditions) const {
    for (const QJsonValue& value : conditions) {
        const QJsonObject condition = value.toObject();
        QQuickItem* item = findItem(condition.value(QStringLiteral("name")).toString());
        if (!item || !item->isVisible())
            return false;
        const QVariant property =
            item->property(condition.value(QStringLiteral("property")).toString().toUtf8().constData());
        if (property.toDouble() < condition.value(QStringLiteral("atLeast")).toDouble())
            return false;
    }
    return true;
}

// Measures the time from a click until a frame shows the "until" conditions met. State lives in a
// shared_ptr because the lambdas outlive this call. Direct connections run the lambdas on
// whichever thread emits the signals, which is why synced and done are atomics.
void AutomationServer::timedClick(QLocalSocket* socket, const QJsonObject& request) {
    struct Timing {
        QPointer<QLocalSocket> socket;
        QJsonValue id;
        QJsonArray conditions;
        QElapsedTimer clock;
        std::clock_t cpuStart = 0; // processor time of the whole program, all threads
        std::atomic<bool> synced{false};
        std::atomic<bool> done{false};
        QList<QMetaObject::Connection> connections;
    };
    auto timing = std::make_shared<Timing>();
    timing->socket = socket;
    timing->id = request.value(QStringLiteral("id"));
    timing->conditions = request.value(QStringLiteral("until")).toArray();

    // Disconnects both frame handlers before writing, so no further frames are checked. The
    // timeout timer still fires later but finds done set.
    const auto answer = [this, timing](QJsonObject response) {
        for (const QMetaObject::Connection& connection : std::as_const(timing->connections))
            disconnect(connection);
        response.insert(QStringLiteral("id"), timing->id);
        if (timing->socket) {
            timing->socket->write(QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n');
            timing->socket->flush();
        }
    };
    QQuickItem* item = findItem(request.value(QStringLiteral("name")).toString());
    // An unusable item is answered at once, and no timing starts.
    if (!item || !item->isVisible() || !item->isEnabled()) {
        answer(failure(QStringLiteral("no usable item named ") +
                       request.value(QStringLiteral("name")).toString()));
        return;
    }
    const QPointer<QQuickItem> guard(item);
    settle();
    if (!guard) {
        answer(failure(QStringLiteral("the item went away")));
        return;
    }
    // The conditions are looked at while the item tree stands still for synchronisation; the time is
    // taken when the frame made from that tree has been shown.
    timing->connections.append(connect(
        &m_window, &QQuickWindow::afterSynchronizing, this,
        [this, timing] {
            // When conditions hold is recorded here at synchronisation. The time itself is taken
            // only at the next frame swap, once that frame is on screen.
            if (!timing->done && conditionsHold(timing->conditions))
                timing->synced = true;
        },
        Qt::DirectConnection));
    timing->connections.append(connect(
        &m_window, &QQuickWindow::frameSwapped, this,
        [this, timing, answer] {
            // exchange(true) lets only one of the frame handler and the timeout answer.
            if (!timing->synced || timing->done.exchange(true))
                return;
            const double ms = timing->clock.nsecsElapsed() / 1e6;
            const double cpuMs = 1000.0 * double(std::clock() - timing->cpuStart) / CLOCKS_PER_SEC;
            // The answer is posted to this object's thread, because the frame signal may come from
            // the render thread while the socket belongs to the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [answer, ms, cpuMs] {
                    answer({{QStringLiteral("ok"), true},
                            {QStringLiteral("ms"), ms},
                            {QStringLiteral("cpuMs"), cpuMs}});
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection));
    QTimer::singleShot(60000, this, [timing, answer] {
        if (!timing->done.exchange(true))
            answer(failure(QStringLiteral("the items did not show in time")));
    });
    // The timers start just before the click, so "ms" covers event delivery, the work it causes
    // and the frame that shows it. "cpuMs" covers processor time in every thread.
    timing->clock.start();
    timing->cpuStart = std::clock();
    // No settle first, since settle() already ran above. A click that needs scrolling still waits
    // for a frame.
    click(item, false);
    // Asks for a frame so that synchronisation runs and the conditions are checked even if the
    // click changes nothing on screen.
    m_window.update();
}

QJsonObject AutomationServer::pickFile(const QString& path) {
    // The file dialog the last click opened takes the file as if the person had chosen it there:
    // the dialog's own accepted handler runs, so the view reads the choice the way it always does.
    QList<QObject*> pending{m_window.contentItem()};
    // A breadth-first walk of QObject children, plus visual children whose QObject parent is
    // elsewhere, such as items a Loader creates. Only the first visible file dialog found is used.
    while (!pending.isEmpty()) {
        QObject* object = pending.takeFirst();
        if (object->inherits("QQuickFileDialog") && object->property("visible").toBool()) {
            // The dialog is closed holding the file as its choice and announces it as accepted, as it
            // does when the person picks the file in it. (Accepting it through its own accept()
            // would take the highlighted entry of its folder view, which is not driven here.)
            object->setProperty("selectedFile", QUrl::fromLocalFile(path));
            QMetaObject::invokeMethod(object, "close");
            // Fails if closing the dialog did not leave the path as its selected file.
            if (object->property("selectedFile").toUrl() != QUrl::fromLocalFile(path))
                return failure(QStringLiteral("the file dialog did not take ") + path);
            // Emits the dialog's accepted signal by name, so handlers connected to it run as they
            // would for a real choice.
            QMetaObject::invokeMethod(object, "accepted");
            return {{QStringLiteral("ok"), true}};
        }
        pending.append(object->children());
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems()) {
                if (child->parent() != item)
                    pending.append(child);
            }
        }
    }
    return failure(QStringLiteral("no file dialog is open"));
}

// Commands that need no item are answered first. Item commands then require an item at the "name"
// path, and "property" is the only one allowed on a hidden or disabled item.
QJsonObject AutomationServer::handle(const QJsonObject& request) {
    const QString command = request.value(QStringLiteral("cmd")).toString();
    const QString name = request.value(QStringLiteral("name")).toString();

    if (command == QLatin1String("route"))
        return {{QStringLiteral("ok"), true}, {QStringLiteral("address"), m_app.router().address()}};
    if (command == QLatin1String("session")) {
        const auto value = m_app.sessionStore().get(request.value(QStringLiteral("key")).toString());
        // A key with no stored value answers with a JSON null as its value.
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue()}};
    }
    if (command == QLatin1String("window")) {
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("title"), m_window.title()},
                {QStringLiteral("width"), m_window.width()},
                {QStringLiteral("height"), m_window.height()},
                {QStringLiteral("minimumWidth"), m_window.minimumWidth()},
                {QStringLiteral("minimumHeight"), m_window.minimumHeight()},
                {QStringLiteral("exposed"), m_window.isExposed()}};
    }
    if (command == QLatin1String("grab")) {
        const QString path = request.value(QStringLiteral("path")).toString();
        // QImage::save picks the image format from the path's suffix and returns false when it
        // cannot write.
        if (!m_window.grabWindow().save(path))
            return failure(QStringLiteral("cannot save ") + path);
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("key")) {
        const int key = keyNamed(request.value(QStringLiteral("key")).toString());
        if (!key)
            return failure(QStringLiteral("unknown key"));
        // Return carries the text "\r", so text inputs receive it as a typed character. The other
        // named keys carry no text.
        sendKey(key, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("resize")) {
        m_window.resize(request.value(QStringLiteral("width")).toInt(),
                        request.value(QStringLiteral("height")).toInt());
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("pickFile"))
        return pickFile(request.value(QStringLiteral("path")).toString());
    if (command == QLatin1String("quit")) {
        // Closing the window answers "ok" at once. What closing leads to is left to the
        // application.
        m_window.close();
        return {{QStringLiteral("ok"), true}};
    }

    QQuickItem* item = findItem(name);
    if (command == QLatin1String("names")) {
        // The names of the shown items that start with a prefix, in the order of the item tree.
        const QString prefix = request.value(QStringLiteral("prefix")).toString();
        QJsonArray names;
        QList<QQuickItem*> pending{m_window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeFirst();
            // QQuickItem::isVisible reflects hidden ancestors, so items inside a hidden subtree
            // are left out even though the walk still enters it.
            if (next->isVisible() && !next->objectName().isEmpty() && next->objectName().startsWith(prefix))
                names.append(next->objectName());
            pending.append(next->childItems());
        }
        return {{QStringLiteral("ok"), true}, {QStringLiteral("names"), names}};
    }
    // A missing item is still "ok", with "found" false, so callers can wait for something to
    // disappear without getting an error.
    if (command == QLatin1String("find"))
        return item ? describe(item)
                    : QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("found"), false}};
    if (!item)
        return failure(QStringLiteral("no item named ") + name);
    if (command == QLatin1String("property")) {
        const QVariant value = item->property(request.value(QStringLiteral("property")).toString().toUtf8());
        return {{QStringLiteral("ok"), true}, {QStringLiteral("value"), QJsonValue::fromVariant(value)}};
    }
    if (!item->isVisible() || !item->isEnabled())
        return failure(name + QStringLiteral(" cannot be used now"));
    if (command == QLatin1String("click")) {
        click(item, true,
              request.value(QStringLiteral("button")).toString() == QLatin1String("right") ? Qt::RightButton
                                                                                           : Qt::LeftButton);
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("mouse")) {
        mouse(item, request.value(QStringLiteral("action")).toString(),
              QPointF(request.value(QStringLiteral("dx")).toDouble(),
                      request.value(QStringLiteral("dy")).toDouble()));
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("wheel")) {
        wheel(item, request.value(QStringLiteral("dy")).toInt());
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("type")) {
        // Clicks to give the item focus. With "clear", Ctrl+A then Backspace empties it, and each
        // UTF-16 unit of the text is then sent as a key event with key 0 and that unit as its
        // text.
        click(item);
        if (request.value(QStringLiteral("clear")).toBool()) {
            sendKey(Qt::Key_A, QString(), Qt::ControlModifier);
            sendKey(Qt::Key_Backspace, QString());
        }
        for (const QChar character : request.value(QStringLiteral("text")).toString())
            sendKey(0, QString(character));
        return {{QStringLiteral("ok"), true}};
    }
    return failure(QStringLiteral("unknown command ") + command);
}

} // namespace tavrel
