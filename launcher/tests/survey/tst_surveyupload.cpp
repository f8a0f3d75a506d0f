// The survey document and its upload: golden documents from fixed records, the request as a
// recording server on loopback receives it, and how each kind of reply is read.
#include "shared/jsondocumenthttppostsender.h"
#include "shared/machineidentifier.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"
#include "systemsurvey/systemsurveyuploader.h"
#include "systemsurvey/systemsurveyvalueretriever.h"

#include "recordinghttpserver.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <limits>

#include <unistd.h>

using namespace systemsurvey;

// Checks the system survey path end to end. Fixed TSystemSurvey records are turned into compact
// JSON and compared byte for byte with golden text. TSystemSurveyUploader is then driven against a
// TRecordingHttpServer on loopback, so the posted request and each kind of reply can be inspected.
// TFixedDocumentCreator stands in for collection by returning a set document after an optional
// sleep, and makeUploader wires it to a real JSON sender. The finished signal carries a success
// flag and the reply document, and getErrorCode and getErrorMessage are read only after it; the
// last test runs the real collectors and compares the posted values with what the operating system
// reports.
Q_DECLARE_METATYPE(TSystemSurvey)

namespace {

// Hands out a fixed document, optionally after a pause (as a slow helper program would cause).
class TFixedDocumentCreator : public TSystemSurveyAsJsonDocumentCreator {
public:
    // The base gets two null pointers; the override of create below returns m_Document on every
    // call, after the optional sleep.
    explicit TFixedDocumentCreator(const QJsonDocument& document, unsigned long delayMs = 0)
        : TSystemSurveyAsJsonDocumentCreator(nullptr, nullptr), m_Document(document), m_DelayMs(delayMs) {}
    QJsonDocument create() const override {
        // msleep blocks whichever thread calls create, and a delay of 0 returns at once.
        // droppedWhenDestroyedWhileCollecting uses 300 ms so the uploader is still busy when it is
        // destroyed.
        QThread::msleep(m_DelayMs);
        return m_Document;
    }

private:
    QJsonDocument m_Document;
    unsigned long m_DelayMs;
};

// Minimal document posted by the request tests; requestAndReply compares the received body with
// its compact form, so each call must produce the same three keys.
QJsonDocument fixedDocument() {
    return QJsonDocument(QJsonObject{{"dataType", 0}, {"clientID", "fixture"}, {"monitors", QJsonArray()}});
}

// Each call builds a fresh creator and a real TJsonDocumentHttpPostSender, so only the document
// and its delay are faked; the uploader holds both through shared pointers.
std::unique_ptr<TSystemSurveyUploader> makeUploader(const QUrl& url, const QJsonDocument& document,
                                                    unsigned long delayMs = 0) {
    return std::make_unique<TSystemSurveyUploader>(url,
                                                   std::make_shared<TFixedDocumentCreator>(document, delayMs),
                                                   std::make_shared<shared::TJsonDocumentHttpPostSender>());
}

// Port 0 lets the system pick a free loopback port; closing the probe leaves nothing listening
// there, so a POST to the returned URL fails with connection refused and reaches no server.
QUrl refusingUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/survey").arg(port));
}

} // namespace

class TestSurveyUpload : public QObject {
    Q_OBJECT

private slots:
    void goldenDocument_data();
    void goldenDocument();
    void requestAndReply_data();
    void requestAndReply();
    void droppedWhenDestroyedWhileCollecting();
    void usableEndpoints_data();
    void usableEndpoints();
    void thisMachineReachesTheEndpoint();
};

