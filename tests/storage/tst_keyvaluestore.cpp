// The persistent key-value store: a real SQLite file that outlives its connection.

#include "BackendError.h"
#include "DataDirectory.h"
#include "KeyValueStore.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;

class KeyValueStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsTextsAcrossConnections() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("nested/") + KeyValueStore::fileName());
        {
            KeyValueStore store(file);
            QCOMPARE(store.get(QStringLiteral("missing")), std::nullopt);
            store.set(QStringLiteral("a"), QStringLiteral("one"));
            store.set(QStringLiteral("a"), QStringLiteral("two"));
            store.set(QStringLiteral("empty"), QString());
            store.set(QStringLiteral("unicode"), QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xF0\x9F\xA6\x8A"));
            store.set(QStringLiteral("gone"), QStringLiteral("x"));
            store.remove(QStringLiteral("gone"));
        }
        KeyValueStore reopened(file);
        QCOMPARE(reopened.get(QStringLiteral("a")), QStringLiteral("two"));
        QCOMPARE(reopened.get(QStringLiteral("empty")), QString(""));
        QCOMPARE(reopened.get(QStringLiteral("unicode")), QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xF0\x9F\xA6\x8A"));
        QCOMPARE(reopened.get(QStringLiteral("gone")), std::nullopt);

        // A second connection to the same file sees the first one's writes at once.
        KeyValueStore other(file);
        reopened.set(QStringLiteral("b"), QStringLiteral("shared"));
        QCOMPARE(other.get(QStringLiteral("b")), QStringLiteral("shared"));
    }

    void unusableFileIsAStorageError() {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(StorageError, KeyValueStore(dir.path())); // a directory, not a file
    }

    void dataDirectoryChoice() {
        qputenv("TAVREL_DATA_DIR", "/tmp/from-env");
        QCOMPARE(resolveDataDirectory({"app", "--data-dir", "/tmp/flag"}), QStringLiteral("/tmp/flag"));
        QCOMPARE(resolveDataDirectory({"app", "--data-dir=/tmp/eq"}), QStringLiteral("/tmp/eq"));
        QCOMPARE(resolveDataDirectory({"app"}), QStringLiteral("/tmp/from-env"));
        qunsetenv("TAVREL_DATA_DIR");
        QVERIFY(!resolveDataDirectory({"app", "--data-dir"}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(KeyValueStoreTest)
#include "tst_keyvaluestore.moc"
