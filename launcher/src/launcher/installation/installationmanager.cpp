/*
 * Implements the manager that derives each package's status from the marker files in its
 * directory, starts installation and verification runs, and writes the markers as those runs
 * report back. Each run lives in m_InstallationsInProgress together with the package and asset
 * documents it is meant to record, and the slots find it again through findRun, which compares
 * packages by value. A download that ends well updates the partial marker, reads the local
 * configuration back and calls verify; the verification result decides whether the full marker is
 * written. finishRun then drops the entry and hands the run to the event loop through
 * releaseLater. Marker changes at the start of a run happen in callbacks the run invokes later, so
 * each callback checks that the manager still exists before touching it.
 */
#include "launcher/installation/installationmanager.h"

#include "launcher/installation/packagemarkers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace quarn::launcher {

// File name, inside a package directory, whose mere presence marks the default package;
// setDefaultPackage writes it with empty content.
const char TInstallationManager::DEFAULT_PACKAGE_MARKER[] = "default";

namespace {

// Yields an empty name for a null package, so the log lines below never dereference null.
QString nameOf(const std::shared_ptr<TPackage>& package) {
    return package ? package->packageName() : QString();
}

// Two null pointers count as the same package and a null never matches a non-null one; otherwise
// TPackage's equality decides, so a different shared_ptr to an equal package still finds its run.
bool samePackage(const std::shared_ptr<TPackage>& left, const std::shared_ptr<TPackage>& right) {
    if (!left || !right)
        return left == right;
    return *left == *right;
}

} // namespace

TInstallationManager::TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& configuration,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& fileSystemHelper)
    : m_Configuration(configuration), m_pLauncherFilesystemHelper(fileSystemHelper) {
    // Registers TFailureReason so the diskAccessFailed signal can carry it by value; the static
    // local makes the registration run once per process however many managers are built.
    static const int failureType = qRegisterMetaType<TFailureReason>("quarn::launcher::TFailureReason");
    Q_UNUSED(failureType);
    // Without a configuration there is no catalogue to walk, so no status is computed.
    if (m_Configuration)
        determineUpdateAndDefaultStatusOfCurrentPackages();
}

TInstallationManager::~TInstallationManager() {
    // The manager may go while a run is emitting; the runs go through the event loop as well.
    for (TRunInProgress& entry : m_InstallationsInProgress) {
        // Disconnecting first keeps a run that is still emitting from calling slots of a manager
        // that is being destroyed.
        entry.run->disconnect(this);
        releaseLater(std::move(entry.run));
    }
}

const TPackageVector& TInstallationManager::packages() const {
    // A static empty vector lets the returned reference stay valid when no configuration exists.
    static const TPackageVector none;
    return m_Configuration ? m_Configuration->packages() : none;
}

void TInstallationManager::releaseLater(std::shared_ptr<TPackageInstallation> run) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application instance the holder is never created and the run is destroyed with
    // the last reference here.
    if (!run || !application)
        return; // without an application there is no event loop, hence no signal still running
    // Kept on the heap: a call still queued when the application ends is dropped under the event
    // queue's lock, where destroying a run (which posts events itself) would deadlock. Such a run
    // is left to the end of the process.
    auto* holder = new std::shared_ptr<TPackageInstallation>(std::move(run));
    // The queued lambda deletes the holder on a later turn of the event loop, after any signal of
    // the run has returned; the run itself goes then unless another shared_ptr still owns it.
    QMetaObject::invokeMethod(
        application, [holder] { delete holder; }, Qt::QueuedConnection);
}

// --- Status and queries -----------------------------------------------------------------------

QDir TInstallationManager::getPackageDirectory(const std::shared_ptr<TPackage>& package) const {
    // The launcher package is installed where setLauncherPackageDirectory put it, or else in the
    // application base directory.
    if (package->isLauncherPackage())
        return m_LauncherPackageDirectory ? *m_LauncherPackageDirectory
                                          : m_pLauncherFilesystemHelper->getApplicationBaseDirectory();
    // Every other package gets its own subfolder, named by directoryName, below the packages
    // directory, which the helper creates when missing.
    return QDir(m_pLauncherFilesystemHelper->getFullPath(
        m_pLauncherFilesystemHelper->getOrCreatePackagesDirectory(), package->directoryName()));
}

