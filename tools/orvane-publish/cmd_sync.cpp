// orvane-publish sync: brings a folder to a published build with the launcher's own installation
// run (scan, delete, download, verification), recording the result in the same marker files the
// launcher keeps in a package directory.
#include "commands.h"
#include "options.h"

#include "launcher/configuration/packageconfiguration.h"
#include "launcher/environment/launcherfilesystemhelper.h"
#include "launcher/installation/packagedocumentcheck.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/installation/packagemarkers.h"
#include "shared/downloadpool.h"
#include "shared/networkwrappers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace quarn::launcher;

namespace publish {

namespace {

// The parsed command line as runSync carries it into the run. assetsUrl stays empty without
// --assets, and that later decides whether a second document is fetched, read and recorded in the
// markers.
struct TSyncOptions {
    QUrl packageUrl;
    QUrl assetsUrl;
    QString directory;
    bool fastScan = false;
    bool verify = false;
};

QUrl documentBaseUrl(const QUrl& documentUrl) {
    return documentUrl.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Fetches the documents with a download pool; returns false with a reason on failure.
bool fetchDocuments(const QList<QUrl>& urls, std::map<QUrl, QByteArray>& documents, QString& failure,
                    int timeoutMs) {
    // The pool gets its own network manager through a shared pointer, so the manager lives as long
    // as the pool holds it.
    auto manager =
        std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>());
    shared::TDownloadPool pool(6, manager, nullptr, true);
    pool.setTransferTimeout(timeoutMs);
    // The pool fetches a URL submitted twice only once.
    QList<QUrl> distinct;
    for (const QUrl& url : urls) {
        if (!distinct.contains(url))
            distinct.append(url);
    }
    // Counts the distinct URLs still to arrive; the last success ends the loop with 0. With
    // package and asset URLs equal, one document is fetched and one success ends the loop, whereas
    // counting duplicates would leave the counter above zero forever.
    int outstanding = distinct.size();
    QObject::connect(&pool, &shared::TDownloadPool::success, [&](const QUrl& url, const QByteArray& data) {
        documents[url] = data;
        if (--outstanding == 0)
            QCoreApplication::exit(0);
    });
    // The first failure ends the loop with its reason. Documents already received stay in the map,
    // but the caller ignores them because exec then returns nonzero.
    QObject::connect(&pool, &shared::TDownloadPool::failed,
                     [&](const QUrl& url, QNetworkReply::NetworkError, const QString& errorString) {
                         failure = QStringLiteral("cannot fetch %1: %2").arg(url.toString(), errorString);
                         QCoreApplication::exit(EXIT_CODE_NETWORK);
                     });
    // Submitted from within the event loop: the pool reports a URL it refuses at once, and an exit
    // requested before the loop runs would be lost.
    QTimer::singleShot(0, &pool, [&pool, &distinct] {
        for (const QUrl& url : distinct)
            pool.Submit(url);
    });
    // The loop also ends through the signal notifier, so on a false result the caller checks
    // interruptedBy before trusting failure.
    return QCoreApplication::exec() == 0;
}

// The engine logs every step; the command shows its warnings and, with --verbose, everything.
bool verboseOutput = false;
// A terminal progress line is on screen without its line end; anything else printed ends it first.
bool progressLineOpen = false;

// Writes the pending line end once and clears the flag, so it can be called before every message
// without printing blank lines.
void endProgressLine() {
    if (progressLineOpen) {
        QTextStream(stdout) << "\n";
        progressLineOpen = false;
    }
}

// Installed as the Qt message handler: debug and info messages are dropped unless --verbose is
// given. Warnings and worse always reach stderr, after any open progress line is ended so the
// message does not land on its tail.
void printMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (verboseOutput || type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        endProgressLine();
        QTextStream(stderr) << message << "\n";
    }
}

// SIGINT and SIGTERM are turned into a byte on a pipe that the event loop watches, so the run ends
// through the normal path: whatever is written stays, the markers say that the build is partial.
int signalPipe[2] = {-1, -1};
// Signal number of the first SIGINT or SIGTERM the event loop saw, 0 while none. It also yields
// the exit code 128 plus the number, for example 130 for SIGINT (2) and 143 for SIGTERM (15).
int interruptedBy = 0;

// Runs in signal context, so it only calls write, which may be used there, passing the signal
// number as the single byte. A failed write is ignored.
void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    // A second signal ends the process at once.
    std::signal(number, SIG_DFL);
}

