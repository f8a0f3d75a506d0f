// The local scan: what it keeps, moves, truncates and leaves to download, checked by filling in
// the missing chunks afterwards and comparing every file with the new build.
#include "installationsupport.h"
#include "launcher/installation/chunking.h"
#include "launcher/installation/packagescan.h"
#include "shared/sha256.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <map>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

// Size unit for test contents; pieces of 12 MiB and more are used so that a file splits into
// several chunks at the default average chunk size.
constexpr int MiB = 1024 * 1024;

// A package build made in memory: chunk contents by URL and the package document.
class TTestBuild {
public:
    // Feeds the content through the real chunker and records each chunk it emits, so chunk
    // boundaries match what the scanner computes for the same bytes. The reader lambda keeps its
    // own read position between calls, and the chunk indices are collected in file order.
    void addChunkedFile(const QString& path, const QByteArray& content, bool executable = false) {
        QJsonArray indices;
        splitIntoChunks(
            DEFAULT_CHUNK_AVERAGE,
            [&, position = 0](char* buffer, qint64 maxSize) mutable -> qint64 {
                // Copies at most maxSize bytes from the current position; once the position
                // reaches the end of the content, the count and return value are 0.
                const qint64 count = std::min<qint64>(maxSize, content.size() - position);
                memcpy(buffer, content.constData() + position, static_cast<size_t>(count));
                position += static_cast<int>(count);
                return count;
            },
            [&](const char* data, quint64 length) {
                // addChunk returns the index of an existing chunk when the same bytes were seen
                // before, so content that repeats within a file, as in the "content twice" row,
                // lists the same index several times.
                indices.append(addChunk(QByteArray(data, int(length))));
            });
        // A failed check returns from this helper before the file entry is appended, and the test
        // row is marked failed.
        QVERIFY2(indices.size() >= 2, "test content must span several chunks");
        QJsonObject file = fileObject(path, content, indices);
        file.insert("executable", executable);
        m_Files.append(file);
    }

    // Describes a file with an empty chunk list. With withUrl false the entry gets no url, so the
    // build offers no source for it; the "no source" rows and the unfetchable-file case depend on
    // that.
    void addWholeFile(const QString& path, const QByteArray& content, bool withUrl = true,
                      bool executable = false) {
        QJsonObject file = fileObject(path, content, QJsonArray());
        file.insert("executable", executable);
        if (withUrl) {
            // The URL is derived from the content hash, so two files with equal content share one
            // stored entry in m_Contents.
            const QString url =
                QStringLiteral("files/") + QString::fromLatin1(shared::TSha256::hash(content).toHex());
            m_Contents[url] = content;
            file.insert("url", url);
            file.insert("unpack", false);
            file.insert("packedsize", content.size());
        }
        m_Files.append(file);
    }

    // Builds a fresh reader from the current chunk and file arrays each time it is called, so
    // entries added later appear in readers made afterwards. Chunk and file URLs are relative and
    // resolve against the /build/ base used here.
    TPackageConfigurationReader reader() const {
        const QJsonObject document{{"version", "1"}, {"chunks", m_Chunks}, {"files", m_Files}};
        const QUrl base(QStringLiteral("http://127.0.0.1/build/"));
        return TPackageConfigurationReader(QJsonDocument(document).toJson(), QByteArray(), base, base);
    }

    QByteArray contentOf(const QUrl& url) const {
        const QString relative = url.path().mid(QStringLiteral("/build/").size());
        const auto found = m_Contents.find(relative);
        return found == m_Contents.end() ? QByteArray() : found->second;
    }

private:
    // Deduplicates chunks by content hash. The first occurrence is appended to m_Chunks and gets
    // the array's size at that moment as its index. For chunk contents X, Y, X the returned
    // indices are 0, 1, 0, and m_Chunks holds two entries.
    int addChunk(const QByteArray& content) {
        const QString url =
            QStringLiteral("chunks/") + QString::fromLatin1(shared::TSha256::hash(content).toHex());
        if (!m_Contents.count(url)) {
            m_Contents[url] = content;
            m_ChunkIndex[url] = m_Chunks.size();
            m_Chunks.append(
                QJsonObject{{"url", url},
                            {"unpack", false},
                            {"packedsize", content.size()},
                            {"unpackedsize", content.size()},
                            {"unpackedhash", QString::fromLatin1(shared::TSha256::hash(content).toHex())}});
        }
        // Reached for both new and repeated chunks, so repeated content always maps to its first
        // index.
        return m_ChunkIndex[url];
    }