EPackageStatus
TInstallationManager::determineInstallationStatus(const std::shared_ptr<TPackage>& package) const {
    const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
    // Without a configuration from the service that matches the package, it counts as not
    // installed without looking at the disk.
    if (!server)
        return PACKAGE_STATUS_NOT_INSTALLED;
    return TPackageMarkerFiles(*m_pLauncherFilesystemHelper, getPackageDirectory(package))
        .installationStatus(*server);
}

void TInstallationManager::determineUpdateAndDefaultStatusOfCurrentPackages() {
    bool defaultFound = false;
    for (const std::shared_ptr<TPackage>& package : packages()) {
        const EPackageStatus status = determineInstallationStatus(package);
        package->setLocalPackageStatus(status);
        // Only the first package, in catalogue order, that has both a usable status and the marker
        // file becomes default; later ones only get their status, and this loop never clears a
        // default flag.
        if (defaultFound)
            continue;
        // A default marker left in a folder whose package is not installed at all is ignored.
        if (status == PACKAGE_STATUS_INSTALLED || status == PACKAGE_STATUS_PARTIALLY_INSTALLED ||
            status == PACKAGE_STATUS_UPDATE_REQUIRED) {
            const QString marker = m_pLauncherFilesystemHelper->getFullPath(
                getPackageDirectory(package), QString::fromLatin1(DEFAULT_PACKAGE_MARKER));
            if (m_pLauncherFilesystemHelper->fileExists(marker)) {
                package->setIsDefaultPackage(true);
                defaultFound = true;
            }
        }
    }
}

TPackageConfigurationReader
TInstallationManager::readPackageConfigurationFromInstallationDirectory(const QDir& directory) const {
    const std::shared_ptr<TLauncherSettings>& settings = m_pLauncherFilesystemHelper->launcherSettings();
    qInfo() << "readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper: "
            << static_cast<const void*>(m_pLauncherFilesystemHelper.get())
            << " launcherSettings: " << static_cast<const void*>(settings.get())
            << " installedPackageMarker: " << settings->installedPackageMarker()
            << " partiallyInstalledPackageMarker: " << settings->partiallyInstalledPackageMarker()
            << " Thread: " << QThread::currentThreadId();
    const TPackageMarkerFiles markers(*m_pLauncherFilesystemHelper, directory);
    // The full marker is checked first, so when both markers exist only the full one is logged;
    // the configuration is returned either way.
    if (markers.hasFullMarker()) {
        qInfo() << "FullInstallationMarker " << markers.fullMarkerPath() << markers.assetFilePath()
                << " Thread:" << QThread::currentThreadId();
    } else if (markers.hasPartialMarker()) {
        qInfo() << "PartialInstallationMarker " << markers.partialMarkerPath() << markers.assetFilePath()
                << " Thread:" << QThread::currentThreadId();
    }
    return markers.localConfiguration();
}

std::pair<QString, QString>
TInstallationManager::packageInstallationMarkerNames(const QDir& directory) const {
    const TPackageMarkerFiles markers(*m_pLauncherFilesystemHelper, directory);
    return {markers.fullMarkerPath(), markers.partialMarkerPath()};
}

bool TInstallationManager::HasFullInstallationMarker(const QDir& directory) const {
    return TPackageMarkerFiles(*m_pLauncherFilesystemHelper, directory).hasFullMarker();
}

QString TInstallationManager::getPackageExecutable(const std::shared_ptr<TPackage>& package) const {
    if (!package)
        return QString();
    const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
    // No package, no matching configuration or an empty executable path all give an empty string,
    // which callers can test with isEmpty.
    if (!server || server->relativeExecutablePath().isEmpty())
        return QString();
    return m_pLauncherFilesystemHelper->getFullPath(getPackageDirectory(package),
                                                    server->relativeExecutablePath());
}

QStringList
TInstallationManager::getPackageExecutableParameters(const std::shared_ptr<TPackage>& package) const {
    const TPackageConfigurationReader* server = package ? package->matchingPackageConfiguration() : nullptr;
    return server ? server->executableParameters() : QStringList();
}

std::shared_ptr<TPackage> TInstallationManager::getPackageForExecutablePath(const QString& path) const {
    if (path.isEmpty())
        return nullptr;
    // Both paths are normalised before comparing, so "a/b/../b/run" and "a/b/run" both become
    // "a/b/run"; the comparison is otherwise an exact string match, and the first package in
    // catalogue order wins.
    const QString cleaned = QDir::cleanPath(path);
    for (const std::shared_ptr<TPackage>& package : packages()) {
        const QString executable = getPackageExecutable(package);
        if (!executable.isEmpty() && QDir::cleanPath(executable) == cleaned)
            return package;
    }
    return nullptr;
}

