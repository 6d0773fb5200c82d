// The access editor's tick rules: what each row shows for a target with and without rules, how a
// first change turns what is shown into rules, "Send" implying "View", clearing a target, and the
// rules handed to saveAccess.

#include "AccessEditor.h"
#include "TestMain.h"

#include <QTest>

using namespace tavrel;

namespace {

// Tests give AccessEditor stored rules in a short text form, apply a list of changes to channel
// c1, then compare the ticks shown for everyone, r1 and r2 and the rules held, written back in the
// same form. ruleFrom and describe convert between that form and AccessRule. rowOf and nameOf map
// "everyone" to the empty Row. Two more tests check the ids and inputs of rules the editor makes
// itself, and that AccessTarget keys survive fromKey and key().
const QStringList kRoles{QStringLiteral("r1"), QStringLiteral("r2")};
const AccessTarget kChannel{AccessTarget::Kind::Channel, QStringLiteral("c1")};

// Row is empty for everyone and holds the role id otherwise.
AccessEditor::Row rowOf(const QString& name) {
    return name == QLatin1String("everyone") ? AccessEditor::Row() : AccessEditor::Row(name);
}

QString nameOf(const AccessEditor::Row& row) {
    return row.value_or(QStringLiteral("everyone"));
}

// "everyone:10" is a rule of the target c1 for everyone that allows viewing but not sending;
// "@c2 r1:11" is one on the channel c2; "#c1 r1:11" one on the category c1.
AccessRule ruleFrom(const QString& text, int number) {
    QString spec = text;
    AccessRule rule;
    rule.id = QStringLiteral("stored-%1").arg(number);
    rule.channelId = kChannel.id;
    // A leading '@' or '#' names another target and drops the default c1 channel; "#c1" is a
    // category c1 with no channel.
    if (spec.startsWith(QLatin1Char('@')) || spec.startsWith(QLatin1Char('#'))) {
        const QString target = spec.section(QLatin1Char(' '), 0, 0);
        spec = spec.section(QLatin1Char(' '), 1);
        rule.channelId.reset();
        if (target.startsWith(QLatin1Char('@')))
            rule.channelId = target.mid(1);
        else
            rule.categoryId = target.mid(1);
    }
    rule.roleId = rowOf(spec.section(QLatin1Char(':'), 0, 0));
    const QString ticks = spec.section(QLatin1Char(':'), 1);
    // The text after the colon must have two digits, view first and then send.
    rule.canView = ticks.at(0) == QLatin1Char('1');
    rule.canSend = ticks.at(1) == QLatin1Char('1');
    return rule;
}

// The inverse of ruleFrom: rules on c1 get no prefix. A rule with neither a category nor a channel
// gets "@ " with an empty id.
QString describe(const AccessRule& rule) {
    QString target;
    if (rule.categoryId)
        target = QLatin1Char('#') + *rule.categoryId + QLatin1Char(' ');
    else if (rule.channelId != kChannel.id)
        target = QLatin1Char('@') + rule.channelId.value_or(QString()) + QLatin1Char(' ');
    return target + nameOf(rule.roleId) + QLatin1Char(':') + QLatin1Char(rule.canView ? '1' : '0') +
           QLatin1Char(rule.canSend ? '1' : '0');
}

} // namespace

class AccessEditorTest : public QObject {
    Q_OBJECT

private slots:
    void ticksFollowTheRules_data() {
        QTest::addColumn<QStringList>("stored");  // the server's rules when the dialog opened
        QTest::addColumn<QStringList>("changes"); // "view ROW 0|1", "send ROW 0|1", "clear", "drop ROLE"
        QTest::addColumn<QString>("shown");       // ticks of everyone, r1 and r2 on c1
        QTest::addColumn<QStringList>("rules");   // the rules held afterwards, in order

        QTest::newRow("no rules: every row may view and send")
            << QStringList{} << QStringList{} << "11 11 11" << QStringList{};
        QTest::newRow("rules elsewhere do not count here")
            << QStringList{"@c2 everyone:00", "#c1 r1:00"} << QStringList{} << "11 11 11"
            << QStringList{"@c2 everyone:00", "#c1 r1:00"};
        // The first change turns the shown "11" into a rule for each of everyone, r1 and r2, and
        // then applies. Unticking everyone's view also unticks send, which gives everyone:00.
        QTest::newRow("a first change gives every row a rule, then applies")
            << QStringList{} << QStringList{"view everyone 0"} << "00 11 11"
            << QStringList{"everyone:00", "r1:11", "r2:11"};
        QTest::newRow("unticking send on a role") << QStringList{} << QStringList{"send r1 0"} << "11 10 11"
                                                  << QStringList{"everyone:11", "r1:10", "r2:11"};
        // Once the target has any rule, a row without one shows 00 instead of being allowed by
        // default.
        QTest::newRow("with rules, a row without one shows nothing")
            << QStringList{"everyone:11"} << QStringList{} << "11 00 00" << QStringList{"everyone:11"};
        QTest::newRow("ticking send on a row without a rule gives view and send")
            << QStringList{"everyone:11"} << QStringList{"send r1 1"} << "11 11 00"
            << QStringList{"everyone:11", "r1:11"};
        QTest::newRow("ticking view on a row without a rule gives view only")
            << QStringList{"everyone:11"} << QStringList{"view r2 1"} << "11 00 10"
            << QStringList{"everyone:11", "r2:10"};
        QTest::newRow("unticking view also unticks send")
            << QStringList{"everyone:11", "r1:11"} << QStringList{"view r1 0"} << "11 00 00"
            << QStringList{"everyone:11", "r1:00"};
        QTest::newRow("ticking view leaves send as it was")
            << QStringList{"everyone:00"} << QStringList{"view everyone 1"} << "10 00 00"
            << QStringList{"everyone:10"};
        // A stored send without view is kept as stored but shown as 00.
        QTest::newRow("send is shown only with view")
            << QStringList{"everyone:01"} << QStringList{} << "00 00 00" << QStringList{"everyone:01"};
        QTest::newRow("ticking send ticks view")
            << QStringList{"everyone:00"} << QStringList{"send everyone 1"} << "11 00 00"
            << QStringList{"everyone:11"};
        QTest::newRow("clearing drops only this target's rules")
            << QStringList{"everyone:00", "@c2 r1:10", "r2:10"} << QStringList{"clear"} << "11 11 11"
            << QStringList{"@c2 r1:10"};
        QTest::newRow("after clearing, a change starts from everything allowed again")
            << QStringList{"everyone:00"} << QStringList{"clear", "send r2 0"} << "11 11 10"
            << QStringList{"everyone:11", "r1:11", "r2:10"};
        // Dropping r1 removes its rules on c1 and c2 alike; r1 then shows 00 on c1 because the
        // everyone rule keeps the target ruled.
        QTest::newRow("a deleted role's rules go, on every target")
            << QStringList{"everyone:11", "r1:10", "@c2 r1:11", "#c9 r2:00"} << QStringList{"drop r1"}
            << "11 00 00" << QStringList{"everyone:11", "#c9 r2:00"};
    }

