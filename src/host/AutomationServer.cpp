#include "AutomationServer.h"

#include "AppContext.h"
#include "Router.h"
#include "SessionStore.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavrel {

namespace {

QJsonObject failure(const QString& message) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

int keyNamed(const QString& name) {
    static const QHash<QString, int> keys{
        {QStringLiteral("Return"), Qt::Key_Return}, {QStringLiteral("Tab"), Qt::Key_Tab},
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Backspace"), Qt::Key_Backspace},
        {QStringLiteral("Space"), Qt::Key_Space},
    };
    return keys.value(name, 0);
}

} // namespace

AutomationServer::AutomationServer(QQuickWindow& window, AppContext& app, QObject* parent)
    : QObject(parent), m_window(window), m_app(app) {}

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
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void AutomationServer::readRequests(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QJsonObject response = document.isObject()
                                   ? handle(document.object())
                                   : failure(QStringLiteral("not a JSON object: ") + error.errorString());
        if (document.isObject() && document.object().contains(QStringLiteral("id")))
            response.insert(QStringLiteral("id"), document.object().value(QStringLiteral("id")));
        socket->write(QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
}

QQuickItem* AutomationServer::findItem(const QString& objectName) const {
    // The visual tree, not the object tree: items a Loader creates are not its QObject children.
    QQuickItem* fallback = nullptr;
    QList<QQuickItem*> pending{m_window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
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
    for (const char* name : {"text", "checked"}) {
        const QVariant value = item->property(name);
        if (value.isValid())
            description.insert(QLatin1String(name), QJsonValue::fromVariant(value));
    }
    return description;
}

void AutomationServer::click(QQuickItem* item) {
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = m_window.mapToGlobal(point);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, point, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Far apart in time, so two clicks never make a double click.
        m_eventTime += 1000;
        event.setTimestamp(m_eventTime);
        QCoreApplication::sendEvent(&m_window, &event);
    }
}

void AutomationServer::sendKey(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, text);
        QCoreApplication::sendEvent(&m_window, &event);
    }
}

QJsonObject AutomationServer::handle(const QJsonObject& request) {
    const QString command = request.value(QStringLiteral("cmd")).toString();
    const QString name = request.value(QStringLiteral("name")).toString();

    if (command == QLatin1String("route"))
        return {{QStringLiteral("ok"), true}, {QStringLiteral("address"), m_app.router().address()}};
    if (command == QLatin1String("session")) {
        const auto value = m_app.sessionStore().get(request.value(QStringLiteral("key")).toString());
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
        if (!m_window.grabWindow().save(path))
            return failure(QStringLiteral("cannot save ") + path);
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("key")) {
        const int key = keyNamed(request.value(QStringLiteral("key")).toString());
        if (!key)
            return failure(QStringLiteral("unknown key"));
        sendKey(key, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("resize")) {
        m_window.resize(request.value(QStringLiteral("width")).toInt(),
                        request.value(QStringLiteral("height")).toInt());
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("quit")) {
        m_window.close();
        return {{QStringLiteral("ok"), true}};
    }

    QQuickItem* item = findItem(name);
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
        click(item);
        return {{QStringLiteral("ok"), true}};
    }
    if (command == QLatin1String("type")) {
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
