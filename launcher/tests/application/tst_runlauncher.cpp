// Runs the main command, scripts/run-launcher.sh, as a user without a display would: twice, with
// this build and a state folder of its own. The first run publishes the demo client, serves it,
// and the launcher installs and starts it; the second run publishes a changed build, and the
// launcher's update fetches only the units the new build does not share with the old one (read
// from the server's access log).
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>

using testsupport::readFile;

namespace {

// Every "url" in a package or asset document: the units a build is made of.
void collectUrls(const QJsonValue& value, QSet<QString>& urls) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1String("url") && it.value().isString())
                urls.insert(it.value().toString());
            else
                collectUrls(it.value(), urls);
        }
    } else if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            collectUrls(element, urls);
    }
}

QSet<QString> unitUrls(const QByteArray& packageDocument, const QByteArray& assetDocument) {
    QSet<QString> urls;
    collectUrls(QJsonDocument::fromJson(packageDocument).object(), urls);
    collectUrls(QJsonDocument::fromJson(assetDocument).object(), urls);
    return urls;
}

struct TScriptRun {
    int exitCode = -1;
    QByteArray output;
};

} // namespace

class TestRunLauncher : public QObject {
    Q_OBJECT

private:
    TTestHome m_Home;
    QString m_State;
    QSet<QString> m_FirstBuildUnits;

    QString installedFile(const QString& relativePath) const {
        return m_State + QStringLiteral("/home/data/Kettrel GmbH/Orvane Online/packages/OrvaneOnline.app/") +
               relativePath;
    }

    QSet<QString> publishedUnits() const {
        return unitUrls(readFile(m_State + QStringLiteral("/web/client/package.json")),
                        readFile(m_State + QStringLiteral("/web/client/assets.json")));
    }

    // The client's units the server delivered during the last run, as paths below the client folder.
    QSet<QString> fetchedUnits() const {
        QSet<QString> fetched;
        for (const QByteArray& line : readFile(m_State + QStringLiteral("/server/access.log")).split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 3 && fields[0].startsWith("/client/chunks/") && fields[1] == "200")
                fetched.insert(QString::fromUtf8(fields[0].mid(int(qstrlen("/client/")))));
        }
        return fetched;
    }

    TScriptRun runScript() const {
        QProcessEnvironment environment = m_Home.environment();
        // As on a machine without a screen: the script brings its own virtual X server.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("ORVANE_DEMO_BUILD"), qEnvironmentVariable("ORVANE_BINARY_DIR"));
        environment.insert(QStringLiteral("ORVANE_DEMO_STATE"), m_State);
        // Three chunks or so at the launcher's average chunk size, and quick under the sanitizers.
        environment.insert(QStringLiteral("ORVANE_DEMO_DATA_MIB"), QStringLiteral("24"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/scripts/run-launcher.sh"),
                      QStringList());
        TScriptRun run;
        if (!process.waitForFinished(240000)) {
            // SIGTERM: the script stops its server and the launcher on the way out.
            process.terminate();
            if (!process.waitForFinished(30000))
                process.kill();
            process.waitForFinished(10000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
        }
        run.output = process.readAll();
        return run;
    }

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsEmpty("ORVANE_SOURCE_DIR"));
        QVERIFY(!qEnvironmentVariableIsEmpty("ORVANE_BINARY_DIR"));
        m_State = m_Home.root() + QStringLiteral("/state");
    }

    void firstRunInstallsAndStartsTheClient() {
        const TScriptRun run = runScript();
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY2(run.output.contains("Orvane Online demo client 1.1.0 started in " +
                                     QFile::encodeName(installedFile(QStringLiteral("Contents/MacOS"))) +
                                     " with arguments: -windowed --package-is-up-to-date"),
                 run.output.constData());
        QVERIFY2(run.output.contains("Launcher ends with exit code 0 : the client was started"),
                 run.output.constData());
        QCOMPARE(readFile(installedFile(QStringLiteral("data/world.pak"))),
                 readFile(m_State + QStringLiteral("/client-build/data/world.pak")));
        // The whole build came from the server.
        m_FirstBuildUnits = publishedUnits();
        QVERIFY(!m_FirstBuildUnits.isEmpty());
        QCOMPARE(fetchedUnits(), m_FirstBuildUnits);
    }

    void secondRunFetchesOnlyTheChangedChunks() {
        QVERIFY(!m_FirstBuildUnits.isEmpty());
        const QByteArray firstWorld = readFile(installedFile(QStringLiteral("data/world.pak")));

        const TScriptRun run = runScript();
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY2(run.output.contains("Orvane Online demo client 1.2.0 started in "), run.output.constData());
        QVERIFY2(run.output.contains("with arguments: -windowed --package-is-up-to-date"),
                 run.output.constData());
        const QByteArray world = readFile(installedFile(QStringLiteral("data/world.pak")));
        QCOMPARE(world, readFile(m_State + QStringLiteral("/client-build/data/world.pak")));
        QVERIFY(world != firstWorld);

        const QSet<QString> changed = publishedUnits() - m_FirstBuildUnits;
        const QSet<QString> fetched = fetchedUnits();
        QCOMPARE(fetched, changed);
        // Units the two builds share stayed on disk: less than the build was fetched.
        QVERIFY2(!(publishedUnits() & m_FirstBuildUnits).isEmpty(), run.output.constData());
        QVERIFY2(run.output.contains("previous run's log: "), run.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestRunLauncher)
#include "tst_runlauncher.moc"
