#include "launcher/installation/packagescan.h"

#include "launcher/environment/packagepathguard.h"
#include "launcher/installation/chunking.h"
#include "launcher/installation/crossfilesources.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace quarn::launcher {

namespace {

// Bytes read at a time when a whole file is hashed.
constexpr qint64 HASH_BLOCK_SIZE = 4 * 1024 * 1024;
// A chunk is moved inside its file in one piece. Chunks are cut at most 16 MiB long; a larger
// size in a document is not trusted with an allocation and the chunk is downloaded instead.
constexpr quint64 MAXIMUM_RELOCATED_CHUNK_SIZE = 256ull * 1024 * 1024;

enum EReuseState { REUSE_STATE_MISSING = 0, REUSE_STATE_IN_PLACE = 1, REUSE_STATE_ELSEWHERE = 2 };

// What the scan does to one file of the new build once every file has been read.
enum EFilePlan {
    FILE_PLAN_KEEP = 0,     // the whole file is already right
    FILE_PLAN_RELOCATE = 1, // chunks stay or move inside the file; the rest comes from elsewhere
    FILE_PLAN_REPLACE = 2,  // nothing of the old file is used
};

struct TReuseRecord {
    int state = REUSE_STATE_MISSING;
    quint64 sourceOffset = 0;
    quint64 targetOffset = 0;
    quint64 size = 0;
    bool savedAside = false;
};

class TFileScan;

// Shared by the six workers of one scan; the mutex guards the position in the work list, the
// byte counter and the failure.
struct TScanState {
    QMutex mutex;
    std::vector<TFileInPackage> workList;
    std::vector<std::unique_ptr<TFileScan>> scans; // one per entry of the work list
    size_t nextIndex = 0;
    TFileSize bytesScanned = 0;
    TFileSize bytesTotal = 0;
    bool fastScan = false;
    TFileInPackageVector localFiles; // fast scan only, sorted by path
    TChunkInPackageVector localChunks;
    const TChunkInPackageVector* serverChunks = nullptr;
    QDir packageDirectory;
    std::shared_ptr<TLauncherFilesystemHelper> fileSystemHelper;
    TScanProgressCallback progress;
    QString failure;
    TFailureReason failureReason;
    // Content of other files of the installation; null when reuse across files is off.
    std::unique_ptr<TCrossFileSources> crossFileSources;
    // Paths of files of the new build where a folder of dropped files stands; it is removed before
    // anything is written, so the scan sees nothing there.
    QSet<QString> clearedPaths;

    void addScannedBytes(quint64 size) {
        QMutexLocker locker(&mutex);
        bytesScanned += size;
        if (progress)
            progress(bytesScanned, bytesTotal);
    }

    void fail(const QString& message, const QString& path) {
        fail(TFailureReason::fromIoErrorText(message, path));
    }

    void fail(const TFailureReason& reason) {
        QMutexLocker locker(&mutex);
        if (failure.isEmpty()) {
            failure = reason.text();
            failureReason = reason;
        }
        nextIndex = workList.size();
    }

    // The index of the next entry of the work list for a worker of the current phase, or false
    // when none is left (or the scan failed).
    bool takeNext(size_t& index) {
        QMutexLocker locker(&mutex);
        if (nextIndex >= workList.size())
            return false;
        index = nextIndex++;
        return true;
    }
};

struct TWorkerResult {
    TFileToDownloadVector files;
    QStringList unfetchableFiles;
};

// Size and SHA-256 of a whole file; an empty digest when it cannot be read. The caller has made
// sure that the path is a regular file of the package (not a link, FIFO or device).
void hashWholeFile(const QString& path, quint64& size, QByteArray& digest) {
    const QFileInfo info(path);
    size = info.isFile() ? static_cast<quint64>(info.size()) : 0;
    digest.clear();
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return;
    shared::TSha256 hash;
    QByteArray buffer(HASH_BLOCK_SIZE, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return;
        if (read == 0)
            break;
        hash.addData(buffer.constData(), read);
    }
    digest = hash.result();
}

bool readAt(QFile& file, quint64 offset, quint64 size, QByteArray& bytes) {
    if (size > MAXIMUM_RELOCATED_CHUNK_SIZE || !file.seek(static_cast<qint64>(offset)))
        return false;
    bytes = file.read(static_cast<qint64>(size));
    return static_cast<quint64>(bytes.size()) == size;
}

bool writeAt(QFile& file, quint64 offset, const QByteArray& bytes) {
    return file.seek(static_cast<qint64>(offset)) && file.write(bytes) == bytes.size();
}

bool rangesOverlap(quint64 firstOffset, quint64 firstSize, quint64 secondOffset, quint64 secondSize) {
    return firstOffset < secondOffset + secondSize && secondOffset < firstOffset + firstSize;
}

// One file of the new build. The scan reads every file first (analyse: what is in place, what is
// elsewhere in the same file, what other files offer) and only then changes any (apply), so that a
// file can take content over from another file before that one is rewritten or removed.
class TFileScan {
public:
    TFileScan(TScanState& state, const TFileInPackage& entry)
        : m_State(state), m_Entry(entry),
          m_FullPath(state.fileSystemHelper->getFullPath(state.packageDirectory, entry.relativeLocalPath())),
          m_ChunkedFile(entry, *state.serverChunks) {}

