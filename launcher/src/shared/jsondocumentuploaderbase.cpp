/*
 * Turns the sender's raw reply into an outcome. onFinished, connected to the sender's finished
 * signal, resets the error fields. It then fails on a network error, on unparsable JSON or on a
 * reply that is not an object. Otherwise it reads "errorCode" from the object and reports success
 * when that is 0 or absent. The error fields hold only the most recent reply's outcome, so read
 * them when finished is emitted. A shared sender makes every uploader connected to it react to
 * each of its replies.
 */
#include "shared/jsondocumentuploaderbase.h"

#include "shared/jsondocumenthttppostsender.h"

#include <QJsonObject>
#include <QJsonParseError>

namespace shared {

const int TJsonDocumentUploaderBase::ERROR_CODE_INVALID_REPLY = -100;

TJsonDocumentUploaderBase::TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> Sender,
                                                     QObject* Parent)
    : QObject(Parent), m_Sender(std::move(Sender)) {
    connect(m_Sender.get(), &TJsonDocumentHttpPostSender::finished, this,
            &TJsonDocumentUploaderBase::onFinished);
}

TJsonDocumentUploaderBase::~TJsonDocumentUploaderBase() {
    // The sender may outlive this object (it is shared) or report while it is released here.
    QObject::disconnect(m_Sender.get(), nullptr, this, nullptr);
}

void TJsonDocumentUploaderBase::post(const QUrl& Url, const QJsonDocument& Document) {
    m_Sender->post(Url, Document);
}

void TJsonDocumentUploaderBase::onFinished(QNetworkReply::NetworkError NetworkErrorCode,
                                           QString NetworkErrorString, QByteArray ReplyFromServer) {
    // Reset first, so a success does not keep the message and code of an earlier failure.
    m_ErrorMessage.clear();
    m_ErrorCode = 0;
    if (NetworkErrorCode != QNetworkReply::NoError) {
        m_ErrorMessage = NetworkErrorString;
        emit finished(false, QJsonDocument());
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument reply = QJsonDocument::fromJson(ReplyFromServer, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_ErrorMessage = parseError.errorString();
        m_ErrorCode = ERROR_CODE_INVALID_REPLY;
        emit finished(false, QJsonDocument());
        return;
    }
    // An array is JSON but says nothing about the outcome; it is no confirmation either.
    if (!reply.isObject()) {
        m_ErrorMessage = QStringLiteral("The reply is not a JSON object");
        m_ErrorCode = ERROR_CODE_INVALID_REPLY;
        emit finished(false, QJsonDocument());
        return;
    }
    const QJsonObject answer = reply.object();
    // toInt(0) also gives 0 for a string or fractional "errorCode", which then counts as success.
    const int errorCode = answer.value(QStringLiteral("errorCode")).toInt(0);
    if (errorCode == 0) {
        emit finished(true, reply);
        return;
    }
    m_ErrorMessage = answer.value(QStringLiteral("errorMessage")).toString();
    m_ErrorCode = errorCode;
    // For example, {"errorCode": 3, "errorMessage": "x"} leaves code 3 and message "x", and the
    // parsed reply is still handed on.
    emit finished(false, reply);
}

} // namespace shared
