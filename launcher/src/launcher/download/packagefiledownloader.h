#pragma once

#include "launcher/download/chunkwriter.h"
#include "launcher/download/downloaditems.h"
#include "launcher/download/failurereason.h"
#include "launcher/download/filesize.h"
#include "launcher/environment/launcherfilesystemhelper.h"
#include "shared/compressionhelper.h"
#include "shared/downloadpool.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

class QFileDevice;

namespace quarn {
namespace launcher {

enum EPackageDownloaderError {
    PACKAGE_DOWNLOADER_ERROR_NONE = 0,
    PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED = 1,
    PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED = 2,
    PACKAGE_DOWNLOADER_ERROR_VERIFICATION_FAILED = 3,
};

// Brings the files of one installation run up to date from their missing chunks: one download per
// distinct chunk URL, submitted in the order the chunks are needed in their files. Each chunk that
// arrives takes one path: a single task on the global thread pool decodes it (when marked), checks
// its digest and writes it into every file that needs it (TChunkWriter: front to back, early
// chunks set aside in the spool folder) and hands back one outcome; outcomes, retries and the end
// of the run are handled here, on the downloader's thread. A failed download or a digest mismatch
// is tried again up to three times, after a growing delay with some jitter (about 0.5 s, 1 s, 2 s).
// Chunks a killed run had set aside are taken from the spool at the start instead of being
// fetched. Reports progress every 100 ms and ends with exactly one of downloadCompleted or
// downloadFailed; failure() then says why.
//
// pause() stops the run from asking the server for anything: waiting chunks stay unsubmitted,
// running requests are aborted (no attempt is counted, their received bytes are taken back from
// the downloaded figure) and retries that come due wait. Chunks already received are still
// decoded and written, and set-aside chunks stay in the spool. resume() submits every chunk that
// waits, in the order they are needed; a chunk received before the pause is never fetched again.
// A pause holds across startDownload, so a run started while paused requests nothing until
// resumed (chunks it finds in the spool are still taken). The run cannot end while a chunk waits.
//
// The pool must be in manual finish mode: a chunk holds its slot until its task has ended, so at
// most the pool's maximum number of chunks is in memory at once, besides set-aside copies.
class TPackageFileDownloader : public QObject {
    Q_OBJECT
public:
    // Further attempts after a failed download or verification (shared count).
    static constexpr int MAX_RETRIES = 3;
    static constexpr int MAX_VERIFY_RETRIES = MAX_RETRIES;
    // Delay before the first retry of a chunk; it doubles with every further one, and each delay
    // is spread by a random factor of 0.75 to 1.25 so that failed downloads do not return in step.
    static constexpr int RETRY_BASE_DELAY_MS = 500;
    // No response of a chunk of a chunk list is allowed more than this, whatever a document says:
    // chunks hold at most 64 MiB (the document check), and this is their largest container.
    static constexpr quint64 MAXIMUM_CHUNK_RESPONSE_SIZE =
        shared::TCompressionHelper::maximumContainerSize(shared::TCompressionHelper::MAX_UNPACKED_LENGTH);
    // No response of a file sent as one unit is allowed more than this: the largest byte array
    // the pipeline can hold (Qt 5 sizes are int), less room for the array's own bookkeeping.
    static constexpr quint64 MAXIMUM_WHOLE_FILE_RESPONSE_SIZE = std::numeric_limits<int>::max() - 64 * 1024;

    // The largest body accepted for a unit (a chunk, or a file sent as one unit): for a unit
    // that is unpacked, the largest container any decoded codec makes of its unpacked size
    // (TCompressionHelper::maximumContainerSize); for one that is not, its unpacked size. A
    // declared "packedsize" within the cap raises the bound to it (a container may carry any
    // padding). Never more than the cap of the unit's kind, so an endless or oversized body is
    // still cut off.
    static quint64 responseSizeLimit(const TChunkInPackage& unit, bool wholeFileUnit);

    TPackageFileDownloader(std::shared_ptr<shared::TDownloadPool> downloadPool,
                           const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    ~TPackageFileDownloader() override;

    void setDownloadDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void submitFiles(const TFileToDownloadVector& files);
    void startDownload();
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }

    TFileSize downloadSizeInBytes() const { return m_downloadedTotal; }
    TFileSize writtenSizeInBytes() const { return m_writtenTotal; }
    TFileSize totalSizeToDownloadInBytes() const { return m_totalToDownload; }
    TFileSize totalSizeToWriteInBytes() const { return m_totalToWrite; }
    TFileSize downloadedBytesPerSecond() const;
    TFileSize writtenBytesPerSecond() const;
    bool downloadRunning() const;
    // Why the last run failed, naming the address or file (the first failure; empty after success).
    QString failureReason() const { return m_failure.text(); }
    // The same, typed: its kind and the address, HTTP status, file and system error it concerns.
    const TFailureReason& failure() const { return m_failure; }
    // Set-aside copies currently held in memory (0 once every place of their content is written).
    int chunksCachedInMemory() const { return m_writer.chunksCachedInMemory(); }
    // Chunks of the last run taken from the spool instead of being downloaded.
    int chunksTakenFromSpool() const { return m_chunksTakenFromSpool; }

