// The real launcher in a private bundle installs a client on its first launch and starts it at
// once, which ends the launcher right after its last funnel events were posted: the funnel
// endpoint still receives every event whole, and a step's first-time flag turns false only once
// its event was taken. An endpoint that never answers keeps the flags and holds the ending
// launcher no longer than its short grace.
#include "actionsupport.h"
#include "faultyhttpserver.h"
#include "nginxfixture.h"
#include "recordinghttpserver.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList FIRST_TIME_KEYS = {QStringLiteral("FunnelStartedFirst"),
                                     QStringLiteral("FunnelFinishedDownloadingFirst"),
                                     QStringLiteral("FunnelFinished_VerifyingFirst")};

// The time of the first log line that contains the text; invalid when there is none.
QDateTime timeOfLogLine(const QByteArray& log, const QByteArray& text) {
    for (const QByteArray& line : log.split('\n')) {
        if (!line.contains(text))
            continue;
        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                .match(QString::fromUtf8(line));
        return time.hasMatch() ? QDateTime::fromString(time.captured(), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                               : QDateTime();
    }
    return QDateTime();
}

} // namespace

class TestFunnelProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_Work;
    QString m_WebFolder;
    std::unique_ptr<TNginxFixture> m_Nginx;
    TFakeClientBuild m_Client;

    // A bundle with its own home (so every first-time flag starts out unset) whose catalogue
    // names the funnel endpoint.
    std::unique_ptr<TLauncherBundle> bundleReportingTo(const QUrl& funnel) {
        const TPublishResult catalogue = runPublishTool(
            m_Client.tool, {QStringLiteral("catalogue"), m_WebFolder + QStringLiteral("/vammetadata.json"),
                            QStringLiteral("--funnel"), funnel.toString()});
        if (!catalogue.ok)
            return nullptr;
        auto bundle = std::make_unique<TLauncherBundle>(QStringLiteral(ORVANE_LAUNCHER_EXECUTABLE));
        const auto settings =
            TLauncherSettingsValues::servedFrom(m_Nginx->url(QStringLiteral("vammetadata.json")));
        if (!bundle->isReady() || !bundle->writeSettings(settings))
            return nullptr;
        return bundle;
    }

    static QString settingsStore(const TLauncherBundle& bundle) {
        return bundle.home().path("config") + QStringLiteral("/Kettrel GmbH/Orvane Online.conf");
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Work.isValid());
        m_WebFolder = m_Work.path() + QStringLiteral("/web");
        qputenv("ORVANE_TEST_CLIENT_RECORD",
                QFile::encodeName(m_Work.path() + QStringLiteral("/starts.txt")));
        m_Client = {qEnvironmentVariable("ORVANE_PUBLISH"), m_Work.path() + QStringLiteral("/source"),
                    m_WebFolder};
        const QByteArray failure =
            m_Client.publish(QStringLiteral("1.0.0"), QByteArray(100000, 'f'), "readme\n");
        QVERIFY2(failure.isEmpty(), failure.constData());
        m_Nginx = std::make_unique<TNginxFixture>(m_WebFolder);
        QVERIFY2(m_Nginx->start(), qPrintable(m_Nginx->errorText()));
    }

    void everyEventArrivesWhole() {
        TRecordingHttpServer funnel;
        QVERIFY(funnel.isListening());
        funnel.setReply("{\"ok\": true}");
        const auto bundle = bundleReportingTo(funnel.url(QStringLiteral("/funnel")));
        QVERIFY(bundle);
        const TLauncherRun run = bundle->run({QStringLiteral("--first-launch")});
        QVERIFY2(run.exitCode == 0, run.log.right(1500).constData());
        QVERIFY2(run.log.contains("the client was started"), run.log.right(1500).constData());

        const QSettings store(settingsStore(*bundle), QSettings::IniFormat);
        const QString identifier = store.value(QStringLiteral("FunnelUuid")).toString();
        QCOMPARE(identifier.size(), 36);
        QStringList steps;
        for (const TRecordingHttpServer::TRequest& request : funnel.requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/funnel"));
            // Recorded only once the whole announced body had arrived.
            QCOMPARE(request.body.size(), request.headers.value("content-length").toInt());
            const QJsonObject event = QJsonDocument::fromJson(request.body).object();
            QCOMPARE(event.value(QStringLiteral("id")).toString(), identifier);
            QCOMPARE(event.value(QStringLiteral("first")).toBool(), true);
            steps.append(event.value(QStringLiteral("step")).toString());
        }
        steps.sort();
        QCOMPARE(steps,
                 (QStringList{QStringLiteral("launcher_downloaded"), QStringLiteral("launcher_started"),
                              QStringLiteral("launcher_verified")}));
        for (const QString& key : FIRST_TIME_KEYS)
            QVERIFY2(store.contains(key) && !store.value(key).toBool(), qPrintable(key));
    }

    void silentEndpointKeepsTheFlags() {
        TFaultyHttpServer funnel;
        funnel.setAnswers(QStringLiteral("/funnel"), {TFaultyHttpServer::stall()});
        const auto bundle = bundleReportingTo(funnel.url(QStringLiteral("/funnel")));
        QVERIFY(bundle);
        const TLauncherRun run = bundle->run({QStringLiteral("--first-launch")});
        QVERIFY2(run.exitCode == 0, run.log.right(1500).constData());
        QCOMPARE(funnel.attempts(QStringLiteral("/funnel")), 3);
        // The grace is 3 s; the log counts whole seconds.
        const QDateTime decided = timeOfLogLine(run.log, "Launcher ends with exit code 0");
        const QDateTime gaveUp = timeOfLogLine(run.log, "Ending without waiting any longer");
        QVERIFY2(decided.isValid() && gaveUp.isValid(), run.log.right(1500).constData());
        QVERIFY2(decided.secsTo(gaveUp) >= 2 && decided.secsTo(gaveUp) <= 5, run.log.right(1500).constData());

        const QSettings store(settingsStore(*bundle), QSettings::IniFormat);
        for (const QString& key : FIRST_TIME_KEYS)
            QVERIFY2(store.value(key, true).toBool(), qPrintable(key));
    }
};

QTEST_GUILESS_MAIN(TestFunnelProcess)
#include "tst_funnelprocess.moc"
