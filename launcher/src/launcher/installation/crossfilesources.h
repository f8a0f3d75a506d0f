#pragma once

#include "launcher/configuration/packageconfiguration.h"
#include "launcher/environment/launcherfilesystemhelper.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <vector>

namespace quarn::launcher {

// A range of a file of the current installation that should hold the content with a given digest:
// a chunk or a whole file as the recorded configuration lists it, or a chunk that the scan's own
// cutting found on disk.
struct TCrossFileSource {
    QString fullPath;
    quint64 offset = 0;
    quint64 size = 0;
};

// The bytes of one unit taken from another file, already checked against the unit's digest: in
// memory up to IN_MEMORY_LIMIT, beyond it in a temporary file.
class TVerifiedBytes {
public:
    static constexpr quint64 IN_MEMORY_LIMIT = 16 * 1024 * 1024;

    // Reads size bytes at offset of the source; true when all were read and their SHA-256 is the
    // digest.
    bool load(QFile& source, quint64 offset, quint64 size, const QByteArray& digest);
    // Writes the loaded bytes into the target at the offset; false when a write fails.
    bool writeTo(QFile& target, quint64 offset);

private:
    QByteArray m_Bytes;
    std::unique_ptr<QTemporaryFile> m_File;
    quint64 m_Size = 0;
};

// Content of the current installation that files of a new build can take over instead of
// downloading it: files the build drops, renamed files, content moved from one file into another.
//
// The scan fills the index before it changes anything (from the recorded configuration, whose
// ranges are only candidates, and from its own cutting), then names the files it is about to
// change. Content that only such files hold is copied aside into a temporary file before the scan
// writes (setAsideFromChangingFiles); every other source is read while the scan writes, since
// nothing changes it until the deletion phase. Whatever is copied is read through the package
// path guard (regular files below real folders of the package only) and checked against the
// digest before it is written anywhere, so a source damaged after the recording is not used.
class TCrossFileSources {
public:
    // Sources kept per digest and sources tried per copy: a hostile record cannot make the scan
    // read the same content again and again.
    static constexpr int MAXIMUM_SOURCES_PER_DIGEST = 8;
    static constexpr int MAXIMUM_ATTEMPTS = 4;

    TCrossFileSources(const QDir& packageDirectory, std::shared_ptr<TLauncherFilesystemHelper> helper);

    // Every file of the recorded configuration that is a regular file of the package with its
    // recorded size: the whole file and each of its chunks.
    void addRecordedFiles(const TFileInPackageVector& files, const TChunkInPackageVector& chunks);
    // One range; thread-safe.
    void add(const QByteArray& digest, const TCrossFileSource& source);

    // Called once, after all reading and before any writing of the scan: the files in
    // changingFiles will be rewritten or removed. For every wanted content that no other file
    // holds, a checked copy is taken from one of them into a temporary file.
    void setAsideFromChangingFiles(const QSet<QString>& changingFiles,
                                   const std::vector<TFileMetadata>& wanted);

    // Whether any source may hold the content (not yet checked).
    bool mayHold(const TFileMetadata& content) const;
    // A checked copy of the content from a file that does not change, or from the set-aside
    // copies; false when no source holds it intact. Thread-safe.
    bool fetch(const TFileMetadata& content, TVerifiedBytes& bytes);
    // Creates the file at fullPath (its folders exist, nothing is in its place) with the content,
    // written to a temporary name first and renamed into place once checked; false (and no file)
    // when no source holds the content intact. Thread-safe.
    bool createFile(const TFileMetadata& content, const QString& fullPath);

private:
    struct TSetAside {
        quint64 offset = 0;
        quint64 size = 0;
    };
    // Tries the sources of the content (set-aside copy first) with attempt, which gets the open
    // source and the offset, until one succeeds.
    bool tryEachSource(const TFileMetadata& content, const std::function<bool(QFile&, quint64)>& attempt);
    bool openSource(const TCrossFileSource& source, QFile& file) const;

    QDir m_PackageDirectory;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;
    mutable QMutex m_Mutex;
    QHash<QByteArray, std::vector<TCrossFileSource>> m_Sources;
    QSet<QString> m_ChangingFiles;
    QSet<QString> m_DamagedSources; // "path:offset" of ranges that failed their check
    QTemporaryFile m_SetAsideFile;
    QHash<QByteArray, TSetAside> m_SetAside;
};

} // namespace quarn::launcher
