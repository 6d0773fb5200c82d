// The pieces of the streamed upload path on their own: a form read in pieces of any size, and the staged
// file that holds an object's bytes until its row is in.
#include "RequestStream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrel::service;

namespace {

// Holds what the reader reported for one body: the bytes of the latest file part, how many file
// parts began, whether the form counted as complete, and the content type and cache-control values
// it settled on.
struct ReadForm {
    QByteArray file;
    int fileStarts = 0;
    bool complete = false;
    QByteArray contentType;
    QByteArray cacheControl;
};

// Feeds the body in pieces of `piece` bytes (the whole body at once for 0).
ReadForm readForm(const QByteArray& contentType, const QByteArray& body, qsizetype piece) {
    ReadForm out;
    // The first callback runs when a file part begins and the second takes each run of its bytes.
    // Both write into `out` by reference, which is valid because the reader lives only inside this
    // function.
    MultipartReader reader(MultipartReader::boundaryOf(contentType),
                           {[&] {
                                // Clearing on each new file part keeps only the last file's bytes,
                                // which the "last of two files" row relies on.
                                out.file.clear();
                                ++out.fileStarts;
                            },
                            [&](QByteArrayView b) { out.file += b; }});
    // Piece 0 becomes one feed of the whole body, and the floor of 1 keeps the step positive. With
    // a 10-byte body and piece 3, the feeds are 3, 3, 3 and 1 bytes.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(1, body.size());
    for (qsizetype at = 0; at < body.size(); at += step)
        reader.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at)));
    // The reader gets no separate end-of-input call, so these values reflect only what the fed
    // bytes showed it.
    out.complete = reader.complete();
    out.contentType = reader.contentType();
    out.cacheControl = reader.cacheControl();
    return out;
}

// Builds one part as delimiter line, headers, blank line, content and a closing CRLF. Callers
// append the final "--boundary--" themselves, with or without its line break.
QByteArray part(const QByteArray& boundary, const QByteArray& headers, const QByteArray& content) {
    return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

} // namespace

class UploadPartsTest : public QObject {
    Q_OBJECT

private slots:
    void formsInPieces_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("fileType");
        QTest::addColumn<QByteArray>("cacheControl");

