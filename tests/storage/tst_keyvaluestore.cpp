// The persistent key-value store: a real SQLite file that outlives its connection.

#include "BackendError.h"
#include "DataDirectory.h"
#include "KeyValueStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;

class KeyValueStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsTextsAcrossConnections() {
        QTemporaryDir dir;
        // The "nested" directory does not exist yet, so opening the store has to work with a
        // parent directory that is missing.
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
        // The first store was destroyed at the end of the block, so these reads come from the file
        // alone.
        KeyValueStore reopened(file);
        QCOMPARE(reopened.get(QStringLiteral("a")), QStringLiteral("two"));
        QCOMPARE(reopened.get(QStringLiteral("empty")), QString(""));
        QCOMPARE(reopened.get(QStringLiteral("unicode")),
                 QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xF0\x9F\xA6\x8A"));
        QCOMPARE(reopened.get(QStringLiteral("gone")), std::nullopt);

        // A second connection to the same file sees the first one's writes at once.
        KeyValueStore other(file);
        reopened.set(QStringLiteral("b"), QStringLiteral("shared"));
        QCOMPARE(other.get(QStringLiteral("b")), QStringLiteral("shared"));
    }

    void unusableFileIsAStorageError() {
        QTemporaryDir dir;
        // A directory cannot be opened as the store, so construction throws StorageError.
        QVERIFY_THROWS_EXCEPTION(StorageError, KeyValueStore(dir.path())); // a directory, not a file
    }

    void aDamagedFileIsMovedAsideWithItsLog() {
        QTemporaryDir dir;
        const QString file = dir.filePath(KeyValueStore::fileName());
        // A fixed time makes the set-aside name predictable: ".damaged-" followed by the date and
        // then the time of day, as digits.
        const QDateTime now(QDate(2026, 3, 2), QTime(12, 0, 5), Qt::UTC);
        QCOMPARE(KeyValueStore::setAsideIfDamaged(file, now), std::nullopt); // no file yet
        {
            KeyValueStore store(file);
            store.set(QStringLiteral("a"), QStringLiteral("kept"));
        }
        QCOMPARE(KeyValueStore::setAsideIfDamaged(file, now), std::nullopt); // a readable file stays
        QCOMPARE(KeyValueStore(file).get(QStringLiteral("a")), QStringLiteral("kept"));

        const QByteArray garbage(8192, '\x5a');
        // The main file is overwritten with 8 KiB of one repeated byte, and its "-wal" companion
        // with 64 of them.
        for (const auto& [name, bytes] :
             {std::pair{QString(), garbage}, std::pair{QStringLiteral("-wal"), garbage.left(64)}}) {
            QFile part(file + name);
            QVERIFY(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
            part.write(bytes);
        }
        const QString kept = file + QStringLiteral(".damaged-20260302-120005");
        QCOMPARE(KeyValueStore::setAsideIfDamaged(file, now), kept);
        QFile moved(kept);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), garbage);
        // The companion moves with the file and takes the new name plus its own suffix, so none is
        // left at the old path.
        QVERIFY(QFileInfo::exists(kept + QStringLiteral("-wal")));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));

        // A new store takes its place; a second damaged file in the same second gets its own name.
        KeyValueStore{file}.set(QStringLiteral("a"), QStringLiteral("new"));
        QCOMPARE(KeyValueStore(file).get(QStringLiteral("a")), QStringLiteral("new"));
        {
            QFile again(file);
            QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
            again.write(garbage);
        }
        // With the companions removed, only the damaged main file is left to set aside.
        QFile::remove(file + QStringLiteral("-wal"));
        QFile::remove(file + QStringLiteral("-shm"));
        QCOMPARE(KeyValueStore::setAsideIfDamaged(file, now), kept + QStringLiteral("-2"));
    }

    void dataDirectoryChoice() {
        qputenv("TAVREL_DATA_DIR", "/tmp/from-env");
        // A --data-dir flag wins over the environment variable, whether its value is the next
        // argument or follows "=".
        QCOMPARE(resolveDataDirectory({"app", "--data-dir", "/tmp/flag"}), QStringLiteral("/tmp/flag"));
        QCOMPARE(resolveDataDirectory({"app", "--data-dir=/tmp/eq"}), QStringLiteral("/tmp/eq"));
        QCOMPARE(resolveDataDirectory({"app"}), QStringLiteral("/tmp/from-env"));
        qunsetenv("TAVREL_DATA_DIR");
        // A flag with no value and no environment variable still yields a non-empty directory.
        QVERIFY(!resolveDataDirectory({"app", "--data-dir"}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(KeyValueStoreTest)
#include "tst_keyvaluestore.moc"
