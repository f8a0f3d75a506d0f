#pragma once

#include "launcher/configuration/package.h"
#include "launcher/configuration/packageconfiguration.h"
#include "launcher/environment/launcherfilesystemhelper.h"
#include "launcher/installation/installationmanager.h"

#include <QDir>
#include <QObject>
#include <QString>

#include <memory>

namespace quarn::launcher {

// Keeps the launcher itself current: a private installation manager installs the launcher
// package's build, and the restart is the controller's.
//
// The bundle the launcher runs from is never changed file by file: the build is installed into a
// staging copy of the bundle beside it ("<bundle>.update"), and only once that run has succeeded
// does the staging copy take the bundle's place, in one exchange of the two folders. So at every
// moment the executable at its path is the old build or the new one, whole and executable, and a
// launcher killed during its update starts as the old build and does the update again, from a
// fresh copy. After the exchange the previous executable is kept as its ".old" backup inside the
// new bundle and the rest of the old bundle is removed. A failed run, a staging copy that cannot
// be made and an exchange that fails leave the bundle untouched, remove the staging copy and end
// with updateFailed; a file error inside the run ends with diskAccessFailed. A launcher that does
// not run from an application bundle is not updated. Exactly one of the three signals ends an
// update.
class TLauncherSelfUpdater : public QObject {
    Q_OBJECT
public:
    explicit TLauncherSelfUpdater(const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper);
    ~TLauncherSelfUpdater() override;

    // Whether the build on the service has exactly the running version; no configuration (no
    // launcher package for this machine) counts as current.
    bool isLauncherToDate(const TPackageConfigurationReader* configuration) const;
    void startSelfUpdate(const std::shared_ptr<TPackage>& package);
    // Deletes the backups an earlier update left: the executable's, and inside a real bundle every
    // ".old" file at its top, the backups of the files the launcher package records and a staging
    // folder left beside the bundle. File errors are logged, never thrown.
    void cleanupOldLauncherVersion() const;

    // The bundle the launcher package is installed in and the running executable; by default the
    // application base directory and the running program.
    void setLauncherLocation(const QDir& bundleDirectory, const QString& executablePath);

signals:
    void updateDownloadFinishedAndRestartRequired();
    void updateFailed();
    void diskAccessFailed(QString ErrorMessage);

private slots:
    void onInstallationOrUpdateFinished(const quarn::launcher::TPackageInstallation& InstallationInProgress);
    void onDiskAccessFailed(QString ErrorMessage);

private:
    QDir bundleDirectory() const;
    QString executablePath() const;
    // The folder the build is installed into before it replaces the bundle.
    QString stagingPath() const;
    // Whether the executable lives in a real application bundle, which can be replaced as a whole.
    bool isInsideBundle() const;
    // Copies the bundle into a fresh staging folder, the marker files last (a copy cut short
    // records no build). Throws on failure.
    void prepareStaging() const;
    // Removes the staging folder, if any; problems are logged.
    void removeStaging() const;
    // The staging folder takes the bundle's place in one step; the previous executable is kept as
    // its backup and the rest of the previous bundle removed. Throws when the exchange fails.
    void replaceBundleByStaging() const;
    // Ends the update with one signal (queued: the controller is never re-entered).
    void finish(void (TLauncherSelfUpdater::*signal)());
    void fail(const QString& message);
    void removeOwnBackups() const;

    std::shared_ptr<TLauncherFilesystemHelper> m_FileSystemHelper;
    std::unique_ptr<TInstallationManager> m_InstallationManager;
    QDir m_BundleDirectory;
    QString m_ExecutablePath;
    bool m_LocationSet = false;
    bool m_UpdateRunning = false;
};

} // namespace quarn::launcher