std::shared_ptr<TPackage> TInstallationManager::getDefaultPackage() const {
    for (const std::shared_ptr<TPackage>& package : packages()) {
        if (package->isDefaultPackage())
            return package;
    }
    return nullptr;
}

bool TInstallationManager::isInstallationInProgress(const std::shared_ptr<TPackage>& package) const {
    // A linear search; the list holds only the runs currently in progress.
    return std::any_of(m_InstallationsInProgress.begin(), m_InstallationsInProgress.end(),
                       [&](const TRunInProgress& entry) {
                           return samePackage(entry.run->packageBeingInstalled(), package);
                       });
}

std::vector<TInstallationManager::TRunInProgress>::iterator
TInstallationManager::findRun(const std::shared_ptr<TPackage>& package) {
    // Returns the first matching entry, or end() when the package has no run.
    return std::find_if(m_InstallationsInProgress.begin(), m_InstallationsInProgress.end(),
                        [&](const TRunInProgress& entry) {
                            return samePackage(entry.run->packageBeingInstalled(), package);
                        });
}

// --- Marker writers ---------------------------------------------------------------------------

void TInstallationManager::markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& package,
                                                           const QByteArray& packageJson,
                                                           const QByteArray& assetJson) {
    qInfo() << "markPackageAsPartiallyInstalled: " << nameOf(package)
            << " Thread: " << QThread::currentThreadId();
    // When the marker write throws, the status line below is never reached, so the in-memory
    // status keeps matching the disk.
    TPackageMarkerFiles(*m_pLauncherFilesystemHelper, getPackageDirectory(package))
        .markPartiallyInstalled(packageJson, assetJson);
    package->setLocalPackageStatus(PACKAGE_STATUS_PARTIALLY_INSTALLED);
}

void TInstallationManager::updatePartiallyInstalledPackage(const std::shared_ptr<TPackage>& package,
                                                           const QByteArray& packageJson,
                                                           const QByteArray& assetJson) {
    qInfo() << "updatePartiallyInstalledPackage: " << nameOf(package)
            << " Thread: " << QThread::currentThreadId();
    TPackageMarkerFiles(*m_pLauncherFilesystemHelper, getPackageDirectory(package))
        .updatePartiallyInstalled(packageJson, assetJson);
    package->setLocalPackageStatus(PACKAGE_STATUS_PARTIALLY_INSTALLED);
}

void TInstallationManager::markPackageAsFullyInstalled(const std::shared_ptr<TPackage>& package,
                                                       const QByteArray& packageJson,
                                                       const QByteArray& assetJson) {
    qInfo() << "markPackageAsFullyInstalled: " << nameOf(package)
            << " Thread: " << QThread::currentThreadId();
    TPackageMarkerFiles(*m_pLauncherFilesystemHelper, getPackageDirectory(package))
        .markFullyInstalled(packageJson, assetJson);
    package->setLocalPackageStatus(PACKAGE_STATUS_INSTALLED);
}

// --- Starting runs ----------------------------------------------------------------------------

std::shared_ptr<TPackageInstallation>
TInstallationManager::createRun(const std::shared_ptr<TPackage>& package, const QDir& directory) {
    // The removal strategy is copied into the run now, so a later setFileRemovalStrategy leaves
    // runs already started unchanged.
    auto run = std::make_shared<TPackageInstallation>(package, m_pLauncherFilesystemHelper);
    run->setInstallationBaseDirectory(directory);
    run->setFileRemovalStrategy(m_FileRemovalStrategy);
    return run;
}