    // Taken from the settings at construction ("maxCachedChunks", "chunkVerification"); may be
    // changed before startDownload.
    void setMaxCachedChunks(int maximum) { m_writer.setMaxCachedChunks(maximum); }
    int maxCachedChunks() const { return m_writer.maxCachedChunks(); }
    void setChunkVerification(bool enabled) { m_writer.setChunkVerification(enabled); }
    // The delay before a chunk's first retry (RETRY_BASE_DELAY_MS unless changed).
    void setRetryBaseDelay(int milliseconds) { m_retryBaseDelayMs = std::max(0, milliseconds); }
    // The delay before the given retry (1 for the first), jitter included.
    static int retryDelayMs(int retry, int baseDelayMs);

signals:
    void downloadCompleted();
    void downloadFailed(quarn::launcher::EPackageDownloaderError ErrorReason);
    void progress(quarn::launcher::TFileSize BytesDownloaded, quarn::launcher::TFileSize BytesTotalToDownload,
                  quarn::launcher::TFileSize BytesWritten, quarn::launcher::TFileSize BytesTotalToWrite);
    void writeProgress(QUrl Url, quarn::launcher::TFileSize DownloadedBytes);

private slots:
    void onDownloadCompleted(QUrl Url, QByteArray Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);
    void onDownloadProgress(QUrl Url, quarn::launcher::TFileSize DownloadedBytes);
    void onProgressTick();

private:
    // Where a chunk task found its bytes.
    enum ESource { SOURCE_DOWNLOAD, SOURCE_SPOOL };
    // The one result of a chunk task.
    struct TChunkOutcome {
        quint64 run = 0;
        QUrl url;
        size_t index = 0;
        ESource source = SOURCE_DOWNLOAD;
        TFailureReason failure;
        // A spooled copy that no longer matches its digest: the chunk is downloaded instead.
        bool spoolUnusable = false;
    };
    struct TRateAverage {
        quint64 samples = 0;
        double average = 0.0;
        void add(quint64 delta);
        TFileSize perSecond() const;
    };
    // The run's state of one distinct chunk (one URL).
    struct TChunkState {
        bool inProgress = false;
        // Submitted to the pool and not yet reported by it.
        bool fetching = false;
        // Waits for the download to be resumed before it is submitted.
        bool held = false;
        int retries = 0;
        TFileSize downloaded = 0;
        bool written = false;
    };

    // True when a file of the chunk fetches it as its one unit.
    static bool isWholeFileUnit(const TChunkToDownload& chunk);
    void submitDownload(size_t index);
    // Runs the chunk task for bytes received (or, from the spool, read by the task itself).
    void startChunkTask(size_t index, QByteArray data, ESource source);
    TChunkOutcome processChunk(const TChunkToDownload& chunk, size_t index, QByteArray data, ESource source);
    void onChunkOutcome(const TChunkOutcome& outcome);
    // A failed attempt: tried again after the retry delay while tries remain, otherwise given up.
    void retryOrGiveUp(size_t index, const TFailureReason& failure, const char* giveUpLog);
    void giveUp(size_t index, const TFailureReason& failure, EPackageDownloaderError error);
    void finishChunk(size_t index);
    void emitFinishedSignalWhenNoMoreFilesAreOutstanding();
    void setDownloaded(size_t index, TFileSize bytes);
    // Lets the rate figures start afresh from the current totals (at a pause and a resume), so
    // that neither the standstill nor the bytes taken back show up as a rate.
    void restartRates();
    // The key of a chunk URL in m_indexByUrl, the same as the pool's.
    static QString urlKey(const QUrl& url) { return shared::UrlLookupKey(url); }
    // Where the chunk of this URL stands in m_allChunks while it is in progress in this run.
    bool findChunkInProgress(const QUrl& url, size_t& index) const;
    // Keeps the first failure of a run as its reason: later ones are usually its consequences.
    void noteFailure(const TFailureReason& failure) {
        if (!m_failure.isFailure())
            m_failure = failure;
    }

    std::shared_ptr<shared::TDownloadPool> m_downloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    TChunkWriter m_writer;
    TFailureReason m_failure;
    EPackageDownloaderError m_error = PACKAGE_DOWNLOADER_ERROR_NONE;
    // Every distinct chunk, in the order it is needed in its files, and its run state.
    TChunksToDownloadVector m_allChunks;
    std::vector<TChunkState> m_states;
    // Index into m_allChunks by chunk URL (urlKey), so that each answer of the pool is matched to
    // its chunk in constant time.
    QHash<QString, size_t> m_indexByUrl;
    size_t m_chunksInProgress = 0;
    int m_chunksTakenFromSpool = 0;
    // Counts the runs, so that a late outcome or retry of an earlier run is not taken for this one.
    quint64 m_run = 0;
    bool m_paused = false;
    TFileSize m_totalToDownload = 0;
    TFileSize m_totalToWrite = 0;
    TFileSize m_downloadedTotal = 0;
    TFileSize m_writtenTotal = 0;
    int m_retryBaseDelayMs = RETRY_BASE_DELAY_MS;
    QTimer m_progressTimer;
    quint64 m_lastDownloadTotal = 0;
    quint64 m_lastWriteTotal = 0;
    TRateAverage m_downloadRate;
    TRateAverage m_writeRate;
    // Worker tasks still running; the destructor waits for them, since they use this object.
    std::atomic<int> m_runningTasks{0};
};

} // namespace launcher
} // namespace quarn

Q_DECLARE_METATYPE(quarn::launcher::EPackageDownloaderError)
