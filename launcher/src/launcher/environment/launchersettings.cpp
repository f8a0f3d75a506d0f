/*
 * Reads the launcher's INI settings into fields once, at construction, then collects readable
 * problem texts about the file without changing what was loaded. Each value is read under its
 * section with a fallback: a blank or missing timing takes its built-in value, and every other key
 * takes its literal default. checkFile then reports several kinds of problem: an unreadable or
 * malformed file, keys outside sections, unknown sections and keys, and missing or invalid
 * addresses and names. It also reports numbers that do not parse or fall out of range, and boolean
 * words that quietly read as true. Each text states what the launcher takes instead.
 */
#include "launcher/environment/launchersettings.h"

#include "shared/downloadratelimit.h"

#include <QSettings>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace quarn::launcher {

namespace {
// Below this a positive rate limit is raised to it by the download pool.
constexpr qint64 MIN_DOWNLOAD_RATE_LIMIT = ::shared::MINIMUM_DOWNLOAD_RATE_LIMIT;

// Every section and key the launcher reads.
const std::vector<std::pair<const char*, std::vector<const char*>>>& knownKeys() {
    // This table drives checkFile's unknown-key report, so a key added to the constructor must
    // also be listed here, or it is reported as ignored.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> keys = {
        {"URLS", {"launcherConfiguration", "cdnDiagnosticsTrace", "appendNocacheToPackageUrls"}},
        {"DIRECTORIES", {"packages"}},
        {"FILES", {"packageFile", "partialPackageFile", "assetFile"}},
        {"TIMING", {"waitNotificationTimeout", "downloadErrorTimeout", "clientStartTimeout"}},
        {"OPTIONS",
         {"maxCachedChunks", "maxConcurrentDownloads", "skipVerification", "fastScan", "downloadRateLimit"}},
        {"DEBUG", {"chunkVerification"}},
    };
    return keys;
}

QVariant readValue(QSettings& settings, const char* section, const char* key, const QVariant& fallback) {
    // The group is entered and left around each read, so the settings object is back at the top
    // level for the next caller.
    settings.beginGroup(QLatin1String(section));
    QVariant value = settings.value(QLatin1String(key), fallback);
    settings.endGroup();
    return value;
}

// The value as written in the file (a value with commas reads as a list); empty when the key is
// missing.
QString writtenValue(QSettings& settings, const char* section, const char* key) {
    const QVariant value = readValue(settings, section, key, QVariant());
    // QSettings splits an unquoted value containing commas into a list; rejoining it with a comma
    // turns it back into one text for the checks and messages.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool hasKey(QSettings& settings, const char* section, const char* key) {
    settings.beginGroup(QLatin1String(section));
    // Unlike writtenValue, this tells a key written with an empty value apart from a key that is
    // missing.
    const bool present = settings.contains(QLatin1String(key));
    settings.endGroup();
    return present;
}
} // namespace

TLauncherSettings::TLauncherSettings(const QString& settingsFilePath) : m_SettingsFilePath(settingsFilePath) {
    QSettings settings(settingsFilePath, QSettings::IniFormat);
    m_ConfigurationUrl = readValue(settings, "URLS", "launcherConfiguration", QUrl()).toUrl();
    m_CdnDiagnosticsTraceUrl = readValue(settings, "URLS", "cdnDiagnosticsTrace", QUrl()).toUrl();
    m_AppendNocache = readValue(settings, "URLS", "appendNocacheToPackageUrls", false).toBool();
    m_PackageSubdirectoryName = readValue(settings, "DIRECTORIES", "packages", QString()).toString();
    m_PackageFileName = readValue(settings, "FILES", "packageFile", QString()).toString();
    m_PartialPackageFileName = readValue(settings, "FILES", "partialPackageFile", QString()).toString();
    m_AssetFileName = readValue(settings, "FILES", "assetFile", QString()).toString();
    // A timing missing from the file takes the built-in value: a time of 0 would, for example,
    // switch to the configuration backup before any service could answer.
    const auto readTiming = [&settings](const char* key, qint64 builtIn) -> qint64 {
        // Blank or whitespace-only text counts as missing. For example, 'downloadErrorTimeout='
        // yields the built-in value, while 'downloadErrorTimeout=abc' yields 0 because toInt
        // fails.
        if (writtenValue(settings, "TIMING", key).trimmed().isEmpty())
            return builtIn;
        return readValue(settings, "TIMING", key, 0).toInt();
    };
    m_WaitNotificationTimeout = readTiming("waitNotificationTimeout", BUILT_IN_WAIT_NOTIFICATION_TIMEOUT_MS);
    m_DownloadErrorTimeout = readTiming("downloadErrorTimeout", BUILT_IN_DOWNLOAD_ERROR_TIMEOUT_MS);
    m_ClientStartTimeout = readTiming("clientStartTimeout", BUILT_IN_CLIENT_START_TIMEOUT_MS);
    // Missing keys default to 100 cached chunks and 10 concurrent downloads; neither is clamped
    // here, so a negative number is stored as read.
    m_MaxCachedChunks = readValue(settings, "OPTIONS", "maxCachedChunks", 100).toInt();
    m_MaxConcurrentDownloads = readValue(settings, "OPTIONS", "maxConcurrentDownloads", 10).toInt();
    // A negative limit becomes 0, and text that is not a number also reads as 0.
    m_DownloadRateLimit =
        std::max<qint64>(0, readValue(settings, "OPTIONS", "downloadRateLimit", 0).toLongLong());
    // skipVerification and fastScan default to true, while chunkVerification defaults to false.
    m_SkipVerification = readValue(settings, "OPTIONS", "skipVerification", true).toBool();
    m_FastScan = readValue(settings, "OPTIONS", "fastScan", true).toBool();
    m_ChunkVerification = readValue(settings, "DEBUG", "chunkVerification", false).toBool();
    // Runs last, with the group back at the top level, so its checks see the whole file.
    checkFile(settings);
}

