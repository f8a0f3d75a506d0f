/*
 * Drives one download run of a package's chunks. submitFiles() builds a write state per file and a
 * list holding one entry per chunk URL; startDownload() takes contents already in the spool and
 * submits the rest to the download pool. The pool's success, failed and progress signals then lead
 * to startChunkTask(), to retries with growing delays, or to giving up. m_states holds per-chunk
 * flags (in progress, fetching, held while paused), retries and received bytes, and
 * m_chunksInProgress counts down to the single finish signal. A 100 ms timer turns the byte totals
 * into per-second rates. setDownloadDirectory() must come before submitFiles(), which resolves
 * full paths with it.
 */
#include "launcher/download/packagefiledownloader.h"

#include "shared/randomnumbergenerator.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <set>

namespace quarn {
namespace launcher {

namespace {

// Rates are kept per tick; perSecond() scales them by 1000 / 100 = 10.
constexpr int PROGRESS_TICK_MS = 100;
// The rate averages run over at most this many ticks before they restart from their own value.
constexpr quint64 RATE_WINDOW_TICKS = 31;

} // namespace

// Running mean of bytes per tick. The first sample sets it. With samples 1 and average 100, adding
// 200 gives (1*100 + 200) / 2 = 150 with samples 2.
void TPackageFileDownloader::TRateAverage::add(quint64 delta) {
    if (samples == 0) {
        average = static_cast<double>(delta);
        samples = 1;
        return;
    }
    average = (static_cast<double>(samples) * average + static_cast<double>(delta)) /
              static_cast<double>(samples + 1);
    ++samples;
    // After 31 samples the mean is truncated to whole bytes and counted as one sample, so later
    // ticks weigh as much as the whole past window.
    if (samples >= RATE_WINDOW_TICKS) {
        average = static_cast<double>(static_cast<quint64>(average));
        samples = 1;
    }
}

TFileSize TPackageFileDownloader::TRateAverage::perSecond() const {
    if (samples == 0) {
        return 0;
    }
    // Truncates the mean to whole bytes per tick, then scales it: an average of 150.7 gives 150 *
    // 10 = 1500 bytes per second. Before any tick, and after a run ends (samples reset), the rate
    // is 0.
    return static_cast<TFileSize>(average) * (1000 / PROGRESS_TICK_MS);
}

TPackageFileDownloader::TPackageFileDownloader(
    std::shared_ptr<shared::TDownloadPool> downloadPool,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : QObject(nullptr), m_downloadPool(std::move(downloadPool)), m_filesystemHelper(filesystemHelper),
      m_writer(filesystemHelper) {
    // Registers the error enum so it can travel in queued signal connections.
    qRegisterMetaType<quarn::launcher::EPackageDownloaderError>("quarn::launcher::EPackageDownloaderError");
    // Without launcher settings the writer keeps its own defaults for the memory cache and
    // verification.
    if (m_filesystemHelper && m_filesystemHelper->launcherSettings()) {
        m_writer.setMaxCachedChunks(m_filesystemHelper->launcherSettings()->maxCachedChunks());
        m_writer.setChunkVerification(m_filesystemHelper->launcherSettings()->chunkVerification());
    }
    m_progressTimer.setInterval(PROGRESS_TICK_MS);
    connect(m_downloadPool.get(), &shared::TDownloadPool::success, this,
            &TPackageFileDownloader::onDownloadCompleted);
    connect(m_downloadPool.get(), &shared::TDownloadPool::failed, this,
            &TPackageFileDownloader::onDownloadFailed);
    connect(m_downloadPool.get(), &shared::TDownloadPool::progress, this,
            [this](const QUrl& url, qlonglong bytes) {
                onDownloadProgress(url, static_cast<TFileSize>(std::max<qlonglong>(0, bytes)));
            });
    connect(&m_progressTimer, &QTimer::timeout, this, &TPackageFileDownloader::onProgressTick);
}

TPackageFileDownloader::~TPackageFileDownloader() {
    // Worker tasks use the chunk writer and this object.
    while (m_runningTasks.load() > 0) {
        // Polls every 2 ms until no worker task still holds this object or its writer.
        QThread::msleep(2);
    }
}

void TPackageFileDownloader::setDownloadDirectory(const QDir& directory) {
    m_writer.setDownloadDirectory(directory);
}

void TPackageFileDownloader::setFileRemovalStrategy(EFileRemovalStrategy strategy) {
    m_writer.setFileRemovalStrategy(strategy);
}

// Exponential backoff with jitter: base * 2^(retry - 1), with the doublings kept between 0 and 10,
// then scaled by a random 750 to 1250 per mille. Retry 3 with a base of 500 ms gives 2000 ms,
// scaled to about 1500–2500 ms.
int TPackageFileDownloader::retryDelayMs(int retry, int baseDelayMs) {
    const int doublings = std::clamp(retry - 1, 0, 10);
    const double delay = static_cast<double>(baseDelayMs) * static_cast<double>(1 << doublings);
    const int permille = shared::TRandomNumberGenerator::getInstance()->getRandomNumberInRange(750, 1250);
    return static_cast<int>(delay * permille / 1000.0);
}

// Rebuilds everything for a new set of files. The writer and the chunk lists are cleared first, so
// states from an earlier submission are dropped.
void TPackageFileDownloader::submitFiles(const TFileToDownloadVector& files) {
    m_writer.reset();
    m_allChunks.clear();
    m_indexByUrl.clear();
    for (const TFileToDownload& file : files) {
        const std::vector<int>& indices = file.chunksToDownload();
        const TChunkInPackageVector& chunks = file.fileData().chunks();
        std::list<int> remaining;
        for (int index : indices) {
            // Indices come from the scan of untrusted documents; one outside the list is dropped.
            if (index >= 0 && static_cast<size_t>(index) < chunks.size()) {
                remaining.push_back(index);
            } else {
                qWarning() << "submitFiles: chunk index" << index << "out of range for"
                           << file.fileData().relativeLocalPath();
            }
        }
        const QString fullPath = m_filesystemHelper->getFullPath(m_writer.downloadDirectory(),
                                                                 file.fileData().relativeLocalPath());
        auto state = std::make_shared<TChunkedFileState>(file.fileData(), remaining, fullPath);
        m_writer.addFile(state);
        // A content that appears at several places of one file gets one usage per place (addUsage
        // runs before the skip), but the file is attached to its chunk only once. A digest at
        // indices 2 and 5 gives two usages and one addFile().
        std::set<QByteArray> digestsInFile;
        for (int index : remaining) {
            const TChunkInPackage& chunk = chunks[static_cast<size_t>(index)];
            const QByteArray& digest = chunk.unpackedFileMetadata().fileHash();
            // One usage per place at which the content must be written, in all files.
            m_writer.addUsage(digest);
            if (!digestsInFile.insert(digest).second) {
                continue;
            }
            // Files that name the same URL share one chunk entry, so its download serves all of
            // them.
            const QString key = urlKey(chunk.fileUrl());
            auto entry = m_indexByUrl.constFind(key);
            if (entry == m_indexByUrl.constEnd()) {
                entry = m_indexByUrl.insert(key, m_allChunks.size());
                m_allChunks.push_back(TChunkToDownload(chunk));
            }
            m_allChunks[entry.value()].addFile(state);
        }
    }
    // Sorting moves the entries, which makes the indices stored under each URL stale, so the URL
    // index and the totals are rebuilt from the sorted order.
    m_allChunks.sortByOffset();
    m_indexByUrl.clear();
    m_totalToDownload = 0;
    m_totalToWrite = 0;
    for (size_t index = 0; index < m_allChunks.size(); ++index) {
        const TChunkInPackage& chunk = m_allChunks[index].chunkData();
        m_indexByUrl.insert(urlKey(chunk.fileUrl()), index);
        m_totalToDownload += chunk.packedFileMetadata().fileSize();
        m_totalToWrite += chunk.unpackedFileMetadata().fileSize();
    }
    // One state per chunk, at the same index as in m_allChunks.
    m_states.assign(m_allChunks.size(), TChunkState());
}

void TPackageFileDownloader::startDownload() {
    qInfo() << "start download of " << m_allChunks.size() << " files Thread: " << QThread::currentThreadId();
    // Bumping the run number makes retry timers scheduled by an earlier run do nothing when they
    // fire.
    ++m_run;
    m_states.assign(m_allChunks.size(), TChunkState());
    // Every chunk counts as outstanding until finishChunk() is called for it once.
    m_chunksInProgress = m_allChunks.size();
    m_totalToDownload = 0;
    m_totalToWrite = 0;
    for (const TChunkToDownload& chunk : m_allChunks) {
        m_totalToDownload += chunk.chunkData().packedFileMetadata().fileSize();
        m_totalToWrite += chunk.chunkData().unpackedFileMetadata().fileSize();
    }
    for (TChunkState& state : m_states) {
        state.inProgress = true;
    }
    m_chunksTakenFromSpool = 0;
    m_error = PACKAGE_DOWNLOADER_ERROR_NONE;
    m_failure = TFailureReason();
    m_downloadedTotal = 0;
    m_writtenTotal = 0;
    m_progressTimer.start();
    m_lastDownloadTotal = 0;
    m_lastWriteTotal = 0;
    m_downloadRate = TRateAverage();
    m_writeRate = TRateAverage();
    // With nothing to fetch the run ends at once and reports its result.
    if (m_allChunks.empty()) {
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    // What a killed run had set aside is taken, when it still matches, instead of being fetched;
    // spool files no place needs any more go first.
    m_writer.removeStaleSpoolFiles();
    std::set<QByteArray> spooled;
    for (const QByteArray& digest : m_writer.spooledDigests()) {
        spooled.insert(digest);
    }
    for (size_t index = 0; index < m_allChunks.size(); ++index) {
        const TChunkInPackage& chunk = m_allChunks[index].chunkData();
        // erase() takes each spooled digest only for the first chunk entry that has it. A second
        // entry with the same content under another URL is downloaded.
        if (spooled.erase(chunk.unpackedFileMetadata().fileHash()) > 0) {
            qInfo() << "taking " << chunk.fileUrl() << " from the spool";
            startChunkTask(index, QByteArray(), SOURCE_SPOOL);
        } else {
            submitDownload(index);
        }
    }
}

// Only chunks that are still being fetched are withdrawn. A chunk the pool will not cancel keeps
// running, and its data is processed when it arrives.
void TPackageFileDownloader::pause() {
    if (m_paused) {
        return;
    }
    m_paused = true;
    int withdrawn = 0;
    for (size_t index = 0; index < m_states.size(); ++index) {
        TChunkState& state = m_states[index];
        if (!state.inProgress || !state.fetching) {
            continue;
        }
        // A request whose body is complete is not aborted: its chunk is processed as usual.
        if (m_downloadPool->Cancel(m_allChunks[index].chunkData().fileUrl())) {
            state.fetching = false;
            // A held chunk is submitted again by resume(). Its received count is reset to 0
            // because the next fetch starts from the beginning.
            state.held = true;
            setDownloaded(index, 0);
            ++withdrawn;
        }
    }
    qInfo() << "download paused: " << withdrawn << " requests withdrawn (queued or aborted), "
            << m_downloadedTotal << " bytes received kept";
    restartRates();
    // Progress is only emitted while a run is going; the timer stops when a run ends.
    if (m_progressTimer.isActive()) {
        emit progress(downloadSizeInBytes(), totalSizeToDownloadInBytes(), writtenSizeInBytes(),
                      totalSizeToWriteInBytes());
    }
}

void TPackageFileDownloader::resume() {
    if (!m_paused) {
        return;
    }
    m_paused = false;
    // Restarting the rates keeps the pause from pulling the averages down.
    restartRates();
    int submitted = 0;
    for (size_t index = 0; index < m_states.size(); ++index) {
        // Only chunks still outstanding and withdrawn by pause() or queued by submitDownload()
        // while paused are sent again.
        if (m_states[index].inProgress && m_states[index].held) {
            m_states[index].held = false;
            ++submitted;
            submitDownload(index);
        }
    }
    qInfo() << "download resumed: " << submitted << " chunks submitted again";
}

// Setting the last totals to the current ones makes the next tick count only bytes that arrive
// after this point.
void TPackageFileDownloader::restartRates() {
    m_downloadRate = TRateAverage();
    m_writeRate = TRateAverage();
    m_lastDownloadTotal = m_downloadedTotal;
    m_lastWriteTotal = m_writtenTotal;
}

void TPackageFileDownloader::submitDownload(size_t index) {
    // While paused the request is only marked, and resume() submits it later.
    if (m_paused) {
        m_states[index].held = true;
        return;
    }
    const TChunkToDownload& chunk = m_allChunks[index];
    const QUrl url = chunk.chunkData().fileUrl();
    const QString scheme = url.scheme().toLower();
    // The scheme is compared in lower case, so "HTTPS" passes. A refused address is not retried:
    // the chunk ends at once with a download failure.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // A document may only send the launcher to the network, never to a local file or
        // inline data.
        qCritical() << "Download of " << url << "refused: only http and https addresses are fetched";
        TFailureReason failure = TFailureReason::invalidDocument(
            QStringLiteral("cannot download %1: only http and https addresses are fetched")
                .arg(url.toString()));
        failure.setUrl(url);
        giveUp(index, failure, PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        return;
    }
    qInfo() << "start download of " << url << " Thread: " << QThread::currentThreadId();
    // The pool is given the largest body it may accept for this URL before the request starts.
    m_downloadPool->SetResponseSizeLimit(
        url, static_cast<qint64>(responseSizeLimit(chunk.chunkData(), isWholeFileUnit(chunk))));
    // Set first: the pool reports an unusable URL from within Submit.
    m_states[index].fetching = true;
    m_downloadPool->Submit(url);
}

// Largest acceptable response for a unit. It starts from the largest container a correct encoder
// could make of the content (or the content size when nothing is unpacked), is raised to the
// declared stored size when that size is within the cap, and is then limited by the cap. An
// unpacked unit of 1000 bytes declared as 1200 gets min(1200, cap).
quint64 TPackageFileDownloader::responseSizeLimit(const TChunkInPackage& unit, bool wholeFileUnit) {
    const quint64 cap = wholeFileUnit ? MAXIMUM_WHOLE_FILE_RESPONSE_SIZE : MAXIMUM_CHUNK_RESPONSE_SIZE;
    const quint64 unpacked = unit.unpackedFileMetadata().fileSize();
    // What a correct encoder may have made of the content (or the content itself).
    quint64 limit =
        unit.unpackAfterDownload() ? shared::TCompressionHelper::maximumContainerSize(unpacked) : unpacked;
    // The size the document declares for the stored unit, unless no unit of this kind can be that
    // large: a container may carry any amount of padding before its header.
    const quint64 declared = unit.packedFileMetadata().fileSize();
    // A declared size above the cap is ignored instead of lifting the limit.
    if (declared <= cap) {
        limit = std::max(limit, declared);
    }
    return std::min(limit, cap);
}

// The whole-file cap applies when any file using this chunk is a whole-file unit. Null entries are
// skipped.
bool TPackageFileDownloader::isWholeFileUnit(const TChunkToDownload& chunk) {
    return std::any_of(chunk.files().begin(), chunk.files().end(),
                       [](const std::shared_ptr<TChunkedFileState>& file) {
                           return file && file->fileData().isWholeFileUnit();
                       });
}

TFileSize TPackageFileDownloader::downloadedBytesPerSecond() const {
    return m_downloadRate.perSecond();
}

TFileSize TPackageFileDownloader::writtenBytesPerSecond() const {
    return m_writeRate.perSecond();
}

// Reflects only the pool's active requests. Chunks being written or waiting for a retry do not
// count.
bool TPackageFileDownloader::downloadRunning() const {
    return m_downloadPool->GetActiveDownloads() > 0;
}

void TPackageFileDownloader::setDownloaded(size_t index, TFileSize bytes) {
    TChunkState& state = m_states[index];
    // Replaces this chunk's share of the total: with a total of 5000, a chunk at 2000 and new
    // bytes 0, the total becomes 3000.
    m_downloadedTotal = m_downloadedTotal - state.downloaded + bytes;
    state.downloaded = bytes;
}

bool TPackageFileDownloader::findChunkInProgress(const QUrl& url, size_t& index) const {
    const auto found = m_indexByUrl.constFind(urlKey(url));
    // Unknown URLs and chunks that have already finished are treated alike, so late signals change
    // nothing.
    if (found == m_indexByUrl.constEnd() || !m_states[found.value()].inProgress) {
        return false;
    }
    index = found.value();
    return true;
}

void TPackageFileDownloader::onDownloadCompleted(QUrl Url, QByteArray Data) {
    qInfo() << "onDownloadCompleted " << Url << " Thread: " << QThread::currentThreadId();
    size_t index = 0;
    if (!findChunkInProgress(Url, index)) {
        // Late or duplicate data.
        m_downloadPool->MarkDownloadAsFinished(Url);
        return;
    }
    // The body is complete, so pause() no longer treats this chunk as cancellable; its bytes go to
    // startChunkTask() for processing.
    m_states[index].fetching = false;
    startChunkTask(index, std::move(Data), SOURCE_DOWNLOAD);
}

void TPackageFileDownloader::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code,
                                              QString ErrorString) {
    qInfo() << "onDownloadFailed " << Url << " Thread: " << QThread::currentThreadId();
    // The pool is told the request is finished before the lookup, even for a URL this run no
    // longer tracks.
    m_downloadPool->MarkDownloadAsFinished(Url);
    size_t index = 0;
    if (!findChunkInProgress(Url, index)) {
        return;
    }
    m_states[index].fetching = false;
    TFailureReason failure = TFailureReason::network(Url, Code, ErrorString);
    // Only the text is replaced; the kind and HTTP status come from network().
    failure.setText(QStringLiteral("cannot download %1: %2").arg(Url.toString(), ErrorString));
    qInfo() << "Download error " << Url << ":" << ErrorString;
    retryOrGiveUp(index, failure, "Download of ");
}

void TPackageFileDownloader::retryOrGiveUp(size_t index, const TFailureReason& failure,
                                           const char* giveUpLog) {
    TChunkState& state = m_states[index];
    const QUrl url = m_allChunks[index].chunkData().fileUrl();
    // After MAX_RETRIES further attempts the chunk gives up and the run will report a download
    // failure.
    if (state.retries >= MAX_RETRIES) {
        qCritical() << giveUpLog << url << "failed:" << failure.text();
        giveUp(index, failure, PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        return;
    }
    ++state.retries;
    const int delay = retryDelayMs(state.retries, m_retryBaseDelayMs);
    qInfo() << "Retry " << url << " in " << delay << " ms Thread: " << QThread::currentThreadId();
    // The chunk stays in progress while it waits, so the run cannot end meanwhile.
    setDownloaded(index, 0);
    // The timer is guarded by the run number, the index bounds and the in-progress flag. A retry
    // left over from an earlier run, or for a chunk that ended meanwhile, does nothing. During a
    // pause, submitDownload() only marks the chunk as held.
    QTimer::singleShot(delay, this, [this, index, run = m_run] {
        if (run == m_run && index < m_states.size() && m_states[index].inProgress) {
            submitDownload(index);
        }
    });
}

void TPackageFileDownloader::giveUp(size_t index, const TFailureReason& failure,
                                    EPackageDownloaderError error) {
    // A download failure set once stays, whatever later chunks report.
    noteFailure(failure);
    // A download failure outranks a saving failure, as it decides what the run reports.
    if (m_error != PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED) {
        m_error = error;
    }
    finishChunk(index);
}

void TPackageFileDownloader::finishChunk(size_t index) {
    TChunkState& state = m_states[index];
    // Keeps finishChunk() idempotent, so each chunk lowers the outstanding count at most once.
    if (!state.inProgress) {
        return;
    }
    state.inProgress = false;
    --m_chunksInProgress;
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onDownloadProgress(QUrl Url, TFileSize DownloadedBytes) {
    size_t index = 0;
    if (findChunkInProgress(Url, index)) {
        setDownloaded(index, DownloadedBytes);
    }
}

void TPackageFileDownloader::onProgressTick() {
    // A chunk fetched again restarts its count, so a total can go down; that tick counts as no
    // progress instead of a difference wrapped around to nearly 2^64.
    const auto increase = [](quint64 now, quint64 before) { return now > before ? now - before : 0; };
    const quint64 downloaded = downloadSizeInBytes();
    // Each tick feeds the bytes gained since the last tick into the averages.
    m_downloadRate.add(increase(downloaded, m_lastDownloadTotal));
    m_lastDownloadTotal = downloaded;
    const quint64 written = writtenSizeInBytes();
    m_writeRate.add(increase(written, m_lastWriteTotal));
    m_lastWriteTotal = written;
    emit progress(downloaded, totalSizeToDownloadInBytes(), written, totalSizeToWriteInBytes());
}

void TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding() {
    qInfo() << "emitFinishedSignalWhenNoMoreFilesAreOutstanding ActiveDownloads: "
            << m_downloadPool->GetActiveDownloads() << " FilesInProgress: " << m_chunksInProgress
            << " Error: " << int(m_error) << " Thread: " << QThread::currentThreadId();
    // Called after every finished chunk; only the last one goes further.
    if (m_chunksInProgress > 0) {
        return;
    }
    // The completeness check runs only when no chunk has failed.
    if (m_error == PACKAGE_DOWNLOADER_ERROR_NONE && !m_writer.allFilesWritten()) {
        // Every chunk ended well, yet a place was never written (a document that lists different
        // contents under one URL): the file has a hole, which is no success.
        m_error = PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED;
        noteFailure(TFailureReason(FAILURE_KIND_INCOMPLETE, QStringLiteral("a file was left incomplete")));
    }
    // After a success nothing is left in the spool; after a failure what is still needed stays for
    // the next run.
    m_writer.removeStaleSpoolFiles();
    // Resetting the samples makes both rates report 0 until the next run.
    m_downloadRate.samples = 0;
    m_writeRate.samples = 0;
    m_progressTimer.stop();
    emit progress(downloadSizeInBytes(), totalSizeToDownloadInBytes(), writtenSizeInBytes(),
                  totalSizeToWriteInBytes());
    // Exactly one of the two result signals is emitted per run.
    if (m_error != PACKAGE_DOWNLOADER_ERROR_NONE) {
        emit downloadFailed(m_error);
    } else {
        emit downloadCompleted();
    }
}

} // namespace launcher
} // namespace quarn
