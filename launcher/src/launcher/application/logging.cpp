/*
 * Sends every Qt log message of the process to a log file under the app-local data folder, one
 * line each with time, source location and severity. setupLogger moves the previous run's log
 * aside, opens a fresh file and installs messageHandler. shutdownLogger removes the handler and
 * closes and deletes the file, while logFilePath is kept. resumeLogger can then reopen that path
 * in append mode. The handler and shutdown share logFile under the mutex.
 */
#include "launcher/application/logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdlib>
#include <stdexcept>

namespace quarn::launcher {

namespace {
QPointer<QFile> logFile;
QMutex logFileMotex;
// The log file of this process, once set up.
QString logFilePath;

// Prefixes the text with its severity; an unknown type gives an empty part.
QString messagePart(QtMsgType type, const QString& message) {
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1").arg(message);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(message);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(message);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(message);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(message);
    }
    return QString();
}
} // namespace

QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // With no file name in the context, and a line of 0, this gives "(:0)".
    const QString location = QStringLiteral("(%1:%2)").arg(
        context.file ? QString::fromUtf8(context.file) : QString(), QString::number(context.line));
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // One multi-argument substitution, so placeholders inside the message text stay as they are.
    return QStringLiteral("%1 %2 %3").arg(time, location, messagePart(type, message));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Quick check before locking, so messages cost nothing while no file is set up.
    if (logFile.isNull())
        return;
    if (type == QtFatalMsg)
        std::abort();
    const QString line = formatLogLine(type, context, message);
    QMutexLocker locker(&logFileMotex);
    // Checked again under the lock, because shutdownLogger may have deleted the file since the
    // first check.
    if (logFile.isNull())
        return;
    QTextStream stream(logFile.data());
    stream << line << '\n';
    stream.flush();
}

void shutdownLogger() {
    // Removed first, so no new message enters the handler while the file is being closed.
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&logFileMotex);
    if (!logFile.isNull()) {
        logFile->close();
        // The QPointer turns null when its QFile is deleted, which is what lets resumeLogger
        // reopen the file later.
        delete logFile.data();
    }
}

void resumeLogger() {
    // Does nothing if setup never set a path, or if the file is still open.
    if (logFilePath.isEmpty() || !logFile.isNull())
        return;
    auto* file = new QFile(logFilePath);
    logFile = file;
    // Append mode keeps the lines written before shutdownLogger ran.
    file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    qInstallMessageHandler(messageHandler);
}

void setupLogger() {
    try {
        const QString directoryPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir directory(directoryPath);
        if (!directory.exists() && !directory.mkpath(QStringLiteral(".")))
            throw std::runtime_error("Failed to create subdirectory.");
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString path =
            QDir::cleanPath(directoryPath + QDir::separator() + name + QStringLiteral(".log"));
        // The previous run's log stays beside the new one, so the run before a restart or a
        // failure can still be read. Should the rename fail, the old log is truncated as before.
        if (QFileInfo::exists(path)) {
            const QString previousPath =
                QDir::cleanPath(directoryPath + QDir::separator() + name + QStringLiteral(".previous.log"));
            // The old backup is removed first, because QFile::rename does not overwrite an
            // existing file.
            QFile::remove(previousPath);
            QFile::rename(path, previousPath);
        }
        // Created once and kept for the life of the process.
        auto* file = new QFile(path);
        logFile = file;
        // Kept so that resumeLogger can reopen the same file.
        logFilePath = path;
        file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        qInstallMessageHandler(messageHandler);
    } catch (const std::exception& exception) {
        qWarning() << "couldn't setup logging. exception: " << exception.what();
    } catch (...) {
        qWarning() << "couldn't setup logging";
    }
}

} // namespace quarn::launcher
