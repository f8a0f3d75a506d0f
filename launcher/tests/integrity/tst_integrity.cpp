// The installation keeps to its package folder whatever the disk, the documents or the server
// hold: planted links, special files and folders, hostile documents and hostile servers, and two
// runs on one folder. Builds are made in memory and served by the fault server on 127.0.0.1.
#include "faultyhttpserver.h"
#include "installationsupport.h"
#include "launcher/installation/chunking.h"
#include "launcher/installation/packageinstallation.h"
#include "shared/downloadpool.h"
#include "shared/sha256.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <map>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

constexpr int MiB = 1024 * 1024;

// Lower-case hex of the SHA-256 of the bytes, used both as the unpackedhash value and as the name
// part of unit URLs, so equal content always gets the same URL and is stored and served once.
QString hexDigest(const QByteArray& content) {
    return QString::fromLatin1(shared::TSha256::hash(content).toHex());
}

// A build made in memory: files cut into content-defined chunks (as the publisher cuts them) or
// kept as one unit, and the package document that lists them.
class TBuild {
public:
    // Feeds the content to splitIntoChunks through a reader lambda that keeps its own position,
    // registers every chunk it emits through addChunk, and writes the returned indices into the
    // file entry in emission order.
    void addChunkedFile(const QString& path, const QByteArray& content) {
        QJsonArray indices;
        splitIntoChunks(
            DEFAULT_CHUNK_AVERAGE,
            [&, position = 0](char* buffer, qint64 maxSize) mutable -> qint64 {
                // Copies at most maxSize bytes from the current position; once the whole content
                // has been handed over, the remaining size is 0 and so is the return value.
                const qint64 count = std::min<qint64>(maxSize, content.size() - position);
                memcpy(buffer, content.constData() + position, static_cast<size_t>(count));
                position += static_cast<int>(count);
                return count;
            },
            [&](const char* data, quint64 length) {
                // The chunk bytes are copied into a QByteArray; addChunk gives the index of an
                // existing chunk entry when identical bytes were already added.
                indices.append(addChunk(QByteArray(data, int(length))));
            });
        // With a single chunk the chunked path would behave like a whole-unit file, so the content
        // must be large enough to cut at least twice.
        QVERIFY2(indices.size() >= 2, "test content must span several chunks");
        QJsonObject file = fileObject(path, content);
        file.insert("chunks", indices);
        m_Files.append(file);
        m_Contents[path] = content;
    }

    // The file is fetched as one unit under f/<digest>; its expected bytes are recorded for
    // installInto and for later comparisons.
    void addWholeFile(const QString& path, const QByteArray& content) {
        m_Files.append(wholeFileObject(path, content));
        m_Contents[path] = content;
    }

    // A file entry fetched as one unit, as a document writes it.
    QJsonObject wholeFileObject(const QString& path, const QByteArray& content) {
        // Two files with the same bytes share one unit: the second assignment overwrites the map
        // entry with identical content.
        const QString url = QStringLiteral("f/") + hexDigest(content);
        m_Units[url] = content;
        QJsonObject file = fileObject(path, content);
        file.insert("url", url);
        // Units are stored unpacked, so packedsize equals the content size.
        file.insert("unpack", false);
        file.insert("packedsize", content.size());
        return file;
    }

    // Chunks and files appear in the order they were added, so chunk 0 is the first chunk of the
    // first chunked file.
    QJsonObject document() const { return {{"version", "1"}, {"chunks", m_Chunks}, {"files", m_Files}}; }

    // The document is serialised to JSON and given as the new document's text; the same base URL
    // is passed for both URL arguments, the one that serveOn's prefix also names.
    static TPackageConfigurationReader reader(const QJsonObject& document, const QUrl& base) {
        return TPackageConfigurationReader(QJsonDocument(document).toJson(), QByteArray(), base, base);
    }
    TPackageConfigurationReader reader(const QUrl& base) const { return reader(document(), base); }

    // Every unit, chunk or whole file, gets a single answer at prefix + its relative URL, delayed
    // by delayMs; the same unit may be served under several prefixes.
    void serveOn(TFaultyHttpServer& server, const QString& prefix, int delayMs = 0) const {
        for (const auto& unit : m_Units)
            server.setAnswers(prefix + unit.first,
                              {TFaultyHttpServer::delayed(delayMs, TFaultyHttpServer::ok(unit.second))});
    }

