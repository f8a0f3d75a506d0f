// Download benchmark: publishes a package of 8 MiB chunks on a private nginx on 127.0.0.1 and
// downloads it into an empty folder with the package file downloader, (a) as plain chunks and
// (b) as LZMA containers (codec 5), next to curl fetching the same chunk files in parallel (the
// plain-download floor) and to a single-threaded liblzma decode of the containers.
//
//   bench_download [--size-mib N] [--chunk-mib N] [--repeat N] [--work DIR] [--keep yes]
//
// Every row is measured --repeat times, in rounds (each round runs every row once, so that a
// change in the machine's load falls on all rows alike), and the run with the median wall time is
// printed. Before each run the file system's dirty pages are flushed, so that no run pays for
// writing back what an earlier one wrote.
// --keep yes leaves the work folder in place. SIGINT/SIGTERM stop nginx and the running child,
// remove the work folder and end with 130/143.
//
// Every measured run is a child process, so wall time, CPU time and peak resident memory are
// its own (wait4). Prints one table.
#include "benchcommandline.h"
#include "containerwriter.h"
#include "nginxfixture.h"

#include "launcher/download/packagefiledownloader.h"
#include "shared/compressionhelper.h"
#include "shared/memorytuning.h"
#include "shared/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtConcurrent>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quarn::launcher;

namespace {

// Printed by benchcli::printUsage for -h/--help and passed to every benchcli::usageError call, so
// it lists exactly the options that main's parser below accepts.
constexpr const char* USAGE =
    "usage: bench_download [--size-mib N] [--chunk-mib N] [--repeat N] [--work DIR] [--keep yes]\n"
    "  --size-mib N   package size in MiB (default 1024)\n"
    "  --chunk-mib N  chunk size in MiB (default 8)\n"
    "  --repeat N     measure every row N times and print the median run (default 3)\n"
    "  --work DIR     create the temporary work folder inside DIR (default: the temporary folder)\n"
    "  --keep yes     keep the work folder afterwards\n"
    "  -h, --help     show this help\n"
    "Interrupted by SIGINT/SIGTERM it stops its nginx, removes its work folder (unless --keep yes) and exits "
    "130/143.\n";

// One manifest line: the chunk's file name under www/<kind>/, the size and SHA-256 of the file as
// nginx serves it, and the size and SHA-256 of its content once unpacked. For plain chunks both
// pairs are the same; for containers the packed pair describes the container bytes.
struct TChunkRecord {
    QString name;
    quint64 packedSize = 0;
    QByteArray packedHash;
    quint64 unpackedSize = 0;
    QByteArray unpackedHash;
};

// Upper bound on how many package files runDownloader spreads the chunks over. It can yield fewer,
// e.g. 10 chunks give 2 per file and so only 5 files.
constexpr int FILES_IN_PACKAGE = 8;

// Asset-like content: mostly text from a small vocabulary, every fourth 4 KiB block random, so
// that LZMA has real work and gets roughly 3:1.
QByteArray makeChunk(int index, int size) {
    // Exactly sixteen entries, because the words are picked with next() % 16, which can never
    // leave the array.
    static const char* const WORDS[] = {"texture", "mesh",  "vertex", "shader", "sound",  "level",
                                        "npc",     "quest", "item",   "sword",  "shield", "armor",
                                        "potion",  "gold",  "map",    "tile"};
    QByteArray bytes;
    bytes.reserve(size);
    // The seed depends on the chunk index, so each chunk differs from the others yet is the same
    // on every run. Using index + 1 keeps chunk 0 off a zero state, which the xorshift steps below
    // would never leave.
    quint64 state = 0x9e3779b97f4a7c15ull * static_cast<quint64>(index + 1);
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    while (bytes.size() < size) {
        // One draw per 4 KiB block decides its kind, so on average one block in four is random
        // bytes and the rest is text.
        const bool random = next() % 4 == 0;
        // A block ends 4096 bytes further on, or at size for a shorter last block.
        const int blockEnd = std::min(size, bytes.size() + 4096);
        while (bytes.size() < blockEnd) {
            if (random) {
                bytes.append(static_cast<char>(next()));
            } else {
                bytes.append(WORDS[next() % 16]);
                // A newline after about one word in eight, otherwise a space.
                bytes.append(next() % 8 == 0 ? '\n' : ' ');
            }
        }
        // Words can run past the block end. For example, at 4090 bytes, "texture" plus a space
        // reaches 4098 and is cut back to 4096, so every block, and the chunk as a whole, ends at
        // exactly the planned length.
        bytes.truncate(blockEnd);
    }
    return bytes;
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Yields work/raw.manifest or work/lzma.manifest. The parent writes these files and the child
// processes read them, because the children share nothing else with the parent.
QString manifestPath(const QString& work, const QString& kind) {
    return work + "/" + kind + ".manifest";
}

// One space-separated line per record, "name packedSize packedHex unpackedSize unpackedHex", in
// the order of records, which is chunk index order. readManifest depends on exactly these five
// fields.
void writeManifest(const QString& path, const std::vector<TChunkRecord>& records) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const TChunkRecord& record : records) {
        file.write(record.name.toUtf8() + ' ' + QByteArray::number(record.packedSize) + ' ' +
                   record.packedHash.toHex() + ' ' + QByteArray::number(record.unpackedSize) + ' ' +
                   record.unpackedHash.toHex() + '\n');
    }
}

