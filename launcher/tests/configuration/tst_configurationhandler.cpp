// The configuration handler in-process against a misbehaving server on loopback: every way the
// launcher configuration can arrive or fail ends in exactly one announcement, the backup is
// written and used as it should be, and package documents that cannot be read never reach a
// build.
#include "launcher/configuration/launcherconfigurationhandler.h"

#include "faultyhttpserver.h"
#include "launcherbundle.h"
#include "testenvironment.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace quarn::launcher;

// Registers the answer type with Qt's meta-type system so it can be a column of a data-driven test
// and be read back with QFETCH.
Q_DECLARE_METATYPE(TFaultyHttpServer::TAnswer)

namespace {

// SERVED and BACKUP differ only in their marker key, so a test can tell from rawJsonData() which
// source the handler loaded; both list no packages, so loading them fetches nothing more.
const QByteArray SERVED = "{\"served\": 1, \"packages\": []}";
const QByteArray BACKUP = "{\"backup\": 1, \"packages\": []}";
// The one path the fake server answers for the main configuration; relative build URLs in a
// catalogue resolve against it, so "l/package.json" becomes "/launcher/l/package.json".
const QString CONFIGURATION_PATH = QStringLiteral("/launcher/vammetadata.json");

// How the configuration URL is chosen: a path on the fake server, a loopback port with no
// listener, or an empty QUrl.
enum EUrlKind { URL_SERVED, URL_REFUSED, URL_EMPTY };

// Listening on port 0 lets the system pick a free port; closing the probe before returning means
// nothing listens there, so a connection to the URL is expected to be refused rather than to hang.
QUrl refusedUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/launcher/vammetadata.json").arg(port));
}

// Builds a build entry as JSON text by plain substitution, so the values must not hold quotes or
// backslashes. By default the entry names this machine's system and architecture, so the handler
// treats it as matching; "assetsurl" is written only when given, e.g.
// buildObject("l/package.json") has just os, architecture and url.
QString buildObject(const QString& url, const QString& assetsUrl = QString(),
                    const QString& os = TLauncherBundle::localOperatingSystemName()) {
    QString text = QStringLiteral("{\"os\": \"%1\", \"architecture\": \"%2\", \"url\": \"%3\"")
                       .arg(os, TLauncherBundle::localArchitectureName(), url);
    if (!assetsUrl.isEmpty())
        text += QStringLiteral(", \"assetsurl\": \"%1\"").arg(assetsUrl);
    return text + QLatin1Char('}');
}

// The name also serves as the directory name, which the offline test relies on when it lays out
// "<name>.app" folders; `build` must already be a JSON object.
QString packageObject(const QString& name, const QString& build) {
    return QStringLiteral("{\"name\": \"%1\", \"directoryname\": \"%1\", \"builds\": [%2]}").arg(name, build);
}

QByteArray packageDocument(const QString& version, const QString& executable = QStringLiteral("bin/client")) {
    return QStringLiteral("{\"version\": \"%1\", \"executable\": \"%2\"}").arg(version, executable).toUtf8();
}

QByteArray assetDocument(const QString& version) {
    return QStringLiteral("{\"version\": \"%1\"}").arg(version).toUtf8();
}

// Linear search by package name; returns null when no package matches, and the callers dereference
// the result, so they pass only names present in the catalogue.
std::shared_ptr<TPackage> packageNamed(const TLauncherConfigurationReader& reader, const QString& name) {
    for (const auto& package : reader.packages())
        if (package->packageName() == name)
            return package;
    return nullptr;
}

// One handler on its own pool, with the signals it announces counted.
struct THarness {
    // Members are initialised in declaration order, so pool and helper exist before the handler is
    // built from them, and the handler exists before the spies attach to its signals; reordering
    // the fields would break this.
    THarness()
        : pool(std::make_shared<shared::TDownloadPool>(6,
                                                       std::make_shared<shared::QNetworkAccessManagerWrapper>(
                                                           std::make_shared<QNetworkAccessManager>()),
                                                       nullptr, true)),
          helper(std::make_shared<TLauncherFilesystemHelper>()), handler(pool, helper),
          loaded(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded),
          failed(&handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed),
          disk(&handler, &TLauncherConfigurationHandler::diskAccessFailed),
          finished(&handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished) {}

