/*
 * Brings up and tears down the throwaway hosted stack. start() makes one JWT secret, starts the
 * cluster, builds the test authority with openssl, has the service binary print the anon and
 * service keys, then adds the first project. Each addProject() fills a HostedProject through
 * friendship, brings its database to a schema version, and launches a service process on a free
 * port; m_projects owns every project. run() is the single path for short-lived helpers (openssl,
 * psql, key printing). stop() kills each service, then the cluster, and also runs from the
 * destructor.
 */
#include "HostedStack.h"

#include "TestCluster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

#ifndef TAVREL_SOURCE_DIR
#error "TAVREL_SOURCE_DIR must name the source tree"
#endif
#ifndef TAVREL_SERVICE_BINARY
#error "TAVREL_SERVICE_BINARY must name tavrel-service"
#endif

namespace tavrel::testing {

namespace {

const QString kSourceDir = QStringLiteral(TAVREL_SOURCE_DIR);
const QString kServiceBinary = QStringLiteral(TAVREL_SERVICE_BINARY);

// Listening on port 0 lets the system pick a port, which is read back before the probe closes on
// return; 0 when listening fails.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Every migration file, in the order they apply.
QStringList migrationFiles() {
    QDir dir(kSourceDir + QStringLiteral("/supabase/migrations"));
    QStringList files;
    // QDir::Name sorts by file name, so the apply order rests on the migration files' names
    // sorting in that order.
    for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Current leaves the switch and counts every file. Version02 gives 2: the first script plus the
// file at index 1.
int scriptCount(SchemaVersion version) {
    switch (version) {
    case SchemaVersion::FirstScript:
        return 1;
    case SchemaVersion::Version02:
        return 2;
    case SchemaVersion::Version03:
        return 3;
    case SchemaVersion::Current:
        break;
    }
    return int(migrationFiles().size());
}

} // namespace

// QTemporaryDir replaces the XXXXXX with random characters and removes the directory with its
// certificates and storage when the stack is destroyed.
HostedStack::HostedStack() : m_dir(QDir::tempPath() + QStringLiteral("/tavrel-hosted-XXXXXX")) {}

HostedStack::~HostedStack() {
    stop();
}

// Waits up to 120 s, and on timeout kills the program and waits again so none is left running.
// error is written on every failure, so callers must pass one; output may be null. Standard output
// is read before the exit status is checked, so it is filled even for a failing program.
bool HostedStack::run(const QString& program, const QStringList& arguments, QString* output, QString* error,
                      const QProcessEnvironment& environment) const {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(kSourceDir);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        *error = program + QStringLiteral(" did not finish: ") + process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3")
                     .arg(program, arguments.join(QLatin1Char(' ')),
                          QString::fromUtf8(process.readAllStandardError()));
        return false;
    }
    return true;
}

bool HostedStack::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    // Three random 64-bit numbers in base 36, joined. The same secret goes to key printing and to
    // every service start, so the printed keys hold for every project and across restarts.
    m_jwtSecret = QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
                  QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
                  QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    m_cluster = std::make_unique<service::TestCluster>(kSourceDir);
    // makeAuthority() runs only once the cluster has started, by short-circuit.
    if (!m_cluster->start(error) || !makeAuthority(error))
        return false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVREL_JWT_SECRET"), QString::fromLatin1(m_jwtSecret));
    QString output;
    if (!run(kServiceBinary, {QStringLiteral("--print-key"), QStringLiteral("anon")}, &output, error,
             environment))
        return false;
    // Trimming drops the newline the program prints after the key.
    m_anonKey = output.trimmed();
    if (!run(kServiceBinary, {QStringLiteral("--print-key"), QStringLiteral("service_role")}, &output, error,
             environment))
        return false;
    m_serviceKey = output.trimmed();
    // The first project always has every script applied.
    return addProject(SchemaVersion::Current, error) != nullptr;
}