// When the pipe cannot be made, no handlers are installed and the signals keep their default
// action of ending the process outright.
void installSignalHandlers(QObject* parent) {
    if (::pipe(signalPipe) != 0)
        return;
    ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    // Parented to the caller's object, so the notifier is deleted when that object goes out of
    // scope at the end of runSync.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
        char byte = 0;
        // Only the first signal byte counts. Disabling the notifier stops further reads, and the
        // reset to SIG_DFL in onSignal lets a second signal end the process.
        if (::read(signalPipe[0], &byte, 1) == 1 && interruptedBy == 0) {
            interruptedBy = byte;
            notifier->setEnabled(false);
            QCoreApplication::exit(EXIT_CODE_INTERRUPTED);
        }
    });
    // Installed after the notifier is connected, so any byte a handler writes already has a
    // reader.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

// Binary units with one decimal. For example, 1536 bytes gives 1.5, shown as "1.5 KiB", and
// 5000000 bytes gives 4882.8 then 4.77, shown as "4.8 MiB". The unit stops at TiB, so larger
// values keep growing in TiB.
QString formatBytes(quint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// Minutes and zero-padded seconds below an hour, hours first from an hour on. For example, 125
// gives "2:05" and 3725 gives "1:02:05".
QString formatDuration(quint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Integer percentage capped at 100; an empty total counts as complete, so a phase with nothing to
// do shows 100%.
int percent(quint64 done, quint64 total) {
    return total == 0 ? 100 : static_cast<int>(std::min<quint64>(100, done * 100 / total));
}

const char* const SYNC_EPILOG =
    "Exit codes: 0 the folder holds the build; 1 the documents or the build are not valid, or another\n"
    "run holds the folder; 2 wrong arguments; 3 a document or unit could not be fetched; 4 a file could\n"
    "not be read or written; 5 the verification found damaged files; 130 (SIGINT) or 143 (SIGTERM)\n"
    "interrupted. Whatever a failed or interrupted run wrote stays: the next run goes on from there.";

} // namespace

// Validates the options, then fetches and checks the documents in a first event loop. It then
// locks the folder, marks it partial and runs a second loop in which the run's signals chain scan,
// download and verification. The return value is the process exit code listed in the epilog.
int runSync(const QStringList& arguments) {
    TCommandLine commandLine(
        QStringLiteral("sync"), QStringLiteral("--package URL [--assets URL] --dir DIR [options]"),
        QStringLiteral(
            "Brings DIR to the published build with the launcher's own installation engine: scans DIR,\n"
            "deletes what the build dropped, downloads only what is missing and records the\n"
            "installed build in DIR as the launcher does."));
    commandLine.addOption(QStringLiteral("package"), QStringLiteral("URL"),
                          QStringLiteral("the build's package document (required)"));
    commandLine.addOption(QStringLiteral("assets"), QStringLiteral("URL"),
                          QStringLiteral("the build's asset document"));
    commandLine.addOption(QStringLiteral("dir"), QStringLiteral("DIR"),
                          QStringLiteral("the folder to install into (required; created when missing)"));
    commandLine.addOption(QStringLiteral("fast-scan"), QString(),
                          QStringLiteral("trust the recorded build instead of reading unchanged files"));
    commandLine.addOption(QStringLiteral("verify"), QString(),
                          QStringLiteral("hash every file of the build afterwards"));
    commandLine.addOption(QStringLiteral("timeout"), QStringLiteral("SECONDS"),
                          QStringLiteral("abort a request that receives nothing for this long (default %1)")
                              .arg(shared::TDownloadPool::DEFAULT_TRANSFER_TIMEOUT_MS / 1000));
    commandLine.addOption(QStringLiteral("limit-rate"), QStringLiteral("BYTES_PER_SECOND"),
                          QStringLiteral("cap the total download rate (0, the default, for none)"));
    commandLine.addOption(QStringLiteral("connections"), QStringLiteral("N"),
                          QStringLiteral("downloads at once, 1 to 64 (default: the launcher's setting, 10)"));
    commandLine.addOption(QStringLiteral("quiet"), QString(), QStringLiteral("print no progress"));
    commandLine.addOption(QStringLiteral("verbose"), QString(),
                          QStringLiteral("print every message of the installation engine"));
    commandLine.setEpilog(QString::fromLatin1(SYNC_EPILOG));
    // A non-negative result, as for help or malformed arguments, ends the command with that code;
    // only a negative one lets it go on.
    const int parsed = commandLine.parse(arguments, 0, 0);
    if (parsed >= 0)
        return parsed;

    TSyncOptions options;
    // The document's base URL must be absolute for its unit URLs to resolve, so a relative text
    // such as "builds/package.json" is refused. The lambda reports the usage error itself and the
    // caller then returns the usage code.
    const auto absoluteUrl = [&commandLine](const char* name, QUrl& target) {
        const QString text = commandLine.value(QString::fromLatin1(name));
        target = QUrl(text);
        if (!target.isValid() || target.isRelative()) {
            commandLine.usageError(
                QStringLiteral("--%1: '%2' is not an absolute URL").arg(QLatin1String(name), text));
            return false;
        }
        return true;
    };
    // Checked apart from absoluteUrl so that a missing option gets its own message instead of "''
    // is not an absolute URL".
    if (!commandLine.isSet(QStringLiteral("package")))
        return commandLine.usageError(QStringLiteral("--package is required"));
    if (!absoluteUrl("package", options.packageUrl))
        return EXIT_CODE_USAGE;
    if (commandLine.isSet(QStringLiteral("assets")) && !absoluteUrl("assets", options.assetsUrl))
        return EXIT_CODE_USAGE;
    options.directory = commandLine.value(QStringLiteral("dir"));
    if (options.directory.isEmpty())
        return commandLine.usageError(QStringLiteral("--dir is required"));
    options.fastScan = commandLine.isSet(QStringLiteral("fast-scan"));
    options.verify = commandLine.isSet(QStringLiteral("verify"));
    verboseOutput = commandLine.isSet(QStringLiteral("verbose"));
    const bool quiet = commandLine.isSet(QStringLiteral("quiet"));
    int timeoutMs = shared::TDownloadPool::DEFAULT_TRANSFER_TIMEOUT_MS;
    if (commandLine.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        const int seconds = commandLine.value(QStringLiteral("timeout")).toInt(&ok);
        // The upper bound keeps seconds times 1000 within an int: 86400 seconds is 86400000 ms.
        if (!ok || seconds < 1 || seconds > 24 * 3600)
            return commandLine.usageError(
                QStringLiteral("--timeout: '%1' is not a number of seconds from 1 to 86400")
                    .arg(commandLine.value(QStringLiteral("timeout"))));
        timeoutMs = seconds * 1000;
    }
    qint64 limitRate = 0;
    if (commandLine.isSet(QStringLiteral("limit-rate"))) {
        bool ok = false;
        limitRate = commandLine.value(QStringLiteral("limit-rate")).toLongLong(&ok);
        // Zero leaves the rate unlimited; only negative or non-numeric values are refused.
        if (!ok || limitRate < 0)
            return commandLine.usageError(
                QStringLiteral("--limit-rate: '%1' is not a number of bytes per second")
                    .arg(commandLine.value(QStringLiteral("limit-rate"))));
    }
    // Zero means the option was not given, and the pool keeps its own concurrency setting.
    int connections = 0;
    if (commandLine.isSet(QStringLiteral("connections"))) {
        bool ok = false;
        connections = commandLine.value(QStringLiteral("connections")).toInt(&ok);
        if (!ok || connections < 1 || connections > 64)
            return commandLine.usageError(QStringLiteral("--connections: '%1' is not a number from 1 to 64")
                                              .arg(commandLine.value(QStringLiteral("connections"))));
    }
    // Decides between one line rewritten in place and plain log lines, and picks the format of the
    // download line.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Installed before any engine object exists, so every message the engine logs goes through
    // printMessage.
    qInstallMessageHandler(printMessage);
    // Owns the signal notifier for the whole of runSync, across both event loops.
    QObject signalContext;
    installSignalHandlers(&signalContext);
    // Returns 128 plus the signal number. Any number other than SIGTERM is named SIGINT, since
    // only those two are handled.
    const auto interruptedMessage = [&err](quint64 fetched) {
        endProgressLine();
        err << "sync interrupted by " << (interruptedBy == SIGTERM ? "SIGTERM" : "SIGINT")
            << " after fetching " << fetched
            << " bytes; what is written stays, run the same command again to go on\n";
        return 128 + interruptedBy;
    };
    try {
        QList<QUrl> urls{options.packageUrl};
        if (!options.assetsUrl.isEmpty())
            urls.append(options.assetsUrl);
        std::map<QUrl, QByteArray> documents;
        QString failure;
        // The interruption is checked first, so Ctrl-C during the fetch exits with 130 rather than
        // the network code.
        if (!fetchDocuments(urls, documents, failure, timeoutMs)) {
            if (interruptedBy != 0)
                return interruptedMessage(0);
            err << "sync failed: " << failure << "\n";
            return EXIT_CODE_NETWORK;
        }
        // The map holds an entry for every distinct URL once the fetch succeeded, so these lookups
        // find data.
        const QByteArray packageJson = documents[options.packageUrl];
        const QByteArray assetJson =
            options.assetsUrl.isEmpty() ? QByteArray() : documents[options.assetsUrl];
        // Without --assets, both the asset JSON and its base URL are empty.
        const TPackageConfigurationReader server(packageJson, assetJson, documentBaseUrl(options.packageUrl),
                                                 documentBaseUrl(options.assetsUrl));
        if (!server.initializedSuccessfully()) {
            err << "sync failed: the package documents are not valid (see the messages above)\n";
            return EXIT_CODE_FAILURE;
        }
        // Runs before the folder is created or locked, so a build whose documents fail the check
        // leaves the folder untouched.
        const QString problem =
            TPackageDocumentCheck::findProblem(server, TPackageDocumentCheck::defaultReservedNames(), true);
        if (!problem.isEmpty()) {
            err << "sync failed: " << problem << "\n";
            return EXIT_CODE_FAILURE;
        }

        auto helper = std::make_shared<TLauncherFilesystemHelper>();
        // Also succeeds when the folder already exists.
        if (!QDir().mkpath(options.directory)) {
            err << "sync failed: cannot create the folder '" << options.directory << "'\n";
            return EXIT_CODE_DISK;
        }
        // Made absolute so the run does not depend on the working directory.
        const QDir directory(QFileInfo(options.directory).absoluteFilePath());
        TPackageInstallation run(nullptr, helper);
        run.setInstallationBaseDirectory(directory);
        // These settings apply to the run's own pool; the document fetch above used a separate
        // pool with only the timeout.
        run.downloadPool()->setTransferTimeout(timeoutMs);
        run.downloadPool()->setRateLimit(limitRate);
        if (connections > 0)
            run.downloadPool()->SetMaxConcurrentDownloads(connections);
        // The markers are read and written only while this run holds the folder.
        if (!run.lockInstallationFolder()) {
            err << "sync failed: " << run.folderLockError() << "\n";
            return EXIT_CODE_FAILURE;
        }
        const TPackageMarkerFiles markers(*helper, directory);
        // Only a completely installed build describes the disk well enough for the fast scan.
        const bool fastScan = options.fastScan && markers.hasFullMarker();
        if (options.fastScan && !fastScan)
            out << "no complete installation recorded: scanning every file\n";
        // Read before markPartiallyInstalled rewrites the markers: the scan compares the server
        // documents with what the folder held before this run.
        const TPackageConfigurationReader local = markers.localConfiguration();
        try {
            // Marks the folder partial before anything is deleted or written, so a failed or
            // interrupted run never leaves a marker claiming a complete build.
            markers.markPartiallyInstalled(packageJson, assetJson);
        } catch (const std::runtime_error& error) {
            err << "sync failed: " << error.what() << "\n";
            return EXIT_CODE_DISK;
        }

        // Set only by fail or by the success handler. A loop ended by a signal leaves it at the
        // failure code, which selects the interruption message afterwards.
        int exitCode = EXIT_CODE_FAILURE;
        // Flushes stdout and ends the progress line before writing to stderr, so the reason is not
        // mixed into the progress output; then ends the loop with the code.
        const auto fail = [&](int code, const QString& reason) {
            out.flush();
            endProgressLine();
            err << "sync failed: " << reason << "\n";
            err.flush();
            exitCode = code;
            QCoreApplication::exit(code);
        };
        // On a terminal one line is rewritten in place (5 times a second at most); otherwise a
        // line a second at most, and always the last one of a phase.
        QElapsedTimer sinceLastLine;
        sinceLastLine.start();
        bool firstLine = true;
        // The first line and every phase end always print. Other lines are dropped until 200 ms
        // (terminal) or 1000 ms have passed since the last printed one.
        const auto progressLine = [&](const QString& line, bool phaseDone) {
            if (quiet || (!firstLine && !phaseDone && sinceLastLine.elapsed() < (terminal ? 200 : 1000)))
                return;
            firstLine = false;
            sinceLastLine.restart();
            if (terminal) {
                // The carriage return goes back to the line start and "\x1b[K" clears what is left
                // of a longer previous line.
                out << "\r" << line << "\x1b[K";
                progressLineOpen = true;
                if (phaseDone) {
                    out << "\n";
                    progressLineOpen = false;
                }
            } else {
                out << line << "\n";
            }
            out.flush();
        };
        // A phase counts as done when done equals total. For example, "scanned 1048576 / 1048576
        // bytes (100%)" prints at once and ends the line.
        const auto report = [&](const char* phase, TFileSize done, TFileSize total) {
            progressLine(QStringLiteral("%1 %2 / %3 bytes (%4%)")
                             .arg(QLatin1String(phase))
                             .arg(done)
                             .arg(total)
                             .arg(percent(done, total)),
                         done == total);
        };
        QObject::connect(&run, &TPackageInstallation::scanProgress,
                         [&](TFileSize done, TFileSize total) { report("scanned", done, total); });
        QObject::connect(&run, &TPackageInstallation::verificationProgress,
                         [&](TFileSize done, TFileSize total) { report("verified", done, total); });
        // Download lines never mark a phase done; an open line is closed by endProgressLine before
        // the next message or at the end of the run.
        QObject::connect(
            run.downloader(), &TPackageFileDownloader::progress,
            [&](TFileSize downloaded, TFileSize toDownload, TFileSize written, TFileSize toWrite) {
                const quint64 speed = run.downloader()->downloadedBytesPerSecond();
                QString line;
                if (terminal) {
                    line = QStringLiteral("downloading %1%  %2 / %3  %4/s")
                               .arg(percent(downloaded, toDownload), 3)
                               .arg(formatBytes(downloaded), formatBytes(toDownload), formatBytes(speed));
                } else {
                    line = QStringLiteral("downloaded %1 / %2 bytes (%3%), written %4 / %5 bytes, %6/s")
                               .arg(downloaded)
                               .arg(toDownload)
                               .arg(percent(downloaded, toDownload))
                               .arg(written)
                               .arg(toWrite)
                               .arg(formatBytes(speed));
                }
                // The remaining time uses the current speed. For example, 300000000 bytes left at
                // 2000000 B/s gives 150 s, shown as "2:30 left".
                if (speed > 0 && downloaded < toDownload)
                    line +=
                        QStringLiteral(", %1 left").arg(formatDuration((toDownload - downloaded) / speed));
                progressLine(line, false);
            });
        QObject::connect(&run, &TPackageInstallation::diskAccessFailed,
                         [&](const QString& message) { fail(EXIT_CODE_DISK, message); });
        // Maps the run's error reason to an exit code, filling in a generic reason when both the
        // run and the downloader give none.
        const auto installationFailed = [&] {
            // The run's own reason first (for example too little free space), then the downloader's.
            const QString reason = run.installationErrorMessage().isEmpty()
                                       ? run.downloader()->failureReason()
                                       : run.installationErrorMessage();
            switch (run.installationErrorReason()) {
            case PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED:
                fail(EXIT_CODE_NETWORK, reason.isEmpty() ? QStringLiteral("a download failed") : reason);
                return;
            case PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED:
                fail(EXIT_CODE_DISK,
                     reason.isEmpty() ? QStringLiteral("a file could not be written") : reason);
                return;
            case PACKAGE_DOWNLOADER_ERROR_VERIFICATION_FAILED:
                fail(EXIT_CODE_VERIFICATION,
                     QStringLiteral("verification failed: the file named above does not match the build; "
                                    "the next run repairs it"));
                return;
            case PACKAGE_DOWNLOADER_ERROR_NONE:
                break;
            }
            // Reached for the reason "none" and for any reason the switch does not list, ending
            // with the generic failure code.
            fail(EXIT_CODE_FAILURE, QStringLiteral("the installation failed"));
        };
        // Fires after the scan and download. On success, the markers are updated to what now lies
        // on disk and verification starts; --verify is passed on to the run.
        QObject::connect(&run, &TPackageInstallation::downloadFinished, [&] {
            if (!run.isInstalledWithoutError()) {
                installationFailed();
                return;
            }
            try {
                // Must come before the verify call, because markers.localConfiguration() on the
                // next line reads the markers just updated.
                markers.updatePartiallyInstalled(packageJson, assetJson);
                run.verify(markers.localConfiguration(), options.verify);
            } catch (const std::runtime_error& error) {
                fail(EXIT_CODE_DISK, QString::fromUtf8(error.what()));
            }
        });
        // The only place the folder is marked fully installed, and the only path to exit code 0.
        QObject::connect(&run, &TPackageInstallation::verificationFinished, [&] {
            if (!run.isInstalledWithoutError()) {
                installationFailed();
                return;
            }
            try {
                markers.markFullyInstalled(packageJson, assetJson);
                exitCode = EXIT_CODE_OK;
                QCoreApplication::exit(EXIT_CODE_OK);
            } catch (const std::runtime_error& error) {
                fail(EXIT_CODE_DISK, QString::fromUtf8(error.what()));
            }
        });
        // Starts the chain of scan, download and verification; the fast scan is used only when a
        // full marker exists.
        run.startScan(local, server, fastScan);
        // Returns once fail, the success handler or the signal notifier exits the loop.
        QCoreApplication::exec();
        // Work handed to other threads (chunk writes, hashing) ends before the run is destroyed.
        QThreadPool::globalInstance()->waitForDone();
        out.flush();
        endProgressLine();
        // An interruption overrides a failure code but not a completed run, and the byte count
        // tells how much this run fetched before stopping.
        if (interruptedBy != 0 && exitCode != EXIT_CODE_OK)
            return interruptedMessage(run.downloader()->downloadSizeInBytes());
        if (exitCode == EXIT_CODE_OK)
            out << "fetched " << run.downloader()->downloadSizeInBytes() << " bytes\n";
        return exitCode;
    } catch (const std::exception& error) {
        endProgressLine();
        err << "sync failed: " << error.what() << "\n";
        return EXIT_CODE_FAILURE;
    }
}

} // namespace publish
