#include "launcher/installation/launcherselfupdater.h"

#include "launcher/installation/packagemarkers.h"
#include "launcher/version.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace quarn::launcher {

namespace {

const QString STAGING_SUFFIX = QStringLiteral(".update");

[[noreturn]] void throwFileError(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("I/O error on file '%1': %2").arg(path, reason).toStdString());
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Exchanges two folders in one step: each path holds one of them at every moment.
bool exchangeFolders(const QString& first, const QString& second) {
    const QByteArray from = QFile::encodeName(first), to = QFile::encodeName(second);
#if defined(__APPLE__)
    return ::renamex_np(from.constData(), to.constData(), RENAME_SWAP) == 0;
#elif defined(__linux__)
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0;
#else
    errno = ENOTSUP;
    return false;
#endif
}

// Copies one entry (without following links) and, for a folder, everything below it, with the
// permissions of each file.
void copyEntry(const QString& source, const QString& target) {
    const QFileInfo info(source);
    if (info.isSymLink()) {
        QFile::remove(target);
        if (::symlink(QFile::encodeName(info.symLinkTarget()).constData(),
                      QFile::encodeName(target).constData()) != 0)
            throwFileError(target, QStringLiteral("could not create the link: ") + systemError());
        return;
    }
    if (info.isDir()) {
        if (!QDir().mkpath(target))
            throwFileError(target, QStringLiteral("could not create the folder"));
        const QDir folder(source);
        for (const QString& name :
             folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            copyEntry(folder.filePath(name), target + QLatin1Char('/') + name);
        return;
    }
    if (!info.isFile())
        return; // special files are no part of a launcher
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throwFileError(target, QStringLiteral("could not copy '%1'").arg(source));
    QFile::setPermissions(target, QFile::permissions(source));
}

} // namespace

TLauncherSelfUpdater::TLauncherSelfUpdater(const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper)
    : m_FileSystemHelper(fileSystemHelper) {}

TLauncherSelfUpdater::~TLauncherSelfUpdater() = default;

void TLauncherSelfUpdater::setLauncherLocation(const QDir& bundleDirectory, const QString& executablePath) {
    m_BundleDirectory = bundleDirectory;
    m_ExecutablePath = executablePath;
    m_LocationSet = true;
}

QDir TLauncherSelfUpdater::bundleDirectory() const {
    return m_LocationSet ? m_BundleDirectory : m_FileSystemHelper->getApplicationBaseDirectory();
}

QString TLauncherSelfUpdater::executablePath() const {
    return m_LocationSet ? m_ExecutablePath : m_FileSystemHelper->getLauncherExecutablePath();
}

QString TLauncherSelfUpdater::stagingPath() const {
    return QDir::cleanPath(bundleDirectory().absolutePath()) + STAGING_SUFFIX;
}

bool TLauncherSelfUpdater::isInsideBundle() const {
    const QDir executableFolder = QFileInfo(executablePath()).absoluteDir();
    const QString bundlePath = QDir::cleanPath(bundleDirectory().absolutePath());
    return QDir::cleanPath(executableFolder.absolutePath()) != bundlePath &&
           QDir::cleanPath(
               TLauncherFilesystemHelper::applicationBaseDirectoryFor(executableFolder).absolutePath()) ==
               bundlePath;
}

bool TLauncherSelfUpdater::isLauncherToDate(const TPackageConfigurationReader* configuration) const {
    if (!configuration)
        return true;
    return configuration->packageVersion() == LAUNCHER_VERSION;
}

void TLauncherSelfUpdater::startSelfUpdate(const std::shared_ptr<TPackage>& package) {
    if (!package)
        return;
    qInfo() << "startSelfUpdate " << package->packageName() << " Thread: " << QThread::currentThreadId();
    if (m_UpdateRunning) {
        qWarning() << "startSelfUpdate: an update is already running";
        return;
    }
    m_UpdateRunning = true;
    // Asked before the bundle is exchanged: the application keeps the path from its first answer,
    // and the restart starts the program at that path, the new build after the exchange.
    const QString executable = executablePath();
    if (!isInsideBundle()) {
        // Without a bundle there is no folder that could be replaced as a whole, and files of other
        // programs may share the executable's folder.
        qCritical() << "Updating Orvane Online failed: the launcher" << executable
                    << "does not run from an application bundle";
        finish(&TLauncherSelfUpdater::updateFailed);
        return;
    }
    m_InstallationManager = std::make_unique<TInstallationManager>(nullptr, m_FileSystemHelper);
    m_InstallationManager->setLauncherPackageDirectory(QDir(stagingPath()));
    connect(m_InstallationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
    connect(m_InstallationManager.get(), &TInstallationManager::diskAccessFailed, this,
            [this](const TFailureReason& failure) { onDiskAccessFailed(failure.text()); });
    // Files of the bundle that cannot be removed are moved aside instead.
    m_InstallationManager->setFileRemovalStrategy(FILE_REMOVAL_STRATEGY_MOVE_TO_BACKUP);

    try {
        if (!package->matchingPackageConfiguration()) {
            // No build of the launcher for this machine: nothing to do, nothing changed.
            qCritical() << "Updating Orvane Online failed: no build for this machine";
            finish(&TLauncherSelfUpdater::updateFailed);
            return;
        }
        prepareStaging();
    } catch (const std::runtime_error& error) {
        // Nothing of the running launcher has changed (the folder beside the bundle may not be
        // writable, or the disk full): it goes on with its own version.
        qCritical() << "Updating Orvane Online failed: no staging copy:" << error.what();
        removeStaging();
        finish(&TLauncherSelfUpdater::updateFailed);
        return;
    }
    try {
        m_InstallationManager->installOrUpdatePackage(package);
    } catch (const std::runtime_error& error) {
        fail(QString::fromUtf8(error.what()));
        return;
    }
}

void TLauncherSelfUpdater::prepareStaging() const {
    const QString staging = stagingPath();
    // Always a fresh copy: a folder left by an update that was cut short may lack files put into
    // the bundle since, or hold whatever stopped that update.
    removeStaging();
    const QDir bundle = bundleDirectory();
    const std::shared_ptr<TLauncherSettings>& settings = m_FileSystemHelper->launcherSettings();
    const QStringList markers{settings->installedPackageMarker(), settings->partiallyInstalledPackageMarker(),
                              settings->assetFileName()};
    if (!QDir().mkpath(staging))
        throwFileError(staging, QStringLiteral("could not create the folder"));
    const QStringList names =
        bundle.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!markers.contains(name))
            copyEntry(bundle.filePath(name), staging + QLatin1Char('/') + name);
    }
    for (const QString& name : names) {
        if (markers.contains(name))
            copyEntry(bundle.filePath(name), staging + QLatin1Char('/') + name);
    }
}

