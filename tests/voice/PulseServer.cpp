/*
 * Writes a startup script into the temporary folder and runs pulseaudio on it, with its home,
 * runtime and config folders inside that folder. Start then polls with pactl until the server
 * answers. Every later query and tone goes through pactl, which reaches the server's unix socket
 * through PULSE_SERVER. Tones and queries need a server that start brought up; stop may be called
 * at any time, and the destructor calls it.
 */
#include "PulseServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace tavrel::testing {

namespace {

// Names and descriptions go into the server's script: only plain words are taken.
bool plain(const QString& text) {
    // Allows 1 to 64 letters, digits, underscores, spaces and hyphens: "Tone microphone" passes,
    // while quotes, semicolons and newlines fail.
    static const QRegularExpression words(QStringLiteral("^[A-Za-z0-9_ -]{1,64}$"));
    return words.match(text).hasMatch();
}

// "Test speakers" becomes "device.description='Test speakers'", so a description with spaces stays
// one property value.
QString quoted(const QString& description) {
    return QStringLiteral("\"device.description='%1'\"").arg(description);
}

} // namespace

PulseServer::~PulseServer() {
    stop();
}

QString PulseServer::address() const {
    // The same socket path that start gives module-native-protocol-unix.
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

void PulseServer::use() const {
    // Changes this process's environment, so only programs started after this call inherit it.
    qputenv("PULSE_SERVER", address().toUtf8());
}

bool PulseServer::start(const QList<Microphone>& microphones, QString* error) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        *error = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the sound server");
        return false;
    }
    // auth-anonymous lets clients connect without a cookie.
    QStringList script{
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1")
            .arg(m_dir.filePath(QStringLiteral("native"))),
        QStringLiteral("load-module module-null-sink sink_name=speakers sink_properties=%1")
            .arg(quoted(QStringLiteral("Test speakers"))),
    };
    for (const Microphone& microphone : microphones) {
        // Names also go unquoted into sink names and module arguments, so a space is refused
        // there. Descriptions are quoted and may hold spaces.
        if (!plain(microphone.name) || microphone.name.contains(QLatin1Char(' ')) ||
            !plain(microphone.description)) {
            *error = QStringLiteral("a microphone name or description that is not plain words");
            return false;
        }
        // What the test plays into the sink, the microphone hears.
        script << QStringLiteral("load-module module-null-sink sink_name=%1_in").arg(microphone.name)
               << QStringLiteral("load-module module-remap-source master=%1_in.monitor source_name=%1 "
                                 "source_properties=%2")
                      .arg(microphone.name, quoted(microphone.description));
    }
    script << QStringLiteral("set-default-sink speakers");
    // With no microphones, no default source is set.
    if (!microphones.isEmpty())
        script << QStringLiteral("set-default-source ") + microphones.first().name;

    QFile file(m_dir.filePath(QStringLiteral("server.pa")));
    if (!file.open(QIODevice::WriteOnly) || file.write(script.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
        *error = QStringLiteral("the sound server's script could not be written");
        return false;
    }
    file.close();

    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The runtime folder is owner-only (rwx for the owner).
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // An address left by an earlier use() is not passed on to the server, and the server gets no
    // session bus address.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // The server ends with the test, even when the test is killed.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -n skips the default script so only ours loads. --daemonize=no keeps the server as this
    // QProcess child, so terminate and kill reach it. An exit-idle-time of -1 keeps it alive with
    // no clients.
    m_server.start(program, {QStringLiteral("-n"), QStringLiteral("-F"), file.fileName(),
                             QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("--use-pid-file=false"), QStringLiteral("--log-target=stderr"),
                             QStringLiteral("--log-level=error")});
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return false;
    }
    // Being started does not mean it serves yet: polls every 100 ms for up to 15 s until pactl
    // info succeeds.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_server.state() != QProcess::Running) {
            *error = QStringLiteral("pulseaudio stopped: ") + QString::fromLocal8Bit(m_server.readAll());
            return false;
        }
        if (pactl({QStringLiteral("info")}).first)
            return true;
        QThread::msleep(100);
    }
    *error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_server.readAll());
    // Stopped here because the process is still running; on the earlier failures it is already
    // gone or never started.
    stop();
    return false;
}

void PulseServer::stop() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // Up to 5 s for a clean exit after SIGTERM, then a kill.
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

std::pair<bool, QString> PulseServer::pactl(const QStringList& arguments) const {
    // Each call is a separate blocking pactl run, killed if it takes over 10 s.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return {false, QStringLiteral("pactl did not finish")};
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // A crash or nonzero exit gives pactl's error output as the reason.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {false, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
    return {true, output};
}

int PulseServer::playTone(const QString& microphone, int frequency) {
    if (!plain(microphone) || microphone.contains(QLatin1Char(' ')))
        return -1;
    const auto [ok, output] =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
               QStringLiteral("sink=%1_in").arg(microphone), QStringLiteral("frequency=%1").arg(frequency)});
    bool number = false;
    const int module = output.toInt(&number);
    return ok && number ? module : -1;
}

bool PulseServer::stopTone(int tone) {
    // A -1 from a failed playTone fails here without running pactl.
    return tone >= 0 && pactl({QStringLiteral("unload-module"), QString::number(tone)}).first;
}

} // namespace tavrel::testing
