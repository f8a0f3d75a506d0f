/*
 * Finds wanted content in files already in the package, so the bytes need not be downloaded.
 * addRecordedFiles indexes each recorded file that is present with its recorded size by SHA-256
 * digest, as a whole-file range and as chunk ranges, through add, which caps and deduplicates
 * ranges per digest. setAsideFromChangingFiles is meant to run before files are rewritten: content
 * found only in files about to change is copied into a temporary file. fetch and createFile then
 * go through tryEachSource, which marks ranges that fail verification as damaged so mayHold and
 * later tries skip them. One mutex guards the index, the set-aside map and the damaged set.
 */
#include "launcher/installation/crossfilesources.h"

#include "launcher/environment/packagepathguard.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace quarn::launcher {

namespace {

// Bytes moved at a time when content is copied between files.
constexpr qint64 COPY_BLOCK_SIZE = 4 * 1024 * 1024;

// Copies size bytes at offset of the source to the sink's current position, hashing them on the
// way; true when every byte was read and written and the digest matches.
bool copyHashed(QFile& source, quint64 offset, quint64 size, QIODevice& sink, const QByteArray& digest) {
    // The offset must fit a signed 64-bit seek. The buffer is min(size, 4 MiB): a 10-byte range
    // allocates 10 bytes, while a 10 MiB range reuses 4 MiB over reads of 4, 4 and 2 MiB.
    if (offset > static_cast<quint64>(INT64_MAX) || !source.seek(static_cast<qint64>(offset)))
        return false;
    shared::TSha256 hash;
    QByteArray buffer(static_cast<int>(std::min<quint64>(size, COPY_BLOCK_SIZE)), Qt::Uninitialized);
    for (quint64 done = 0; done < size;) {
        const qint64 wanted = static_cast<qint64>(std::min<quint64>(size - done, COPY_BLOCK_SIZE));
        const qint64 read = source.read(buffer.data(), wanted);
        if (read != wanted)
            return false;
        hash.addData(buffer.constData(), read);
        if (sink.write(buffer.constData(), read) != read)
            return false;
        done += static_cast<quint64>(read);
    }
    // The digest is checked only after every byte went to the sink, so on false the sink may hold
    // unverified bytes. Callers undo this with cancelWriting or by resizing the set-aside file
    // back.
    return hash.result() == digest;
}

// A range is identified by path and offset only, for example "/p/a.bin:4096". Two ranges of
// different sizes at the same place share one damaged mark.
QString rangeKey(const TCrossFileSource& source) {
    return source.fullPath + QLatin1Char(':') + QString::number(source.offset);
}

} // namespace

// Content up to IN_MEMORY_LIMIT is read and hashed in memory; larger content is copied into a
// fresh temporary file while being hashed. On any failure the held bytes or file are dropped.
// m_Size is still set, though.
bool TVerifiedBytes::load(QFile& source, quint64 offset, quint64 size, const QByteArray& digest) {
    m_Size = size;
    m_Bytes.clear();
    m_File.reset();
    if (size <= IN_MEMORY_LIMIT) {
        m_Bytes.resize(static_cast<int>(size));
        if (offset > static_cast<quint64>(INT64_MAX) || !source.seek(static_cast<qint64>(offset)) ||
            source.read(m_Bytes.data(), static_cast<qint64>(size)) != static_cast<qint64>(size) ||
            shared::TSha256::hash(m_Bytes) != digest) {
            m_Bytes.clear();
            return false;
        }
        return true;
    }
    m_File = std::make_unique<QTemporaryFile>();
    if (!m_File->open() || !copyHashed(source, offset, size, *m_File, digest)) {
        m_File.reset();
        return false;
    }
    return true;
}

// Writes at the target's offset without hashing again, relying on load having verified the bytes.
// File-backed content is streamed back in 4 MiB blocks from the start of the temporary file.
bool TVerifiedBytes::writeTo(QFile& target, quint64 offset) {
    if (offset > static_cast<quint64>(INT64_MAX) || !target.seek(static_cast<qint64>(offset)))
        return false;
    if (!m_File)
        return static_cast<quint64>(target.write(m_Bytes)) == m_Size;
    if (!m_File->seek(0))
        return false;
    QByteArray buffer(static_cast<int>(COPY_BLOCK_SIZE), Qt::Uninitialized);
    for (quint64 done = 0; done < m_Size;) {
        const qint64 wanted = static_cast<qint64>(std::min<quint64>(m_Size - done, COPY_BLOCK_SIZE));
        if (m_File->read(buffer.data(), wanted) != wanted ||
            target.write(buffer.constData(), wanted) != wanted)
            return false;
        done += static_cast<quint64>(wanted);
    }
    return true;
}

