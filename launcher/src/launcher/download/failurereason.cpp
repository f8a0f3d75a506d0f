/*
 * Builds TFailureReason values, one factory per kind of fault, each setting the kind, the readable
 * text and the URL or file the fault concerns. network() looks first at the status named at the
 * end of the pool's error text and only then at the reply code; fromIoErrorText() splits an I/O
 * error message into path and system reason; kindName() gives each kind a short name for logs.
 */
#include "launcher/download/failurereason.h"

#include <QRegularExpression>

namespace quarn {
namespace launcher {

TFailureReason TFailureReason::network(const QUrl& url, QNetworkReply::NetworkError code,
                                       const QString& errorText) {
    // The pool names the status code of an error answer at the end of its text, "(HTTP 404)".
    static const QRegularExpression statusPattern(QStringLiteral("\\(HTTP (\\d{3})\\)\\s*$"));
    const QRegularExpressionMatch status = statusPattern.match(errorText);
    // A connection cut in the middle of a 200 answer carries that status too; it is no error status.
    const int httpStatus = status.hasMatch() ? status.captured(1).toInt() : 0;
    TFailureReason reason;
    // An error status outranks the reply code. "... (HTTP 503)" with TimeoutError gives
    // FAILURE_KIND_HTTP_STATUS with 503. "... (HTTP 200)" yields status 200, fails this test and
    // falls through to the code, so a cut connection becomes FAILURE_KIND_NETWORK.
    if (httpStatus >= 400) {
        reason = TFailureReason(FAILURE_KIND_HTTP_STATUS, errorText);
        reason.setHttpStatus(httpStatus);
    } else if (code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError) {
        reason = TFailureReason(FAILURE_KIND_TIMEOUT, errorText);
    } else {
        reason = TFailureReason(FAILURE_KIND_NETWORK, errorText);
    }
    reason.setUrl(url);
    return reason;
}

TFailureReason TFailureReason::digestMismatch(const QUrl& url) {
    TFailureReason reason(FAILURE_KIND_DIGEST_MISMATCH,
                          QStringLiteral("verify of url '%1' failed").arg(url.toString()));
    reason.setUrl(url);
    return reason;
}

TFailureReason TFailureReason::decode(const QUrl& url, const QString& errorText) {
    TFailureReason reason(FAILURE_KIND_DECODE, errorText);
    reason.setUrl(url);
    return reason;
}

TFailureReason TFailureReason::disk(const QString& path, const QString& systemError, const QString& text) {
    TFailureReason reason(FAILURE_KIND_DISK, text);
    reason.setFile(path, systemError);
    return reason;
}

TFailureReason TFailureReason::fromIoErrorText(const QString& text, const QString& path) {
    // The greedy path group runs to the last "': " in the text, and the system error is the final
    // bracketed part if there is one. "I/O error on file 'a/b.bin': write failed (No space left on
    // device)" gives path "a/b.bin" and system error "No space left on device"; without brackets
    // the system error is empty.
    static const QRegularExpression ioError(
        QStringLiteral("^I/O error on file '(.*)': (.*?)(?: \\(([^()]*)\\))?$"));
    const QRegularExpressionMatch match = ioError.match(text);
    if (!match.hasMatch()) {
        // Any other text keeps the caller's path, possibly empty, with no system error.
        return disk(path, QString(), text);
    }
    return disk(match.captured(1), match.captured(3), text);
}

TFailureReason TFailureReason::invalidDocument(const QString& text) {
    return TFailureReason(FAILURE_KIND_INVALID_DOCUMENT, text);
}

TFailureReason TFailureReason::folderInTheWay(const QString& path, const QString& text) {
    TFailureReason reason(FAILURE_KIND_FOLDER_IN_THE_WAY, text);
    reason.setFile(path, QString());
    return reason;
}

QString TFailureReason::kindName(EFailureKind kind) {
    switch (kind) {
    case FAILURE_KIND_NONE:
        return QStringLiteral("none");
    case FAILURE_KIND_HTTP_STATUS:
        return QStringLiteral("HTTP status");
    case FAILURE_KIND_NETWORK:
        return QStringLiteral("network error");
    case FAILURE_KIND_TIMEOUT:
        return QStringLiteral("timeout");
    case FAILURE_KIND_DIGEST_MISMATCH:
        return QStringLiteral("digest mismatch");
    case FAILURE_KIND_DECODE:
        return QStringLiteral("decode failure");
    case FAILURE_KIND_DISK:
        return QStringLiteral("disk error");
    case FAILURE_KIND_INVALID_DOCUMENT:
        return QStringLiteral("invalid document");
    case FAILURE_KIND_INCOMPLETE:
        return QStringLiteral("incomplete file");
    case FAILURE_KIND_OTHER:
        return QStringLiteral("other");
    case FAILURE_KIND_FOLDER_IN_THE_WAY:
        return QStringLiteral("folder in the way");
    }
    // Reached only for a value outside the enumeration, which gets an empty name.
    return QString();
}

} // namespace launcher
} // namespace quarn