void TLauncherSelfUpdater::removeStaging() const {
    const QString staging = stagingPath();
    const QFileInfo info(staging);
    if (info.isSymLink() || info.isFile())
        QFile::remove(staging);
    else if (info.isDir() && !QDir(staging).removeRecursively())
        qWarning() << "the staging folder was not removed completely:" << staging;
}

void TLauncherSelfUpdater::replaceBundleByStaging() const {
    const QString bundle = QDir::cleanPath(bundleDirectory().absolutePath());
    const QString staging = stagingPath();
    if (!exchangeFolders(staging, bundle))
        throwFileError(bundle, QStringLiteral("could not be replaced by the updated copy: ") + systemError());
    // The staging path now holds the previous bundle: its executable becomes the backup beside
    // the new one, the rest goes. Neither step is needed for the new launcher to run; a cleanup
    // that is cut short is finished by the next start.
    const QString executable = executablePath();
    const QString previous =
        m_FileSystemHelper->getFullPath(QDir(staging), QDir(bundle).relativeFilePath(executable));
    const QString backup = m_FileSystemHelper->getFileBackupPath(executable);
    if (std::rename(QFile::encodeName(previous).constData(), QFile::encodeName(backup).constData()) != 0)
        qWarning() << "the previous launcher executable was not kept as" << backup << ":" << systemError();
    if (!QDir(staging).removeRecursively())
        qWarning() << "the previous launcher bundle was not removed completely:" << staging;
}

void TLauncherSelfUpdater::finish(void (TLauncherSelfUpdater::*signal)()) {
    m_UpdateRunning = false;
    QMetaObject::invokeMethod(
        this, [this, signal] { emit(this->*signal)(); }, Qt::QueuedConnection);
}

void TLauncherSelfUpdater::fail(const QString& message) {
    m_UpdateRunning = false;
    removeStaging();
    QMetaObject::invokeMethod(
        this, [this, message] { emit diskAccessFailed(message); }, Qt::QueuedConnection);
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(
    const TPackageInstallation& InstallationInProgress) {
    if (!m_UpdateRunning)
        return;
    if (!InstallationInProgress.isInstalledWithoutError()) {
        // The running bundle was never touched.
        qCritical() << "Updating Orvane Online failed: Error"
                    << int(InstallationInProgress.installationErrorReason());
        removeStaging();
        finish(&TLauncherSelfUpdater::updateFailed);
        return;
    }
    try {
        replaceBundleByStaging();
    } catch (const std::runtime_error& error) {
        // The bundle is as it was: the launcher goes on with its own version.
        qCritical() << "Updating Orvane Online failed:" << error.what();
        removeStaging();
        finish(&TLauncherSelfUpdater::updateFailed);
        return;
    }
    finish(&TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
}

void TLauncherSelfUpdater::onDiskAccessFailed(QString ErrorMessage) {
    if (m_UpdateRunning)
        fail(ErrorMessage);
}

void TLauncherSelfUpdater::cleanupOldLauncherVersion() const {
    qInfo() << "cleanupOldLauncherVersion"
            << " Thread: " << QThread::currentThreadId();
    try {
        removeOwnBackups();
    } catch (const std::runtime_error& error) {
        // A backup that stays does no harm; the next start tries again.
        qWarning() << "cleanupOldLauncherVersion: " << error.what();
    }
}

void TLauncherSelfUpdater::removeOwnBackups() const {
    const QDir bundle = bundleDirectory();
    const QString executable = executablePath();
    const auto removeBackupOf = [&](const QString& path) {
        const QString backup = m_FileSystemHelper->getFileBackupPath(path);
        const QFileInfo info(backup);
        if (info.isFile() || info.isSymLink())
            m_FileSystemHelper->removeFileOrDirectory(backup);
    };
    removeBackupOf(executable);
    // Everything else only inside a real bundle: a launcher started from an ordinary folder (a
    // downloads folder) shares it with other programs and their files.
    if (!isInsideBundle())
        return;
    const QString bundlePath = QDir::cleanPath(bundle.absolutePath());
    m_FileSystemHelper->deleteBackupFilesInDirectory(bundlePath);
    // A staging folder of an update that was cut short, or the previous bundle that an update
    // could not remove.
    removeStaging();
    // Backups the update made of the launcher's own files deeper in the bundle.
    const TPackageConfigurationReader recorded =
        TPackageMarkerFiles(*m_FileSystemHelper, bundle).localConfiguration();
    for (const TFileInPackage& file : recorded.containedFiles())
        removeBackupOf(m_FileSystemHelper->getFullPath(bundle, file.relativeLocalPath()));
}

} // namespace quarn::launcher
