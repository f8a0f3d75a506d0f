/*
 * Keeps file operations under a package folder by walking each path one component at a time with
 * lstat, so a link or special file is classified and never followed. TComponents splits a full
 * path into the cleaned package folder and the parts strictly below it, and pathUpTo rebuilds
 * prefixes of that path. inspect, makeRoomForFile, createFoldersFor and removeFile first check
 * every component before the last, then act on the last one. collectDropped recurses through
 * inspect to decide whether a folder holds only dropped files. Failed system calls become
 * std::runtime_error carrying the strerror text.
 */
#include "launcher/environment/packagepathguard.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::launcher {

namespace {

enum EEntryKind { ENTRY_MISSING, ENTRY_FILE, ENTRY_FOLDER, ENTRY_OTHER };

// lstat reports a link as itself, so a link to a file or folder is neither S_ISREG nor S_ISDIR and
// comes back as ENTRY_OTHER. Any lstat failure, not only a missing entry, counts as ENTRY_MISSING.
EEntryKind entryKind(const QString& path) {
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return ENTRY_MISSING;
    if (S_ISREG(status.st_mode))
        return ENTRY_FILE;
    if (S_ISDIR(status.st_mode))
        return ENTRY_FOLDER;
    return ENTRY_OTHER;
}

// Must be called right after the failing call, before anything else can overwrite errno. The
// message reads "I/O error on file 'path': what (reason)".
[[noreturn]] void throwWithErrno(const QString& what, const QString& path) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    throw std::runtime_error(
        QStringLiteral("I/O error on file '%1': %2 (%3)").arg(path, what, reason).toUtf8().toStdString());
}

// Removes the directory entry itself (a file, a link or a special file), never a link's target.
void unlinkEntry(const QString& path) {
    // ENOENT is accepted, so an entry that vanished between inspection and removal counts as
    // removed.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throwWithErrno(QStringLiteral("could not be removed"), path);
}

// The package folder and the path's components below it. Paths of the engine come from
// getFullPath and lie below the folder; anything else has no components and is refused.
struct TComponents {
    QString base;
    QStringList parts;
    bool inside = false;

    // Example: package folder /p and full path /p/a//b/./c clean to parts a, b, c with inside
    // true. /p itself, and /pq/x, which lacks the "/p/" prefix, leave inside false with no parts.
    // The endsWith check keeps a root folder "/" from getting "//".
    TComponents(const QDir& packageDirectory, const QString& fullPath) {
        base = QDir::cleanPath(packageDirectory.absolutePath());
        const QString full = QDir::cleanPath(fullPath);
        const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
        if (!full.startsWith(prefix) || full.size() == prefix.size())
            return;
        parts = full.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        inside = !parts.isEmpty();
    }

    // With the example parts, pathUpTo(0) is /p and pathUpTo(2) is /p/a/b. count must not exceed
    // parts.size().
    QString pathUpTo(int count) const {
        QString path = base;
        for (int i = 0; i < count; ++i) {
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            path += parts.at(i);
        }
        return path;
    }
};

void refuseOutside(const TComponents& components, const QString& fullPath) {
    if (!components.inside)
        throw std::runtime_error(QStringLiteral("The path '%1' does not lie inside the package folder.")
                                     .arg(fullPath)
                                     .toUtf8()
                                     .toStdString());
}

// Folders nested deeper than this are not looked into: the answer is then "not only dropped files".
constexpr int MAXIMUM_FOLDER_DEPTH = 64;

// Depth first: files are appended as they are met, and each folder only after its contents, so
// folders end up deepest first. On false the lists may hold partial results, which is why the
// public caller collects into local lists. Paths are joined with '/' and looked up in droppedFiles
// exactly as spelled.
bool collectDropped(const QDir& packageDirectory, const QString& folder, const QSet<QString>& droppedFiles,
                    QStringList& files, QStringList& folders, int depth) {
    // The top folder has depth 0, so anything nested more than 64 folders below it makes the whole
    // answer false.
    if (depth > MAXIMUM_FOLDER_DEPTH)
        return false;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Every entry goes through inspect, so a link anywhere in the tree is
        // PACKAGE_PATH_KIND_OTHER and ends the search with false.
        switch (TPackagePathGuard::inspect(packageDirectory, path)) {
        case PACKAGE_PATH_KIND_FILE:
            if (!droppedFiles.contains(path))
                return false;
            files << path;
            break;
        case PACKAGE_PATH_KIND_FOLDER:
            if (!collectDropped(packageDirectory, path, droppedFiles, files, folders, depth + 1))
                return false;
            break;
        case PACKAGE_PATH_KIND_MISSING:
        case PACKAGE_PATH_KIND_OTHER:
            return false;
        }
    }
    folders << folder;
    return true;
}

} // namespace

// The caller's lists are appended to only on success, so a false answer leaves them as they were.
bool TPackagePathGuard::collectFolderOfDroppedFiles(const QDir& packageDirectory, const QString& fullPath,
                                                    const QSet<QString>& droppedFiles, QStringList& files,
                                                    QStringList& folders) {
    if (inspect(packageDirectory, fullPath) != PACKAGE_PATH_KIND_FOLDER)
        return false;
    QStringList foundFiles;
    QStringList foundFolders;
    if (!collectDropped(packageDirectory, QDir::cleanPath(fullPath), droppedFiles, foundFiles, foundFolders,
                        0))
        return false;
    files += foundFiles;
    folders += foundFolders;
    return true;
}

bool TPackagePathGuard::removeFolderIfEmpty(const QDir& packageDirectory, const QString& fullPath) {
    if (inspect(packageDirectory, fullPath) != PACKAGE_PATH_KIND_FOLDER)
        return false;
    // rmdir itself refuses a folder that is not empty, which gives the "only when empty" rule
    // without listing the folder. Any failure, including errno, is reduced to false.
    return ::rmdir(QFile::encodeName(fullPath).constData()) == 0;
}

