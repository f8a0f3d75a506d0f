// Settings, platform identification and the launcher's file-system helper.
#include "launcher/environment/launcherfilesystemhelper.h"
#include "launcher/environment/launchersettings.h"
#include "shared/machineidentifier.h"
#include "shared/randomnumbergenerator.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

using quarn::launcher::TLauncherFilesystemHelper;
using quarn::launcher::TLauncherSettings;

using testsupport::writeFile;

namespace {
// Builds the path of a settings file placed beside the test executable. The helper takes such a
// file in place of its built-in resource, so any test that writes one relies on cleanup() removing
// it again.
QString settingsNextToExecutable() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/launchersettings.ini");
}
} // namespace

// Each private slot is a test that QtTest runs in declaration order. A slot named with "_data"
// supplies rows for the slot of the same name without it. There, QFETCH reads a column of the
// current row and QTEST compares a value with the named column.
class TestEnvironment : public QObject {
    Q_OBJECT

private:
    // locations() expects the writable base directory under m_Home.path("data"). That only holds
    // because initTestCase applied this home to the process before any helper was built.
    TTestHome m_Home;
    // A scratch folder shared by every test for the life of the test object. Several tests reuse
    // the name "settings.ini", and each rewrites the file before reading it.
    QTemporaryDir m_Work;

private slots:
    // Runs once before all tests. It removes any settings file left beside the executable, so
    // builtInSettings sees the built-in resource and not a leftover replacement.
    void initTestCase() {
        m_Home.applyToThisProcess();
        QFile::remove(settingsNextToExecutable());
    }

    // Runs after every test function and after each data row. This keeps a file written beside the
    // executable from reaching later tests that construct the helper.
    void cleanup() { QFile::remove(settingsNextToExecutable()); }

    // With no file beside the executable, the helper's settings come from the built-in resource.
    // The test pins each built-in value and requires that reading the resource reports no
    // problems.
    void builtInSettings() {
        TLauncherFilesystemHelper helper;
        const auto& settings = *helper.launcherSettings();
        QCOMPARE(settings.configurationUrl().scheme(), QStringLiteral("https"));
        QCOMPARE(settings.configurationUrl().path(), QStringLiteral("/launcher/vammetadata.json"));
        QVERIFY(settings.cdnDiagnosticsTraceUrl().isEmpty());
        QCOMPARE(settings.appendNocacheToJsonFiles(), false);
        QCOMPARE(settings.packageSubdirectoryName(), QStringLiteral("packages"));
        QCOMPARE(settings.packageFileName(), QStringLiteral("package.json"));
        QCOMPARE(settings.installedPackageMarker(), QStringLiteral("package.json"));
        QCOMPARE(settings.partiallyInstalledPackageMarker(), QStringLiteral("partial-package.json"));
        QCOMPARE(settings.assetFileName(), QStringLiteral("assets.json"));
        QCOMPARE(settings.waitNotificationTimeout(), 500);
        QCOMPARE(settings.downloadErrorTimeout(), 10000);
        QCOMPARE(settings.clientStartTimeout(), 30000);
        QCOMPARE(settings.maxCachedChunks(), 100);
        QCOMPARE(settings.maxConcurrentDownloads(), 10);
        QCOMPARE(settings.skipVerification(), true);
        QCOMPARE(settings.fastScan(), true);
        QCOMPARE(settings.chunkVerification(), false);
        QCOMPARE(settings.downloadRateLimit(), 0);
        QVERIFY2(settings.problems().isEmpty(), qPrintable(settings.problems().join(QLatin1Char('\n'))));
    }

    void builtInFileHasExactlyFiveSections() {
        TLauncherFilesystemHelper helper; // registers the resource
        // The group list is sorted and compared whole, so adding or removing a section in the
        // built-in file fails this test.
        QSettings builtIn(QStringLiteral(":/settings/launchersettings.ini"), QSettings::IniFormat);
        QStringList groups = builtIn.childGroups();
        groups.sort();
        QCOMPARE(groups, (QStringList{"DIRECTORIES", "FILES", "OPTIONS", "TIMING", "URLS"}));
    }