    // Counts only the three outcomes of loading the main configuration; `finished` concerns
    // package documents and is checked separately.
    int announcements() const { return loaded.count() + failed.count() + disk.count(); }
    // Waits for the first announcement, then until nothing is left in flight, so that a late
    // answer has had its chance to cause a second one.
    void settle() {
        // A stall case announces through the error timer long before the server answers, so the
        // first announcement alone does not show the load is over.
        QTRY_VERIFY_WITH_TIMEOUT(announcements() > 0, 60000);
        // Waiting until the pool is idle lets a delayed reply arrive and be handled.
        QTRY_VERIFY_WITH_TIMEOUT(pool->getNumberOfUnfinishedDownloads() == 0, 60000);
        // The extra pause gives queued signals from that reply time to run before counts are
        // compared.
        QTest::qWait(300);
    }

    std::shared_ptr<shared::TDownloadPool> pool;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    TLauncherConfigurationHandler handler;
    QSignalSpy loaded;
    QSignalSpy failed;
    QSignalSpy disk;
    QSignalSpy finished;
};

} // namespace

class TestConfigurationHandler : public QObject {
    Q_OBJECT

private:
    // A fresh helper resolves the writable folder from the application and organization names that
    // main sets before the tests run.
    QString dataFolder() const {
        return TLauncherFilesystemHelper().getWritableBaseDirectory().absolutePath();
    }
    QString backupPath() const { return TLauncherFilesystemHelper().getMainConfigurationPath(); }

private slots:
    // Removing the whole data folder before each test keeps backups and installed package
    // documents of one test from reaching the next.
    void init() {
        QDir(dataFolder()).removeRecursively();
        // The data folder lies below "Kettrel GmbH": local document URLs hold an encoded blank.
        QVERIFY(dataFolder().contains(QLatin1String("Kettrel GmbH")));
    }