    void analyse() {
        // Only a regular file below real folders of the package is read or changed in place. A
        // link or special file is replaced (the entry itself is removed, never what it points to);
        // a real folder where the build has a file is an error that names it.
        m_Kind = TPackagePathGuard::inspect(m_State.packageDirectory, m_FullPath);
        if (m_Kind == PACKAGE_PATH_KIND_FOLDER) {
            if (!m_State.clearedPaths.contains(m_FullPath))
                throw TPackagePathGuard::folderInTheWayError(m_FullPath);
            m_Kind = PACKAGE_PATH_KIND_MISSING;
        }
        if (m_Entry.chunkIndices().size() < 2)
            wholeFileCheck();
        else
            chunkReuse();
    }

    void apply(TWorkerResult& result) {
        const size_t filesBefore = result.files.size();
        const int unfetchableBefore = result.unfetchableFiles.size();
        if (m_Plan == FILE_PLAN_RELOCATE)
            relocateAndCollect(result);
        else if (m_Plan == FILE_PLAN_REPLACE)
            replaceFile(result);
        // A file that is complete without a download (unchanged, moved into place, taken from
        // other files) gets the build's execute bit here, set or taken away; the chunk writer does
        // the same for the files it completes.
        bool complete = result.unfetchableFiles.size() == unfetchableBefore;
        for (size_t i = filesBefore; complete && i < result.files.size(); ++i)
            complete = result.files[i].chunksToDownload().empty();
        if (complete &&
            TPackagePathGuard::inspect(m_State.packageDirectory, m_FullPath) == PACKAGE_PATH_KIND_FILE)
            m_State.fileSystemHelper->applyExecutableBits(m_FullPath, m_Entry.isExecutable());
    }

    const QString& fullPath() const { return m_FullPath; }

    // True when apply() rewrites, shortens or removes the file on disk.
    bool changesFile() const {
        if (m_Kind != PACKAGE_PATH_KIND_FILE || m_Plan == FILE_PLAN_KEEP)
            return false;
        if (m_Plan == FILE_PLAN_REPLACE)
            return true;
        if (static_cast<quint64>(QFileInfo(m_FullPath).size()) != m_Entry.unpackedFileMetadata().fileSize())
            return true;
        return std::any_of(m_Records.begin(), m_Records.end(),
                           [](const TReuseRecord& record) { return record.state != REUSE_STATE_IN_PLACE; });
    }

    // The content apply() may take from other files: what the old file does not hold.
    void addWantedContent(std::vector<TFileMetadata>& wanted) const {
        if (m_Plan == FILE_PLAN_KEEP)
            return;
        if (m_Entry.chunkIndices().size() < 2) {
            wanted.push_back(m_Entry.unpackedFileMetadata());
            return;
        }
        const TChunkInPackageVector& chunks = m_ChunkedFile.chunks();
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (m_Plan == FILE_PLAN_REPLACE || m_Records[i].state == REUSE_STATE_MISSING)
                wanted.push_back(chunks[i].unpackedFileMetadata());
        }
    }

private:
    void wholeFileCheck() {
        quint64 size = 0;
        QByteArray digest;
        if (m_Kind == PACKAGE_PATH_KIND_FILE)
            hashWholeFile(m_FullPath, size, digest);
        m_State.addScannedBytes(size);
        if (m_State.crossFileSources)
            m_State.crossFileSources->add(digest, {m_FullPath, 0, size});
        if (TFileMetadata(size, digest) == m_Entry.unpackedFileMetadata()) {
            qInfo() << "reuseable file found " << m_Entry.relativeLocalPath()
                    << " Thread: " << QThread::currentThreadId();
            m_Plan = FILE_PLAN_KEEP;
            return;
        }
        m_Plan = FILE_PLAN_REPLACE;
    }