TCrossFileSources::TCrossFileSources(const QDir& packageDirectory,
                                     std::shared_ptr<TLauncherFilesystemHelper> helper)
    : m_PackageDirectory(packageDirectory), m_Helper(std::move(helper)) {}

// Example: a 300-byte file recorded with three 100-byte chunks yields its whole range (0, 300)
// plus (0, 100), (100, 100) and (200, 100). Files that are missing, not regular or of another size
// are skipped entirely.
void TCrossFileSources::addRecordedFiles(const TFileInPackageVector& files,
                                         const TChunkInPackageVector& chunks) {
    for (const TFileInPackage& file : files) {
        const QString fullPath = m_Helper->getFullPath(m_PackageDirectory, file.relativeLocalPath());
        const quint64 size = file.unpackedFileMetadata().fileSize();
        // A file whose size differs from its record is not as recorded: none of its ranges is
        // worth reading.
        if (TPackagePathGuard::inspect(m_PackageDirectory, fullPath) != PACKAGE_PATH_KIND_FILE ||
            static_cast<quint64>(QFileInfo(fullPath).size()) != size)
            continue;
        add(file.unpackedFileMetadata().fileHash(), {fullPath, 0, size});
        if (file.chunkIndices().size() < 2)
            continue;
        try {
            const TChunkedFileInPackage chunked(file, chunks);
            const std::vector<quint64> offsets = chunked.chunkOffsets();
            for (size_t i = 0; i < chunked.chunks().size(); ++i) {
                const TFileMetadata& chunk = chunked.chunks()[i].unpackedFileMetadata();
                // The second test catches a quint64 overflow of offset plus size. The loop stops
                // at the first bad chunk and keeps the ranges before it.
                if (offsets[i] + chunk.fileSize() > size || offsets[i] + chunk.fileSize() < offsets[i])
                    break;
                add(chunk.fileHash(), {fullPath, offsets[i], chunk.fileSize()});
            }
        } catch (const std::out_of_range&) {
            // A record naming chunks it does not have offers none of them.
        }
    }
}

// Empty ranges and digests of the wrong length are ignored. Beyond MAXIMUM_SOURCES_PER_DIGEST,
// later ranges for that digest are dropped, and an exact repeat of path, offset and size is added
// once.
void TCrossFileSources::add(const QByteArray& digest, const TCrossFileSource& source) {
    if (source.size == 0 || digest.size() != shared::TSha256::DIGEST_SIZE)
        return;
    QMutexLocker locker(&m_Mutex);
    std::vector<TCrossFileSource>& sources = m_Sources[digest];
    if (static_cast<int>(sources.size()) >= MAXIMUM_SOURCES_PER_DIGEST)
        return;
    for (const TCrossFileSource& known : sources) {
        if (known.fullPath == source.fullPath && known.offset == source.offset && known.size == source.size)
            return;
    }
    sources.push_back(source);
}

// The path is inspected again at open time, so a file replaced by a link since indexing is not
// opened.
bool TCrossFileSources::openSource(const TCrossFileSource& source, QFile& file) const {
    if (TPackagePathGuard::inspect(m_PackageDirectory, source.fullPath) != PACKAGE_PATH_KIND_FILE)
        return false;
    file.setFileName(source.fullPath);
    return file.open(QIODevice::ReadOnly);
}

// m_ChangingFiles is replaced on each call. Each digest is handled once. Content with any
// size-matching source outside the changing files is skipped, since that source stays readable.
// Otherwise its changing sources are tried in order until one copies with a matching digest. If
// the temporary file cannot be opened, the remaining contents are not set aside.
void TCrossFileSources::setAsideFromChangingFiles(const QSet<QString>& changingFiles,
                                                  const std::vector<TFileMetadata>& wanted) {
    QMutexLocker locker(&m_Mutex);
    m_ChangingFiles = changingFiles;
    QSet<QByteArray> looked;
    for (const TFileMetadata& content : wanted) {
        const auto found = m_Sources.constFind(content.fileHash());
        if (found == m_Sources.constEnd() || looked.contains(content.fileHash()))
            continue;
        looked.insert(content.fileHash());
        std::vector<TCrossFileSource> changing;
        bool steady = false;
        for (const TCrossFileSource& source : found.value()) {
            if (source.size != content.fileSize())
                continue;
            if (m_ChangingFiles.contains(source.fullPath))
                changing.push_back(source);
            else
                steady = true;
        }
        if (steady || changing.empty())
            continue;
        if (!m_SetAsideFile.isOpen() && !m_SetAsideFile.open()) {
            qWarning() << "no temporary file for content moved between files: "
                       << m_SetAsideFile.errorString();
            return;
        }
        // Example: with 1000 bytes already set aside, a 300-byte content is written at 1000 to
        // 1299 and recorded as offset 1000, size 300. A failed source truncates the file back to
        // 1000 before the next is tried.
        const qint64 position = m_SetAsideFile.size();
        for (const TCrossFileSource& source : changing) {
            QFile file;
            if (openSource(source, file) && m_SetAsideFile.seek(position) &&
                copyHashed(file, source.offset, source.size, m_SetAsideFile, content.fileHash())) {
                m_SetAside.insert(content.fileHash(), {static_cast<quint64>(position), source.size});
                break;
            }
            qWarning() << "content of " << source.fullPath << " at " << source.offset
                       << " does not match its record; not reused";
            m_DamagedSources.insert(rangeKey(source));
            m_SetAsideFile.resize(position);
        }
    }
    // If the copies cannot be flushed, none of the set-aside ranges is offered.
    if (m_SetAsideFile.isOpen() && !m_SetAsideFile.flush())
        m_SetAside.clear();
}

