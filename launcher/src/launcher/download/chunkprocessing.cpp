// The path of one chunk: a single task on the global thread pool decodes the bytes (when the
// chunk is marked), checks them against the unpacked digest and writes them into every file that
// needs them; its one outcome is handled on the downloader's thread.
#include "launcher/download/packagefiledownloader.h"

#include "shared/compressionhelper.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace quarn {
namespace launcher {

void TPackageFileDownloader::startChunkTask(size_t index, QByteArray data, ESource source) {
    ++m_runningTasks;
    // The task works on its own copy of the chunk; the file states inside are shared.
    QThreadPool::globalInstance()->start(
        [this, chunk = m_allChunks[index], index, data = std::move(data), source, run = m_run]() mutable {
            TChunkOutcome outcome = processChunk(chunk, index, std::move(data), source);
            outcome.run = run;
            outcome.url = chunk.chunkData().fileUrl();
            // Posted before the count goes down: the destructor waits for the count, and an object
            // being destroyed drops the events posted to it.
            QMetaObject::invokeMethod(
                this, [this, outcome]() { onChunkOutcome(outcome); }, Qt::QueuedConnection);
            --m_runningTasks;
        });
}

TPackageFileDownloader::TChunkOutcome TPackageFileDownloader::processChunk(const TChunkToDownload& chunk,
                                                                           size_t index, QByteArray data,
                                                                           ESource source) {
    const QUrl& url = chunk.chunkData().fileUrl();
    const QByteArray& digest = chunk.chunkData().unpackedFileMetadata().fileHash();
    TChunkOutcome outcome;
    outcome.index = index;
    outcome.source = source;
    if (source == SOURCE_SPOOL) {
        // The spool holds the content itself; a file cut short or changed is not used.
        QFile file(m_writer.spoolFilePath(digest));
        const quint64 size = chunk.chunkData().unpackedFileMetadata().fileSize();
        if (!file.open(QIODevice::ReadOnly) || static_cast<quint64>(file.size()) != size) {
            outcome.spoolUnusable = true;
            return outcome;
        }
        data = file.readAll();
        file.close();
        if (shared::TSha256::hash(data) != digest) {
            outcome.spoolUnusable = true;
            return outcome;
        }
    } else {
        if (chunk.chunkData().unpackAfterDownload()) {
            // A chunk of a chunk list is at most 16 MiB and its container is bounded accordingly;
            // a file fetched as one unit may be as large as the pipeline can hold.
            try {
                data = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(
                    data, isWholeFileUnit(chunk) ? shared::TCompressionHelper::MAX_WHOLE_FILE_UNPACKED_LENGTH
                                                 : shared::TCompressionHelper::MAX_UNPACKED_LENGTH);
            } catch (const std::exception& error) {
                outcome.failure = TFailureReason::decode(url, QString::fromUtf8(error.what()));
                return outcome;
            }
        }
        if (shared::TSha256::hash(data) != digest) {
            outcome.failure = TFailureReason::digestMismatch(url);
            return outcome;
        }
    }
    try {
        m_writer.write(chunk, data, source == SOURCE_SPOOL);
    } catch (const TFailureError& error) {
        outcome.failure = error.reason();
        outcome.failure.setUrl(url);
    } catch (const std::exception& error) {
        outcome.failure = TFailureReason(FAILURE_KIND_DISK, QString::fromUtf8(error.what()));
        outcome.failure.setUrl(url);
    }
    return outcome;
}

void TPackageFileDownloader::onChunkOutcome(const TChunkOutcome& outcome) {
    const size_t index = outcome.index;
    if (outcome.run != m_run || index >= m_allChunks.size()) {
        // Left over from an earlier run: its download slot is freed unless this run uses the URL.
        size_t current = 0;
        if (outcome.source == SOURCE_DOWNLOAD && !findChunkInProgress(outcome.url, current)) {
            m_downloadPool->MarkDownloadAsFinished(outcome.url);
        }
        return;
    }
    const TChunkToDownload& chunk = m_allChunks[index];
    const QUrl url = chunk.chunkData().fileUrl();
    if (outcome.source == SOURCE_DOWNLOAD) {
        m_downloadPool->MarkDownloadAsFinished(url);
    }
    if (!m_states[index].inProgress) {
        return;
    }
    if (outcome.spoolUnusable) {
        qInfo() << "the spooled copy of " << url << " does not match its digest: downloading it";
        QFile::remove(m_writer.spoolFilePath(chunk.chunkData().unpackedFileMetadata().fileHash()));
        submitDownload(index);
        return;
    }
    const TFailureReason& failure = outcome.failure;
    switch (failure.kind()) {
    case FAILURE_KIND_NONE: {
        qInfo() << "processDownloadedData save completed " << url
                << " Thread: " << QThread::currentThreadId();
        if (outcome.source == SOURCE_SPOOL) {
            // Not fetched: it leaves the bytes to download.
            ++m_chunksTakenFromSpool;
            m_totalToDownload -=
                std::min(m_totalToDownload, chunk.chunkData().packedFileMetadata().fileSize());
        }
        const TFileSize size = chunk.chunkData().unpackedFileMetadata().fileSize();
        m_writtenTotal += size;
        emit writeProgress(url, size);
        finishChunk(index);
        return;
    }
    case FAILURE_KIND_DIGEST_MISMATCH: {
        qWarning() << "Failed to verify file downloaded from" << url << failure.text();
        TFailureReason reason = failure;
        reason.setText(
            QStringLiteral("what %1 sent does not match its digest: %2").arg(url.toString(), failure.text()));
        retryOrGiveUp(index, reason, "Verify of ");
        return;
    }
    case FAILURE_KIND_DECODE: {
        // What a server sends undecodable it sends again: not retried.
        qWarning() << "Failed to decompress file downloaded from" << url << failure.text();
        TFailureReason reason = failure;
        reason.setText(QStringLiteral("cannot decode what %1 sent: %2").arg(url.toString(), failure.text()));
        giveUp(index, reason, PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        return;
    }
    default: {
        qWarning() << "Failed to save file downloaded from" << url << failure.text();
        TFailureReason reason = failure;
        reason.setText(QStringLiteral("cannot write what %1 sent: %2").arg(url.toString(), failure.text()));
        giveUp(index, reason, PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED);
        return;
    }
    }
}

} // namespace launcher
} // namespace quarn
