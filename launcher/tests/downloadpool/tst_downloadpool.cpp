// The download pool against real servers on loopback: nginx for the normal paths (queue order,
// de-duplication, both finish modes), and a misbehaving server of our own for failures.
#include "shared/downloadpool.h"

#include "faultyhttpserver.h"
#include "nginxfixture.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <list>

using shared::TDownloadPool;

Q_DECLARE_METATYPE(TFaultyHttpServer::TAnswer)

namespace {

// Every call builds a new network access manager wrapped for the pool, so no two pools created
// this way share a manager.
std::shared_ptr<shared::QNetworkAccessManagerWrapper> makeManager() {
    return std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>());
}

// Body of served file f<index>.bin: a "file N" prefix followed by 1000 * (index + 1) copies of one
// letter, so every index gets its own size and bytes; for example, index 2 gives "file 2" plus
// 3000 'c' bytes, 3006 bytes in all.
QByteArray fileContent(int index) {
    return QByteArray("file ") + QByteArray::number(index) +
           QByteArray(1000 * (index + 1), char('a' + index));
}

} // namespace

// Tests TDownloadPool's queue order, de-duplication, slot accounting in both finish modes, failure
// reports, rate limits and cancellation, against a served folder of files and a misbehaving
// loopback server.
class TestDownloadPool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void queueOrderAndPrioritizing();
    void largeQueueFollowsEveryChange();
    void duplicateSubmissionsFetchOnce();
    void automaticFinishFreesSlotOnReport();
    void manualFinishKeepsSlotUntilMarked();
    void raisingTheMaximumStartsWaitingUrls();
    void invalidUrlIsReportedAtOnce();
    void percentEncodedUrlsAreFetched();
    void failureIsReportedOnce_data();
    void failureIsReportedOnce();
    void preventCaching();
    void slowRequestsAreAbortedOnTheirOwnWindow();
    void lowRateLimitRunsFewerAndCanBeLifted();
    void cancelReportsNothingAndFreesTheSlot();

private:
    // Address of f<index>.bin under the served folder; initTestCase writes files only for indices
    // 0 to 5.
    QUrl url(int index) const { return m_nginx->url(QStringLiteral("f%1.bin").arg(index)); }

    // Folder the served files are written to; it is declared before m_nginx, so it is destroyed
    // after the server that serves it.
    QTemporaryDir m_root;
    std::unique_ptr<TNginxFixture> m_nginx;
};

void TestDownloadPool::initTestCase() {
    QVERIFY(m_root.isValid());
    for (int index = 0; index < 6; ++index) {
        QFile file(m_root.filePath(QStringLiteral("f%1.bin").arg(index)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent(index));
    }
    // The server starts only after all six files exist; if it fails to start, initTestCase fails
    // and no test runs.
    m_nginx = std::make_unique<TNginxFixture>(m_root.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));
}

void TestDownloadPool::queueOrderAndPrioritizing() {
    // With a maximum of 0 nothing starts, so the queue can be reordered before any request runs;
    // the last argument selects automatic finish, which frees a slot when its report is sent.
    TDownloadPool pool(0, makeManager(), nullptr, true);
    QSignalSpy success(&pool, &TDownloadPool::success);
    pool.Submit(url(0));
    pool.Submit(url(1));
    pool.Submit(url(2));
    pool.Submit(url(0));            // moves to the back: 1, 2, 0
    pool.SubmitPrioritized(url(2)); // moves to the front: 2, 1, 0
    // Re-submitting url(0) and prioritizing url(2) only move existing entries, so three URLs
    // remain unfinished, not five.
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(3));
    QCOMPARE(pool.GetActiveDownloads(), 0);

    // Raising the maximum starts the front URL within this call, so one download is active at
    // once; with a single slot, reports arrive in queue order 2, 1, 0.
    pool.SetMaxConcurrentDownloads(1);
    QCOMPARE(pool.GetActiveDownloads(), 1);
    QTRY_COMPARE(success.count(), 3);
    QCOMPARE(success.at(0).at(0).toUrl(), url(2));
    QCOMPARE(success.at(1).at(0).toUrl(), url(1));
    QCOMPARE(success.at(2).at(0).toUrl(), url(0));
    QCOMPARE(success.at(0).at(1).toByteArray(), fileContent(2));
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(0));
}