    void chunkReuse() {
        const TChunkInPackageVector& chunks = m_ChunkedFile.chunks();
        m_Records.assign(chunks.size(), TReuseRecord());
        const std::vector<quint64> targetOffsets = m_ChunkedFile.chunkOffsets();

        quint64 currentOffset = 0;
        bool foundAnything = false;
        auto matcher = [&](const QByteArray& digest, quint64 size) {
            m_State.addScannedBytes(size);
            for (size_t i = 0; i < chunks.size(); ++i) {
                TReuseRecord& record = m_Records[i];
                if (record.state == REUSE_STATE_IN_PLACE)
                    continue;
                if (record.state == REUSE_STATE_ELSEWHERE && targetOffsets[i] != currentOffset)
                    continue;
                if (chunks[i].unpackedFileMetadata().fileHash() != digest)
                    continue;
                if (targetOffsets[i] == currentOffset) {
                    record.state = REUSE_STATE_IN_PLACE;
                    qInfo() << "reuseable chunk on correct position found " << chunks[i].fileUrl().toString()
                            << " file: " << m_FullPath << " offset: " << targetOffsets[i]
                            << " Thread: " << QThread::currentThreadId();
                } else if (record.state == REUSE_STATE_MISSING) {
                    record.state = REUSE_STATE_ELSEWHERE;
                    record.sourceOffset = currentOffset;
                    record.targetOffset = targetOffsets[i];
                    record.size = chunks[i].unpackedFileMetadata().fileSize();
                    qInfo() << "reuseable chunk on wrong position found " << chunks[i].fileUrl().toString()
                            << " file: " << m_FullPath << " source offset: " << currentOffset
                            << " target offset: " << targetOffsets[i]
                            << " Thread: " << QThread::currentThreadId();
                }
                foundAnything = true;
            }
            currentOffset += size;
        };

        const auto local =
            m_State.fastScan
                ? m_State.localFiles.findByFilenameWhenSortedByFilename(m_Entry.relativeLocalPath())
                : m_State.localFiles.end();
        // Fast scan: trust the recorded configuration and read nothing. A file that is missing or
        // whose size differs from its record is certainly not as recorded; it is read instead, so
        // that no chunk of it counts as in place without its bytes.
        const bool readable = m_Kind == PACKAGE_PATH_KIND_FILE;
        const bool recordMatchesSize =
            readable && local != m_State.localFiles.end() &&
            static_cast<quint64>(QFileInfo(m_FullPath).size()) == local->unpackedFileMetadata().fileSize();
        if (recordMatchesSize && local->chunkIndices().size() >= 2) {
            for (int index : local->chunkIndices()) {
                if (index < 0 || static_cast<size_t>(index) >= m_State.localChunks.size())
                    break;
                const TFileMetadata& metadata =
                    m_State.localChunks[static_cast<size_t>(index)].unpackedFileMetadata();
                matcher(metadata.fileHash(), metadata.fileSize());
            }
        } else if (readable) {
            // The chunks found on disk may serve other files of the new build as well.
            TCrossFileSources* sources = m_State.crossFileSources.get();
            splitIntoChunks(DEFAULT_CHUNK_AVERAGE, m_FullPath.toUtf8().toStdString(),
                            [&](const char* data, quint64 length) {
                                const QByteArray digest =
                                    shared::TSha256::hash(data, static_cast<qint64>(length));
                                if (sources)
                                    sources->add(digest, {m_FullPath, currentOffset, length});
                                matcher(digest, length);
                            });
        }
        m_Plan = foundAnything ? FILE_PLAN_RELOCATE : FILE_PLAN_REPLACE;
    }