bool HostedStack::makeAuthority(QString* error) {
    const QString dir = m_dir.path();
    m_caPath = dir + QStringLiteral("/test-ca.pem");
    m_certPath = dir + QStringLiteral("/service-cert.pem");
    m_keyPath = dir + QStringLiteral("/service-key.pem");
    const QString caKey = dir + QStringLiteral("/test-ca-key.pem");
    const QString request = dir + QStringLiteral("/service.csr");
    const QString extensions = dir + QStringLiteral("/service.ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) {
        *error = ext.errorString();
        return false;
    }
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    // Three steps: a self-signed authority, then a server key with its request, then the request
    // signed by the authority. && stops at the first failing step, and error keeps that step's
    // message. Both certificates last two days.
    return run(openssl,
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-days", "2", "-subj", "/CN=TavrelChat test authority", "-keyout", caKey, "-out", m_caPath},
               nullptr, error) &&
           run(openssl,
               {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                "/CN=127.0.0.1", "-keyout", m_keyPath, "-out", request},
               nullptr, error) &&
           run(openssl,
               {"x509", "-req", "-in", request, "-CA", m_caPath, "-CAkey", caKey, "-CAcreateserial", "-days",
                "2", "-extfile", extensions, "-out", m_certPath},
               nullptr, error);
}

HostedProject* HostedStack::addProject(SchemaVersion version, QString* error) {
    auto project = std::make_unique<HostedProject>();
    // project1, project2, … from the count so far. The name is also the database name (after the
    // first) and part of the storage directory.
    project->m_name = QStringLiteral("project%1").arg(m_projects.size() + 1);
    project->m_anonKey = m_anonKey;
    project->m_serviceKey = m_serviceKey;
    project->m_caPath = m_caPath;
    project->m_storageDir = m_dir.path() + QStringLiteral("/storage-") + project->m_name;
    if (!prepareDatabase(*project, version, error))
        return nullptr;
    // The port is chosen only after the database is ready.
    project->m_port = freePort();
    if (!startService(*project, error))
        return nullptr;
    m_projects.push_back(std::move(project));
    return m_projects.back().get();
}

bool HostedStack::prepareDatabase(HostedProject& project, SchemaVersion version, QString* error) {
    // The first project uses the cluster's own database; the others get one each.
    const bool first = m_projects.empty();
    // The first project is recognised by m_projects being empty, since a project joins it only
    // after its service starts.
    const QString database = first ? QStringLiteral("postgres") : project.m_name;
    if (!first) {
        QString output;
        if (!run(QStringLiteral("psql"),
                 {m_cluster->databaseUrl(QStringLiteral("postgres")), "-X", "-q", "-v", "ON_ERROR_STOP=1",
                  "-c", QStringLiteral("create database %1").arg(database)},
                 &output, error))
            return false;
    }
    project.m_databaseUrl = m_cluster->databaseUrl(database);
    const QStringList files = migrationFiles();
    const int scripts = scriptCount(version);
    // With fewer files than the version asks for, everything is applied. Example: Version03 with
    // five files gives scripts 3, so apply() gets only the first, and the loop runs files[1] and
    // files[2].
    const bool everything = scripts >= files.size();
    if (!m_cluster->apply(database, !everything, error))
        return false;
    // db-apply applies all or only the first; the versions between take their updates one by one,
    // as the project owner postgres applies them.
    for (int i = 1; !everything && i < scripts; ++i) {
        QString output;
        // -1 runs each file in one transaction, so a failing update leaves that script unapplied.
        if (!run(
                QStringLiteral("psql"),
                {m_cluster->ownerUrl(database), "-X", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-f", files.at(i)},
                &output, error))
            return false;
    }
    return true;
}

bool HostedStack::startService(HostedProject& project, QString* error) {
    project.m_service = std::make_unique<QProcess>();
    QProcess& service = *project.m_service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVREL_JWT_SECRET"), QString::fromLatin1(m_jwtSecret));
    environment.insert(QStringLiteral("TAVREL_DB_URL"), project.m_databaseUrl);
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::MergedChannels);
    // The service ends with the test, even when the test is killed.
    service.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Cleared at each start so the wait below, and restartService()'s check, see only this start's
    // output.
    project.m_log.clear();
    // Captures project by reference; the HostedProject stays at one address because it lives
    // behind a unique_ptr, both before and after moving into m_projects.
    QObject::connect(&service, &QProcess::readyRead, &service,
                     [&project] { project.m_log += project.m_service->readAll(); });
    // Tests sign up many accounts from one address: the sign-in limits are set out of their way.
    const QString plenty = QStringLiteral("1000000");
    service.start(kServiceBinary,
                  {QStringLiteral("--port"), QString::number(project.m_port), QStringLiteral("--storage-dir"),
                   project.m_storageDir, QStringLiteral("--tls-cert"), m_certPath,
                   QStringLiteral("--tls-key"), m_keyPath, QStringLiteral("--sign-in-limit"), plenty,
                   QStringLiteral("--refresh-limit"), plenty, QStringLiteral("--account-limit"), plenty});
    // Polls in 100 ms steps for up to 30 s. A service that exits or never prints the listening
    // line has its last output read into the error.
    const QDeadlineTimer deadline(30000);
    while (!project.m_log.contains("tavrel-service listening on")) {
        if (deadline.hasExpired() || service.state() == QProcess::NotRunning) {
            service.waitForReadyRead(100);
            project.m_log += service.readAll();
            *error = QStringLiteral("tavrel-service did not start: ") + QString::fromUtf8(project.m_log);
            return false;
        }
        service.waitForReadyRead(100);
    }
    project.m_url = QStringLiteral("https://127.0.0.1:%1").arg(project.m_port);
    return true;
}