// Thousands of waiting URLs moved to the back, to the front and removed, some written in another
// but equal form: the queue answers and starts them exactly as a plain list would. Without a
// network every started URL fails at once, in the order it was started.
void TestDownloadPool::largeQueueFollowsEveryChange() {
    // No manager is passed, so every request the pool starts fails at once, and its failures
    // reveal the exact start order.
    TDownloadPool pool(0, nullptr, nullptr, true);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    const auto address = [](int index) {
        return QUrl(QStringLiteral("http://127.0.0.1/a b/%1.bin").arg(index));
    };
    // The same address with the blank already encoded.
    const auto encoded = [](int index) {
        return QUrl::fromEncoded(QStringLiteral("http://127.0.0.1/a%20b/%1.bin").arg(index).toLatin1());
    };
    constexpr int COUNT = 3000;
    // Plain list that mirrors the order the pool's queue should hold after every change below.
    std::list<int> model;
    // Mirrors Submit (to the back) and SubmitPrioritized (to the front): any existing entry is
    // removed before the index is reinserted, so an index never appears twice.
    const auto moveTo = [&model](int index, bool front) {
        model.remove(index);
        front ? model.push_front(index) : model.push_back(index);
    };
    for (int index = 0; index < COUNT; ++index) {
        pool.Submit(address(index));
        model.push_back(index);
    }
    // Every fifth address is submitted again in its encoded form; because the two forms are equal,
    // the entry must move to the back rather than be added a second time.
    for (int index = 0; index < COUNT; index += 5) {
        pool.Submit(encoded(index));
        moveTo(index, false);
    }
    for (int index = 0; index < COUNT; index += 7) {
        // Odd indices use the encoded spelling and even ones the plain spelling, so both spellings
        // must find the same queued entry; for example, 7 is moved by its encoded form and 14 by
        // its plain form.
        pool.SubmitPrioritized(index % 2 ? encoded(index) : address(index));
        moveTo(index, true);
    }
    // Removes indices 1, 4, 7, and so on, which includes some that were just prioritized, again
    // alternating the two spellings.
    for (int index = 1; index < COUNT; index += 3) {
        pool.RemoveIfEnqueued(index % 2 ? encoded(index) : address(index));
        model.remove(index);
    }
    pool.RemoveIfEnqueued(address(COUNT));   // never submitted
    pool.MarkDownloadAsFinished(address(0)); // waiting, not running: stays
    for (int index = 0; index < COUNT; ++index) {
        const bool waiting = std::find(model.begin(), model.end(), index) != model.end();
        // Queue membership is checked with the encoded spelling and submission with the plain one,
        // so lookups must agree across both forms.
        QCOMPARE(pool.IsInQueue(encoded(index)), waiting);
        QCOMPARE(pool.IsSubmitted(address(index)), waiting);
        QVERIFY(!pool.IsInActiveDownloads(address(index)));
    }
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(model.size()));
    QCOMPARE(failed.count(), 0);

    // With one slot and every start failing at once, the whole queue drains inside this call,
    // producing one failure per waiting URL in the model's order.
    pool.SetMaxConcurrentDownloads(1);
    QCOMPARE(failed.count(), int(model.size()));
    int position = 0;
    for (const int index : model)
        QCOMPARE(failed.at(position++).at(0).toUrl(), address(index));
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(0));
    // address(0) stayed queued after MarkDownloadAsFinished, so it only leaves here, when its
    // started request fails.
    QVERIFY(!pool.IsSubmitted(address(0)));

    // Qt gives invalid URLs no text; two different ones still wait apart.
    pool.SetMaxConcurrentDownloads(0);
    // Both ports are out of range, which makes the URLs invalid; the pool must still keep them as
    // two separate entries, so removing one leaves the other queued.
    const QUrl invalid[] = {QUrl("http://127.0.0.1:99999/a"), QUrl("http://127.0.0.1:99998/a")};
    for (const QUrl& bad : invalid)
        pool.SubmitPrioritized(bad);
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(2));
    pool.RemoveIfEnqueued(invalid[0]);
    QVERIFY(!pool.IsInQueue(invalid[0]));
    QVERIFY(pool.IsInQueue(invalid[1]));
}

