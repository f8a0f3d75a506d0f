// Units as another publisher's tool stores them, installed from nginx on 127.0.0.1: random
// (incompressible) content in containers made by the real encoders for every decoded codec, codec
// 0 containers with long padding, as chunks of a chunk list and as whole-file units; bodies larger
// than any container of their unit are still cut off; and empty files described by a 0-byte
// chunk install and update. Nothing here is made by orvane-publish.
#include "containerencoder.h"
#include "foreignbuild.h"
#include "installationsupport.h"
#include "launcher/download/packagefiledownloader.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/installation/packagescan.h"
#include "nginxfixture.h"
#include "shared/compressionhelper.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <functional>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;

// One stored unit: its codec, the length of its random content and the zero bytes before the
// container's header.
struct TUnitShape {
    EContainerCodec codec = CONTAINER_CODEC_RAW;
    int size = 0;
    int padding = 0;
    bool operator<(const TUnitShape& other) const {
        return std::tie(codec, size, padding) < std::tie(other.codec, other.size, other.padding);
    }
};

struct TUnitCase {
    QByteArray name;
    TUnitShape shape;
    bool wholeFile;
    bool declarePackedSize;
};

// The rows of the installation table. Every unit a publisher may store must install; the 16 MiB
// rows are the largest chunks the launcher's own publisher cuts.
const std::vector<TUnitCase>& unitCases() {
    static const std::vector<TUnitCase> cases = [] {
        std::vector<TUnitCase> list;
        const std::pair<EContainerCodec, const char*> codecs[] = {{CONTAINER_CODEC_DEFLATE, "codec 3"},
                                                                  {CONTAINER_CODEC_LZIP, "codec 4"},
                                                                  {CONTAINER_CODEC_LZMA20, "codec 5"},
                                                                  {CONTAINER_CODEC_LZMA25, "codec 10"}};
        const std::pair<int, const char*> sizes[] = {
            {300 * KiB, "300 KiB"}, {MiB, "1 MiB"}, {16 * MiB, "16 MiB"}};
        for (const auto& codec : codecs) {
            for (const auto& size : sizes)
                list.push_back({QByteArray(codec.second) + ", " + size.second + " of random bytes",
                                {codec.first, size.first, 0},
                                false,
                                true});
        }
        list.push_back(
            {"codec 0, 5000 bytes of padding", {CONTAINER_CODEC_RAW, 300 * KiB, 5000}, false, true});
        list.push_back({"codec 0, 5000 bytes of padding, no packedsize",
                        {CONTAINER_CODEC_RAW, 300 * KiB, 5000},
                        false,
                        false});
        list.push_back({"codec 0, 1 MiB of padding, packedsize declared",
                        {CONTAINER_CODEC_RAW, 300 * KiB, MiB},
                        false,
                        true});
        list.push_back(
            {"codec 10, 16 MiB, no packedsize", {CONTAINER_CODEC_LZMA25, 16 * MiB, 0}, false, false});
        list.push_back({"whole file, codec 3, 16 MiB", {CONTAINER_CODEC_DEFLATE, 16 * MiB, 0}, true, true});
        list.push_back({"whole file, codec 4, 1 MiB", {CONTAINER_CODEC_LZIP, MiB, 0}, true, true});
        list.push_back(
            {"whole file, codec 5, 1 MiB, no packedsize", {CONTAINER_CODEC_LZMA20, MiB, 0}, true, false});
        list.push_back({"whole file, codec 0, 5000 bytes of padding",
                        {CONTAINER_CODEC_RAW, 300 * KiB, 5000},
                        true,
                        false});
        return list;
    }();
    return cases;
}

struct TOutcome {
    bool ended = false;
    bool installed = false;
    EPackageDownloaderError error = PACKAGE_DOWNLOADER_ERROR_NONE;
    TFailureReason failure;
    QString diskFailure; // the text of diskAccessFailed
};

using TBuildMaker = std::function<void(TForeignBuild&)>;

} // namespace

Q_DECLARE_METATYPE(TUnitCase)
Q_DECLARE_METATYPE(TBuildMaker)

class TestForeignUnits : public QObject {
    Q_OBJECT

private:
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;
    QTemporaryDir m_Work;
    std::unique_ptr<TNginxFixture> m_Server;
    QByteArray m_Random; // 16 MiB, seeded; units take its beginning
    std::map<TUnitShape, QByteArray> m_Containers;
    int m_BuildCount = 0;

    QString webFolder(const QString& name) const { return m_Work.filePath(QStringLiteral("web/") + name); }
    QUrl webUrl(const QString& name) const { return m_Server->url(name + QLatin1Char('/')); }

