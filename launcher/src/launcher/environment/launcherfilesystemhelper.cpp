/*
 * Resolves where the launcher's files live and carries out its file operations, mostly by
 * delegating to a shared TFileSystemHelper and creating a file's folder before writes. The
 * constructor registers the compiled-in settings resource and picks the settings file: a copy
 * beside the executable wins, otherwise the one in the resource is read. The remaining methods
 * work on paths alone. They find the bundle from the executable folder's suffix, remove and move
 * entries treating links as links, change execute bits through lstat and chmod, and keep a link to
 * the launcher executable in the per-user data folder.
 */
#include "launcher/environment/launcherfilesystemhelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

// Resources compiled into a static library must be registered explicitly, outside any namespace.
static void initialiseSettingsResource() {
    Q_INIT_RESOURCE(settings);
}

namespace quarn::launcher {

const char LOCAL_CONFIGURATION_BACKUP_NAME[] = "launchermetadata.json";

namespace {
const QString BACKUP_SUFFIX = QStringLiteral(".old");
const QString SETTINGS_FILE_NAME = QStringLiteral("launchersettings.ini");
const QString SETTINGS_RESOURCE_PREFIX = QStringLiteral(":/settings/");
const QString BUNDLE_MARKER = QStringLiteral("Contents/MacOS");
} // namespace

TLauncherFilesystemHelper::TLauncherFilesystemHelper() {
    // Registration comes first so that the resource fallback path below can be opened by
    // TLauncherSettings.
    initialiseSettingsResource();
    QString settingsPath =
        m_FileSystemHelper.combinePath({QCoreApplication::applicationDirPath(), SETTINGS_FILE_NAME});
    // A settings file next to the executable takes precedence; the built-in copy is read only when
    // that file is missing.
    if (!m_FileSystemHelper.fileExists(settingsPath))
        settingsPath = SETTINGS_RESOURCE_PREFIX + SETTINGS_FILE_NAME;
    m_Settings = std::make_shared<TLauncherSettings>(settingsPath);
}

QDir TLauncherFilesystemHelper::applicationBaseDirectoryFor(const QDir& executableDirectory) {
    const QString path = executableDirectory.absolutePath();
    // Example: '/Apps/Foo.app/Contents/MacOS' ends with the marker, so going two levels up gives
    // '/Apps/Foo.app'; any other folder is returned unchanged.
    if (path.endsWith(BUNDLE_MARKER, Qt::CaseInsensitive))
        return QDir(QDir::cleanPath(path + QStringLiteral("/../..")));
    return executableDirectory;
}

QDir TLauncherFilesystemHelper::getApplicationBaseDirectory() const {
    return applicationBaseDirectoryFor(QDir(QCoreApplication::applicationDirPath()));
}

QDir TLauncherFilesystemHelper::getWritableBaseDirectory() const {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QDir TLauncherFilesystemHelper::getOrCreatePackagesDirectory() const {
    return m_FileSystemHelper.getOrCreateDirectory(
        getFullPath(getWritableBaseDirectory(), m_Settings->packageSubdirectoryName()));
}

QString TLauncherFilesystemHelper::getFullPath(const QDir& directory, const QString& relativePath) const {
    return m_FileSystemHelper.getCleanedFullPathRelativeTo(directory, relativePath);
}

QString TLauncherFilesystemHelper::getMainConfigurationPath() const {
    return getFullPath(getWritableBaseDirectory(), QString::fromLatin1(LOCAL_CONFIGURATION_BACKUP_NAME));
}

QString TLauncherFilesystemHelper::getLauncherExecutablePath() const {
    return QCoreApplication::applicationFilePath();
}

QByteArray TLauncherFilesystemHelper::loadBinaryFileIfExisting(const QString& path) const {
    return m_FileSystemHelper.loadBinaryFileWithPathIfExisting(path);
}

void TLauncherFilesystemHelper::writeBinaryFileWithPath(const QString& path, const QByteArray& data) const {
    createDirectoryIfNotExists(path);
    m_FileSystemHelper.writeBinaryFileWithPath(path, data);
}

void TLauncherFilesystemHelper::writeFileAtomically(const QString& path, const QByteArray& data) const {
    createDirectoryIfNotExists(path);
    m_FileSystemHelper.writeFileAtomically(path, data);
}

bool TLauncherFilesystemHelper::fileExists(const QString& path) const {
    return m_FileSystemHelper.fileExists(path);
}

void TLauncherFilesystemHelper::removeFileOrDirectory(const QString& path) const {
    const QFileInfo info(path);
    // A link to a folder is not treated as a folder here: the link itself is deleted as a file,
    // and the folder it points to is left alone. exists() follows links, so a dangling link
    // reports false; the isSymLink test keeps it deletable.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        m_FileSystemHelper.deleteFileWithPath(path);
}

void TLauncherFilesystemHelper::moveFileOrDirectory(const QString& sourcePath,
                                                    const QString& targetPath) const {
    // Both tests are needed because exists() is false for a dangling link, which is still moved.
    if (!QFileInfo(sourcePath).exists() && !QFileInfo(sourcePath).isSymLink())
        return;
    // The target is cleared first because QFile::rename does not overwrite an existing entry.
    removeFileOrDirectory(targetPath);
    QFile::rename(sourcePath, targetPath);
}

QString TLauncherFilesystemHelper::getFileBackupPath(const QString& path) const {
    return path + BACKUP_SUFFIX;
}

void TLauncherFilesystemHelper::deleteBackupFilesInDirectory(const QString& directoryPath) const {
    for (const shared::TLocalFileInfo& file : m_FileSystemHelper.getListOfFilesForDirectory(directoryPath)) {
        // Only names ending in '.old' with exactly that letter case match.
        if (file.getLocalFilename().endsWith(BACKUP_SUFFIX, Qt::CaseSensitive))
            m_FileSystemHelper.deleteFileWithPath(file.getCompleteFilepath());
    }
}

void TLauncherFilesystemHelper::createDirectoryIfNotExists(const QString& path) const {
    m_FileSystemHelper.getOrCreateDirectory(QFileInfo(path).absolutePath());
}

void TLauncherFilesystemHelper::setExecutableBits(const QString& path) const {
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                    QFileDevice::ExeOther);
}

void TLauncherFilesystemHelper::applyExecutableBits(const QString& path, bool executable) const {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    // lstat rather than stat, so a link is examined itself and, not being a regular file, is left
    // alone; a path that cannot be examined is skipped without an error.
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const mode_t executeBits = S_IXUSR | S_IXGRP | S_IXOTH;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, which
    // chmod does not take.
    const mode_t mode = status.st_mode & 07777;
    const mode_t wanted = executable ? (mode | executeBits) : (mode & ~executeBits);
    // Example: 0644 with executable true becomes 0755, and 0755 with false becomes 0644; 0755 with
    // true needs no chmod call at all.
    if (wanted == mode)
        return;
    if (::chmod(encoded.constData(), wanted) != 0)
        throw std::runtime_error(
            QStringLiteral("I/O error on file '%1': the execute permission could not be %2 (%3)")
                .arg(path, executable ? QStringLiteral("set") : QStringLiteral("removed"),
                     QString::fromLocal8Bit(std::strerror(errno)))
                .toUtf8()
                .toStdString());
}

void TLauncherFilesystemHelper::createSymbolicLinkToLauncherExecutable() const {
    const QString target = getLauncherExecutablePath();
    const QString link = m_FileSystemHelper.combinePath(
        {getWritableBaseDirectory().absolutePath(), QFileInfo(target).fileName()});
    const QFileInfo linkInfo(link);
    // Because exists() follows links, a working link lands in the first branch and a dangling one
    // in the second; either way it is removed and recreated to point at the current executable.
    if (linkInfo.exists()) {
        // Something real (a file or folder of that name) is never replaced by the link.
        if (!linkInfo.isSymLink())
            return;
        QFile::remove(link);
    } else if (linkInfo.isSymLink()) {
        QFile::remove(link); // a dangling link
    }
    QFile::link(target, link);
}

} // namespace quarn::launcher