bool HostedStack::stopService(HostedProject& project, QString* error) {
    // No service, or one already stopped, counts as stopped; unlike run(), error may be null here.
    if (!project.m_service || project.m_service->state() == QProcess::NotRunning)
        return true;
    project.m_service->kill();
    if (project.m_service->waitForFinished(10000))
        return true;
    if (error)
        *error = QStringLiteral("the service of %1 did not stop").arg(project.m_name);
    return false;
}

// Keeps m_port and the secret, so clients reconnect to the same address with the same keys.
bool HostedStack::restartService(HostedProject& project, QString* error) {
    if (!stopService(project, error))
        return false;
    // The port may stay busy for a moment after the kill.
    const QDeadlineTimer deadline(20000);
    while (true) {
        if (startService(project, error))
            return true;
        // Retries every 200 ms for up to 20 s, but only while the log mentions an address
        // ("ddress" matches both capitalisations); any other start failure returns false at once.
        if (deadline.hasExpired() || !project.m_log.contains("ddress"))
            return false;
        QThread::msleep(200);
    }
}

QStringList HostedStack::sql(const HostedProject& project, const QString& statement, QString* error) const {
    QString output;
    QString failure;
    // -X skips the psqlrc file. -A -t print bare rows with '|' between fields. An empty list comes
    // back both on failure and on no rows; only error tells them apart.
    if (!run(QStringLiteral("psql"),
             {project.m_databaseUrl, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", statement},
             &output, &failure)) {
        if (error)
            *error = failure;
        return {};
    }
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString HostedStack::serviceLog(HostedProject& project) const {
    // Reads output not yet delivered through readyRead, so the log is current.
    if (project.m_service)
        project.m_log += project.m_service->readAll();
    return QString::fromUtf8(project.m_log);
}

void HostedStack::stop() {
    // Services are killed before the cluster. Calling stop() again does nothing more, since
    // m_projects is then empty and m_cluster null.
    for (auto& project : m_projects) {
        if (project->m_service) {
            project->m_service->kill();
            project->m_service->waitForFinished(10000);
            project->m_service.reset();
        }
    }
    m_projects.clear();
    if (m_cluster)
        m_cluster->stop();
    m_cluster.reset();
}

} // namespace tavrel::testing