    // Runs one installation or update of the folder and waits for its end.
    TOutcome install(const QString& folder, const TPackageConfigurationReader& installed,
                     const TPackageConfigurationReader& build) {
        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(QDir(folder));
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        QSignalSpy refused(&run, &TPackageInstallation::diskAccessFailed);
        run.startScan(installed, build, false);
        QElapsedTimer waited;
        waited.start();
        while (finished.isEmpty() && refused.isEmpty() && waited.elapsed() < 300000)
            QTest::qWait(20);
        TOutcome outcome;
        outcome.ended = !finished.isEmpty() || !refused.isEmpty();
        outcome.installed = !finished.isEmpty() && run.isInstalledWithoutError();
        outcome.error = run.installationErrorReason();
        outcome.failure = run.failure();
        if (!refused.isEmpty())
            outcome.diskFailure = refused.first().first().toString();
        return outcome;
    }

    // Every file of the build is in the folder with its content (and nothing else is), and the
    // verification after installation accepts the folder.
    void checkInstalled(const QString& folder, const TForeignBuild& build,
                        const TPackageConfigurationReader& reader) {
        QStringList found;
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            found.append(QDir(folder).relativeFilePath(files.next()));
        found.sort();
        QStringList expected;
        for (const auto& file : build.contents())
            expected.append(file.first);
        expected.sort();
        QCOMPARE(found, expected);
        for (const auto& file : build.contents()) {
            const QByteArray content = readWholeFile(QDir(folder).filePath(file.first));
            QCOMPARE(content.size(), file.second.size());
            QVERIFY2(content == file.second, qPrintable(file.first));
        }
        QVERIFY(TPackageScanner::VerifyPackage(QDir(folder), m_Helper, reader.containedFiles(), {}));
    }

    // A fresh folder on the service for one build.
    TForeignBuild newBuild(QString& name, const QString& version = QStringLiteral("1")) {
        name = QStringLiteral("build%1").arg(++m_BuildCount);
        return TForeignBuild(webFolder(name), version);
    }

private slots:
    void initTestCase() {
        m_Home.applyToThisProcess();
        qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<quarn::launcher::TPackage>");
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
        QVERIFY(m_Work.isValid());
        QVERIFY(QDir().mkpath(m_Work.filePath(QStringLiteral("web"))));
        m_Server = std::make_unique<TNginxFixture>(m_Work.filePath(QStringLiteral("web")));
        QVERIFY2(m_Server->start(), qPrintable(m_Server->errorText()));

        // Every container is made once, the large ones on all cores at once.
        QElapsedTimer timer;
        timer.start();
        m_Random = randomBytes(20261213, 16 * MiB);
        for (const TUnitCase& unitCase : unitCases())
            m_Containers[unitCase.shape];
        std::vector<std::pair<TUnitShape, QFuture<QByteArray>>> encoders;
        for (const auto& entry : m_Containers) {
            const TUnitShape shape = entry.first;
            const QByteArray content = m_Random.left(shape.size);
            encoders.emplace_back(shape, QtConcurrent::run([shape, content] {
                                      return encodeContainer(shape.codec, content, shape.padding);
                                  }));
        }
        for (auto& encoder : encoders)
            m_Containers[encoder.first] = encoder.second.result();
        qInfo() << m_Containers.size() << "containers made in" << timer.elapsed() << "ms";
    }

    void cleanupTestCase() { m_Server.reset(); }

    // The bound of every decoded codec holds for what the real encoders make of random content,
    // and a unit's response limit admits its container without a declared size (codec 0 with
    // padding beyond the allowance needs the declared size).
    void boundsHoldForRealEncoders() {
        for (const auto& entry : m_Containers) {
            const TUnitShape& shape = entry.first;
            const QByteArray& container = entry.second;
            const quint64 header =
                2 + leb128(quint64(shape.size)).size() + leb128(quint64(container.size())).size();
            const quint64 payload = quint64(container.size()) - quint64(shape.padding) - header;
            const QString what =
                QStringLiteral("codec %1, %2 bytes, %3 bytes of padding: container of %4 bytes")
                    .arg(shape.codec)
                    .arg(shape.size)
                    .arg(shape.padding)
                    .arg(container.size());
            QVERIFY2(payload <= shared::TCompressionHelper::maximumPayloadSize(quint8(shape.codec),
                                                                               quint64(shape.size)),
                     qPrintable(what));
            if (shape.codec != CONTAINER_CODEC_RAW)
                QVERIFY2(payload > quint64(shape.size), qPrintable(what + " does not expand random content"));
            const TChunkInPackage undeclared(QUrl(), TFileMetadata(),
                                             TFileMetadata(quint64(shape.size), QByteArray()), true);
            const bool fitsAllowance =
                quint64(shape.padding) + header <= shared::TCompressionHelper::CONTAINER_OVERHEAD_ALLOWANCE;
            for (const bool wholeFile : {false, true})
                QCOMPARE(quint64(container.size()) <=
                             TPackageFileDownloader::responseSizeLimit(undeclared, wholeFile),
                         fitsAllowance);
        }
    }

