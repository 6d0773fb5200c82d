/*
 * Runs a disposable PostgreSQL cluster for tests by calling scripts under the source directory.
 * start launches the cluster in a temporary directory and keeps the two connection URLs the
 * scripts print. The URL helpers swap a database name into those URLs, and apply loads the schema
 * into one database. Every script call goes through runScript, which fails on a timeout, an
 * abnormal exit or a nonzero exit code. stop does nothing until start has kept a server URL, so
 * the destructor may call it on a cluster that never started.
 */
#include "TestCluster.h"

#include <QCoreApplication>
#include <QProcess>

namespace tavrel::service {

TestCluster::TestCluster(QString sourceDir) : m_sourceDir(std::move(sourceDir)) {}

TestCluster::~TestCluster() {
    stop();
}

// Passes this process's id with --stop-with to the start script. Each script prints its URL on
// standard output, and trimming drops the trailing newline. Success needs both URLs to be
// non-empty, not only both scripts to exit with zero.
bool TestCluster::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    QString output;
    const QStringList arguments{QStringLiteral("start"), m_dir.path(), QStringLiteral("--stop-with"),
                                QString::number(QCoreApplication::applicationPid())};
    if (!runScript(QStringLiteral("scripts/pg-cluster"), arguments, &output, error))
        return false;
    m_serverUrl = output.trimmed();
    if (!runScript(QStringLiteral("scripts/pg-cluster"), {QStringLiteral("owner-url"), m_dir.path()}, &output,
                   error))
        return false;
    m_ownerUrl = output.trimmed();
    return !m_serverUrl.isEmpty() && !m_ownerUrl.isEmpty();
}

// Script errors are ignored here. Clearing the URL makes a second call, such as the destructor
// after cleanupTestCase, return at once.
void TestCluster::stop() {
    if (m_serverUrl.isEmpty())
        return;
    QString output, error;
    runScript(QStringLiteral("scripts/pg-cluster"), {QStringLiteral("stop"), m_dir.path()}, &output, &error);
    m_serverUrl.clear();
}

static QString withDatabase(const QString& url, const QString& database) {
    const int slash = url.lastIndexOf(QLatin1Char('/'));
    return url.left(slash + 1) + database;
}

QString TestCluster::databaseUrl(const QString& database) const {
    return withDatabase(m_serverUrl, database);
}

QString TestCluster::ownerUrl(const QString& database) const {
    return withDatabase(m_ownerUrl, database);
}

bool TestCluster::apply(const QString& database, bool onlyFirst, QString* error) const {
    QStringList arguments{databaseUrl(database), ownerUrl(database)};
    if (onlyFirst)
        arguments << QStringLiteral("--only-first");
    QString output;
    return runScript(QStringLiteral("scripts/db-apply"), arguments, &output, error);
}

// The working directory is the source tree, so relative paths inside the scripts resolve there.
// The wait is 120000 ms, two minutes, and a process still running after it is killed. Standard
// output is read before the exit check, so a failed script still fills output.
bool TestCluster::runScript(const QString& script, const QStringList& arguments, QString* output,
                            QString* error) const {
    QProcess process;
    process.setWorkingDirectory(m_sourceDir);
    process.start(m_sourceDir + QLatin1Char('/') + script, arguments);
    if (!process.waitForFinished(120000)) {
        *error = script + QStringLiteral(" did not finish: ") + process.errorString();
        process.kill();
        return false;
    }
    *output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = script + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace tavrel::service
