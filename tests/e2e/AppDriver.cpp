/*
 * Drives the app under test as a child process over a local socket. start launches the program
 * with --data-dir, extra arguments and an environment variable naming a per-driver socket path,
 * then retries until the app accepts a connection. Each command is a compact one-line JSON object
 * with an increasing id; request writes it and blocks for one reply line, and the wrappers read a
 * single field from that reply. Every command needs start to have connected first. quit, kill and
 * the destructor end the process, each waiting at most kGuardMs.
 */
#include "AppDriver.h"

#include <QJsonArray>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

namespace tavrel::test {

namespace {
// This 30-second bound applies to process start and exit, socket writes and each reply wait.
constexpr int kGuardMs = 30000;
} // namespace

// A random 12-character id keeps drivers from sharing a socket path.
AppDriver::AppDriver(QString program, QString dataDirectory)
    : m_program(std::move(program)), m_dataDirectory(std::move(dataDirectory)) {
    // Socket paths must stay short, so they live in the temporary folder rather than the data folder.
    m_socketPath =
        QDir::temp().filePath(QStringLiteral("tavrel-e2e-") +
                              QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".sock"));
}

// A driver that is still running is killed rather than asked to quit, so no child process outlives
// the driver.
AppDriver::~AppDriver() {
    if (running()) {
        m_process->kill();
        m_process->waitForFinished(kGuardMs);
    }
}

