#pragma once

// An X display of a test's own: Xvfb on a display number it picks itself, stopped when the object
// goes. For tests that must run on X11 (xcb, screen capture) beside whatever display the run has.

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace tavrel::test {

class PrivateDisplay {
public:
    // One screen of the given geometry, for example "1280x1024x24". name() stays empty when Xvfb is
    // not installed (installed() says so) or did not report its display within ten seconds.
    explicit PrivateDisplay(const QString& screen) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        m_installed = true;
        m_server.setProgram(xvfb);
        // Xvfb picks a free display and writes its number to the file descriptor given.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.start();
        if (!m_server.waitForStarted())
            return;
        const QDeadlineTimer deadline(10000);
        while (!m_server.canReadLine() && !deadline.hasExpired() && m_server.state() == QProcess::Running)
            m_server.waitForReadyRead(100);
        if (m_server.canReadLine())
            m_name = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~PrivateDisplay() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool installed() const { return m_installed; }
    // ":N", or empty when the display did not start.
    const QString& name() const { return m_name; }

private:
    QProcess m_server;
    bool m_installed = false;
    QString m_name;
};

} // namespace tavrel::test
