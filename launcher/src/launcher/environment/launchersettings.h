#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QSettings;

namespace quarn::launcher {

// The launcher's static configuration, read once from an INI file: the built-in resource, or a
// file of the same name next to the executable, which then replaces it completely: a key it lacks
// takes its fallback, except the timings, which take the built-in values.
class TLauncherSettings {
public:
    // The timings of the built-in file; a replacement file that lacks one gets these too.
    static constexpr qint64 BUILT_IN_WAIT_NOTIFICATION_TIMEOUT_MS = 500;
    static constexpr qint64 BUILT_IN_DOWNLOAD_ERROR_TIMEOUT_MS = 10000;
    static constexpr qint64 BUILT_IN_CLIENT_START_TIMEOUT_MS = 30000;

    explicit TLauncherSettings(const QString& settingsFilePath);

    // The file the values were read from.
    QString settingsFilePath() const { return m_SettingsFilePath; }
    // What the file holds that the launcher does not use as written: unknown sections and keys,
    // and values that cannot be used, each naming the section, key and value and what is taken
    // instead. Empty for a sound file. The values themselves are read as they always are.
    const QStringList& problems() const { return m_Problems; }

    QUrl configurationUrl() const { return m_ConfigurationUrl; }
    QUrl cdnDiagnosticsTraceUrl() const { return m_CdnDiagnosticsTraceUrl; }
    bool appendNocacheToJsonFiles() const { return m_AppendNocache; }
    QString packageSubdirectoryName() const { return m_PackageSubdirectoryName; }
    QString packageFileName() const { return m_PackageFileName; }
    // The installed-package marker has the package file's name.
    QString installedPackageMarker() const { return m_PackageFileName; }
    QString partiallyInstalledPackageMarker() const { return m_PartialPackageFileName; }
    QString assetFileName() const { return m_AssetFileName; }
    qint64 waitNotificationTimeout() const { return m_WaitNotificationTimeout; }
    qint64 downloadErrorTimeout() const { return m_DownloadErrorTimeout; }
    qint64 clientStartTimeout() const { return m_ClientStartTimeout; }
    bool fastScan() const { return m_FastScan; }
    bool skipVerification() const { return m_SkipVerification; }
    bool chunkVerification() const { return m_ChunkVerification; }
    int maxCachedChunks() const { return m_MaxCachedChunks; }
    int maxConcurrentDownloads() const { return m_MaxConcurrentDownloads; }
    // Cap on the total download rate of an installation run in bytes per second; 0 for none.
    // Negative or unreadable values count as 0.
    qint64 downloadRateLimit() const { return m_DownloadRateLimit; }

private:
    void checkFile(QSettings& settings);

    QString m_SettingsFilePath;
    QStringList m_Problems;
    QUrl m_ConfigurationUrl;
    QUrl m_CdnDiagnosticsTraceUrl;
    bool m_AppendNocache = false;
    QString m_PackageSubdirectoryName;
    QString m_PackageFileName;
    QString m_PartialPackageFileName;
    QString m_AssetFileName;
    qint64 m_WaitNotificationTimeout = 0;
    qint64 m_DownloadErrorTimeout = 0;
    qint64 m_ClientStartTimeout = 0;
    bool m_FastScan = true;
    bool m_SkipVerification = true;
    bool m_ChunkVerification = false;
    int m_MaxCachedChunks = 100;
    int m_MaxConcurrentDownloads = 10;
    qint64 m_DownloadRateLimit = 0;
};

} // namespace quarn::launcher
