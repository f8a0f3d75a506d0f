// A build of 20,000 small files, each stored as one unit, published with orvane-publish, served by
// nginx on 127.0.0.1 and installed by the installation manager: every file arrives with its content,
// each unit is fetched once (a few files share one unit), and the markers record the build.
#include "launcher/download/chunkwriter.h"
#include "launcher/installation/installationmanager.h"
#include "launcher/installation/packagemarkers.h"
#include "managersupport.h"
#include "nginxfixture.h"
#include "splitmix64.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>

#include <map>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

constexpr int FILE_COUNT = 20000;
constexpr int FILES_PER_FOLDER = 100;
// Every this many files one has the content of the first file: one unit, many places.
constexpr int SHARED_CONTENT_EVERY = 997;
constexpr int RUN_TIMEOUT_MS = 600000;

// Reproducible content of 1 to 3000 bytes, different for every index.
QByteArray smallContent(int index) {
    return splitmix64Bytes(0x5A11F11E0000ULL + static_cast<quint64>(index), 1 + (index * 7919) % 3000);
}

// Relative path -> content of every regular file below a folder, without the launcher's own files.
std::map<QString, QByteArray> packageFiles(const QString& root) {
    static const QStringList launcherFiles{"package.json", "partial-package.json", "assets.json", "default"};
    std::map<QString, QByteArray> contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (!launcherFiles.contains(relative))
            contents[relative] = readWholeFile(path);
    }
    return contents;
}

} // namespace

class TestManyFiles : public QObject {
    Q_OBJECT

private:
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;

private slots:
    void initTestCase() {
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
    }

    void installsEveryFileAndRecordsTheBuild() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = work.filePath("source"), published = work.filePath("web/v1");
        std::map<QString, QByteArray> expected;
        const QByteArray shared = smallContent(0);
        for (int i = 0; i < FILE_COUNT; ++i) {
            const QString relative = QStringLiteral("data/%1/item%2.bin")
                                         .arg(i / FILES_PER_FOLDER, 3, 10, QLatin1Char('0'))
                                         .arg(i, 5, 10, QLatin1Char('0'));
            expected[relative] = i % SHARED_CONTENT_EVERY == 0 ? shared : smallContent(i);
            writeFile(source + QLatin1Char('/') + relative, expected[relative]);
        }
        QVERIFY(publish(source, published, {"--plain", "--version", "1.0.0"}));

        TNginxFixture server(work.filePath("web"));
        server.enableAccessLog();
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        TTestPackage description = publishedPackage("many", published, server.url("v1/"));
        const auto reader = catalogue({description});
        const std::shared_ptr<TPackage> package = reader->packages().front();
        const TPackageConfigurationReader build(description.packageJson, description.assetJson,
                                                description.baseUrl, description.baseUrl);
        QCOMPARE(int(build.containedFiles().size()), FILE_COUNT);

        TInstallationManager manager(reader, m_Helper);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        QSignalSpy diskFailures(&manager, &TInstallationManager::diskAccessFailed);
        QList<bool> runResults;
        connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                [&runResults](const TPackageInstallation& run) {
                    runResults.append(run.isInstalledWithoutError());
                });
        manager.installOrUpdatePackage(package);
        QVERIFY(allFinished.wait(RUN_TIMEOUT_MS) || !allFinished.isEmpty());
        QCoreApplication::processEvents();
        QVERIFY2(diskFailures.isEmpty(), qPrintable(diskFailures.value(0).value(0).toString()));
        QCOMPARE(runResults, QList<bool>{true});

        // The files: exactly those of the build, each with its content; no set-aside chunk is left.
        const QDir folder = manager.getPackageDirectory(package);
        const std::map<QString, QByteArray> installed = packageFiles(folder.path());
        QCOMPARE(installed.size(), expected.size());
        for (const auto& [path, content] : expected) {
            const auto found = installed.find(path);
            QVERIFY2(found != installed.end(), qPrintable(path));
            QVERIFY2(found->second == content, qPrintable(path));
        }
        QVERIFY(!QFileInfo::exists(folder.filePath(QLatin1String(TChunkWriter::SPOOL_FOLDER_NAME))));

        // The markers: the full marker holds the served document, the partial one is gone.
        const TPackageMarkerFiles markers(*m_Helper, folder);
        QVERIFY(markers.hasFullMarker());
        QVERIFY(!markers.hasPartialMarker());
        QCOMPARE(readWholeFile(markers.fullMarkerPath()), description.packageJson);
        QCOMPARE(int(markers.installationStatus(build)), int(PACKAGE_STATUS_INSTALLED));
        QCOMPARE(int(package->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));
        QCOMPARE(int(markers.localConfiguration().containedFiles().size()), FILE_COUNT);

        // Each distinct unit was fetched once, shared ones included.
        server.stop();
        QCOMPARE(server.bodyBytesSent(QStringLiteral("/v1/")),
                 quint64(bytesInChangedUnits(TPackageConfigurationReader(), build)));
    }
};

QTEST_GUILESS_MAIN(TestManyFiles)
#include "tst_manyfiles.moc"
