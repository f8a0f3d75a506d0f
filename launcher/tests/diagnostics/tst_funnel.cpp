// Funnel events against a small recording server on loopback: what is posted, the first-time
// flags, the one device identifier, and the identifier file shared with the game client.
#include "launcher/diagnostics/funneleventsender.h"

#include "recordinghttpserver.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using quarn::launcher::TFunnelEventSender;

namespace {

struct TRecordedRequest {
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    QByteArray body;
};

// Records each request (one per connection) and answers 200 with a short text.
class TRecordingServer {
public:
    // Port 0 lets the system pick a free loopback port, and url() reads that port back through
    // serverPort().
    TRecordingServer() {
        m_Server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_Server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket* socket = m_Server.nextPendingConnection()) {
                // Each connection gets its own buffer, shared with its lambda, because a request
                // can arrive over several readyRead signals.
                auto buffer = std::make_shared<QByteArray>();
                // Passing the socket as context ends this connection when the socket is deleted,
                // so the lambda never runs on a dead socket.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                    buffer->append(socket->readAll());
                    // Nothing is parsed until the blank line that ends the headers has arrived.
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    TRecordedRequest request;
                    int length = 0;
                    // The headers are split on '\n' alone, and trimmed() strips each '\r'.
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
                    request.method = requestLine.value(0);
                    request.path = requestLine.value(1);
                    for (const QByteArray& line : lines) {
                        const int colon = line.indexOf(':');
                        const QByteArray name = line.left(colon).trimmed().toLower();
                        if (name == "content-length")
                            length = line.mid(colon + 1).trimmed().toInt();
                        else if (name == "content-type")
                            request.contentType = line.mid(colon + 1).trimmed();
                    }
                    // The body must be complete. For example, with the blank line at end = 120 and
                    // Content-Length 42, the buffer needs at least 166 bytes.
                    if (buffer->size() < end + 4 + length)
                        return;
                    request.body = buffer->mid(end + 4, length);
                    buffer->clear();
                    m_Requests.push_back(request);
                    // The Content-Length of 8 is the length of "recorded". The connection is
                    // closed after this one answer, so each request uses its own connection.
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nrecorded");
                    socket->disconnectFromHost();
                });
                // The socket is freed once the peer or the disconnect above ends the connection.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/funnel").arg(m_Server.serverPort())); }
    const std::vector<TRecordedRequest>& requests() const { return m_Requests; }

private:
    QTcpServer m_Server;
    std::vector<TRecordedRequest> m_Requests;
};

// Builds the exact bytes the sender is expected to post: keys in alphabetical order with
// four-space indentation, matching Qt's indented JSON output, with a trailing newline. For
// example, ("launcher_started", true, id) gives {"first": true, "id": "<id>", "step":
// "launcher_started"} spread over five lines.
QByteArray expectedBody(const char* step, bool first, const QString& identifier) {
    return QByteArray("{\n    \"first\": ") + (first ? "true" : "false") + ",\n    \"id\": \"" +
           identifier.toUtf8() + "\",\n    \"step\": \"" + step + "\"\n}\n";
}

} // namespace

class TestFunnel : public QObject {
    Q_OBJECT

private:
    // init() deletes this folder before each test, so its presence is decided by the test alone.
    QString clientFolder() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Orvane Online");
    }

    // Sends one event and waits until its POST has ended.
    bool send(TFunnelEventSender& sender, const QUrl& url, const QString& step, const QString& key) {
        // The spy is created before the call, so an answer signalled during sendFunnelEvent itself
        // is still counted.
        QSignalSpy answered(&sender, &TFunnelEventSender::funnelEventAnswered);
        sender.sendFunnelEvent(url, step, key);
        // If the signal fired before wait() began, wait times out and returns false, and the count
        // check still accepts that single answer.
        return answered.wait(30000) || answered.count() == 1;
    }