// A missing or unreadable manifest yields an empty vector. Lines that do not split into exactly
// five fields are skipped, and a size that does not parse becomes 0.
std::vector<TChunkRecord> readManifest(const QString& path) {
    std::vector<TChunkRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return records;
    }
    while (!file.atEnd()) {
        // trimmed() drops the line break, so the last field is clean hex.
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        if (parts.size() != 5) {
            continue;
        }
        records.push_back({QString::fromUtf8(parts[0]), parts[1].toULongLong(), QByteArray::fromHex(parts[2]),
                           parts[3].toULongLong(), QByteArray::fromHex(parts[4])});
    }
    return records;
}

// Debug and info messages are dropped, while warnings and worse still reach stderr, which the
// child keeps, since measure redirects only stdout into its pipe.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// Child: download one package kind into an empty folder with the package file downloader.
int runDownloader(const QString& work, const QString& kind, const QString& baseUrl, const QString& outDir) {
    // Installed in the child before anything else, so the downloader's messages do not cost time
    // in the measured run.
    qInstallMessageHandler(quietMessages);
    const std::vector<TChunkRecord> records = readManifest(manifestPath(work, kind));
    // Exit code 3 for a missing manifest, apart from 1 for a failed download. Either way measure
    // reports ok as false.
    if (records.empty()) {
        return 3;
    }
    auto helper = std::make_shared<TLauncherFilesystemHelper>();
    auto manager =
        std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>());
    // Concurrency comes from the launcher settings, as in the launcher itself.
    auto pool = std::make_shared<shared::TDownloadPool>(helper->launcherSettings()->maxConcurrentDownloads(),
                                                        manager, nullptr, false);
    TPackageFileDownloader downloader(pool, helper);
    downloader.setDownloadDirectory(QDir(outDir));

    TChunkInPackageVector chunks;
    for (const TChunkRecord& record : records) {
        // The URL base + kind + "/" + name matches the www/<kind>/ folder that nginx serves. The
        // last argument marks chunks as compressed for every kind except "raw".
        chunks.push_back(TChunkInPackage(
            QUrl(baseUrl + kind + "/" + record.name), TFileMetadata(record.packedSize, record.packedHash),
            TFileMetadata(record.unpackedSize, record.unpackedHash), kind != "raw"));
    }
    TFileToDownloadVector files;
    // Ceiling division. For example, 128 chunks give (128 + 7) / 8 = 16 per file and 8 files, and
    // 1 chunk gives 1 per file and one file.
    const size_t perFile = (chunks.size() + FILES_IN_PACKAGE - 1) / FILES_IN_PACKAGE;
    for (size_t first = 0; first < chunks.size(); first += perFile) {
        std::vector<int> indices;
        for (size_t index = first; index < std::min(chunks.size(), first + perFile); ++index) {
            indices.push_back(static_cast<int>(index));
        }
        // Files are named file0.pak, file1.pak and so on from first / perFile, with no whole-file
        // metadata. indices holds positions in the package-wide chunk vector.
        const TFileInPackage file(QStringLiteral("data/file%1.pak").arg(first / perFile), TFileMetadata(),
                                  false, indices, TChunkInPackage());
        TFileToDownload item{TChunkedFileInPackage(file, chunks)};
        // Positions here run from 0 to indices.size() - 1, one per chunk of this file, not
        // package-wide indices.
        for (size_t index = 0; index < indices.size(); ++index) {
            item.addChunk(static_cast<int>(index));
        }
        files.push_back(item);
    }
    downloader.submitFiles(files);
    // Stays 1 unless downloadCompleted arrives, so a failure, or leaving the event loop any other
    // way, gives exit code 1.
    int result = 1;
    QObject::connect(&downloader, &TPackageFileDownloader::downloadCompleted, [&result]() {
        result = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&downloader, &TPackageFileDownloader::downloadFailed,
                     [](EPackageDownloaderError) { QCoreApplication::quit(); });
    downloader.startDownload();
    // Runs until one of the two handlers above quits the loop.
    QCoreApplication::exec();
    return result;
}

