#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace quarn {
namespace launcher {

// What kind of fault ended a download, a scan or an installation run.
enum EFailureKind {
    FAILURE_KIND_NONE = 0,
    // The server answered with an error status (httpStatus() holds it).
    FAILURE_KIND_HTTP_STATUS = 1,
    // The connection failed: refused, reset, cut short, a response too large, a refused address.
    FAILURE_KIND_NETWORK = 2,
    // No data arrived for too long, or it arrived too slowly.
    FAILURE_KIND_TIMEOUT = 3,
    // The bytes received do not have the digest the document gives.
    FAILURE_KIND_DIGEST_MISMATCH = 4,
    // A chunk container could not be decoded.
    FAILURE_KIND_DECODE = 5,
    // A file or folder could not be read, created or written.
    FAILURE_KIND_DISK = 6,
    // A document (package, assets) is not valid or names what cannot be installed.
    FAILURE_KIND_INVALID_DOCUMENT = 7,
    // Every chunk arrived, yet a place of a file was never written.
    FAILURE_KIND_INCOMPLETE = 8,
    // The run had to give up for another reason (for example too little free space).
    FAILURE_KIND_OTHER = 9,
    // A folder stands where the build has a file (filePath() names it); the launcher never
    // removes a folder to make room.
    FAILURE_KIND_FOLDER_IN_THE_WAY = 10,
};

// Why something failed, as a value: the kind and what it concerns. The text is the readable
// message that logs and windows show; the other fields let callers decide without parsing it.
class TFailureReason {
public:
    TFailureReason() = default;
    TFailureReason(EFailureKind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    static TFailureReason network(const QUrl& url, QNetworkReply::NetworkError code,
                                  const QString& errorText);
    static TFailureReason digestMismatch(const QUrl& url);
    static TFailureReason decode(const QUrl& url, const QString& errorText);
    static TFailureReason disk(const QString& path, const QString& systemError, const QString& text);
    static TFailureReason invalidDocument(const QString& text);
    static TFailureReason folderInTheWay(const QString& path, const QString& text);
    // A disk failure from the engine's I/O error text ("I/O error on file 'PATH': WHAT (SYSTEM
    // ERROR)"), which names the file and the operating system's reason; other texts concern the
    // given path.
    static TFailureReason fromIoErrorText(const QString& text, const QString& path = QString());

    bool isFailure() const { return m_kind != FAILURE_KIND_NONE; }
    EFailureKind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    const QUrl& url() const { return m_url; }
    int httpStatus() const { return m_httpStatus; }
    const QString& filePath() const { return m_filePath; }
    const QString& systemError() const { return m_systemError; }

    TFailureReason& setUrl(const QUrl& url) {
        m_url = url;
        return *this;
    }
    TFailureReason& setText(const QString& text) {
        m_text = text;
        return *this;
    }
    TFailureReason& setHttpStatus(int status) {
        m_httpStatus = status;
        return *this;
    }
    TFailureReason& setFile(const QString& path, const QString& systemError) {
        m_filePath = path;
        m_systemError = systemError;
        return *this;
    }

    static QString kindName(EFailureKind kind);

private:
    EFailureKind m_kind = FAILURE_KIND_NONE;
    QString m_text;
    QUrl m_url;
    int m_httpStatus = 0;
    QString m_filePath;
    QString m_systemError;
};

// Carries a typed reason through code that reports faults by exception; what() is the reason's
// text, so code that only knows std::runtime_error keeps working.
class TFailureError : public std::runtime_error {
public:
    explicit TFailureError(TFailureReason reason)
        : std::runtime_error(reason.text().toUtf8().toStdString()), m_reason(std::move(reason)) {}
    const TFailureReason& reason() const { return m_reason; }

private:
    TFailureReason m_reason;
};

} // namespace launcher
} // namespace quarn

Q_DECLARE_METATYPE(quarn::launcher::TFailureReason)
