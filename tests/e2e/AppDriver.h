#pragma once

// Runs the real tavrelchat program with its own data folder and drives it through its automation
// socket: finds items by objectName, clicks them and types into them with real input events, and
// reads the route and the per-run session store.

#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace tavrel::test {

class AppDriver {
public:
    AppDriver(QString program, QString dataDirectory);
    ~AppDriver();

    // Starts the program with the given extra arguments and connects; false when it did not come up.
    bool start(const QStringList& arguments = {});
    // Before start: the program prints into this file instead of a pipe, so that a run it starts of
    // itself (a relaunch), which inherits where to print, can still print after this one ended.
    void setOutputFile(const QString& path) { m_outputFile = path; }
    // Before start: an environment variable the program gets besides this process's own.
    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }
    // Connects again to the program that now listens on this driver's socket (the run a relaunch
    // started, which inherits the socket's address); false when none answers in time.
    bool reconnect();
    // The process id of the program at the other end of the socket, or 0.
    qint64 peerProcessId() const;
    // Asks the program to close its window and waits for it to end; its exit code, or -1.
    int quit();
    // Ends the program at once (SIGKILL), as a crash or a power cut would, and waits for it to be gone.
    void kill();
    bool running() const;

    QJsonObject request(QJsonObject request);
    QJsonObject find(const QString& name);
    bool visible(const QString& name);
    QString text(const QString& name);
    QVariant property(const QString& name, const QString& property);
    bool click(const QString& name);
    bool rightClick(const QString& name);
    // The names of the shown items whose name starts with the prefix.
    QStringList names(const QString& prefix);
    // Types into the item; with clear, what it held is removed first.
    bool type(const QString& name, const QString& text, bool clear = false);
    bool key(const QString& key);
    // One step of a pointer gesture ("press", "move" or "release") at the item's centre moved by dx, dy.
    bool mouse(const QString& name, const QString& action, double dx = 0, double dy = 0);
    // Turns the mouse wheel over the item's centre: 120 a notch, negative towards the end.
    bool wheel(const QString& name, int angleDelta);
    QString route();
    std::optional<QString> session(const QString& key);
    QJsonObject window();
    bool grab(const QString& path);
    // Chooses the file in the file dialog the last click opened.
    bool pickFile(const QString& path);

    // Polls until the condition holds or a generous guard time has passed.
    static bool waitUntil(const std::function<bool()>& condition, int guardMs = 30000);
    bool waitForVisible(const QString& name) {
        return waitUntil([&] { return visible(name); });
    }

    const QString& dataDirectory() const { return m_dataDirectory; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // Everything the program printed so far.
    QString output();

private:
    QString m_program;
    QString m_dataDirectory;
    QString m_socketPath;
    QString m_outputFile;
    QHash<QString, QString> m_environment;
    std::unique_ptr<QProcess> m_process;
    QLocalSocket m_socket;
    QByteArray m_output;
    int m_nextId = 0;
};

} // namespace tavrel::test