    // Moves the chunks found elsewhere to their offsets inside the old file. Every moved chunk is
    // checked against its digest on the way: a chunk whose bytes cannot be read, do not match or
    // cannot be written is downloaded instead, so no chunk counts as in place without its bytes.
    // Chunks the old file does not hold are then copied in from other files where they can be.
    void relocateAndCollect(TWorkerResult& result) {
        TFileToDownload fileToDownload(m_ChunkedFile);
        const TChunkInPackageVector& chunks = m_ChunkedFile.chunks();
        QFile oldFile(m_FullPath);
        bool oldFileOpen = false;
        QTemporaryFile temporaryFile;
        bool temporaryFileOpen = false;
        quint64 temporaryPosition = 0;
        auto openOldFile = [&] {
            if (!oldFileOpen)
                oldFileOpen = oldFile.open(QIODevice::ReadWrite);
            return oldFileOpen;
        };
        auto openTemporaryFile = [&] {
            if (!temporaryFileOpen)
                temporaryFileOpen = temporaryFile.open();
            return temporaryFileOpen;
        };

        for (size_t i = 0; i < chunks.size(); ++i) {
            TReuseRecord& record = m_Records[i];
            if (record.state != REUSE_STATE_ELSEWHERE)
                continue;
            // Save aside every later source that this move would overwrite.
            for (size_t j = i + 1; j < chunks.size(); ++j) {
                TReuseRecord& later = m_Records[j];
                if (later.state != REUSE_STATE_ELSEWHERE || later.savedAside ||
                    !rangesOverlap(later.sourceOffset, later.size, record.targetOffset, record.size))
                    continue;
                QByteArray bytes;
                if (openOldFile() && readAt(oldFile, later.sourceOffset, later.size, bytes) &&
                    openTemporaryFile() && writeAt(temporaryFile, temporaryPosition, bytes)) {
                    later.sourceOffset = temporaryPosition;
                    later.savedAside = true;
                    temporaryPosition += static_cast<quint64>(bytes.size());
                } else {
                    later.state = REUSE_STATE_MISSING;
                }
            }
            QByteArray bytes;
            const bool moved = openOldFile() &&
                               readAt(record.savedAside ? temporaryFile : oldFile, record.sourceOffset,
                                      record.size, bytes) &&
                               shared::TSha256::hash(bytes) == chunks[i].unpackedFileMetadata().fileHash() &&
                               writeAt(oldFile, record.targetOffset, bytes);
            if (moved) {
                record.state = REUSE_STATE_IN_PLACE;
                continue;
            }
            qWarning() << "moving chunk failed, downloading it instead " << chunks[i].fileUrl().toString()
                       << " file: " << m_FullPath;
            record.state = REUSE_STATE_MISSING;
        }

        // Every chunk of the old file is where it belongs now: the ranges still missing can take
        // content from other files without overwriting anything still needed.
        const std::vector<quint64> offsets = m_ChunkedFile.chunkOffsets();
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (m_Records[i].state != REUSE_STATE_MISSING)
                continue;
            if (copyFromOtherFile(i, offsets[i], oldFile, openOldFile))
                m_Records[i].state = REUSE_STATE_IN_PLACE;
            else
                fileToDownload.addChunk(static_cast<int>(i));
        }

