// The real launcher in a private bundle with an installed client, started while the update service
// is down: it works from its configuration backup and the installed copies of the package
// documents. An installed client starts as it is, whatever the command line asks for, and no
// marker of the installation changes; what needs a download is reported as a connection problem,
// again with every marker left as it was.
#include "actionsupport.h"
#include "nginxfixture.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray CONNECTION_PROBLEM = "Message box shown. Title: \"Connection problem\"";

} // namespace

class TestOffline : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_Work;
    QString m_RecordPath;
    std::unique_ptr<TNginxFixture> m_Nginx;
    std::unique_ptr<TLauncherBundle> m_Bundle;
    TFakeClientBuild m_Client;
    // What the folder's own files held after the installation with the service up.
    QMap<QString, QByteArray> m_Markers;

    QString packageFolder() const {
        return m_Bundle->packagesFolder() + QLatin1Char('/') + TFakeClientBuild::DIRECTORY + ".app";
    }
    QString installed(const QString& name) const { return packageFolder() + QLatin1Char('/') + name; }
    QString installedExecutable() const { return installed(TFakeClientBuild::EXECUTABLE); }

    static QStringList markerNames() {
        return {QStringLiteral("package.json"), QStringLiteral("partial-package.json"),
                QStringLiteral("assets.json"), QStringLiteral("default")};
    }
    // Each marker's bytes; a missing one is absent from the map.
    QMap<QString, QByteArray> markers() const {
        QMap<QString, QByteArray> found;
        for (const QString& name : markerNames()) {
            if (QFileInfo::exists(installed(name)))
                found.insert(name, TLauncherBundle::readFile(installed(name)));
        }
        return found;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Work.isValid());
        const QString webFolder = m_Work.path() + QStringLiteral("/web");
        m_RecordPath = m_Work.path() + QStringLiteral("/client-starts.txt");
        qputenv("ORVANE_TEST_CLIENT_RECORD", QFile::encodeName(m_RecordPath));
        m_Client = {qEnvironmentVariable("ORVANE_PUBLISH"), m_Work.path() + QStringLiteral("/source"),
                    webFolder};
        const QByteArray failure =
            m_Client.publish(QStringLiteral("1.0.0"), QByteArray(200000, 'w'), "readme\n");
        QVERIFY2(failure.isEmpty(), failure.constData());
        m_Nginx = std::make_unique<TNginxFixture>(webFolder);
        QVERIFY2(m_Nginx->start(), qPrintable(m_Nginx->errorText()));
        m_Bundle = std::make_unique<TLauncherBundle>(QStringLiteral(ORVANE_LAUNCHER_EXECUTABLE));
        QVERIFY(m_Bundle->isReady());
        const auto settings =
            TLauncherSettingsValues::servedFrom(m_Nginx->url(QStringLiteral("vammetadata.json")));
        QVERIFY(m_Bundle->writeSettings(settings));

        const TLauncherRun install = m_Bundle->run({QStringLiteral("--first-launch")});
        QVERIFY2(install.exitCode == 0, install.log.right(1500).constData());
        QCOMPARE(waitForClientStarts(m_RecordPath, 1).size(), 1);
        m_Markers = markers();
        QCOMPARE(m_Markers.keys(), (QStringList{QStringLiteral("assets.json"), QStringLiteral("default"),
                                                QStringLiteral("package.json")}));
        QVERIFY(QFileInfo::exists(m_Bundle->backupPath()));
        // The service goes down: connections to it are refused from now on.
        m_Nginx->stop();
    }

    void installedClientStartsAsItIs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("forcedPatchMarker");
        QTest::newRow("first launch") << QStringList{QStringLiteral("--first-launch")} << false;
        QTest::newRow("patch") << QStringList{QStringLiteral("--patch"), QStringLiteral("EXECUTABLE")}
                               << false;
        QTest::newRow("forced-patch marker") << QStringList() << true;
        QTest::newRow("plain start") << QStringList() << false;
    }

    void installedClientStartsAsItIs() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, forcedPatchMarker);
        arguments.replaceInStrings(QStringLiteral("EXECUTABLE"), installedExecutable());
        if (forcedPatchMarker)
            QVERIFY(TLauncherBundle::writeFile(installed(QStringLiteral("FORCE_PATCH")), QByteArray()));
        const int startsBefore = recordedClientStarts(m_RecordPath).size();

        const TLauncherRun run = m_Bundle->run(arguments);
        QVERIFY2(run.exitCode == 0, run.log.right(1500).constData());
        QVERIFY2(run.log.contains("onMainConfigurationLoaded backup"), run.log.right(1500).constData());
        QVERIFY2(!run.log.contains("installOrUpdatePackage"), run.log.right(1500).constData());
        QVERIFY2(!run.log.contains("Message box shown"), run.log.right(1500).constData());
        QCOMPARE(markers(), m_Markers);
        // The request to patch stays for a start with the service.
        QCOMPARE(QFileInfo::exists(installed(QStringLiteral("FORCE_PATCH"))), forcedPatchMarker);
        QFile::remove(installed(QStringLiteral("FORCE_PATCH")));
        const QList<QStringList> starts = waitForClientStarts(m_RecordPath, startsBefore + 1);
        QCOMPARE(starts.size(), startsBefore + 1);
        // Nothing was brought up to date in this run: the client is not told it is current.
        QCOMPARE(starts.last(),
                 QStringList{QFileInfo(installedExecutable()).absolutePath()} + TFakeClientBuild::PARAMETERS);
    }

    // An update was under way when the service went down (the partial marker records the build on
    // disk): finishing it needs the service, so the launcher says so and changes nothing.
    void runNeedingTheServiceFails_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("first launch") << QStringList{QStringLiteral("--first-launch")};
        QTest::newRow("patch") << QStringList{QStringLiteral("--patch"), QStringLiteral("EXECUTABLE")};
        QTest::newRow("plain start") << QStringList();
    }

    void runNeedingTheServiceFails() {
        QFETCH(QStringList, arguments);
        arguments.replaceInStrings(QStringLiteral("EXECUTABLE"), installedExecutable());
        if (!QFileInfo::exists(installed(QStringLiteral("partial-package.json"))))
            QVERIFY(QFile::rename(installed(QStringLiteral("package.json")),
                                  installed(QStringLiteral("partial-package.json"))));
        const QMap<QString, QByteArray> before = markers();
        const int startsBefore = recordedClientStarts(m_RecordPath).size();

        const TLauncherRun run = m_Bundle->runUntilLogShows(arguments, CONNECTION_PROBLEM, 1000);
        QVERIFY2(run.stoppedByTest, run.log.right(1500).constData());
        QVERIFY2(!run.log.contains("installOrUpdatePackage"), run.log.right(1500).constData());
        QVERIFY2(!run.log.contains("A critical error"), run.log.right(1500).constData());
        QCOMPARE(markers(), before);
        QCOMPARE(recordedClientStarts(m_RecordPath).size(), startsBefore);
    }
};

QTEST_GUILESS_MAIN(TestOffline)
#include "tst_offline.moc"
