// The order of the channel list and the plans for moving channels and categories: where a dropped
// channel goes for each kind of target, which category it ends in, and the complete order sent to
// the backend; moving by one place; nothing at all where nothing should change.

#include "ChannelOrder.h"
#include "TestMain.h"

#include <QTest>

using namespace tavrel;

namespace {

// name equals id, so ties on position are broken by the id as well; every channel belongs to the
// server "server".
Channel channel(const QString& id, int position, std::optional<QString> categoryId = std::nullopt) {
    Channel c;
    c.id = id;
    c.serverId = QStringLiteral("server");
    c.name = id;
    c.position = position;
    c.categoryId = std::move(categoryId);
    return c;
}

ChannelCategory category(const QString& id, int position) {
    // A category is named by its id in capitals, so "X" stays "X".
    return ChannelCategory{id, QStringLiteral("server"), id.toUpper(), position};
}

// general, random | X: art, books, cooking | Y: dance | Z: (empty); "lost" sits in a category that
// is not listed. Given out of order, as positions and not list places decide.
ChannelOrder sample() {
    const QString x = QStringLiteral("X"), y = QStringLiteral("Y");
    // Within X the positions give art (0), books (1), cooking (2). "lost" points at category
    // "gone", which is not in the category list.
    return ChannelOrder({channel("cooking", 2, x), channel("random", 1), channel("dance", 0, y),
                         channel("art", 0, x), channel("general", 0), channel("books", 1, x),
                         channel("lost", 0, QStringLiteral("gone"))},
                        {category("X", 0), category("Y", 1), category("Z", 2)});
}

// An empty column value becomes nullopt, meaning no category or no "before" channel, as the column
// notes say.
std::optional<QString> optionalId(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class ChannelOrderTest : public QObject {
    Q_OBJECT

private slots:
    void listsUncategorisedFirstThenEachCategory() {
        QStringList ids;
        for (const Channel& c : sample().listed())
            ids.append(c.id);
        // "lost" is left out because its category is not listed. The empty category Z adds
        // nothing.
        QCOMPARE(ids, QStringList({"general", "random", "art", "books", "cooking", "dance"}));

        // Equal positions fall back to the names.
        const ChannelOrder tied({channel("gamma", 3), channel("beta", 3), channel("alpha", 3)}, {});
        ids.clear();
        for (const Channel& c : tied.listed())
            ids.append(c.id);
        QCOMPARE(ids, QStringList({"alpha", "beta", "gamma"}));
    }

    void movesAChannel_data() {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("toCategory");  // empty: none
        QTest::addColumn<QString>("before");      // empty: last
        QTest::addColumn<QString>("newCategory"); // "-": unchanged, "": none
        QTest::addColumn<QStringList>("order");

        // A move within X leaves newCategory empty ("-"). cooking lands before art, and "lost"
        // never appears in a plan's order.
        QTest::newRow("onto a row of its own category")
            << "cooking"
            << "X"
            << "art"
            << "-" << QStringList{"general", "random", "cooking", "art", "books", "dance"};
        // With no "before", the channel goes to the end of the category, so art follows cooking.
        QTest::newRow("onto its own category's header")
            << "art"
            << "X"
            << ""
            << "-" << QStringList{"general", "random", "books", "cooking", "art", "dance"};
        // books leaves X and is placed before dance in Y, so newCategory is Y.
        QTest::newRow("onto a row of another category")
            << "books"
            << "Y"
            << "dance"
            << "Y" << QStringList{"general", "random", "art", "cooking", "books", "dance"};
        // Z is the last category, so general ends the whole order.
        QTest::newRow("into an empty category")
            << "general"
            << "Z"
            << ""
            << "Z" << QStringList{"random", "art", "books", "cooking", "dance", "general"};
        // No category and no "before" means last of the uncategorised: dance follows random and
        // its category is cleared.
        QTest::newRow("onto the top zone")
            << "dance"
            << ""
            << ""
            << "" << QStringList{"general", "random", "dance", "art", "books", "cooking"};
        QTest::newRow("onto an uncategorised row")
            << "art"
            << ""
            << "random"
            << "" << QStringList{"general", "art", "random", "books", "cooking", "dance"};
        // general is not in Y, so the "before" is passed over and art goes to the end of Y.
        QTest::newRow("before a channel not in the category")
            << "art"
            << "Y"
            << "general"
            << "Y" << QStringList{"general", "random", "books", "cooking", "dance", "art"};
    }
    void movesAChannel() {
        QFETCH(QString, moved);
        QFETCH(QString, toCategory);
        QFETCH(QString, before);
        QFETCH(QString, newCategory);
        QFETCH(QStringList, order);

        const std::optional<ChannelMovePlan> plan =
            sample().moveChannel(moved, optionalId(toCategory), optionalId(before));
        QVERIFY(plan);
        QCOMPARE(plan->channelId, moved);
        // newCategory is an optional of an optional. An empty outer value means the category stays
        // unchanged, and an inner nullopt means no category at all.
        if (newCategory == QLatin1String("-"))
            QVERIFY(!plan->newCategory);
        else
            QCOMPARE(plan->newCategory, std::optional<std::optional<QString>>(optionalId(newCategory)));
        QCOMPARE(plan->order, order);
    }

    void leavesEverythingWhereNothingMoves() {
        const ChannelOrder order = sample();
        // A channel placed before itself in its own category yields no plan.
        QVERIFY(!order.moveChannel("books", QStringLiteral("X"), QStringLiteral("books")));
        QVERIFY(!order.moveChannel("nothing", QStringLiteral("X"), std::nullopt));
        // Steps move only inside a channel's own group, so a step past either end of it gives no
        // plan.
        QVERIFY(!order.stepChannel("art", -1));    // first of its category
        QVERIFY(!order.stepChannel("cooking", 1)); // last of its category
        QVERIFY(!order.stepChannel("random", 1));  // last of the uncategorised
        QVERIFY(!order.stepCategory("X", -1));
        QVERIFY(!order.stepCategory("Z", 1));
        QVERIFY(!order.moveCategory("X", QStringLiteral("X")));
        // Moving a category before itself, or moving one that is not listed, gives no plan.
        QVERIFY(!order.moveCategory("gone", QStringLiteral("X")));
    }

    void stepsAChannelWithinItsGroup() {
        // A step swaps the channel with its neighbour in its group only. books goes up past art,
        // and the category stays the same.
        const std::optional<ChannelMovePlan> up = sample().stepChannel("books", -1);
        QVERIFY(up);
        QVERIFY(!up->newCategory);
        QCOMPARE(up->order, QStringList({"general", "random", "books", "art", "cooking", "dance"}));
        const std::optional<ChannelMovePlan> down = sample().stepChannel("general", 1);
        QVERIFY(down);
        QCOMPARE(down->order, QStringList({"random", "general", "art", "books", "cooking", "dance"}));
    }

    void movesCategories_data() {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("before"); // empty: last
        QTest::addColumn<int>("step");       // 0: a move before `before`
        QTest::addColumn<QStringList>("order");

        QTest::newRow("before another") << "Z"
                                        << "X" << 0 << QStringList{"Z", "X", "Y"};
        // A missing "before" category puts the moved one last: X ends up after Y and Z.
        QTest::newRow("before a missing one") << "X"
                                              << "gone" << 0 << QStringList{"Y", "Z", "X"};
        QTest::newRow("up") << "Y"
                            << "" << -1 << QStringList{"Y", "X", "Z"};
        QTest::newRow("down") << "X"
                              << "" << 1 << QStringList{"Y", "X", "Z"};
    }
    void movesCategories() {
        QFETCH(QString, moved);
        QFETCH(QString, before);
        QFETCH(int, step);
        QFETCH(QStringList, order);
        const std::optional<QStringList> ids =
            step == 0 ? sample().moveCategory(moved, optionalId(before)) : sample().stepCategory(moved, step);
        QVERIFY(ids);
        QCOMPARE(*ids, order);
    }
};

static const tavrel::test::TestClassRegistration<ChannelOrderTest> registration;

#include "ChannelOrderTest.moc"