private slots:
    // Runs before every test function, so each one starts with no stored identifier, no first-time
    // flags and no client folder.
    void init() {
        QSettings().clear();
        QDir(clientFolder()).removeRecursively();
    }

    void eventsCarryFirstFlagAndOneIdentifier() {
        TRecordingServer server;
        TFunnelEventSender sender;
        QVERIFY(send(sender, server.url(), "launcher_started", "FunnelStartedFirst"));
        // The same key a second time must now report first as false, because the first event was
        // delivered.
        QVERIFY(send(sender, server.url(), "launcher_started", "FunnelStartedFirst"));
        QVERIFY(send(sender, server.url(), "launcher_downloaded", "FunnelFinishedDownloadingFirst"));

        // 36 characters is a UUID with hyphens and without braces.
        const QString identifier = QSettings().value(QStringLiteral("FunnelUuid")).toString();
        QCOMPARE(identifier.size(), 36);
        QVERIFY(!identifier.startsWith(QLatin1Char('{')));
        QCOMPARE(server.requests().size(), size_t(3));
        for (const TRecordedRequest& request : server.requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path, QByteArray("/funnel"));
            QCOMPARE(request.contentType, QByteArray("application/json"));
        }
        QCOMPARE(server.requests().at(0).body, expectedBody("launcher_started", true, identifier));
        QCOMPARE(server.requests().at(1).body, expectedBody("launcher_started", false, identifier));
        QCOMPARE(server.requests().at(2).body, expectedBody("launcher_downloaded", true, identifier));
        // Without the client's folder nothing is written there, and the folder is not created.
        QVERIFY(!QFileInfo::exists(clientFolder()));
        // The network objects of each POST went away with its reply.
        QTRY_COMPARE_WITH_TIMEOUT(sender.findChildren<QNetworkAccessManager*>().size(), 0, 10000);
    }

    void sharedFileWrittenWhenClientFolderExists() {
        // With the client's folder in place, the sender also writes the identifier file there.
        QVERIFY(QDir().mkpath(clientFolder()));
        TRecordingServer server;
        TFunnelEventSender sender;
        QVERIFY(send(sender, server.url(), "launcher_verified", "FunnelFinished_VerifyingFirst"));
        const QString identifier = QSettings().value(QStringLiteral("FunnelUuid")).toString();
        QFile file(TFunnelEventSender::sharedIdentifierFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject shared = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(shared.value(QStringLiteral("DeviceIdentifier")).toString(), identifier);
        // The shared file holds the identifier and no other key.
        QCOMPARE(shared.size(), 1);
    }

    // A step stays "first" until the service has taken its event with a 2xx answer.
    void firstFlagClearedOnlyByDelivery_data() {
        QTest::addColumn<int>("endpoint"); // 0 refused, 1 answers 500, 2 answers 200
        QTest::addColumn<bool>("failed");
        QTest::newRow("connection refused") << 0 << true;
        QTest::newRow("error status") << 1 << true;
        QTest::newRow("delivered") << 2 << false;
    }

    void firstFlagClearedOnlyByDelivery() {
        QFETCH(int, endpoint);
        QFETCH(bool, failed);
        // A port taken by listening and then closed again is likely to refuse connections, which
        // gives the "connection refused" case.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QUrl url(QStringLiteral("http://127.0.0.1:%1/funnel").arg(probe.serverPort()));
        probe.close();
        TRecordingServer server;
        TRecordingHttpServer errors;
        // This server answers every request with status 500, which the sender must treat as not
        // delivered.
        errors.setReply("{}", 500);
        if (endpoint == 1)
            url = errors.url(QStringLiteral("/funnel"));
        else if (endpoint == 2)
            url = server.url();
        TFunnelEventSender sender;
        QSignalSpy answered(&sender, &TFunnelEventSender::funnelEventAnswered);
        sender.sendFunnelEvent(url, QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        // The second signal argument reports whether the send failed.
        QCOMPARE(answered.at(0).at(1).toBool(), failed);
        // Defaulting to true treats a flag that was never written as still first, so a failed send
        // may either leave the key out or store true.
        QCOMPARE(QSettings().value(QStringLiteral("FunnelStartedFirst"), true).toBool(), failed);
    }
};

int main(int argc, char* argv[]) {
    TTestHome home;
    home.applyToThisProcess();
    QCoreApplication application(argc, argv);
    // The default QSettings() used above stores its values under these organization and
    // application names.
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Online"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kettrel GmbH"));
    TestFunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_funnel.moc"