        const QByteArray b = "xYz42";
        const QByteArray type = "multipart/form-data; boundary=" + b;
        // The file's bytes hold what looks like a boundary without its line break, and line breaks.
        const QByteArray tricky = "a\r\n--xYz4 b --xYz42 c\r\n-\r\n--xY" + QByteArray(3000, 'q') + "\r\n";
        // A cache-control field comes first, then a file part with an empty name and a typed
        // header, then the closing delimiter.
        const QByteArray supabase = part(b, "Content-Disposition: form-data; name=\"cacheControl\"", "3600") +
                                    part(b,
                                         "Content-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                                         "Content-Type: image/png",
                                         tricky) +
                                    "--" + b + "--\r\n";
        QTest::newRow("as the client library sends it")
            << type << supabase << true << tricky << QByteArray("image/png") << QByteArray("3600");
        // The boundary is quoted and followed by another parameter, and text before the first
        // delimiter has to be skipped.
        QTest::newRow("quoted boundary and a preamble")
            << QByteArray("multipart/form-data; boundary=\"" + b + "\"; charset=utf-8")
            << "ignored preamble\r\n" + supabase << true << tricky << QByteArray("image/png")
            << QByteArray("3600");
        // The file part has no type of its own, so the type comes from a later field. Its
        // surrounding spaces are expected to be trimmed, and the closing delimiter has no line
        // break.
        QTest::newRow("contentType field after an untyped file")
            << type
            << part(b, "Content-Disposition: form-data; name=\"file\"; filename=\"x\"", "bytes") +
                   part(b, "Content-Disposition: form-data; name=\"contentType\"", " video/mp4 ") + "--" + b +
                   "--"
            << true << QByteArray("bytes") << QByteArray("video/mp4") << QByteArray();
        QTest::newRow("the last of two files counts")
            << type
            << part(b, "Content-Disposition: form-data; name=\"a\"; filename=\"1\"", "first") +
                   part(b, "Content-Disposition: form-data; name=\"b\"; filename=\"2\"", "second") + "--" + b +
                   "--"
            << true << QByteArray("second") << QByteArray() << QByteArray();
        // An empty file still completes the form, so completeness does not depend on receiving
        // bytes.
        QTest::newRow("an empty file")
            << type << part(b, "Content-Disposition: form-data; name=\"\"; filename=\"e\"", "") + "--" + b + "--"
            << true << QByteArray() << QByteArray() << QByteArray();
        // A closed form without a file part is not complete. The expected values of incomplete
        // rows are never compared.
        QTest::newRow("no file part")
            << type << part(b, "Content-Disposition: form-data; name=\"cacheControl\"", "60") + "--" + b + "--"
            << false << QByteArray() << QByteArray() << QByteArray("60");
        QTest::newRow("cut off inside the file")
            << type << "--" + b + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"x\"\r\n\r\nbyt" << false
            << QByteArray() << QByteArray() << QByteArray();
        // The file's bytes all arrived, but without the closing delimiter the form stays
        // incomplete.
        QTest::newRow("no closing boundary")
            << type << part(b, "Content-Disposition: form-data; name=\"\"; filename=\"x\"", "bytes") << false
            << QByteArray("bytes") << QByteArray() << QByteArray();
        // Both rows send a valid body, yet the reader must not find its parts: one content type
        // has no boundary and the other names a different one.
        QTest::newRow("no boundary at all") << QByteArray("multipart/form-data") << supabase << false
                                            << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("another boundary") << QByteArray("multipart/form-data; boundary=other") << supabase
                                          << false << QByteArray() << QByteArray() << QByteArray();
    }
    void formsInPieces() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, complete);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, fileType);
        QFETCH(QByteArray, cacheControl);
        // Every way the pieces can fall around the boundaries gives the same result.
        for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7),
                                qsizetype(8), qsizetype(64), qsizetype(1000)}) {
            const ReadForm form = readForm(contentType, body, piece);
            QVERIFY2(form.complete == complete, qPrintable(QStringLiteral("piece %1").arg(piece)));
            // Incomplete rows only check the flag, because their file and field values are not
            // compared.
            if (!complete)
                continue;
            QVERIFY2(form.file == file, qPrintable(QStringLiteral("piece %1").arg(piece)));
            QCOMPARE(form.contentType, fileType);
            QCOMPARE(form.cacheControl, cacheControl);
        }
    }

    void endlessPartHeadersAreNoForm() {
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"x\"\r\nX-Pad: " +
                                QByteArray(64 * 1024, 'p');
        // About 64 KiB of header padding, fed in 4096-byte pieces, makes the reader give up, even
        // though a valid body and closing delimiter follow.
        QVERIFY(!readForm("multipart/form-data; boundary=b", body + "\r\n\r\nbytes\r\n--b--", 4096).complete);
    }

    void stagedFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString staging = dir.filePath("incoming");
        const QString target = dir.filePath("stored");
        // Each byte depends on its position, so a dropped, repeated or reordered chunk would
        // change the compared contents.
        QByteArray bytes(300 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 + (i >> 9));
        {
            // The 1 MiB limit is above the 300 KiB written here, so every byte is kept.
            auto staged = StagedFile::create(staging, 1024 * 1024);
            QVERIFY(staged);
            staged->append("thrown away");
            // After restart the 11 discarded bytes count toward neither the size nor the hash
            // checked below.
            staged->restart();
            // 300 KiB is exactly 75 chunks of 4096 bytes.
            for (qsizetype at = 0; at < bytes.size(); at += 4096)
                staged->append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
            // The size and hash are read only after finish.
            QVERIFY(staged->finish());
            QCOMPARE(staged->size(), bytes.size());
            QCOMPARE(staged->md5Hex(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
            QFile::remove(target);
            // Creating an empty file at the target first makes moveTo replace an existing file.
            QVERIFY(QFile(target).open(QIODevice::WriteOnly)); // an older object of that name is replaced
            QVERIFY(staged->moveTo(target));
        }
        QFile stored(target);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        // Once the move is done and the staged object is gone, the staging directory holds no
        // leftover copy.
        QCOMPARE(QDir(staging).entryList(QDir::Files), QStringList());

        // Past the limit the bytes are counted, not kept; a file that is never moved goes away.
        {
            // With a limit of 10 and 25 bytes appended, size() reports 25 while only 10 bytes are
            // on disk.
            auto staged = StagedFile::create(staging, 10);
            QVERIFY(staged);
            staged->append(QByteArray(25, 'x'));
            QVERIFY(staged->finish());
            QCOMPARE(staged->size(), 25);
            const QStringList files = QDir(staging).entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            QCOMPARE(QFileInfo(QDir(staging).filePath(files.first())).size(), 10);
        }
        // Destroying a staged file that was never moved removes its file.
        QCOMPARE(QDir(staging).entryList(QDir::Files), QStringList());
    }

    void uploadTargets_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("upload");
        // Only POST and PUT to /storage/v1/object/<bucket>/<path> count as uploads. The sign,
        // public and authenticated prefixes, a bare bucket, and other APIs do not.
        QTest::newRow("post") << QByteArray("POST") << "/storage/v1/object/media/a/b.png" << true;
        QTest::newRow("put") << QByteArray("PUT") << "/storage/v1/object/avatars/a.jpg" << true;
        QTest::newRow("read") << QByteArray("GET") << "/storage/v1/object/media/a/b.png" << false;
        QTest::newRow("sign") << QByteArray("POST") << "/storage/v1/object/sign/media/a.png" << false;
        QTest::newRow("sign many") << QByteArray("POST") << "/storage/v1/object/sign/media" << false;
        QTest::newRow("public") << QByteArray("POST") << "/storage/v1/object/public/media/a" << false;
        QTest::newRow("authenticated")
            << QByteArray("POST") << "/storage/v1/object/authenticated/media/a" << false;
        QTest::newRow("bucket only") << QByteArray("POST") << "/storage/v1/object/media" << false;
        QTest::newRow("rest") << QByteArray("POST") << "/rest/v1/messages" << false;
    }
    void uploadTargets() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, upload);
        QCOMPARE(RequestStream::isUploadTarget(method, path), upload);
    }
};

QTEST_GUILESS_MAIN(UploadPartsTest)
#include "tst_upload_parts.moc"
