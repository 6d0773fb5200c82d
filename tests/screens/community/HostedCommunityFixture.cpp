// The community fixture on the hosted backend: every fixture has a HostedBackend of its own on the
// run's throwaway project (PostgreSQL and tavrel-service over TLS, started by hosted_main.cpp), and
// reads what was stored with SQL on the project's database.

#include "CommunityFixture.h"

#include "HostedBackend.h"
#include "HostedStack.h"

#include <QSslCertificate>
#include <QUuid>

namespace tavrel::test {

// The run's project, from hosted_main.cpp.
testing::HostedStack& communityStack();

namespace {

hosted::ServiceOptions clientOptions(const testing::HostedProject& project) {
    hosted::ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    options.requestTimeout = std::chrono::seconds(15);
    return options;
}

// A text as an SQL string literal.
QString quoted(const QString& text) {
    QString inner = text;
    return QLatin1Char('\'') + inner.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

QStringList sql(const QString& statement) {
    testing::HostedStack& stack = communityStack();
    QString error;
    const QStringList rows = stack.sql(stack.project(), statement, &error);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return rows;
}

} // namespace

struct CommunityFixture::Place {};

// The board, the reports and the notices start empty, as in a new preview data folder; accounts of
// earlier tests stay (every fixture's addresses are its own).
CommunityFixture::CommunityFixture()
    : m_tag(QUuid::createUuid().toString(QUuid::Id128).left(12)), m_place(std::make_unique<Place>()) {
    sql(QStringLiteral("truncate public.feedback, public.reports, public.notices cascade"));
    open();
}

CommunityFixture::~CommunityFixture() {
    close();
}

bool CommunityFixture::hosted() {
    return true;
}

std::unique_ptr<Backend> CommunityFixture::openBackend() {
    return std::make_unique<hosted::HostedBackend>(clientOptions(communityStack().project()), nullptr);
}

// The README's statement, by e-mail address; then the client signs out and in again, which reads the
// profile afresh.
void CommunityFixture::makeModerator(const QString& name) {
    sql(QStringLiteral("update public.profiles set is_platform_admin = true\n"
                       "where id = (select id from auth.users where lower(email) = lower(%1));")
            .arg(quoted(emailOf(name))));
    signOut();
    signIn(name);
    if (!QTest::qWaitFor([&] { return m_auth->isPlatformAdmin(); }, sessionWaitMs()))
        throw std::runtime_error("the client did not pick up the moderator's rights");
}

void CommunityFixture::demote(const QString& name) {
    sql(QStringLiteral("update public.profiles set is_platform_admin = false\n"
                       "where id = (select id from auth.users where lower(email) = lower(%1));")
            .arg(quoted(emailOf(name))));
}

CommunityFixture::StoredFeedback CommunityFixture::storedFeedback(const QString& id) const {
    if (QUuid::fromString(id).isNull())
        throw std::runtime_error("not an entry id");
    const QStringList rows = sql(
        QStringLiteral("select status, coalesce(merged_into::text, '') from public.feedback where id = %1")
            .arg(quoted(id)));
    if (rows.size() != 1)
        throw std::runtime_error("no such feedback entry");
    const QString merged = rows.first().section(QLatin1Char('|'), 1);
    return {rows.first().section(QLatin1Char('|'), 0, 0),
            merged.isEmpty() ? std::nullopt : std::optional<QString>(merged)};
}

CommunityFixture::StoredBan CommunityFixture::storedBan(const QString& name) const {
    const QStringList rows =
        sql(QStringLiteral("select banned_at is not null, coalesce(ban_reason, '') from public.profiles\n"
                           "where id = (select id from auth.users where lower(email) = lower(%1))")
                .arg(quoted(emailOf(name))));
    if (rows.size() != 1)
        throw std::runtime_error("no such account");
    return {rows.first().section(QLatin1Char('|'), 0, 0) == QLatin1String("t"),
            rows.first().section(QLatin1Char('|'), 1)};
}

} // namespace tavrel::test