    // A replacement file is taken whole: what it lacks takes the fallback, not the built-in value
    // (but for the timings, below).
    void replacementFileNextToExecutable() {
        // Only one key is written. The checks below show that the other sections read as empty
        // strings rather than built-in values, while the timings still read 500 and 10000.
        writeFile(settingsNextToExecutable(), "[OPTIONS]\nskipVerification=false\n");
        TLauncherFilesystemHelper helper;
        const auto& settings = *helper.launcherSettings();
        QVERIFY(settings.configurationUrl().isEmpty());
        QCOMPARE(settings.packageFileName(), QString());
        QCOMPARE(settings.installedPackageMarker(), QString());
        QCOMPARE(settings.packageSubdirectoryName(), QString());
        QCOMPARE(settings.waitNotificationTimeout(), 500);
        QCOMPARE(settings.downloadErrorTimeout(), 10000);
        QCOMPARE(settings.skipVerification(), false);
        // The fallbacks for fastScan, maxCachedChunks and downloadRateLimit equal the built-in
        // values, so only the empty strings above show that the built-in file was not consulted.
        QCOMPARE(settings.fastScan(), true);
        QCOMPARE(settings.maxCachedChunks(), 100);
        QCOMPARE(settings.downloadRateLimit(), 0);
    }

    // A timing the file lacks takes the built-in value, with a warning; a time written as 0 stays.
    void missingTimingsTakeBuiltInValues_data() {
        // Each row holds the file content, the three timings expected in milliseconds, and the
        // keys that must be reported as missing.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("wait");
        QTest::addColumn<qint64>("error");
        QTest::addColumn<qint64>("clientStart");
        QTest::addColumn<QStringList>("missing");
        const QStringList all{"waitNotificationTimeout", "downloadErrorTimeout", "clientStartTimeout"};
        QTest::newRow("no [TIMING] section") << QByteArray("[OPTIONS]\nfastScan=true\n") << qint64(500)
                                             << qint64(10000) << qint64(30000) << all;
        // The value 20 is taken as written. downloadErrorTimeout is present but empty and counts
        // as absent, so it and the unwritten clientStartTimeout get built-in values and one
        // warning each.
        QTest::newRow("one key missing, one empty")
            << QByteArray("[TIMING]\nwaitNotificationTimeout=20\ndownloadErrorTimeout=\n") << qint64(20)
            << qint64(10000) << qint64(30000) << QStringList{"downloadErrorTimeout", "clientStartTimeout"};
        // Zero is a valid written time. All three stay 0 and no timing problem is expected, so a
        // reader that treated 0 as missing would fail this row.
        QTest::newRow("written as 0")
            << QByteArray(
                   "[TIMING]\nwaitNotificationTimeout=0\ndownloadErrorTimeout=0\nclientStartTimeout=0\n")
            << qint64(0) << qint64(0) << qint64(0) << QStringList();
    }

