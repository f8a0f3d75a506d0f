// The installation manager: statuses and the default from the marker files, the marker writers,
// and installations, updates and verifications of builds published with orvane-publish and served
// by nginx on 127.0.0.1.
#include "launcher/installation/installationmanager.h"
#include "launcher/installation/packagefolderlock.h"
#include "launcher/installation/packagemarkers.h"
#include "managersupport.h"
#include "nginxfixture.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

// One mebibyte, 1024 × 1024 bytes. It sizes world.bin (20 MiB) and sets where its 4096-byte pieces
// are rewritten (at 10 MiB for v2, at 2 MiB for v3).
constexpr int MiB = 1024 * 1024;
// Three minutes. This is the longest the runs may take to report their end, or a disk failure,
// before a wait gives up.
constexpr int RUN_TIMEOUT_MS = 180000;

// A minimal package document holding only a version and an empty file list. QJsonDocument output
// is deterministic, so two calls with the same version give equal bytes; the marker files written
// from it can therefore be compared byte for byte with what the manager writes.
QByteArray packageDocument(const QString& version) {
    return QJsonDocument(QJsonObject{{"version", version}, {"files", QJsonArray()}}).toJson();
}

// The asset document of a given version, in the same shape. The status rows compare its version
// with the asset file in the folder, for example "7" against "6".
QByteArray assetDocument(const QString& version) {
    return QJsonDocument(QJsonObject{{"version", version}, {"files", QJsonArray()}}).toJson();
}

// Relative path -> content of every regular file below a folder, without the marker files.
std::map<QString, QByteArray> installedFiles(const QString& root) {
    // The map is ordered by relative path, so two trees compare equal only when they hold the same
    // paths with the same contents.
    std::map<QString, QByteArray> contents;
    // QDir::Hidden also collects dot files, such as the temporary files of an interrupted marker
    // write; packageFiles filters those out later. Subdirectories makes the walk recursive, so
    // data/world.bin is included.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths such as "data/world.bin" make an installed folder comparable with the
        // source tree it was published from.
        const QString relative = QDir(root).relativeFilePath(path);
        // Only the markers and the default file at the top level are dropped, because the whole
        // relative path is matched; a data/package.json would be kept.
        if (!QStringList{"package.json", "partial-package.json", "assets.json", "default"}.contains(relative))
            contents[relative] = readWholeFile(path);
    }
    // For a source folder this is the expected installed content of the build published from it.
    return contents;
}

// The three marker files of a folder, byte for byte ("absent" for a missing one).
std::map<QString, QByteArray> markerFiles(const QString& folder) {
    // The values are compared before and after a blocked run, so that any creation, deletion or
    // rewrite of a marker shows.
    std::map<QString, QByteArray> markers;
    // Each string literal converts to a QString. The three names are the installation markers;
    // "default" is not included.
    for (const QString name : {"package.json", "partial-package.json", "assets.json"}) {
        const QString path = folder + QLatin1Char('/') + name;
        // "absent" keeps a missing file apart from an empty one, which reads as an empty
        // QByteArray.
        markers[name] = QFileInfo::exists(path) ? readWholeFile(path) : QByteArray("absent");
    }
    return markers;
}

// What one manager reported, recorded from its signals.
struct TManagerEvents {
    // The spies and connections exist from construction on. Build this before the call that starts
    // a run, or its first signals are lost.
    explicit TManagerEvents(TInstallationManager& manager)
        : allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished),
          diskFailures(&manager, &TInstallationManager::diskAccessFailed),
          funnel(&manager, &TInstallationManager::funnelEventRequested) {
        // Counts the started runs, so that repeated requests can be shown to start only one.
        QObject::connect(&manager, &TInstallationManager::installationOrUpdateStarted,
                         [this](const TPackageInstallation&) { ++started; });
        // Records the result of each finished run in order. The cases compare the whole list, so
        // an unexpected extra run also fails them.
        QObject::connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                         [this](const TPackageInstallation& run) {
                             finishedWithoutError.append(run.isInstalledWithoutError());
                         });
    }
    // The first argument of each funnelEventRequested emission is the step name, such as
    // "launcher_verified". The second, checked separately, is the event detail.
    QStringList funnelSteps() const {
        QStringList steps;
        for (const QList<QVariant>& event : funnel)
            steps.append(event.at(0).toString());
        return steps;
    }

    // Each emission of allStartedUpdatesFinished is recorded. A count of 1 shows that the runs
    // ended together in one report.
    QSignalSpy allFinished;
    // Recorded disk access failures. Any entry means a write into the package folder failed.
    QSignalSpy diskFailures;
    // Every funnelEventRequested emission, with all its arguments.
    QSignalSpy funnel;
    int started = 0;
    QList<bool> finishedWithoutError;
};

} // namespace

// The fixture state is shared by all cases: one test home, one filesystem helper, and three
// published builds behind one nginx. Each case installs into its own package directory, so the
// folders left behind by one case do not change the statuses another case reads.
class TestInstallationManager : public QObject {
    Q_OBJECT

private:
    // Applied to the process first in initTestCase; the helper is created only after that.
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;
    QTemporaryDir m_Work;
    // Created only after all three builds are published, so that the server's folder already holds
    // v1, v2 and v3.
    std::unique_ptr<TNginxFixture> m_Server;
    // The source tree that is rewritten between the three publishes.
    QString m_Source;
    // v1, v2 (changed and a new file) and v3 (changed again, one new unit missing on the server).
    TTestPackage m_Build[3];
    // Expected installed files of each build, taken from the source tree right after its publish
    // and without markers.
    std::map<QString, QByteArray> m_Tree[3];

