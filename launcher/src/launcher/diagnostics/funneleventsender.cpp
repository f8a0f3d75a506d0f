/*
 * Sends funnel step events as JSON POSTs. sendFunnelEvent reads or creates a per-account
 * identifier in QSettings, reads the step's first-time flag, checks the endpoint, and then posts
 * {step, first, id} through a new access manager. The reply handler logs the answer and clears the
 * first-time flag only on a 2xx delivery. It then frees the reply and manager, lowers the pending
 * count that isBusy reads, and emits funnelEventAnswered.
 */
#include "launcher/diagnostics/funneleventsender.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

namespace quarn::launcher {

const char TFunnelEventSender::FUNNEL_UUID_KEY[] = "FunnelUuid";
const char TFunnelEventSender::SHARED_FILE_NAME[] = "orvaneShared.json";

namespace {
// The answer is only logged; a few kilobytes are plenty for that.
constexpr qint64 MAXIMUM_LOGGED_ANSWER = 4096;
} // namespace

TFunnelEventSender::TFunnelEventSender(QString funnelSettingsKey, QObject* parent)
    : QObject(parent), m_FunnelSettingsKey(std::move(funnelSettingsKey)) {}

QString TFunnelEventSender::sharedIdentifierFilePath() {
    // The result is the generic data folder plus "Orvane Online" and the file name, normalised by
    // cleanPath.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Orvane Online/") + QLatin1String(SHARED_FILE_NAME));
}

void TFunnelEventSender::sendFunnelEvent(const QUrl& funnelUrl, const QString& step,
                                         const QString& firstTimeKey) {
    qInfo() << "sendFunnelEvent: " << step;
    QSettings settings;
    QString identifier = settings.value(m_FunnelSettingsKey).toString();
    if (identifier.isEmpty()) {
        // The shared file is written only in the run that creates the identifier, so if the client
        // folder is missing then, a later run never writes it.
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(m_FunnelSettingsKey, identifier);
        // The folder belongs to the game client: the file is only written when the client
        // created it.
        QFile sharedFile(sharedIdentifierFilePath());
        if (QFileInfo(sharedFile).dir().exists() &&
            sharedFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QJsonObject shared;
            shared.insert(QStringLiteral("DeviceIdentifier"), identifier);
            sharedFile.write(QJsonDocument(shared).toJson(QJsonDocument::Indented));
        }
    }
    // The flag turns false only once the service has taken the event (below): an event lost on
    // the way is sent as a first one again.
    const bool first = settings.value(firstTimeKey, true).toBool();
    // This persists a new identifier even when the endpoint check below drops the event.
    settings.sync();

    // A dropped event emits no signal and leaves the pending count unchanged.
    if (!isUsableEndpoint(funnelUrl)) {
        qWarning() << "sendFunnelEvent: not a usable funnel endpoint, dropped" << step
                   << funnelUrl.toString();
        return;
    }

    QJsonObject event;
    event.insert(QStringLiteral("step"), step);
    event.insert(QStringLiteral("first"), first);
    event.insert(QStringLiteral("id"), identifier);
    const QByteArray document = QJsonDocument(event).toJson(QJsonDocument::Indented);

    QNetworkRequest request(funnelUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // One access manager per event, released together with its reply.
    auto* manager = new QNetworkAccessManager(this);
    qInfo() << "Sending funnel event for step " << step;
    QNetworkReply* reply = manager->post(request, document);
    // This stays raised until the finished handler lowers it, so isBusy is true while any post is
    // still open.
    ++m_PendingEvents;
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager, step, firstTimeKey, first]() {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Both conditions are needed: no network error and a 2xx status. A reply without an HTTP
        // status reads as 0 and counts as not delivered.
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << "Error funnel sending (Step: " << step << "):" << reply->errorString();
        } else {
            // At most 4096 bytes are read, and the text is cut at the first NUL byte so that only
            // the readable part is logged.
            QByteArray answer = reply->read(MAXIMUM_LOGGED_ANSWER);
            const int end = answer.indexOf('\0');
            if (end >= 0)
                answer.truncate(end);
            qInfo() << "Funnel response received (Step: " << step << "):" << QString::fromUtf8(answer);
        }
        // first was captured when the event was sent, so a flag that was already false is not
        // written again.
        if (delivered && first) {
            QSettings settings;
            settings.setValue(firstTimeKey, false);
            settings.sync();
        }
        reply->deleteLater();
        manager->deleteLater();
        --m_PendingEvents;
        // Failed is the inverse of delivered.
        emit funnelEventAnswered(step, !delivered);
    });
}

bool TFunnelEventSender::isUsableEndpoint(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace quarn::launcher