    // Writes the build into a folder as an installation would leave it.
    void installInto(const QString& folder) const {
        // Parent folders are created first; Truncate makes a rerun over an existing file replace
        // its bytes rather than leave a longer tail.
        for (const auto& file : m_Contents) {
            const QString path = folder + QLatin1Char('/') + file.first;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(out.write(file.second), qint64(file.second.size()));
        }
    }

    const std::map<QString, QByteArray>& contents() const { return m_Contents; }

private:
    // The first time a digest appears, the chunk is appended to the document's chunk list and its
    // index remembered; repeats return that index. Example: content whose third chunk equals its
    // first yields indices [0, 1, 0] and two chunk entries.
    int addChunk(const QByteArray& content) {
        const QString url = QStringLiteral("c/") + hexDigest(content);
        if (!m_Units.count(url)) {
            m_Units[url] = content;
            m_ChunkIndex[url] = m_Chunks.size();
            m_Chunks.append(QJsonObject{{"url", url},
                                        {"unpack", false},
                                        {"packedsize", content.size()},
                                        {"unpackedsize", content.size()},
                                        {"unpackedhash", hexDigest(content)}});
        }
        return m_ChunkIndex[url];
    }

    // Keys shared by chunked and whole-unit entries: the relative path, the size and the digest of
    // the full file.
    static QJsonObject fileObject(const QString& path, const QByteArray& content) {
        return QJsonObject{
            {"localfile", path}, {"unpackedsize", content.size()}, {"unpackedhash", hexDigest(content)}};
    }

    // Chunk entries of the document, indexed by the numbers stored in the files' chunks arrays.
    QJsonArray m_Chunks;
    QJsonArray m_Files;
    // Relative unit URL (c/<digest> or f/<digest>) to the bytes served for it.
    std::map<QString, QByteArray> m_Units;
    // Relative chunk URL to its position in m_Chunks, used to deduplicate chunks.
    std::map<QString, int> m_ChunkIndex;
    // Relative file path to the bytes the file must hold after an installation.
    std::map<QString, QByteArray> m_Contents;
};

// Everything below a folder, seen without following links: kind, link target or content.
std::map<QString, QByteArray> snapshot(const QString& root) {
    // System makes FIFOs and other special files visible, Hidden makes dot entries visible;
    // without FollowSymlinks the iterator does not descend through a linked folder, so a link is
    // recorded once by its target.
    std::map<QString, QByteArray> entries;
    QDirIterator iterator(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        const QFileInfo info = iterator.fileInfo();
        QByteArray value;
        // The link test comes first because isDir and isFile follow links and would describe the
        // target instead.
        if (info.isSymLink())
            value = "link " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            value = "folder";
        else if (info.isFile())
            value = "file " + readWholeFile(path);
        else
            value = "special";
        // Keys are relative to the root, so two snapshots of the same folder taken before and
        // after a run compare directly with ==.
        entries[QDir(root).relativeFilePath(path)] = value;
    }
    return entries;
}