void TestSurveyUpload::goldenDocument_data() {
    // In the first row the refresh rate (1<<32)+144 is written as 144 and the count (1<<32)+1 as
    // 1; hex ids come out as decimal numbers, 0x2684 as 9860. In the third row the quint64 maximum
    // becomes 9007199254740992, which is 2^53.
    QTest::addColumn<TSystemSurvey>("survey");
    // Expected keys are listed in sorted order because QJsonObject keeps its keys sorted and
    // toJson writes them that way, so edited rows must keep that order. The second row shows that
    // an empty release, zero ids and an empty driver leave their keys out, while a zero memory
    // size is still written.
    QTest::addColumn<QByteArray>("json");

    // Every optional key present; counts beyond 32 bits keep their low 32 bits.
    QTest::newRow("optional keys present")
        << TSystemSurvey(
               {{1920, 1080, true, 60}, {2560, 1440, false, (1ull << 32) + 144}},
               {"Linux", "Debian GNU/Linux 12 (bookworm)", "6.1.0-13-amd64"}, 17179869184ull,
               TCPUInformation("Intel", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", true, true, true, 1,
                               (1ull << 32) + 1, 6, 12, 3192.5),
               {TGPUInformation("NVIDIA Corporation AD102", 25769803776ull, 0x10de, 0x2684, "535.54.03")})
        << QByteArray(
               R"j({"clientID":"client-1","cpu":{"64Bit":true,"NUMANumber":1,)j"
               R"j("brandName":"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz","clockSpeed":3192.5,"coreNumber":6,)j"
               R"j("logicalCoreNumber":12,"manufacturer":"Intel","physicalNumber":1,"sse":true,"sse2":true},)j"
               R"j("dataType":0,"gpu":[{"deviceId":9860,"deviceString":"NVIDIA Corporation AD102",)j"
               R"j("driverVersion":"535.54.03","vendorId":4318,"videoMemorySize":25769803776}],)j"
               R"j("mainMemorySize":17179869184,"monitors":[{"height":1080,"primary":true,"refreshRate":60,)j"
               R"j("width":1920},{"height":1440,"primary":false,"refreshRate":144,"width":2560}],)j"
               R"j("operatingSystem":{"baseSystem":"Linux","name":"Debian GNU/Linux 12 (bookworm)",)j"
               R"j("release":"6.1.0-13-amd64"}})j");

    // What a machine that reports nothing sends: no release, an adapter without ids or driver.
    QTest::newRow("optional keys absent")
        << TSystemSurvey({}, {"Mac", "macOS Mojave (10.14)", ""}, 0,
                         TCPUInformation(QStringLiteral("Unknown Manufacturer"),
                                         QStringLiteral("Acquiring Brand Name not supported"), false, false,
                                         false, 0, 0, 0, 0, 0.0),
                         {TGPUInformation("not found", 0, 0, 0, "")})
        << QByteArray(R"j({"clientID":"client-1","cpu":{"64Bit":false,"NUMANumber":0,)j"
                      R"j("brandName":"Acquiring Brand Name not supported","clockSpeed":0,"coreNumber":0,)j"
                      R"j("logicalCoreNumber":0,"manufacturer":"Unknown Manufacturer","physicalNumber":0,)j"
                      R"j("sse":false,"sse2":false},"dataType":0,"gpu":[{"deviceString":"not found",)j"
                      R"j("videoMemorySize":0}],"mainMemorySize":0,"monitors":[],)j"
                      R"j("operatingSystem":{"baseSystem":"Mac","name":"macOS Mojave (10.14)"}})j");

    // A saturated size is written as the largest exact JSON integer, not wrapped or rounded.
    QTest::newRow("saturated sizes")
        << TSystemSurvey({}, {"Linux", "x", ""}, std::numeric_limits<quint64>::max(), TCPUInformation(),
                         {TGPUInformation("g", std::numeric_limits<quint64>::max(), 0, 0, "")})
        << QByteArray(
               R"j({"clientID":"client-1","cpu":{"64Bit":false,"NUMANumber":0,"brandName":"",)j"
               R"j("clockSpeed":0,"coreNumber":0,"logicalCoreNumber":0,"manufacturer":"","physicalNumber":0,)j"
               R"j("sse":false,"sse2":false},"dataType":0,"gpu":[{"deviceString":"g",)j"
               R"j("videoMemorySize":9007199254740992}],"mainMemorySize":9007199254740992,)j"
               R"j("monitors":[],"operatingSystem":{"baseSystem":"Linux","name":"x"}})j");
}

// convertSystemSurvey takes the client id as an argument, so the golden text can use a fixed
// client-1; the delegated call further down fills the id in itself.
void TestSurveyUpload::goldenDocument() {
    QFETCH(TSystemSurvey, survey);
    QFETCH(QByteArray, json);
    QCOMPARE(TSystemSurveyToJsonConverter::convertSystemSurvey(survey, QStringLiteral("client-1"))
                 .toJson(QJsonDocument::Compact),
             json);

    // Through the converter object the client is this machine's anonymous identifier.
    const QJsonObject object = TSystemSurveyToJsonConverter().convertSystemSurveyDelegated(survey).object();
    // The delegated conversion takes no client argument; the id it writes must equal
    // getUniqueIdentifier and be exactly 40 characters long.
    QCOMPARE(object.value("clientID").toString(), shared::TMachineIdentifier::getUniqueIdentifier());
    QCOMPARE(object.value("clientID").toString().size(), 40);
}