        const quint64 newSize = m_Entry.unpackedFileMetadata().fileSize();
        if (static_cast<quint64>(QFileInfo(m_FullPath).size()) > newSize) {
            if (!openOldFile())
                shared::throwRuntimeError(oldFile, oldFile.errorString());
            if (!oldFile.resize(static_cast<qint64>(newSize)))
                shared::throwRuntimeError(oldFile, oldFile.errorString());
        }
        if (oldFileOpen) {
            if (!oldFile.flush())
                shared::throwRuntimeError(oldFile, oldFile.errorString());
            oldFile.close();
        }
        result.files.push_back(std::move(fileToDownload));
    }

    // Copies chunk i from another file of the installation into the target at the offset.
    template <typename TOpen>
    bool copyFromOtherFile(size_t i, quint64 offset, QFile& target, TOpen& openTarget) {
        if (!m_State.crossFileSources)
            return false;
        const TChunkInPackage& chunk = m_ChunkedFile.chunks()[i];
        TVerifiedBytes bytes;
        if (!m_State.crossFileSources->fetch(chunk.unpackedFileMetadata(), bytes))
            return false;
        if (!openTarget() || !bytes.writeTo(target, offset)) {
            qWarning() << "writing chunk taken from another file failed, downloading it instead "
                       << chunk.fileUrl().toString() << " file: " << m_FullPath;
            return false;
        }
        qInfo() << "reuseable chunk from another file found " << chunk.fileUrl().toString()
                << " file: " << m_FullPath << " offset: " << offset
                << " Thread: " << QThread::currentThreadId();
        return true;
    }

    // Builds the file anew from other files of the installation where they hold its content.
    // False when they hold none of it (nothing has been created then).
    bool buildFromOtherFiles(TWorkerResult& result) {
        if (!m_State.crossFileSources)
            return false;
        if (m_Entry.chunkIndices().size() < 2) {
            if (!m_State.crossFileSources->mayHold(m_Entry.unpackedFileMetadata()))
                return false;
            TPackagePathGuard::createFoldersFor(m_State.packageDirectory, m_FullPath);
            if (!m_State.crossFileSources->createFile(m_Entry.unpackedFileMetadata(), m_FullPath))
                return false;
            qInfo() << "reuseable file from another file found " << m_Entry.relativeLocalPath()
                    << " Thread: " << QThread::currentThreadId();
            return true;
        }
        const TChunkInPackageVector& chunks = m_ChunkedFile.chunks();
        const std::vector<quint64> offsets = m_ChunkedFile.chunkOffsets();
        QFile file(m_FullPath);
        bool fileOpen = false;
        auto openFile = [&] {
            if (!fileOpen) {
                TPackagePathGuard::createFoldersFor(m_State.packageDirectory, m_FullPath);
                fileOpen = file.open(QIODevice::ReadWrite);
            }
            return fileOpen;
        };
        TFileToDownload fileToDownload(m_ChunkedFile);
        bool copiedAny = false;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (copyFromOtherFile(i, offsets[i], file, openFile))
                copiedAny = true;
            else
                fileToDownload.addChunk(static_cast<int>(i));
        }
        if (fileOpen) {
            if (!file.flush())
                shared::throwRuntimeError(file, file.errorString());
            file.close();
        }
        if (!copiedAny)
            return false;
        result.files.push_back(std::move(fileToDownload));
        return true;
    }

    void replaceFile(TWorkerResult& result) {
        TPackagePathGuard::makeRoomForFile(m_State.packageDirectory, m_FullPath);
        if (buildFromOtherFiles(result))
            return;
        const TChunkedFileInPackage unit =
            m_Entry.fullChunk().fileUrl().isEmpty() ? m_ChunkedFile : TChunkedFileInPackage(m_Entry);
        if (unit.chunks().empty()) {
            // Nothing can be fetched for this file. An empty file needs no data at all.
            const TFileMetadata& expected = m_Entry.unpackedFileMetadata();
            if (expected.fileSize() == 0 && (expected.fileHash().isEmpty() ||
                                             expected.fileHash() == shared::TSha256::hash(QByteArray()))) {
                TPackagePathGuard::createFoldersFor(m_State.packageDirectory, m_FullPath);
                m_State.fileSystemHelper->writeFileAtomically(m_FullPath, QByteArray());
                return;
            }
            qWarning() << "no source to download file from " << m_Entry.relativeLocalPath();
            result.unfetchableFiles.append(m_Entry.relativeLocalPath());
            return;
        }
        TFileToDownload fileToDownload(unit);
        for (size_t k = 0; k < unit.chunks().size(); ++k)
            fileToDownload.addChunk(static_cast<int>(k));
        result.files.push_back(std::move(fileToDownload));
    }

    TScanState& m_State;
    const TFileInPackage& m_Entry;
    const QString m_FullPath;
    const TChunkedFileInPackage m_ChunkedFile;
    std::vector<TReuseRecord> m_Records;
    EPackagePathKind m_Kind = PACKAGE_PATH_KIND_MISSING;
    EFilePlan m_Plan = FILE_PLAN_REPLACE;
};

QString fullPathOf(const TScanState& state, size_t index) {
    return state.fileSystemHelper->getFullPath(state.packageDirectory,
                                               state.workList[index].relativeLocalPath());
}

// Runs one phase of the scan over the work list; a file that fails ends the scan.
void runPhase(TScanState* state, const std::function<void(size_t)>& step) {
    size_t index = 0;
    while (state->takeNext(index)) {
        try {
            step(index);
        } catch (const TFailureError& error) {
            qWarning() << "scan of file failed: " << state->workList[index].relativeLocalPath()
                       << " exception: " << error.what();
            state->fail(error.reason());
        } catch (const std::exception& exception) {
            qWarning() << "scan of file failed: " << state->workList[index].relativeLocalPath()
                       << " exception: " << exception.what();
            state->fail(QString::fromUtf8(exception.what()), fullPathOf(*state, index));
        } catch (...) {
            state->fail(
                QStringLiteral("The scan of '%1' failed.").arg(state->workList[index].relativeLocalPath()),
                fullPathOf(*state, index));
        }
    }
}

void analyseWorker(TScanState* state) {
    runPhase(state, [state](size_t index) {
        auto scan = std::make_unique<TFileScan>(*state, state->workList[index]);
        scan->analyse();
        state->scans[index] = std::move(scan);
    });
}

TWorkerResult applyWorker(TScanState* state) {
    TWorkerResult result;
    runPhase(state, [state, &result](size_t index) {
        if (state->scans[index])
            state->scans[index]->apply(result);
    });
    return result;
}

// Dropped files of the recorded build that stand in the way of the new build: a dropped file where
// the new build needs a folder (an old "x", a new "x/y"), and a folder that holds only dropped files
// (and folders that do the same) where the new build has a file (an old "x/y", a new "x"). A folder
// that holds anything else stays, and the scan reports it as in the way.
struct TDroppedFilesInTheWay {
    QStringList files;   // removed before the scan writes anything
    QStringList folders; // removed after them, deepest first
};