    // Index 0 gives web/v1. The server serves the web folder, so the matching URL is "v1/".
    QString published(int build) const { return m_Work.filePath(QStringLiteral("web/v%1").arg(build + 1)); }

    // A copy of a published build under a test's own name. For example, build(0, "auto-client")
    // installs the v1 documents into auto-client.app.
    TTestPackage build(int index, const QString& directory) const {
        TTestPackage package = m_Build[index];
        package.name = directory;
        package.directory = directory;
        return package;
    }

    // Waits for the end of every run, then lets the event loop release the finished runs.
    static bool waitForRuns(TManagerEvents& events) {
        const bool ended = events.allFinished.wait(RUN_TIMEOUT_MS) || !events.allFinished.isEmpty();
        // The finished runs are only released once control returns to the event loop. Processing
        // events here lets that happen before the case inspects the folder.
        QCoreApplication::processEvents();
        return ended;
    }

    // The folder of a package directory, for example "pause-client" → <packages>/pause-client.app.
    // The packages directory is created if missing.
    QString packageFolder(const QString& directory) const {
        return m_Helper->getFullPath(m_Helper->getOrCreatePackagesDirectory(),
                                     directory + QStringLiteral(".app"));
    }

private slots:
    // The order is fixed: home, helper, three publishes, server, package documents, and last the
    // removal of one v3 unit. The documents need the server's URLs.
    void initTestCase() {
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
        QVERIFY(m_Work.isValid());
        m_Source = m_Work.filePath("source");
        // The last argument marks the script executable; automaticInstallationAndSecondStart
        // checks that this mode survives installation.
        writeFile(m_Source + "/client.sh", "#!/bin/sh\necho client\n", true);
        writeFile(m_Source + "/data/world.bin", randomBytes(1, 20 * MiB));
        writeFile(m_Source + "/readme.txt", "one");
        // The three publishes share these options and differ only in version and source content.
        // They name client.sh as the executable with -windowed as its parameter, and the files
        // under data as assets.
        const QStringList common{"--plain",     "--threshold", "1M",       "--executable", "client.sh",
                                 "--parameter", "-windowed",   "--assets", "data/*"};
        QVERIFY(publish(m_Source, published(0), QStringList{"--version", "1.0.0"} + common));
        // Taken right after the v1 publish, before the source changes, so it is the v1 tree.
        m_Tree[0] = installedFiles(m_Source);
        QByteArray world = readWholeFile(m_Source + "/data/world.bin");
        // v2 rewrites 4096 bytes at offset 10 MiB of world.bin and adds data/new.txt.
        world.replace(10 * MiB, 4096, randomBytes(2, 4096));
        writeFile(m_Source + "/data/world.bin", world);
        writeFile(m_Source + "/data/new.txt", "new file");
        QVERIFY(publish(m_Source, published(1), QStringList{"--version", "2.0.0"} + common));
        m_Tree[1] = installedFiles(m_Source);
        // v3 starts from the v2 content, changes 4096 bytes at 2 MiB, and rewrites readme.txt to
        // "three".
        world.replace(2 * MiB, 4096, randomBytes(3, 4096));
        writeFile(m_Source + "/data/world.bin", world);
        writeFile(m_Source + "/readme.txt", "three");
        QVERIFY(publish(m_Source, published(2), QStringList{"--version", "3.0.0"} + common));
        m_Tree[2] = installedFiles(m_Source);

        m_Server = std::make_unique<TNginxFixture>(m_Work.filePath("web"));
        QVERIFY2(m_Server->start(), qPrintable(m_Server->errorText()));
        // The name stays empty here; build() sets the name and directory of each copy. Each
        // build's base URL points at its own vN/ folder on the server.
        for (int i = 0; i < 3; ++i)
            m_Build[i] =
                publishedPackage(QString(), published(i), m_Server->url(QStringLiteral("v%1/").arg(i + 1)));

        // v3 loses the unit of its changed chunk of world.bin: that update cannot complete.
        const QUrl fileBase = QUrl::fromLocalFile(published(2) + "/");
        // Both readers use local file URLs, so a chunk's fileUrl names a file inside published(2).
        // Of v2 only the chunk hashes are used.
        const TPackageConfigurationReader v2(m_Build[1].packageJson, m_Build[1].assetJson, fileBase,
                                             fileBase);
        const TPackageConfigurationReader v3(m_Build[2].packageJson, m_Build[2].assetJson, fileBase,
                                             fileBase);
        // A v3 chunk whose unpacked hash no v2 chunk has must be downloaded by the v2 → v3 update.
        // Exactly one such file must exist and be deleted.
        std::set<QByteArray> known;
        for (const TChunkInPackage& chunk : v2.containedChunks())
            known.insert(chunk.unpackedFileMetadata().fileHash());
        int removed = 0;
        for (const TChunkInPackage& chunk : v3.containedChunks()) {
            if (!known.count(chunk.unpackedFileMetadata().fileHash()) &&
                QFile::remove(chunk.fileUrl().toLocalFile()))
                ++removed;
        }
        QCOMPARE(removed, 1);
    }