void TestSurveyUpload::requestAndReply_data() {
    // refused sends to refusingUrl instead of the server; status and reply are what the server
    // answers; the other columns are what the uploader must report afterwards.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorMessage"); // a regular expression

    // The expected parse message is made by parsing the same body here, so the row follows
    // whatever wording the installed Qt gives and never has to copy it.
    QJsonParseError parseError;
    QJsonDocument::fromJson("<html>busy</html>", &parseError);

    // An empty object and an explicit errorCode 0 both count as success with an empty message; a
    // nonzero errorCode fails and passes the server's errorMessage through unchanged.
    QTest::newRow("empty object") << false << 200 << QByteArray("{}") << true << 0 << "^$";
    QTest::newRow("error code 0") << false << 200 << QByteArray(R"j({"errorCode":0})j") << true << 0 << "^$";
    QTest::newRow("error code 5") << false << 200 << QByteArray(R"j({"errorCode":5,"errorMessage":"x"})j")
                                  << false << 5 << "^x$";
    // -100 marks a reply that is not a JSON object, both for text that fails to parse and, in the
    // next row, for valid JSON such as an array.
    QTest::newRow("not JSON") << false << 200 << QByteArray("<html>busy</html>") << false << -100
                              << QStringLiteral("^%1$").arg(
                                     QRegularExpression::escape(parseError.errorString()));
    QTest::newRow("JSON but no object")
        << false << 200 << QByteArray("[0]") << false << -100 << "^The reply is not a JSON object$";
    // A 500 status fails even though the body carries errorCode 0, and the code stays 0; the
    // pattern accepts either of two wordings.
    QTest::newRow("server error status") << false << 500 << QByteArray(R"j({"errorCode":0})j") << false << 0
                                         << "Internal Server Error|server replied";
    // The 3 MiB body is three times the 1048576-byte limit the message names, so the reply is
    // rejected for its size, again with code 0.
    QTest::newRow("reply too large") << false << 200 << QByteArray(3 * 1024 * 1024, ' ') << false << 0
                                     << "^The reply is larger than 1048576 bytes$";
    // No server is reached, so the uploader gets no reply document and the server records no
    // request; the message only has to mention a refused connection, in either capitalisation.
    QTest::newRow("connection refused") << true << 0 << QByteArray() << false << 0 << "[Cc]onnection refused";
}

void TestSurveyUpload::requestAndReply() {
    QFETCH(bool, refused);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    QFETCH(int, errorCode);
    QFETCH(QString, errorMessage);

    // The reply is set before the upload starts, so the single request already gets this row's
    // answer.
    TRecordingHttpServer server;
    QVERIFY(server.isListening());
    server.setReply(reply, status);
    // The query string is kept in the URL so the check below can confirm that the request target
    // carries it unchanged.
    const QUrl url = refused ? refusingUrl() : server.url(QStringLiteral("/survey?v=1"));
    const auto uploader = makeUploader(url, fixedDocument());
    // The spy is attached before the upload starts so the finished emission cannot be missed.
    QSignalSpy finished(uploader.get(), &TSystemSurveyUploader::finished);
    // ignoreMessage is registered before the log line is written; it hides the expected line and
    // fails the test if the line never appears. The failure pattern also pins the error code the
    // row expects.
    if (success)
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(QStringLiteral("System survey uploaded to %1").arg(url.toString())));
    else
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^System survey upload to %1 failed \\(error code %2\\)")
                                   .arg(QRegularExpression::escape(url.toString()))
                                   .arg(errorCode)));

    uploader->requestsSystemSurveyAndUploadToServer();
    // QTRY_COMPARE_WITH_TIMEOUT keeps the event loop running for up to 30 s, which the network
    // reply and any worker thread need in order to deliver finished.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // Argument 0 of finished is the success flag and argument 1 the reply document.
    QCOMPARE(finished.at(0).at(0).toBool(), success);
    QCOMPARE(uploader->getErrorCode(), errorCode);
    QVERIFY2(QRegularExpression(errorMessage).match(uploader->getErrorMessage()).hasMatch(),
             qPrintable(uploader->getErrorMessage()));
    const QJsonDocument replyDocument = finished.at(0).at(1).value<QJsonDocument>();
    // The reply document is an object only when the server answered 200 with an object; for
    // example, the 500 row's {"errorCode":0} body is not passed on as one.
    QCOMPARE(replyDocument.isObject(), reply.startsWith('{') && status == 200);

    if (refused) {
        // refusingUrl points away from this server, so the server must have seen nothing.
        QCOMPARE(server.requestCount(), 0);
        return;
    }
    const QList<TRecordingHttpServer::TRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].target, QByteArray("/survey?v=1"));
    // The body is posted as JSON with a form-data disposition named metadata, and it must equal
    // the fixed document in compact form.
    QCOMPARE(requests[0].headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(requests[0].headers.value("content-disposition"), QByteArray(R"j(form-data; name="metadata")j"));
    QCOMPARE(requests[0].body, fixedDocument().toJson(QJsonDocument::Compact));
}