void TInstallationManager::installOrUpdatePackage(const std::shared_ptr<TPackage>& package) {
    qInfo() << "installOrUpdatePackage: " << nameOf(package) << " Thread: " << QThread::currentThreadId();
    // A second request for a package that is already running, or for a null package, returns
    // without any signal.
    if (!package || isInstallationInProgress(package))
        return;
    const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
    if (!server)
        return;
    const QDir directory = getPackageDirectory(package);
    std::shared_ptr<TPackageInstallation> run = createRun(package, directory);

    connect(run.get(), &TPackageInstallation::downloadFinished, this,
            &TInstallationManager::onDownloadFinished);
    connect(run.get(), &TPackageInstallation::verificationFinished, this,
            &TInstallationManager::onVerificationFinished);
    TRunInProgress entry;
    entry.run = run;
    entry.packageJson = server->rawPackageJsonData();
    entry.assetJson = server->rawAssetJsonData();
    // The slots locate the run through this entry, so it is in the list before the run is started.
    m_InstallationsInProgress.push_back(std::move(entry));
    connect(run.get(), &TPackageInstallation::diskAccessFailed, this,
            &TInstallationManager::onDiskAccessFailed);
    emit installationOrUpdateStarted(*run);
    // The markers are read and changed only once the run holds the folder's lock (inside this
    // call when the lock is free): a run of another process on the same folder never sees them
    // change, and a build the run refuses leaves them as they are.
    const QPointer<TInstallationManager> self(this);
    // Copies, because the callback may run after the package has been given another configuration;
    // the run must record the build it was started with.
    const TPackageConfigurationReader serverConfiguration = *server;
    const QByteArray packageJson = server->rawPackageJsonData(), assetJson = server->rawAssetJsonData();
    run->startScan(serverConfiguration, [self, package, directory, serverConfiguration, packageJson,
                                         assetJson] {
        // A QPointer becomes null once the manager is destroyed; throwing keeps the callback from
        // touching freed memory.
        if (!self)
            throw std::runtime_error("The installation was abandoned.");
        TPackageInstallation::TScanStart start;
        start.localConfiguration = self->readPackageConfigurationFromInstallationDirectory(directory);
        // Decided before any marker changes: only a recorded complete build may be trusted.
        start.fastScan = self->m_pLauncherFilesystemHelper->launcherSettings()->fastScan() &&
                         TPackageMarkerFiles(*self->m_pLauncherFilesystemHelper, directory)
                                 .installationStatus(serverConfiguration) == PACKAGE_STATUS_UPDATE_REQUIRED;
        // From here the package stays partially installed until the run ends well; an interrupted
        // run leaves the partial marker, which forces a full scan next time.
        self->markPackageAsPartiallyInstalled(package, packageJson, assetJson);
        return start;
    });
}

void TInstallationManager::verifyPackage(const std::shared_ptr<TPackage>& package) {
    qInfo() << "verifyPackage: " << nameOf(package) << " Thread: " << QThread::currentThreadId();
    if (!package || isInstallationInProgress(package))
        return;
    const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
    if (!server)
        return;
    const QDir directory = getPackageDirectory(package);
    TRunInProgress entry;
    entry.run = createRun(package, directory);
    entry.verificationOnly = true;
    std::shared_ptr<TPackageInstallation> run = entry.run;
    // A verification-only run is not connected to downloadFinished: it ends only through
    // onVerificationFinished.
    connect(run.get(), &TPackageInstallation::verificationFinished, this,
            &TInstallationManager::onVerificationFinished);
    m_InstallationsInProgress.push_back(std::move(entry));
    connect(run.get(), &TPackageInstallation::diskAccessFailed, this,
            &TInstallationManager::onDiskAccessFailed);
    emit installationOrUpdateStarted(*run);
    // As for an installation, the markers are read and changed under the folder's lock.
    const QPointer<TInstallationManager> self(this);
    const QByteArray serverPackageJson = server->rawPackageJsonData();
    const QByteArray serverAssetJson = server->rawAssetJsonData();
    // A raw pointer to find this exact run again later; an iterator could be stale by then, since
    // other runs may have been added to or removed from the vector.
    TPackageInstallation* running = run.get();
    run->verifyWhenLocked([self, package, directory, running, serverPackageJson, serverAssetJson] {
        if (!self)
            throw std::runtime_error("The verification was abandoned.");
        const auto found = std::find_if(
            self->m_InstallationsInProgress.begin(), self->m_InstallationsInProgress.end(),
            [running](const TRunInProgress& candidate) { return candidate.run.get() == running; });
        // The run's entry is gone when it has already finished or been dropped, so there is
        // nothing left to record into.
        if (found == self->m_InstallationsInProgress.end())
            throw std::runtime_error("The verification was abandoned.");
        const TPackageConfigurationReader local =
            self->readPackageConfigurationFromInstallationDirectory(directory);
        // Stored in the entry because onVerificationFinished reads it to decide whether the full
        // marker may be restored.
        found->hadFullMarker = self->HasFullInstallationMarker(directory);
        if (found->hadFullMarker) {
            // The check is of the recorded build; the markers keep recording it.
            found->packageJson = local.rawPackageJsonData();
            found->assetJson = local.rawAssetJsonData();
            self->markPackageAsPartiallyInstalled(package, found->packageJson, found->assetJson);
        } else {
            // In this branch the entry's own documents stay empty; onVerificationFinished uses
            // them only when hadFullMarker is set.
            self->markPackageAsPartiallyInstalled(package, serverPackageJson, serverAssetJson);
        }
        // The run checks the files against this recorded configuration.
        return local;
    });
}

