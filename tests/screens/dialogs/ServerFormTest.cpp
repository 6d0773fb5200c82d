// The create-server and join-server forms: their texts and working labels, the required field,
// failures that keep what was typed, and the server's id handed over on success.

#include "DialogsFixture.h"
#include "ServerFormModel.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Builds the join form when join is true and the create form otherwise, both through the fixture's
// make, so the data-driven tests below run the same steps on either form.
std::unique_ptr<ServerFormModel> form(DialogsFixture& f, bool join) {
    if (join)
        return f.make<JoinServerModel>();
    return f.make<CreateServerModel>();
}

} // namespace

class ServerFormTest : public QObject {
    Q_OBJECT

private slots:
    // One row per form; the expected list is compared whole against what the test collects, so the
    // four strings must stay in the collecting order.
    void showsItsTexts_data() {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QStringList>("texts"); // title, description, idle label, working label
        QTest::newRow("create") << false
                                << QStringList{
                                       "Create a server",
                                       "A server is a home for one group of people. You will be the owner.",
                                       "Create server", "Creating…"};
        QTest::newRow("join") << true
                              << QStringList{"Join a server", "Paste the invite code someone sent you.",
                                             "Join server", "Joining…"};
    }

    void showsItsTexts() {
        QFETCH(bool, join);
        QFETCH(QStringList, texts);
        DialogsFixture f;
        f.signUp(QStringLiteral("Ada"));
        auto model = form(f, join);
        // The first three texts are read before anything is typed or sent; the handler appends the
        // working label later, which makes four entries to match the row.
        QStringList seen{model->title(), model->description(), model->submitLabel()};
        // The backend may answer at once, so the working label is read as it changes.
        bool pressedAgain = true;
        // Fires on every change of working; the early return skips the change back to idle, so
        // only the label shown during work is recorded.
        connect(model.get(), &DialogModel::workingChanged, this, [&] {
            if (!model->working())
                return;
            seen << model->submitLabel();
            // A second press while the first runs sends nothing.
            pressedAgain = model->submit();
        });
        // The create row types a valid name and the join row a code that matches nothing, so at
        // the end the create row expects one more server than the join row.
        model->setText(join ? QStringLiteral("nope") : QStringLiteral("Book Club"));
        Announcements said(*model);
        // submit returns true when a request goes out; settled must then report true before any
        // text is compared.
        QVERIFY(model->submit());
        QVERIFY(settled(*model, said));
        QCOMPARE(seen, texts);
        QVERIFY(!pressedAgain);
        // Once work ends the button reads its idle label again, the third entry of the row.
        QCOMPARE(model->submitLabel(), texts.at(2));
        QCOMPARE(runTask(f.preview.b().listServers()).size(), join ? 1 : 2);
    }

    // An empty submit is refused without a request; a padded name is trimmed and its inner runs of
    // spaces collapsed to one before storing, and the new server's id is what the form hands over.
    void createsAServerAndHandsOverItsId() {
        DialogsFixture f;
        f.signUp(QStringLiteral("Ada"));
        auto model = f.make<CreateServerModel>();
        Announcements said(*model);

        // An empty field is pointed out and nothing is sent.
        QVERIFY(!model->submit());
        QCOMPARE(model->fieldHint(), QStringLiteral("Fill in this field."));
        QVERIFY(!model->working());

        model->setText(QStringLiteral("  Book   Club "));
        QVERIFY(model->submit());
        // Submitting with text clears the earlier hint at once, before any reply.
        QVERIFY(model->fieldHint().isEmpty());
        QVERIFY(settled(*model, said));
        QCOMPARE(said.finished.size(), 1);
        const QList<Server> servers = runTask(f.preview.b().listServers());
        QCOMPARE(servers.last().name, QStringLiteral("Book Club"));
        // The handed-over result must be the id of the server that now ends the list, the one just
        // created.
        QCOMPARE(said.result(), servers.last().id);
        // Success empties the field for the next opening.
        QVERIFY(model->text().isEmpty());
        QVERIFY(model->errorText().isEmpty());
    }

    // The invite code is lowered, given a hyphen after its fourth character and a leading space,
    // for example ABCD2345 becoming " abcd-2345", and the form must still join the right server.
    void joinsWithACodeTypedAnyWay() {
        DialogsFixture f;
        f.ownerAndMember();
        f.signUp(QStringLiteral("Cy"));
        auto model = f.make<JoinServerModel>();
        Announcements said(*model);
        model->setText(QStringLiteral(" ") + f.server.inviteCode.toLower().insert(4, QLatin1Char('-')));
        QVERIFY(model->submit());
        QVERIFY(settled(*model, said));
        QCOMPARE(said.result(), f.server.id);
        QVERIFY(model->text().isEmpty());
    }

    // One refusal per form; the error text is expected word for word.
    void aRefusalKeepsWhatWasTyped_data() {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("short name") << false << "A"
                                    << "Server names need 2 to 80 characters.";
        QTest::newRow("unknown code") << true << "zzzz-zzzz"
                                      << "That invite code does not match a server.";
    }

    // submit still returns true because a request was sent; the refusal shows only in the error
    // line, the typed text stays and nothing is announced as finished.
    void aRefusalKeepsWhatWasTyped() {
        QFETCH(bool, join);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        DialogsFixture f;
        f.signUp(QStringLiteral("Ada"));
        auto model = form(f, join);
        Announcements said(*model);
        model->setText(typed);
        QVERIFY(model->submit());
        QVERIFY(settled(*model, said));
        QCOMPARE(model->errorText(), error);
        QCOMPARE(model->text(), typed);
        QVERIFY(said.finished.isEmpty());

        // The next opening keeps the text but starts with an empty error line.
        model->load();
        QVERIFY(model->errorText().isEmpty());
        QCOMPARE(model->text(), typed);
    }

    // A model built directly, without the fixture, has no app to talk to.
    void withoutAnAppNothingIsThrownAtTheView() {
        CreateServerModel model;
        model.setText(QStringLiteral("Book Club"));
        // The missing app must make submit fail on its own rather than throw, and must not leave
        // the form working.
        QVERIFY(!model.submit());
        QCOMPARE(model.errorText(), QStringLiteral("App is missing."));
        QVERIFY(!model.working());
    }
};

// A static registration object for this class; the dialogs runner lists ServerFormTest by name.
static const tavrel::test::TestClassRegistration<ServerFormTest> registration;

#include "ServerFormTest.moc"
