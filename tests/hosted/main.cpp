// Runs every test class of the hosted backend against one throwaway project: a PostgreSQL cluster
// and tavrel-service over TLS. "--class Name" runs only that class (the remaining arguments go to
// QtTest).

#include "SharedStack.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <vector>

int runRestQueryTests(int argc, char** argv);
int runServiceClientTests(int argc, char** argv);
int runHostedDecodingTests(int argc, char** argv);
int runHostedAccountsTests(int argc, char** argv);
int runHostedContentTests(int argc, char** argv);
int runHostedCommunityTests(int argc, char** argv);
int runHostedLiveTests(int argc, char** argv);
int runHostedSchemaVersionsTests(int argc, char** argv);
int runHostedSchemaUsageTests(int argc, char** argv);

namespace tavrel::testing {

namespace {
HostedStack* g_stack = nullptr;
}

HostedStack& sharedStack() {
    return *g_stack;
}

hosted::ServiceOptions clientOptions(const HostedProject& project, const QString& sessionName) {
    hosted::ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    options.sessionName = sessionName;
    options.requestTimeout = std::chrono::seconds(15);
    options.heartbeatInterval = std::chrono::seconds(5);
    options.joinTimeout = std::chrono::seconds(5);
    options.reconnectDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(250),
                               std::chrono::milliseconds(500)};
    return options;
}

QByteArray fetchFromProject(const QString& url) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(sharedStack().project().caCertificatePath()));
    request.setSslConfiguration(ssl);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        return "<timed out>";
    return reply->readAll();
}

} // namespace tavrel::testing

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* only = nullptr;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 2 && std::strcmp(argv[1], "--class") == 0) {
        only = argv[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }

    tavrel::testing::HostedStack stack;
    tavrel::testing::g_stack = &stack;
    QString error;
    if (!stack.start(&error)) {
        std::fprintf(stderr, "the test project did not start: %s\n", qPrintable(error));
        return 1;
    }

    struct Suite {
        const char* name;
        int (*run)(int, char**);
    };
    int failures = 0;
    for (const Suite& suite :
         {Suite{"RestQuery", runRestQueryTests}, Suite{"Decoding", runHostedDecodingTests},
          Suite{"ServiceClient", runServiceClientTests}, Suite{"Accounts", runHostedAccountsTests},
          Suite{"Content", runHostedContentTests}, Suite{"Community", runHostedCommunityTests},
          Suite{"Live", runHostedLiveTests}, Suite{"SchemaVersions", runHostedSchemaVersionsTests},
          Suite{"SchemaUsage", runHostedSchemaUsageTests}}) {
        if (!only || std::strcmp(only, suite.name) == 0)
            failures += suite.run(int(args.size()), args.data());
    }
    stack.stop();
    return failures == 0 ? 0 : 1;
}