// Collection runs on a worker thread; an uploader destroyed meanwhile drops the survey.
void TestSurveyUpload::droppedWhenDestroyedWhileCollecting() {
    TRecordingHttpServer server;
    // The 300 ms delay keeps create sleeping on the worker thread while the uploader is destroyed
    // two lines below.
    auto uploader = makeUploader(server.url(QStringLiteral("/survey")), fixedDocument(), 300);
    uploader->requestsSystemSurveyAndUploadToServer();
    uploader.reset();
    // Waiting for the global pool lets the sleeping create return. The qWait after it gives any
    // post that would still be sent time to reach the server before the count is read.
    QThreadPool::globalInstance()->waitForDone(10000);
    QTest::qWait(200);
    QCOMPARE(server.requestCount(), 0);
}

void TestSurveyUpload::usableEndpoints_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("usable");
    // Only http and https URLs with a host are accepted; the scheme comparison ignores case, as
    // the HTTPS row shows.
    QTest::newRow("none") << QUrl() << false;
    QTest::newRow("relative") << QUrl("survey/upload") << false;
    QTest::newRow("file") << QUrl("file:///tmp/survey") << false;
    QTest::newRow("no host") << QUrl("http:///survey") << false;
    QTest::newRow("http") << QUrl("http://127.0.0.1:8080/survey") << true;
    QTest::newRow("https") << QUrl("HTTPS://survey.example/upload") << true;
}

void TestSurveyUpload::usableEndpoints() {
    QFETCH(QUrl, url);
    QFETCH(bool, usable);
    QCOMPARE(TSystemSurveyUploader::isUsableEndpoint(url), usable);
}

// The whole chain on this machine: the values posted are the machine's.
void TestSurveyUpload::thisMachineReachesTheEndpoint() {
    TRecordingHttpServer server;
    // createForThisSystem wires the real collectors, so a full collection runs, and the wait below
    // allows 60 s for it.
    const auto uploader = TSystemSurveyUploader::createForThisSystem(server.url(QStringLiteral("/hw")));
    QSignalSpy finished(uploader.get(), &TSystemSurveyUploader::finished);
    // The pattern matches any URL, since the server's port is chosen at run time.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^System survey uploaded to "));
    uploader->requestsSystemSurveyAndUploadToServer();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(finished.at(0).at(0).toBool());

    QCOMPARE(server.requestCount(), 1);
    const QJsonObject survey = QJsonDocument::fromJson(server.requests().at(0).body).object();
    QCOMPARE(survey.value("dataType").toInt(-1), 0);
    QCOMPARE(survey.value("clientID").toString(), shared::TMachineIdentifier::getUniqueIdentifier());
    // The expected values come straight from sysconf: online processors for the logical cores, and
    // physical pages times page size for main memory.
    QCOMPARE(survey.value("cpu").toObject().value("logicalCoreNumber").toInt(),
             int(sysconf(_SC_NPROCESSORS_ONLN)));
    QCOMPARE(qint64(survey.value("mainMemorySize").toDouble()),
             qint64(sysconf(_SC_PHYS_PAGES)) * qint64(sysconf(_SC_PAGESIZE)));
    // One monitor entry per screen Qt reports, and at least one graphics adapter entry.
    QCOMPARE(survey.value("monitors").toArray().size(), QGuiApplication::screens().size());
    QVERIFY(!survey.value("gpu").toArray().isEmpty());
}

QTEST_MAIN(TestSurveyUpload)
#include "tst_surveyupload.moc"