    // Each row sets the marker files on disk and the server's documents, then gives the status
    // expected from them.
    void statusFromMarkers_data() {
        QTest::addColumn<QByteArray>("fullMarker");
        QTest::addColumn<QByteArray>("partialMarker");
        QTest::addColumn<QByteArray>("assetFile");
        QTest::addColumn<QString>("serverAssetVersion");
        QTest::addColumn<bool>("hasBuild");
        QTest::addColumn<int>("expected");
        // The catalogue build is always version "5" when the row has a build. A marker of "5" is
        // therefore the same build, and "4" an older one.
        const QByteArray current = packageDocument("5"), older = packageDocument("4");
        const QByteArray assets = assetDocument("7");
        // Without markers there is no installation, whatever the server offers.
        QTest::newRow("no markers") << QByteArray() << QByteArray() << QByteArray() << "7" << true
                                    << int(PACKAGE_STATUS_NOT_INSTALLED);
        QTest::newRow("partial marker")
            << QByteArray() << current << assets << "7" << true << int(PACKAGE_STATUS_PARTIALLY_INSTALLED);
        QTest::newRow("full marker, same build")
            << current << QByteArray() << assets << "7" << true << int(PACKAGE_STATUS_INSTALLED);
        // A full marker of an older package version needs an update, even with a matching asset
        // file.
        QTest::newRow("full marker, older package")
            << older << QByteArray() << assets << "7" << true << int(PACKAGE_STATUS_UPDATE_REQUIRED);
        QTest::newRow("full marker, other asset file") << current << QByteArray() << assetDocument("6") << "7"
                                                       << true << int(PACKAGE_STATUS_UPDATE_REQUIRED);
        // A full marker of the same build without an asset file still needs an update.
        QTest::newRow("full marker, no asset file")
            << current << QByteArray() << QByteArray() << "7" << true << int(PACKAGE_STATUS_UPDATE_REQUIRED);
        // A partial marker beside a full one does not lower the status.
        QTest::newRow("both markers: the full one decides")
            << current << older << assets << "7" << true << int(PACKAGE_STATUS_INSTALLED);
        // Here the asset file matches the server's asset version "1", yet the expected status is
        // still an update.
        QTest::newRow("same build, service asset version 1")
            << current << QByteArray() << assetDocument("1") << "1" << true
            << int(PACKAGE_STATUS_UPDATE_REQUIRED);
        // Without a build, packageObject gives the package only a build for another system. A full
        // marker of the right version then still reads as not installed.
        QTest::newRow("no build for this machine")
            << current << QByteArray() << assets << "7" << false << int(PACKAGE_STATUS_NOT_INSTALLED);
    }

    void statusFromMarkers() {
        QFETCH(QByteArray, fullMarker);
        QFETCH(QByteArray, partialMarker);
        QFETCH(QByteArray, assetFile);
        QFETCH(QString, serverAssetVersion);
        QFETCH(bool, hasBuild);
        QFETCH(int, expected);
        // A folder per row, made from the data tag with spaces replaced: "no markers" becomes
        // status-no-markers.
        const QString directory = QStringLiteral("status-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        const QString folder = packageFolder(directory);
        if (!fullMarker.isEmpty())
            writeFile(folder + "/package.json", fullMarker);
        if (!partialMarker.isEmpty())
            writeFile(folder + "/partial-package.json", partialMarker);
        if (!assetFile.isEmpty())
            writeFile(folder + "/assets.json", assetFile);
        // The default file is written in every row, so only the status decides whether it counts.
        writeFile(folder + "/default", QByteArray());
        // The fields in declaration order: name, directory, installAutomatically, package
        // document, asset document, base URL.
        TTestPackage package{directory,
                             directory,
                             false,
                             hasBuild ? packageDocument("5") : QByteArray(),
                             assetDocument(serverAssetVersion),
                             QUrl("http://127.0.0.1/")};
        const auto reader = catalogue({package});
        // The statuses and the default are read from the folders when the manager is built, before
        // any call.
        const TInstallationManager manager(reader, m_Helper);
        QCOMPARE(int(reader->packages().front()->localPackageStatus()), expected);
        // The default marker counts only in a package that is at least partially installed.
        const bool counts = expected != PACKAGE_STATUS_NOT_INSTALLED;
        QCOMPARE(bool(manager.getDefaultPackage()), counts);
        // Removed so that a later run of the same row starts without leftovers.
        QDir(folder).removeRecursively();
    }

    // Only the first installed package with a default marker is the default; setting a default
    // leaves exactly one marker, clearing it leaves none.
    void defaultPackage() {
        // Both installed packages carry full markers of the catalogue's own build "5", so they
        // read as installed.
        const QByteArray build = packageDocument("5");
        std::vector<TTestPackage> packages;
        for (const char* name : {"default-none", "default-first", "default-second"})
            packages.push_back({name, name, false, build, QByteArray(), QUrl("http://127.0.0.1/")});
        // A default file in a folder without markers: that package is not installed, so the file
        // must be ignored.
        writeFile(packageFolder("default-none") + "/default", QByteArray()); // not installed
        for (const char* name : {"default-first", "default-second"}) {
            writeFile(packageFolder(name) + "/package.json", build);
            writeFile(packageFolder(name) + "/default", QByteArray());
        }
        const auto reader = catalogue(packages);
        TInstallationManager manager(reader, m_Helper);
        // Catalogue order decides between two installed packages that both have a default file:
        // index 1 wins over index 2.
        QCOMPARE(manager.getDefaultPackage(), reader->packages()[1]);
        QVERIFY(!reader->packages()[2]->isDefaultPackage());
        // The default file ignored at index 2 does not change its installed status.
        QCOMPARE(int(reader->packages()[2]->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));

        // Setting a default removes every other default file, including the ignored one in the
        // uninstalled folder.
        manager.setDefaultPackage(reader->packages()[2]);
        QCOMPARE(manager.getDefaultPackage(), reader->packages()[2]);
        QVERIFY(!QFile::exists(packageFolder("default-none") + "/default"));
        QVERIFY(!QFile::exists(packageFolder("default-first") + "/default"));
        QVERIFY(QFile::exists(packageFolder("default-second") + "/default"));

        // A null package clears the default and deletes its file.
        manager.setDefaultPackage(nullptr);
        QVERIFY(!manager.getDefaultPackage());
        QVERIFY(!QFile::exists(packageFolder("default-second") + "/default"));
    }

    // Every marker writer keeps at least one installation marker when one of its writes fails.
    void failedMarkerWriteKeepsAMarker_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("startMarker");
        QTest::addColumn<QString>("blockedFile");
        QTest::addColumn<QString>("remainingMarker");
        QTest::newRow("full: marker cannot be written") << "full"
                                                        << "partial-package.json"
                                                        << "package.json"
                                                        << "partial-package.json";
        QTest::newRow("full: asset file cannot be written") << "full"
                                                            << "partial-package.json"
                                                            << "assets.json"
                                                            << "partial-package.json";
        QTest::newRow("update: partial marker cannot be written") << "update"
                                                                  << "package.json"
                                                                  << "partial-package.json"
                                                                  << "package.json";
        QTest::newRow("start: asset file cannot be written") << "start"
                                                             << "package.json"
                                                             << "assets.json"
                                                             << "partial-package.json";
    }