// Uses the same filters as tryEachSource but opens nothing, so true only means a source is worth
// trying; it can still fail verification.
bool TCrossFileSources::mayHold(const TFileMetadata& content) const {
    if (content.fileSize() == 0)
        return false;
    QMutexLocker locker(&m_Mutex);
    const auto setAside = m_SetAside.constFind(content.fileHash());
    if (setAside != m_SetAside.constEnd() && setAside->size == content.fileSize())
        return true;
    const auto found = m_Sources.constFind(content.fileHash());
    if (found == m_Sources.constEnd())
        return false;
    return std::any_of(found->begin(), found->end(), [&](const TCrossFileSource& source) {
        return source.size == content.fileSize() && !m_ChangingFiles.contains(source.fullPath) &&
               !m_DamagedSources.contains(rangeKey(source));
    });
}

// Candidates are taken under the mutex, and the slow reads run after it is released. The set-aside
// copy, when present, is candidate 0. Only candidates that open count toward MAXIMUM_ATTEMPTS;
// those that cannot be opened are skipped without being marked damaged.
bool TCrossFileSources::tryEachSource(const TFileMetadata& content,
                                      const std::function<bool(QFile&, quint64)>& attempt) {
    if (content.fileSize() == 0)
        return false;
    std::vector<TCrossFileSource> candidates;
    {
        QMutexLocker locker(&m_Mutex);
        const auto setAside = m_SetAside.constFind(content.fileHash());
        if (setAside != m_SetAside.constEnd() && setAside->size == content.fileSize())
            candidates.push_back({m_SetAsideFile.fileName(), setAside->offset, setAside->size});
        const auto found = m_Sources.constFind(content.fileHash());
        if (found != m_Sources.constEnd()) {
            for (const TCrossFileSource& source : found.value()) {
                if (source.size == content.fileSize() && !m_ChangingFiles.contains(source.fullPath) &&
                    !m_DamagedSources.contains(rangeKey(source)))
                    candidates.push_back(source);
            }
        }
    }
    int attempts = 0;
    for (size_t i = 0; i < candidates.size() && attempts < MAXIMUM_ATTEMPTS; ++i) {
        const TCrossFileSource& source = candidates[i];
        QFile file;
        // The set-aside file lies outside the package folder and is the scan's own.
        const bool opened = (i == 0 && source.fullPath == m_SetAsideFile.fileName())
                                ? (file.setFileName(source.fullPath), file.open(QIODevice::ReadOnly))
                                : openSource(source, file);
        if (!opened)
            continue;
        ++attempts;
        if (attempt(file, source.offset))
            return true;
        qWarning() << "content of " << source.fullPath << " at " << source.offset
                   << " does not match its record; not reused";
        QMutexLocker locker(&m_Mutex);
        // The set-aside range is marked under its temporary file's name too, so it is not offered
        // again.
        m_DamagedSources.insert(rangeKey(source));
    }
    return false;
}

bool TCrossFileSources::fetch(const TFileMetadata& content, TVerifiedBytes& bytes) {
    return tryEachSource(content, [&](QFile& source, quint64 offset) {
        return bytes.load(source, offset, content.fileSize(), content.fileHash());
    });
}

// QSaveFile writes beside the target and replaces fullPath only on commit after the digest
// matched. A failed attempt is cancelled and leaves any existing file at fullPath as it was.
bool TCrossFileSources::createFile(const TFileMetadata& content, const QString& fullPath) {
    return tryEachSource(content, [&](QFile& source, quint64 offset) {
        QSaveFile target(fullPath);
        if (!target.open(QIODevice::WriteOnly))
            return false;
        if (!copyHashed(source, offset, content.fileSize(), target, content.fileHash())) {
            target.cancelWriting();
            return false;
        }
        return target.commit();
    });
}

} // namespace quarn::launcher