    void ticksFollowTheRules() {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, changes);
        QFETCH(QString, shown);
        QFETCH(QStringList, rules);

        // Stored ids run stored-0, stored-1 and so on, in list order.
        QList<AccessRule> initial;
        for (const QString& text : stored)
            initial.append(ruleFrom(text, int(initial.size())));
        AccessEditor editor;
        editor.setRules(initial);
        // Each change is "clear", "drop ROLE", or "view|send ROW 0|1"; any first word other than
        // clear, drop or view is taken as send.
        for (const QString& change : changes) {
            const QStringList words = change.split(QLatin1Char(' '));
            if (words.first() == QLatin1String("clear"))
                editor.clear(kChannel);
            else if (words.first() == QLatin1String("drop"))
                editor.dropRole(words.at(1));
            else if (words.first() == QLatin1String("view"))
                editor.setView(kChannel, rowOf(words.at(1)), words.at(2) == QLatin1String("1"), kRoles);
            else
                editor.setSend(kChannel, rowOf(words.at(1)), words.at(2) == QLatin1String("1"), kRoles);
        }

        QStringList ticks;
        // Ticks are written in the order everyone, r1, r2, two digits each, joined by spaces.
        for (const QString& row : {QStringLiteral("everyone"), QStringLiteral("r1"), QStringLiteral("r2")}) {
            const AccessEditor::Ticks t = editor.ticks(kChannel, rowOf(row));
            ticks << QString(QLatin1Char(t.view ? '1' : '0')) + QLatin1Char(t.send ? '1' : '0');
        }
        QCOMPARE(ticks.join(QLatin1Char(' ')), shown);

        QStringList held;
        for (const AccessRule& rule : editor.rules())
            held << describe(rule);
        QCOMPARE(held, rules);
        // What saveAccess receives is every rule held, as held.
        QCOMPARE(editor.inputs().size(), editor.rules().size());
    }

    // One first change on an empty editor creates a rule for every row, with ids of "local-" plus
    // the row name. The first input is compared field by field with one built from c1 and the
    // everyone row's values.
    void rulesMadeHereHaveLocalIds() {
        AccessEditor editor;
        editor.setView(kChannel, std::nullopt, false, kRoles);
        QStringList ids;
        for (const AccessRule& rule : editor.rules())
            ids << rule.id;
        QCOMPARE(ids, (QStringList{"local-everyone", "local-r1", "local-r2"}));
        const AccessRuleInput first = editor.inputs().first();
        QCOMPARE(first, (AccessRuleInput{kChannel.id, std::nullopt, std::nullopt, false, false}));
    }

    // A key is "kind:id"; an empty key, a missing id or an unknown kind gives no target.
    void targetsHaveKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("channel") << "channel:c1" << true;
        QTest::newRow("category") << "category:k1" << true;
        QTest::newRow("nothing chosen") << "" << false;
        QTest::newRow("no id") << "channel:" << false;
        QTest::newRow("unknown kind") << "server:s1" << false;
    }

    void targetsHaveKeys() {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        const auto target = AccessTarget::fromKey(key);
        QCOMPARE(target.has_value(), valid);
        // A valid key must come back unchanged from key().
        if (target)
            QCOMPARE(target->key(), key);
    }
};

static const tavrel::test::TestClassRegistration<AccessEditorTest> registration;

#include "AccessEditorTest.moc"