    void missingTimingsTakeBuiltInValues() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, missing);
        const QString path = m_Work.filePath(QStringLiteral("settings.ini"));
        writeFile(path, content);
        // The settings are built from an explicit path, so the file beside the executable plays no
        // part here.
        const TLauncherSettings settings(path);
        QTEST(settings.waitNotificationTimeout(), "wait");
        QTEST(settings.downloadErrorTimeout(), "error");
        QTEST(settings.clientStartTimeout(), "clientStart");
        // Only problems mentioning "[TIMING]" are counted. Warnings about other sections, such as
        // the missing address when the file has no [URLS], leave the count alone.
        const QStringList timingProblems = settings.problems().filter(QStringLiteral("[TIMING]"));
        QCOMPARE(timingProblems.size(), missing.size());
        // Each missing key must occur in exactly one timing warning that contains the key and the
        // built-in wording. On failure the message lists every timing problem.
        for (const QString& key : missing)
            QVERIFY2(
                timingProblems
                        .filter(QStringLiteral("[TIMING] %1 is missing or empty: the built-in ").arg(key))
                        .size() == 1,
                qPrintable(timingProblems.join(QLatin1Char('\n'))));
    }

    // The limit is in bytes per second. 10000000000 exceeds 32 bits and must come back intact as a
    // qint64. Negative, non-numeric and absent values all read as 0.
    void downloadRateLimit_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("bytes per second")
            << QByteArray("[OPTIONS]\ndownloadRateLimit=1048576\n") << qint64(1048576);
        QTest::newRow("beyond 32 bits")
            << QByteArray("[OPTIONS]\ndownloadRateLimit=10000000000\n") << qint64(10000000000);
        QTest::newRow("negative is none") << QByteArray("[OPTIONS]\ndownloadRateLimit=-5\n") << qint64(0);
        QTest::newRow("not a number is none")
            << QByteArray("[OPTIONS]\ndownloadRateLimit=fast\n") << qint64(0);
        QTest::newRow("missing is none") << QByteArray("[OPTIONS]\nfastScan=true\n") << qint64(0);
    }

    void downloadRateLimit() {
        QFETCH(QByteArray, content);
        const QString path = m_Work.filePath(QStringLiteral("settings.ini"));
        writeFile(path, content);
        QTEST(TLauncherSettings(path).downloadRateLimit(), "limit");
    }

    // A row that does not mention a key expects its fallback: 100 cached chunks, fastScan true,
    // no-cache off, and an empty URL.
    void conversions_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("maxCachedChunks");
        QTest::addColumn<bool>("fastScan");
        QTest::addColumn<bool>("appendNocache");
        QTest::addColumn<QString>("configurationUrl");

        QTest::newRow("numbers and words")
            << QByteArray("[OPTIONS]\nmaxCachedChunks=7\nfastScan=yes\n") << 7 << true << false << QString();
        // A present but unreadable number gives 0, not the fallback 100, so conversion happens
        // rather than substitution.
        QTest::newRow("not a number")
            << QByteArray("[OPTIONS]\nmaxCachedChunks=many\n") << 0 << true << false << QString();
        // Boolean words are matched regardless of case, so "FALSE" gives false. The next rows show
        // that "0" and an empty value also give false.
        QTest::newRow("false in capitals")
            << QByteArray("[OPTIONS]\nfastScan=FALSE\n") << 100 << false << false << QString();
        QTest::newRow("zero") << QByteArray("[OPTIONS]\nfastScan=0\n") << 100 << false << false << QString();
        QTest::newRow("empty") << QByteArray("[OPTIONS]\nfastScan=\n") << 100 << false << false << QString();
        // Keys are looked up case-sensitively. "FastScan" and "MaxCachedChunks" go unrecognised,
        // and their fallbacks true and 100 remain.
        QTest::newRow("keys are case-sensitive")
            << QByteArray("[OPTIONS]\nFastScan=false\nMaxCachedChunks=3\n") << 100 << true << false
            << QString();
        // The file key appendNocacheToPackageUrls feeds appendNocacheToJsonFiles(). The address
        // must come back unchanged through configurationUrl().toString().
        QTest::newRow("url and nocache")
            << QByteArray("[URLS]\nlauncherConfiguration=http://127.0.0.1:8080/launcher/vammetadata.json\n"
                          "appendNocacheToPackageUrls=true\n")
            << 100 << true << true << QStringLiteral("http://127.0.0.1:8080/launcher/vammetadata.json");
    }

    void conversions() {
        QFETCH(QByteArray, content);
        const QString path = m_Work.filePath(QStringLiteral("settings.ini"));
        writeFile(path, content);
        const TLauncherSettings settings(path);
        QTEST(settings.maxCachedChunks(), "maxCachedChunks");
        QTEST(settings.fastScan(), "fastScan");
        QTEST(settings.appendNocacheToJsonFiles(), "appendNocache");
        // Comparing toString() lets an unset URL equal the empty QString in rows without [URLS].
        QTEST(settings.configurationUrl().toString(), "configurationUrl");
    }

    // What a settings file holds that cannot be used as written is reported with the section, key,
    // value and what is used instead; the values themselves read as they always did.
    void settingsProblems_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        // This file has every section and key in range, so it must produce no problems. That
        // includes maxCachedChunks=0, the words "yes" and "FALSE", an empty cdnDiagnosticsTrace
        // and a [DEBUG] section.
        const QByteArray complete =
            "[URLS]\nlauncherConfiguration=http://127.0.0.1:8080/vammetadata.json\ncdnDiagnosticsTrace=\n"
            "appendNocacheToPackageUrls=false\n[DIRECTORIES]\npackages=packages\n"
            "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
            "assetFile=assets.json\n[TIMING]\nwaitNotificationTimeout=500\ndownloadErrorTimeout=10000\n"
            "clientStartTimeout=30000\n[OPTIONS]\nmaxCachedChunks=0\nmaxConcurrentDownloads=4\n"
            "skipVerification=yes\nfastScan=FALSE\ndownloadRateLimit=0\n[DEBUG]\nchunkVerification=1\n";
        QTest::newRow("complete and sound") << complete << QStringList();
        // Appending an unknown section to the sound file must produce that section's notice
        // exactly once.
        QTest::newRow("unknown section and keys")
            << complete + "[EXTRA]\nvalue=1\n"
            << QStringList{QStringLiteral("unknown section [EXTRA] is ignored")};
        // Two keys are reported as unknown: one written before any section header, and one that
        // differs from a known key only in case.
        QTest::newRow("misspelt key, key outside a section")
            << QByteArray("stray=1\n[URLS]\nlauncherConfiguration=http://127.0.0.1/v.json\n"
                          "launcherconfiguration=http://127.0.0.1/w.json\n")
            << QStringList{QStringLiteral("key 'stray' outside any section is ignored"),
                           QStringLiteral("[URLS] unknown key 'launcherconfiguration' is ignored")};
        // Unreadable or negative numbers become 0, maxConcurrentDownloads below 1 becomes 1, and a
        // positive rate limit below 4096 is raised to 4096. The value 99999999999 is larger than a
        // 32-bit int holds and gets the same "not a whole number" text as "soon".
        QTest::newRow("numbers")
            << QByteArray("[TIMING]\nwaitNotificationTimeout=soon\ndownloadErrorTimeout=-5\n"
                          "clientStartTimeout=99999999999\n[OPTIONS]\nmaxConcurrentDownloads=0\n"
                          "maxCachedChunks=-1\ndownloadRateLimit=100\n")
            << QStringList{
                   QStringLiteral("[TIMING] waitNotificationTimeout 'soon' is not a whole number: 0 is used"),
                   QStringLiteral("[TIMING] downloadErrorTimeout '-5' ms is negative: 0 is used"),
                   QStringLiteral(
                       "[TIMING] clientStartTimeout '99999999999' is not a whole number: 0 is used"),
                   QStringLiteral("[OPTIONS] maxConcurrentDownloads '0' is below 1: 1 is used"),
                   QStringLiteral("[OPTIONS] maxCachedChunks '-1' is negative: 0 is used"),
                   QStringLiteral(
                       "[OPTIONS] downloadRateLimit '100' bytes per second is below 4096: 4096 is used")};
        // The words "off" and "no" are not recognised as false. Each reads as true and is
        // reported, so the value used runs against the word written.
        QTest::newRow("a flag that reads as true against its word")
            << QByteArray("[OPTIONS]\nfastScan=off\n[DEBUG]\nchunkVerification=no\n")
            << QStringList{
                   QStringLiteral("[OPTIONS] fastScan 'off' is neither true nor false: true is used"),
                   QStringLiteral("[DEBUG] chunkVerification 'no' is neither true nor false: true is used")};
        // Address values need an http, https or file scheme, and a value with none is reported. An
        // empty packages entry is reported with its effect, and the absent [FILES] section yields
        // a packageFile warning.
        QTest::newRow("addresses and names")
            << QByteArray("[URLS]\nlauncherConfiguration=vammetadata.json\ncdnDiagnosticsTrace=localhost:"
                          "8080/trace\n"
                          "[DIRECTORIES]\npackages=\n")
            << QStringList{
                   QStringLiteral("[URLS] launcherConfiguration 'vammetadata.json' is not an http, "
                                  "https or file address: nothing can be loaded from it"),
                   QStringLiteral("[URLS] cdnDiagnosticsTrace 'localhost:8080/trace' is not an http, "
                                  "https or file address: nothing can be loaded from it"),
                   QStringLiteral("[DIRECTORIES] packages is missing or empty: the packages are kept "
                                  "in the data folder itself"),
                   QStringLiteral("[FILES] packageFile is missing or empty: an empty file name is used")};
        // A file without [URLS] must report the missing configuration address, even though its
        // only key is valid.
        QTest::newRow("no address")
            << QByteArray("[OPTIONS]\nskipVerification=false\n")
            << QStringList{QStringLiteral(
                   "[URLS] launcherConfiguration is missing or empty: there is no address to load from")};
    }

    void settingsProblems() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const QString path = m_Work.filePath(QStringLiteral("settings.ini"));
        writeFile(path, content);
        const TLauncherSettings settings(path);
        // All problems are joined once, so a failure message can show what was actually produced.
        const QString all = settings.problems().join(QLatin1Char('\n'));
        // Only an empty expected list demands no problems at all. Otherwise each expected text
        // must occur exactly once, and other problems are tolerated.
        if (expected.isEmpty())
            QVERIFY2(settings.problems().isEmpty(), qPrintable(all));
        for (const QString& problem : expected)
            QVERIFY2(settings.problems().count(problem) == 1,
                     qPrintable(problem + QStringLiteral("\nin:\n") + all));
    }

    void missingSettingsFileGivesFallbacks() {
        // A settings path that does not exist fails nothing. The fallbacks apply: 10 concurrent
        // downloads, verification skipped and an empty package file name.
        const TLauncherSettings settings(m_Work.filePath(QStringLiteral("missing.ini")));
        QCOMPARE(settings.maxConcurrentDownloads(), 10);
        QCOMPARE(settings.skipVerification(), true);
        QCOMPARE(settings.packageFileName(), QString());
    }

    // The expected system is stored as int so the column has a plain type. Names match only in
    // lower case, so "OSX" with "Linux" gives unknown, and both "osx" and "darwin" as product name
    // give macOS. An unlisted system gives unknown.
    void operatingSystem_data() {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("kernelType");
        QTest::addColumn<int>("expected");
        QTest::newRow("osx") << "osx"
                             << "darwin" << int(shared::OPERATING_SYSTEM_MACOS);
        QTest::newRow("darwin") << "darwin"
                                << "darwin" << int(shared::OPERATING_SYSTEM_MACOS);
        QTest::newRow("windows") << "windows"
                                 << "winnt" << int(shared::OPERATING_SYSTEM_WINDOWS);
        QTest::newRow("debian") << "debian"
                                << "linux" << int(shared::OPERATING_SYSTEM_LINUX);
        QTest::newRow("case matters") << "OSX"
                                      << "Linux" << int(shared::OPERATING_SYSTEM_UNKNOWN);
        QTest::newRow("freebsd") << "freebsd"
                                 << "freebsd" << int(shared::OPERATING_SYSTEM_UNKNOWN);
    }

    void operatingSystem() {
        QFETCH(QString, productType);
        QFETCH(QString, kernelType);
        // Casting the result to int matches the int column that QTEST compares with.
        QTEST(int(shared::TMachineIdentifier::operatingSystemFromNames(productType, kernelType)), "expected");
    }

    // Only "x86_64" and "i386" are recognised, and "arm64" maps to unknown. The last check asserts
    // that the running machine is Linux, so this test fails on any other host.
    void buildArchitecture() {
        QCOMPARE(shared::TMachineIdentifier::buildArchitectureFromName("x86_64"),
                 shared::BUILD_ARCHITECTURE_X86_64);
        QCOMPARE(shared::TMachineIdentifier::buildArchitectureFromName("i386"),
                 shared::BUILD_ARCHITECTURE_I386);
        QCOMPARE(shared::TMachineIdentifier::buildArchitectureFromName("arm64"),
                 shared::BUILD_ARCHITECTURE_UNKNOWN);
        QCOMPARE(shared::TMachineIdentifier::getOperatingSystem(), shared::OPERATING_SYSTEM_LINUX);
    }

    // The identifier must be exactly 40 lower-case hex characters, and a second call must return
    // the same string.
    void uniqueIdentifierIsStable() {
        const QString first = shared::TMachineIdentifier::getUniqueIdentifier();
        QCOMPARE(first.size(), 40);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(first).hasMatch());
        QCOMPARE(shared::TMachineIdentifier::getUniqueIdentifier(), first);
    }

    // getInstance() returns the same pointer on each call. Both ends of 0..61 must turn up in
    // 20000 draws, which shows both bounds are inclusive. With 62 values, missing one end has a
    // chance of about (61/62)^20000, roughly e^-322.
    void randomNumbersStayInClosedRange() {
        const auto generator = shared::TRandomNumberGenerator::getInstance();
        QCOMPARE(shared::TRandomNumberGenerator::getInstance(), generator);
        bool sawLower = false, sawUpper = false;
        for (int i = 0; i < 20000; ++i) {
            const quint64 value = generator->getRandomNumberInRange(0, 61);
            QVERIFY(value <= 61);
            sawLower |= value == 0;
            sawUpper |= value == 61;
        }
        QVERIFY(sawLower && sawUpper);
        // When both bounds are equal, that value is returned.
        QCOMPARE(generator->getRandomNumberInRange(5, 5), quint64(5));
    }

    // A directory ending in Contents/MacOS, matched regardless of case, maps two levels up to the
    // bundle folder. Any other directory is returned as given, including one where more path
    // follows the marker.
    void applicationBaseDirectory_data() {
        QTest::addColumn<QString>("executableDirectory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bundle") << "/Applications/Orvane.app/Contents/MacOS"
                                << "/Applications/Orvane.app";
        QTest::newRow("bundle lower case") << "/Applications/Orvane.app/contents/macos"
                                           << "/Applications/Orvane.app";
        QTest::newRow("plain folder") << "/opt/orvane/bin"
                                      << "/opt/orvane/bin";
        QTest::newRow("marker not at the end") << "/x/Contents/MacOS/sub"
                                               << "/x/Contents/MacOS/sub";
    }

    void applicationBaseDirectory() {
        QFETCH(QString, executableDirectory);
        QFETCH(QString, expected);
        // absolutePath() turns the QDir into a string for the comparison.
        QCOMPARE(
            TLauncherFilesystemHelper::applicationBaseDirectoryFor(QDir(executableDirectory)).absolutePath(),
            expected);
    }

    // The helper is constructed before the organisation and application names are set, yet the
    // base directory reflects them. So the directory is not fixed when the helper is constructed.
    void locations() {
        TLauncherFilesystemHelper helper;
        const QString base = m_Home.path("data") + QStringLiteral("/Kettrel GmbH/Orvane Online");
        QCoreApplication::setOrganizationName(QStringLiteral("Kettrel GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Orvane Online"));
        QCOMPARE(helper.getWritableBaseDirectory().absolutePath(), base);
        // The main configuration file and the packages folder sit directly in the base directory.
        // getOrCreatePackagesDirectory creates the folder, as the isDir check confirms.
        QCOMPARE(helper.getMainConfigurationPath(), base + QStringLiteral("/launchermetadata.json"));
        QCOMPARE(helper.getOrCreatePackagesDirectory().absolutePath(), base + QStringLiteral("/packages"));
        QVERIFY(QFileInfo(base + QStringLiteral("/packages")).isDir());
        // The backup path is the given path with ".old" appended, here for a path that need not
        // exist.
        QCOMPARE(helper.getFileBackupPath(QStringLiteral("/a/b")), QStringLiteral("/a/b.old"));

        // Writing creates the missing folders on the way.
        const QString nested = m_Work.filePath(QStringLiteral("x/y/z.bin"));
        // The folders x and y do not exist before this call.
        helper.writeBinaryFileWithPath(nested, "abc");
        QCOMPARE(helper.loadBinaryFileIfExisting(nested), QByteArray("abc"));
    }

    void deleteBackupFiles() {
        TLauncherFilesystemHelper helper;
        const QString folder = m_Work.filePath(QStringLiteral("backups"));
        // Only "a.old" may be deleted. The match on ".old" is case-sensitive, hidden files and
        // subfolders are left alone, and a file named just "old" stays.
        for (const char* name : {"a.old", "b.OLD", ".hidden.old", "sub/c.old", "keep.txt", "old"})
            writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
        helper.deleteBackupFilesInDirectory(folder);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/a.old")));
        for (const char* name : {"b.OLD", ".hidden.old", "sub/c.old", "keep.txt", "old"})
            QVERIFY2(QFile::exists(folder + QLatin1Char('/') + QLatin1String(name)), name);
    }

    void moveFileOrDirectory() {
        TLauncherFilesystemHelper helper;
        const QString source = m_Work.filePath(QStringLiteral("move/source"));
        const QString target = m_Work.filePath(QStringLiteral("move/target"));
        // The target starts as a folder holding inner.txt, so the second move must replace a whole
        // folder with a file.
        writeFile(target + QStringLiteral("/inner.txt"), "old");

        helper.moveFileOrDirectory(source, target); // missing source: target stays
        QVERIFY(QFile::exists(target + QStringLiteral("/inner.txt")));

        writeFile(source, "new");
        helper.moveFileOrDirectory(source, target); // a folder is replaced by a file
        QVERIFY(!QFile::exists(source));
        QCOMPARE(helper.loadBinaryFileIfExisting(target), QByteArray("new"));

        // Removal works on whatever is at the path. A second call on a path that no longer exists
        // must not fail the test.
        helper.removeFileOrDirectory(target);
        QVERIFY(!QFileInfo::exists(target));
        helper.removeFileOrDirectory(target); // nothing there: no error
    }

    void executableBits() {
        TLauncherFilesystemHelper helper;
        const QString path = m_Work.filePath(QStringLiteral("tool"));
        writeFile(path, "#!/bin/sh\n");
        // The file starts with read and write bits only. Afterwards all three execute bits must be
        // set and owner write must remain, so the helper adds bits rather than overwriting them.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                        QFileDevice::WriteUser);
        helper.setExecutableBits(path);
        const auto permissions = QFile::permissions(path);
        QVERIFY(permissions & QFileDevice::ExeOwner);
        QVERIFY(permissions & QFileDevice::ExeGroup);
        QVERIFY(permissions & QFileDevice::ExeOther);
        QVERIFY(permissions & QFileDevice::WriteOwner);
    }

    void symbolicLinkToLauncher() {
        TLauncherFilesystemHelper helper;
        // The base folder is created first so the link can be made there, named after the running
        // executable.
        QDir().mkpath(helper.getWritableBaseDirectory().absolutePath());
        const QString link = helper.getWritableBaseDirectory().absoluteFilePath(
            QFileInfo(QCoreApplication::applicationFilePath()).fileName());

        // Nothing there, then a dangling link, then a good link: each time a link to us remains.
        for (int round = 0; round < 3; ++round) {
            // Round 1 swaps the link made in round 0 for one pointing at a path in m_Work that
            // does not exist. Round 2 runs with a good link already in place.
            if (round == 1) {
                QFile::remove(link);
                QVERIFY(QFile::link(m_Work.filePath(QStringLiteral("gone")), link));
            }
            helper.createSymbolicLinkToLauncherExecutable();
            QVERIFY(QFileInfo(link).isSymLink());
            // The link must point at the absolute path of the running executable.
            QCOMPARE(QFileInfo(link).symLinkTarget(), QCoreApplication::applicationFilePath());
        }

        // A real file of that name is never replaced.
        QFile::remove(link);
        writeFile(link, "mine");
        helper.createSymbolicLinkToLauncherExecutable();
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(helper.loadBinaryFileIfExisting(link), QByteArray("mine"));
        // The file is removed so it does not remain in the test home.
        QFile::remove(link);
    }
};

// QTEST_GUILESS_MAIN creates the QCoreApplication that applicationDirPath() and the name setters
// need, then runs the slots. The moc include supplies the Q_OBJECT code for a class defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
