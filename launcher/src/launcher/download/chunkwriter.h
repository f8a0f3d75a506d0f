#pragma once

#include "launcher/download/downloaditems.h"
#include "launcher/download/failurereason.h"
#include "launcher/environment/launcherfilesystemhelper.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class QFileDevice;

namespace quarn {
namespace launcher {

// How a target file that must be rewritten from scratch is got out of the way.
enum EFileRemovalStrategy {
    FILE_REMOVAL_STRATEGY_REMOVE = 0,
    // Remove; if that fails, move the file to its ".old" backup path instead (files of the
    // running launcher cannot always be removed).
    FILE_REMOVAL_STRATEGY_MOVE_TO_BACKUP = 1,
};

// The writing side of a download run: places the verified content of a chunk into every file
// that uses it, strictly front to back, and sets aside content that arrives before its place can
// be reached. It keeps the positions (each file's remaining chunks and where its last write
// ended), the set-aside chunks with their usage counts, and opens each target only for one walk.
//
// Set-aside content always goes into the spool folder inside the package folder (one file per
// content, named by the lower-case hex digest of its unpacked bytes), so that a run killed before
// the content could be placed loses nothing; up to maxCachedChunks() + 1 contents are also kept
// in memory, so that placing them later needs no read. A spool file is removed as soon as every
// place of its content is written.
//
// write() may run on several threads at once: each file has its own lock, the set-aside chunks
// share one.
class TChunkWriter {
public:
    // The folder at the top of a package folder that holds set-aside chunks during a run.
    static constexpr char SPOOL_FOLDER_NAME[] = ".chunk-spool";

    explicit TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper);
    TChunkWriter(const TChunkWriter&) = delete;
    TChunkWriter& operator=(const TChunkWriter&) = delete;

    void setDownloadDirectory(const QDir& directory) { m_downloadDirectory = directory; }
    const QDir& downloadDirectory() const { return m_downloadDirectory; }
    void setFileRemovalStrategy(EFileRemovalStrategy strategy) { m_fileRemovalStrategy = strategy; }
    void setMaxCachedChunks(int maximum) { m_maxCachedChunks = maximum; }
    int maxCachedChunks() const { return m_maxCachedChunks; }
    void setChunkVerification(bool enabled) { m_chunkVerification = enabled; }

    // Forgets every file and set-aside chunk of an earlier run (its spool files stay).
    void reset();
    // A file of this run, and one place at which a content must be written (in any file).
    void addFile(const std::shared_ptr<TChunkedFileState>& file) { m_files.push_back(file); }
    void addUsage(const QByteArray& digest);

    // Writes the chunk's content (already decoded and checked against its digest) into every
    // file that needs it; throws TFailureError with a disk failure naming the file. With
    // spooled set, the content is known to lie in its spool file already.
    void write(const TChunkToDownload& chunk, const QByteArray& bytes, bool spooled = false);

    // Set-aside copies currently held in memory.
    int chunksCachedInMemory() const;
    // True when every place of every file has been written.
    bool allFilesWritten() const;

    QString spoolFolderPath() const;
    QString spoolFilePath(const QByteArray& digest) const;
    // Contents still needed somewhere whose spool file is present (digests).
    std::vector<QByteArray> spooledDigests() const;
    // Removes every spool file whose content is no longer needed by this run (all of them when
    // nothing is needed) and the folder itself when it is then empty.
    void removeStaleSpoolFiles() const;

private:
    void writeIntoFile(const TChunkToDownload& chunk, const QByteArray& bytes, TChunkedFileState& state,
                       bool& setAsideDone, bool spooled);
    // Under the pending-chunk mutex: one place of the content was written; releases its kept
    // copy (memory and spool file) when no place needs it any more.
    void releaseUsageLocked(const QByteArray& digest);
    void setAside(const QByteArray& digest, const QByteArray& bytes, bool spooled);
    void writeSpoolFile(const QByteArray& digest, const QByteArray& bytes) const;

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    QDir m_downloadDirectory;
    EFileRemovalStrategy m_fileRemovalStrategy = FILE_REMOVAL_STRATEGY_REMOVE;
    int m_maxCachedChunks = 100;
    bool m_chunkVerification = false;
    std::vector<std::shared_ptr<TChunkedFileState>> m_files;
    mutable QMutex m_pendingChunkMutex;
    QHash<QByteArray, std::shared_ptr<TPendingChunk>> m_pendingChunks;
    int m_chunksCachedInMemory = 0;
};

} // namespace launcher
} // namespace quarn