    // Size and hash are computed over the whole content, independent of how it is split into
    // chunks.
    static QJsonObject fileObject(const QString& path, const QByteArray& content, const QJsonArray& chunks) {
        return QJsonObject{{"localfile", path},
                           {"unpackedsize", content.size()},
                           {"unpackedhash", QString::fromLatin1(shared::TSha256::hash(content).toHex())},
                           {"chunks", chunks}};
    }

    // Package-document chunk entries, in index order.
    QJsonArray m_Chunks;
    QJsonArray m_Files;
    // Contents of both chunks and whole files, keyed by URL relative to the build base.
    std::map<QString, QByteArray> m_Contents;
    // Maps a chunk URL to its position in m_Chunks, used when the same chunk content comes back.
    std::map<QString, int> m_ChunkIndex;
};

// Writes every chunk the scan left to download at its offset, as the downloader would.
quint64 fillInDownloads(const TPackageDifference& difference, const TTestBuild& build,
                        const QDir& directory) {
    // Returns the number of bytes written, or 0 as soon as one target cannot be opened.
    quint64 fetched = 0;
    for (const TFileToDownload& file : difference.filesToDownload) {
        // Opened in ReadWrite mode without truncation, so bytes the scan kept or moved into place
        // stay. The file length is not changed here, so the shrunk case passes only if the scan
        // already left the right length.
        QFile target(directory.filePath(file.fileData().relativeLocalPath()));
        // Parent folders may not exist yet, as in the "no local copy" row, where data/ is never
        // created.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!target.open(QIODevice::ReadWrite))
            return 0;
        const auto& chunks = file.fileData().chunks();
        // A chunk's offset is the sum of the unpacked sizes of all chunks before it in the file's
        // list; for preceding sizes of 3 MiB and 2 MiB, chunk index 2 is written at 5 MiB.
        for (int index : file.chunksToDownload()) {
            quint64 offset = 0;
            for (int k = 0; k < index; ++k)
                offset += chunks[size_t(k)].unpackedFileMetadata().fileSize();
            const QByteArray content = build.contentOf(chunks[size_t(index)].fileUrl());
            target.seek(qint64(offset));
            target.write(content);
            fetched += quint64(content.size());
        }
    }
    return fetched;
}

} // namespace

// Each test builds package documents with TTestBuild, runs the scanner or the verification on a
// temporary folder, and checks the result on disk.
class TestPackageScan : public QObject {
    Q_OBJECT

private:
    // Shared with every scanner and verification call.
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;
    // Applied to the process in initTestCase, before any test runs.
    TTestHome m_Home;

    // Runs the difference scan with no recorded configuration when local is an empty reader. It
    // keeps only the last progress report, written under a mutex; a null output pointer drops that
    // value.
    TPackageDifference scan(const QDir& directory, const TPackageConfigurationReader& server,
                            const TPackageConfigurationReader& local, bool fastScan,
                            TFileSize* lastDone = nullptr, TFileSize* lastTotal = nullptr) {
        QMutex mutex;
        return TPackageScanner::FindDifferencesBetweenLocalPackageAndServerPackage(
            directory, m_Helper, server, local, fastScan, [&](TFileSize done, TFileSize total) {
                QMutexLocker locker(&mutex);
                if (lastDone)
                    *lastDone = done;
                if (lastTotal)
                    *lastTotal = total;
            });
    }

private slots:
    // The test home is applied before the helper is created, so the helper is made in that
    // environment.
    void initTestCase() {
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
    }