bool AppDriver::start(const QStringList& arguments) {
    // Any previous process object is replaced, and captured output is cleared so output() reflects
    // this run only.
    m_process = std::make_unique<QProcess>();
    m_output.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Overrides are layered on the system environment. The socket variable goes in last, so it
    // wins over an override with the same name.
    for (auto it = m_environment.constBegin(); it != m_environment.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    environment.insert(QStringLiteral("TAVREL_AUTOMATION_SOCKET"), m_socketPath);
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // With an output file set, output is appended to that file, and output() reads it from there.
    if (!m_outputFile.isEmpty())
        m_process->setStandardOutputFile(m_outputFile, QIODevice::Append);
    m_process->start(m_program, QStringList{QStringLiteral("--data-dir"), m_dataDirectory} + arguments);
    if (!m_process->waitForStarted(kGuardMs))
        return false;
    // Each attempt waits up to 200 ms. Retrying also stops when the process exits, so an app that
    // dies at start makes start return false instead of waiting out the guard.
    const bool connected = waitUntil([&] {
        if (!running())
            return true;
        m_socket.connectToServer(m_socketPath);
        return m_socket.waitForConnected(200);
    });
    return connected && m_socket.state() == QLocalSocket::ConnectedState;
}

bool AppDriver::reconnect() {
    // Drops the current connection first. Each failed attempt aborts again so the next
    // connectToServer starts from an unconnected socket. Unlike start, this loop does not stop
    // when the process has exited.
    m_socket.abort();
    const bool connected = waitUntil([&] {
        m_socket.connectToServer(m_socketPath);
        if (m_socket.waitForConnected(200))
            return true;
        m_socket.abort();
        return false;
    });
    return connected && m_socket.state() == QLocalSocket::ConnectedState;
}

// On Linux, SO_PEERCRED gives the process id at the other end of the socket. The result is 0 on
// other platforms, when not connected, or if getsockopt fails.
qint64 AppDriver::peerProcessId() const {
#ifdef Q_OS_LINUX
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (m_socket.state() == QLocalSocket::ConnectedState &&
        ::getsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
        return peer.pid;
#endif
    return 0;
}

bool AppDriver::running() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Requires start to have been called. The quit reply is ignored, and the exit code is returned
// only for a normal exit; a crash or timeout gives -1.
int AppDriver::quit() {
    request({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    m_socket.disconnectFromServer();
    if (!m_process->waitForFinished(kGuardMs))
        return -1;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void AppDriver::kill() {
    m_socket.abort();
    if (running()) {
        m_process->kill();
        m_process->waitForFinished(kGuardMs);
    }
}

// A file is reread in full on each call. Otherwise, newly available bytes are appended to
// m_output, so repeated calls return everything captured so far.
QString AppDriver::output() {
    if (!m_outputFile.isEmpty()) {
        QFile file(m_outputFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromUtf8(m_output);
}

QJsonObject AppDriver::request(QJsonObject request) {
    // The reply is not matched against this id: the next complete line on the socket is taken as
    // the answer.
    request.insert(QStringLiteral("id"), ++m_nextId);
    m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!m_socket.waitForBytesWritten(kGuardMs))
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not sent")}};
    QDeadlineTimer deadline(kGuardMs);
    // The loop repeats because data may arrive without a full line. The remaining time shrinks, so
    // the total wait stays within kGuardMs.
    while (!m_socket.canReadLine()) {
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no answer")}};
    }
    // A reply that does not parse gives an empty object, so every wrapper sees default values.
    return QJsonDocument::fromJson(m_socket.readLine()).object();
}

QJsonObject AppDriver::find(const QString& name) {
    return request({{QStringLiteral("cmd"), QStringLiteral("find")}, {QStringLiteral("name"), name}});
}

bool AppDriver::visible(const QString& name) {
    const QJsonObject item = find(name);
    return item.value(QStringLiteral("found")).toBool() && item.value(QStringLiteral("visible")).toBool();
}

QString AppDriver::text(const QString& name) {
    return find(name).value(QStringLiteral("text")).toString();
}

QVariant AppDriver::property(const QString& name, const QString& property) {
    return request({{QStringLiteral("cmd"), QStringLiteral("property")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("property"), property}})
        .value(QStringLiteral("value"))
        .toVariant();
}

bool AppDriver::click(const QString& name) {
    return request({{QStringLiteral("cmd"), QStringLiteral("click")}, {QStringLiteral("name"), name}})
        .value(QStringLiteral("ok"))
        .toBool();
}

// Uses the same click command, with a right button field added.
bool AppDriver::rightClick(const QString& name) {
    return request({{QStringLiteral("cmd"), QStringLiteral("click")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("button"), QStringLiteral("right")}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QStringList AppDriver::names(const QString& prefix) {
    QStringList names;
    const QJsonArray found =
        request({{QStringLiteral("cmd"), QStringLiteral("names")}, {QStringLiteral("prefix"), prefix}})
            .value(QStringLiteral("names"))
            .toArray();
    for (const QJsonValue& name : found)
        names.append(name.toString());
    return names;
}

bool AppDriver::type(const QString& name, const QString& text, bool clear) {
    return request({{QStringLiteral("cmd"), QStringLiteral("type")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("text"), text},
                    {QStringLiteral("clear"), clear}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool AppDriver::key(const QString& key) {
    return request({{QStringLiteral("cmd"), QStringLiteral("key")}, {QStringLiteral("key"), key}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QString AppDriver::route() {
    return request({{QStringLiteral("cmd"), QStringLiteral("route")}})
        .value(QStringLiteral("address"))
        .toString();
}

std::optional<QString> AppDriver::session(const QString& key) {
    const QJsonValue value =
        request({{QStringLiteral("cmd"), QStringLiteral("session")}, {QStringLiteral("key"), key}})
            .value(QStringLiteral("value"));
    // A failed request has no value field, so it yields nullopt as well.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QJsonObject AppDriver::window() {
    return request({{QStringLiteral("cmd"), QStringLiteral("window")}});
}

bool AppDriver::grab(const QString& path) {
    return request({{QStringLiteral("cmd"), QStringLiteral("grab")}, {QStringLiteral("path"), path}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool AppDriver::mouse(const QString& name, const QString& action, double dx, double dy) {
    return request({{QStringLiteral("cmd"), QStringLiteral("mouse")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("action"), action},
                    {QStringLiteral("dx"), dx},
                    {QStringLiteral("dy"), dy}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool AppDriver::wheel(const QString& name, int angleDelta) {
    return request({{QStringLiteral("cmd"), QStringLiteral("wheel")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("dy"), angleDelta}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool AppDriver::pickFile(const QString& path) {
    return request({{QStringLiteral("cmd"), QStringLiteral("pickFile")}, {QStringLiteral("path"), path}})
        .value(QStringLiteral("ok"))
        .toBool();
}

// The condition is checked before any waiting, so a condition that is already true returns at
// once. Between checks, events are processed for up to 20 ms and the thread sleeps 30 ms. Once the
// deadline has passed, the result is false without a final recheck.
bool AppDriver::waitUntil(const std::function<bool()>& condition, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return true;
}

} // namespace tavrel::test
