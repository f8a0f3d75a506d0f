// Installation runs against a real update service: builds published with orvane-publish, served
// by nginx on 127.0.0.1, installed and updated with the launcher's installation run.
#include "installationsupport.h"
#include "launcher/installation/packageinstallation.h"
#include "nginxfixture.h"
#include "shared/sha256.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <set>

#include <csignal>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

constexpr int MiB = 1024 * 1024;

// Relative path -> content of every regular file below a folder.
std::map<QString, QByteArray> treeContents(const QString& root) {
    std::map<QString, QByteArray> contents;
    // Hidden files and all subfolders are included, so dot-files and nested paths such as
    // "data/other.bin" take part in the comparison. Because the map is ordered by path, two trees
    // compare equal regardless of listing order.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents[QDir(root).relativeFilePath(path)] = readWholeFile(path);
    }
    return contents;
}

using TTreeChange = std::function<void(const QString& sourceFolder)>;

// Moves a file by hand so its executable bit survives: content and flag are read first, then the
// old path is removed, then the new one is written with the same flag. The flag must be read
// before the removal, since a removed file reports no permissions.
void moveFile(const QString& from, const QString& to) {
    const QByteArray content = readWholeFile(from);
    const bool executable = QFileInfo(from).isExecutable();
    QVERIFY(QFile::remove(from));
    writeFile(to, content, executable);
}

// The content (chunk or whole-file digest) of the build's file that covers the offset.
QByteArray contentAt(const TPackageConfigurationReader& build, const QString& path, quint64 offset) {
    const auto file = build.findFileByRelativePath(path);
    if (file == build.containedFiles().end())
        return QByteArray();
    // A file made of one whole-file unit also comes back as a list of units here, so a damaged
    // offset maps to a digest for both kinds of file.
    const TChunkedFileInPackage units = unitsOf(*file, build);
    const std::vector<quint64> offsets = units.chunkOffsets();
    // The loop reads offsets[i + 1] for the last chunk as well, so chunkOffsets() is relied on to
    // hold one entry more than there are chunks, with the file's end last. For example, with
    // offsets 0, 8 MiB and 16 MiB, offset 12 MiB falls in [8 MiB, 16 MiB) and the second chunk's
    // hash is returned.
    for (size_t i = 0; i < units.chunks().size(); ++i) {
        if (offset >= offsets[i] && offset < offsets[i + 1])
            return units.chunks()[i].unpackedFileMetadata().fileHash();
    }
    // Returned when the offset lies at or past the file's end, as for a missing path.
    return QByteArray();
}

} // namespace

// Lets the std::function travel through a QTest data column, so each row of update_data and
// moves_data can carry its own change to the source tree.
Q_DECLARE_METATYPE(TTreeChange)

class TestPackageInstallation : public QObject {
    Q_OBJECT

private:
    // Applied to this process in initTestCase. Its environment() is also handed to every child
    // process of the publish tool, so the in-process runs and the sync commands work under the
    // same test home.
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;

    // Runs the publish tool's "package" command on the source folder. The version is the output
    // folder's last name, so ".../v1" is published as version "v1". Channels are merged so that a
    // failure prints all of the tool's output. Returns false when the tool runs past five minutes
    // or exits with a non-zero code.
    bool publish(const QString& source, const QString& output, const QStringList& extra = {}) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE),
                      QStringList{"package", source, output, "--version", QFileInfo(output).fileName()} +
                          extra);
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            qWarning() << process.readAll();
            return false;
        }
        return true;
    }

    // Reads the published package.json straight from disk, with an empty asset document, and
    // points both base URLs at "<name>/" on the server. The run then fetches units from nginx, but
    // never the document itself.
    TPackageConfigurationReader serverConfiguration(const TNginxFixture& server,
                                                    const QString& publishedFolder, const QString& name) {
        const QUrl base = server.url(name + QLatin1Char('/'));
        return TPackageConfigurationReader(readWholeFile(publishedFolder + QStringLiteral("/package.json")),
                                           QByteArray(), base, base);
    }

    // Runs an installation or update to its end; true when it installed without error.
    bool install(const QDir& directory, const TPackageConfigurationReader& local,
                 const TPackageConfigurationReader& server, bool fastScan, TFileSize* fetched = nullptr) {
        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(directory);
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        QSignalSpy diskFailure(&run, &TPackageInstallation::diskAccessFailed);
        run.startScan(local, server, fastScan);
        // QSignalSpy::wait only sees a signal emitted while it waits, so the isEmpty check also
        // accepts a run that ended before the wait began. A diskAccessFailed signal does not end
        // the wait early; it is only printed when the run times out.
        if (!finished.wait(600000) && finished.isEmpty()) {
            qWarning() << "run did not finish" << diskFailure;
            return false;
        }
        // Read after the run ended, so it is the run's total download, not a figure from the
        // middle of the run.
        if (fetched)
            *fetched = run.downloader()->downloadSizeInBytes();
        return run.isInstalledWithoutError();
    }