// The folders above each path, up to (not including) the package folder.
QSet<QString> foldersAbove(const QDir& packageDirectory, const QStringList& fullPaths) {
    const QString base = QDir::cleanPath(packageDirectory.absolutePath());
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QSet<QString> folders;
    for (const QString& fullPath : fullPaths) {
        for (QString folder = QFileInfo(fullPath).path();
             folder.startsWith(prefix) && !folders.contains(folder); folder = QFileInfo(folder).path())
            folders.insert(folder);
    }
    return folders;
}

TDroppedFilesInTheWay findDroppedFilesInTheWay(const QDir& packageDirectory, const QStringList& newFiles,
                                               const QSet<QString>& droppedFiles,
                                               const QSet<QString>& foldersOfDroppedFiles,
                                               QSet<QString>& clearedPaths) {
    TDroppedFilesInTheWay inTheWay;
    const QString base = QDir::cleanPath(packageDirectory.absolutePath());
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QSet<QString> taken;
    for (const QString& fullPath : newFiles) {
        for (QString folder = QFileInfo(fullPath).path(); folder.startsWith(prefix);
             folder = QFileInfo(folder).path()) {
            if (droppedFiles.contains(folder) && !taken.contains(folder) &&
                TPackagePathGuard::inspect(packageDirectory, folder) == PACKAGE_PATH_KIND_FILE) {
                taken.insert(folder);
                inTheWay.files << folder;
            }
        }
        if (foldersOfDroppedFiles.contains(fullPath) &&
            TPackagePathGuard::collectFolderOfDroppedFiles(packageDirectory, fullPath, droppedFiles,
                                                           inTheWay.files, inTheWay.folders))
            clearedPaths.insert(fullPath);
    }
    return inTheWay;
}

// Shared by the six workers of one verification.
struct TVerificationState {
    QMutex mutex;
    std::deque<TFileInPackage> workList;
    TFileSize bytesVerified = 0;
    TFileSize bytesTotal = 0;
    bool result = true;
    QDir packageDirectory;
    std::shared_ptr<TLauncherFilesystemHelper> fileSystemHelper;
    TScanProgressCallback progress;

    void setFailed() {
        QMutexLocker locker(&mutex);
        result = false;
    }
};

// True when the file matches its digest; false ends this worker.
bool verifyOneFile(TVerificationState& state, const TFileInPackage& entry, const QString& fullPath) {
    // A link or special file is not the package's file, whatever it leads to.
    if (TPackagePathGuard::inspect(state.packageDirectory, fullPath) != PACKAGE_PATH_KIND_FILE) {
        qWarning() << "verification of file " << fullPath << " failed: not a regular file";
        return false;
    }
    QFile file(fullPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly))
        return false;
    shared::TSha256 hash;
    QByteArray buffer(TPackageScanner::VERIFICATION_BLOCK_SIZE, '\0');
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return false;
        if (read == 0)
            break;
        hash.addData(buffer.constData(), read);
        QMutexLocker locker(&state.mutex);
        state.bytesVerified += static_cast<TFileSize>(read);
        if (state.progress)
            state.progress(state.bytesVerified, state.bytesTotal);
    }
    if (hash.result() != entry.unpackedFileMetadata().fileHash()) {
        qWarning() << "verification of file " << fullPath << " failed";
        return false;
    }
    // The content is the build's; its execute bit is made the build's too (a failure to change it
    // fails the verification).
    state.fileSystemHelper->applyExecutableBits(fullPath, entry.isExecutable());
    qInfo() << "verification of file " << fullPath << " successfully"
            << " Thread: " << QThread::currentThreadId();
    return true;
}

void verificationWorker(TVerificationState* state) {
    try {
        for (;;) {
            TFileInPackage entry;
            {
                QMutexLocker locker(&state->mutex);
                if (state->workList.empty() || !state->result)
                    return;
                entry = std::move(state->workList.front());
                state->workList.pop_front();
            }
            const QString fullPath =
                state->fileSystemHelper->getFullPath(state->packageDirectory, entry.relativeLocalPath());
            bool verified = false;
            try {
                verified = verifyOneFile(*state, entry, fullPath);
            } catch (const std::exception& exception) {
                qWarning() << "verification of files crashed in file: " << fullPath
                           << " exception: " << exception.what();
            }
            if (!verified) {
                state->setFailed();
                return;
            }
        }
    } catch (const std::exception& exception) {
        qWarning() << "verification of files crashed. exception: " << exception.what();
        state->setFailed();
    } catch (...) {
        qWarning() << "verification of files crashed ";
        state->setFailed();
    }
}

} // namespace