    void incompressibleUnitsInstall_data() {
        QTest::addColumn<TUnitCase>("unitCase");
        for (const TUnitCase& unitCase : unitCases())
            QTest::newRow(unitCase.name.constData()) << unitCase;
    }

    // Each unit installs through nginx, byte for byte, and the installation verifies.
    void incompressibleUnitsInstall() {
        QFETCH(TUnitCase, unitCase);
        const QByteArray content = m_Random.left(unitCase.shape.size);
        const QByteArray& container = m_Containers.at(unitCase.shape);
        QString name;
        TForeignBuild build = newBuild(name);
        const QJsonObject unit = build.storeUnit(content, container, true, unitCase.declarePackedSize);
        if (unitCase.wholeFile) {
            build.addWholeFile(QStringLiteral("data/unit.bin"), content, unit);
        } else {
            // A chunk list: the unit, then a short plain chunk.
            const QByteArray tail("the end of the file\n");
            const int first = build.addChunk(unit);
            const int second = build.addChunk(build.storeUnit(tail, tail, false));
            build.addChunkedFile(QStringLiteral("data/unit.bin"), content + tail, QJsonArray{first, second});
        }
        build.writeDocument();
        const TPackageConfigurationReader reader = build.reader(webUrl(name));
        const QString folder = m_Work.filePath(QStringLiteral("installed/") + name);
        const TOutcome outcome = install(folder, TPackageConfigurationReader(), reader);
        QVERIFY2(outcome.installed, qPrintable(outcome.failure.text() + outcome.diskFailure));
        checkInstalled(folder, build, reader);
        QDir(folder).removeRecursively();
        QDir(webFolder(name)).removeRecursively();
    }

    void oversizedBodyIsCutOff_data() {
        QTest::addColumn<bool>("wholeFile");
        QTest::addColumn<bool>("unpack");
        QTest::addColumn<double>("declaredPackedSize"); // 0: none
        QTest::addColumn<int>("bodySize");
        QTest::newRow("chunk of 300 KiB, body of 2 MiB") << false << true << 0.0 << 2 * MiB;
        QTest::newRow("chunk of 300 KiB declaring 1 TiB, body of 2 MiB")
            << false << true << 1099511627776.0 << 2 * MiB;
        QTest::newRow("plain whole file of 300 KiB, body of 400 KiB") << true << false << 0.0 << 400 * KiB;
        QTest::newRow("whole file of 300 KiB declaring 4 GiB, body of 2 MiB")
            << true << true << 4294967296.0 << 2 * MiB;
    }

