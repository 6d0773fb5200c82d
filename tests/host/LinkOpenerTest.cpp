// Only http, https, mailto and tel addresses leave for the default browser.

#include "ExternalLinks.h"
#include "HostDesktopServices.h"
#include "TestMain.h"

#include <QDesktopServices>
#include <QTest>

using namespace tavrel;

// Records each URL that QDesktopServices passes to its open slot, in call order, so a test can see
// whether an address was handed on and exactly which one.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Cleared by init() before every test function and data row, so each row starts with an empty
    // list.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class LinkOpenerTest : public QObject {
    Q_OBJECT

    UrlCatcher m_browser;
    // Lists the allowed schemes and the refused ones. Every scheme gets this catcher as its
    // handler, so an address that wrongly passed the filter would show up in opened instead of
    // reaching a real program on the desktop.
    const QStringList m_schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                QStringLiteral("tel"),  QStringLiteral("file"),  QStringLiteral("javascript"),
                                QStringLiteral("ftp"),  QStringLiteral("data"),  QStringLiteral("tavrelchat"),
                                QStringLiteral("smb")};

private slots:
    void initTestCase() {
        // Stands in for the desktop's browser, mail and phone handlers.
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, &m_browser, "open");
    }
    // Removes the handlers, because they point at m_browser, which is destroyed together with this
    // test object.
    void cleanupTestCase() {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    void init() { m_browser.opened.clear(); }

    // Each row gives an address and whether it must open. The rows cover upper-case schemes, a
    // scheme with no host, a mailto with nothing after it and an empty string.
    void schemes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://example.org/page" << true;
        QTest::newRow("https") << "https://example.org/a?b=c#d" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://example.org/" << true;
        QTest::newRow("mailto") << "mailto:someone@example.org" << true;
        QTest::newRow("tel") << "tel:+15551234567" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.org/file" << false;
        QTest::newRow("data") << "data:text/html,<b>hi</b>" << false;
        QTest::newRow("own scheme") << "tavrelchat:/login?join=GROVE123" << false;
        QTest::newRow("windows share") << "smb://server/share" << false;
        QTest::newRow("relative") << "notes/readme.txt" << false;
        QTest::newRow("http without host") << "http:relative" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Checks that the plain predicate and the host service reach the same answer for the same
    // QUrl, then checks what actually reached the catcher.
    void schemes() {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        const QUrl url(address);
        QCOMPARE(isOpenableExternally(url), opens);

        HostDesktopServices host(HostServicesOptions{});
        QCOMPARE(host.openExternalUrl(url), opens);
        // When the address may open, exactly one entry equal to the URL is expected. When it may
        // not, the list must stay empty.
        QCOMPARE(m_browser.opened, opens ? QList<QUrl>{url} : QList<QUrl>{});
    }
};

static const tavrel::test::TestClassRegistration<LinkOpenerTest> registration;

#include "LinkOpenerTest.moc"
