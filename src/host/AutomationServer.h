#pragma once

// A remote control for whole-program tests, compiled in only with the CMake option TAVREL_AUTOMATION
// (a release build has none). Started only when TAVREL_AUTOMATION_SOCKET names a socket path, it
// answers one JSON request per line on a local socket that only this user may open. Requests find
// items by objectName ("outer/inner" for an item inside another), read their properties, click them
// (scrolled into view first, as a person would) and type into them with real key events ("clear"
// selects all and deletes first), and read the route and the per-run session store.
// "mouse" sends one step of a pointer gesture, so a test can drag; "wheel" turns the mouse wheel over an
// item. "timedClick" clicks an item and answers once the first frame in which named items show the given
// property values reached the window, with the milliseconds that took and the processor time the program
// spent meanwhile (a figure that a busy machine inflates less). "pickFile" chooses a file in the open file
// dialog, as a person would in it.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QQuickItem;
class QQuickWindow;

namespace tavrel {

class AppContext;

class AutomationServer : public QObject {
    Q_OBJECT
public:
    static QString socketVariable() { return QStringLiteral("TAVREL_AUTOMATION_SOCKET"); }

    AutomationServer(QQuickWindow& window, AppContext& app, QObject* parent = nullptr);

    bool listen(const QString& socketPath);

private:
    void accept();
    void readRequests(QLocalSocket* socket);
    QJsonObject handle(const QJsonObject& request);
    QQuickItem* findItem(const QString& objectName) const;
    static QQuickItem* findItemUnder(QQuickItem* root, const QString& objectName);
    // True when a view had to move.
    static bool scrollIntoView(QQuickItem* item);
    QJsonObject describe(QQuickItem* item) const;
    void click(QQuickItem* item, bool settleFirst = true, Qt::MouseButton button = Qt::LeftButton);
    void settle();
    // One step of a pointer gesture with the left button: "press", "move" or "release" at an item's
    // centre moved by (dx, dy). A drag sent as separate steps lets the platform's drag loop run in
    // between.
    void mouse(QQuickItem* item, const QString& action, QPointF offset);
    void wheel(QQuickItem* item, int angleDelta);
    void sendKey(int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Answers later, on the socket; the answer carries the request's id.
    void timedClick(QLocalSocket* socket, const QJsonObject& request);
    QJsonObject pickFile(const QString& path);
    bool conditionsHold(const QJsonArray& conditions) const;

    QQuickWindow& m_window;
    AppContext& m_app;
    QLocalServer* m_server = nullptr;
    qulonglong m_eventTime = 0;
};

} // namespace tavrel
