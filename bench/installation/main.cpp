// Installation benchmark: a package of about 2 GiB (a few large files, many small ones) is
// published with the packager, served by nginx on 127.0.0.1, installed into an empty folder,
// updated after 1% of its bytes changed, scanned (full and fast) and verified. Verification is
// shown next to sha256sum and cat over the same files, measured in the same run. Last comes an
// update whose changes are moves between files (a renamed file, a file split in two, two files
// merged, a renamed folder of small files, plus one new file): once with reuse across files
// turned off, then, after going back to the previous build, with it.
//
// With --files, packages of many small files (one unit each) are installed into empty folders as
// well, one row per count, so that the cost per file can be compared across counts.
//
//   bench_installation [WORK_DIR] [--size-mib N] [--files N[,N...]]
//
// WORK_DIR must not exist or be empty; only what the program creates in it is removed at the
// end. SIGINT/SIGTERM stop nginx, remove that data and end with 130/143.
#include "benchcommandline.h"
#include "installationsupport.h"
#include "launcher/installation/packageinstallation.h"
#include "nginxfixture.h"
#include "packager.h"
#include "shared/memorytuning.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <set>

using namespace quarn::launcher;
using namespace testsupport;

namespace {

// Used for file sizes and read block sizes throughout.
constexpr qint64 MiB = 1024 * 1024;

// Shown by benchcli::printUsage and by every benchcli::usageError call in main.
constexpr const char* USAGE =
    "usage: bench_installation [WORK_DIR] [--size-mib N] [--files N[,N...]]\n"
    "  WORK_DIR          folder for the generated build, the server files and the installation;\n"
    "                    must not exist or be empty (default: a temporary folder)\n"
    "  --size-mib N      package size in MiB (default 2048); 0 leaves that package out\n"
    "  --files N[,N...]  also installs a package of N small files (4 KiB each, one unit each) into\n"
    "                    an empty folder, one row per count, e.g. --files 10000,40000,100000\n"
    "  -h, --help        show this help\n"
    "Only what the program creates is removed at the end; interrupted by SIGINT/SIGTERM it stops\n"
    "its nginx, removes that data and exits 130/143.\n";

// Shared by all steps and by main. addRow prints a progress line to it as well as storing the row.
QTextStream out(stdout);

// One table row. bytes over seconds gives MB/s: for installs and updates the bytes fetched, for
// scans and verification the package bytes.
struct TRow {
    QString what;
    double seconds = 0;
    double cpuSeconds = 0;
    double bytes = 0;
    QString note;
};
// Filled in step order by addRow and printed by main at the end.
std::vector<TRow> rows;

double seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// User and system time of this process (all threads) or of its waited-for children.
double cpuSeconds(int who = RUSAGE_SELF) {
    // RUSAGE_CHILDREN counts only children that have already been waited for, which is why
    // timeCommand reads it after waitForFinished.
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval& time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Wall and CPU time of one step, from its construction.
struct TStopwatch {
    // cpuAtStart is set by its member initializer when the stopwatch is built, right next to
    // wall.start(). CPU time is for the whole process, so it includes the engine's worker threads.
    QElapsedTimer wall;
    double cpuAtStart = cpuSeconds();
    TStopwatch() { wall.start(); }
    // Resets wall time and CPU time together, so each step measures only itself when one stopwatch
    // is reused.
    void restart() {
        wall.restart();
        cpuAtStart = cpuSeconds();
    }
    double seconds() const { return ::seconds(wall); }
    double cpu() const { return cpuSeconds() - cpuAtStart; }
};

// Stores the row and prints "what: N s, CPU M s" at once, so progress shows during long runs.
void addRow(const QString& what, double seconds, double cpu, double bytes, const QString& note = QString()) {
    rows.push_back({what, seconds, cpu, bytes, note});
    out << what << ": " << QString::number(seconds, 'f', 2) << " s, CPU " << QString::number(cpu, 'f', 2)
        << " s" << Qt::endl;
}

void addRow(const QString& what, const TStopwatch& stopwatch, double bytes, const QString& note = QString()) {
    addRow(what, stopwatch.seconds(), stopwatch.cpu(), bytes, note);
}

// On Linux ru_maxrss is in KiB. The value is the peak over the whole process, including generating
// the source files.
long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Fills a file with reproducible incompressible bytes.
void writeRandomFile(const QString& path, qint64 size, quint64 seed) {
    // Parent folders are created first, since files go into fresh assets/ and data/ trees.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One 4 MiB block is refilled each time round. state carries over between blocks, so the file
    // is one stream per seed and the same seed gives the same bytes on every run.
    QByteArray block(int(4 * MiB), Qt::Uninitialized);
    quint64 state = seed;
    // For example, 10 MiB writes blocks at 0, 4 and 8 MiB, and the last write is min(4, 2) = 2
    // MiB. A size of 0 writes nothing.
    for (qint64 written = 0; written < size; written += block.size()) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            state += 0x9E3779B97F4A7C15ULL;
            quint64 z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            words[i] = z ^ (z >> 31);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Replaces size bytes at offset with bytes derived from seed. A region inside the file leaves its
// length unchanged.
void overwriteRegion(const QString& path, qint64 offset, qint64 size, quint64 seed) {
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(offset);
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // Each step of the sequence gives one byte, taken from the top 8 bits.
        bytes[i] = char(seed >> 56);
    }
    file.write(bytes);
}

// All builds go to the same output folder under different document names, so v1, v2 and v3 can be
// served side by side. plain is set for every build.
publish::TPublishResult publishBuild(const QString& source, const QString& output, const QString& document,
                                     const QString& version) {
    publish::TPublishOptions options;
    options.sourceDirectory = source;
    options.outputDirectory = output;
    options.packageDocumentName = document;
    options.version = version;
    options.plain = true;
    return publish::publishPackage(options);
}

// The same base URL goes into both URL arguments, and the second argument stays empty.
TPackageConfigurationReader readBuild(const QString& documentPath, const QUrl& base) {
    QFile file(documentPath);
    file.open(QIODevice::ReadOnly);
    return TPackageConfigurationReader(file.readAll(), QByteArray(), base, base);
}

// local is the build that is installed now (an empty reader for an empty folder), and server is
// the target. fetched receives the downloader's byte count even when the run fails.
bool runInstallation(const std::shared_ptr<TLauncherFilesystemHelper>& helper, const QDir& directory,
                     const TPackageConfigurationReader& local, const TPackageConfigurationReader& server,
                     TFileSize& fetched, bool crossFileReuse = true) {
    TPackageInstallation run(nullptr, helper);
    run.setInstallationBaseDirectory(directory);
    run.setCrossFileReuse(crossFileReuse);
    QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
    QSignalSpy failed(&run, &TPackageInstallation::diskAccessFailed);
    run.startScan(local, server, false);
    // Waits one second at a time, with the spy's wait running the event loop, until either signal
    // is recorded. A disk failure ends the loop without finished, so the result is false.
    while (finished.isEmpty() && failed.isEmpty())
        finished.wait(1000);
    fetched = run.downloader()->downloadSizeInBytes();
    // True only when downloadFinished was seen and the installation reports no error.
    return !finished.isEmpty() && run.isInstalledWithoutError();
}

// Runs a command; wall seconds, and its CPU seconds in cpu.
double timeCommand(const QString& program, const QStringList& arguments, const QString& standardOutput,
                   double& cpu) {
    // standardOutput "/dev/null" discards the output of sha256sum and cat.
    QProcess process;
    if (!standardOutput.isEmpty())
        process.setStandardOutputFile(standardOutput);
    // CPU time of reaped children before the start. The difference after the wait is this
    // command's CPU time alone.
    const double childrenCpu = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    // Interruptions stay held from start until the process is registered, so it can be stopped
    // from then on.
    auto held = benchcli::holdInterruptions();
    process.start(program, arguments);
    const qint64 pid = process.processId();
    benchcli::watchProcess(pid);
    held.unlock();
    process.waitForFinished(-1);
    benchcli::forgetProcess(pid);
    cpu = cpuSeconds(RUSAGE_CHILDREN) - childrenCpu;
    return seconds(timer);
}

// Starts nginx so that an interruption stops it and removes its folder.
bool startWatched(TNginxFixture& server, QTextStream& out) {
    // Registered for removal before start, so an interruption during start-up still removes the
    // folder.
    benchcli::removeOnInterrupt(server.prefixPath());
    const auto held = benchcli::holdInterruptions();
    if (!server.start()) {
        out << "nginx: " << server.errorText() << Qt::endl;
        return false;
    }
    benchcli::watchProcess(server.processId());
    return true;
}

// The package of about totalMiB: three large files with 90% of the bytes, the rest in 1 MiB
// files. Adds its rows; false when a step failed.
bool benchmarkLargePackage(const QString& work, qint64 totalMiB,
                           const std::shared_ptr<TLauncherFilesystemHelper>& helper, QString& summary) {
    const QString source = work + QStringLiteral("/source"), published = work + QStringLiteral("/published");
    // For 2048 MiB, each large file is 644245094 bytes (about 614.4 MiB) and there are 204 small
    // files, giving totalBytes = 2146644786, a little under 2048 MiB because of rounding down.
    const qint64 largeSize = totalMiB * MiB * 3 / 10;
    const int smallFiles = int(totalMiB / 10);
    QStringList largeFiles;
    for (int i = 0; i < 3; ++i) {
        largeFiles << source + QStringLiteral("/data/large%1.pak").arg(i);
        writeRandomFile(largeFiles.last(), largeSize, 1000 + quint64(i));
    }
    // Small files spread over 16 folders, assets/0 to assets/15, by i % 16. assets/1 is later
    // moved as a whole.
    for (int i = 0; i < smallFiles; ++i)
        writeRandomFile(source + QStringLiteral("/assets/%1/item%2.bin").arg(i % 16).arg(i), MiB,
                        5000 + quint64(i));
    const double totalBytes = double(3 * largeSize + smallFiles * MiB);

    TStopwatch timer;
    // The stopwatch is built right before publishing, so the source generation above is not timed.
    const auto v1 = publishBuild(source, published, QStringLiteral("v1.json"), QStringLiteral("1"));
    addRow(QStringLiteral("publish v1 (packager, plain units)"), timer, totalBytes);
    if (!v1.success) {
        out << "publish failed: " << v1.error << Qt::endl;
        return false;
    }

    TNginxFixture server(published);
    if (!startWatched(server, out)) {
        return false;
    }
    const TPackageConfigurationReader build1 =
        readBuild(published + QStringLiteral("/v1.json"), server.baseUrl());
    const QDir installation(work + QStringLiteral("/installation"));

    TFileSize fetched = 0;
    timer.restart();
    // An empty local reader, since nothing is installed yet.
    const bool installed =
        runInstallation(helper, installation, TPackageConfigurationReader(), build1, fetched);
    addRow(QStringLiteral("first installation into an empty folder"), timer, double(fetched),
           installed ? QString() : QStringLiteral("FAILED"));

    // 1% of the bytes change in a few places of the large files.
    const qint64 changed = qint64(totalBytes / 100);
    // Four regions of changed / 4 bytes each: large0 at 1/5 and 4/5 of its size, large1 at 2/5,
    // large2 at 3/5. For 2048 MiB: 5366611 bytes each, at offsets 128849018, 257698036, 386547054
    // and 515396072.
    for (int i = 0; i < 4; ++i)
        overwriteRegion(largeFiles[i % 3], largeSize / 5 * (i + 1), changed / 4, 77 + quint64(i));
    const auto v2 = publishBuild(source, published, QStringLiteral("v2.json"), QStringLiteral("2"));
    const TPackageConfigurationReader build2 =
        readBuild(published + QStringLiteral("/v2.json"), server.baseUrl());
    const quint64 ideal = bytesInChangedUnits(build1, build2);
    timer.restart();
    const bool updated = runInstallation(helper, installation, build1, build2, fetched);
    // The ratio compares bytes fetched with the bytes in changed units between the two builds. A
    // value of 0 stands in when ideal is 0, to avoid dividing by zero.
    addRow(QStringLiteral("update after 1% changed"), timer, double(fetched),
           QStringLiteral("%1 bytes fetched, %2 bytes in changed chunks, ratio %3%4")
               .arg(fetched)
               .arg(ideal)
               .arg(ideal ? double(fetched) / double(ideal) : 0.0, 0, 'f', 3)
               .arg(updated ? QString() : QStringLiteral(", FAILED")));

    // Full scan first, then the fast scan. Local and server are both build 2, so the count printed
    // is the files whose installed state does not match build 2.
    for (bool fastScan : {false, true}) {
        timer.restart();
        const TPackageDifference difference =
            TPackageScanner::FindDifferencesBetweenLocalPackageAndServerPackage(installation, helper, build2,
                                                                                build2, fastScan, {});
        addRow(fastScan ? QStringLiteral("fast scan of the installation")
                        : QStringLiteral("full scan of the installation"),
               timer, totalBytes,
               QStringLiteral("%1 files to download").arg(difference.filesToDownload.size()));
    }

    // Installed paths of build 2's files. The same list feeds verification, sha256sum and cat, and
    // its size goes into the summary.
    QStringList files;
    for (const TFileInPackage& file : build2.containedFiles())
        files << installation.filePath(file.relativeLocalPath());
    timer.restart();
    const bool verified = TPackageScanner::VerifyPackage(installation, helper, build2.containedFiles(), {});
    addRow(QStringLiteral("verification, six workers"), timer, totalBytes,
           verified ? QString() : QStringLiteral("FAILED"));
    double commandCpu = 0;
    const double sha256sumSeconds = timeCommand("sha256sum", files, "/dev/null", commandCpu);
    addRow(QStringLiteral("sha256sum over the same files"), sha256sumSeconds, commandCpu, totalBytes);
    const double catSeconds = timeCommand("cat", files, "/dev/null", commandCpu);
    addRow(QStringLiteral("cat of the files to /dev/null (read floor)"), catSeconds, commandCpu, totalBytes);

    // Build 3 moves content between files and adds one new file of 1% of the bytes.
    const auto moveFile = [](const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QDir().rename(from, to);
    };
    const auto appendFile = [](const QString& from, QFile& to) {
        QFile file(from);
        file.open(QIODevice::ReadOnly);
        while (!file.atEnd())
            to.write(file.read(4 * MiB));
    };
    // Same content under a new path.
    moveFile(largeFiles[0], source + QStringLiteral("/data/renamed0.pak"));
    {
        // The split falls at the first 4 MiB step at or after half the file, because a block goes
        // to the first file while done < largeSize / 2. For 2048 MiB, 77 blocks (322961408 bytes)
        // go to split1a and the rest to split1b.
        QFile whole(largeFiles[1]), first(source + QStringLiteral("/data/split1a.pak")),
            second(source + QStringLiteral("/data/split1b.pak"));
        whole.open(QIODevice::ReadOnly);
        first.open(QIODevice::WriteOnly);
        second.open(QIODevice::WriteOnly);
        for (qint64 done = 0; !whole.atEnd(); done += 4 * MiB)
            (done < largeSize / 2 ? first : second).write(whole.read(4 * MiB));
    }
    // Removed only after the block above has closed all three files.
    QFile::remove(largeFiles[1]);
    {
        // large2's content followed by item0's, then both originals are removed.
        QFile merged(source + QStringLiteral("/data/merged2.pak"));
        merged.open(QIODevice::WriteOnly);
        appendFile(largeFiles[2], merged);
        appendFile(source + QStringLiteral("/assets/0/item0.bin"), merged);
    }
    QFile::remove(largeFiles[2]);
    QFile::remove(source + QStringLiteral("/assets/0/item0.bin"));
    // Renames the whole folder of small files, so every file in it changes path but keeps its
    // content.
    moveFile(source + QStringLiteral("/assets/1"), source + QStringLiteral("/assets/moved1"));
    // New content of 1% of the package bytes, with a seed no other file uses.
    writeRandomFile(source + QStringLiteral("/data/new3.pak"), qint64(totalBytes / 100), 9000);
    const auto v3 = publishBuild(source, published, QStringLiteral("v3.json"), QStringLiteral("3"));
    const TPackageConfigurationReader build3 =
        readBuild(published + QStringLiteral("/v3.json"), server.baseUrl());
    // newBytes is the denominator of the ratio. samePathIdeal shows what an update would cost if
    // only the same path were reused.
    const quint64 newBytes = bytesInNewContent(build2, build3);
    const quint64 samePathIdeal = bytesInChangedUnits(build2, build3);
    bool moved = v3.success;
    // The run without reuse across files goes first. Before the run with reuse, the folder returns
    // to build 2, so both rows start from the same content. moved collects the v3 publish, the
    // return, and both updates with their verifications.
    for (const bool crossFileReuse : {false, true}) {
        if (crossFileReuse) {
            // Back to build 2 (itself a set of moves) so that both runs start from the same folder.
            TFileSize back = 0;
            moved &= runInstallation(helper, installation, build3, build2, back);
        }
        timer.restart();
        const bool updated3 = runInstallation(helper, installation, build2, build3, fetched, crossFileReuse);
        moved &=
            updated3 && TPackageScanner::VerifyPackage(installation, helper, build3.containedFiles(), {});
        addRow(crossFileReuse ? QStringLiteral("update with moves between files, reuse across files")
                              : QStringLiteral("same update, reuse across files off"),
               timer, double(fetched),
               QStringLiteral(
                   "%1 bytes fetched, %2 bytes new (%3 when only the same path is reused), ratio %4%5")
                   .arg(fetched)
                   .arg(newBytes)
                   .arg(samePathIdeal)
                   .arg(newBytes ? double(fetched) / double(newBytes) : 0.0, 0, 'f', 3)
                   .arg(moved ? QString() : QStringLiteral(", FAILED")));
    }

    benchcli::forgetProcess(server.processId());
    // For 2048 MiB this reads "2047 MiB in 207 files" (3 large plus 204 small files in build 2).
    summary = QStringLiteral("%1 MiB in %2 files").arg(totalBytes / double(MiB), 0, 'f', 0).arg(files.size());
    // One failed step makes the whole benchmark fail, but each row has already been added.
    return installed && updated && verified && moved;
}

// A package of count files of 4 KiB, each its own unit, installed into an empty folder by the
// installation run alone (scan, downloads, writes): what every file costs when its bytes cost
// next to nothing. The folder is removed afterwards.
bool benchmarkManyFiles(const QString& work, int count,
                        const std::shared_ptr<TLauncherFilesystemHelper>& helper) {
    constexpr int FILE_SIZE = 4096;
    const QString folder = work + QStringLiteral("/files-%1").arg(count);
    const QString source = folder + QStringLiteral("/source"),
                  published = folder + QStringLiteral("/published");
    // A hundred files per folder, as a game's asset tree has them.
    QByteArray content(FILE_SIZE, Qt::Uninitialized);
    // The seed depends on count. state carries on from file to file, so every file gets different
    // bytes.
    quint64 state = 0x5EED0000ULL + quint64(count);
    for (int i = 0; i < count; ++i) {
        // For example, i = 250 goes to assets/0002/item250.bin: a hundred files per folder, with
        // zero-padded folder names.
        const QString path =
            source + QStringLiteral("/assets/%1/item%2.bin").arg(i / 100, 4, 10, QLatin1Char('0')).arg(i);
        // A new folder begins exactly when i is a multiple of 100, so each folder is created once,
        // before its first file.
        if (i % 100 == 0)
            QDir().mkpath(QFileInfo(path).absolutePath());
        auto* words = reinterpret_cast<quint64*>(content.data());
        for (int w = 0; w < FILE_SIZE / 8; ++w) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            words[w] = state ^ (state >> 29);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            out << "cannot write " << path << Qt::endl;
            return false;
        }
    }
    TStopwatch timer;
    const auto build = publishBuild(source, published, QStringLiteral("package.json"), QStringLiteral("1"));
    out << "publish of " << count << " files: " << QString::number(timer.seconds(), 'f', 2) << " s"
        << Qt::endl;
    if (!build.success) {
        out << "publish failed: " << build.error << Qt::endl;
        return false;
    }
    // Only the published files are needed from here on, so the source is removed to save disk
    // space.
    QDir(source).removeRecursively();
    TNginxFixture server(published);
    if (!startWatched(server, out)) {
        return false;
    }
    const TPackageConfigurationReader reader =
        readBuild(published + QStringLiteral("/package.json"), server.baseUrl());
    TFileSize fetched = 0;
    timer.restart();
    const bool installed = runInstallation(helper, QDir(folder + QStringLiteral("/installation")),
                                           TPackageConfigurationReader(), reader, fetched);
    const double wall = timer.seconds(), cpu = timer.cpu();
    // Also requires the published build to list exactly count files.
    const bool complete = installed && int(reader.containedFiles().size()) == count;
    // For example, 10000 files in 5 s wall time gives 500 us per file.
    addRow(QStringLiteral("first installation, %1 files of 4 KiB").arg(count), wall, cpu, double(fetched),
           QStringLiteral("%1 us per file (CPU %2 us)%3")
               .arg(wall / count * 1e6, 0, 'f', 0)
               .arg(cpu / count * 1e6, 0, 'f', 0)
               .arg(complete ? QString() : QStringLiteral(", FAILED")));
    benchcli::forgetProcess(server.processId());
    // Stopped before the folder is removed, because nginx serves from inside it.
    server.stop();
    QDir(folder).removeRecursively();
    return complete;
}

} // namespace