    void failedMarkerWriteKeepsAMarker() {
        QFETCH(QString, operation);
        QFETCH(QString, startMarker);
        QFETCH(QString, blockedFile);
        QFETCH(QString, remainingMarker);
        QTemporaryDir folder;
        writeFile(folder.filePath(startMarker), packageDocument("1"));
        // Writing a file inside a path makes that path a folder, so the writer cannot create a
        // file of that name there.
        writeFile(folder.filePath(blockedFile + "/occupied"), "a folder where a file should go");
        const TPackageMarkerFiles markers(*m_Helper, QDir(folder.path()));
        const QByteArray build = packageDocument("2"), assets = assetDocument("2");
        // The ternary picks the writer named by the row. Each writer must report the failed write
        // as std::runtime_error.
        QVERIFY_EXCEPTION_THROWN(operation == "full"     ? markers.markFullyInstalled(build, assets)
                                 : operation == "update" ? markers.updatePartiallyInstalled(build, assets)
                                                         : markers.markPartiallyInstalled(build, assets),
                                 std::runtime_error);
        // The surviving marker must hold the old version "1". In the "start" row the full marker
        // of version 1 was converted into the partial marker before the asset write failed.
        QCOMPARE(readWholeFile(folder.filePath(remainingMarker)), packageDocument("1"));
    }

    // A build without an asset document leaves no asset file of an earlier build behind, which
    // would otherwise make the package read as needing an update for ever.
    void buildWithoutAssetsRemovesOldAssetFile() {
        // The folder starts as a partial install of version "4" with an asset file of an earlier
        // build, "3".
        const QString folder = packageFolder("no-assets");
        writeFile(folder + "/partial-package.json", packageDocument("4"));
        writeFile(folder + "/assets.json", assetDocument("3"));
        // The build has an empty asset document, so no asset file can be written for it.
        const TTestPackage package{"no-assets",          "no-assets",  false,
                                   packageDocument("5"), QByteArray(), QUrl("http://127.0.0.1/")};
        const auto reader = catalogue({package});
        TInstallationManager manager(reader, m_Helper);
        // The empty asset document is passed explicitly; marking the build complete must then
        // delete the old assets.json and the partial marker.
        manager.markPackageAsFullyInstalled(reader->packages().front(), package.packageJson, QByteArray());
        QVERIFY(!QFile::exists(folder + "/assets.json"));
        QVERIFY(!QFile::exists(folder + "/partial-package.json"));
        // With the stale asset file gone, the package reads as installed rather than needing an
        // update.
        QCOMPARE(int(manager.determineInstallationStatus(reader->packages().front())),
                 int(PACKAGE_STATUS_INSTALLED));
    }