bool TInstallationManager::pauseInstallation(const std::shared_ptr<TPackage>& package) {
    const auto entry = findRun(package);
    // Short-circuit: pause is called only when the package has a run.
    const bool paused = entry != m_InstallationsInProgress.end() && entry->run->pause();
    qInfo() << "pauseInstallation: " << nameOf(package) << (paused ? " paused" : " nothing to pause");
    return paused;
}

bool TInstallationManager::resumeInstallation(const std::shared_ptr<TPackage>& package) {
    const auto entry = findRun(package);
    const bool resumed = entry != m_InstallationsInProgress.end() && entry->run->resume();
    qInfo() << "resumeInstallation: " << nameOf(package) << (resumed ? " resumed" : " nothing to resume");
    return resumed;
}

void TInstallationManager::installPackagesMarkedForAutoInstallation() {
    bool first = true;
    // A copy: a run that ends at once must not change the list being walked.
    const TPackageVector catalogue = packages();
    for (const std::shared_ptr<TPackage>& package : catalogue) {
        if (!package->isInstallAutomatically())
            continue;
        // A refused start (already running, no configuration) is silent, and setDefaultPackage
        // below still runs for the first package marked for automatic installation.
        installOrUpdatePackage(package);
        if (first) {
            setDefaultPackage(package);
            first = false;
        }
    }
}

// --- Default package --------------------------------------------------------------------------

void TInstallationManager::removeDefaultPackageMarkerFromCurrentPackages() {
    for (const std::shared_ptr<TPackage>& package : packages()) {
        package->setLocalPackageStatus(determineInstallationStatus(package));
        m_pLauncherFilesystemHelper->removeFileOrDirectory(m_pLauncherFilesystemHelper->getFullPath(
            getPackageDirectory(package), QString::fromLatin1(DEFAULT_PACKAGE_MARKER)));
        package->setIsDefaultPackage(false);
    }
}

void TInstallationManager::setDefaultPackage(const std::shared_ptr<TPackage>& package) {
    // Every marker is cleared first, so after this call at most one package carries the default
    // marker; a null package just leaves none.
    removeDefaultPackageMarkerFromCurrentPackages();
    if (!package)
        return;
    m_pLauncherFilesystemHelper->writeFileAtomically(
        m_pLauncherFilesystemHelper->getFullPath(getPackageDirectory(package),
                                                 QString::fromLatin1(DEFAULT_PACKAGE_MARKER)),
        QByteArray());
    package->setIsDefaultPackage(true);
}

// --- End of runs ------------------------------------------------------------------------------

void TInstallationManager::finishRun(std::shared_ptr<TPackageInstallation> run) {
    // Emitted while the run is still listed, so listeners still see it as in progress.
    emit installationOrUpdateFinished(*run);
    // A listener may have started or finished other runs meanwhile: look the entry up again.
    const auto current = std::find_if(m_InstallationsInProgress.begin(), m_InstallationsInProgress.end(),
                                      [&](const TRunInProgress& candidate) { return candidate.run == run; });
    // Later signals of the run no longer reach this manager's slots.
    run->disconnect(this);
    if (current != m_InstallationsInProgress.end())
        m_InstallationsInProgress.erase(current);
    releaseLater(std::move(run));
}

void TInstallationManager::emitAllFinishedWhenIdle() {
    // Also reached from the slots when no entry matched, so a late signal can still announce that
    // everything is done.
    if (m_InstallationsInProgress.empty())
        emit allStartedUpdatesFinished();
}