int main(int argc, char* argv[]) {
    shared::keepLargeAllocationsOnTheHeap();
    QCoreApplication application(argc, argv);
    benchcli::handleInterruptions();
    const QStringList arguments = QCoreApplication::arguments();
    qint64 totalMiB = 2048;
    std::vector<int> fileCounts;
    QString workArgument;
    for (int index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            benchcli::printUsage(USAGE);
        } else if (argument == QLatin1String("--size-mib")) {
            // An option name in the last position is a usage error.
            if (index + 1 >= arguments.size())
                benchcli::usageError("bench_installation", QStringLiteral("--size-mib needs a value"), USAGE);
            bool number = false;
            // 0 is allowed and leaves the large package out, so only the --files rows run.
            totalMiB = arguments[++index].toLongLong(&number);
            if (!number || totalMiB < 0)
                benchcli::usageError(
                    "bench_installation",
                    QStringLiteral("--size-mib: not a number of 0 or more '%1'").arg(arguments[index]),
                    USAGE);
        } else if (argument == QLatin1String("--files")) {
            if (index + 1 >= arguments.size())
                benchcli::usageError("bench_installation", QStringLiteral("--files needs a value"), USAGE);
            // Each comma-separated count becomes one row, e.g. "10000,40000" gives two.
            for (const QString& item : arguments[++index].split(QLatin1Char(','))) {
                bool number = false;
                const int count = item.toInt(&number);
                if (!number || count <= 0)
                    benchcli::usageError("bench_installation",
                                         QStringLiteral("--files: not a positive number '%1'").arg(item),
                                         USAGE);
                fileCounts.push_back(count);
            }
        } else if (argument.startsWith(QLatin1Char('-')) || !workArgument.isEmpty()) {
            benchcli::usageError("bench_installation", QStringLiteral("unknown argument '%1'").arg(argument),
                                 USAGE);
        } else {
            workArgument = argument;
        }
    }
    // The work folder is either created here (and removed as a whole at the end) or an existing
    // empty folder, of which only the entries made here are removed.
    QTemporaryDir temporary;
    // Automatic removal is off, and removeCreated deletes only the listed paths. For a given
    // folder, the temporary one is removed straight away.
    temporary.setAutoRemove(false);
    QString work = temporary.path();
    QStringList createdPaths;
    if (workArgument.isEmpty()) {
        if (!temporary.isValid()) {
            std::fprintf(stderr, "bench_installation: cannot create a temporary folder\n");
            return 1;
        }
        createdPaths << work;
    } else {
        temporary.remove();
        work = QDir(workArgument).absolutePath();
        const QFileInfo info(work);
        // Exit code 2 for a path that cannot serve as the work folder.
        if (info.exists() && !info.isDir()) {
            std::fprintf(stderr, "bench_installation: %s is not a folder\n", qPrintable(work));
            return 2;
        }
        if (info.exists()) {
            if (!QDir(work).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                std::fprintf(stderr,
                             "bench_installation: %s exists and is not empty; give a new or empty folder\n",
                             qPrintable(work));
                return 2;
            }
            // Exactly the entries the program makes in an existing empty folder: data (through
            // XDG_DATA_HOME), source, published, installation, and files-N for each count.
            for (const char* entry : {"data", "source", "published", "installation"})
                createdPaths << work + QLatin1Char('/') + QLatin1String(entry);
            for (const int count : fileCounts)
                createdPaths << work + QStringLiteral("/files-%1").arg(count);
        } else {
            // Remove from the topmost folder that did not exist before.
            QString topmost = work;
            // Walks up while the parent is missing, e.g. for /tmp/a/b/c where only /tmp exists,
            // topmost becomes /tmp/a.
            for (QString parent = QFileInfo(topmost).absolutePath(); !QFileInfo::exists(parent);
                 parent = QFileInfo(parent).absolutePath())
                topmost = parent;
            if (!QDir().mkpath(work)) {
                std::fprintf(stderr, "bench_installation: cannot create %s\n", qPrintable(work));
                return 1;
            }
            createdPaths << topmost;
        }
    }
    for (const QString& path : createdPaths)
        benchcli::removeOnInterrupt(path);
    // A path that is a folder is removed with everything in it, and any other path is removed as a
    // file.
    const auto removeCreated = [&createdPaths]() {
        for (const QString& path : createdPaths) {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    };
    // Warnings and worse only: the engine's info lines (several per file) would otherwise be
    // measured as well. QtInfoMsg comes last in the enumeration, so it is named.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Only debug and info messages are dropped.
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // The launcher's data folder stays inside the work folder.
    qputenv("XDG_DATA_HOME", (work + QStringLiteral("/data")).toLocal8Bit());
    // Created only after XDG_DATA_HOME is set, as the comment above requires.
    auto helper = std::make_shared<TLauncherFilesystemHelper>();

    QString summary;
    bool success = true;
    if (totalMiB > 0)
        success = benchmarkLargePackage(work, totalMiB, helper, summary);
    // The call comes before && success, so every count still runs after an earlier failure.
    for (const int count : fileCounts)
        success = benchmarkManyFiles(work, count, helper) && success;

    out << "\n";
    if (!summary.isEmpty())
        out << "Package: " << summary << "; ";
    out << QThread::idealThreadCount() << " cores; peak resident memory " << peakResidentMiB() << " MiB\n\n";
    out << "| step | seconds | CPU s | MB/s | note |\n|---|---:|---:|---:|---|\n";
    // MB/s is bytes / 1e6 / seconds, rounded to a whole number; e.g. 2146644786 bytes in 4 s
    // prints 537.
    for (const TRow& row : rows)
        out << "| " << row.what << " | " << QString::number(row.seconds, 'f', 2) << " | "
            << QString::number(row.cpuSeconds, 'f', 2) << " | "
            << QString::number(row.bytes / 1e6 / row.seconds, 'f', 0) << " | " << row.note << " |\n";
    out.flush();
    // Removal happens after the table is printed, and covers only the paths in createdPaths.
    removeCreated();
    return success ? 0 : 1;
}