    // Columns: the server's answer, which URL kind to use, the backup written beforehand (empty
    // means none), the handler's error timer, the expected outcome and the backup file's expected
    // contents afterwards.
    void oneAnnouncementPerLoad_data() {
        QTest::addColumn<TFaultyHttpServer::TAnswer>("answer");
        QTest::addColumn<int>("urlKind");
        QTest::addColumn<QByteArray>("backup");
        QTest::addColumn<int>("errorTimerMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("backupAfter");
        using S = TFaultyHttpServer;
        // A long error timer lets the server's reply decide the outcome.
        const int wait = 60000;
        // 300 ms is far below the 2000 ms delay of the stall rows, so the timer fires first and
        // the backup is taken.
        const int shortWait = 300;
        QTest::newRow("200") << S::ok(SERVED) << int(URL_SERVED) << QByteArray() << wait << "network"
                             << SERVED;
        QTest::newRow("200 replaces backup")
            << S::ok(SERVED) << int(URL_SERVED) << BACKUP << wait << "network" << SERVED;
        // A 404 or 403 counts as a final answer: the load fails although a backup exists, and the
        // backup is kept unchanged.
        QTest::newRow("404 ignores backup")
            << S::status(404) << int(URL_SERVED) << BACKUP << wait << "failed" << BACKUP;
        QTest::newRow("403 ignores backup")
            << S::status(403) << int(URL_SERVED) << BACKUP << wait << "failed" << BACKUP;
        // A server error falls back to the backup if there is one.
        QTest::newRow("500 takes backup")
            << S::status(500) << int(URL_SERVED) << BACKUP << wait << "backup" << BACKUP;
        QTest::newRow("500 without backup")
            << S::status(500) << int(URL_SERVED) << QByteArray() << wait << "failed" << QByteArray();
        QTest::newRow("refused takes backup")
            << S::ok(SERVED) << int(URL_REFUSED) << BACKUP << wait << "backup" << BACKUP;
        // The reply arriving after the timer fired must neither announce a second time nor
        // overwrite the backup, whether it succeeds, fails or is a 404.
        QTest::newRow("stall then late success") << S::delayed(2000, S::ok(SERVED)) << int(URL_SERVED)
                                                 << BACKUP << shortWait << "backup" << BACKUP;
        QTest::newRow("stall then late failure") << S::delayed(2000, S::status(500)) << int(URL_SERVED)
                                                 << BACKUP << shortWait << "backup" << BACKUP;
        QTest::newRow("stall then late 404") << S::delayed(2000, S::status(404)) << int(URL_SERVED) << BACKUP
                                             << shortWait << "backup" << BACKUP;
        // A 200 with an empty or non-JSON body fails outright instead of using the backup.
        QTest::newRow("empty body") << S::ok(QByteArray()) << int(URL_SERVED) << BACKUP << wait << "failed"
                                    << BACKUP;
        QTest::newRow("not JSON") << S::ok("<html>busy</html>") << int(URL_SERVED) << BACKUP << wait
                                  << "failed" << BACKUP;
        QTest::newRow("empty URL takes backup once")
            << S::ok(SERVED) << int(URL_EMPTY) << BACKUP << wait << "backup" << BACKUP;
        QTest::newRow("empty URL without backup")
            << S::ok(SERVED) << int(URL_EMPTY) << QByteArray() << wait << "failed" << QByteArray();
        // A refused connection sends the handler to the backup, and a backup that does not parse
        // is announced as a disk failure and left on disk as it was.
        QTest::newRow("damaged backup") << S::ok(SERVED) << int(URL_REFUSED) << QByteArray("{\"packages\": [")
                                        << wait << "disk" << QByteArray("{\"packages\": [");
    }

    void oneAnnouncementPerLoad() {
        QFETCH(TFaultyHttpServer::TAnswer, answer);
        QFETCH(int, urlKind);
        QFETCH(QByteArray, backup);
        QFETCH(int, errorTimerMs);
        QFETCH(QString, expected);
        QFETCH(QByteArray, backupAfter);

        // An empty backup column writes no file, so the handler starts without a backup.
        if (!backup.isEmpty())
            QVERIFY(TLauncherBundle::writeFile(backupPath(), backup));
        TFaultyHttpServer server;
        QVERIFY(server.isListening());
        server.setAnswers(CONFIGURATION_PATH, {answer});
        // The server is created in any case but is contacted only for URL_SERVED.
        const QUrl url = urlKind == URL_SERVED    ? server.url(CONFIGURATION_PATH)
                         : urlKind == URL_REFUSED ? refusedUrl()
                                                  : QUrl();

        THarness harness;
        harness.handler.setConfigurationUrl(url);
        // The error timer is set before loading starts, since the load is what arms it.
        harness.handler.setErrorTimerInterval(errorTimerMs);
        harness.handler.loadMainConfiguration();
        harness.settle();

        // Exactly one of loaded, failed or disk must have been announced, even when a late reply
        // came in.
        QCOMPARE(harness.announcements(), 1);
        // Failure signals are checked first; only a successful load is then split by whether it
        // came from the backup.
        const QString outcome = harness.failed.count()                 ? QStringLiteral("failed")
                                : harness.disk.count()                 ? QStringLiteral("disk")
                                : harness.handler.isLoadedFromBackup() ? QStringLiteral("backup")
                                                                       : QStringLiteral("network");
        QCOMPARE(outcome, expected);
        // Only a loaded configuration has a reader, and its raw JSON must be the document of the
        // source that was reported.
        if (outcome == QLatin1String("network") || outcome == QLatin1String("backup")) {
            QVERIFY(harness.handler.getMainConfiguration());
            QCOMPARE(harness.handler.getMainConfiguration()->rawJsonData(),
                     outcome == "network" ? SERVED : BACKUP);
        }
        // A backup is written only from a successful network load; in every other row the file
        // keeps what it held before, and rows without a backup expect no content.
        QCOMPARE(TLauncherBundle::readFile(backupPath()), backupAfter);
        // No temporary file of the atomic write is left beside the backup.
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden).size(),
                 backupAfter.isEmpty() ? 0 : 1);
    }

    // From the network: the launcher's and the clients' documents for this machine; documents that
    // fail, are empty or are refused by the reader leave their build without configuration.
    void packageDocumentsFromTheNetwork() {
        // Catalogue with a launcher entry and nine packages; the relative URLs resolve under
        // "/launcher/", each package probes one way a document can fail, and OtherMachine names
        // another system, so its document is expected never to be requested.
        TFaultyHttpServer server;
        const QString catalogue =
            QStringLiteral("{\"launcher\": %1, \"packages\": [%2]}")
                .arg(packageObject(QStringLiteral("Launcher"), buildObject(QStringLiteral("l/package.json"))),
                     QStringList{
                         packageObject(QStringLiteral("Good"),
                                       buildObject(QStringLiteral("good/package.json"),
                                                   QStringLiteral("shared/assets.json"))),
                         packageObject(QStringLiteral("AlsoGood"),
                                       buildObject(QStringLiteral("also/package.json"),
                                                   QStringLiteral("shared/assets.json"))),
                         packageObject(QStringLiteral("Escapes"),
                                       buildObject(QStringLiteral("escapes/package.json"))),
                         packageObject(QStringLiteral("NotJson"),
                                       buildObject(QStringLiteral("notjson/package.json"))),
                         packageObject(QStringLiteral("Empty"),
                                       buildObject(QStringLiteral("empty/package.json"))),
                         packageObject(QStringLiteral("BrokenAssets1"),
                                       buildObject(QStringLiteral("b1/package.json"),
                                                   QStringLiteral("broken/assets.json"))),
                         packageObject(QStringLiteral("BrokenAssets2"),
                                       buildObject(QStringLiteral("b2/package.json"),
                                                   QStringLiteral("broken/assets.json"))),
                         packageObject(QStringLiteral("BadUrl"), buildObject(QStringLiteral("http://[::1"))),
                         packageObject(QStringLiteral("OtherMachine"),
                                       buildObject(QStringLiteral("other/package.json"), QString(),
                                                   QStringLiteral("windows")))}
                         .join(QLatin1Char(',')));
        // Each answer list holds one reply per path; "broken/assets.json" is given none, so it
        // answers 404.
        server.setAnswers(CONFIGURATION_PATH, {TFaultyHttpServer::ok(catalogue.toUtf8())});
        server.setAnswers(QStringLiteral("/launcher/l/package.json"),
                          {TFaultyHttpServer::ok(packageDocument("7"))});
        server.setAnswers(QStringLiteral("/launcher/good/package.json"),
                          {TFaultyHttpServer::ok(packageDocument("1.0"))});
        // AlsoGood's document arrives 500 ms late, so the finished signal must wait for the
        // slowest document.
        server.setAnswers(QStringLiteral("/launcher/also/package.json"),
                          {TFaultyHttpServer::delayed(500, TFaultyHttpServer::ok(packageDocument("2.0")))});
        server.setAnswers(QStringLiteral("/launcher/shared/assets.json"),
                          {TFaultyHttpServer::ok(assetDocument("9"))});
        // The document itself is served correctly; the executable path climbing out of the package
        // folder is what the reader must reject.
        server.setAnswers(QStringLiteral("/launcher/escapes/package.json"),
                          {TFaultyHttpServer::ok(packageDocument("1", QStringLiteral("../../outside")))});
        server.setAnswers(QStringLiteral("/launcher/notjson/package.json"),
                          {TFaultyHttpServer::ok("not json")});
        server.setAnswers(QStringLiteral("/launcher/empty/package.json"),
                          {TFaultyHttpServer::ok(QByteArray())});
        server.setAnswers(QStringLiteral("/launcher/b1/package.json"),
                          {TFaultyHttpServer::ok(packageDocument("3"))});
        server.setAnswers(QStringLiteral("/launcher/b2/package.json"),
                          {TFaultyHttpServer::ok(packageDocument("4"))});
        // "/launcher/broken/assets.json" has no answer: 404.

        THarness harness;
        harness.handler.setConfigurationUrl(server.url(CONFIGURATION_PATH));
        // Package documents are requested only once the main configuration is loaded, by chaining
        // the two through this connection.
        connect(&harness.handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &harness.handler,
                &TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS);
        harness.handler.loadMainConfiguration();
        // After `finished`, the wait for an idle pool and the pause check that it is not emitted a
        // second time.
        QTRY_COMPARE_WITH_TIMEOUT(harness.finished.count(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(harness.pool->getNumberOfUnfinishedDownloads() == 0, 60000);
        QTest::qWait(200);
        QCOMPARE(harness.finished.count(), 1);
        QCOMPARE(harness.loaded.count(), 1);
        // Good and AlsoGood share one asset URL, which must be fetched once and used for both.
        QCOMPARE(server.attempts(QStringLiteral("/launcher/shared/assets.json")), 1);
        QCOMPARE(server.attempts(QStringLiteral("/launcher/other/package.json")), 0);

        const auto reader = harness.handler.getMainConfiguration();
        QVERIFY(reader);
        QVERIFY(harness.handler.getLauncherConfiguration());
        QCOMPARE(harness.handler.getLauncherConfiguration()->packageVersion(), QStringLiteral("7"));
        for (const char* name : {"Good", "AlsoGood"}) {
            const TPackageConfigurationReader* configuration =
                packageNamed(*reader, QLatin1String(name))->matchingPackageConfiguration();
            QVERIFY2(configuration, name);
            QCOMPARE(configuration->assetVersion(), QStringLiteral("9"));
        }
        for (const char* name : {"Escapes", "NotJson", "Empty", "BrokenAssets1", "BrokenAssets2", "BadUrl"})
            QVERIFY2(!packageNamed(*reader, QLatin1String(name))->matchingPackageConfiguration(), name);
        // Two entries are expected, the same number as the packages that got a configuration
        // above.
        QCOMPARE(reader->packagesFilteredByLocalArchitectureAndOS().size(), size_t(2));
    }

    // `selected` is the title of the hint that should be shown, or empty when none qualifies; a
    // displayUntil in the past makes a hint not displayable.
    void hints_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("selected");
        QTest::newRow("one displayable") << QByteArray(R"([{"title":"a","richText":"x"}])") << "a";
        QTest::newRow("none displayable")
            << QByteArray(R"([{"title":"old","richText":"x","displayUntil":"2020-01-01T00:00:00Z"}])") << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "";
    }

    void hints() {
        QFETCH(QByteArray, document);
        QFETCH(QString, selected);
        TFaultyHttpServer server;
        // The main configuration points its hints at another path on the same server, so that
        // second download goes through the same pool.
        server.setAnswers(QStringLiteral("/hints.json"), {TFaultyHttpServer::ok(document)});
        server.setAnswers(
            CONFIGURATION_PATH,
            {TFaultyHttpServer::ok(QStringLiteral("{\"hints\": \"%1\"}")
                                       .arg(server.url(QStringLiteral("/hints.json")).toString())
                                       .toUtf8())});
        THarness harness;
        QSignalSpy hint(&harness.handler, &TLauncherConfigurationHandler::hintAreaDataReceived);
        QSignalSpy hints(&harness.handler, &TLauncherConfigurationHandler::hintsAreaDataReceived);
        harness.handler.setConfigurationUrl(server.url(CONFIGURATION_PATH));
        harness.handler.loadMainConfiguration();
        // loadHintAreaData reads the hints URL from the main configuration, so it is called only
        // after loading has been announced.
        QTRY_COMPARE_WITH_TIMEOUT(harness.loaded.count(), 1, 60000);
        harness.handler.loadHintAreaData();
        QTRY_COMPARE_WITH_TIMEOUT(server.attempts(QStringLiteral("/hints.json")), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(harness.pool->getNumberOfUnfinishedDownloads() == 0, 60000);
        QTest::qWait(100);
        // Both hint signals fire once when a hint is selected and not at all otherwise, including
        // for a document that is not JSON.
        QCOMPARE(hint.count(), selected.isEmpty() ? 0 : 1);
        QCOMPARE(hints.count(), hint.count());
        QCOMPARE(harness.handler.getHintAreaData().title(), selected);
        // The hints URL is not the configuration URL: nothing was announced a second time.
        QCOMPARE(harness.announcements(), 1);
    }

    // The hints document comes from the web only: a local file named as its address is not read,
    // though it holds a displayable hint.
    void hintsOnlyFromTheWeb_data() {
        // Two spellings of a local file URL; %1 is replaced by the temporary file's path.
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << QStringLiteral("file://%1");
        QTest::newRow("file without authority") << QStringLiteral("file:%1");
    }

    void hintsOnlyFromTheWeb() {
        QFETCH(QString, address);
        QTemporaryDir folder;
        const QString hintsPath = folder.filePath(QStringLiteral("hints.json"));
        // The local file holds a displayable hint, so reading it would show up as a signal.
        QVERIFY(TLauncherBundle::writeFile(hintsPath, R"([{"title":"local","richText":"x"}])"));
        TFaultyHttpServer server;
        server.setAnswers(CONFIGURATION_PATH,
                          {TFaultyHttpServer::ok(
                              QStringLiteral("{\"hints\": \"%1\"}").arg(address.arg(hintsPath)).toUtf8())});
        THarness harness;
        QSignalSpy hints(&harness.handler, &TLauncherConfigurationHandler::hintsAreaDataReceived);
        harness.handler.setConfigurationUrl(server.url(CONFIGURATION_PATH));
        harness.handler.loadMainConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(harness.loaded.count(), 1, 60000);
        // The URL parses as valid, so the refusal rests on its scheme rather than on a parse
        // error.
        QVERIFY(harness.handler.getMainConfiguration()->hintsUrl().isValid());
        // QTest fails the test if this warning is not printed, so the refusal must also be logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Hints not loaded: ")));
        harness.handler.loadHintAreaData();
        // Nothing may be queued for download and no hints may arrive.
        QTest::qWait(300);
        QCOMPARE(harness.pool->getNumberOfUnfinishedDownloads(), 0);
        QCOMPARE(hints.count(), 0);
        QVERIFY(harness.handler.getHintsAreaData().empty());
    }

    // From the backup: only the copies inside the installed packages are read; the launcher gets
    // nothing, and an installation without an asset document still counts.
    void offlineModeReadsInstalledDocuments() {
        // All URLs in this backup point at loopback port 1 and must not be needed; Installed has
        // both documents on disk, NoAssets only its package document, and Missing none.
        const QString catalogue =
            QStringLiteral("{\"launcher\": %1, \"packages\": [%2]}")
                .arg(packageObject(QStringLiteral("Launcher"),
                                   buildObject(QStringLiteral("http://127.0.0.1:1/l.json"))),
                     QStringList{packageObject(QStringLiteral("Installed"),
                                               buildObject(QStringLiteral("http://127.0.0.1:1/i.json"),
                                                           QStringLiteral("http://127.0.0.1:1/ia.json"))),
                                 packageObject(QStringLiteral("NoAssets"),
                                               buildObject(QStringLiteral("http://127.0.0.1:1/n.json"),
                                                           QStringLiteral("http://127.0.0.1:1/na.json"))),
                                 packageObject(QStringLiteral("Missing"),
                                               buildObject(QStringLiteral("http://127.0.0.1:1/m.json")))}
                         .join(QLatin1Char(',')));
        QVERIFY(TLauncherBundle::writeFile(backupPath(), catalogue.toUtf8()));
        // Installed documents live under "packages/<directory name>.app/" in the data folder, with
        // the directory name equal to the package name here.
        const QString packages = dataFolder() + QStringLiteral("/packages");
        QVERIFY(TLauncherBundle::writeFile(packages + "/Installed.app/package.json", packageDocument("5")));
        QVERIFY(TLauncherBundle::writeFile(packages + "/Installed.app/assets.json", assetDocument("6")));
        QVERIFY(TLauncherBundle::writeFile(packages + "/NoAssets.app/package.json", packageDocument("8")));

        THarness harness;
        // The refused URL makes the handler load the backup written above.
        harness.handler.setConfigurationUrl(refusedUrl());
        connect(&harness.handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &harness.handler,
                &TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS);
        harness.handler.loadMainConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(harness.finished.count(), 1, 60000);
        QVERIFY(harness.handler.isLoadedFromBackup());
        QCOMPARE(harness.loaded.count(), 1);

        const auto reader = harness.handler.getMainConfiguration();
        // From the backup the launcher entry gets no configuration.
        QVERIFY(!harness.handler.getLauncherConfiguration());
        const TPackageConfigurationReader* installed =
            packageNamed(*reader, QStringLiteral("Installed"))->matchingPackageConfiguration();
        QVERIFY(installed);
        // Package version 5 and asset version 6 from the two files read on disk.
        QCOMPARE(installed->combinedPackageAndAssetVersion(), QStringLiteral("P5 A6"));
        const TPackageConfigurationReader* noAssets =
            packageNamed(*reader, QStringLiteral("NoAssets"))->matchingPackageConfiguration();
        QVERIFY(noAssets);
        QCOMPARE(noAssets->packageVersion(), QStringLiteral("8"));
        QVERIFY(!packageNamed(*reader, QStringLiteral("Missing"))->matchingPackageConfiguration());
    }
};

// The test home is applied before the application object exists, and the names are set before any
// test runs, because the data folder and backup path are derived from them.
int main(int argc, char* argv[]) {
    TTestHome home;
    home.applyToThisProcess();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Online"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kettrel GmbH"));
    TestConfigurationHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configurationhandler.moc"