void TestDownloadPool::duplicateSubmissionsFetchOnce() {
    TFaultyHttpServer server;
    QVERIFY(server.isListening());
    // Registers one "ok" answer for /a, so a second request to that path would show up in the
    // server's attempt count.
    server.setAnswers("/a", {TFaultyHttpServer::ok("alpha")});
    TDownloadPool pool(2, makeManager(), nullptr, true);
    QSignalSpy success(&pool, &TDownloadPool::success);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    pool.Submit(server.url("/a"));
    pool.Submit(server.url("/a")); // running: dropped
    // The second Submit arrived while the first request was running, so only one download is
    // counted.
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(1));
    QTRY_COMPARE(success.count(), 1);
    // Waits past the first report so that a late second report or a second fetch would be caught.
    QTest::qWait(200);
    QCOMPARE(success.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(server.attempts("/a"), 1);
    QCOMPARE(success.at(0).at(1).toByteArray(), QByteArray("alpha"));
}

void TestDownloadPool::automaticFinishFreesSlotOnReport() {
    TDownloadPool pool(2, makeManager(), nullptr, true);
    QList<bool> submittedInHandler;
    QList<int> activeInHandler;
    // Records, at the moment each success is emitted, whether the URL still counts as submitted
    // and how many downloads are active.
    connect(&pool, &TDownloadPool::success, this, [&](const QUrl& reported, const QByteArray&) {
        submittedInHandler.append(pool.IsSubmitted(reported));
        activeInHandler.append(pool.GetActiveDownloads());
    });
    pool.Submit(url(0));
    pool.Submit(url(1));
    pool.Submit(url(2));
    // Two slots start two downloads within the Submit calls; the third waits in the queue.
    QCOMPARE(pool.GetActiveDownloads(), 2);
    QVERIFY(pool.IsInQueue(url(2)));
    QTRY_COMPARE(submittedInHandler.size(), 3);
    // The slot is free before the handler runs; the next download starts after it returned.
    QCOMPARE(submittedInHandler, QList<bool>({false, false, false}));
    // During the first report the reporting download no longer holds its slot, and the third has
    // not been started yet, so only the other running download counts.
    QCOMPARE(activeInHandler.at(0), 1);
    QCOMPARE(pool.GetActiveDownloads(), 0);
}

void TestDownloadPool::manualFinishKeepsSlotUntilMarked() {
    // Manual finish: a slot stays taken after the report until MarkDownloadAsFinished is called
    // for that URL.
    TDownloadPool pool(2, makeManager(), nullptr, false);
    QSignalSpy success(&pool, &TDownloadPool::success);
    pool.Submit(url(0));
    pool.Submit(url(1));
    pool.Submit(url(2));
    QTRY_COMPARE(success.count(), 2);
    QTest::qWait(200);
    // Both slots stay taken after the reports; the third waits.
    QCOMPARE(success.count(), 2);
    QCOMPARE(pool.GetActiveDownloads(), 2);
    QVERIFY(pool.IsInQueue(url(2)));
    pool.MarkDownloadAsFinished(url(5)); // unknown: starts nothing
    QVERIFY(pool.IsInQueue(url(2)));
    const QUrl first = success.at(0).at(0).toUrl();
    // Marking the first reported URL frees its slot and starts url(2) within the call, which is
    // why it is already active on the next line.
    pool.MarkDownloadAsFinished(first);
    QVERIFY(pool.IsInActiveDownloads(url(2)));
    QTRY_COMPARE(success.count(), 3);
    QCOMPARE(success.at(2).at(0).toUrl(), url(2));
    QCOMPARE(pool.GetActiveDownloads(), 2);
    // Submitting a reported but unmarked URL does nothing.
    pool.Submit(first == url(0) ? url(1) : url(0));
    // Only the two held slots count: the second reported URL and url(2); the repeated Submit added
    // nothing.
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(2));
}

void TestDownloadPool::raisingTheMaximumStartsWaitingUrls() {
    TDownloadPool pool(1, makeManager(), nullptr, true);
    QSignalSpy success(&pool, &TDownloadPool::success);
    // Dropping to 0 before submitting keeps all five URLs waiting.
    pool.SetMaxConcurrentDownloads(0);
    for (int index = 0; index < 5; ++index) {
        pool.Submit(url(index));
    }
    QCOMPARE(pool.GetActiveDownloads(), 0);
    // Raising the maximum to 3 starts three waiting URLs at once, within the call.
    pool.SetMaxConcurrentDownloads(3);
    QCOMPARE(pool.GetActiveDownloads(), 3);
    QTRY_COMPARE(success.count(), 5);
}