    // First start: the package marked for automatic installation is installed and made the default,
    // its markers are the served documents; a second manager finds it installed and default.
    void automaticInstallationAndSecondStart() {
        // Only this package is marked for automatic installation; auto-other must be left alone.
        TTestPackage automatic = build(0, "auto-client");
        automatic.installAutomatically = true;
        const TTestPackage other = build(0, "auto-other");
        // The automatic package sits at index 1, so the installation is found by its flag, not by
        // its position.
        const auto reader = catalogue({other, automatic});
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        const std::shared_ptr<TPackage> client = reader->packages()[1];
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_NOT_INSTALLED));

        manager.installPackagesMarkedForAutoInstallation();
        // The default is set when the installation is requested, before its run has finished.
        QCOMPARE(manager.getDefaultPackage(), client);
        QVERIFY(waitForRuns(events));
        // One run, one start and one result without error: the automatic installation ran exactly
        // once.
        QCOMPARE(events.allFinished.count(), 1);
        QCOMPARE(events.started, 1);
        QCOMPARE(events.finishedWithoutError, QList<bool>{true});
        QVERIFY(events.diskFailures.isEmpty());
        // Verification is skipped by the built-in settings and reported first.
        QCOMPARE(events.funnelSteps(), (QStringList{"launcher_verified", "launcher_downloaded"}));
        // The second argument of each funnel event names the finished stage.
        QCOMPARE(events.funnel.at(0).at(1).toString(), QStringLiteral("FunnelFinished_VerifyingFirst"));
        QCOMPARE(events.funnel.at(1).at(1).toString(), QStringLiteral("FunnelFinishedDownloadingFirst"));

        const QString folder = packageFolder("auto-client");
        // The markers are the served documents byte for byte, and the partial marker is gone once
        // the installation completes.
        QCOMPARE(readWholeFile(folder + "/package.json"), automatic.packageJson);
        QCOMPARE(readWholeFile(folder + "/assets.json"), automatic.assetJson);
        QVERIFY(!QFile::exists(folder + "/partial-package.json"));
        QVERIFY(QFile::exists(folder + "/default"));
        // Besides the markers and the default file, the folder holds exactly the v1 source tree.
        QCOMPARE(installedFiles(folder), m_Tree[0]);
        QCOMPARE(readWholeFile(folder + "/client.sh"), QByteArray("#!/bin/sh\necho client\n"));
        QVERIFY(QFileInfo(folder + "/client.sh").isExecutable());
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));
        QVERIFY(client->isPatchedDuringThisLauncherExecution());
        QCOMPARE(int(reader->packages()[0]->localPackageStatus()), int(PACKAGE_STATUS_NOT_INSTALLED));

        // The executable and its parameter come from the options the build was published with.
        QCOMPARE(manager.getPackageExecutable(client), folder + "/client.sh");
        QCOMPARE(manager.getPackageExecutableParameters(client), QStringList{"-windowed"});
        // The path is normalised before the lookup, so "./data/../client.sh" still finds the
        // client.
        QCOMPARE(manager.getPackageForExecutablePath(folder + "/./data/../client.sh"), client);
        // The lookup is case sensitive: "Client.sh" matches no package.
        QVERIFY(!manager.getPackageForExecutablePath(folder + "/Client.sh"));

        // A fresh catalogue and manager read only the folders on disk, as at a second start of the
        // launcher.
        const auto again = catalogue({other, automatic});
        const TInstallationManager second(again, m_Helper);
        QCOMPARE(int(again->packages()[1]->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));
        QCOMPARE(second.getDefaultPackage(), again->packages()[1]);
    }

    // v1 -> v2: the update records the new build; a second request while it runs does nothing.
    // v2 -> v3 with a unit missing on the server: not installed, the partial marker keeps recording
    // the build that is really on disk, and nothing tells the client it is current.
    void updateAndFailedUpdate() {
        // All three stages share this folder, so each manager starts from what the previous one
        // left.
        const QString folder = packageFolder("update-client");
        {
            const auto reader = catalogue({build(0, "update-client")});
            TInstallationManager manager(reader, m_Helper);
            TManagerEvents events(manager);
            manager.installOrUpdatePackage(reader->packages().front());
            QVERIFY(waitForRuns(events));
            QCOMPARE(events.finishedWithoutError, QList<bool>{true});
        }
        {
            const auto reader = catalogue({build(1, "update-client")});
            const std::shared_ptr<TPackage> client = reader->packages().front();
            TInstallationManager manager(reader, m_Helper);
            TManagerEvents events(manager);
            QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_UPDATE_REQUIRED));
            // The markers change as soon as the update is requested. The full v1 marker becomes
            // the partial marker before any file changes.
            manager.installOrUpdatePackage(client);
            QCOMPARE(readWholeFile(folder + "/partial-package.json"), m_Build[0].packageJson);
            QVERIFY(!QFile::exists(folder + "/package.json"));
            // A second update and a verification requested while the run is going start nothing:
            // only one run has started.
            manager.installOrUpdatePackage(client);
            manager.verifyPackage(client);
            QCOMPARE(events.started, 1);
            QVERIFY(waitForRuns(events));
            QCOMPARE(events.finishedWithoutError, QList<bool>{true});
            QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));
            QCOMPARE(readWholeFile(folder + "/package.json"), m_Build[1].packageJson);
            QCOMPARE(installedFiles(folder), m_Tree[1]);
        }
        // v3 needs the unit deleted in initTestCase, so the update cannot finish.
        const auto reader = catalogue({build(2, "update-client")});
        const std::shared_ptr<TPackage> client = reader->packages().front();
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        manager.installOrUpdatePackage(client);
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.allFinished.count(), 1);
        QCOMPARE(events.finishedWithoutError, QList<bool>{false});
        // A failed update sends no funnel event.
        QVERIFY(events.funnel.isEmpty());
        QVERIFY(!client->isPatchedDuringThisLauncherExecution());
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_PARTIALLY_INSTALLED));
        QVERIFY(!QFile::exists(folder + "/package.json"));
        // The partial marker still names v2, the build whose files are on disk, not v3.
        QCOMPARE(readWholeFile(folder + "/partial-package.json"), m_Build[1].packageJson);
    }

    // The controller's pause reaches the package's run: paused from its scan, the run holds its
    // downloads until resumed and then installs the build. A verification cannot be paused.
    void pauseAndResume() {
        const QString folder = packageFolder("pause-client");
        const auto reader = catalogue({build(0, "pause-client")});
        const std::shared_ptr<TPackage> client = reader->packages().front();
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        // Without a run there is nothing to pause, so the call returns false.
        QVERIFY(!manager.pauseInstallation(client));
        manager.installOrUpdatePackage(client);
        // The run has started, so the pause takes hold from its scan on.
        QVERIFY(manager.pauseInstallation(client));
        // While paused, no run ends within 1.5 seconds.
        QVERIFY(!events.allFinished.wait(1500));
        QVERIFY(events.finishedWithoutError.isEmpty());
        // The first resume succeeds; the second finds nothing paused and returns false.
        QVERIFY(manager.resumeInstallation(client));
        QVERIFY(!manager.resumeInstallation(client));
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.finishedWithoutError, QList<bool>{true});
        QCOMPARE(installedFiles(folder), m_Tree[0]);

        // Cleared so that waitForRuns waits for the verification's own end report.
        events.allFinished.clear();
        manager.verifyPackage(client);
        // A running verification cannot be paused.
        QVERIFY(!manager.pauseInstallation(client));
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.finishedWithoutError.last(), true);
    }

    // A verification checks the recorded build: it restores the full marker it found when the files
    // are intact, leaves the package partially installed when they are not, and never marks a
    // package installed that had no full marker.
    void verification() {
        const QString folder = packageFolder("verify-client");
        const auto reader = catalogue({build(0, "verify-client")});
        const std::shared_ptr<TPackage> client = reader->packages().front();
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        manager.installOrUpdatePackage(client);
        QVERIFY(waitForRuns(events));
        // Only the verification's own reports are counted from here on.
        events.allFinished.clear();
        events.funnel.clear();

        manager.verifyPackage(client);
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.finishedWithoutError.last(), true);
        // A verification of intact files reports only the verified step and keeps the full v1
        // marker.
        QCOMPARE(events.funnelSteps(), QStringList{"launcher_verified"});
        QCOMPARE(readWholeFile(folder + "/package.json"), m_Build[0].packageJson);
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_INSTALLED));

        // One changed file makes the verification fail. The full marker becomes a partial marker
        // that still records v1.
        writeFile(folder + "/readme.txt", "damaged");
        events.allFinished.clear();
        manager.verifyPackage(client);
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.finishedWithoutError.last(), false);
        QVERIFY(!QFile::exists(folder + "/package.json"));
        QCOMPARE(readWholeFile(folder + "/partial-package.json"), m_Build[0].packageJson);
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_PARTIALLY_INSTALLED));

        // Only a partial marker: even intact files do not make the package installed.
        writeFile(folder + "/readme.txt", "one");
        events.allFinished.clear();
        events.funnel.clear();
        // The flag is reset so the last check shows that this verification does not set it.
        client->setIsPatchedDuringThisLauncherExecution(false);
        manager.verifyPackage(client);
        QVERIFY(waitForRuns(events));
        QVERIFY(!QFile::exists(folder + "/package.json"));
        QCOMPARE(int(client->localPackageStatus()), int(PACKAGE_STATUS_PARTIALLY_INSTALLED));
        QVERIFY(events.funnel.isEmpty());
        QVERIFY(!client->isPatchedDuringThisLauncherExecution());
    }

    // The markers are read and changed only by the holder of the folder's lock: while another
    // holder has it (orvane-publish sync, another process), a run the manager starts leaves them
    // byte for byte as they are and waits; once the lock is free the run goes on.
    void markersUntouchedWhileTheLockIsHeld_data() {
        // The same lock check for an update run and for a verification run.
        QTest::addColumn<bool>("verification");
        QTest::newRow("update") << false;
        QTest::newRow("verification") << true;
    }

    // First a plain install of v1, then a second manager whose run must wait for another holder of
    // the folder lock.
    void markersUntouchedWhileTheLockIsHeld() {
        QFETCH(bool, verification);
        const QString name = verification ? QStringLiteral("locked-verify") : QStringLiteral("locked-update");
        const QString folder = packageFolder(name);
        {
            const auto reader = catalogue({build(0, name)});
            TInstallationManager manager(reader, m_Helper);
            TManagerEvents events(manager);
            manager.installOrUpdatePackage(reader->packages().front());
            QVERIFY(waitForRuns(events));
            QCOMPARE(events.finishedWithoutError, QList<bool>{true});
        }
        // A snapshot of the markers, taken before anyone else holds the lock.
        const std::map<QString, QByteArray> before = markerFiles(folder);
        // A second lock on the same folder stands for another holder. tryLock must succeed because
        // no run is going.
        TPackageFolderLock other(folder);
        QVERIFY(other.tryLock());

        // The update goes to v2, while the verification checks the installed v1.
        const auto reader = catalogue({build(verification ? 0 : 1, name)});
        const std::shared_ptr<TPackage> client = reader->packages().front();
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        if (verification)
            manager.verifyPackage(client);
        else
            manager.installOrUpdatePackage(client);
        // 600 ms gives the run time to reach the lock. Within that time the markers must stay
        // unchanged and no result or disk failure may be reported.
        QTest::qWait(600);
        QVERIFY(markerFiles(folder) == before);
        QVERIFY(events.finishedWithoutError.isEmpty());
        QVERIFY(events.diskFailures.isEmpty());

        // Once the lock is released the waiting run goes on and finishes without error.
        other.unlock();
        QVERIFY(waitForRuns(events));
        QCOMPARE(events.finishedWithoutError, QList<bool>{true});
        // After the update the folder holds v2; after the verification it still holds v1.
        QCOMPARE(readWholeFile(folder + "/package.json"), m_Build[verification ? 0 : 1].packageJson);
        QCOMPARE(installedFiles(folder), m_Tree[verification ? 0 : 1]);
    }

    // A run killed at any of its marker writes never leaves a folder that reads as complete with
    // content of another build: either the markers say the build is installed and every file is
    // the build's, or the next run repairs the folder. orvane-publish sync, which keeps the markers
    // the way the manager does, runs under strace, which kills it with SIGKILL as it enters the
    // chosen rename or unlink. The update changes only the asset document, so that the old full
    // marker beside the new asset file would pass for the new build.
    void killedAtEachMarkerWrite() {
        // The case needs strace; without it the case is skipped.
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace is not installed");
        QTemporaryDir work;
        const QString source = work.filePath("source");
        writeFile(source + "/client.sh", "#!/bin/sh\necho client\n", true);
        writeFile(source + "/readme.txt", "readme");
        writeFile(source + "/data/asset.bin", randomBytes(11, 64 * 1024));
        // Both publishes use version 1.0.0. Only the asset version (5 → 6) and asset.bin differ.
        const QStringList common{"--plain",   "--version", "1.0.0", "--executable",
                                 "client.sh", "--assets",  "data/*"};
        QVERIFY(publish(source, work.filePath("web/v1"), common + QStringList{"--asset-version", "5"}));
        writeFile(source + "/data/asset.bin", randomBytes(12, 64 * 1024));
        QVERIFY(publish(source, work.filePath("web/v2"), common + QStringList{"--asset-version", "6"}));
        // The expected folder content after any successful v2 sync.
        const std::map<QString, QByteArray> newTree = installedFiles(source);
        TNginxFixture server(work.filePath("web"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QUrl base = server.url("v2/");
        // The v2 documents as served. The status of the folder after each kill is judged against
        // this build.
        const TPackageConfigurationReader newBuild(readWholeFile(work.filePath("web/v2/package.json")),
                                                   readWholeFile(work.filePath("web/v2/assets.json")), base,
                                                   base);

        // The folder that sync installs into and the file strace writes its trace to.
        const QString folder = work.filePath("installation");
        const QString traceLog = work.filePath("trace.log");
        // The files of the folder without the temporary files of a marker write that was cut
        // short (they are never read).
        const auto packageFiles = [&folder] {
            std::map<QString, QByteArray> files = installedFiles(folder);
            // Matches temporary marker files such as ".assets.json.<anything>.tmp" at the top of
            // the folder.
            static const QRegularExpression leftover(
                QStringLiteral("^\\.(package|partial-package|assets)\\.json\\..*\\.tmp$"));
            for (auto file = files.begin(); file != files.end();)
                file = leftover.match(file->first).hasMatch() ? files.erase(file) : std::next(file);
            return files;
        };
        // Runs sync of a build into the folder, under strace when a trace is given; the exit code,
        // or -1 when the run was killed.
        const auto sync = [&](const QString& build, const QStringList& trace) {
            // sync installs the build's package and asset documents into the folder, with output
            // suppressed.
            const QStringList arguments{"sync",
                                        "--package",
                                        server.url(build + "/package.json").toString(),
                                        "--assets",
                                        server.url(build + "/assets.json").toString(),
                                        "--dir",
                                        folder,
                                        "--quiet"};
            QProcess process;
            QProcessEnvironment environment = m_Home.environment();
            // The leak check of a sanitizer build cannot run under a tracer.
            environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            if (trace.isEmpty())
                process.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE), arguments);
            else
                process.start(strace, trace +
                                          QStringList{"-qq", "-o", traceLog, "--",
                                                      QStringLiteral(ORVANE_PUBLISH_EXECUTABLE)} +
                                          arguments);
            // -2 marks a timeout, so it is not taken for a kill (-1) or an exit code.
            if (!process.waitForFinished(120000))
                return -2;
            // A kill shows either as a crashed exit or as exit code 128 + SIGKILL, that is 137,
            // when the signal is reported as an exit code.
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() == 128 + SIGKILL)
                return -1;
            return process.exitCode();
        };
        // Only these renames and unlinks are traced, because the markers are replaced or removed
        // through them.
        const QStringList traced{"-e", "trace=rename,renameat,renameat2,unlink,unlinkat"};
        // Each attempt starts from a folder holding only v1, checked through its v1 asset file.
        const auto installOldBuild = [&] {
            QVERIFY(QDir(folder).removeRecursively());
            QCOMPARE(sync("v1", {}), 0);
            QCOMPARE(readWholeFile(folder + "/assets.json"),
                     readWholeFile(work.filePath("web/v1/assets.json")));
        };

        // Without a kill: which calls of the main thread (strace follows no other) touch a marker,
        // numbered per system call as strace counts them.
        installOldBuild();
        // This run must succeed under strace; its trace log lists the calls that the kill points
        // are taken from.
        QCOMPARE(sync("v2", traced), 0);
        // One place to kill: the system call name, its ordinal among the calls of that name, and
        // its trace line for the failure message.
        struct TKillPoint {
            QString call;
            int number;
            QString line;
        };
        std::vector<TKillPoint> points;
        std::map<QString, int> counts;
        // Matches a trace line like renameat2(AT_FDCWD, "…", …) = 0, capturing the call name and
        // its arguments.
        static const QRegularExpression callLine(QStringLiteral("^(\\w+)\\((.*)\\) += "));
        static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
        for (const QString& line : QString::fromUtf8(readWholeFile(traceLog)).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch call = callLine.match(line);
            if (!call.hasMatch())
                continue;
            // Every call of a name is counted, whether or not it touches a marker, because
            // strace's when= counts all calls of that name. For example, if the third unlink
            // removes assets.json, the point is {unlink, 3}.
            const int number = ++counts[call.captured(1)];
            QRegularExpressionMatchIterator paths = quoted.globalMatch(call.captured(2));
            while (paths.hasNext()) {
                // Only the file name of each quoted path is compared. A rename from a temporary
                // file onto assets.json therefore matches through its target.
                const QString name = QFileInfo(paths.next().captured(1)).fileName();
                if (name == "package.json" || name == "partial-package.json" || name == "assets.json") {
                    points.push_back({call.captured(1), number, line});
                    break;
                }
            }
        }
        // At least five marker calls are expected. The trace is printed when fewer are found.
        QVERIFY2(points.size() >= 5, qPrintable(QString::fromUtf8(readWholeFile(traceLog))));
        qInfo() << "kill points:" << points.size();

        for (const TKillPoint& point : points) {
            installOldBuild();
            // For example "inject=unlink:signal=KILL:when=3" kills sync as it enters its third
            // unlink; the sync must then report -1.
            QCOMPARE(sync("v2", traced + QStringList{"-e", QStringLiteral("inject=%1:signal=KILL:when=%2")
                                                               .arg(point.call)
                                                               .arg(point.number)}),
                     -1);
            const QString log = QString::fromUtf8(readWholeFile(traceLog));
            // The log confirms the kill came from strace and did not crash sync.
            QVERIFY2(log.contains("killed by SIGKILL"), qPrintable(log));
            const QByteArray context = ("killed before " + point.line).toUtf8();
            // The markers are read as the manager reads them, against the v2 documents.
            const EPackageStatus status =
                TPackageMarkerFiles(*m_Helper, QDir(folder)).installationStatus(newBuild);
            // Reading as installed is only allowed when the folder already holds exactly the v2
            // files.
            if (status == PACKAGE_STATUS_INSTALLED)
                QVERIFY2(packageFiles() == newTree, context.constData());
            // The next run brings the folder to the build, whatever the kill left.
            QCOMPARE(sync("v2", {}), 0);
            // Whatever the kill left, a clean sync must bring the files and markers to v2.
            QVERIFY2(packageFiles() == newTree, context.constData());
            QCOMPARE(int(TPackageMarkerFiles(*m_Helper, QDir(folder)).installationStatus(newBuild)),
                     int(PACKAGE_STATUS_INSTALLED));
        }
    }

    // The new build cannot be recorded at the end of the downloads: a disk access failure, and
    // neither a finished installation nor a download funnel event.
    void diskErrorWhileRecordingTheBuild() {
        // The asset file is blocked while the run downloads, so recording the finished build must
        // fail.
        const QString folder = packageFolder("disk-error-client");
        const auto reader = catalogue({build(0, "disk-error-client")});
        const std::shared_ptr<TPackage> client = reader->packages().front();
        TInstallationManager manager(reader, m_Helper);
        TManagerEvents events(manager);
        // Points at the run reported by installationOrUpdateStarted.
        const TPackageInstallation* run = nullptr;
        connect(&manager, &TInstallationManager::installationOrUpdateStarted,
                [&run](const TPackageInstallation& started) { run = &started; });
        manager.installOrUpdatePackage(client);
        // The started signal arrives during installOrUpdatePackage itself, before any event is
        // processed.
        QVERIFY(run);
        // The scan result arrives through the event loop: the asset file is blocked before.
        QVERIFY(QFile::remove(folder + "/assets.json"));
        // A folder now stands where the asset file goes, so the asset document cannot be written.
        writeFile(folder + "/assets.json/occupied", "a folder where the asset file goes");
        QVERIFY(events.diskFailures.wait(RUN_TIMEOUT_MS));
        QVERIFY(!run->isInstalledWithoutError());
        QVERIFY(events.funnel.isEmpty());
        // The run may end with an error or not report an end at all; it must not report success.
        QVERIFY(events.finishedWithoutError.isEmpty() || events.finishedWithoutError == QList<bool>{false});
        QVERIFY(!QFile::exists(folder + "/package.json"));
        // The partial marker written at the start remains, so the package is not marked installed.
        QVERIFY(QFile::exists(folder + "/partial-package.json"));
        QVERIFY(!client->isPatchedDuringThisLauncherExecution());
        QVERIFY(client->localPackageStatus() != PACKAGE_STATUS_INSTALLED);
    }
};

// Runs the cases with a QCoreApplication and no GUI; the spies and the runs need its event loop.
QTEST_GUILESS_MAIN(TestInstallationManager)
#include "tst_installationmanager.moc"
