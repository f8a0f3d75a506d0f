#include "launcher/download/chunkwriter.h"

#include "launcher/environment/packagepathguard.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace quarn {
namespace launcher {

namespace {

void appendCheckLog(const QString& targetPath, quint64 offset, const char* text) {
    QFile log(targetPath + QStringLiteral(".log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.write(QByteArray::number(offset) + text + '\n');
    }
}

// A disk failure on a file, with the same text the rest of the engine writes for I/O errors and
// the operating system's reason on its own.
[[noreturn]] void failOn(const QFileDevice& device, const QString& reason) {
    const QString systemError = device.error() != QFileDevice::NoError ? device.errorString() : QString();
    QString text = QStringLiteral("I/O error on file '%1': %2").arg(device.fileName(), reason);
    if (!systemError.isEmpty() && systemError != reason) {
        text += QStringLiteral(" (%1)").arg(systemError);
    }
    throw TFailureError(TFailureReason::disk(device.fileName(), systemError, text));
}

// Writes all bytes, or fails with the reason: a short write (a full disk, a file size limit) sets
// no error, so the rest is written again to learn it.
void writeAll(QFileDevice& device, const char* data, qint64 size) {
    qint64 written = 0;
    while (written < size) {
        const qint64 more = device.write(data + written, size - written);
        if (more <= 0) {
            break;
        }
        written += more;
    }
    if (written != size) {
        failOn(device, QStringLiteral("couldn't write chunk file"));
    }
}

bool isSpoolName(const QString& name) {
    if (name.size() != shared::TSha256::DIGEST_SIZE * 2) {
        return false;
    }
    for (const QChar c : name) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

} // namespace

TChunkWriter::TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper)
    : m_filesystemHelper(std::move(filesystemHelper)) {}

void TChunkWriter::reset() {
    QMutexLocker locker(&m_pendingChunkMutex);
    m_pendingChunks.clear();
    m_chunksCachedInMemory = 0;
    m_files.clear();
}

void TChunkWriter::addUsage(const QByteArray& digest) {
    QMutexLocker locker(&m_pendingChunkMutex);
    auto pending = m_pendingChunks.find(digest);
    if (pending == m_pendingChunks.end()) {
        pending = m_pendingChunks.insert(digest, std::make_shared<TPendingChunk>());
    }
    pending.value()->addUsage();
}

int TChunkWriter::chunksCachedInMemory() const {
    QMutexLocker locker(&m_pendingChunkMutex);
    return m_chunksCachedInMemory;
}

bool TChunkWriter::allFilesWritten() const {
    for (const std::shared_ptr<TChunkedFileState>& state : m_files) {
        QMutexLocker locker(state->fileLock());
        if (!state->remainingChunks().empty()) {
            qWarning() << "File" << state->fileData().relativeLocalPath() << "still lacks"
                       << state->remainingChunks().size() << "chunks";
            return false;
        }
    }
    return true;
}

QString TChunkWriter::spoolFolderPath() const {
    return m_downloadDirectory.absoluteFilePath(QLatin1String(SPOOL_FOLDER_NAME));
}

QString TChunkWriter::spoolFilePath(const QByteArray& digest) const {
    return spoolFolderPath() + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
}

std::vector<QByteArray> TChunkWriter::spooledDigests() const {
    std::vector<QByteArray> digests;
    const QFileInfo folder(spoolFolderPath());
    if (!folder.isDir() || folder.isSymLink()) {
        return digests;
    }
    QMutexLocker locker(&m_pendingChunkMutex);
    const QStringList names = QDir(folder.filePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isSpoolName(name)) {
            continue;
        }
        const QByteArray digest = QByteArray::fromHex(name.toLatin1());
        if (m_pendingChunks.contains(digest)) {
            digests.push_back(digest);
        }
    }
    return digests;
}

void TChunkWriter::removeStaleSpoolFiles() const {
    const QString path = spoolFolderPath();
    const QFileInfo folder(path);
    if (folder.isSymLink() || (folder.exists() && !folder.isDir())) {
        // Not ours: a link is removed, never followed.
        QFile::remove(path);
        return;
    }
    if (!folder.isDir()) {
        return;
    }
    QDir spool(path);
    {
        QMutexLocker locker(&m_pendingChunkMutex);
        for (const QString& name :
             spool.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const bool needed =
                isSpoolName(name) && m_pendingChunks.contains(QByteArray::fromHex(name.toLatin1()));
            if (!needed && !spool.remove(name)) {
                qWarning() << "could not remove the spool file" << spool.filePath(name);
            }
        }
    }
    // Fails while anything is left in it, which is what should happen then.
    QDir().rmdir(path);
}

void TChunkWriter::write(const TChunkToDownload& chunk, const QByteArray& bytes, bool spooled) {
    qInfo() << "saveDownloadedData chunk " << chunk.chunkData().fileUrl()
            << " Thread: " << QThread::currentThreadId();
    bool setAsideDone = false;
    for (const std::shared_ptr<TChunkedFileState>& state : chunk.files()) {
        if (!state) {
            continue;
        }
        QMutexLocker fileLock(state->fileLock());
        try {
            writeIntoFile(chunk, bytes, *state, setAsideDone, spooled);
        } catch (const TFailureError&) {
            if (state->file().isOpen()) {
                state->file().close();
            }
            throw;
        } catch (const std::exception& error) {
            // Path checks and folder creation report plain runtime errors; they concern this file.
            if (state->file().isOpen()) {
                state->file().close();
            }
            const QString text = QString::fromUtf8(error.what());
            throw TFailureError(TFailureReason::disk(state->file().fileName(), QString(), text));
        }
    }
}

void TChunkWriter::writeIntoFile(const TChunkToDownload& chunk, const QByteArray& data,
                                 TChunkedFileState& state, bool& setAsideDone, bool spooled) {
    const QByteArray& digest = chunk.chunkData().unpackedFileMetadata().fileHash();
    QFile& target = state.file();
    const QString path = target.fileName();
    const TChunkInPackageVector& chunks = state.fileData().chunks();
    std::list<int>& remaining = state.remainingChunks();

    if (!state.isPrepared()) {
        state.setPrepared();
        // Nothing is written through a link: links and special files on the way are replaced, and
        // a real folder where the file belongs is never removed to make room.
        const EPackagePathKind kind = TPackagePathGuard::inspect(m_downloadDirectory, path);
        if (kind == PACKAGE_PATH_KIND_FOLDER) {
            throw TPackagePathGuard::folderInTheWayError(path);
        }
        if (remaining.size() == chunks.size()) {
            // Every chunk is new: whatever is there goes first.
            try {
                TPackagePathGuard::makeRoomForFile(m_downloadDirectory, path);
            } catch (const std::runtime_error&) {
                if (m_fileRemovalStrategy != FILE_REMOVAL_STRATEGY_MOVE_TO_BACKUP) {
                    throw;
                }
                m_filesystemHelper->moveFileOrDirectory(path, m_filesystemHelper->getFileBackupPath(path));
            }
        } else if (kind == PACKAGE_PATH_KIND_OTHER) {
            // The scan kept parts of a regular file here; something else has taken its place.
            failOn(target, QStringLiteral("couldn't open target file"));
        }
        TPackagePathGuard::createFoldersFor(m_downloadDirectory, path);
    }

    const std::vector<quint64> offsets = state.fileData().chunkOffsets();
    auto entry = remaining.begin();
    while (entry != remaining.end()) {
        const int index = *entry;
        const TChunkInPackage& chunkAtIndex = chunks[static_cast<size_t>(index)];
        const QByteArray& digestAtIndex = chunkAtIndex.unpackedFileMetadata().fileHash();
        const quint64 size = chunkAtIndex.unpackedFileMetadata().fileSize();
        const quint64 offset = offsets[static_cast<size_t>(index)];

        // Where the bytes come from: this task's data, or a copy set aside earlier (shared, not
        // copied).
        TPendingChunk::ELoadType source = TPendingChunk::LOAD_TYPE_NONE;
        QByteArray bytes;
        const bool straight = digestAtIndex == digest;
        if (straight) {
            bytes = data;
        } else {
            QString spoolFile;
            {
                QMutexLocker locker(&m_pendingChunkMutex);
                const auto found = m_pendingChunks.constFind(digestAtIndex);
                if (found != m_pendingChunks.constEnd()) {
                    source = found.value()->loadType();
                    if (source == TPendingChunk::LOAD_TYPE_MEMORY) {
                        bytes = found.value()->data();
                    }
                }
            }
            if (source == TPendingChunk::LOAD_TYPE_NONE) {
                qInfo() << "saveDownloadedData chunk " << chunkAtIndex.fileUrl() << " not found for " << path
                        << ". => Wait for chunk"
                        << " Thread: " << QThread::currentThreadId();
                break;
            }
            if (source == TPendingChunk::LOAD_TYPE_TEMPORARY_FILE) {
                // Spool files are written once before their type is set and only removed once
                // no place needs them, so reading needs no lock.
                QFile file(spoolFilePath(digestAtIndex));
                if (!file.open(QIODevice::ReadOnly)) {
                    failOn(file, QStringLiteral("couldn't open chunk file"));
                }
                bytes = file.readAll();
                if (static_cast<quint64>(bytes.size()) != size) {
                    failOn(file, QStringLiteral("couldn't read chunk file"));
                }
            }
        }

        if (!target.isOpen()) {
            if (!target.open(QIODevice::ReadWrite)) {
                failOn(target, QStringLiteral("couldn't open target file"));
            }
            if (m_chunkVerification && !state.wasOpened()) {
                QFile::remove(path + QStringLiteral(".log"));
            }
            state.setOpened();
        }

        if (m_chunkVerification) {
            // Verify once every kept chunk between the previous write and this one.
            quint64 position = state.writtenEnd();
            for (int previous = 0; previous < index; ++previous) {
                const quint64 end = offsets[static_cast<size_t>(previous) + 1];
                if (position >= end) {
                    continue;
                }
                const quint64 previousSize =
                    chunks[static_cast<size_t>(previous)].unpackedFileMetadata().fileSize();
                const qint64 fileSize = target.size();
                if (fileSize < 0 || position + previousSize > static_cast<quint64>(fileSize) ||
                    !target.seek(static_cast<qint64>(position))) {
                    failOn(target, QStringLiteral("invalid old chunk"));
                }
                const QByteArray kept = target.read(static_cast<qint64>(previousSize));
                if (static_cast<quint64>(kept.size()) != previousSize) {
                    failOn(target, QStringLiteral("invalid old chunk"));
                }
                if (shared::TSha256::hash(kept) !=
                    chunks[static_cast<size_t>(previous)].unpackedFileMetadata().fileHash()) {
                    appendCheckLog(path, position, ": check failed");
                    failOn(target, QStringLiteral("invalid hash"));
                }
                appendCheckLog(path, position, ": check succeeded");
                position += previousSize;
            }
            const bool correct = shared::TSha256::hash(bytes) == digestAtIndex;
            if (straight) {
                appendCheckLog(path, offset, correct ? ": write succeeded" : ": write failed");
            } else if (source == TPendingChunk::LOAD_TYPE_MEMORY) {
                appendCheckLog(path, offset, correct ? ": write cache correct" : ": write cache invalid");
            } else {
                if (!correct) {
                    appendCheckLog(path, offset, ": write tmp file invalid");
                    failOn(target, QStringLiteral("invalid hash"));
                }
                appendCheckLog(path, offset, ": write tmp file correct");
            }
        }
        if (!target.seek(static_cast<qint64>(offset))) {
            failOn(target, QStringLiteral("couldn't write chunk file"));
        }
        const char* how = straight                                    ? " to "
                          : source == TPendingChunk::LOAD_TYPE_MEMORY ? " from cache to "
                                                                      : " from temp file to ";
        qInfo() << "saveDownloadedData chunk " << chunkAtIndex.fileUrl() << how << path
                << " offset: " << offset << " Thread: " << QThread::currentThreadId();
        if (static_cast<quint64>(bytes.size()) < size) {
            failOn(target, QStringLiteral("couldn't write chunk file"));
        }
        writeAll(target, bytes.constData(), static_cast<qint64>(size));
        {
            // Every written place counts, so a copy is dropped as soon as no place needs it.
            QMutexLocker locker(&m_pendingChunkMutex);
            releaseUsageLocked(digestAtIndex);
        }
        state.setWrittenEnd(offset + size);
        entry = remaining.erase(entry);
    }

    // Closed after every walk: a file that waits for a missing chunk must not hold a descriptor,
    // since the first chunks of all files arrive before the later ones.
    if (target.isOpen()) {
        // Flushed first: closing clears the reason of a failed flush.
        if (!target.flush()) {
            failOn(target, QStringLiteral("couldn't write chunk file"));
        }
        target.close();
        if (target.error() != QFileDevice::NoError) {
            failOn(target, QStringLiteral("couldn't write chunk file"));
        }
    }
    if (remaining.empty()) {
        // The file keeps the mode of an old copy it was built on: the build's execute bit is set
        // or taken away here.
        m_filesystemHelper->applyExecutableBits(path, state.fileData().isExecutable());
        return;
    }
    if (setAsideDone) {
        return;
    }
    for (auto later = entry; later != remaining.end(); ++later) {
        if (chunks[static_cast<size_t>(*later)].unpackedFileMetadata().fileHash() == digest) {
            // Set aside under the file's lock, so that the task that closes the gap finds it.
            setAside(digest, data, spooled);
            setAsideDone = true;
            break;
        }
    }
}

void TChunkWriter::releaseUsageLocked(const QByteArray& digest) {
    const auto found = m_pendingChunks.find(digest);
    if (found == m_pendingChunks.end()) {
        return;
    }
    const std::shared_ptr<TPendingChunk> pending = found.value();
    pending->removeUsage();
    if (pending->used()) {
        return;
    }
    if (pending->loadType() == TPendingChunk::LOAD_TYPE_MEMORY) {
        pending->setData(QByteArray());
        --m_chunksCachedInMemory;
    }
    if (pending->loadType() != TPendingChunk::LOAD_TYPE_NONE) {
        QFile::remove(spoolFilePath(digest));
    }
    pending->setLoadType(TPendingChunk::LOAD_TYPE_NONE);
    m_pendingChunks.erase(found);
}

void TChunkWriter::setAside(const QByteArray& digest, const QByteArray& bytes, bool spooled) {
    std::shared_ptr<TPendingChunk> pending;
    bool inMemory = false;
    {
        QMutexLocker locker(&m_pendingChunkMutex);
        const auto found = m_pendingChunks.constFind(digest);
        if (found == m_pendingChunks.constEnd()) {
            throw std::runtime_error("couldn't find pending chunk");
        }
        pending = found.value();
        if (pending->loadType() != TPendingChunk::LOAD_TYPE_NONE || pending->isBeingSetAside()) {
            // Another download of the same content has already kept it.
            return;
        }
        pending->setBeingSetAside(true);
        // The count before it is raised decides, as it always has: up to maxCachedChunks() + 1
        // contents are held in memory.
        inMemory = m_chunksCachedInMemory <= m_maxCachedChunks;
        if (inMemory) {
            ++m_chunksCachedInMemory;
        }
    }
    // Written outside the mutex: other tasks go on placing their chunks meanwhile. Until the type
    // is set, nobody reads the file.
    try {
        if (!spooled) {
            writeSpoolFile(digest, bytes);
        }
    } catch (...) {
        QMutexLocker locker(&m_pendingChunkMutex);
        pending->setBeingSetAside(false);
        if (inMemory) {
            --m_chunksCachedInMemory;
        }
        throw;
    }
    QMutexLocker locker(&m_pendingChunkMutex);
    pending->setBeingSetAside(false);
    if (inMemory) {
        pending->setData(bytes);
        pending->setLoadType(TPendingChunk::LOAD_TYPE_MEMORY);
    } else {
        pending->setLoadType(TPendingChunk::LOAD_TYPE_TEMPORARY_FILE);
    }
}

void TChunkWriter::writeSpoolFile(const QByteArray& digest, const QByteArray& bytes) const {
    const QString folder = spoolFolderPath();
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        // Something else stands where the spool belongs; it is replaced, never followed.
        QFile::remove(folder);
    }
    if (!QDir().mkpath(folder)) {
        throw TFailureError(TFailureReason::disk(
            folder, QString(),
            QStringLiteral("I/O error on file '%1': couldn't create the spool folder").arg(folder)));
    }
    QFile file(spoolFilePath(digest));
    if (QFileInfo(file.fileName()).isSymLink()) {
        // Nothing is written through a link.
        QFile::remove(file.fileName());
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failOn(file, QStringLiteral("couldn't open chunk file"));
    }
    writeAll(file, bytes.constData(), bytes.size());
    // The flush, not the close, reports a failure with its reason.
    if (!file.flush()) {
        failOn(file, QStringLiteral("couldn't write chunk file"));
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        failOn(file, QStringLiteral("couldn't write chunk file"));
    }
}

} // namespace launcher
} // namespace quarn
