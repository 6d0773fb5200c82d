// Runs every test class of the hosted backend against one throwaway project: a PostgreSQL cluster
// and tavrel-service over TLS. "hosted_tests HostedLiveTest [QtTest options]" runs one class.

#include "SharedStack.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTest>

#include <cstdio>

namespace tavrel::testing {

namespace {
// Starts one HostedStack for the whole process and points the file-scope pointer at it, so every
// test class reaches the stack through sharedStack(). It then runs the listed test classes and
// stops the stack. clientOptions builds service options from the project's address, anon key and
// CA file, with short timeouts. fetchFromProject does a plain HTTPS GET that trusts that same CA.
// sharedStack() is valid only after main has set the pointer and while main's stack object is
// still in scope.
HostedStack* g_stack = nullptr;
}

// There is no null check here, so calling this before main sets g_stack dereferences a null
// pointer.
HostedStack& sharedStack() {
    return *g_stack;
}

hosted::ServiceOptions clientOptions(const HostedProject& project, const QString& sessionName) {
    hosted::ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    // The project's CA certificates are added to the trusted set, so the TLS handshake with the
    // service can verify its certificate against them.
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    options.sessionName = sessionName;
    options.requestTimeout = std::chrono::seconds(15);
    options.heartbeatInterval = std::chrono::seconds(5);
    options.joinTimeout = std::chrono::seconds(5);
    // Reconnect attempts wait 100, 250 and then 500 ms.
    options.reconnectDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(250),
                               std::chrono::milliseconds(500)};
    return options;
}

QByteArray fetchFromProject(const QString& url) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // Starts from the default configuration, so the system CAs stay trusted, and adds the
    // project's CA on top.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(sharedStack().project().caCertificatePath()));
    request.setSslConfiguration(ssl);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // Spins the event loop for up to 20 s. On timeout it returns a marker string instead of the
    // body, so a byte comparison fails instead of hanging.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        return "<timed out>";
    return reply->readAll();
}

} // namespace tavrel::testing

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tavrel::testing::HostedStack stack;
    // Set before start() and before any test runs, because tests reach the stack only through
    // sharedStack().
    tavrel::testing::g_stack = &stack;
    QString error;
    // If start fails, main returns 1 with the error on stderr, and no test class runs.
    if (!stack.start(&error)) {
        std::fprintf(stderr, "the test project did not start: %s\n", qPrintable(error));
        return 1;
    }
    const int result =
        tavrel::test::runTestClasses(argc, argv,
                                     {"RestQueryTest", "HostedDecodingTest", "ServiceClientTest",
                                      "HostedAccountsTest", "HostedContentTest", "HostedCommunityTest",
                                      "HostedLiveTest", "HostedLayoutTest", "HostedSchemaVersionsTest",
                                      "HostedSchemaUsageTest"});
    // Reached only after start succeeded. The result of the test run is returned unchanged.
    stack.stop();
    return result;
}
