// The real launcher in a private bundle against a tree that orvane-publish wrote and nginx serves:
// an installation that cannot go on tells the player what is wrong and what to do. A build on the
// service that is not valid and a folder standing where the build has a file are not file errors
// of the launcher: neither message asks the player to reinstall it.
#include "actionsupport.h"
#include "nginxfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Prefix of the log line for the fatal message box; the test appends the expected text and the
// closing quote, so the whole message must match exactly.
const QByteArray FATAL_BOX = "Message box shown. Title: \"Orvane Online cannot start\" Text: \"";

// The two ways a data row breaks the installation before the run that must fail.
enum EProblem { PROBLEM_INVALID_BUILD, PROBLEM_FOLDER_IN_THE_WAY };

} // namespace

// Registers EProblem with Qt's meta-type system so it can serve as a data column and be read by
// QFETCH.
Q_DECLARE_METATYPE(EProblem)

class TestInstallationFailures : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_Work;
    std::unique_ptr<TNginxFixture> m_Nginx;
    TFakeClientBuild m_Client;

    // Builds a separate bundle for each data row, pointed at the served catalogue. Gives nullptr
    // when the bundle is not ready or its settings cannot be written, which the caller checks.
    std::unique_ptr<TLauncherBundle> makeBundle() const {
        auto bundle = std::make_unique<TLauncherBundle>(QStringLiteral(ORVANE_LAUNCHER_EXECUTABLE));
        const auto settings =
            TLauncherSettingsValues::servedFrom(m_Nginx->url(QStringLiteral("vammetadata.json")));
        if (!bundle->isReady() || !bundle->writeSettings(settings))
            return nullptr;
        return bundle;
    }

    // The served package document with the client's executable to be fetched by FTP.
    bool breakServedBuild() const {
        // Edits the published package document in place: the entry whose localfile is the client's
        // executable gets an ftp url. QJsonArray and QJsonObject are values, so the changed entry
        // is put back into the array and the array into the document before writing. Returns false
        // when no entry matches or the write fails.
        const QString path = m_Client.served(QStringLiteral("package.json"));
        QJsonObject document = QJsonDocument::fromJson(TLauncherBundle::readFile(path)).object();
        QJsonArray files = document.value(QStringLiteral("files")).toArray();
        for (int index = 0; index < files.size(); ++index) {
            QJsonObject file = files.at(index).toObject();
            if (file.value(QStringLiteral("localfile")).toString() != TFakeClientBuild::EXECUTABLE)
                continue;
            file.insert(QStringLiteral("url"), QStringLiteral("ftp://127.0.0.1/unit"));
            files.replace(index, file);
            document.insert(QStringLiteral("files"), files);
            return TLauncherBundle::writeFile(path, QJsonDocument(document).toJson());
        }
        return false;
    }

private slots:
    // One nginx serves the web folder for every row; the record path is set in the environment
    // that the launcher and the client inherit.
    void initTestCase() {
        QVERIFY(m_Work.isValid());
        const QString webFolder = m_Work.path() + QStringLiteral("/web");
        qputenv("ORVANE_TEST_CLIENT_RECORD",
                QFile::encodeName(m_Work.path() + QStringLiteral("/starts.txt")));
        m_Client = {qEnvironmentVariable("ORVANE_PUBLISH"), m_Work.path() + QStringLiteral("/source"),
                    webFolder};
        m_Nginx = std::make_unique<TNginxFixture>(webFolder);
        QVERIFY2(m_Nginx->start(), qPrintable(m_Nginx->errorText()));
    }

    // Each row pairs the full expected message-box text with the reason the launcher logs when it
    // ends; PACKAGE is replaced with the real folder.
    void playerIsToldWhatIsWrong_data() {
        QTest::addColumn<EProblem>("problem");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("build on the service not valid")
            << PROBLEM_INVALID_BUILD
            << QByteArray(
                   "The game build offered by the update service is not valid and cannot be installed:\n"
                   "The package document is not valid: file 'Contents/MacOS/client' is to be fetched "
                   "from 'ftp://127.0.0.1/unit'; only http and https are used\n"
                   "Please try again later. If the problem persists, contact Orvane Online support.")
            << QByteArray("the build on the update service is not valid");
        QTest::newRow("folder in the way")
            << PROBLEM_FOLDER_IN_THE_WAY
            << QByteArray(
                   "A folder is in the way of the installation:\n'PACKAGE/readme.txt' is a folder, but "
                   "the package has a file there. Move the folder elsewhere and try again.")
            << QByteArray("a folder is in the way of the installation");
    }

    void playerIsToldWhatIsWrong() {
        QFETCH(EProblem, problem);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, reason);
        QByteArray failure = m_Client.publish(QStringLiteral("1.0.0"), QByteArray(50000, 'a'), "readme\n");
        QVERIFY2(failure.isEmpty(), failure.constData());
        const auto bundle = makeBundle();
        QVERIFY(bundle);
        const QString packageFolder = bundle->packagesFolder() + QLatin1Char('/') +
                                      TFakeClientBuild::DIRECTORY + QStringLiteral(".app");
        QStringList arguments{QStringLiteral("--first-launch")};
        // An invalid build fails on the first launch itself. The folder case needs a working
        // installation first, then a newer build whose readme must replace what is now a folder,
        // reached through --patch.
        if (problem == PROBLEM_INVALID_BUILD) {
            QVERIFY(breakServedBuild());
        } else {
            const TLauncherRun install = bundle->run({QStringLiteral("--first-launch")});
            QVERIFY2(install.exitCode == 0, install.log.right(1500).constData());
            // The player keeps a file of their own where the next build has the readme.
            const QString readme = packageFolder + QStringLiteral("/readme.txt");
            QVERIFY(QFile::remove(readme));
            QVERIFY(TLauncherBundle::writeFile(readme + QStringLiteral("/mine.txt"), "mine"));
            failure = m_Client.publish(QStringLiteral("1.0.1"), QByteArray(50000, 'a'), "readme 1.0.1\n");
            QVERIFY2(failure.isEmpty(), failure.constData());
            arguments = QStringList{QStringLiteral("--patch"),
                                    packageFolder + QLatin1Char('/') + TFakeClientBuild::EXECUTABLE};
        }
        // The expected text names the package folder, which is known only once the bundle exists.
        message.replace("PACKAGE", packageFolder.toUtf8());

        const TLauncherRun run = bundle->run(arguments);
        QVERIFY2(run.exitCode == 1, run.log.right(1500).constData());
        // On failure, shows 800 bytes of log starting at the first message-box line, where a
        // mismatch would show.
        QVERIFY2(run.log.contains(FATAL_BOX + message + '"'),
                 run.log.mid(run.log.indexOf("Message box shown"), 800).constData());
        QVERIFY2(run.log.contains("Launcher ends with exit code 1 : " + reason),
                 run.log.right(1500).constData());
        // Neither problem is a file error of the launcher, so no message may mention reinstalling.
        QVERIFY2(!run.log.contains("reinstall"), run.log.right(1500).constData());
        // The player's folder and its file must survive the failed patch untouched.
        if (problem == PROBLEM_FOLDER_IN_THE_WAY)
            QCOMPARE(TLauncherBundle::readFile(packageFolder + QStringLiteral("/readme.txt/mine.txt")),
                     QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestInstallationFailures)
#include "tst_installationfailures.moc"