// Child: fetch every plain chunk through the download pool alone and drop the bytes: the floor
// that Qt's network stack sets for the downloader.
int runPoolOnly(const QString& work, const QString& baseUrl) {
    const std::vector<TChunkRecord> records = readManifest(manifestPath(work, "raw"));
    auto manager =
        std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>());
    // 10 matches the --parallel-max 10 that the curl rows use.
    shared::TDownloadPool pool(10, manager, nullptr, true);
    size_t reported = 0;
    bool ok = true;
    // Successes and failures both count. The loop quits once every chunk has reported, and a
    // single failure turns the exit code into 1.
    auto done = [&]() {
        if (++reported == records.size()) {
            QCoreApplication::quit();
        }
    };
    QObject::connect(&pool, &shared::TDownloadPool::success, [&](const QUrl&, const QByteArray&) { done(); });
    QObject::connect(&pool, &shared::TDownloadPool::failed,
                     [&](const QUrl&, QNetworkReply::NetworkError, const QString&) {
                         ok = false;
                         done();
                     });
    for (const TChunkRecord& record : records) {
        pool.Submit(QUrl(baseUrl + "raw/" + record.name));
    }
    QCoreApplication::exec();
    return ok ? 0 : 1;
}

// Child: decode every container of the package on one thread with liblzma; prints MB/s of output.
int runDecode(const QString& work) {
    // Reads the container names from the lzma manifest. A container file that cannot be opened
    // gives exit code 3 before any decoding.
    const std::vector<TChunkRecord> records = readManifest(manifestPath(work, "lzma"));
    std::vector<QByteArray> containers;
    for (const TChunkRecord& record : records) {
        QFile file(work + "/www/lzma/" + record.name);
        if (!file.open(QIODevice::ReadOnly)) {
            return 3;
        }
        // All containers are read into memory before the timer starts, so disk reads stay outside
        // the timed part.
        containers.push_back(file.readAll());
    }
    QElapsedTimer timer;
    timer.start();
    quint64 produced = 0;
    for (const QByteArray& container : containers) {
        produced += static_cast<quint64>(
            shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(container).size());
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Prints "seconds bytes" on stdout. This is the one line decodeRun parses from the pipe.
    std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(produced));
    return 0;
}

// Result of one child run. ok requires exit status 0, and callers may also require a check on the
// output. output holds everything the child wrote to stdout.
struct TMeasurement {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    QByteArray output;
};

