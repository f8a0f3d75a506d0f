/*
 * Loads the launcher's main configuration document through a shared download pool, falls back to a
 * copy on disk after certain failures or a timeout, and then fetches the package and asset
 * documents of every build that matches the local architecture and OS. Every success and failure
 * of the pool arrives in two slots, which route by URL: the main configuration URL while its load
 * is open, the hints URL, and otherwise the pending package entries. m_MainConfigurationPending
 * together with the single-shot error timer lets only the first result of each
 * loadMainConfiguration call decide between loaded, failed and backup. Each TPackageDownloadData
 * gathers the bytes for one build's two URLs and, once complete, gives the build a
 * TPackageConfigurationReader. The package and hint loads read m_MainConfiguration, so they do
 * nothing until a main configuration is loaded.
 */
#include "launcher/configuration/launcherconfigurationhandler.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace quarn::launcher {

namespace {
// The folder of a document: relative URLs inside it are resolved against this.
QUrl withoutFileName(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
} // namespace

// The package URL is compared first; data for a URL that matches neither slot is dropped.
void TPackageDownloadData::setJsonDataForUrl(const QUrl& url, QByteArray data) {
    if (url == m_Urls.packageUrl())
        m_PackageData = std::move(data);
    else if (url == m_Urls.assetsUrl())
        m_AssetsData = std::move(data);
}

// An invalid URL means that document is not wanted, so its slot may stay empty, as for an offline
// entry without an asset file. Empty bytes count as not yet arrived; empty downloads never get
// here because they are routed to the failure path.
bool TPackageDownloadData::allDataAvailable() const {
    if (m_Urls.packageUrl().isValid() && m_PackageData.isEmpty())
        return false;
    if (m_Urls.assetsUrl().isValid() && m_AssetsData.isEmpty())
        return false;
    return true;
}

// Returns false without building a reader when data is missing or there is no build; the caller
// removes the entry either way.
bool TPackageDownloadData::constructPackageConfigurationReader() {
    if (!allDataAvailable() || m_Build == nullptr)
        return false;
    auto reader = std::make_unique<TPackageConfigurationReader>(m_PackageData, m_AssetsData,
                                                                withoutFileName(m_Urls.packageUrl()),
                                                                withoutFileName(m_Urls.assetsUrl()));
    if (!reader->initializedSuccessfully()) {
        qCritical() << "Package configuration refused, the build gets none:" << m_Urls.packageUrl().toString()
                    << m_Urls.assetsUrl().toString();
        return false;
    }
    m_Build->setPackageConfiguration(std::move(reader));
    return true;
}

// The timeout setting is clamped to the int range before use, e.g. 5000000000 becomes INT_MAX and
// -1 becomes 0.
TLauncherConfigurationHandler::TLauncherConfigurationHandler(
    const std::shared_ptr<shared::TDownloadPool>& downloadPool,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : m_DownloadPool(downloadPool), m_FilesystemHelper(filesystemHelper),
      m_ConfigurationUrl(filesystemHelper->launcherSettings()->configurationUrl()) {
    // One expiry per start: each load gets a single timeout.
    m_ErrorTimer.setSingleShot(true);
    setErrorTimerInterval(static_cast<int>(
        qBound<qint64>(0, filesystemHelper->launcherSettings()->downloadErrorTimeout(), INT_MAX)));
    // The pool is shared, so results for URLs this handler never asked for also arrive; the slots
    // route by URL and let unknown ones fall through without effect.
    connect(m_DownloadPool.get(), &shared::TDownloadPool::success, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFinished);
    connect(m_DownloadPool.get(), &shared::TDownloadPool::failed, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFailed);
    connect(&m_ErrorTimer, &QTimer::timeout, this, &TLauncherConfigurationHandler::onErrorTimerExpired);
}

TLauncherConfigurationHandler::~TLauncherConfigurationHandler() = default;

void TLauncherConfigurationHandler::setErrorTimerInterval(int milliseconds) {
    m_ErrorTimer.setInterval(std::max(0, milliseconds));
}

void TLauncherConfigurationHandler::loadMainConfiguration() {
    qInfo() << "loadMainConfiguration" << m_ConfigurationUrl.toString()
            << " Thread: " << QThread::currentThreadId();
    // A new network load: package URLs are built from the builds again until a backup is loaded.
    m_LoadedFromBackup = false;
    m_MainConfigurationPending = true;
    // The timer runs before the request is submitted: the pool may report a failure from within
    // Submit, and that decision must not be followed by a second one when the timer expires.
    m_ErrorTimer.start();
    m_DownloadPool->Submit(m_ConfigurationUrl);
}

// Returns true only for the first event after loadMainConfiguration; later ones are logged with
// the given label and dropped. Stopping the timer keeps it from deciding a second time.
bool TLauncherConfigurationHandler::decideMainConfiguration(const char* event) {
    if (!m_MainConfigurationPending) {
        qWarning() << "Ignored for the launcher configuration, its load has ended already:" << event;
        return false;
    }
    m_MainConfigurationPending = false;
    m_ErrorTimer.stop();
    return true;
}

// Linear scan over all pending entries, checking both URLs of each.
bool TLauncherConfigurationHandler::isPendingPackageUrl(const QUrl& url) const {
    return std::any_of(m_PendingDownloads.begin(), m_PendingDownloads.end(),
                       [&url](const TPackageDownloadData& entry) { return entry.containsUrl(url); });
}

// Null when no main configuration is loaded or it has no launcher package.
TPackageConfigurationReader* TLauncherConfigurationHandler::getLauncherConfiguration() const {
    if (!m_MainConfiguration || !m_MainConfiguration->launcherPackage())
        return nullptr;
    return m_MainConfiguration->launcherPackage()->matchingPackageConfiguration();
}

// The returned URL is what gets stored in the pending entries and submitted, so results are
// matched against this changed address, not the original.
QUrl TLauncherConfigurationHandler::preventCachingForURLIfEnabledByConfig(const QUrl& url) const {
    if (m_FilesystemHelper->launcherSettings()->appendNocacheToJsonFiles())
        return shared::PreventCachingWithRandomGetParameter(url);
    return url;
}

void TLauncherConfigurationHandler::onConfigurationDownloadFinished(QUrl Url, QByteArray Data) {
    // An empty body is treated like ContentNotFoundError; for the main configuration that ends in
    // mainConfigurationDownloadFailed without trying the backup.
    if (Data.isEmpty()) {
        onConfigurationDownloadFailed(Url, QNetworkReply::ContentNotFoundError,
                                      QStringLiteral("Data stream is empty"));
        return;
    }
    // The main configuration URL is treated as the main document unless its load has ended and a
    // package entry also waits for that same URL; then the bytes go to the package entries.
    if (Url == m_ConfigurationUrl && (m_MainConfigurationPending || !isPendingPackageUrl(Url))) {
        if (decideMainConfiguration("a late answer"))
            acceptDownloadedConfiguration(Data);
        return;
    }
    // When no hint is selected, nothing is stored or emitted and earlier hints stay as they were.
    if (m_MainConfiguration && Url == m_MainConfiguration->hintsUrl() && Url.isValid()) {
        const std::vector<shared::THint> hints = shared::parseHints(Data);
        const std::optional<shared::THint> selected =
            shared::selectHintToBeDisplayed(hints, QDateTime::currentDateTimeUtc());
        if (!selected)
            return;
        m_SelectedHint = *selected;
        m_Hints = hints;
        emit hintAreaDataReceived(m_SelectedHint);
        emit hintsAreaDataReceived(m_Hints);
        return;
    }
    // Remaining URLs go to the package entries; a URL no entry waits for changes nothing.
    finishPendingEntries(Url, &Data);
}

// A document that cannot be read leaves no main configuration and writes no backup. A backup write
// error emits diskAccessFailed but mainConfigurationLoaded still follows.
void TLauncherConfigurationHandler::acceptDownloadedConfiguration(const QByteArray& data) {
    try {
        m_MainConfiguration =
            std::make_shared<TLauncherConfigurationReader>(data, withoutFileName(m_ConfigurationUrl));
    } catch (const TLauncherConfigurationException& exception) {
        qCritical() << "Launcher configuration is not JSON:" << exception.what();
        m_MainConfiguration.reset();
        emit mainConfigurationDownloadFailed();
        return;
    }
    qInfo() << "Launcher configuration loaded from" << m_ConfigurationUrl.toString();
    saveConfigurationBackup();
    emit mainConfigurationLoaded();
}

// Stores the raw downloaded bytes, not a re-serialised form, so the backup reads exactly like the
// download.
void TLauncherConfigurationHandler::saveConfigurationBackup() {
    if (!m_MainConfiguration)
        return;
    try {
        // Replaced as a whole or not at all, so a full disk never destroys the last good backup.
        m_FilesystemHelper->writeFileAtomically(m_FilesystemHelper->getMainConfigurationPath(),
                                                m_MainConfiguration->rawJsonData());
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::onConfigurationDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code,
                                                                  QString ErrorString) {
    if (Url == m_ConfigurationUrl && (m_MainConfigurationPending || !isPendingPackageUrl(Url))) {
        qCritical() << "Download of configuration failed:" << ErrorString;
        if (!decideMainConfiguration("a late failure"))
            return;
        // Access denied and not found mean the server answered, so the backup is not used; other
        // errors such as timeouts or connection failures fall back to the disk copy.
        if (Code == QNetworkReply::ContentAccessDenied || Code == QNetworkReply::ContentNotFoundError)
            emit mainConfigurationDownloadFailed();
        else
            loadConfigurationBackupFromDisk();
        return;
    }
    // Failures for URLs no package entry waits for, such as the hints URL, are dropped.
    if (!isPendingPackageUrl(Url))
        return;
    qCritical() << "Download of package configuration/asset from configuration" << Url.toString()
                << "failed:" << ErrorString;
    // Null data removes every entry waiting for this URL without giving its build a configuration.
    finishPendingEntries(Url, nullptr);
}

void TLauncherConfigurationHandler::onErrorTimerExpired() {
    qWarning() << "No launcher configuration within" << m_ErrorTimer.interval() << "ms, using the backup";
    // The guard covers a timeout that was already queued when a download result decided the load.
    if (decideMainConfiguration("the error timer"))
        loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::loadConfigurationBackupFromDisk() {
    // A std::runtime_error here emits only diskAccessFailed, neither loaded nor failed.
    try {
        const QString path = m_FilesystemHelper->getMainConfigurationPath();
        const QByteArray data = m_FilesystemHelper->loadBinaryFileIfExisting(path);
        // A missing file reads as empty, so both missing and empty backups end in
        // mainConfigurationDownloadFailed.
        if (data.isEmpty()) {
            qCritical() << "No configuration backup at" << path;
            emit mainConfigurationDownloadFailed();
            return;
        }
        m_MainConfiguration =
            std::make_shared<TLauncherConfigurationReader>(data, withoutFileName(QUrl::fromLocalFile(path)));
        // Set only after the reader is built, so later package URLs point at the installed copies;
        // relative URLs resolve against the backup's folder.
        m_LoadedFromBackup = true;
        qInfo() << "Launcher configuration loaded from the backup" << path;
        emit mainConfigurationLoaded();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

// Several entries may wait for the same URL, so every entry is visited. Example: entry A waits for
// p.json and a.json; p.json arrives and A stays; a.json arrives, the reader is built and A is
// removed; if the list is then empty the signal is emitted.
void TLauncherConfigurationHandler::finishPendingEntries(const QUrl& url, const QByteArray* data) {
    bool changed = false;
    for (auto entry = m_PendingDownloads.begin(); entry != m_PendingDownloads.end();) {
        if (!entry->containsUrl(url)) {
            ++entry;
            continue;
        }
        if (data != nullptr) {
            entry->setJsonDataForUrl(url, *data);
            if (!entry->allDataAvailable()) {
                ++entry;
                continue;
            }
            entry->constructPackageConfigurationReader();
        }
        // erase returns the next element, which keeps the loop valid while removing.
        entry = m_PendingDownloads.erase(entry);
        changed = true;
    }
    // Announced once, after the list is consistent: the receiver may start the next phase at once.
    if (changed && m_PendingDownloads.empty())
        emit packageConfigurationDownloadsFinished();
}

TPackageUrls TLauncherConfigurationHandler::getDownloadUrlForBuildFromPackage(
    const std::shared_ptr<TPackage>& package) const {
    // Returns empty URLs when there is no package or no matching build, and the caller then drops
    // that entry.
    TPackageBuild* build = package ? package->findBuildMatchingLocalArchitectureAndOS() : nullptr;
    if (build == nullptr)
        return TPackageUrls();
    // Online: the build's own URLs, each passed through the no-cache setting.
    if (!m_LoadedFromBackup) {
        return TPackageUrls(preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                            preventCachingForURLIfEnabledByConfig(build->assetsUrl()));
    }
    // Offline: the copies of the documents inside the installed package. An installation without
    // an asset document is still usable, so that file is only asked for when it is there.
    const auto& settings = m_FilesystemHelper->launcherSettings();
    const QDir packageDirectory(m_FilesystemHelper->getFullPath(
        m_FilesystemHelper->getOrCreatePackagesDirectory(), package->directoryName()));
    const QString packagePath =
        m_FilesystemHelper->getFullPath(packageDirectory, settings->installedPackageMarker());
    const QString assetsPath = m_FilesystemHelper->getFullPath(packageDirectory, settings->assetFileName());
    // An invalid asset URL when the file is missing means allDataAvailable does not wait for it.
    return TPackageUrls(QUrl::fromLocalFile(packagePath), m_FilesystemHelper->fileExists(assetsPath)
                                                              ? QUrl::fromLocalFile(assetsPath)
                                                              : QUrl());
}

// New entries are appended to the pending list: first the launcher package (online only, it has no
// installed copy to read from a backup), then every package with a matching build.
void TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS() {
    qInfo() << "loadPackageConfigurationsOfSameArchitectureAndOS"
            << " Thread: " << QThread::currentThreadId();
    if (!m_MainConfiguration)
        return;
    const std::shared_ptr<TPackage> launcherPackage = m_MainConfiguration->launcherPackage();
    if (!m_LoadedFromBackup && launcherPackage) {
        if (TPackageBuild* build = launcherPackage->findBuildMatchingLocalArchitectureAndOS()) {
            m_PendingDownloads.emplace_back(
                launcherPackage, build,
                TPackageUrls(preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                             preventCachingForURLIfEnabledByConfig(build->assetsUrl())));
        }
    }
    // Packages without a build for this architecture and OS get no entry.
    for (const std::shared_ptr<TPackage>& package : m_MainConfiguration->packages()) {
        TPackageBuild* build = package->findBuildMatchingLocalArchitectureAndOS();
        if (build != nullptr)
            m_PendingDownloads.emplace_back(package, build, getDownloadUrlForBuildFromPackage(package));
    }
    // A build without a usable package URL could never complete: it gets no configuration, as if
    // its document had failed.
    m_PendingDownloads.erase(std::remove_if(m_PendingDownloads.begin(), m_PendingDownloads.end(),
                                            [](const TPackageDownloadData& entry) {
                                                if (entry.urls().packageUrl().isValid())
                                                    return false;
                                                qCritical() << "Package configuration without a valid URL";
                                                return true;
                                            }),
                             m_PendingDownloads.end());
    // Emitted at once so the caller's next phase starts even when there is nothing to download.
    if (m_PendingDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
        return;
    }
    // The pool may report a failure from within Submit, which changes the pending list: submit
    // from a copy of the URLs.
    std::vector<QUrl> urls;
    for (const TPackageDownloadData& entry : m_PendingDownloads) {
        if (entry.urls().packageUrl().isValid())
            urls.push_back(entry.urls().packageUrl());
        if (entry.urls().assetsUrl().isValid())
            urls.push_back(entry.urls().assetsUrl());
    }
    for (const QUrl& url : urls)
        m_DownloadPool->Submit(url);
}

// Does nothing without a loaded configuration or with an invalid hints URL; the answer is handled
// in onConfigurationDownloadFinished.
void TLauncherConfigurationHandler::loadHintAreaData() {
    if (!m_MainConfiguration || !m_MainConfiguration->hintsUrl().isValid())
        return;
    const QUrl& url = m_MainConfiguration->hintsUrl();
    // The document comes from the service: an address of another kind (a local file, for one) is
    // not read.
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        qWarning() << "Hints not loaded: not an http or https address:" << url.toString();
        return;
    }
    m_DownloadPool->Submit(url);
}

} // namespace quarn::launcher