    // A large file changed in the ways an update changes it: the scan keeps or moves every
    // unchanged chunk, and only the chunks around the change are left to download.
    void chunkedFileUpdate_data() {
        // maximumChunksFetched is an upper bound on the number of chunks left to download, not an
        // exact count.
        QTest::addColumn<QByteArray>("oldContent");
        QTest::addColumn<QByteArray>("newContent");
        QTest::addColumn<int>("maximumChunksFetched");

        // Seeds 1 to 3 give three distinct 12 MiB pieces; the 300 KiB block is small compared with
        // the pieces.
        const QByteArray a = randomBytes(1, 12 * MiB), b = randomBytes(2, 12 * MiB),
                         c = randomBytes(3, 12 * MiB);
        const QByteArray block = randomBytes(4, 300 * 1024);
        QTest::newRow("identical") << a + b + c << a + b + c << 0;
        QTest::newRow("block inserted at start") << a + b + c << block + a + b + c << 2;
        QTest::newRow("block removed from middle") << a + block + b + c << a + b + c << 2;
        // Overwrites 300 KiB of a copy of b starting at byte 1000, so the new file has the old
        // length and b itself stays unchanged for the other rows.
        QTest::newRow("block changed")
            << a + b + c << a + QByteArray(b).replace(1000, block.size(), block) + c << 3;
        // Only the chunk at the new end may need fetching; the surplus block has to be cut off by
        // the scan, since fillInDownloads never truncates.
        QTest::newRow("shrunk: old file longer") << a + b + c + block << a + b + c << 1;
        QTest::newRow("grown at the end") << a + b << a + b + c << 3;
        QTest::newRow("pieces swapped") << a + b + c << c + b + a << 4;
        QTest::newRow("content twice") << a + b << a + b + a << 3;
        // An empty old content means no local file is written; 100 is only a loose bound for a
        // file that must be fetched in full.
        QTest::newRow("no local copy") << QByteArray() << a + b << 100;
    }

    // The final comparison of the whole file with the new build proves that the kept, moved and
    // fetched chunks together rebuild it exactly.
    void chunkedFileUpdate() {
        QFETCH(QByteArray, oldContent);
        QFETCH(QByteArray, newContent);
        QFETCH(int, maximumChunksFetched);
        QTemporaryDir folder;
        const QDir directory(folder.path());
        if (!oldContent.isEmpty())
            writeFile(directory.filePath("data/big.bin"), oldContent);
        // A file the build does not list must survive the scan untouched.
        writeFile(directory.filePath("unlisted.txt"), "keep me");

        TTestBuild build;
        build.addChunkedFile("data/big.bin", newContent);
        const TPackageConfigurationReader server = build.reader();
        QVERIFY(server.initializedSuccessfully());

        TFileSize done = 0, total = 0;
        const TPackageDifference difference =
            scan(directory, server, TPackageConfigurationReader(), false, &done, &total);
        QVERIFY2(difference.failure.isEmpty(), qPrintable(difference.failure));
        // Progress counts the bytes of the local file that are read, so with no local copy both
        // done and total stay 0.
        QCOMPARE(total, TFileSize(oldContent.size()));
        QCOMPARE(done, total);
        int chunksFetched = 0;
        for (const auto& file : difference.filesToDownload)
            chunksFetched += int(file.chunksToDownload().size());
        QVERIFY2(chunksFetched <= maximumChunksFetched, qPrintable(QString::number(chunksFetched)));
        // Identical content must leave no file entry at all, not just an entry with an empty chunk
        // list.
        if (oldContent == newContent)
            QVERIFY(difference.filesToDownload.empty());

        fillInDownloads(difference, build, directory);
        QCOMPARE(shared::TSha256::hash(readWholeFile(directory.filePath("data/big.bin"))),
                 shared::TSha256::hash(newContent));
        QCOMPARE(readWholeFile(directory.filePath("unlisted.txt")), QByteArray("keep me"));
    }

    // The unfetchable column is true when the scan reports at least one file it cannot get from
    // the build.
    void wholeFiles_data() {
        QTest::addColumn<QByteArray>("local"); // "<none>" for no local file
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<bool>("withUrl");
        QTest::addColumn<int>("filesToDownload");
        QTest::addColumn<bool>("unfetchable");

        QTest::newRow("identical") << QByteArray("same") << QByteArray("same") << true << 0 << false;
        // "old!" and "new" also differ in length, four bytes against three.
        QTest::newRow("differs") << QByteArray("old!") << QByteArray("new") << true << 1 << false;
        QTest::newRow("missing") << QByteArray("<none>") << QByteArray("new") << true << 1 << false;
        // The content differs but the build gives no url, so nothing can be downloaded and the
        // file is reported as unfetchable instead.
        QTest::newRow("differs, no source") << QByteArray("old!") << QByteArray("new") << false << 0 << true;
        QTest::newRow("identical, no source")
            << QByteArray("same") << QByteArray("same") << false << 0 << false;
        QTest::newRow("empty file, no source") << QByteArray("<none>") << QByteArray() << false << 0 << false;
    }

