/*
 * Runs one installation, update or verification of a package folder and reports the outcome
 * through signals. An installation goes through startScan, takes the folder lock (at once, or by
 * polling on a timer), runs the caller's preparation, and compares the folder with the server
 * build on a worker thread. The result comes back in onRequiredChangesComputedForInstallation,
 * which checks free space, deletes obsolete files and hands the remaining files to the downloader,
 * whose completion or failure signal ends the run. m_Phase decides whether pause and resume apply.
 * Every ending sets m_Failure before the finishing signal is emitted.
 */
#include "launcher/installation/packageinstallation.h"

#include "launcher/environment/packagepathguard.h"
#include "launcher/installation/packagedocumentcheck.h"
#include "shared/downloadpool.h"
#include "shared/networkwrappers.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QStorageInfo>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace quarn::launcher {

namespace {
// How often a run that waits for its folder's lock looks again.
constexpr int FOLDER_LOCK_POLL_MS = 100;

// The names of the launcher's own files at the top of a package folder: the fixed ones and those
// the settings give.
QStringList reservedNames(const TLauncherFilesystemHelper& helper) {
    // The fixed names come first; the three names from the settings are added only when settings
    // exist.
    QStringList names = TPackageDocumentCheck::defaultReservedNames();
    const std::shared_ptr<TLauncherSettings>& settings = helper.launcherSettings();
    if (settings) {
        names << settings->installedPackageMarker() << settings->partiallyInstalledPackageMarker()
              << settings->assetFileName();
    }
    // A setting left unset gives an empty name; dropping it keeps the list to real file names.
    names.removeAll(QString());
    return names;
}

// Gives the exact byte count and a readable size in the C locale. formattedDataSize takes a
// qint64, so only the readable part is clamped at INT64_MAX.
QString describeSize(quint64 bytes) {
    return QStringLiteral("%1 bytes (%2)")
        .arg(bytes)
        .arg(QLocale::c().formattedDataSize(static_cast<qint64>(std::min<quint64>(bytes, INT64_MAX))));
}

// Size of the regular file at the path of the package, 0 when there is none (a link or special
// file there is replaced, never written through).
quint64 sizeOfPackageFile(const QDir& directory, const QString& fullPath) {
    // Only a plain file inside the package counts; anything else counts as 0, so the space check
    // treats the new file as entirely new.
    if (TPackagePathGuard::inspect(directory, fullPath) != PACKAGE_PATH_KIND_FILE)
        return 0;
    // A negative size from QFileInfo is raised to 0 before the unsigned cast.
    return static_cast<quint64>(std::max<qint64>(0, QFileInfo(fullPath).size()));
}

// The folder, or its nearest existing parent (on the same file system) while it does not exist yet.
QString nearestExistingFolder(const QString& folder) {
    // For example, with only "/a" existing, "/a/b/c" walks up to "/a/b" and then stops at "/a".
    // The check parent == path stops the loop at the root.
    QString path = QDir(folder).absolutePath();
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

// Stops at UINT64_MAX instead of wrapping: UINT64_MAX - 1 plus 5 gives UINT64_MAX, so a huge total
// cannot turn into a small one.
quint64 saturatingAdd(quint64 a, quint64 b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
} // namespace

TPackageInstallation::TPackageInstallation(const std::shared_ptr<TPackage>& package,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper)
    : m_Package(package), m_FileSystemHelper(fileSystemHelper) {
    // Registers TPackageDifference with Qt's meta-type system so it can be carried by queued
    // signal and slot connections.
    qRegisterMetaType<TPackageDifference>();
    m_NetworkAccessManager = std::make_shared<QNetworkAccessManager>();
    m_NetworkAccessManagerWrapper =
        std::make_shared<shared::QNetworkAccessManagerWrapper>(m_NetworkAccessManager);
    // A replacement settings file may say 0 or less; a pool without a slot would never finish.
    const int concurrentDownloads =
        std::max(1, fileSystemHelper->launcherSettings()->maxConcurrentDownloads());
    m_DownloadPool = std::make_shared<shared::TDownloadPool>(concurrentDownloads,
                                                             m_NetworkAccessManagerWrapper, nullptr, false);
    // The rate limit from the settings is passed to the pool as given.
    m_DownloadPool->setRateLimit(fileSystemHelper->launcherSettings()->downloadRateLimit());
    // The downloader has no Qt parent; the destructor schedules its deletion.
    m_Downloader = new TPackageFileDownloader(m_DownloadPool, fileSystemHelper);
    connect(m_Downloader, &TPackageFileDownloader::downloadCompleted, this,
            &TPackageInstallation::onDownloadCompleted);
    connect(m_Downloader, &TPackageFileDownloader::downloadFailed, this,
            &TPackageInstallation::onDownloadFailed);
    m_FolderLockTimer.setInterval(FOLDER_LOCK_POLL_MS);
    // Each tick calls onFolderLockPoll, which tries the lock again while a continuation is
    // waiting.
    connect(&m_FolderLockTimer, &QTimer::timeout, this, &TPackageInstallation::onFolderLockPoll);
}

TPackageInstallation::~TPackageInstallation() {
    // The run may be destroyed while the downloader is still emitting its final signal.
    m_Downloader->deleteLater();
}

QString TPackageInstallation::packageName() const {
    return m_Package ? m_Package->packageName() : QString();
}

// Makes a new lock object when there is none yet, or when the base directory has changed and the
// old lock is not held. A lock that is held for an earlier folder is kept, so changing the
// directory while locked does not drop that lock.
TPackageFolderLock& TPackageInstallation::folderLock() {
    const QString folder = m_InstallationBaseDirectory.absolutePath();
    if (!m_FolderLock || (m_FolderLock->folder() != folder && !m_FolderLock->isLocked()))
        m_FolderLock = std::make_unique<TPackageFolderLock>(folder);
    return *m_FolderLock;
}

// Blocks this thread for up to m_FolderLockTimeoutMs; it does not use the polling timer.
bool TPackageInstallation::lockInstallationFolder() {
    return folderLock().lock(m_FolderLockTimeoutMs);
}

QString TPackageInstallation::folderLockError() const {
    return m_FolderLock ? m_FolderLock->errorString() : QString();
}

// Stops polling and drops any waiting continuation first, so that a later tick cannot start a
// phase after the lock has been given up.
void TPackageInstallation::releaseInstallationFolder() {
    m_FolderLockTimer.stop();
    m_AfterFolderLock = nullptr;
    if (m_FolderLock)
        m_FolderLock->unlock();
}

// Works in the scan and in the download phase. A second pause returns true without pausing again
// or emitting the signal again.
bool TPackageInstallation::pause() {
    if (m_Phase == PHASE_NONE)
        return false;
    if (!m_Downloader->isPaused()) {
        qInfo() << "pause: " << packageName() << (m_Phase == PHASE_SCAN ? " (during the scan)" : "");
        m_Downloader->pause();
        emit pausedChanged(true);
    }
    return true;
}

// Returns false when there is no phase or when the downloader is not paused, so
// pausedChanged(false) is emitted only for a real change.
bool TPackageInstallation::resume() {
    if (m_Phase == PHASE_NONE || !m_Downloader->isPaused())
        return false;
    qInfo() << "resume: " << packageName();
    m_Downloader->resume();
    emit pausedChanged(false);
    return true;
}

bool TPackageInstallation::isPaused() const {
    return m_Phase != PHASE_NONE && m_Downloader->isPaused();
}

// wasPaused is read before m_Phase is reset, because isPaused() is false whenever the phase is
// PHASE_NONE.
void TPackageInstallation::leaveDownloadPhase() {
    const bool wasPaused = isPaused();
    m_Phase = PHASE_NONE;
    if (wasPaused) {
        // Nothing waits any more: the downloader has ended or never started.
        m_Downloader->resume();
        emit pausedChanged(false);
    }
}

// The failure and the phase change take effect at once; only the signal waits for the event loop,
// so a caller of startScan or verify gets control back before any listener reacts.
void TPackageInstallation::failLater(const QString& message, const TFailureReason& failure) {
    qWarning().noquote() << message;
    m_Failure = failure;
    leaveDownloadPhase();
    QTimer::singleShot(0, this, [this, message] { emit diskAccessFailed(message); });
}

// There are three outcomes: the lock is free and next runs inside this call; the lock fails for a
// reason other than another holder and the run fails; or another holder has it and next waits for
// the timer.
void TPackageInstallation::runWithFolderLocked(std::function<void()> next) {
    TPackageFolderLock& lock = folderLock();
    if (lock.tryLock()) {
        next();
        return;
    }
    if (!lock.isBusy()) {
        // A lock that fails without being busy will not succeed by waiting, so the run ends with
        // the lock's own error text.
        failLater(lock.errorString(), TFailureReason::fromIoErrorText(lock.errorString(), lock.folder()));
        return;
    }
    qInfo() << "waiting for the folder lock of " << lock.folder();
    // next is stored and the wait clock is started before the timer, so the first tick already
    // measures elapsed time.
    m_AfterFolderLock = std::move(next);
    m_FolderLockWaited.start();
    m_FolderLockTimer.start();
}

void TPackageInstallation::onFolderLockPoll() {
    // After releaseInstallationFolder, or with nothing waiting, a tick only stops the timer.
    if (!m_FolderLock || !m_AfterFolderLock) {
        m_FolderLockTimer.stop();
        return;
    }
    if (m_FolderLock->tryLock()) {
        m_FolderLockTimer.stop();
        // next is moved out and the member cleared before the call, so next may store a new
        // continuation without overwriting itself while it runs.
        const std::function<void()> next = std::move(m_AfterFolderLock);
        m_AfterFolderLock = nullptr;
        next();
        return;
    }
    // With the default 30000 ms and 100 ms ticks the lock is tried about 300 times. This runs from
    // the event loop already, so the signal is emitted directly rather than through failLater.
    if (m_FolderLockWaited.elapsed() >= m_FolderLockTimeoutMs) {
        m_FolderLockTimer.stop();
        m_AfterFolderLock = nullptr;
        const QString message = TPackageFolderLock::busyMessage(m_FolderLock->folder());
        qWarning().noquote() << message;
        m_Failure = TFailureReason(FAILURE_KIND_OTHER, message);
        m_Failure.setFile(m_FolderLock->folder(), QString());
        leaveDownloadPhase();
        emit diskAccessFailed(message);
    }
}

void TPackageInstallation::startScan(const TPackageConfigurationReader& localConfiguration,
                                     const TPackageConfigurationReader& serverConfiguration, bool fastScan) {
    // Wraps the given values in a preparation that returns them unchanged, so both overloads take
    // the same path.
    startScan(serverConfiguration, [localConfiguration, fastScan] {
        return TScanStart{localConfiguration, fastScan};
    });
}

void TPackageInstallation::startScan(const TPackageConfigurationReader& serverConfiguration,
                                     TScanPreparation prepare) {
    // Nothing on disk changes for a build that is not valid as a whole.
    const QStringList reserved = reservedNames(*m_FileSystemHelper);
    // The server build is checked before the lock is taken or any file is touched; a problem ends
    // the run through failLater.
    const QString problem = TPackageDocumentCheck::findProblem(serverConfiguration, reserved, true);
    if (!problem.isEmpty()) {
        failLater(problem, TFailureReason::invalidDocument(problem));
        return;
    }
    // The phase is set before the lock wait, so a pause requested while waiting for the lock or
    // during the scan is accepted.
    m_Phase = PHASE_SCAN;
    // Everything is captured by value because the lambda may run later from a timer tick, after
    // this call's locals are gone.
    runWithFolderLocked([this, reserved, serverConfiguration, prepare = std::move(prepare)] {
        TScanStart start;
        try {
            start = prepare();
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            failLater(message,
                      TFailureReason::fromIoErrorText(message, m_InstallationBaseDirectory.absolutePath()));
            return;
        }
        // The recorded configuration decides what is deleted and, for a fast scan, what is
        // trusted. One that is not valid is not used: every file is read and nothing is deleted.
        if (!start.localConfiguration.containedFiles().empty()) {
            const QString localProblem =
                TPackageDocumentCheck::findProblem(start.localConfiguration, reserved, false);
            if (!localProblem.isEmpty()) {
                qWarning().noquote() << "recorded configuration not used: " << localProblem;
                start.localConfiguration = TPackageConfigurationReader();
            }
        }
        startScanLocked(start.localConfiguration, serverConfiguration, start.fastScan);
    });
}

void TPackageInstallation::startScanLocked(const TPackageConfigurationReader& localConfiguration,
                                           const TPackageConfigurationReader& serverConfiguration,
                                           bool fastScan) {
    // The watcher is created on the heap and deleted in its finished handler once the result has
    // been taken; the handler runs in this object's thread because this is the connection context.
    auto* watcher = new QFutureWatcher<TPackageDifference>();
    connect(watcher, &QFutureWatcher<TPackageDifference>::finished, this, [this, watcher] {
        const TPackageDifference changes = watcher->result();
        delete watcher;
        onRequiredChangesComputedForInstallation(changes);
    });
    // Called on the worker thread; the signal is emitted from there.
    const auto progress = [this](TFileSize done, TFileSize total) { emit scanProgress(done, total); };
    // The worker gets its own copies of the directory, the helper pointer and the settings, so it
    // does not read members that this thread may change.
    watcher->setFuture(QtConcurrent::run(
        [directory = m_InstallationBaseDirectory, helper = m_FileSystemHelper, serverConfiguration,
         localConfiguration, fastScan, progress, crossFileReuse = m_CrossFileReuse] {
            return TPackageScanner::FindDifferencesBetweenLocalPackageAndServerPackage(
                directory, helper, serverConfiguration, localConfiguration, fastScan, progress,
                crossFileReuse);
        }));
}

void TPackageInstallation::onRequiredChangesComputedForInstallation(TPackageDifference Changes) {
    qInfo() << "onRequiredChangesComputedForInstallation"
            << " files to download: " << Changes.filesToDownload.size()
            << " files to delete: " << Changes.filesToDelete.size()
            << " Thread: " << QThread::currentThreadId();
    // The scan's typed reason is used when it has one; otherwise a reason is derived from the
    // message text.
    if (!Changes.failure.isEmpty()) {
        m_Failure = Changes.failureReason.isFailure() ? Changes.failureReason
                                                      : TFailureReason::fromIoErrorText(Changes.failure);
        leaveDownloadPhase();
        emit diskAccessFailed(Changes.failure);
        return;
    }
    // The download and removal lists are moved in; findSpaceShortage and startDownload read them
    // from the members.
    m_FilesToDownload = std::move(Changes.filesToDownload);
    m_FilesToRemove = std::move(Changes.filesToDelete);
    m_FoldersToRemoveWhenEmpty = Changes.foldersToRemoveWhenEmpty;
    m_UnfetchableFiles = Changes.unfetchableFiles;
    try {
        // Nothing is deleted or fetched for a run that would run out of space half way.
        m_SpaceShortage = findSpaceShortage();
        if (m_SpaceShortage.isShortage()) {
            const QString shortage =
                QStringLiteral(
                    "Not enough free disk space in \"%1\": the installation needs %2, available are %3.")
                    .arg(QDir::toNativeSeparators(m_SpaceShortage.folder),
                         describeSize(m_SpaceShortage.neededBytes),
                         describeSize(m_SpaceShortage.availableBytes));
            qWarning().noquote() << shortage;
            // A shortage ends the run as a failed installation through downloadFinished, not
            // through diskAccessFailed, and nothing has been deleted yet.
            m_InstalledWithoutError = false;
            m_InstallationErrorReason = PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED;
            m_InstallationErrorMessage = shortage;
            m_Failure = TFailureReason::disk(m_InstallationBaseDirectory.absolutePath(), QString(), shortage);
            leaveDownloadPhase();
            emit downloadFinished(m_Package);
            return;
        }
        startDownload();
    } catch (const std::runtime_error& error) {
        const QString message = QString::fromUtf8(error.what());
        m_Failure = TFailureReason::fromIoErrorText(message, m_InstallationBaseDirectory.absolutePath());
        leaveDownloadPhase();
        emit diskAccessFailed(message);
    }
}

qint64 TPackageInstallation::freeSpaceOnFileSystemOf(const QString& folder) {
    // Returns -1 when the storage cannot be queried, which makes findSpaceShortage skip the check.
    const QStorageInfo storage(nearestExistingFolder(folder));
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// Example: a file growing from 100 to 250 bytes adds 150 to needed, and a file that shrinks adds
// nothing. If that file downloads chunks 0 and 2 of 40 and 60 bytes, places is 2, bytesToWrite is
// 100 and largestChunk is 60. With 4 download slots the reserve is 240, so min(100, 240) = 100 is
// added, for 250 needed.
TPackageInstallation::TSpaceShortage TPackageInstallation::findSpaceShortage() const {
    const QDir& directory = m_InstallationBaseDirectory;
    quint64 needed = 0;
    quint64 largestChunk = 0;
    quint64 bytesToWrite = 0;
    std::set<QByteArray> distinctChunks;
    quint64 places = 0;
    bool severalChunksInOneFile = false;
    for (const TFileToDownload& file : m_FilesToDownload) {
        const TChunkedFileInPackage& data = file.fileData();
        const quint64 newSize = data.unpackedFileMetadata().fileSize();
        const QString fullPath = m_FileSystemHelper->getFullPath(directory, data.relativeLocalPath());
        const quint64 oldSize = sizeOfPackageFile(directory, fullPath);
        // A file rewritten from scratch loses its old copy first; one changed in place keeps its
        // blocks: either way the file system gains the difference.
        if (newSize > oldSize)
            needed = saturatingAdd(needed, newSize - oldSize);
        severalChunksInOneFile = severalChunksInOneFile || file.chunksToDownload().size() > 1;
        for (int index : file.chunksToDownload()) {
            // A chunk index outside the file's chunk list is skipped and counts toward no total.
            if (index < 0 || static_cast<size_t>(index) >= data.chunks().size())
                continue;
            ++places;
            const TFileMetadata& chunk = data.chunks()[static_cast<size_t>(index)].unpackedFileMetadata();
            const quint64 size = chunk.fileSize();
            distinctChunks.insert(chunk.fileHash());
            largestChunk = std::max(largestChunk, size);
            bytesToWrite = saturatingAdd(bytesToWrite, size);
        }
    }
    if (needed == 0 && bytesToWrite == 0)
        return TSpaceShortage();
    // Chunks that arrive before the places they belong to are set aside in the spool folder inside
    // the package folder. That can happen when a file needs several chunks or a content is needed
    // at several places; then room for one chunk per download slot is kept.
    const QString folder = directory.absolutePath();
    // places greater than the number of distinct hashes means the same content goes to more than
    // one place.
    if (severalChunksInOneFile || places > distinctChunks.size()) {
        const quint64 downloadSlots =
            static_cast<quint64>(std::max(1, m_DownloadPool->GetMaxConcurrentDownloads()));
        const quint64 reserve =
            largestChunk > UINT64_MAX / downloadSlots ? UINT64_MAX : largestChunk * downloadSlots;
        needed = saturatingAdd(needed, std::min(bytesToWrite, reserve));
    }
    // An empty test provider falls back to the real file-system query.
    const TFreeSpaceProvider provider = m_FreeSpaceProvider ? m_FreeSpaceProvider : freeSpaceOnFileSystemOf;
    const qint64 freeBytes = provider(folder);
    if (freeBytes < 0) {
        qWarning().noquote() << "free space of " << folder << " unknown: not checked";
        return TSpaceShortage();
    }
    // The deletion phase runs before the downloads and gives the space of the dropped files back.
    quint64 available = static_cast<quint64>(freeBytes);
    // Only regular files at the removed paths add their size back.
    for (const TFileInPackage& file : m_FilesToRemove)
        available =
            saturatingAdd(available, sizeOfPackageFile(directory, m_FileSystemHelper->getFullPath(
                                                                      directory, file.relativeLocalPath())));
    qInfo().noquote() << "space check for " << folder << ": needed " << needed << ", available " << available;
    // Exactly enough space counts as enough.
    if (needed <= available)
        return TSpaceShortage();
    return TSpaceShortage{folder, needed, available};
}

void TPackageInstallation::startDownload() {
    qInfo() << "startDownload: " << packageName() << " Thread: " << QThread::currentThreadId();
    // Deletion runs before the downloads and before the phase becomes PHASE_DOWNLOAD. With nothing
    // to download the run completes inside this call.
    deleteFilesFromExistingInstallation();
    if (m_FilesToDownload.empty()) {
        onDownloadCompleted();
        return;
    }
    // Directory and removal strategy are set before the files are submitted; the phase is set
    // before the downloader starts, so its signals find the download phase.
    m_Downloader->setDownloadDirectory(m_InstallationBaseDirectory);
    m_Downloader->setFileRemovalStrategy(m_FileRemovalStrategy);
    m_Downloader->submitFiles(m_FilesToDownload);
    m_Phase = PHASE_DOWNLOAD;
    // A run paused during the scan starts here without a request until it is resumed.
    m_Downloader->startDownload();
}

void TPackageInstallation::deleteFilesFromExistingInstallation() const {
    for (const TFileInPackage& file : m_FilesToRemove) {
        const QString fullPath =
            m_FileSystemHelper->getFullPath(m_InstallationBaseDirectory, file.relativeLocalPath());
        try {
            // Only the file itself goes: never a folder that now stands there, never through a link.
            if (!TPackagePathGuard::removeFile(m_InstallationBaseDirectory, fullPath))
                qWarning() << "not removed, it is not a file of the package: " << fullPath;
        } catch (const std::runtime_error&) {
            // With any strategy other than moving to a backup, the error reaches
            // onRequiredChangesComputedForInstallation and ends the run; with that strategy the
            // file is moved to its backup path instead.
            if (m_FileRemovalStrategy != FILE_REMOVAL_STRATEGY_MOVE_TO_BACKUP)
                throw;
            m_FileSystemHelper->moveFileOrDirectory(fullPath,
                                                    m_FileSystemHelper->getFileBackupPath(fullPath));
        }
    }
    // A folder keeps anything else that lies in it (a player's own file, a backup): only an empty
    // one goes.
    for (const QString& folder : m_FoldersToRemoveWhenEmpty) {
        if (TPackagePathGuard::removeFolderIfEmpty(m_InstallationBaseDirectory, folder))
            qInfo() << "removed the emptied folder " << folder;
    }
}

void TPackageInstallation::onDownloadCompleted() {
    leaveDownloadPhase();
    // The downloads succeeded, but files the scan found wrong and could not fetch still make the
    // run a download failure; the reported file is the first of them.
    if (!m_UnfetchableFiles.isEmpty()) {
        qWarning() << "files without a download source: " << m_UnfetchableFiles;
        m_InstalledWithoutError = false;
        m_InstallationErrorReason = PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED;
        m_InstallationErrorMessage.clear();
        m_Failure = TFailureReason::invalidDocument(QStringLiteral("the build gives no way to fetch %1")
                                                        .arg(m_UnfetchableFiles.join(QStringLiteral(", "))));
        m_Failure.setFile(
            m_FileSystemHelper->getFullPath(m_InstallationBaseDirectory, m_UnfetchableFiles.first()),
            QString());
        emit downloadFinished(m_Package);
        return;
    }
    qInfo() << "onDownloadCompleted" << packageName() << " Thread: " << QThread::currentThreadId();
    m_InstalledWithoutError = true;
    m_InstallationErrorReason = PACKAGE_DOWNLOADER_ERROR_NONE;
    m_InstallationErrorMessage.clear();
    m_Failure = TFailureReason();
    emit downloadFinished(m_Package);
}

// The typed reason comes from the downloader, not from ErrorReason.
void TPackageInstallation::onDownloadFailed(EPackageDownloaderError ErrorReason) {
    qInfo() << "onDownloadFailed" << packageName() << " " << int(ErrorReason)
            << " Thread: " << QThread::currentThreadId();
    leaveDownloadPhase();
    m_InstalledWithoutError = false;
    m_InstallationErrorReason = ErrorReason;
    m_InstallationErrorMessage.clear();
    m_Failure = m_Downloader->failure();
    emit downloadFinished(m_Package);
}

void TPackageInstallation::verify(const TPackageConfigurationReader& configuration, bool forced) {
    // When verification is skipped, success is reported before verify returns and no lock is
    // taken.
    if (!forced && m_FileSystemHelper->launcherSettings()->skipVerification()) {
        onVerifyFinished(true);
        return;
    }
    runWithFolderLocked([this, configuration] { startVerificationLocked(configuration); });
}

void TPackageInstallation::verifyWhenLocked(TVerificationPreparation prepare) {
    runWithFolderLocked([this, prepare = std::move(prepare)] {
        TPackageConfigurationReader configuration;
        try {
            // The preparation runs under the lock; its std::runtime_error ends the run through
            // failLater, like a scan preparation.
            configuration = prepare();
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            failLater(message,
                      TFailureReason::fromIoErrorText(message, m_InstallationBaseDirectory.absolutePath()));
            return;
        }
        startVerificationLocked(configuration);
    });
}

void TPackageInstallation::startVerificationLocked(const TPackageConfigurationReader& configuration) {
    auto* watcher = new QFutureWatcher<bool>();
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        const bool result = watcher->result();
        delete watcher;
        onVerifyFinished(result);
    });
    const auto progress = [this](TFileSize done, TFileSize total) { emit verificationProgress(done, total); };
    watcher->setFuture(
        QtConcurrent::run([directory = m_InstallationBaseDirectory, helper = m_FileSystemHelper,
                           files = configuration.containedFiles(), progress] {
            return TPackageScanner::VerifyPackage(directory, helper, files, progress);
        }));
}

void TPackageInstallation::onVerifyFinished(bool Result) {
    qInfo() << "onVerifyFinished with " << (Result ? "true" : "false")
            << " Thread: " << QThread::currentThreadId();
    // The result replaces any earlier outcome of this run, including a download result.
    m_InstalledWithoutError = Result;
    m_InstallationErrorReason =
        Result ? PACKAGE_DOWNLOADER_ERROR_NONE : PACKAGE_DOWNLOADER_ERROR_VERIFICATION_FAILED;
    m_InstallationErrorMessage.clear();
    m_Failure = Result ? TFailureReason()
                       : TFailureReason(FAILURE_KIND_DIGEST_MISMATCH,
                                        QStringLiteral("a file of the package does not match the build"));
    emit verificationFinished(m_Package);
}

} // namespace quarn::launcher