void TInstallationManager::onDownloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled) {
    qInfo() << "onDownloadFinished: " << nameOf(PackageBeingInstalled)
            << " Thread: " << QThread::currentThreadId();
    const auto entry = findRun(PackageBeingInstalled);
    if (entry == m_InstallationsInProgress.end()) {
        emitAllFinishedWhenIdle();
        return;
    }
    qInfo() << "onDownloadFinished found: " << nameOf(PackageBeingInstalled)
            << " InstallationsInProgress: " << m_InstallationsInProgress.size()
            << " Thread: " << QThread::currentThreadId();
    // Copies, because finishRun erases the entry; the local shared_ptr also keeps the run alive
    // after that.
    const std::shared_ptr<TPackageInstallation> run = entry->run;
    const QByteArray packageJson = entry->packageJson, assetJson = entry->assetJson;
    if (!run->isInstalledWithoutError()) {
        // The partial marker stays: the next installation scans every file.
        finishRun(run);
        emitAllFinishedWhenIdle();
        return;
    }
    try {
        // The documents captured at the start are written first, then read back, so verify checks
        // against exactly what is now on disk.
        updatePartiallyInstalledPackage(PackageBeingInstalled, packageJson, assetJson);
        const TPackageConfigurationReader local =
            readPackageConfigurationFromInstallationDirectory(getPackageDirectory(PackageBeingInstalled));
        qInfo() << "onDownloadFinished LocalConfiguration: " << local.containedFiles().size()
                << " Thread: " << QThread::currentThreadId();
        // With verification skipped, the run is finished inside this call.
        run->verify(local, false);
    } catch (const std::runtime_error& error) {
        // The new build could not be recorded: the run stops here and is not a success.
        run->markFailed(PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED);
        // The reason is rebuilt from the exception text; the return skips the download funnel
        // event.
        emit diskAccessFailed(TFailureReason::fromIoErrorText(QString::fromUtf8(error.what())));
        return;
    }
    // verify has already finished the run inside the call, so onVerificationFinished has run; if
    // writing the full marker failed there, the run is marked SAVING_FAILED and no download event
    // is sent.
    if (run->installationErrorReason() != PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED)
        emit funnelEventRequested(QStringLiteral("launcher_downloaded"),
                                  QStringLiteral("FunnelFinishedDownloadingFirst"));
}

void TInstallationManager::onVerificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled) {
    qInfo() << "onVerificationFinished: " << nameOf(PackageBeingInstalled)
            << " Thread: " << QThread::currentThreadId();
    const auto entry = findRun(PackageBeingInstalled);
    if (entry == m_InstallationsInProgress.end()) {
        emitAllFinishedWhenIdle();
        return;
    }
    // A copy: listeners of the status may start runs and so move the entries.
    const TRunInProgress finished = *entry;
    // A reference into the local copy, so it stays valid even when listeners move the vector's
    // entries.
    const std::shared_ptr<TPackageInstallation>& run = finished.run;
    qInfo() << "onVerificationFinished found package: " << nameOf(run->packageBeingInstalled())
            << " without error: " << (run->isInstalledWithoutError() ? "true" : "false")
            << " Thread: " << QThread::currentThreadId();
    bool installed = false;
    if (run->isInstalledWithoutError()) {
        try {
            // A full installation records the documents it was started with, taken before any
            // configuration change.
            if (!finished.verificationOnly) {
                markPackageAsFullyInstalled(PackageBeingInstalled, finished.packageJson, finished.assetJson);
                installed = true;
            } else if (finished.hadFullMarker) {
                // A verification that found a full marker restores it with the recorded documents;
                // the status is then recomputed against the service, so an older build shows as
                // needing an update.
                markPackageAsFullyInstalled(PackageBeingInstalled, finished.packageJson, finished.assetJson);
                // The recorded build may be older than the service's.
                PackageBeingInstalled->setLocalPackageStatus(
                    determineInstallationStatus(PackageBeingInstalled));
                installed = true;
            }
            // A verification of a package that was never completely installed proves nothing about
            // its missing files: it stays partially installed.
        } catch (const std::runtime_error& error) {
            // A failed marker write turns the run into a failure, so no funnel event is sent and
            // no patched flag is set.
            installed = false;
            run->markFailed(PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED);
            emit diskAccessFailed(TFailureReason::fromIoErrorText(QString::fromUtf8(error.what())));
        }
        if (installed)
            emit funnelEventRequested(QStringLiteral("launcher_verified"),
                                      QStringLiteral("FunnelFinished_VerifyingFirst"));
    }
    // Tells the client at its start that it is current: only when it really is.
    if (installed)
        PackageBeingInstalled->setIsPatchedDuringThisLauncherExecution(true);
    // Done after the markers and flags are set, so listeners of installationOrUpdateFinished see
    // the final status.
    finishRun(run);
    emitAllFinishedWhenIdle();
}

void TInstallationManager::onDiskAccessFailed(QString ErrorMessage) {
    // The run knows why it failed (set before it emits): that value goes on, not the text.
    const auto* run = qobject_cast<const TPackageInstallation*>(sender());
    if (run && run->failure().isFailure())
        emit diskAccessFailed(run->failure());
    else
        emit diskAccessFailed(TFailureReason::fromIoErrorText(ErrorMessage));
}

} // namespace quarn::launcher
