#pragma once

// A throwaway hosted project for tests, on this machine: a PostgreSQL cluster with the platform
// setup and the migrations, and tavrel-service on a loopback port speaking only HTTPS and WSS with
// a certificate signed by a test certificate authority made for the run.
//
//   HostedStack stack;
//   QString error;
//   if (!stack.start(&error)) QFAIL(qPrintable(error));
//   const HostedProject& project = stack.project();   // url(), anonKey(), caCertificatePath()
//   // a client trusts project.caCertificatePath() and talks to project.url()
//
// More projects may share the cluster, each on its own database (for example one left at an older
// schema version) and its own service; restartService() stops a service abruptly and starts it
// again on the same port with the same secret, as a crash and restart would (stopService() only
// stops it). The services' sign-in
// limits are raised far above what a test does. Everything is stopped when the stack goes, and by
// itself when the test process dies.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tavrel::service {
class TestCluster;
}

namespace tavrel::testing {

// Which database scripts a project's database has had.
enum class SchemaVersion {
    FirstScript, // as version 0.1 left it
    Version02,   // plus the 0.2 update
    Version03,   // plus the 0.3 update
    Current,     // every script
};

class HostedProject {
public:
    QString url() const { return m_url; }                  // https://127.0.0.1:PORT
    QString anonKey() const { return m_anonKey; }          // the project key clients send
    QString serviceKey() const { return m_serviceKey; }    // a key that passes every row rule
    QString databaseUrl() const { return m_databaseUrl; }  // a superuser connection to its database
    QString caCertificatePath() const { return m_caPath; } // the test authority to trust
    quint16 port() const { return m_port; }
    // What points a started program at this project: its address, its key and the authority to trust.
    QStringList programArguments() const {
        return {QStringLiteral("--hosted-url"), m_url, QStringLiteral("--hosted-key"), m_anonKey,
                QStringLiteral("--hosted-ca"), m_caPath};
    }

private:
    friend class HostedStack;
    QString m_name;
    QString m_url;
    QString m_anonKey;
    QString m_serviceKey;
    QString m_databaseUrl;
    QString m_caPath;
    QString m_storageDir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_service;
    QByteArray m_log;
};

class HostedStack {
public:
    HostedStack();
    ~HostedStack();
    HostedStack(const HostedStack&) = delete;
    HostedStack& operator=(const HostedStack&) = delete;

    // Starts the cluster, the test authority and the first project (every script applied).
    bool start(QString* error);
    void stop();

    // The first project.
    HostedProject& project() { return *m_projects.front(); }
    // Another project in the same cluster, its database at the given version.
    HostedProject* addProject(SchemaVersion version, QString* error);

    // Kills the project's service and starts it again on the same port; gives false on failure.
    bool restartService(HostedProject& project, QString* error);
    // Kills the project's service, as a crash would; restartService() brings it back.
    bool stopService(HostedProject& project, QString* error);
    // Runs SQL on the project's database as the superuser; gives the output rows, '|' between fields.
    QStringList sql(const HostedProject& project, const QString& statement, QString* error = nullptr) const;
    // The service's output so far (for a failing test's message).
    QString serviceLog(HostedProject& project) const;

private:
    bool makeAuthority(QString* error);
    bool prepareDatabase(HostedProject& project, SchemaVersion version, QString* error);
    bool startService(HostedProject& project, QString* error);
    bool run(const QString& program, const QStringList& arguments, QString* output, QString* error,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) const;

    QTemporaryDir m_dir;
    std::unique_ptr<service::TestCluster> m_cluster;
    QByteArray m_jwtSecret;
    QString m_anonKey;
    QString m_serviceKey;
    QString m_caPath;
    QString m_certPath;
    QString m_keyPath;
    std::vector<std::unique_ptr<HostedProject>> m_projects;
};

} // namespace tavrel::testing