TPackageDifference TPackageScanner::FindDifferencesBetweenLocalPackageAndServerPackage(
    const QDir& packageDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper,
    const TPackageConfigurationReader& serverConfiguration,
    const TPackageConfigurationReader& localConfiguration, bool fastScan,
    const TScanProgressCallback& progress, bool crossFileReuse) {
    TPackageDifference difference;
    for (const TFileInPackage& localFile : localConfiguration.containedFiles()) {
        if (serverConfiguration.findFileByRelativePath(localFile.relativeLocalPath()) ==
            serverConfiguration.containedFiles().end())
            difference.filesToDelete.push_back(localFile);
    }
    FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
        serverConfiguration.containedFiles(), serverConfiguration.containedChunks(),
        localConfiguration.containedFiles(), localConfiguration.containedChunks(), fastScan, packageDirectory,
        fileSystemHelper, progress, difference, crossFileReuse);
    return difference;
}

void TPackageScanner::FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
    const TFileInPackageVector& serverFiles, const TChunkInPackageVector& serverChunks,
    const TFileInPackageVector& localFiles, const TChunkInPackageVector& localChunks, bool fastScan,
    const QDir& packageDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper,
    const TScanProgressCallback& progress, TPackageDifference& difference, bool crossFileReuse) {
    TScanState state;
    state.serverChunks = &serverChunks;
    state.packageDirectory = packageDirectory;
    state.fileSystemHelper = fileSystemHelper;
    state.progress = progress;
    state.fastScan = fastScan;
    TDroppedFilesInTheWay droppedFilesInTheWay;
    try {
        // Two entries for one file (the same path, or "a//b" and "a/b") would have two workers
        // rewrite it at once; the configuration's first entry decides, the others are left out.
        QSet<QString> fullPaths;
        QStringList newFiles;
        for (const TFileInPackage& file : serverFiles) {
            const QString fullPath =
                fileSystemHelper->getFullPath(packageDirectory, file.relativeLocalPath());
            if (fullPaths.contains(fullPath)) {
                qWarning() << "file listed twice, the first entry is used: " << file.relativeLocalPath();
                continue;
            }
            fullPaths.insert(fullPath);
            newFiles << fullPath;
            if (TPackagePathGuard::inspect(packageDirectory, fullPath) == PACKAGE_PATH_KIND_FILE)
                state.bytesTotal += static_cast<TFileSize>(QFileInfo(fullPath).size());
            state.workList.push_back(file);
        }
        std::stable_sort(state.workList.begin(), state.workList.end(),
                         [](const TFileInPackage& a, const TFileInPackage& b) {
                             return a.unpackedFileMetadata().fileSize() > b.unpackedFileMetadata().fileSize();
                         });
        state.scans.resize(state.workList.size());
        if (fastScan) {
            state.localFiles = localFiles;
            state.localFiles.sortByLocalFilename();
            state.localChunks = localChunks;
        }
        if (crossFileReuse) {
            state.crossFileSources = std::make_unique<TCrossFileSources>(packageDirectory, fileSystemHelper);
            state.crossFileSources->addRecordedFiles(localFiles, localChunks);
        }
        if (!difference.filesToDelete.empty()) {
            QSet<QString> droppedFiles;
            QStringList droppedPaths;
            for (const TFileInPackage& file : difference.filesToDelete) {
                const QString fullPath =
                    fileSystemHelper->getFullPath(packageDirectory, file.relativeLocalPath());
                droppedFiles.insert(fullPath);
                droppedPaths << fullPath;
            }
            const QSet<QString> foldersOfDroppedFiles = foldersAbove(packageDirectory, droppedPaths);
            droppedFilesInTheWay = findDroppedFilesInTheWay(packageDirectory, newFiles, droppedFiles,
                                                            foldersOfDroppedFiles, state.clearedPaths);
            // Folders that only dropped files needed go once the deletion has emptied them.
            const QSet<QString> foldersOfNewFiles = foldersAbove(packageDirectory, newFiles);
            QStringList emptied;
            for (const QString& folder : foldersOfDroppedFiles) {
                if (!foldersOfNewFiles.contains(folder) && !state.clearedPaths.contains(folder))
                    emptied << folder;
            }
            std::sort(emptied.begin(), emptied.end(), [](const QString& a, const QString& b) {
                const int depthA = a.count(QLatin1Char('/'));
                const int depthB = b.count(QLatin1Char('/'));
                return depthA != depthB ? depthA > depthB : a < b;
            });
            difference.foldersToRemoveWhenEmpty = emptied;
        }
    } catch (const std::exception& exception) {
        difference.failure = QString::fromUtf8(exception.what());
        difference.failureReason =
            TFailureReason::fromIoErrorText(difference.failure, packageDirectory.absolutePath());
        return;
    }

    // First every file is read; nothing on disk changes yet.
    std::vector<QFuture<void>> analysers;
    for (int i = 0; i < WORKER_COUNT; ++i)
        analysers.push_back(QtConcurrent::run(analyseWorker, &state));
    // Waiting runs a worker that has not started yet in this thread, so a small pool still completes.
    for (QFuture<void>& analyser : analysers)
        analyser.waitForFinished();
    if (!state.failure.isEmpty()) {
        difference.failure = state.failure;
        difference.failureReason = state.failureReason;
        return;
    }

    // Content that only files about to change (or dropped files in the way) hold is copied aside
    // before they change.
    if (state.crossFileSources) {
        try {
            QSet<QString> changingFiles;
            for (const QString& file : droppedFilesInTheWay.files)
                changingFiles.insert(file);
            std::vector<TFileMetadata> wanted;
            for (const std::unique_ptr<TFileScan>& scan : state.scans) {
                if (!scan)
                    continue;
                if (scan->changesFile())
                    changingFiles.insert(scan->fullPath());
                scan->addWantedContent(wanted);
            }
            state.crossFileSources->setAsideFromChangingFiles(changingFiles, wanted);
        } catch (const std::exception& exception) {
            difference.failure = QString::fromUtf8(exception.what());
            return;
        }
    }

    // Dropped files in the way of the new build go before anything is written.
    if (!droppedFilesInTheWay.files.isEmpty()) {
        try {
            for (const QString& file : droppedFilesInTheWay.files) {
                qInfo() << "removing dropped file in the way of the new build " << file;
                TPackagePathGuard::removeFile(packageDirectory, file);
            }
            // A folder that cannot be removed is reported as in the way when its file is written.
            for (const QString& folder : droppedFilesInTheWay.folders)
                TPackagePathGuard::removeFolderIfEmpty(packageDirectory, folder);
        } catch (const std::exception& exception) {
            difference.failure = QString::fromUtf8(exception.what());
            difference.failureReason =
                TFailureReason::fromIoErrorText(difference.failure, packageDirectory.absolutePath());
            return;
        }
        const QSet<QString> removed(droppedFilesInTheWay.files.begin(), droppedFilesInTheWay.files.end());
        TFileInPackageVector stillToDelete;
        for (const TFileInPackage& file : difference.filesToDelete) {
            if (!removed.contains(fileSystemHelper->getFullPath(packageDirectory, file.relativeLocalPath())))
                stillToDelete.push_back(file);
        }
        difference.filesToDelete = stillToDelete;
    }

    // Then each file is changed by one worker.
    state.nextIndex = 0;
    std::vector<QFuture<TWorkerResult>> workers;
    for (int i = 0; i < WORKER_COUNT; ++i)
        workers.push_back(QtConcurrent::run(applyWorker, &state));
    for (QFuture<TWorkerResult>& worker : workers) {
        TWorkerResult result = worker.result();
        for (TFileToDownload& file : result.files) {
            if (!file.chunksToDownload().empty())
                difference.filesToDownload.push_back(std::move(file));
        }
        difference.unfetchableFiles += result.unfetchableFiles;
    }
    difference.failure = state.failure;
    difference.failureReason = state.failureReason;
}

bool TPackageScanner::VerifyPackage(const QDir& packageDirectory,
                                    const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper,
                                    const TFileInPackageVector& files,
                                    const TScanProgressCallback& progress) {
    qInfo() << "VerifyPackage: " << packageDirectory.absolutePath()
            << " Thread: " << QThread::currentThreadId();
    TVerificationState state;
    state.packageDirectory = packageDirectory;
    state.fileSystemHelper = fileSystemHelper;
    state.progress = progress;
    for (const TFileInPackage& file : files) {
        state.workList.push_back(file);
        state.bytesTotal += file.unpackedFileMetadata().fileSize();
    }
    std::vector<QFuture<void>> workers;
    for (int i = 0; i < WORKER_COUNT; ++i)
        workers.push_back(QtConcurrent::run(verificationWorker, &state));
    for (QFuture<void>& worker : workers)
        worker.waitForFinished();
    return state.result;
}

} // namespace quarn::launcher
