#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tavrel::service {

// A throwaway PostgreSQL cluster for one test run, started with scripts/pg-cluster in a temporary
// directory. It stops when this object goes, and by itself when the test process dies.
class TestCluster {
public:
    explicit TestCluster(QString sourceDir);
    ~TestCluster();
    TestCluster(const TestCluster&) = delete;
    TestCluster& operator=(const TestCluster&) = delete;

    bool start(QString* error);
    void stop();

    // The platform's superuser (supabase_admin) on a database of the cluster.
    QString databaseUrl(const QString& database) const;
    // The project owner postgres, an ordinary role, on a database of the cluster.
    QString ownerUrl(const QString& database) const;
    // Runs scripts/db-apply on the database: the platform setup, then the migrations as postgres.
    bool apply(const QString& database, bool onlyFirst, QString* error) const;

private:
    bool runScript(const QString& script, const QStringList& arguments, QString* output,
                   QString* error) const;

    QString m_sourceDir;
    QTemporaryDir m_dir;
    QString m_serverUrl;
    QString m_ownerUrl;
};

} // namespace tavrel::service