// Forks and executes command[0] with its arguments, searched on PATH, and collects its stdout
// through a pipe. It then reaps the child with wait4, so CPU time and peak RSS belong to that
// child alone. A failed pipe or a failed wait leaves ok false.
TMeasurement measure(const QStringList& command) {
    TMeasurement result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return result;
    }
    // storage owns the bytes that argv points into, so it must outlive execvp. argv ends with
    // nullptr, as execvp requires.
    std::vector<QByteArray> storage;
    for (const QString& argument : command) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // What earlier runs wrote is on disk before this one starts.
    ::sync();
    // Started after sync so the flush itself is not counted, and before fork so process start-up
    // is part of the wall time.
    QElapsedTimer timer;
    timer.start();
    // Interruptions stay held from before fork until the child is registered with watchProcess.
    auto held = benchcli::holdInterruptions();
    const pid_t pid = fork();
    if (pid == 0) {
        // Default dispositions in the child, so SIGINT and SIGTERM end the measured program
        // itself.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // stdout now writes into the pipe. Both original descriptors are closed, so only
        // descriptor 1 holds the write end in the child.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. Exit code 127 makes ok false, and _exit skips the atexit
        // handlers of the forked copy of the parent.
        _exit(127);
    }
    benchcli::watchProcess(pid);
    held.unlock();
    // The parent must close its own write end, or the read loop below never sees end of file,
    // because the pipe would still have a writer.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t count;
    // The pipe is drained before wait4, so a child that writes more than the pipe holds cannot
    // stall while the parent waits.
    while ((count = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<int>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    // Blocks until the child ends, reaps it, and fills usage for that child only.
    const pid_t waited = wait4(pid, &status, 0, &usage);
    benchcli::forgetProcess(pid);
    if (waited != pid) {
        return result;
    }
    // The wall time stops after reaping, so it includes the child's exit.
    result.wallSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // User time plus system time, with the seconds and microseconds parts added separately.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // ok only for a normal exit with status 0. A child killed by a signal, or exit code 127 from a
    // failed exec, counts as a failure.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Sums the sizes of regular files at all depths below path. Runs use it to check that the expected
// number of bytes arrived.
quint64 folderSize(const QString& path) {
    quint64 total = 0;
    QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += static_cast<quint64>(it.fileInfo().size());
    }
    return total;
}

} // namespace