void TestDownloadPool::invalidUrlIsReportedAtOnce() {
    TDownloadPool pool(2, makeManager(), nullptr, true);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    pool.Submit(url(0));
    const quint64 before = pool.getNumberOfUnfinishedDownloads();
    // A relative path and an out-of-range port both give invalid URLs, which fail within Submit
    // instead of being queued, so the unfinished count stays as before.
    for (const QString& text :
         {QStringLiteral("relative/path.bin"), QStringLiteral("http://127.0.0.1:99999/a")}) {
        pool.Submit(QUrl(text));
    }
    QCOMPARE(failed.count(), 2);
    for (const QList<QVariant>& report : failed) {
        QCOMPARE(report.at(1).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::ProtocolInvalidOperationError);
        // The numeric value of the error is pinned as well as the enum name.
        QCOMPARE(int(report.at(1).value<QNetworkReply::NetworkError>()), 302);
        QCOMPARE(report.at(2).toString(), QStringLiteral("Invalid URL"));
    }
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), before);
}

void TestDownloadPool::percentEncodedUrlsAreFetched() {
    // A blank in a served name and in a local folder name: both URLs carry "%20" when encoded.
    const QByteArray content("blank in the name");
    // A local folder whose name contains a blank, so the file URL built from it needs
    // percent-encoding too.
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("Kettrel GmbH")));
    const QString localPath = m_root.filePath(QStringLiteral("Kettrel GmbH/with blank.json"));
    for (const QString& path : {m_root.filePath(QStringLiteral("with blank.json")), localPath}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The served name is given already encoded; the next check confirms "%20" survives into the
    // fully encoded URL.
    const QUrl served = m_nginx->url(QStringLiteral("with%20blank.json"));
    // A file URL goes through the same pool and must report success with the same bytes as the
    // HTTP one.
    const QUrl local = QUrl::fromLocalFile(localPath);
    QVERIFY(served.toString(QUrl::FullyEncoded).contains(QLatin1String("%20")));

    TDownloadPool pool(2, makeManager(), nullptr, true);
    QSignalSpy success(&pool, &TDownloadPool::success);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    pool.Submit(served);
    pool.Submit(local);
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + failed.count(), 2, 30000);
    QCOMPARE(failed.count(), 0);
    for (const QList<QVariant>& report : success) {
        QVERIFY(report.at(0).toUrl() == served || report.at(0).toUrl() == local);
        QCOMPARE(report.at(1).toByteArray(), content);
    }
}

void TestDownloadPool::failureIsReportedOnce_data() {
    QTest::addColumn<bool>("automaticFinish");
    QTest::addColumn<TFaultyHttpServer::TAnswer>("answer");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("reasonPart"); // expected in the reported reason
    // Large body for the reset answer.
    const QByteArray body(200000, 'z');
    for (bool automatic : {true, false}) {
        const QString mode = automatic ? "automatic" : "manual";
        QTest::newRow(qPrintable(mode + ", 404")) << automatic << TFaultyHttpServer::status(404)
                                                  << int(QNetworkReply::ContentNotFoundError) << "(HTTP 404)";
        QTest::newRow(qPrintable(mode + ", 403")) << automatic << TFaultyHttpServer::status(403)
                                                  << int(QNetworkReply::ContentAccessDenied) << "(HTTP 403)";
        QTest::newRow(qPrintable(mode + ", 500")) << automatic << TFaultyHttpServer::status(500)
                                                  << int(QNetworkReply::InternalServerError) << "(HTTP 500)";
        // -1 accepts any error code other than NoError, since the code for a cut connection is not
        // fixed here.
        QTest::newRow(qPrintable(mode + ", reset mid-body"))
            << automatic << TFaultyHttpServer::resetMidBody(body) << -1 << "";
        // Qt reports its transfer timeout as a cancelled operation; the pool says what happened.
        QTest::newRow(qPrintable(mode + ", stall"))
            << automatic << TFaultyHttpServer::stall() << int(QNetworkReply::TimeoutError)
            << "timed out after 0.7 s";
    }
}