QString TPackagePathGuard::folderInTheWayMessage(const QString& fullPath) {
    return QStringLiteral("'%1' is a folder, but the package has a file there. Move the folder "
                          "elsewhere and try again.")
        .arg(QDir::toNativeSeparators(fullPath));
}

TFailureError TPackagePathGuard::folderInTheWayError(const QString& fullPath) {
    return TFailureError(TFailureReason::folderInTheWay(fullPath, folderInTheWayMessage(fullPath)));
}

// The first component before the last that is not a real folder decides the answer. Example: for
// /p/a/b, a link at a gives OTHER and a file at a gives MISSING; otherwise b is classified by
// itself.
EPackagePathKind TPackagePathGuard::inspect(const QDir& packageDirectory, const QString& fullPath) {
    const TComponents components(packageDirectory, fullPath);
    if (!components.inside)
        return PACKAGE_PATH_KIND_OTHER;
    const int count = components.parts.size();
    for (int i = 1; i < count; ++i) {
        switch (entryKind(components.pathUpTo(i))) {
        case ENTRY_FOLDER:
            continue;
        case ENTRY_MISSING:
            return PACKAGE_PATH_KIND_MISSING;
        case ENTRY_FILE:
            // A file where the path needs a folder: nothing can be below it.
            return PACKAGE_PATH_KIND_MISSING;
        case ENTRY_OTHER:
            return PACKAGE_PATH_KIND_OTHER;
        }
    }
    switch (entryKind(components.pathUpTo(count))) {
    case ENTRY_MISSING:
        return PACKAGE_PATH_KIND_MISSING;
    case ENTRY_FILE:
        return PACKAGE_PATH_KIND_FILE;
    case ENTRY_FOLDER:
        return PACKAGE_PATH_KIND_FOLDER;
    case ENTRY_OTHER:
        break;
    }
    return PACKAGE_PATH_KIND_OTHER;
}

void TPackagePathGuard::makeRoomForFile(const QDir& packageDirectory, const QString& fullPath) {
    const TComponents components(packageDirectory, fullPath);
    refuseOutside(components, fullPath);
    const int count = components.parts.size();
    for (int i = 1; i < count; ++i) {
        const QString folder = components.pathUpTo(i);
        switch (entryKind(folder)) {
        case ENTRY_FOLDER:
            continue;
        case ENTRY_MISSING:
        case ENTRY_FILE:
            // Nothing of the path exists below; a file in the way is dealt with when folders
            // are created for writing.
            return;
        // Removing the link or special file in place of a folder leaves nothing below it, so the
        // file's own path is already clear.
        case ENTRY_OTHER:
            unlinkEntry(folder);
            return;
        }
    }
    const QString path = components.pathUpTo(count);
    switch (entryKind(path)) {
    case ENTRY_MISSING:
        return;
    case ENTRY_FOLDER:
        // A real folder is never removed here. The error names it so the user can move it.
        throw folderInTheWayError(path);
    case ENTRY_FILE:
    case ENTRY_OTHER:
        unlinkEntry(path);
        return;
    }
}

void TPackagePathGuard::createFoldersFor(const QDir& packageDirectory, const QString& fullPath) {
    const TComponents components(packageDirectory, fullPath);
    refuseOutside(components, fullPath);
    // The package folder itself is made with mkpath, without the per-component lstat checks
    // applied below it. An existing folder is accepted even if mkpath reports failure.
    if (!QDir().mkpath(components.base) && !QDir(components.base).exists())
        throwWithErrno(QStringLiteral("Failed to create folder"), components.base);
    const int count = components.parts.size();
    // Only the components before the last are made folders; the last is the file itself.
    for (int i = 1; i < count; ++i) {
        const QString folder = components.pathUpTo(i);
        const QByteArray encoded = QFile::encodeName(folder);
        switch (entryKind(folder)) {
        case ENTRY_FOLDER:
            continue;
        case ENTRY_FILE:
            throw std::runtime_error(QStringLiteral("Failed to create folder: '%1'.")
                                         .arg(QDir::toNativeSeparators(folder))
                                         .toUtf8()
                                         .toStdString());
        case ENTRY_OTHER:
            // After the link or special file is removed, control falls through to mkdir so a real
            // folder takes its place.
            unlinkEntry(folder);
            break;
        case ENTRY_MISSING:
            break;
        }
        // Another task may create the same folder at the same time.
        if (::mkdir(encoded.constData(), 0777) != 0 &&
            !(errno == EEXIST && entryKind(folder) == ENTRY_FOLDER))
            throwWithErrno(QStringLiteral("Failed to create folder"), folder);
    }
}

// True means nothing is left at the path: a missing component, or a file where a folder should be,
// means the target cannot exist. False means a real folder, or a link on the way, was left alone.
bool TPackagePathGuard::removeFile(const QDir& packageDirectory, const QString& fullPath) {
    const TComponents components(packageDirectory, fullPath);
    if (!components.inside)
        return false;
    const int count = components.parts.size();
    for (int i = 1; i < count; ++i) {
        const EEntryKind kind = entryKind(components.pathUpTo(i));
        if (kind == ENTRY_MISSING || kind == ENTRY_FILE)
            return true;
        if (kind == ENTRY_OTHER)
            return false;
    }
    const QString path = components.pathUpTo(count);
    switch (entryKind(path)) {
    case ENTRY_MISSING:
        return true;
    case ENTRY_FOLDER:
        return false;
    case ENTRY_FILE:
    case ENTRY_OTHER:
        unlinkEntry(path);
        return true;
    }
    return true;
}

} // namespace quarn::launcher