int main(int argc, char* argv[]) {
    shared::keepLargeAllocationsOnTheHeap();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // The binary is also its own child. measure starts it with these exact shapes, e.g. "self
    // --download work kind base target" has 6 arguments counting the program name. Any other shape
    // is parsed as the benchmark's own options.
    if (arguments.size() == 6 && arguments.at(1) == "--download") {
        return runDownloader(arguments.at(2), arguments.at(3), arguments.at(4), arguments.at(5));
    }
    if (arguments.size() == 4 && arguments.at(1) == "--pool-only") {
        return runPoolOnly(arguments.at(2), arguments.at(3));
    }
    if (arguments.size() == 3 && arguments.at(1) == "--decode") {
        return runDecode(arguments.at(2));
    }
    benchcli::handleInterruptions();
    int sizeMiB = 1024;
    int chunkMiB = 8;
    int repeat = 3;
    QString workRoot;
    bool keep = false;
    // Every known option takes the next argument as its value. An option name in the last position
    // is a usage error.
    for (int index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        if (argument == "-h" || argument == "--help") {
            benchcli::printUsage(USAGE);
        }
        const bool known = argument == "--size-mib" || argument == "--chunk-mib" || argument == "--repeat" ||
                           argument == "--work" || argument == "--keep";
        if (!known) {
            benchcli::usageError("bench_download", QStringLiteral("unknown argument '%1'").arg(argument),
                                 USAGE);
        }
        if (index + 1 >= arguments.size()) {
            benchcli::usageError("bench_download", QStringLiteral("%1 needs a value").arg(argument), USAGE);
        }
        const QString value = arguments.at(++index);
        // Starts true, so --work and --keep, whose values are not numbers, never trip the check
        // below.
        bool number = true;
        if (argument == "--size-mib") {
            sizeMiB = value.toInt(&number);
        } else if (argument == "--chunk-mib") {
            chunkMiB = value.toInt(&number);
        } else if (argument == "--repeat") {
            repeat = value.toInt(&number);
        } else if (argument == "--work") {
            workRoot = value;
        } else {
            // Any value other than "yes" keeps the default, and the folder is removed.
            keep = value == "yes";
        }
        if (!number) {
            benchcli::usageError("bench_download",
                                 QStringLiteral("%1: not a number '%2'").arg(argument, value), USAGE);
        }
    }
    if (sizeMiB <= 0 || chunkMiB <= 0 || repeat <= 0) {
        benchcli::usageError("bench_download", QStringLiteral("sizes and --repeat must be positive"), USAGE);
    }
    QTextStream out(stdout);
    QTemporaryDir temporary(workRoot.isEmpty() ? QDir::tempPath() + "/bench_download-XXXXXX"
                                               : workRoot + "/bench_download-XXXXXX");
    if (!temporary.isValid()) {
        std::fprintf(stderr, "bench_download: cannot create a work folder: %s\n",
                     qPrintable(temporary.errorString()));
        return 1;
    }
    // Only registered for removal when the folder is not to be kept.
    if (!keep) {
        benchcli::removeOnInterrupt(temporary.path());
    }
    temporary.setAutoRemove(!keep);
    const QString work = temporary.path();
    QDir().mkpath(work + "/www/raw");
    QDir().mkpath(work + "/www/lzma");

    // Publish: plain chunks and codec 5 containers (encoded with a fast preset so that setting
    // up stays short; decoding speed hardly depends on the preset).
    const int chunkCount = std::max(1, sizeMiB / chunkMiB);
    // For example, 1024 MiB in 8 MiB chunks gives 128 chunks. Sizes round down, so 20 / 8 gives 2
    // chunks (16 MiB), and anything below one chunk still gives 1. total is later derived from
    // chunkCount * chunkSize, not from --size-mib.
    const int chunkSize = chunkMiB * 1024 * 1024;
    out << "publishing " << chunkCount << " chunks of " << chunkMiB << " MiB ..." << Qt::endl;
    // Sized in advance, so each parallel call writes only the slot of its own index and nothing
    // reallocates.
    std::vector<TChunkRecord> raw(static_cast<size_t>(chunkCount));
    std::vector<TChunkRecord> lzma(static_cast<size_t>(chunkCount));
    std::vector<int> indices(static_cast<size_t>(chunkCount));
    std::iota(indices.begin(), indices.end(), 0);
    // Chunks are generated, hashed, written and encoded in parallel, one call per index.
    QtConcurrent::blockingMap(indices, [&](int index) {
        const QByteArray content = makeChunk(index, chunkSize);
        const QByteArray hash = shared::TSha256::hash(content);
        // Zero-padded names such as c0000.bin sort in chunk order.
        const QString name = QStringLiteral("c%1.bin").arg(index, 4, 10, QLatin1Char('0'));
        writeFile(work + "/www/raw/" + name, content);
        // A plain chunk is served as is, so its packed and unpacked size and hash are the same.
        raw[static_cast<size_t>(index)] = {name, quint64(content.size()), hash, quint64(content.size()),
                                           hash};
        QByteArray container;
        QString error;
        publish::writeContainer(5, content, container, error, 1);
        const QString packedName = QStringLiteral("c%1.p5").arg(index, 4, 10, QLatin1Char('0'));
        writeFile(work + "/www/lzma/" + packedName, container);
        // Size and hash of the container as served, and of the content the downloader must produce
        // after decoding.
        lzma[static_cast<size_t>(index)] = {packedName, quint64(container.size()),
                                            shared::TSha256::hash(container), quint64(content.size()), hash};
    });
    // Written after blockingMap returns, so every slot is filled before any child reads the
    // manifests.
    writeManifest(manifestPath(work, "raw"), raw);
    writeManifest(manifestPath(work, "lzma"), lzma);
    quint64 packedTotal = 0;
    for (const TChunkRecord& record : lzma) {
        packedTotal += record.packedSize;
    }
    // Unpacked bytes of the package. packedTotal above counts the containers and is the byte count
    // for the curl row on codec 5 files.
    const quint64 total = quint64(chunkCount) * quint64(chunkSize);

    // nginx serves www, so chunk URLs are base + "raw/c0000.bin" or base + "lzma/c0000.p5".
    TNginxFixture nginx(work + "/www");
    benchcli::removeOnInterrupt(nginx.prefixPath());
    {
        const auto held = benchcli::holdInterruptions();
        if (!nginx.start()) {
            out << "nginx: " << nginx.errorText() << Qt::endl;
            return 1;
        }
        benchcli::watchProcess(nginx.processId());
    }
    const QString base = nginx.baseUrl().toString();
    const QString self = QCoreApplication::applicationFilePath();

    struct TRow {
        QString name;
        quint64 bytes;
        TMeasurement m;
    };
    std::vector<TRow> rows;
    // One curl process fetches all chunks, with one "-o file url" pair per chunk, and --fail makes
    // HTTP errors a non-zero exit. The run counts as good only if the folder then holds the bytes
    // as served: total for raw, packedTotal for lzma.
    auto curlRun = [&](const QString& kind, const std::vector<TChunkRecord>& records) {
        const QString target = work + "/out-curl-" + kind;
        QDir().mkpath(target);
        QStringList command{"curl",     "--parallel",   "--parallel-max", "10",
                            "--silent", "--show-error", "--fail"};
        for (const TChunkRecord& record : records) {
            command << "-o" << target + "/" + record.name << base + kind + "/" + record.name;
        }
        TMeasurement m = measure(command);
        m.ok = m.ok && folderSize(target) == (kind == "raw" ? total : packedTotal);
        // Emptied after each run, so the next run starts from an empty folder and disk use does
        // not build up over rounds.
        QDir(target).removeRecursively();
        return m;
    };
    auto downloaderRun = [&](const QString& kind) {
        const QString target = work + "/out-launcher-" + kind;
        QDir().mkpath(target);
        TMeasurement m = measure({self, "--download", work, kind, base, target});
        // Compared with total for both kinds, because the downloader writes unpacked content.
        m.ok = m.ok && folderSize(target) == total;
        QDir(target).removeRecursively();
        return m;
    };
    auto decodeRun = [&]() {
        TMeasurement m = measure({self, "--decode", work});
        // If the child printed the expected two fields, the wall time it measured replaces the one
        // from measure.
        const QList<QByteArray> output = m.output.trimmed().split(' ');
        if (output.size() == 2) {
            // Report the decoding alone (the child also reads the files first).
            m.wallSeconds = output[0].toDouble();
        }
        return m;
    };
    // The order matters. runs below follows the same order, and the ratio lines at the end read
    // rows 0, 2, 4 and 5 by position.
    rows.push_back({"curl --parallel-max 10, plain chunks", total, {}});
    rows.push_back({"download pool only, bytes dropped", total, {}});
    rows.push_back({"(a) downloader, plain chunks", total, {}});
    rows.push_back({"curl --parallel-max 10, codec 5 files", packedTotal, {}});
    rows.push_back({"(b) downloader, codec 5 chunks", total, {}});
    rows.push_back({"liblzma decode, 1 thread (in memory)", total, {}});
    const std::vector<std::function<TMeasurement()>> runs{
        [&] { return curlRun("raw", raw); }, [&] { return measure({self, "--pool-only", work, base}); },
        [&] { return downloaderRun("raw"); }, [&] { return curlRun("lzma", lzma); },
        [&] { return downloaderRun("lzma"); }, decodeRun};
    std::vector<std::vector<TMeasurement>> measured(rows.size());
    // Each round runs every row once before the next round starts.
    for (int round = 1; round <= repeat; ++round) {
        out << "running, round " << round << " of " << repeat << " ..." << Qt::endl;
        for (size_t row = 0; row < rows.size(); ++row) {
            measured[row].push_back(runs[row]());
        }
    }
    for (size_t row = 0; row < rows.size(); ++row) {
        std::vector<TMeasurement>& all = measured[row];
        // Sorted by wall time; the median is all[size / 2]. With 3 runs that is index 1, the
        // middle one. With 4 runs it is index 2, the upper of the two middle runs. CPU and peak
        // memory come from that same run.
        std::sort(all.begin(), all.end(), [](const TMeasurement& a, const TMeasurement& b) {
            return a.wallSeconds < b.wallSeconds;
        });
        rows[row].m = all[all.size() / 2];
        // A row is only good when every one of its runs was.
        rows[row].m.ok = std::all_of(all.begin(), all.end(), [](const TMeasurement& m) { return m.ok; });
    }

    // total >> 20 is MiB rounded down.
    out << Qt::endl
        << QStringLiteral(
               "package: %1 MiB in %2 chunks of %3 MiB, codec 5 total %4 MiB; nginx on 127.0.0.1; %5 cores")
               .arg(total >> 20)
               .arg(chunkCount)
               .arg(chunkMiB)
               .arg(packedTotal >> 20)
               .arg(QThread::idealThreadCount())
        << Qt::endl;
    // Column widths: -40 left-aligns the name. The separator line uses each width plus the two
    // spaces around it, e.g. 40 + 2 = 42.
    out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
               .arg("run", -40)
               .arg("MB/s", 8)
               .arg("wall s", 7)
               .arg("CPU s", 7)
               .arg("peak RSS MiB", 12)
               .arg("ok", 3)
        << Qt::endl;
    out << "|" << QString(42, '-') << "|" << QString(10, '-') << "|" << QString(9, '-') << "|"
        << QString(9, '-') << "|" << QString(14, '-') << "|" << QString(5, '-') << "|" << Qt::endl;
    for (const TRow& row : rows) {
        // MB/s is bytes / 1e6 / wall; e.g. 1024 MiB (1073.7 MB) in 2 s prints 536.9. The wall time
        // is floored at 1e-9, so a zero wall time does not divide by zero.
        out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                   .arg(row.name, -40)
                   .arg(double(row.bytes) / 1e6 / std::max(row.m.wallSeconds, 1e-9), 8, 'f', 1)
                   .arg(row.m.wallSeconds, 7, 'f', 2)
                   .arg(row.m.cpuSeconds, 7, 'f', 2)
                   .arg(row.m.peakMiB, 12, 'f', 1)
                   .arg(row.m.ok ? "yes" : "NO", 3)
            << Qt::endl;
    }
    out << "MB/s: unpacked bytes written (curl: bytes fetched) per wall second; the downloader verifies "
           "every chunk's SHA-256 and writes it in place. Median of "
        << repeat << " runs." << Qt::endl;
    // Wall time of (a) over plain curl, e.g. 3 s against 2 s prints 1.50x, and above 1 means
    // slower than curl. The line is skipped when curl's wall time is zero.
    if (rows[0].m.wallSeconds > 0) {
        out << QStringLiteral("(a) / curl wall time: %1x")
                   .arg(rows[2].m.wallSeconds / rows[0].m.wallSeconds, 0, 'f', 2)
            << Qt::endl;
    }
    // The decode row's wall time over that of (b). Above 1 means the downloader fetched and
    // unpacked the codec 5 package faster than one liblzma thread only decodes it from memory.
    if (rows[4].m.wallSeconds > 0) {
        out << QStringLiteral("(b) speed against one liblzma thread: %1x")
                   .arg(rows[5].m.wallSeconds / rows[4].m.wallSeconds, 0, 'f', 2)
            << Qt::endl;
    }
    // The exit code is 1 if any row had a bad run, and is decided only after the full table is
    // printed.
    bool allOk = true;
    for (const TRow& row : rows) {
        allOk = allOk && row.m.ok;
    }
    return allOk ? 0 : 1;
}