    // A body larger than any container of its unit (or than the unit itself when it is not
    // unpacked) is cut off as "Response too large", a network failure, on every attempt; a declared
    // size larger than any unit of its kind is not believed.
    void oversizedBodyIsCutOff() {
        QFETCH(bool, wholeFile);
        QFETCH(bool, unpack);
        QFETCH(double, declaredPackedSize);
        QFETCH(int, bodySize);
        const QByteArray content = m_Random.left(300 * KiB);
        QString name;
        TForeignBuild build = newBuild(name);
        QJsonObject unit = build.storeUnit(content, m_Random.left(bodySize), unpack, false);
        if (declaredPackedSize > 0)
            unit.insert("packedsize", declaredPackedSize);
        if (wholeFile) {
            build.addWholeFile(QStringLiteral("unit.bin"), content, unit);
        } else {
            const QByteArray tail("tail");
            const int first = build.addChunk(unit);
            const int second = build.addChunk(build.storeUnit(tail, tail, false));
            build.addChunkedFile(QStringLiteral("unit.bin"), content + tail, QJsonArray{first, second});
        }
        build.writeDocument();
        const QString folder = m_Work.filePath(QStringLiteral("installed/") + name);
        const TOutcome outcome = install(folder, TPackageConfigurationReader(), build.reader(webUrl(name)));
        QVERIFY(outcome.ended);
        QVERIFY(!outcome.installed);
        QCOMPARE(outcome.error, PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        QCOMPARE(TFailureReason::kindName(outcome.failure.kind()),
                 TFailureReason::kindName(FAILURE_KIND_NETWORK));
        QVERIFY2(outcome.failure.text().contains(QStringLiteral("Response too large")),
                 qPrintable(outcome.failure.text()));
        QDir(folder).removeRecursively();
    }

    void emptyChunk_data() {
        QTest::addColumn<TBuildMaker>("installedBuild"); // empty: a first installation
        QTest::addColumn<TBuildMaker>("newBuild");

        // The new build: an empty file described by one 0-byte chunk (served as an empty body),
        // one whose 0-byte chunk is not unpacked, an empty file without any unit, and a file with
        // a 0-byte chunk between two others.
        const QByteArray a = randomBytes(1, 70 * KiB);
        const QByteArray b = randomBytes(2, 50 * KiB);
        const TBuildMaker withEmptyChunks = [a, b](TForeignBuild& build) {
            const int empty =
                build.addChunk(build.storeUnit(QByteArray(), QByteArray(), true, true, "empty"));
            const int emptyPlain =
                build.addChunk(build.storeUnit(QByteArray(), QByteArray(), false, true, "empty-plain"));
            const int first = build.addChunk(build.storeUnit(a, encodeContainer(CONTAINER_CODEC_LZMA20, a)));
            const int second = build.addChunk(build.storeUnit(b, b, false));
            build.addChunkedFile(QStringLiteral("empty.txt"), QByteArray(), QJsonArray{empty});
            build.addChunkedFile(QStringLiteral("logs/empty.log"), QByteArray(), QJsonArray{emptyPlain});
            build.addFileWithoutUnits(QStringLiteral("nothing.txt"), QByteArray());
            build.addChunkedFile(QStringLiteral("data/mixed.bin"), a + b, QJsonArray{first, empty, second});
        };
        QTest::newRow("first installation") << TBuildMaker() << withEmptyChunks;

        const TBuildMaker filled = [a, b](TForeignBuild& build) {
            for (const QString& path : {QStringLiteral("empty.txt"), QStringLiteral("logs/empty.log")}) {
                const QByteArray content = "not empty yet: " + path.toUtf8();
                build.addWholeFile(path, content, build.storeUnit(content, content, false));
            }
            build.addFileWithoutUnits(QStringLiteral("nothing.txt"), QByteArray());
            const int first = build.addChunk(build.storeUnit(b, b, false));
            const int second = build.addChunk(build.storeUnit(a, a, false));
            build.addChunkedFile(QStringLiteral("data/mixed.bin"), b + a, QJsonArray{first, second});
        };
        QTest::newRow("update: files become empty") << filled << withEmptyChunks;

        const TBuildMaker changedElsewhere = [withEmptyChunks](TForeignBuild& build) {
            withEmptyChunks(build);
            const QByteArray readme("read me, build 2\n");
            build.addWholeFile(QStringLiteral("readme.txt"), readme, build.storeUnit(readme, readme, false));
        };
        QTest::newRow("update: empty files stay") << withEmptyChunks << changedElsewhere;
        QTest::newRow("update: empty files get content") << withEmptyChunks << filled;
    }

    // Builds with 0-byte chunks install and update: every file ends byte-equal to the build and
    // the installation verifies.
    void emptyChunk() {
        QFETCH(TBuildMaker, installedBuild);
        QFETCH(TBuildMaker, newBuild);
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("package"));
        TPackageConfigurationReader installed;
        if (installedBuild) {
            QString name;
            TForeignBuild first = this->newBuild(name);
            installedBuild(first);
            first.writeDocument();
            installed = first.reader(webUrl(name));
            const TOutcome outcome = install(folder, TPackageConfigurationReader(), installed);
            QVERIFY2(outcome.installed, qPrintable(outcome.failure.text() + outcome.diskFailure));
            checkInstalled(folder, first, installed);
        }
        QString name;
        TForeignBuild second = this->newBuild(name, QStringLiteral("2"));
        newBuild(second);
        second.writeDocument();
        const TPackageConfigurationReader reader = second.reader(webUrl(name));
        const TOutcome outcome = install(folder, installed, reader);
        QVERIFY2(outcome.installed, qPrintable(outcome.failure.text() + outcome.diskFailure));
        checkInstalled(folder, second, reader);
    }
};

QTEST_GUILESS_MAIN(TestForeignUnits)
#include "tst_foreignunits.moc"