void TestDownloadPool::failureIsReportedOnce() {
    QFETCH(bool, automaticFinish);
    QFETCH(TFaultyHttpServer::TAnswer, answer);
    QFETCH(int, expectedError);
    QFETCH(QString, reasonPart);
    TFaultyHttpServer server;
    server.setAnswers("/bad", {answer});
    server.setAnswers("/good", {TFaultyHttpServer::ok("fine")});
    TDownloadPool pool(1, makeManager(), nullptr, automaticFinish);
    // 700 ms is the figure expected in the stall row's reason text, "0.7 s".
    pool.setTransferTimeout(700);
    QSignalSpy success(&pool, &TDownloadPool::success);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    // One slot, so /good waits behind /bad; its later success shows the failed download gave its
    // slot back.
    pool.Submit(server.url("/bad"));
    pool.Submit(server.url("/good"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QCOMPARE(failed.at(0).at(0).toUrl(), server.url("/bad"));
    const auto code = failed.at(0).at(1).value<QNetworkReply::NetworkError>();
    QVERIFY2(failed.at(0).at(2).toString().contains(reasonPart), qPrintable(failed.at(0).at(2).toString()));
    if (expectedError >= 0) {
        QCOMPARE(int(code), expectedError);
    } else {
        QVERIFY(code != QNetworkReply::NoError);
    }
    // In manual mode a failed URL keeps its slot until it is marked, so /good cannot start before
    // this.
    if (!automaticFinish) {
        QCOMPARE(pool.GetActiveDownloads(), 1);
        pool.MarkDownloadAsFinished(server.url("/bad"));
    }
    QTRY_COMPARE(success.count(), 1);
    // Waits after /good's success to catch a second failure report for /bad.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
    // The pool makes a single attempt; it does not retry on its own.
    QCOMPARE(server.attempts("/bad"), 1);
}

void TestDownloadPool::preventCaching() {
    const QUrl plain(QStringLiteral("https://cdn.example.invalid/p/package.json?x=1"));
    const QUrl first = shared::PreventCachingWithRandomGetParameter(plain);
    const QUrl second = shared::PreventCachingWithRandomGetParameter(plain);
    // The existing x=1 is kept, and a nocache parameter with 32 letters or digits is appended.
    const QRegularExpression form(QStringLiteral("^x=1&nocache=[A-Za-z0-9]{32}$"));
    QVERIFY2(form.match(first.query()).hasMatch(), qPrintable(first.query()));
    QVERIFY(form.match(second.query()).hasMatch());
    // Two calls on the same URL must give different values.
    QVERIFY(first != second);
    QCOMPARE(first.adjusted(QUrl::RemoveQuery), plain.adjusted(QUrl::RemoveQuery));
    const QUrl invalid(QStringLiteral("http://[::1"));
    QVERIFY(!invalid.isValid());
    // An invalid URL is returned unchanged instead of gaining a parameter.
    QCOMPARE(shared::PreventCachingWithRandomGetParameter(invalid), invalid);
}

// A request that receives too little in its window is aborted as too slow; a request that starts
// late in another's window is judged on a window of its own and completes.
void TestDownloadPool::slowRequestsAreAbortedOnTheirOwnWindow() {
    TFaultyHttpServer server;
    server.setAnswers("/stalled", {TFaultyHttpServer::stall()});
    server.setAnswers("/late", {TFaultyHttpServer::delayed(700, TFaultyHttpServer::ok("late but whole"))});
    TDownloadPool pool(4, makeManager(), nullptr, true);
    pool.setMinimumTransferRate(1, 2000);
    QSignalSpy succeeded(&pool, &TDownloadPool::success);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    pool.Submit(server.url("/stalled"));
    // /late starts 1500 ms after /stalled and its answer is delayed a further 700 ms, so it must
    // be judged on a window of its own rather than the one /stalled started.
    QTest::qWait(1500);
    pool.Submit(server.url("/late"));
    QTRY_COMPARE_WITH_TIMEOUT(succeeded.size() + failed.size(), 2, 60000);
    QCOMPARE(succeeded.size(), 1);
    QCOMPARE(succeeded.first().at(0).toUrl(), server.url("/late"));
    QCOMPARE(failed.first().at(0).toUrl(), server.url("/stalled"));
    QVERIFY(failed.first().at(2).toString().contains("too slow"));
}

// A limit too low to feed ten requests at the minimum transfer rate runs three at once; bodies
// are whole although taken in pieces, and lifting the limit mid-way hands over what the throttled
// replies hold instead of leaving them waiting.
void TestDownloadPool::lowRateLimitRunsFewerAndCanBeLifted() {
    TFaultyHttpServer server;
    std::map<QUrl, QByteArray> bodies;
    for (int i = 0; i < 8; ++i) {
        const QString path = QStringLiteral("/body%1").arg(i);
        QByteArray body(64 * 1024, Qt::Uninitialized);
        for (int j = 0; j < body.size(); ++j)
            body[j] = static_cast<char>((j * 131 + i * 7) >> 3);
        server.setAnswers(path, {TFaultyHttpServer::ok(body)});
        bodies[server.url(path)] = body;
    }
    TDownloadPool pool(10, makeManager(), nullptr, true);
    // 1000 is below the floor, so the limit is raised to MINIMUM_RATE_LIMIT, as the next line
    // checks.
    pool.setRateLimit(1000);
    QCOMPARE(pool.rateLimit(), TDownloadPool::MINIMUM_RATE_LIMIT);
    std::map<QUrl, QByteArray> received;
    connect(&pool, &TDownloadPool::success, this,
            [&](const QUrl& url, const QByteArray& data) { received[url] = data; });
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    for (const auto& entry : bodies)
        pool.Submit(entry.first);
    // 4096 bytes a second over 30 s windows feed three requests with twice the 16 KiB minimum.
    QCOMPARE(pool.GetActiveDownloads(), 3);
    QTest::qWait(1000);
    // 512 KiB at 4 KiB a second would take two minutes.
    QVERIFY(received.empty());
    // 0 lifts the limit; every throttled reply must then hand over what it holds and finish
    // without resubmission.
    pool.setRateLimit(0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), bodies.size(), 30000);
    QVERIFY(failed.isEmpty());
    for (const auto& entry : bodies)
        QVERIFY2(received[entry.first] == entry.second, qPrintable(entry.first.toString()));
}

// A cancelled URL leaves the queue, or has its running request aborted and its slot freed at once,
// without a report of either kind; a body already reported is not taken back.
void TestDownloadPool::cancelReportsNothingAndFreesTheSlot() {
    TFaultyHttpServer server;
    server.setAnswers("/stalled", {TFaultyHttpServer::stall()});
    server.setAnswers("/queued", {TFaultyHttpServer::ok("never fetched")});
    server.setAnswers("/done", {TFaultyHttpServer::ok("whole")});
    // One slot and manual finish, so /queued can only wait behind /stalled, and a reported URL
    // keeps its slot.
    TDownloadPool pool(1, makeManager(), nullptr, false);
    QSignalSpy succeeded(&pool, &TDownloadPool::success);
    QSignalSpy failed(&pool, &TDownloadPool::failed);
    pool.Submit(server.url("/stalled"));
    pool.Submit(server.url("/queued"));
    // Waits until /stalled has reached the server, so its cancel below aborts a request that is
    // really running.
    QTRY_COMPARE(server.attempts("/stalled"), 1);
    QVERIFY(pool.Cancel(server.url("/queued")));
    QVERIFY(!pool.IsSubmitted(server.url("/queued")));
    // Cancelling the running request aborts it and frees its slot with no report, leaving nothing
    // unfinished.
    QVERIFY(pool.Cancel(server.url("/stalled")));
    QCOMPARE(pool.getNumberOfUnfinishedDownloads(), quint64(0));

    pool.Submit(server.url("/done"));
    // /done starts at once, which shows the cancelled request's slot is really free.
    QCOMPARE(pool.GetActiveDownloads(), 1);
    QTRY_COMPARE(succeeded.size(), 1);
    // Reported, its slot held until marked: cancelling changes nothing.
    QVERIFY(!pool.Cancel(server.url("/done")));
    QVERIFY(pool.IsInActiveDownloads(server.url("/done")));
    QTest::qWait(200);
    QCOMPARE(succeeded.size(), 1);
    QCOMPARE(succeeded.first().at(0).toUrl(), server.url("/done"));
    QVERIFY(failed.isEmpty());
    // /queued was cancelled while waiting, so the server never saw a request for it.
    QCOMPARE(server.attempts("/queued"), 0);
}

QTEST_GUILESS_MAIN(TestDownloadPool)
#include "tst_downloadpool.moc"