// lstat does not follow a final link, so a link to a regular file or a FIFO at the path both give
// false, unlike QFileInfo::isFile.
bool isRegularFile(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Peak resident memory of this process, as the system accounts it (bytes).
qint64 peakResidentBytes() {
    // The factor 1024 takes ru_maxrss as kilobytes; the value is a high-water mark for the whole
    // process and never falls.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

struct TOutcome {
    // False only when neither signal arrived before the timeout.
    bool ended = false;
    bool installed = false;
    QString failure; // the text of diskAccessFailed
    qint64 milliseconds = 0;
};

// Waits until a run reports the end of its download phase or a disk access failure.
TOutcome waitForEnd(TPackageInstallation& run, const std::function<void()>& start, int timeoutMs = 120000) {
    QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
    QSignalSpy failed(&run, &TPackageInstallation::diskAccessFailed);
    QElapsedTimer timer;
    timer.start();
    start();
    while (finished.isEmpty() && failed.isEmpty() && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    TOutcome outcome;
    outcome.milliseconds = timer.elapsed();
    outcome.ended = !finished.isEmpty() || !failed.isEmpty();
    // A finished download phase alone does not count: the run must also report no installation
    // error, which lets hostileServer see a finished but failed run as not installed.
    outcome.installed = !finished.isEmpty() && run.isInstalledWithoutError();
    if (!failed.isEmpty())
        outcome.failure = failed.first().first().toString();
    return outcome;
}

// A gzip stream that inflates to the given number of MiB of zeros, made without holding them:
// one fully flushed deflate block of 1 MiB of zeros, repeated, then the final block and a trailer
// with the right checksum and length.
QByteArray gzipBombOfZeros(int mebibytes) {
    // Window bits 15 + 16 select the gzip wrapper; if initialisation fails the result is empty.
    const QByteArray zeros(MiB, '\0');
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // Each call compresses the whole input into a 2 MiB buffer and keeps only the bytes produced;
    // Z_FULL_FLUSH ends the output on a byte boundary and resets the history, so a later block
    // never refers back to earlier data.
    const auto deflateOnce = [&](const QByteArray& input, int flush) {
        QByteArray output(2 * MiB, Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        deflate(&stream, flush);
        output.truncate(output.size() - int(stream.avail_out));
        return output;
    };
    // The first call also emits the gzip header, so it carries the first MiB; the second call's
    // output is a self-contained block that stands for one MiB wherever it is repeated.
    const QByteArray headerAndFirst = deflateOnce(zeros, Z_FULL_FLUSH);
    const QByteArray block = deflateOnce(zeros, Z_FULL_FLUSH);
    // Z_FINISH with no input emits the final block and an 8-byte trailer describing only the 2 MiB
    // actually compressed; that trailer is cut off and replaced below.
    const QByteArray end = deflateOnce(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    QByteArray bomb = headerAndFirst;
    // Starts at 1 because headerAndFirst already covers the first MiB: 1024 MiB gives the first
    // part plus 1023 copies of the block.
    for (int i = 1; i < mebibytes; ++i)
        bomb += block;
    bomb += end.left(end.size() - 8);
    // The CRC is folded over the same MiB of zeros once per MiB of declared output, giving the
    // checksum of the full stream without holding it.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int i = 0; i < mebibytes; ++i)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    // The gzip length field is the size modulo 2^32; the product is taken in 64 bits so large
    // counts do not overflow int, and 1024 MiB is 2^30, which fits.
    const quint32 length = quint32(quint64(mebibytes) * MiB);
    // Both trailer fields are written little-endian, CRC first, as gzip requires.
    for (quint32 value : {quint32(crc), length})
        for (int shift = 0; shift < 32; shift += 8)
            bomb += char((value >> shift) & 0xff);
    return bomb;
}

using TDocumentChange = std::function<void(QJsonObject&, TBuild&)>;

} // namespace

// Needed so QTest::addColumn and QFETCH can carry these types in test data.
Q_DECLARE_METATYPE(TDocumentChange)
Q_DECLARE_METATYPE(TFaultyHttpServer::TAnswer)

class TestIntegrity : public QObject {
    Q_OBJECT

private:
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;
    // Shared by every test; its attempt counters are cumulative, so tests compare totals taken
    // before and after a run.
    TFaultyHttpServer m_Server;
    // The installed build and the new one; made on first use (they hold tens of MiB).
    std::unique_ptr<TBuild> m_Old, m_New;

    QUrl base(const QString& prefix) const { return m_Server.url(prefix); }

    // Both builds are made and served once and then reused by later rows.
    void makeBuilds() {
        if (m_Old)
            return;
        const QByteArray large = randomBytes(1, 24 * MiB);
        QByteArray changed = large;
        // XOR with 0x5a changes every one of 4096 bytes at the 12 MiB mark, so only chunks near
        // the middle differ and the rest of the new big.bin reuses the old chunks.
        for (int i = 0; i < 4096; ++i)
            changed[12 * MiB + i] = char(changed[12 * MiB + i] ^ 0x5a);
        m_Old = std::make_unique<TBuild>();
        m_Old->addChunkedFile("big.bin", large);
        m_Old->addWholeFile("small.txt", "small, old");
        m_Old->addWholeFile("data/x.txt", "x, old");
        // Absent from the new build, so an update must remove it.
        m_Old->addWholeFile("data/dropped.txt", "dropped by the new build");
        m_New = std::make_unique<TBuild>();
        m_New->addChunkedFile("big.bin", changed);
        m_New->addWholeFile("small.txt", "small, new");
        m_New->addWholeFile("data/x.txt", "x, new");
        // A file at a path where the player-folder row plants a folder.
        m_New->addWholeFile("saves", "a file where players may keep a folder");
        m_Old->serveOn(m_Server, "/old/");
        m_New->serveOn(m_Server, "/new/");
    }

    // Each run uses the same filesystem helper and targets the given folder.
    std::unique_ptr<TPackageInstallation> makeRun(const QString& folder) {
        auto run = std::make_unique<TPackageInstallation>(nullptr, m_Helper);
        run->setInstallationBaseDirectory(QDir(folder));
        return run;
    }

private slots:
    void initTestCase() {
        m_Home.applyToThisProcess();
        qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<quarn::launcher::TPackage>");
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
        // Every test fetches from this server, so it must already be listening.
        QVERIFY(m_Server.isListening());
    }

    // Measured first, before the larger builds of the other tests raise the process's peak.
    void hostileServer_data() {
        QTest::addColumn<TFaultyHttpServer::TAnswer>("answer");
        QTest::newRow("endless body") << TFaultyHttpServer::endless();
        QTest::newRow("oversized Content-Length") << TFaultyHttpServer::oversized();
        // 1 GiB of zeros in about 1 MiB, sent as gzip although identity was asked for.
        QTest::newRow("gzip bomb") << TFaultyHttpServer::encoded(gzipBombOfZeros(1024));
        QTest::newRow("one byte a second") << TFaultyHttpServer::drip();
    }

    // Each hostile answer ends the run as a failed download within a bounded time, and the process
    // grows by less than PEAK_GROWTH_BOUND, while an unbounded body would take gigabytes.
    void hostileServer() {
        QFETCH(TFaultyHttpServer::TAnswer, answer);
        constexpr qint64 PEAK_GROWTH_BOUND = 128ll * MiB;
        // One prefix per row, spaces replaced, e.g. /hostile/endless-body/, so each row's answer
        // is the only one at its URL.
        const QString prefix = QStringLiteral("/hostile/%1/").arg(QTest::currentDataTag()).replace(' ', '-');
        TBuild build;
        // The build's serveOn is never called, so the hostile answer is the only thing served for
        // this unit.
        const QJsonObject file = build.wholeFileObject("payload.bin", randomBytes(7, MiB));
        m_Server.setAnswers(prefix + file.value("url").toString(), {answer});
        QJsonObject document = build.document();
        // The file list is replaced by this one entry, and the chunk list is empty because nothing
        // was chunked.
        document.insert("files", QJsonArray{file});

        QTemporaryDir folder;
        auto run = makeRun(folder.path());
        // A window of one second keeps the test short; a byte a second is far below its minimum.
        run->downloadPool()->setMinimumTransferRate(4096, 1000);
        const qint64 peakBefore = peakResidentBytes();
        const TOutcome outcome = waitForEnd(*run, [&] {
            // An empty old reader means nothing counts as installed before the run.
            run->startScan(TPackageConfigurationReader(), TBuild::reader(document, base(prefix)), false);
        });
        const qint64 growth = peakResidentBytes() - peakBefore;
        qInfo() << QTest::currentDataTag() << "ended after" << outcome.milliseconds << "ms, peak grew by"
                << growth / 1024 << "KiB";
        QVERIFY(outcome.ended);
        // The run must fail as a download, not through a disk access failure.
        QVERIFY(outcome.failure.isEmpty());
        QVERIFY(!outcome.installed);
        QCOMPARE(run->installationErrorReason(), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        // The peak never falls, so the difference counts only what this row added above the
        // earlier high-water mark.
        QVERIFY2(growth < PEAK_GROWTH_BOUND, qPrintable(QString::number(growth)));
    }

    // installs is false only for the row where the player's folder stands at a path the new build
    // needs as a file.
    void hostileLayout_data() {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("installs");
        QTest::newRow("chunked file is a link to a larger outside file") << "chunked link" << true;
        QTest::newRow("whole-unit file is a link") << "whole link" << true;
        QTest::newRow("folder is a link") << "folder link" << true;
        QTest::newRow("player's folder where the build has a file") << "player folder" << false;
        QTest::newRow("FIFO at a chunked path") << "fifo" << true;
    }

    // An installed build with something planted is updated; nothing in the sentinel folder (or the
    // player's folder) changes, and a successful update leaves real files with the new content.
    void hostileLayout() {
        QFETCH(QString, plant);
        QFETCH(bool, installs);
        makeBuilds();
        QTemporaryDir root;
        const QString package = root.path() + "/package";
        const QString sentinel = root.path() + "/sentinel";
        QDir().mkpath(sentinel);
        m_Old->installInto(package);
        // Whatever stands at the link path, file or folder, is removed before the symbolic link is
        // made.
        const auto linkTo = [](const QString& target, const QString& link) {
            QFile::remove(link);
            QDir(link).removeRecursively();
            QVERIFY(QFile::link(target, link));
        };
        if (plant == "chunked link") {
            QFile user(sentinel + "/user.dat");
            QVERIFY(user.open(QIODevice::WriteOnly));
            // The outside file starts with the old big.bin bytes and is longer, so following the
            // link would find the old chunks at its start.
            user.write(m_Old->contents().at("big.bin") + QByteArray("the player's own data behind it"));
            user.close();
            linkTo(sentinel + "/user.dat", package + "/big.bin");
        } else if (plant == "whole link") {
            QFile notes(sentinel + "/notes.txt");
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("notes of the player");
            notes.close();
            linkTo(sentinel + "/notes.txt", package + "/small.txt");
        } else if (plant == "folder link") {
            // The real data folder moves into the sentinel and the package keeps only a link to
            // it.
            QVERIFY(QDir(package + "/data").rename(package + "/data", sentinel + "/data"));
            linkTo(sentinel + "/data", package + "/data");
        } else if (plant == "player folder") {
            QDir().mkpath(package + "/saves/slot1");
            QFile save(package + "/saves/slot1/game.sav");
            QVERIFY(save.open(QIODevice::WriteOnly));
            save.write("a saved game");
        } else if (plant == "fifo") {
            // A FIFO replaces big.bin; opening it to read blocks until a writer appears.
            QFile::remove(package + "/big.bin");
            QCOMPARE(::mkfifo(QFile::encodeName(package + "/big.bin").constData(), 0600), 0);
        }
        // For the player-folder row the guarded tree is the player's saves folder; otherwise it is
        // the sentinel.
        const QString guarded = plant == "player folder" ? package + "/saves" : sentinel;
        const auto before = snapshot(guarded);

        auto run = makeRun(package);
        const TOutcome outcome = waitForEnd(
            *run, [&] { run->startScan(m_Old->reader(base("/old/")), m_New->reader(base("/new/")), false); });
        QVERIFY(outcome.ended);
        QVERIFY(snapshot(guarded) == before);
        if (!installs) {
            // The message must name the player's folder that stands in the way.
            QVERIFY2(outcome.failure.contains(package + "/saves"), qPrintable(outcome.failure));
            return;
        }
        QVERIFY2(outcome.installed, qPrintable(outcome.failure));
        // Each new file must be a regular file, not a link or FIFO, and hold exactly the new
        // bytes.
        for (const auto& file : m_New->contents()) {
            const QString path = package + '/' + file.first;
            QVERIFY2(isRegularFile(path), qPrintable(path));
            QCOMPARE(readWholeFile(path), file.second);
        }
        // In the folder-link row the old dropped.txt lay behind the link, inside the sentinel, so
        // its absence is not required there.
        QVERIFY(!QFileInfo::exists(package + "/data/dropped.txt") || plant == "folder link");
    }

    void hostileDocument_data() {
        QTest::addColumn<TDocumentChange>("change");
        QTest::addColumn<QString>("reason");
        // Adds a whole-unit entry with the bytes "planted" and records its unit in the passed
        // build so it can be served.
        const auto addFile = [](const QString& path) {
            return TDocumentChange([path](QJsonObject& document, TBuild& build) {
                QJsonArray files = document.value("files").toArray();
                files.append(build.wholeFileObject(path, "planted"));
                document.insert("files", files);
            });
        };
        // Changes one key of chunk 0, which is the first chunk of big.bin.
        const auto setChunk = [](const char* key, const QJsonValue& value) {
            return TDocumentChange([key, value](QJsonObject& document, TBuild&) {
                QJsonArray chunks = document.value("chunks").toArray();
                QJsonObject chunk = chunks.at(0).toObject();
                chunk.insert(key, value);
                chunks.replace(0, chunk);
                document.insert("chunks", chunks);
            });
        };
        // Changes one key in every file entry with the given path.
        const auto setFile = [](const QString& path, const char* key, const QJsonValue& value) {
            return TDocumentChange([path, key, value](QJsonObject& document, TBuild&) {
                QJsonArray files = document.value("files").toArray();
                for (int i = 0; i < files.size(); ++i) {
                    QJsonObject file = files.at(i).toObject();
                    if (file.value("localfile").toString() == path) {
                        file.insert(key, value);
                        files.replace(i, file);
                    }
                }
                document.insert("files", files);
            });
        };
        // The reason column is a piece of text the failure message must contain.
        QTest::newRow("marker name") << addFile("package.json") << "launcher's own files";
        QTest::newRow("marker name in other letter case")
            << addFile("Partial-Package.JSON") << "launcher's own files";
        QTest::newRow("forced-patch marker") << addFile("./FORCE_PATCH") << "launcher's own files";
        QTest::newRow("file in the folder of set-aside chunks")
            << addFile(".chunk-spool/data.bin") << "set-aside chunks";
        QTest::newRow("case twins") << addFile("DATA/X.txt") << "two files";
        // The same visible name, once with a precomposed é and once with e plus a combining acute
        // accent, equal after Unicode normalisation.
        QTest::newRow("normalisation twins") << TDocumentChange([addFile](QJsonObject& d, TBuild& b) {
            addFile(QStringLiteral("caf\u00e9.txt"))(d, b);
            addFile(QStringLiteral("cafe\u0301.txt"))(d, b);
        }) << "two files";
        QTest::newRow("a file and a folder") << addFile("small.txt/inner") << "also a folder";
        QTest::newRow("negative chunk size") << setChunk("unpackedsize", -5) << "not a whole number";
        // 1e30 is far beyond any integer range.
        QTest::newRow("huge chunk size") << setChunk("unpackedsize", 1e30) << "not a whole number";
        QTest::newRow("chunk above 64 MiB") << setChunk("unpackedsize", 64.0 * MiB + 1) << "a chunk holds";
        QTest::newRow("fractional file size")
            << setFile("small.txt", "unpackedsize", 10.5) << "not a whole number";
        // big.bin's chunks add up to 24 MiB, not 1000.
        QTest::newRow("chunks sum to another size") << setFile("big.bin", "unpackedsize", 1000) << "hold";
        // 62 hex characters are 31 bytes, one short of a SHA-256 digest.
        QTest::newRow("digest of 31 bytes") << setChunk("unpackedhash", QString(62, 'a')) << "digest of 31";
        QTest::newRow("file: chunk URL") << setChunk("url", "file:///etc/passwd") << "only http and https";
        QTest::newRow("data: chunk URL")
            << setChunk("url", "data:application/octet-stream;base64,AAAA") << "only http and https";
        QTest::newRow("file: unit URL")
            << setFile("small.txt", "url", "file:///etc/hostname") << "only http and https";
    }

    // A hostile document fails the run with its reason before anything is fetched or changed: the
    // installed build stays byte for byte as it was.
    void hostileDocument() {
        QFETCH(TDocumentChange, change);
        QFETCH(QString, reason);
        makeBuilds();
        QTemporaryDir root;
        const QString package = root.path() + "/package";
        // The new build is already installed, so a faithful document would need nothing fetched.
        m_New->installInto(package);
        const auto before = snapshot(package);
        // Units of planted files are served, so a run that ignored the document's fault would
        // reach the server and change the attempt count.
        TBuild extra;
        QJsonObject document = m_New->document();
        change(document, extra);
        extra.serveOn(m_Server, "/new/");
        const int attemptsBefore = m_Server.totalAttempts();

        auto run = makeRun(package);
        const TOutcome outcome = waitForEnd(*run, [&] {
            // The unmodified document stands for the installed build.
            run->startScan(m_New->reader(base("/new/")), TBuild::reader(document, base("/new/")), false);
        });
        QVERIFY(outcome.ended);
        QVERIFY2(outcome.failure.contains(reason), qPrintable(outcome.failure));
        QCOMPARE(m_Server.totalAttempts(), attemptsBefore);
        QVERIFY(snapshot(package) == before);
    }

    // Two runs on one folder: the second waits for the lock, gives up with a clear message, and the
    // folder ends as the first run's build, which a fast scan and a full verification both accept.
    void twoRunsOnOneFolder() {
        TBuild v2, v4;
        v2.addWholeFile("a.bin", randomBytes(2, MiB));
        v2.addWholeFile("b.txt", "build 2");
        v4.addWholeFile("a.bin", randomBytes(4, MiB));
        v4.addWholeFile("b.txt", "build 4");
        v4.addWholeFile("c.txt", "only in build 4");
        // Slow answers keep the first run busy while the second one waits.
        v2.serveOn(m_Server, "/v2/", 1500);
        v4.serveOn(m_Server, "/v4/");

        QTemporaryDir root;
        const QString package = root.path() + "/package";
        auto first = makeRun(package);
        auto second = makeRun(package);
        // 300 ms is well below the 1500 ms delay of the first run's answers, so the second run
        // gives up while the first still holds the folder.
        second->setFolderLockTimeout(300);
        QSignalSpy firstDone(first.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy firstFailed(first.get(), &TPackageInstallation::diskAccessFailed);
        QSignalSpy secondDone(second.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy secondFailed(second.get(), &TPackageInstallation::diskAccessFailed);
        first->startScan(TPackageConfigurationReader(), v2.reader(base("/v2/")), false);
        second->startScan(TPackageConfigurationReader(), v4.reader(base("/v4/")), false);
        QTRY_VERIFY_WITH_TIMEOUT(!firstDone.isEmpty() || !firstFailed.isEmpty(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!secondDone.isEmpty() || !secondFailed.isEmpty(), 120000);
        QVERIFY(first->isInstalledWithoutError());
        QVERIFY(firstFailed.isEmpty());
        QVERIFY(secondDone.isEmpty());
        QCOMPARE(secondFailed.size(), 1);
        QVERIFY(secondFailed.first().first().toString().contains("Another installation"));
        // Giving up must come before any fetch of the second build.
        QCOMPARE(m_Server.attempts(QStringLiteral("/v4/f/") + hexDigest(v4.contents().at("a.bin"))), 0);
        // The owner writes its markers here, then lets the folder go.
        first->releaseInstallationFolder();

        // After release the folder holds exactly the v2 files as regular files: nothing of v4 such
        // as c.txt, and no other entry.
        std::map<QString, QByteArray> expected;
        for (const auto& file : v2.contents())
            expected[file.first] = "file " + file.second;
        QVERIFY(snapshot(package) == expected);

        // With old and new the same build and the fast scan on, an installed folder must be
        // accepted without any request to the server.
        const int attemptsBefore = m_Server.totalAttempts();
        auto check = makeRun(package);
        const TOutcome fast = waitForEnd(
            *check, [&] { check->startScan(v2.reader(base("/v2/")), v2.reader(base("/v2/")), true); });
        QVERIFY(fast.installed);
        QCOMPARE(m_Server.totalAttempts(), attemptsBefore);
        // The spy exists before verify is called, so an early verificationFinished is not missed.
        QSignalSpy verified(check.get(), &TPackageInstallation::verificationFinished);
        check->verify(v2.reader(base("/v2/")), true);
        QTRY_VERIFY_WITH_TIMEOUT(!verified.isEmpty(), 60000);
        QVERIFY(check->isInstalledWithoutError());
    }
};

// Runs the tests under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestIntegrity)
#include "tst_integrity.moc"