    void wholeFiles() {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, server);
        QFETCH(bool, withUrl);
        QTemporaryDir folder;
        const QDir directory(folder.path());
        if (local != "<none>")
            writeFile(directory.filePath("f.txt"), local);
        TTestBuild build;
        build.addWholeFile("f.txt", server, withUrl);

        const TPackageDifference difference =
            scan(directory, build.reader(), TPackageConfigurationReader(), false);
        QTEST(int(difference.filesToDownload.size()), "filesToDownload");
        QTEST(!difference.unfetchableFiles.isEmpty(), "unfetchable");
        fillInDownloads(difference, build, directory);
        // An unfetchable file is left as it was, so its content is checked only when nothing was
        // reported.
        if (difference.unfetchableFiles.isEmpty()) {
            QVERIFY(QFileInfo::exists(directory.filePath("f.txt")));
            QCOMPARE(readWholeFile(directory.filePath("f.txt")), server);
        }
    }

    // Content is taken over from another file of the package only when that file is a regular
    // file below real folders of the package: a recorded file reached through a link is not read,
    // even though what the link leads to holds exactly the wanted content.
    void otherFilesAreReadOnlyInsideThePackage_data() {
        QTest::addColumn<QString>("recordedPath");
        QTest::addColumn<QString>("linkPath");   // in the package
        QTest::addColumn<QString>("linkTarget"); // relative to a folder outside the package
        // old.txt in the package is a link to outside.txt, which holds the wanted content.
        QTest::newRow("link to a file") << "old.txt"
                                        << "old.txt"
                                        << "outside.txt";
        // "sub" is a link to the outside folder itself, so sub/old.txt resolves to the old.txt
        // written in it.
        QTest::newRow("link in place of a folder") << "sub/old.txt"
                                                   << "sub"
                                                   << ".";
        QTest::newRow("regular file") << "old.txt" << QString() << QString();
    }

    void otherFilesAreReadOnlyInsideThePackage() {
        QFETCH(QString, recordedPath);
        QFETCH(QString, linkPath);
        QFETCH(QString, linkTarget);
        QTemporaryDir folder, outside;
        const QDir directory(folder.path());
        const QByteArray content = randomBytes(40, 100000);
        writeFile(outside.filePath("outside.txt"), content);
        // Gives the "sub" link a file at sub/old.txt to lead to.
        writeFile(outside.filePath("old.txt"), content);
        if (linkPath.isEmpty())
            writeFile(directory.filePath(recordedPath), content);
        else
            QVERIFY(QFile::link(outside.filePath(linkTarget), directory.filePath(linkPath)));
        TTestBuild oldBuild, newBuild;
        // The recorded configuration claims recordedPath with the content that new.txt needs, so
        // the scan could take new.txt over from it.
        oldBuild.addWholeFile(recordedPath, content);
        newBuild.addWholeFile("new.txt", content);

        const TPackageDifference difference = scan(directory, newBuild.reader(), oldBuild.reader(), false);
        QVERIFY(difference.failure.isEmpty());
        // With a link in the way nothing is taken over: new.txt is downloaded in full and is not
        // created by the scan.
        QCOMPARE(int(difference.filesToDownload.size()), linkPath.isEmpty() ? 0 : 1);
        QCOMPARE(QFileInfo::exists(directory.filePath("new.txt")), linkPath.isEmpty());
        fillInDownloads(difference, newBuild, directory);
        QCOMPARE(readWholeFile(directory.filePath("new.txt")), content);
    }

    // A document that lists one file twice gets it written once, by the configuration's first entry.
    void fileListedTwice() {
        QTemporaryDir folder;
        const QDir directory(folder.path());
        TTestBuild build;
        // "data/x.txt" and "data//x.txt" name the same file on disk but are distinct paths in the
        // document.
        build.addWholeFile("data/x.txt", "first");
        build.addWholeFile("data//x.txt", "second");
        build.addWholeFile("data/x.txt", "third");
        const TPackageDifference difference =
            scan(directory, build.reader(), TPackageConfigurationReader(), false);
        QVERIFY(difference.failure.isEmpty());
        QCOMPARE(int(difference.filesToDownload.size()), 1);
        // The configuration keeps its files ordered by path, so "data//x.txt" is its first entry.
        QCOMPARE(difference.filesToDownload.front().fileData().relativeLocalPath(),
                 QStringLiteral("data//x.txt"));
        fillInDownloads(difference, build, directory);
        // The download fetches the content of the "data//x.txt" entry. It sorts first because,
        // after "data/", the character '/' (0x2F) is below 'x' (0x78).
        QCOMPARE(readWholeFile(directory.filePath("data/x.txt")), QByteArray("second"));
    }

    // The folder stays empty: deletions are derived from the two configurations alone, not from
    // what is on disk.
    void filesToDelete() {
        QTemporaryDir folder;
        TTestBuild oldBuild, newBuild;
        oldBuild.addWholeFile("gone.txt", "a");
        oldBuild.addWholeFile("stays.txt", "b");
        newBuild.addWholeFile("stays.txt", "b");
        const TPackageDifference difference =
            scan(QDir(folder.path()), newBuild.reader(), oldBuild.reader(), false);
        QCOMPARE(int(difference.filesToDelete.size()), 1);
        QCOMPARE(difference.filesToDelete.front().relativeLocalPath(), QStringLiteral("gone.txt"));
        // With no recorded configuration the scan has no list of old files, so nothing is marked
        // for deletion.
        QVERIFY(scan(QDir(folder.path()), newBuild.reader(), TPackageConfigurationReader(), false)
                    .filesToDelete.empty());
    }

    // The fast scan trusts the recorded configuration; the full scan reads the disk.
    void fastScanTrustsRecordedConfiguration() {
        const QByteArray a = randomBytes(11, 12 * MiB), b = randomBytes(12, 12 * MiB),
                         c = randomBytes(13, 12 * MiB);
        const QByteArray c2 = randomBytes(14, 12 * MiB);
        TTestBuild oldBuild, newBuild;
        oldBuild.addChunkedFile("big.bin", a + b + c);
        newBuild.addChunkedFile("big.bin", a + b + c2);

        // Each pass uses a new temporary folder, so the full scan's downloads cannot affect the
        // fast scan.
        for (bool fastScan : {false, true}) {
            QTemporaryDir folder;
            const QDir directory(folder.path());
            QByteArray damaged = a + b + c;
            // Flips bits of a byte 5 MiB into piece b; XOR with 0x55 always changes the byte,
            // while the file keeps its recorded size.
            damaged[a.size() + 5 * MiB] = char(damaged[a.size() + 5 * MiB] ^ 0x55); // inside the middle piece
            writeFile(directory.filePath("big.bin"), damaged);

            const TPackageDifference difference =
                scan(directory, newBuild.reader(), oldBuild.reader(), fastScan);
            QCOMPARE(int(difference.filesToDownload.size()), 1);
            const TFileToDownload& file = difference.filesToDownload.front();
            quint64 bytesToFetch = 0;
            for (int index : file.chunksToDownload())
                bytesToFetch += file.fileData().chunks()[size_t(index)].unpackedFileMetadata().fileSize();
            fillInDownloads(difference, newBuild, directory);
            const bool correct = shared::TSha256::hash(readWholeFile(directory.filePath("big.bin"))) ==
                                 shared::TSha256::hash(a + b + c2);
            if (fastScan) {
                // The damage is not seen: only the changed end is fetched, and the file stays wrong
                // until a verification finds it.
                QVERIFY(!correct);
                // The 8 MiB margin allows for chunk boundaries that do not line up with the 12 MiB
                // pieces.
                QVERIFY(bytesToFetch < quint64(c2.size()) + 8 * MiB);
            } else {
                QVERIFY(correct);
                // The full scan notices the damage, so everything of the changed end is still
                // fetched, together with the damaged chunk.
                QVERIFY(bytesToFetch > quint64(c2.size()) - 8 * MiB);
            }
        }
    }

    // The fast scan reads a file that is missing or whose size differs from its record, since it
    // certainly is not as recorded; otherwise its chunks would count as in place.
    void fastScanReadsFilesThatDifferInSize_data() {
        QTest::addColumn<int>("localSize"); // -1: no local file
        QTest::newRow("missing") << -1;
        // Recorded length is 36 MiB; 20 MiB cuts into piece b, and 40 MiB (a, b, c and part of c
        // again) overruns it.
        QTest::newRow("shorter") << 20 * MiB;
        QTest::newRow("longer") << 40 * MiB;
    }

    void fastScanReadsFilesThatDifferInSize() {
        QFETCH(int, localSize);
        const QByteArray a = randomBytes(41, 12 * MiB), b = randomBytes(42, 12 * MiB),
                         c = randomBytes(43, 12 * MiB);
        TTestBuild oldBuild, newBuild;
        oldBuild.addChunkedFile("big.bin", a + b + c);
        newBuild.addChunkedFile("big.bin", a + b + randomBytes(44, 12 * MiB));
        QTemporaryDir folder;
        const QDir directory(folder.path());
        if (localSize >= 0)
            writeFile(directory.filePath("big.bin"), (a + b + c + c).left(localSize));
        // Fast scan, so only the size rule makes it read the file; with a size mismatch, trusting
        // the record would leave the file wrong.
        const TPackageDifference difference = scan(directory, newBuild.reader(), oldBuild.reader(), true);
        QVERIFY(difference.failure.isEmpty());
        fillInDownloads(difference, newBuild, directory);
        // randomBytes with seed 44 is called again to rebuild the expected content, so equal
        // arguments give equal bytes.
        QCOMPARE(shared::TSha256::hash(readWholeFile(directory.filePath("big.bin"))),
                 shared::TSha256::hash(a + b + randomBytes(44, 12 * MiB)));
    }

    // A recorded configuration that claims content the file does not hold never makes the scan
    // move wrong bytes into place: such a chunk is downloaded.
    void movedChunksAreCheckedBeforeUse() {
        const QByteArray a = randomBytes(21, 12 * MiB), b = randomBytes(22, 12 * MiB);
        const QByteArray block = randomBytes(23, 100 * 1024);
        TTestBuild oldBuild, newBuild;
        oldBuild.addChunkedFile("big.bin", a + b);
        // The leading block shifts every old chunk, so rebuilding the file would require moving
        // recorded chunks.
        newBuild.addChunkedFile("big.bin", block + a + b);
        QTemporaryDir folder;
        const QDir directory(folder.path());
        // The same length as the recorded file, so the fast scan's size rule does not make it read
        // the file, and only checking the bytes of moved chunks prevents wrong content.
        writeFile(directory.filePath("big.bin"),
                  randomBytes(24, a.size() + b.size())); // not what is recorded

        const TPackageDifference difference = scan(directory, newBuild.reader(), oldBuild.reader(), true);
        QVERIFY(difference.failure.isEmpty());
        fillInDownloads(difference, newBuild, directory);
        QCOMPARE(shared::TSha256::hash(readWholeFile(directory.filePath("big.bin"))),
                 shared::TSha256::hash(block + a + b));
    }

    // No x.bin exists in the empty folder and the chunk vector passed is empty; the call must
    // report a problem in difference.failure instead of ending the test process.
    void workerFailureIsReportedNotFatal() {
        QTemporaryDir folder;
        TFileInPackageVector files;
        files.push_back(TFileInPackage("x.bin", TFileMetadata(10, QByteArray(32, 'x')), false, {0, 7},
                                       TChunkInPackage()));
        TPackageDifference difference;
        TPackageScanner::FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
            files, TChunkInPackageVector(), {}, {}, false, QDir(folder.path()), m_Helper, {}, difference);
        QVERIFY(!difference.failure.isEmpty());
    }

    // A file whose content is already the build's gets the build's execute bit, set or taken away:
    // from the scan (a whole file that is read, a chunked file the fast scan trusts) and from the
    // verification.
    void executeBitsFollowTheBuild_data() {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("throughVerification");
        QTest::newRow("whole file gains it") << false << true << false;
        QTest::newRow("whole file loses it") << false << false << false;
        QTest::newRow("chunked file gains it, fast scan") << true << true << false;
        QTest::newRow("chunked file loses it, fast scan") << true << false << false;
        QTest::newRow("verification gives it") << false << true << true;
        QTest::newRow("verification takes it") << false << false << true;
    }
    void executeBitsFollowTheBuild() {
        QFETCH(bool, chunked);
        QFETCH(bool, executable);
        QFETCH(bool, throughVerification);
        // Static, so the 24 MiB content is generated once and shared by the chunked rows.
        static const QByteArray large = randomBytes(41, 24 * MiB);
        const QByteArray content = chunked ? large : QByteArray("#!/bin/sh\necho tool\n");
        TTestBuild before, after;
        if (chunked) {
            // The recorded build has the opposite bit, so only the permissions differ between the
            // two builds.
            before.addChunkedFile("bin/tool", content, !executable);
            after.addChunkedFile("bin/tool", content, executable);
        } else {
            before.addWholeFile("bin/tool", content, true, !executable);
            after.addWholeFile("bin/tool", content, true, executable);
        }
        QTemporaryDir folder;
        const QDir directory(folder.path());
        const QString path = directory.filePath("bin/tool");
        writeFile(path, content);
        const QFileDevice::Permissions plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const QFileDevice::Permissions executeBits =
            QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // The disk starts with the opposite of the wanted execute bits, so passing needs an actual
        // change in either direction.
        QVERIFY(QFile::setPermissions(path, executable ? plain : plain | executeBits));

        if (throughVerification) {
            QVERIFY(TPackageScanner::VerifyPackage(directory, m_Helper, after.reader().containedFiles(), {}));
        } else {
            // Chunked rows use the fast scan, which trusts the recorded chunks; whole-file rows
            // use the full scan, which reads the file.
            const TPackageDifference difference = scan(directory, after.reader(), before.reader(), chunked);
            QVERIFY2(difference.failure.isEmpty(), qPrintable(difference.failure));
            QVERIFY(difference.filesToDownload.empty());
        }
        QCOMPARE(QFile::permissions(path) & executeBits,
                 executable ? executeBits : QFileDevice::Permissions());
        // Only the execute bits may change; read and write bits and the content must stay.
        QCOMPARE(QFile::permissions(path) & plain, plain);
        QCOMPARE(readWholeFile(path), content);
    }

    void verification() {
        QTemporaryDir folder;
        const QDir directory(folder.path());
        TTestBuild build;
        const QByteArray large = randomBytes(31, 25 * MiB);
        build.addWholeFile("a.bin", large);
        build.addWholeFile("sub/b.txt", "hello");
        writeFile(directory.filePath("a.bin"), large);
        writeFile(directory.filePath("sub/b.txt"), "hello");
        const TFileInPackageVector files = build.reader().containedFiles();

        TFileSize done = 0, total = 0;
        QMutex mutex;
        const auto progress = [&](TFileSize d, TFileSize t) {
            QMutexLocker locker(&mutex);
            QVERIFY(d >= done);
            done = d;
            total = t;
        };
        // Progress must never go backwards between calls.
        QVERIFY(TPackageScanner::VerifyPackage(directory, m_Helper, files, progress));
        // 25 MiB plus the five bytes of "hello", 26214405 bytes in total.
        QCOMPARE(done, TFileSize(large.size() + 5));
        QCOMPARE(total, done);
        // An empty file list always verifies.
        QVERIFY(TPackageScanner::VerifyPackage(directory, m_Helper, TFileInPackageVector(), {}));

        // Same length with one changed byte, so the check has to compare content, not just size.
        writeFile(directory.filePath("sub/b.txt"), "hellO");
        QVERIFY(!TPackageScanner::VerifyPackage(directory, m_Helper, files, {}));
        QFile::remove(directory.filePath("sub/b.txt"));
        QVERIFY(!TPackageScanner::VerifyPackage(directory, m_Helper, files, {}));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestPackageScan)
#include "tst_packagescan.moc"