private slots:
    // The test home is applied first, before the helper shared by every run is made.
    void initTestCase() {
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
    }

    void update_data() {
        QTest::addColumn<TTreeChange>("change");
        // One 200 KiB block from seed 99, shared by the rows that insert it or write it over
        // existing content.
        const QByteArray block = randomBytes(99, 200 * 1024);
        // Every byte of the 30 MiB file moves 200 KiB later. The expected download comes from
        // bytesInChangedUnits, so the row holds for whatever unit boundaries the publisher picks.
        QTest::newRow("block inserted at start of large file") << TTreeChange(
            [=](const QString& s) { writeFile(s + "/big.bin", block + readWholeFile(s + "/big.bin")); });
        QTest::newRow("block removed from middle") << TTreeChange([=](const QString& s) {
            // Cuts 300 KiB out at 15 MiB, so the 30 MiB file shrinks to 29.7 MiB and its second
            // half moves earlier.
            writeFile(s + "/big.bin", readWholeFile(s + "/big.bin").remove(15 * MiB, 300 * 1024));
        });
        QTest::newRow("changed block") << TTreeChange([=](const QString& s) {
            // Overwrites 200 KiB at 20 MiB in place: the length stays 30 MiB and only the units
            // covering that range change.
            writeFile(s + "/big.bin", readWholeFile(s + "/big.bin").replace(20 * MiB, block.size(), block));
        });
        QTest::newRow("file grown and one shrunk") << TTreeChange([=](const QString& s) {
            // big.bin grows from 30 to 39 MiB, and other.bin is cut from 20 to its first 12 MiB.
            writeFile(s + "/big.bin", readWholeFile(s + "/big.bin") + randomBytes(98, 9 * MiB));
            writeFile(s + "/data/other.bin", readWholeFile(s + "/data/other.bin").left(12 * MiB));
        });
        QTest::newRow("file deleted")
            << TTreeChange([=](const QString& s) { QFile::remove(s + "/readme.txt"); });
        QTest::newRow("new file") << TTreeChange(
            [=](const QString& s) { writeFile(s + "/data/new.txt", "new!"); });
        // v2 holds the same content as v1, so the fetched total must equal whatever
        // bytesInChangedUnits reports for two equal builds.
        QTest::newRow("identical build") << TTreeChange([=](const QString&) {});
        QTest::newRow("content occurs twice") << TTreeChange([=](const QString& s) {
            const QByteArray big = readWholeFile(s + "/big.bin");
            // big.bin becomes 42 MiB, its first 12 MiB repeated at the end, so the same content is
            // listed twice within one build.
            writeFile(s + "/big.bin", big + big.left(12 * MiB));
        });
        // The script stays executable with new content; update() checks the flag after the run.
        QTest::newRow("executable file") << TTreeChange(
            [=](const QString& s) { writeFile(s + "/bin/tool.sh", "#!/bin/sh\necho changed\n", true); });
    }

    // Publishes a base tree as v1, applies the row's change and publishes v2. It installs v1 into
    // an empty folder, then updates to v2. The result must hold v2's files byte for byte (compared
    // by SHA-256), keep a file no build lists, and fetch exactly the bytes of the units that
    // changed.
    void update() {
        QFETCH(TTreeChange, change);
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        writeFile(source + "/big.bin", randomBytes(1, 30 * MiB));
        writeFile(source + "/data/other.bin", randomBytes(2, 20 * MiB));
        writeFile(source + "/readme.txt", "version one");
        writeFile(source + "/bin/tool.sh", "#!/bin/sh\necho one\n", true);
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        change(source);
        QVERIFY(publish(source, published + "/v2", {"--plain"}));
        // Read after the change, so it describes v2, not v1.
        const std::map<QString, QByteArray> expected = treeContents(source);

        // The server's root is the published folder, so "v1/" and "v2/" are the two builds side by
        // side.
        TNginxFixture server(published);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        const TPackageConfigurationReader v2 = serverConfiguration(server, published + "/v2", "v2");
        QVERIFY(v1.initializedSuccessfully() && v2.initializedSuccessfully());

        const QDir installation(work.filePath("installation"));
        QVERIFY(install(installation, TPackageConfigurationReader(), v1, false));
        // The file must survive the update even though neither build lists it; it is checked and
        // then left out of the count below.
        writeFile(installation.filePath("settings/user.cfg"), "mine"); // listed by no build

        TFileSize fetched = 0;
        QVERIFY(install(installation, v1, v2, false, &fetched));
        std::map<QString, QByteArray> installed = treeContents(installation.path());
        QCOMPARE(installed["settings/user.cfg"], QByteArray("mine"));
        installed.erase("settings/user.cfg");
        QCOMPARE(installed.size(), expected.size());
        for (const auto& [path, content] : expected)
            QVERIFY2(shared::TSha256::hash(installed[path]) == shared::TSha256::hash(content),
                     qPrintable(path));
        QVERIFY(QFileInfo(installation.filePath("bin/tool.sh")).isExecutable());
        // The run fetched exactly the bytes of the units that v2 has and v1 lacks.
        QCOMPARE(fetched, bytesInChangedUnits(v1, v2));
    }

    // Content that moves between files is copied from the old files, not downloaded. The build has
    // two files cut into chunks and two of one unit each; an installed source file may be damaged
    // after the recording (path and offset), and its content is then downloaded instead.
    void moves_data() {
        QTest::addColumn<TTreeChange>("change");
        QTest::addColumn<QString>("damagedFile");
        QTest::addColumn<int>("damagedOffset");
        QTest::addColumn<bool>("fastScan");
        // An empty damagedFile means no damage; moves() checks isEmpty before damaging anything.
        const QString none;
        QTest::newRow("dropped file moved into a new file") << TTreeChange([](const QString& s) {
            // all.pak is 1 MiB of new bytes followed by the 24 MiB of sounds.pak, whose own path
            // disappears. The old content is then only in the installed v1 file.
            writeFile(s + "/data/audio/all.pak", randomBytes(3, MiB) + readWholeFile(s + "/data/sounds.pak"));
            QFile::remove(s + "/data/sounds.pak");
        }) << none << 0 << false;
        QTest::newRow("renamed files") << TTreeChange([](const QString& s) {
            // Three renames, one of them the executable script, so the run must carry the flag
            // over to a path it did not have before.
            moveFile(s + "/data/world.pak", s + "/data/world-2.pak");
            moveFile(s + "/readme.txt", s + "/docs/readme.txt");
            moveFile(s + "/bin/tool.sh", s + "/bin/tool2.sh");
        }) << none << 0 << false;
        QTest::newRow("file split in two") << TTreeChange([](const QString& s) {
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            // Cuts the 40 MiB file at 22 MiB into files of 22 and 18 MiB.
            writeFile(s + "/data/world-a.pak", world.left(22 * MiB));
            writeFile(s + "/data/world-b.pak", world.mid(22 * MiB));
            QFile::remove(s + "/data/world.pak");
        }) << none << 0 << false;
        QTest::newRow("two files merged") << TTreeChange([](const QString& s) {
            // One file of 64 MiB: world.pak's 40 MiB followed by sounds.pak's 24 MiB.
            writeFile(s + "/data/all.pak",
                      readWholeFile(s + "/data/world.pak") + readWholeFile(s + "/data/sounds.pak"));
            QFile::remove(s + "/data/world.pak");
            QFile::remove(s + "/data/sounds.pak");
        }) << none << 0 << false;
        // The source stays and is shortened: its content must be read before that.
        QTest::newRow("part of a kept file moved into a new file") << TTreeChange([](const QString& s) {
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            writeFile(s + "/data/world.pak", world.left(20 * MiB));
            writeFile(s + "/data/extra.pak", world.mid(20 * MiB));
        }) << none << 0 << false;
        QTest::newRow("contents swapped between files") << TTreeChange([](const QString& s) {
            // Both pairs trade content, so every source file is also a destination that the run
            // overwrites.
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            writeFile(s + "/data/world.pak", readWholeFile(s + "/data/sounds.pak"));
            writeFile(s + "/data/sounds.pak", world);
            const QByteArray readme = readWholeFile(s + "/readme.txt");
            writeFile(s + "/readme.txt", readWholeFile(s + "/notes.txt"));
            writeFile(s + "/notes.txt", readme);
        }) << none << 0 << false;
        QTest::newRow("damaged dropped source") << TTreeChange([](const QString& s) {
            writeFile(s + "/data/audio/all.pak", randomBytes(3, MiB) + readWholeFile(s + "/data/sounds.pak"));
            QFile::remove(s + "/data/sounds.pak");
        }) << QStringLiteral("data/sounds.pak") << 12 * MiB
                                                << false;
        QTest::newRow("damaged source that is shortened") << TTreeChange([](const QString& s) {
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            writeFile(s + "/data/world.pak", world.left(20 * MiB));
            writeFile(s + "/data/extra.pak", world.mid(20 * MiB));
        }) << QStringLiteral("data/world.pak") << 30 * MiB << false;
        QTest::newRow("damaged renamed single-unit file")
            << TTreeChange([](const QString& s) { moveFile(s + "/readme.txt", s + "/docs/readme.txt"); })
            << QStringLiteral("readme.txt") << 1000 << false;
        // A fast scan trusts the recorded chunks of a file of the same path and size; what it
        // takes from other files is still checked.
        const TTreeChange shortenAndMove([](const QString& s) {
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            writeFile(s + "/data/world.pak", world.left(20 * MiB));
            writeFile(s + "/data/extra.pak", world.mid(20 * MiB));
        });
        QTest::newRow("part of a kept file moved, fast scan") << shortenAndMove << none << 0 << true;
        QTest::newRow("damaged source that is shortened, fast scan")
            << shortenAndMove << QStringLiteral("data/world.pak") << 30 * MiB << true;
        QTest::newRow("contents swapped, fast scan") << TTreeChange([](const QString& s) {
            const QByteArray world = readWholeFile(s + "/data/world.pak");
            writeFile(s + "/data/world.pak", readWholeFile(s + "/data/sounds.pak"));
            writeFile(s + "/data/sounds.pak", world);
        }) << none << 0 << true;
    }

    // Installs v1 and optionally damages one byte of an installed file. It then updates to v2 and
    // checks that nginx sent exactly the new content plus the damaged units. The folder must
    // verify against v2, and every file must match the source in content and executable flag.
    void moves() {
        QFETCH(TTreeChange, change);
        QFETCH(QString, damagedFile);
        QFETCH(int, damagedOffset);
        QFETCH(bool, fastScan);
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        writeFile(source + "/data/world.pak", randomBytes(1, 40 * MiB));
        writeFile(source + "/data/sounds.pak", randomBytes(2, 24 * MiB));
        writeFile(source + "/readme.txt", randomBytes(4, 300 * 1024));
        writeFile(source + "/notes.txt", randomBytes(5, 200 * 1024));
        writeFile(source + "/bin/tool.sh", "#!/bin/sh\necho one\n", true);
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        change(source);
        QVERIFY(publish(source, published + "/v2", {"--plain"}));
        const std::map<QString, QByteArray> expected = treeContents(source);

        TNginxFixture server(published);
        // Turns on nginx's access log, which bodyBytesSent reads to count the bytes each build's
        // folder sent.
        server.enableAccessLog();
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        const TPackageConfigurationReader v2 = serverConfiguration(server, published + "/v2", "v2");
        QVERIFY(v1.initializedSuccessfully() && v2.initializedSuccessfully());

        const QDir installation(work.filePath("installation"));
        QVERIFY(install(installation, TPackageConfigurationReader(), v1, false));
        std::set<QByteArray> damaged;
        if (!damagedFile.isEmpty()) {
            // The digest of the v1 unit that covers the damaged offset. bytesInNewContent counts
            // it as content to download instead of copy.
            damaged.insert(contentAt(v1, damagedFile, quint64(damagedOffset)));
            // Guards the row itself: with this digest excluded the new build must need more bytes.
            // Otherwise the damage would not touch anything the update copies, and the test would
            // prove nothing.
            QVERIFY2(bytesInNewContent(v1, v2, damaged) > bytesInNewContent(v1, v2),
                     "the damage must hit content that the new build takes over");
            QFile file(installation.filePath(damagedFile));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(damagedOffset));
            // peek leaves the position at damagedOffset, so the write replaces that very byte. XOR
            // with 0x5a always changes a byte, since 0x5a is not zero.
            const char byte = file.peek(1).at(0);
            QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x5a))), qint64(1));
        }

        QVERIFY(install(installation, v1, v2, fastScan));
        server.stop(); // every response is logged by now
        // Only bytes under /v2/ count. The total must equal the new content plus the damaged
        // units, so copied content was never downloaded and damaged content was.
        QCOMPARE(server.bodyBytesSent("/v2/"), bytesInNewContent(v1, v2, damaged));

        // Checks the folder against v2's file list on its own, apart from the byte comparison
        // below.
        QVERIFY(TPackageScanner::VerifyPackage(installation, m_Helper, v2.containedFiles(), {}));
        std::map<QString, QByteArray> installed = treeContents(installation.path());
        QCOMPARE(installed.size(), expected.size());
        for (const auto& [path, content] : expected) {
            QVERIFY2(installed.count(path), qPrintable(path));
            QVERIFY2(installed[path] == content, qPrintable(path));
            // The flag must match the source file at the same path, including the renamed script
            // and files that were never executable.
            QCOMPARE(QFileInfo(installation.filePath(path)).isExecutable(),
                     QFileInfo(source + QLatin1Char('/') + path).isExecutable());
        }
    }

    // A compressed build installs into an empty folder and verifies; damage is then found.
    void compressedInstallAndVerification() {
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        // 300000 equal bytes compress well, the 100000 random bytes hardly at all, and the empty
        // file has nothing to store.
        writeFile(source + "/a.txt", QByteArray(300000, 'a'));
        writeFile(source + "/b/c.bin", randomBytes(5, 100000));
        writeFile(source + "/empty", QByteArray());
        // Published without "--plain", unlike the other tests, so the units are stored compressed.
        QVERIFY(publish(source, published + "/v1"));
        TNginxFixture server(published);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        const QDir installation(work.filePath("installation"));
        QVERIFY(install(installation, TPackageConfigurationReader(), v1, false));

        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(installation);
        QSignalSpy verified(&run, &TPackageInstallation::verificationFinished);
        run.verify(v1, false); // skipped by the built-in settings: reported at once
        QCOMPARE(verified.count(), 1);
        // The second argument forces the verification, which then runs in the background and ends
        // with the signal.
        run.verify(v1, true);
        QVERIFY(verified.wait(60000));
        QVERIFY(run.isInstalledWithoutError());

        // The new content has the same 100000-byte length, so the verification must find the
        // damage by content, not by size.
        writeFile(installation.filePath("b/c.bin"), randomBytes(6, 100000));
        run.verify(v1, true);
        QVERIFY(verified.wait(60000));
        QVERIFY(!run.isInstalledWithoutError());
        QCOMPARE(run.installationErrorReason(), PACKAGE_DOWNLOADER_ERROR_VERIFICATION_FAILED);
    }

    // A sync killed in the middle of its downloads leaves a partial installation that the next
    // sync completes and a forced verification accepts.
    void interruptedSyncCompletes() {
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        // At nginx's 1 MB/s limit the 40 MiB file takes about 40 seconds, which leaves time to
        // kill the sync while it downloads.
        writeFile(source + "/big.bin", randomBytes(7, 40 * MiB));
        writeFile(source + "/small.txt", "small");
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        TNginxFixture server(published);
        server.setLocationDirectives(QStringLiteral("limit_rate 1m;"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString installation = work.filePath("installation");
        // The publish tool's "sync" command installs the build behind the URL into the folder, as
        // a separate process.
        const QStringList arguments{"sync", "--package", server.url("v1/package.json").toString(), "--dir",
                                    installation};

        QProcess first;
        first.setProcessEnvironment(m_Home.environment());
        first.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE), arguments);
        bool downloading = false;
        // Reads output until the first "downloaded" line with a non-zero count, so the kill lands
        // after real data has arrived. The loop also stops when no output comes for 60 seconds,
        // and the QVERIFY below then fails.
        while (!downloading && first.waitForReadyRead(60000)) {
            while (first.canReadLine()) {
                const QByteArray line = first.readLine();
                downloading |= line.startsWith("downloaded ") && !line.startsWith("downloaded 0 ");
            }
        }
        QVERIFY(downloading);
        first.kill();
        first.waitForFinished();
        // The partial marker without the full one is what the killed sync leaves behind.
        QVERIFY(QFile::exists(installation + "/partial-package.json"));
        QVERIFY(!QFile::exists(installation + "/package.json"));

        server.stop();
        // The rate limit is removed so the completing syncs run at full speed; the URL is then
        // taken again from the restarted server.
        server.setLocationDirectives(QString());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QStringList again{"sync", "--package", server.url("v1/package.json").toString(), "--dir",
                                installation};
        // The first sync completes the installation. The second verifies it with a fast scan and
        // must then fetch nothing, so its last line has to read exactly "fetched 0 bytes".
        for (const QStringList& extra : {QStringList(), QStringList{"--verify", "--fast-scan"}}) {
            QProcess next;
            next.setProcessEnvironment(m_Home.environment());
            next.setProcessChannelMode(QProcess::MergedChannels);
            next.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE), again + extra);
            QVERIFY(next.waitForFinished(300000));
            const QByteArray output = next.readAll();
            QVERIFY2(next.exitCode() == 0, output.constData());
            const QList<QByteArray> lines = output.trimmed().split('\n');
            QVERIFY2(lines.last().startsWith("fetched "), output.constData());
            if (!extra.isEmpty())
                QCOMPARE(lines.last(), QByteArray("fetched 0 bytes"));
        }
        QVERIFY(QFile::exists(installation + "/package.json"));
        QVERIFY(!QFile::exists(installation + "/partial-package.json"));
        QCOMPARE(shared::TSha256::hash(readWholeFile(installation + "/big.bin")),
                 shared::TSha256::hash(readWholeFile(source + "/big.bin")));
    }

    // The update writes 4 MiB (a file grown from 1 to 2 MiB, fetched whole since the scan clears a
    // single-unit file that changed, and a new one of 2 MiB) and drops a 1 MiB file, whose space
    // the deletion gives back first. Too little space ends the run before the deletion and before
    // any download, with the needed and available sizes.
    void freeSpace_data() {
        QTest::addColumn<qint64>("freeSpace");
        QTest::addColumn<bool>("installs");
        // The update needs 4 MiB, and the run counts old.bin's 1 MiB as free, so available is the
        // provided figure plus 1 MiB. 3 MiB gives exactly 4 MiB; 3 MiB − 1 falls one byte short;
        // −1 means unknown and the run goes ahead.
        QTest::newRow("far too little") << qint64(1000) << false;
        QTest::newRow("one byte short") << qint64(3 * MiB - 1) << false;
        QTest::newRow("exactly enough with the dropped file") << qint64(3 * MiB) << true;
        QTest::newRow("unknown") << qint64(-1) << true;
    }

    void freeSpace() {
        QFETCH(qint64, freeSpace);
        QFETCH(bool, installs);
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        // v1 holds two 1 MiB files. v2 then grows a.bin to 2 MiB, adds the 2 MiB new.bin and drops
        // old.bin.
        writeFile(source + "/a.bin", randomBytes(11, MiB));
        writeFile(source + "/old.bin", randomBytes(12, MiB));
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        writeFile(source + "/a.bin", readWholeFile(source + "/a.bin") + randomBytes(13, MiB));
        writeFile(source + "/new.bin", randomBytes(14, 2 * MiB));
        QFile::remove(source + "/old.bin");
        QVERIFY(publish(source, published + "/v2", {"--plain"}));
        TNginxFixture server(published);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        const TPackageConfigurationReader v2 = serverConfiguration(server, published + "/v2", "v2");
        const QDir installation(work.filePath("installation"));
        QVERIFY(install(installation, TPackageConfigurationReader(), v1, false));

        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(installation);
        QStringList askedFor;
        // Records each folder asked about and reports the row's figure. The run must ask once, for
        // the installation folder's absolute path.
        run.setFreeSpaceProvider([&](const QString& folder) {
            askedFor << folder;
            return freeSpace;
        });
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        QSignalSpy diskFailure(&run, &TPackageInstallation::diskAccessFailed);
        run.startScan(v1, v2, false);
        QVERIFY(finished.wait(120000));
        // A lack of space is reported through the run's result and failure, never through
        // diskAccessFailed.
        QVERIFY(diskFailure.isEmpty());
        QCOMPARE(askedFor, QStringList{installation.absolutePath()});
        if (installs) {
            QVERIFY(!run.spaceShortage().isShortage());
            QVERIFY(run.isInstalledWithoutError());
            QCOMPARE(readWholeFile(installation.filePath("new.bin")), readWholeFile(source + "/new.bin"));
            QVERIFY(!QFile::exists(installation.filePath("old.bin")));
            return;
        }
        QVERIFY(!run.isInstalledWithoutError());
        QCOMPARE(run.installationErrorReason(), PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED);
        const QString message = run.installationErrorMessage();
        QVERIFY2(message.contains(QStringLiteral("needs %1 bytes").arg(4 * MiB)), qPrintable(message));
        // The message reports the available bytes with the dropped file's 1 MiB already added,
        // e.g. 1000 + 1048576 = 1049576 for "far too little".
        QVERIFY2(message.contains(QStringLiteral("available are %1 bytes").arg(freeSpace + MiB)),
                 qPrintable(message));
        // Nothing was downloaded, so the check came before the first request.
        QCOMPARE(run.downloader()->downloadSizeInBytes(), TFileSize(0));
        // The same as values, for the window to say in its own units.
        QCOMPARE(run.spaceShortage().folder, installation.absolutePath());
        QCOMPARE(run.spaceShortage().neededBytes, quint64(4 * MiB));
        QCOMPARE(run.spaceShortage().availableBytes, quint64(freeSpace + MiB));
        // The typed reason names the folder that lacks the room.
        QCOMPARE(int(run.failure().kind()), int(FAILURE_KIND_DISK));
        QCOMPARE(run.failure().filePath(), installation.absolutePath());
        // old.bin is still there and new.bin is not, so the run stopped before deleting or writing
        // any file.
        QVERIFY(QFile::exists(installation.filePath("old.bin")));
        QVERIFY(!QFile::exists(installation.filePath("new.bin")));
    }

    // A run capped at 1 MiB/s takes about three seconds for 3 MiB in six files fetched in
    // parallel, and its progress keeps moving all along; sync takes the cap as --limit-rate.
    void rateLimit() {
        constexpr qint64 rate = MiB;
        constexpr int files = 6;
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        for (int i = 0; i < files; ++i)
            writeFile(source + QStringLiteral("/part%1.bin").arg(i), randomBytes(20 + i, MiB / 2));
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        TNginxFixture server(published);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        // Six files of 512 KiB each: 3145728 bytes, which at 1 MiB/s gives shortestMs = 3000.
        const qint64 total = files * MiB / 2;
        const qint64 shortestMs = total * 1000 / rate;

        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(QDir(work.filePath("installation")));
        // The cap is set on the run's download pool, so it covers all six parallel downloads
        // together.
        run.downloadPool()->setRateLimit(rate);
        QElapsedTimer clock;
        std::vector<std::pair<qint64, TFileSize>> increases; // time, bytes downloaded
        // Records the elapsed time and byte count only when the count grows, so each sample marks
        // real progress.
        connect(run.downloader(), &TPackageFileDownloader::progress, this,
                [&](TFileSize downloaded, TFileSize, TFileSize, TFileSize) {
                    if (increases.empty() || downloaded > increases.back().second)
                        increases.emplace_back(clock.elapsed(), downloaded);
                });
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        clock.start();
        run.startScan(TPackageConfigurationReader(), v1, false);
        QVERIFY(finished.wait(120000));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(run.isInstalledWithoutError());
        // Half a second of saved-up budget is allowed; a stalled run would take far longer.
        QVERIFY2(elapsed >= shortestMs * 3 / 4, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < shortestMs * 5 + 10000, qPrintable(QString::number(elapsed)));
        QCOMPARE(run.downloader()->downloadSizeInBytes(), TFileSize(total));
        QVERIFY2(increases.size() >= 10, qPrintable(QString::number(increases.size())));
        // The first gap is measured from the start, so a slow first byte also counts against the
        // 2-second limit.
        qint64 longestGap = increases.front().first;
        for (size_t i = 1; i < increases.size(); ++i)
            longestGap = std::max(longestGap, increases[i].first - increases[i - 1].first);
        QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
        // Halfway through the time, well within the bytes: no burst at either end.
        const auto halfway = std::find_if(increases.begin(), increases.end(),
                                          [&](const auto& sample) { return sample.first >= elapsed / 2; });
        QVERIFY(halfway != increases.end());
        QVERIFY2(halfway->second > quint64(total / 5) && halfway->second < quint64(total * 9 / 10),
                 qPrintable(QString::number(halfway->second)));

        QProcess sync;
        sync.setProcessEnvironment(m_Home.environment());
        sync.setProcessChannelMode(QProcess::MergedChannels);
        clock.restart();
        sync.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE),
                   {"sync", "--package", server.url("v1/package.json").toString(), "--dir",
                    work.filePath("synced"), "--limit-rate", QString::number(rate)});
        QVERIFY(sync.waitForFinished(120000));
        const QByteArray output = sync.readAll();
        QVERIFY2(sync.exitCode() == 0, output.constData());
        QVERIFY2(clock.elapsed() >= shortestMs * 3 / 4, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(output.trimmed().endsWith(QByteArray("fetched ") + QByteArray::number(total) + " bytes"),
                 output.constData());
    }

    // A run killed with SIGKILL half way loses no more than what was in flight: the chunks it wrote
    // are found in place by the next scan, and those it had set aside are taken from the spool.
    // nginx slows each response down so that the kill lands in the middle; its access log counts
    // the bytes each run fetched.
    void resumesAfterKill() {
        // One large file: chunks that follow each other in it are fetched side by side, so a short
        // one often arrives before the longer one in front of it and is set aside.
        constexpr int files = 1;
        constexpr qint64 fileSize = 192 * MiB;
        constexpr qint64 total = files * fileSize;
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        for (int i = 0; i < files; ++i)
            writeFile(source + QStringLiteral("/data/part%1.bin").arg(i), randomBytes(40 + i, fileSize));
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        const QString accessLog = work.filePath("access.log");
        TNginxFixture server(published);
        // nginx's limit_rate applies to each response. The first run opens two connections, so
        // about 24 MB/s in all, and the halfway point arrives after several seconds.
        server.setLocationDirectives(QStringLiteral("limit_rate 12m; access_log %1;").arg(accessLog));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // Bytes of chunk responses nginx has finished sending (or given up on), from its log.
        const auto chunkBytesLogged = [&accessLog] {
            // Counts only logged GETs under /v1/chunks/, summing the body bytes after the status
            // code. The document requests are left out.
            static const QRegularExpression line(QStringLiteral("\"GET /v1/chunks/[^\"]*\" \\d{3} (\\d+)"));
            qint64 bytes = 0;
            QRegularExpressionMatchIterator match =
                line.globalMatch(QString::fromLatin1(readWholeFile(accessLog)));
            while (match.hasNext())
                bytes += match.next().captured(1).toLongLong();
            return bytes;
        };
        const QString installation = work.filePath("installation");
        const QStringList arguments{"sync",  "--package",  server.url("v1/package.json").toString(),
                                    "--dir", installation, "--quiet"};

        QProcess first;
        first.setProcessEnvironment(m_Home.environment());
        first.setProcessChannelMode(QProcess::MergedChannels);
        // Only the first run is held to two connections, so it fetches few chunks side by side and
        // the halfway point is reached in order.
        first.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE), arguments + QStringList{"--connections", "2"});
        QVERIFY(first.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms until nginx has logged half of the 192 MiB, the sync has ended on its
        // own, or two minutes have passed.
        while (chunkBytesLogged() < total / 2 && first.state() == QProcess::Running &&
               clock.elapsed() < 120000)
            QTest::qWait(20);
        // A moment for the chunk that completed the half to be written or set aside.
        QTest::qWait(250);
        // A sync that finished before the kill could show nothing about resuming, so it must still
        // be running here.
        QVERIFY2(first.state() == QProcess::Running, first.readAll().constData());
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        // nginx logs the cut connections once it notices them.
        qint64 fetchedBefore = chunkBytesLogged();
        // Waits until five polls in a row, 100 ms apart, show the same logged total, so cut
        // connections are counted before the first run's share is fixed.
        for (int quiet = 0; quiet < 5;) {
            QTest::qWait(100);
            const qint64 now = chunkBytesLogged();
            quiet = now == fetchedBefore ? quiet + 1 : 0;
            fetchedBefore = now;
        }

        const QStringList spooled =
            QDir(installation + "/" + TChunkWriter::SPOOL_FOLDER_NAME).entryList(QDir::Files | QDir::Hidden);
        qInfo().noquote() << QStringLiteral("killed after %1 of %2 bytes with %3 chunks spooled")
                                 .arg(fetchedBefore)
                                 .arg(total)
                                 .arg(spooled.size());

        QProcess second;
        second.setProcessEnvironment(m_Home.environment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        // The second sync adds --verify, so the completed folder is checked against the build
        // before the run counts as a success.
        second.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE), arguments + QStringList{"--verify"});
        QVERIFY(second.waitForFinished(300000));
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
                 second.readAll().constData());
        const qint64 fetchedAgain = chunkBytesLogged() - fetchedBefore;
        qInfo().noquote() << QStringLiteral("the second run fetched %1 bytes").arg(fetchedAgain);
        // The first run had at least half logged before the kill, so the second may fetch at most
        // 55 %: 110729625 of 201326592 bytes. This leaves room only for what was in flight or not
        // yet written.
        QVERIFY2(
            fetchedAgain <= total * 55 / 100,
            qPrintable(QStringLiteral("the second run fetched %1 of %2 bytes").arg(fetchedAgain).arg(total)));
        for (int i = 0; i < files; ++i) {
            const QString relative = QStringLiteral("data/part%1.bin").arg(i);
            QVERIFY2(readWholeFile(installation + "/" + relative) == readWholeFile(source + "/" + relative),
                     qPrintable(relative));
        }
        // Once the file is complete, nothing set aside is left, not even the folder.
        QVERIFY(!QFileInfo::exists(installation + "/" + TChunkWriter::SPOOL_FOLDER_NAME));
    }

    // A paused run asks nothing of the server and keeps what it received; resumed, it fetches the
    // rest and never a chunk it had received before. nginx slows each response down so that the
    // pause finds some chunks received and others under way; its access log shows every request.
    void pauseAndResume_data() {
        QTest::addColumn<bool>("duringScan");
        QTest::newRow("while downloading") << false;
        QTest::newRow("during the scan") << true;
    }

    void pauseAndResume() {
        QFETCH(bool, duringScan);
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        // Eight files of 256 KiB up to 2 MiB, 9 MiB in all, so each response lasts up to about
        // four seconds at nginx's limit.
        for (int i = 0; i < 8; ++i)
            writeFile(source + QStringLiteral("/part%1.bin").arg(i),
                      randomBytes(60 + i, (i + 1) * 256 * 1024));
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        const QString accessLog = work.filePath("access.log");
        TNginxFixture server(published);
        // limit_rate slows each response, and sendfile_max_chunk makes nginx send in 64 KiB steps,
        // so a pause finds some responses half sent.
        server.setLocationDirectives(
            QStringLiteral("limit_rate 512k; sendfile_max_chunk 64k; access_log %1;").arg(accessLog));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        // Path -> bytes of every unit the run has to fetch.
        std::map<QString, TFileSize> units;
        TFileSize total = 0;
        for (const TFileInPackage& file : v1.containedFiles()) {
            const TChunkedFileInPackage fileUnits = unitsOf(file, v1);
            for (const TChunkInPackage& unit : fileUnits.chunks()) {
                // emplace adds a path only the first time, so a unit shared by several files
                // counts once in total, as the run fetches it once.
                if (units.emplace(unit.fileUrl().path(), unit.packedFileMetadata().fileSize()).second)
                    total += unit.packedFileMetadata().fileSize();
            }
        }
        // The responses nginx has logged, in order: path and body bytes sent.
        const auto responses = [&accessLog] {
            // Captures the path without any query string, plus the body bytes, of every logged
            // GET, in log order.
            static const QRegularExpression line(QStringLiteral("\"GET ([^ ?\"]+)[^\"]*\" \\d{3} (\\d+)"));
            std::vector<std::pair<QString, TFileSize>> logged;
            QRegularExpressionMatchIterator match =
                line.globalMatch(QString::fromLatin1(readWholeFile(accessLog)));
            while (match.hasNext()) {
                const QRegularExpressionMatch next = match.next();
                logged.emplace_back(next.captured(1), next.captured(2).toULongLong());
            }
            return logged;
        };

        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(QDir(work.filePath("installation")));
        // Three downloads at a time leave some units unrequested while others are under way, so
        // the pause sees both kinds.
        run.downloadPool()->SetMaxConcurrentDownloads(3);
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        QSignalSpy pausedChanged(&run, &TPackageInstallation::pausedChanged);
        std::set<QString> received;
        const auto bytesOf = [&units](const std::set<QString>& paths) {
            TFileSize bytes = 0;
            for (const QString& path : paths)
                bytes += units[path];
            return bytes;
        };
        // A unit's path joins received once the downloader reports bytes of it written.
        connect(run.downloader(), &TPackageFileDownloader::writeProgress, this,
                [&received](const QUrl& url, TFileSize) { received.insert(url.path()); });
        // Pausing a run that has not started returns false and changes nothing.
        QVERIFY(!run.pause());
        run.startScan(TPackageConfigurationReader(), v1, false);
        // Waits until at least two units are written and the downloaded count exceeds their sizes,
        // so other units are partly received when the pause comes.
        if (!duringScan) {
            // Some chunks written, and bytes of others under way.
            QTRY_VERIFY_WITH_TIMEOUT(
                !finished.isEmpty() ||
                    (received.size() >= 2 && run.downloader()->downloadSizeInBytes() > bytesOf(received)),
                60000);
            QVERIFY2(finished.isEmpty(), "the run ended before it could be paused");
            QVERIFY(run.isDownloading());
        }
        QVERIFY(run.pause());
        QVERIFY(run.isPaused());
        QCOMPARE(pausedChanged.count(), 1);
        QCOMPARE(pausedChanged.first().first().toBool(), true);
        // A paused scan still ends; the downloads then wait.
        QTRY_VERIFY_WITH_TIMEOUT(run.isDownloading(), 60000);
        // nginx logs the aborted requests once it notices them.
        std::vector<std::pair<QString, TFileSize>> atPause = responses();
        // Waits for five quiet polls in a row, so aborted requests are in the log before the pause
        // snapshot is taken.
        for (int quiet = 0; quiet < 5;) {
            QTest::qWait(100);
            const auto now = responses();
            quiet = now.size() == atPause.size() ? quiet + 1 : 0;
            atPause = now;
        }
        // Another 1.5 seconds with no new log line shows that the paused run requests nothing.
        QTest::qWait(1500);
        QCOMPARE(responses().size(), atPause.size());
        QCOMPARE(run.downloadPool()->getNumberOfUnfinishedDownloads(), quint64(0));
        QVERIFY(finished.isEmpty());
        // The received figure holds the received chunks, none of the aborted requests' bytes.
        QCOMPARE(run.downloader()->downloadSizeInBytes(), bytesOf(received));
        // The rate reads zero while paused, though bytes were received before.
        QCOMPARE(run.downloader()->downloadedBytesPerSecond(), TFileSize(0));
        const std::set<QString> receivedBeforeResume = received;
        if (duringScan) {
            // Paused during the scan, the run had not yet sent any request.
            QVERIFY(atPause.empty());
        } else {
            QVERIFY(!receivedBeforeResume.empty());
            QVERIFY(receivedBeforeResume.size() < units.size());
        }

        TFileSize fastest = 0;
        // Records the highest rate reported after the resume, for the bound checked below.
        connect(run.downloader(), &TPackageFileDownloader::progress, this,
                [&] { fastest = std::max(fastest, run.downloader()->downloadedBytesPerSecond()); });
        QVERIFY(run.resume());
        QVERIFY(!run.isPaused());
        QVERIFY(finished.wait(120000));
        QVERIFY(run.isInstalledWithoutError());
        QCOMPARE(pausedChanged.count(), 2);
        // A run that has finished cannot be resumed.
        QVERIFY(!run.resume());
        for (int i = 0; i < 8; ++i) {
            const QString relative = QStringLiteral("part%1.bin").arg(i);
            QVERIFY2(readWholeFile(work.filePath("installation/" + relative)) ==
                         readWholeFile(source + "/" + relative),
                     qPrintable(relative));
        }
        QCOMPARE(run.downloader()->downloadSizeInBytes(), total);
        // The rate is an average of 100 ms steps: after the resume no step can hold more than the
        // bytes still missing then (bursts of the server at the new requests' start are real).
        const TFileSize missing = total - bytesOf(receivedBeforeResume);
        QVERIFY2(fastest <= missing * 10, qPrintable(QStringLiteral("%1 of %2").arg(fastest).arg(missing)));
        // Chunks received before the pause were requested once; the resumed run fetched each of the
        // others once, whole.
        const auto all = responses();
        // Responses are split at the pause snapshot's length, which works because nginx logs in
        // order. A unit received before the pause has one full response before and none after. Any
        // other unit has one full response after the resume; the aborted partial ones before it
        // are ignored.
        for (const auto& [path, size] : units) {
            std::vector<TFileSize> before, after;
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].first == path)
                    (i < atPause.size() ? before : after).push_back(all[i].second);
            }
            if (receivedBeforeResume.count(path))
                QVERIFY2(before == std::vector<TFileSize>{size} && after.empty(), qPrintable(path));
            else
                QVERIFY2(after == std::vector<TFileSize>{size}, qPrintable(path));
        }
    }

    // Builds the configuration while nginx runs, so the URLs carry its port, then stops it. Every
    // request then fails to connect, and the run must end with a typed network failure.
    void unreachableServerFailsTheRun() {
        QTemporaryDir work;
        const QString source = work.filePath("source"), published = work.filePath("published");
        writeFile(source + "/a.txt", "content");
        QVERIFY(publish(source, published + "/v1", {"--plain"}));
        TNginxFixture server(published);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const TPackageConfigurationReader v1 = serverConfiguration(server, published + "/v1", "v1");
        server.stop();
        TPackageInstallation run(nullptr, m_Helper);
        run.setInstallationBaseDirectory(QDir(work.filePath("installation")));
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        run.startScan(TPackageConfigurationReader(), v1, false);
        QVERIFY(finished.wait(120000));
        QVERIFY(!run.isInstalledWithoutError());
        QCOMPARE(run.installationErrorReason(), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        // The run passes the downloader's typed reason on: a network error naming the address.
        QCOMPARE(int(run.failure().kind()), int(FAILURE_KIND_NETWORK));
        // The failure's URL names the port the stopped server had used.
        QCOMPARE(run.failure().url().port(), int(server.port()));
        // The run reports the same text as the downloader's own failure reason.
        QCOMPARE(run.failure().text(), run.downloader()->failureReason());
    }
};

QTEST_GUILESS_MAIN(TestPackageInstallation)
#include "tst_packageinstallation.moc"