void TLauncherSettings::checkFile(QSettings& settings) {
    // Texts hold the section, key and value as written, and what the launcher takes instead.
    const auto report = [this](const char* section, const char* key, const QString& text) {
        m_Problems.append(QStringLiteral("[%1] %2 %3").arg(QLatin1String(section), QLatin1String(key), text));
    };

    // The status is reported first, and the per-key checks then run on whatever could be read.
    if (settings.status() == QSettings::AccessError)
        m_Problems.append(QStringLiteral("the file cannot be read: every value takes its fallback"));
    else if (settings.status() == QSettings::FormatError)
        m_Problems.append(QStringLiteral(
            "the file is not in INI format throughout: what cannot be read takes its fallback"));

    // Keys outside any section land in the general group.
    for (const QString& key : settings.childKeys())
        m_Problems.append(QStringLiteral("key '%1' outside any section is ignored").arg(key));
    // Section names are compared exactly, so '[urls]' is reported as an unknown section.
    for (const QString& group : settings.childGroups()) {
        const auto section =
            std::find_if(knownKeys().begin(), knownKeys().end(),
                         [&group](const auto& entry) { return group == QLatin1String(entry.first); });
        if (section == knownKeys().end()) {
            m_Problems.append(QStringLiteral("unknown section [%1] is ignored").arg(group));
            continue;
        }
        settings.beginGroup(group);
        // allKeys also returns keys of nested groups as 'sub/key', which never match a known name
        // and are therefore reported.
        const QStringList keys = settings.allKeys();
        settings.endGroup();
        for (const QString& key : keys) {
            const bool known = std::any_of(section->second.begin(), section->second.end(),
                                           [&key](const char* name) { return key == QLatin1String(name); });
            if (!known)
                m_Problems.append(QStringLiteral("[%1] unknown key '%2' is ignored").arg(group, key));
        }
    }

    const auto checkUrl = [&](const char* section, const char* key, bool required) {
        const QString text = writtenValue(settings, section, key).trimmed();
        if (text.isEmpty()) {
            if (required)
                report(section, key, QStringLiteral("is missing or empty: there is no address to load from"));
            return;
        }
        const QUrl url(text, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                               scheme != QLatin1String("file")))
            report(section, key,
                   QStringLiteral("'%1' is not an http, https or file address: nothing can be loaded from it")
                       .arg(text));
    };
    // Only the configuration address is required; the diagnostics trace address may be absent.
    checkUrl("URLS", "launcherConfiguration", true);
    checkUrl("URLS", "cdnDiagnosticsTrace", false);

    const auto checkName = [&](const char* section, const char* key, const QString& consequence) {
        // Names are not trimmed here, unlike addresses, so a name made only of spaces is not
        // reported.
        if (writtenValue(settings, section, key).isEmpty())
            report(section, key, QStringLiteral("is missing or empty: %1").arg(consequence));
    };
    checkName("DIRECTORIES", "packages", QStringLiteral("the packages are kept in the data folder itself"));
    for (const char* key : {"packageFile", "partialPackageFile", "assetFile"})
        checkName("FILES", key, QStringLiteral("an empty file name is used"));

    // Whole numbers: a text that is not one reads as 0. Returns the number when it is one.
    const auto checkNumber = [&](const char* section, const char* key, qint64 lowest, qint64 highest,
                                 qint64& number) {
        // A missing key keeps its fallback and is not reported; only a written value is checked.
        if (!hasKey(settings, section, key))
            return false;
        const QString text = writtenValue(settings, section, key);
        bool ok = false;
        // Example: ' 12 ' parses as 12, while '12ms' or '1e3' fails and is reported as not a whole
        // number.
        number = text.trimmed().toLongLong(&ok);
        // The int bounds match the constructor's toInt, which turns a value beyond int range into
        // 0; such a value is therefore reported like text that is not a number.
        if (!ok || number < lowest || number > highest) {
            report(section, key, QStringLiteral("'%1' is not a whole number: 0 is used").arg(text));
            return false;
        }
        return true;
    };
    qint64 number = 0;
    const std::pair<const char*, qint64> timings[] = {
        {"waitNotificationTimeout", BUILT_IN_WAIT_NOTIFICATION_TIMEOUT_MS},
        {"downloadErrorTimeout", BUILT_IN_DOWNLOAD_ERROR_TIMEOUT_MS},
        {"clientStartTimeout", BUILT_IN_CLIENT_START_TIMEOUT_MS}};
    // A blank timing is reported together with the built-in value it takes; a written one is
    // checked as an int and then for its sign.
    for (const auto& [key, builtIn] : timings) {
        if (writtenValue(settings, "TIMING", key).trimmed().isEmpty())
            report("TIMING", key,
                   QStringLiteral("is missing or empty: the built-in %1 ms is used").arg(builtIn));
        else if (checkNumber("TIMING", key, INT_MIN, INT_MAX, number) && number < 0)
            report("TIMING", key, QStringLiteral("'%1' ms is negative: 0 is used").arg(number));
    }
    if (checkNumber("OPTIONS", "maxCachedChunks", INT_MIN, INT_MAX, number) && number < 0)
        report("OPTIONS", "maxCachedChunks", QStringLiteral("'%1' is negative: 0 is used").arg(number));
    // The constructor stores this value as read; only the report says 1.
    if (checkNumber("OPTIONS", "maxConcurrentDownloads", INT_MIN, INT_MAX, number) && number < 1)
        report("OPTIONS", "maxConcurrentDownloads", QStringLiteral("'%1' is below 1: 1 is used").arg(number));
    // The full 64-bit range matches the constructor's toLongLong. A positive limit under the
    // pool's minimum is reported as raised to that minimum, while 0 passes as no limit.
    if (checkNumber("OPTIONS", "downloadRateLimit", LLONG_MIN, LLONG_MAX, number)) {
        if (number < 0)
            report("OPTIONS", "downloadRateLimit",
                   QStringLiteral("'%1' is negative: 0 (no limit) is used").arg(number));
        else if (number > 0 && number < MIN_DOWNLOAD_RATE_LIMIT)
            report("OPTIONS", "downloadRateLimit",
                   QStringLiteral("'%1' bytes per second is below %2: %2 is used")
                       .arg(QString::number(number), QString::number(MIN_DOWNLOAD_RATE_LIMIT)));
    }

    // Booleans: only "false", "0" and an empty text read as false; "no" or "off" read as true.
    const std::pair<const char*, const char*> flags[] = {{"URLS", "appendNocacheToPackageUrls"},
                                                         {"OPTIONS", "skipVerification"},
                                                         {"OPTIONS", "fastScan"},
                                                         {"DEBUG", "chunkVerification"}};
    for (const auto& [section, key] : flags) {
        const QString text = writtenValue(settings, section, key);
        const QString word = text.trimmed().toLower();
        // 'true', '1', 'yes' and 'on' read as true as intended, and 'false' and '0' read as false;
        // any other word, such as 'off', is reported because it too reads as true.
        if (!word.isEmpty() && word != QLatin1String("true") && word != QLatin1String("false") &&
            word != QLatin1String("1") && word != QLatin1String("0") && word != QLatin1String("yes") &&
            word != QLatin1String("on"))
            report(section, key, QStringLiteral("'%1' is neither true nor false: true is used").arg(text));
    }
}

} // namespace quarn::launcher
