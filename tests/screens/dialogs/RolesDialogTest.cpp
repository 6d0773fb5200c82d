// The roles dialog on the real backend: the new-role form, the role switches, deleting a role with
// its rules, giving and taking roles, the targets of the access editor, and saving rules only when
// asked.

#include "DialogsFixture.h"
#include "RecordListModel.h"
#include "RolesDialogModel.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Returns nullptr if the member list stays empty past qWaitFor's timeout. Callers QVERIFY the
// result, so a slow load fails the test instead of dereferencing null.
std::unique_ptr<RolesDialogModel> openRoles(DialogsFixture& f) {
    auto model = f.make<RolesDialogModel>();
    model->setServerId(f.server.id);
    model->load();
    // The member list arrives with the rest of what the dialog reads.
    if (!QTest::qWaitFor([&] { return model->memberList().count() > 0; }))
        return nullptr;
    return model;
}

// Collects one field from every row, in row order, as strings. A row without the field adds an
// empty string, because QVariantMap::value gives an invalid QVariant.
QStringList column(const RecordListModel& list, const QString& field) {
    QStringList values;
    for (const QVariantMap& row : list.rows())
        values << row.value(field).toString();
    return values;
}

// Each access row becomes two digits, view then send, and the rows are joined by spaces. For
// example, Everyone allowed to view but not send, next to a Helper row allowed both, gives "10
// 11".
QString ticks(const RolesDialogModel& model) {
    QStringList shown;
    for (const QVariantMap& row : model.accessList().rows())
        shown << QString(QLatin1Char(row.value(QStringLiteral("view")).toBool() ? '1' : '0')) +
                     QLatin1Char(row.value(QStringLiteral("send")).toBool() ? '1' : '0');
    return shown.join(QLatin1Char(' '));
}

// A role "Helper" made through the backend, before the dialog opens.
ServerRole helperRole(DialogsFixture& f, bool managesVoice = false) {
    // Only the third field varies; the name and colour are fixed, so tests can look for "Helper".
    return runTask(f.preview.b().createRole(
        f.server.id, {QStringLiteral("Helper"), QStringLiteral("#2F6FBF"), managesVoice}));
}

// Reads membership straight from the backend, not from the dialog, so it checks what is stored. It
// is false both when the user is not a member and when the user lacks the role.
bool holds(DialogsFixture& f, const QString& userId, const QString& roleId) {
    for (const Member& member : runTask(f.preview.b().listMembers(f.server.id))) {
        if (member.userId != userId)
            continue;
        for (const ServerRole& role : member.roles) {
            if (role.id == roleId)
                return true;
        }
    }
    return false;
}

} // namespace

class RolesDialogTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithItsTextsAndColours() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openRoles(f);
        QVERIFY(model);
        QCOMPARE(model->title(), QStringLiteral("Roles"));
        QCOMPARE(model->description(),
                 QStringLiteral("Names use the color of a person's highest role. You can "
                                "give someone more than one role."));
        // The palette has 16 entries, and the first one is also the default chosen colour.
        QCOMPARE(model->colors().size(), 16);
        QCOMPARE(model->colors().first(), QStringLiteral("#B77120"));
        QCOMPARE(model->colors().last(), QStringLiteral("#3E6B4F"));
        QCOMPARE(model->chosenColor(), QStringLiteral("#B77120"));
        // New-role boxes default to voice and channels off and mentions on.
        QVERIFY(!model->canManageVoice() && !model->canManageChannels() && model->allowMention());
        QVERIFY(!model->hasRoles());
        QCOMPARE(
            model->noRolesText(),
            QStringLiteral("No roles yet. Until you add channel rules, every member can see every channel."));
        // Both people are listed, owner first.
        QCOMPARE(column(model->memberList(), QStringLiteral("name")), (QStringList{"Ada", "Bo"}));
        QVERIFY(model->errorText().isEmpty());
    }

    void aNewRoleComesFirstInItsColour() {
        DialogsFixture f;
        f.ownerAndMember();
        runTask(f.preview.b().createRole(f.server.id, {QStringLiteral("Reader"), QStringLiteral("#2E8A6A")}));
        auto model = openRoles(f);
        QVERIFY(model);
        // Reader was made before opening and may appear only once the dialog's reads finish.
        QTRY_COMPARE(model->roleList().count(), 1);

        Announcements said(*model);
        // Spaces around the name are trimmed before storing, as the stored name checked below
        // shows.
        model->setNewRoleName(QStringLiteral("  Moderator "));
        model->setChosenColor(QStringLiteral("#7A45B8"));
        model->setCanManageVoice(true);
        model->setCanManageChannels(true);
        model->setAllowMention(false);
        QVERIFY(model->createRole());
        QTRY_COMPARE(said.notices.size(), 1);
        QCOMPARE(said.lastNotice(),
                 QStringLiteral("Role Moderator created. It sits above older roles, so its color "
                                "is the one people see."));
        // The new role is listed above the older Reader.
        QCOMPARE(column(model->roleList(), QStringLiteral("name")), (QStringList{"Moderator", "Reader"}));
        QCOMPARE(column(model->roleList(), QStringLiteral("color")), (QStringList{"#7A45B8", "#2E8A6A"}));
        // Each enabled flag adds " · voice" or " · channels" in that order. Reader has none, so
        // its flags string is empty.
        QCOMPARE(column(model->roleList(), QStringLiteral("flags")),
                 (QStringList{" · voice · channels", ""}));
        // The name and the first two boxes start over; the colour and the mention box stay.
        QVERIFY(model->newRoleName().isEmpty());
        QVERIFY(!model->canManageVoice() && !model->canManageChannels());
        QVERIFY(!model->allowMention());
        QCOMPARE(model->chosenColor(), QStringLiteral("#7A45B8"));

        const ServerRole stored = runTask(f.preview.b().listRoles(f.server.id)).first();
        QCOMPARE(stored.name, QStringLiteral("Moderator"));
        QVERIFY(stored.canManageVoice && stored.canManageChannels && !stored.allowMention);
        // A colour that is not offered is not taken.
        model->setChosenColor(QStringLiteral("#000000"));
        QCOMPARE(model->chosenColor(), QStringLiteral("#7A45B8"));
    }

    // An empty name stops at the field hint. Three spaces pass that check but trim to 0
    // characters, outside 1 to 32. 33 is one over the limit.
    void aRefusedRoleKeepsItsName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "Fill in this field."
                               << "";
        QTest::newRow("blank") << "   "
                               << ""
                               << "Role names need 1 to 32 characters.";
        QTest::newRow("too long") << QString(33, QLatin1Char('m')) << ""
                                  << "Role names need 1 to 32 characters.";
    }

    void aRefusedRoleKeepsItsName() {
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(QString, error);
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openRoles(f);
        QVERIFY(model);
        model->setNewRoleName(typed);
        model->setCanManageVoice(true);
        model->createRole();
        // Role creation has its own busy flag, separate from working().
        QTRY_VERIFY(!model->creatingRole());
        QCOMPARE(model->fieldHint(), hint);
        QTRY_COMPARE(model->errorText(), error);
        QCOMPARE(model->newRoleName(), typed);
        // The voice box also survives the refusal, not just the name.
        QVERIFY(model->canManageVoice());
        QVERIFY(runTask(f.preview.b().listRoles(f.server.id)).isEmpty());
    }

    void theRoleSwitchesChangeOneFlag() {
        DialogsFixture f;
        f.ownerAndMember();
        // The role starts with voice on, so enabling channels should give both flags.
        const ServerRole role = helperRole(f, true);
        auto model = openRoles(f);
        QVERIFY(model);
        QTRY_COMPARE(model->roleList().count(), 1);
        model->setRoleManagesChannels(role.id, true);
        QTRY_COMPARE(model->roleList().at(0).value(QStringLiteral("flags")).toString(),
                     QStringLiteral(" · voice · channels"));
        model->setRoleMentionable(role.id, false);
        QTRY_VERIFY(!model->roleList().at(0).value(QStringLiteral("allowMention")).toBool());
        const ServerRole stored = runTask(f.preview.b().listRoles(f.server.id)).first();
        QVERIFY(stored.canManageVoice && stored.canManageChannels && !stored.allowMention);

        // Refused (the role is gone): the box stays as it was and no message shows.
        runTask(f.preview.b().deleteRole(role.id));
        model->setRoleMentionable(role.id, true);
        // This is checked at once without waiting, so the row must already show mentions off when
        // setRoleMentionable returns.
        QVERIFY(!model->roleList().at(0).value(QStringLiteral("allowMention")).toBool());
        QVERIFY(model->errorText().isEmpty());
    }

    void givesAndTakesRoles() {
        DialogsFixture f;
        f.ownerAndMember();
        const ServerRole role = helperRole(f);
        auto model = openRoles(f);
        QVERIFY(model);
        QTRY_VERIFY(model->hasRoles());
        Announcements said(*model);
        // Finds Bo's row by id and reads the first pill. With one role on the server, that pill is
        // Helper's.
        auto pillHeld = [&] {
            const int row = model->memberList().indexOf(f.member);
            const QVariantList pills = model->memberList().at(row).value(QStringLiteral("pills")).toList();
            return pills.first().toMap().value(QStringLiteral("held")).toBool();
        };
        QVERIFY(!pillHeld());
        model->toggleMemberRole(f.member, role.id);
        QTRY_VERIFY(pillHeld());
        QVERIFY(holds(f, f.member, role.id));
        // The count is taken between the two toggles: giving the role caused exactly one
        // refreshMembers.
        QCOMPARE(said.members.size(), 1);
        model->toggleMemberRole(f.member, role.id);
        QTRY_VERIFY(!pillHeld());
        QVERIFY(!holds(f, f.member, role.id));
    }

    void deletingARoleTakesItsRulesAlong() {
        DialogsFixture f;
        f.ownerAndMember();
        const ServerRole role = helperRole(f);
        // Bo holds the role before the dialog opens, so deleting it must also take it from him.
        runTask(f.preview.b().setMemberRole(f.server.id, f.member, role.id, true));
        auto model = openRoles(f);
        QVERIFY(model);
        QTRY_VERIFY(model->hasRoles());
        model->setTargetKey(QStringLiteral("channel:") + f.preview.firstChannel(f.server.id));
        // Turning view off for Helper on this channel puts a Helper rule into the editor beside
        // the existing one. The count of 2 shows this.
        model->setView(role.id, false);
        QCOMPARE(model->editor().rules().size(), 2);
        QCOMPARE(model->deleteRoleQuestion(role.id), QStringLiteral("Delete the role Helper?"));

        Announcements said(*model);
        model->deleteRole(role.id);
        QTRY_VERIFY(!model->hasRoles());
        // Deleting the role drops its rule from the editor, leaving one.
        QCOMPARE(model->editor().rules().size(), 1);
        QCOMPARE(column(model->accessList(), QStringLiteral("name")), QStringList{"Everyone"});
        QCOMPARE(said.members.size(), 1);
        QVERIFY(runTask(f.preview.b().listRoles(f.server.id)).isEmpty());
        // Polled, because the stored membership may change after hasRoles() flips.
        QTRY_VERIFY(!holds(f, f.member, role.id));
    }

    void offersCategoriesThenChannels() {
        DialogsFixture f;
        f.ownerAndMember();
        runTask(f.preview.b().createCategory(f.server.id, QStringLiteral("Rooms")));
        runTask(f.preview.b().createChannel(f.server.id, QStringLiteral("plans"), {}));
        auto model = openRoles(f);
        QVERIFY(model);
        QStringList labels;
        for (const QVariant& target : model->targets())
            labels << target.toMap().value(QStringLiteral("label")).toString();
        // A placeholder comes first, then categories, then channels. Both channels are listed
        // after the category.
        QCOMPARE(labels,
                 (QStringList{"Choose a channel or category", "Category: Rooms", "#welcome", "#plans"}));
        // With no target chosen, the access list is empty.
        QVERIFY(!model->hasTarget());
        QCOMPARE(model->accessList().count(), 0);
    }

    void storesRulesOnlyWhenSaved() {
        DialogsFixture f;
        f.ownerAndMember();
        const ServerRole role = helperRole(f);
        auto model = openRoles(f);
        QVERIFY(model);
        QTRY_VERIFY(model->hasRoles());
        const QString channel = f.preview.firstChannel(f.server.id);
        model->setTargetKey(QStringLiteral("channel:") + channel);
        QCOMPARE(column(model->accessList(), QStringLiteral("name")), (QStringList{"Everyone", "Helper"}));
        // Before any change, everyone and Helper can both view and send.
        QCOMPARE(ticks(*model), QStringLiteral("11 11"));

        model->setView(QStringLiteral("everyone"), false);
        // Turning view off for everyone also turns send off: "11" becomes "00".
        QCOMPARE(ticks(*model), QStringLiteral("00 11"));
        // The change lives only in the dialog until saveAccess().
        QVERIFY(runTask(f.preview.b().listAccess(f.server.id)).isEmpty());

        Announcements said(*model);
        model->saveAccess();
        QTRY_COMPARE(said.lastNotice(), QStringLiteral("Channel permissions saved."));
        const QList<AccessRule> stored = runTask(f.preview.b().listAccess(f.server.id));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).channelId, std::optional<QString>(channel));
        // The first stored rule is the Everyone rule, which has no role id.
        QCOMPARE(stored.at(0).roleId, std::nullopt);
        QVERIFY(!stored.at(0).canView && !stored.at(0).canSend);
        QCOMPARE(stored.at(1).roleId, std::optional<QString>(role.id));

        // A role made after the rules were saved shows nothing ticked; ticking its Send gives both.
        model->setNewRoleName(QStringLiteral("Late"));
        model->createRole();
        QTRY_COMPARE(model->roleList().count(), 2);
        QCOMPARE(column(model->accessList(), QStringLiteral("name")),
                 (QStringList{"Everyone", "Late", "Helper"}));
        // Late sits between Everyone and Helper with nothing ticked.
        QCOMPARE(ticks(*model), QStringLiteral("00 00 11"));
        const QString late = model->roleList().at(0).value(QStringLiteral("key")).toString();
        // Late is the first role in the list, and its key is taken from there.
        model->setSend(late, true);
        // Ticking only Send turns on both digits for Late.
        QCOMPARE(ticks(*model), QStringLiteral("00 11 11"));

        // The chosen target and the unsaved change are gone at the next opening only in part: the
        // target stays, the rules are read again.
        model->load();
        // Reopening drops Late's unsaved ticks, so it reads "00" again.
        QTRY_COMPARE(ticks(*model), QStringLiteral("00 00 11"));
        QCOMPARE(model->targetKey(), QStringLiteral("channel:") + channel);

        model->clearTarget();
        // With the target cleared, every row shows both allowed.
        QCOMPARE(ticks(*model), QStringLiteral("11 11 11"));
        model->saveAccess();
        // Saving after clearTarget leaves no stored rules, including the Everyone rule saved
        // earlier.
        QTRY_VERIFY(runTask(f.preview.b().listAccess(f.server.id)).isEmpty());
    }

    void aFailedSaveKeepsTheRulesInTheDialog() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openRoles(f);
        QVERIFY(model);
        model->setTargetKey(QStringLiteral("channel:") + f.preview.firstChannel(f.server.id));
        model->setSend(QStringLiteral("everyone"), false);
        // Deleting the server makes the save fail at the backend.
        runTask(f.preview.b().deleteServer(f.server.id));
        model->saveAccess();
        QTRY_COMPARE(model->errorText(), QStringLiteral("That server is gone."));
        QVERIFY(!model->savingAccess());
        // One row, Everyone, still shows view on and send off: the unsaved change survives the
        // failure.
        QCOMPARE(ticks(*model), QStringLiteral("10"));
    }
};

// This file-scope static is built before main runs; it is how this file hands RolesDialogTest to
// the shared test support.
static const tavrel::test::TestClassRegistration<RolesDialogTest> registration;

#include "RolesDialogTest.moc"
