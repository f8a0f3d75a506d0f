/*
 * Checks a package configuration before it is installed and returns the first problem found as a
 * message, or an empty string. It first rescans the raw package and asset JSON for sizes and chunk
 * indices that the lenient reader would have quietly turned into defaults. It then checks the
 * parsed chunks and files for size limits, 32-byte digests, download schemes and names. Paths are
 * compared in a folded form (cleaned, NFD, case-folded), so two spellings that name one file on a
 * case- and normalisation-insensitive file system collide.
 */
#include "launcher/installation/packagedocumentcheck.h"

#include "launcher/download/chunkwriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <limits>

namespace quarn::launcher {

namespace {

// The length in bytes that every chunk and file digest must have.
constexpr int DIGEST_SIZE = 32;
// Integers a JSON number holds exactly.
constexpr double LARGEST_EXACT_INTEGER = 9007199254740992.0;

// Gives every message findProblem returns the same prefix.
QString invalid(const QString& reason) {
    return QStringLiteral("The package document is not valid: %1").arg(reason);
}

// A size as the documents must write it: a whole, non-negative number, or a decimal string.
bool isWholeSize(const QJsonValue& value) {
    if (value.isUndefined())
        return true; // missing: 0
    if (value.isDouble()) {
        // A fraction such as 4096.5, a negative number or a non-finite value fails; 4096.0 passes.
        const double number = value.toDouble();
        return std::isfinite(number) && number >= 0.0 && std::trunc(number) == number &&
               number <= LARGEST_EXACT_INTEGER;
    }
    if (value.isString()) {
        bool ok = false;
        // Only the result flag matters: " 12 " passes after trimming, while "12abc" or "0x10"
        // fails in base 10.
        value.toString().trimmed().toULongLong(&ok, 10);
        return ok;
    }
    // Booleans, null, objects and arrays are rejected, so a null size is not read as 0.
    return false;
}

QString findRawSizeProblem(const QByteArray& raw, const char* documentName) {
    // An absent document has nothing to check.
    if (raw.isEmpty())
        return QString();
    // Unparsable JSON gives an empty object and so no problem here; findProblem has already
    // required initializedSuccessfully.
    const QJsonObject document = QJsonDocument::fromJson(raw).object();
    for (const char* arrayName : {"chunks", "files"}) {
        const QJsonArray array = document.value(QLatin1String(arrayName)).toArray();
        for (int i = 0; i < array.size(); ++i) {
            const QJsonObject entry = array.at(i).toObject();
            // Chunk and file entries must both carry whole sizes under these two keys.
            for (const char* key : {"unpackedsize", "packedsize"}) {
                // The bad value is quoted by wrapping it in an array, because QJsonDocument
                // serialises only objects or arrays; 1.5 shows as [1.5].
                if (!isWholeSize(entry.value(QLatin1String(key))))
                    return QStringLiteral("entry %1 of \"%2\" in the %3 has the %4 %5, which is not a whole "
                                          "number of bytes")
                        .arg(i)
                        .arg(QLatin1String(arrayName), QLatin1String(documentName), QLatin1String(key),
                             QString::fromUtf8(QJsonDocument(QJsonArray{entry.value(QLatin1String(key))})
                                                   .toJson(QJsonDocument::Compact)));
            }
            // An entry without a "chunks" key gives an empty array, so only listed indices are
            // checked.
            const QJsonArray indices = entry.value(QLatin1String("chunks")).toArray();
            for (const QJsonValue& index : indices) {
                // Only wholeness is checked: 2.0 passes, while 2.5 or the string "2" fails.
                if (!index.isDouble() || std::trunc(index.toDouble()) != index.toDouble())
                    return QStringLiteral("file entry %1 of the %2 names a chunk by something other than a "
                                          "whole number")
                        .arg(i)
                        .arg(QLatin1String(documentName));
            }
        }
    }
    return QString();
}

// The form under which two names are the same file on a file system that ignores letter case
// and Unicode normalisation.
QString foldedName(const QString& path) {
    // cleanPath comes first so that "a//b/./c" and "a/b/c" fold alike.
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_D).toCaseFolded();
}

} // namespace

QStringList TPackageDocumentCheck::defaultReservedNames() {
    return {QStringLiteral("package.json"), QStringLiteral("partial-package.json"),
            QStringLiteral("assets.json"),  QStringLiteral("default"),
            QStringLiteral("FORCE_PATCH"),  QLatin1String(TChunkWriter::SPOOL_FOLDER_NAME)};
}

bool TPackageDocumentCheck::isDownloadScheme(const QUrl& url) {
    // Lower-cased first, so "HTTPS" is accepted.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString TPackageDocumentCheck::findProblem(const TPackageConfigurationReader& configuration,
                                           const QStringList& reservedTopLevelNames,
                                           bool requireDownloadUrls) {
    if (!configuration.initializedSuccessfully())
        return invalid(QStringLiteral("it could not be read, or it names chunks or paths outside the "
                                      "package (see the log)"));
    // The asset document is scanned only when the package document has no problem.
    QString problem = findRawSizeProblem(configuration.rawPackageJsonData(), "package document");
    if (problem.isEmpty())
        problem = findRawSizeProblem(configuration.rawAssetJsonData(), "asset document");
    if (!problem.isEmpty())
        return invalid(problem);

    const TChunkInPackageVector& chunks = configuration.containedChunks();
    for (size_t i = 0; i < chunks.size(); ++i) {
        const TChunkInPackage& chunk = chunks[i];
        const quint64 size = chunk.unpackedFileMetadata().fileSize();
        // An empty chunk is allowed: it describes an empty file (or adds nothing to a file).
        if (size > MAXIMUM_CHUNK_SIZE)
            return invalid(QStringLiteral("chunk %1 has %2 bytes; a chunk holds at most %3 bytes")
                               .arg(i)
                               .arg(size)
                               .arg(MAXIMUM_CHUNK_SIZE));
        // The digest length is checked whatever the chunk size, an empty chunk included.
        if (chunk.unpackedFileMetadata().fileHash().size() != DIGEST_SIZE)
            return invalid(QStringLiteral("chunk %1 has a digest of %2 bytes instead of %3")
                               .arg(i)
                               .arg(chunk.unpackedFileMetadata().fileHash().size())
                               .arg(DIGEST_SIZE));
        // URLs are checked only for a build from the service.
        if (requireDownloadUrls && !isDownloadScheme(chunk.fileUrl()))
            return invalid(QStringLiteral("chunk %1 is to be fetched from '%2'; only http and https are used")
                               .arg(i)
                               .arg(chunk.fileUrl().toString()));
    }

    // Reserved names are folded like paths, so a top-level "Package.JSON" still collides with
    // "package.json".
    QSet<QString> reserved;
    for (const QString& name : reservedTopLevelNames)
        reserved.insert(foldedName(name));
    // The folder of set-aside chunks is the launcher's own, with everything in it.
    const QString spoolFolder = foldedName(QLatin1String(TChunkWriter::SPOOL_FOLDER_NAME)) + QLatin1Char('/');
    QSet<QString> files;
    const TFileInPackageVector& fileList = configuration.containedFiles();
    for (const TFileInPackage& file : fileList) {
        const QString& path = file.relativeLocalPath();
        const quint64 size = file.unpackedFileMetadata().fileSize();
        if (file.unpackedFileMetadata().fileHash().size() != DIGEST_SIZE)
            return invalid(QStringLiteral("file '%1' has a digest of %2 bytes instead of %3")
                               .arg(path)
                               .arg(file.unpackedFileMetadata().fileHash().size())
                               .arg(DIGEST_SIZE));
        // A file without chunk indices is not summed.
        if (!file.chunkIndices().empty()) {
            quint64 sum = 0;
            for (const int index : file.chunkIndices()) {
                // Indices were checked by the reader; each size is at most MAXIMUM_CHUNK_SIZE, so the
                // sum cannot wrap before it exceeds the file's size.
                sum += chunks[static_cast<size_t>(index)].unpackedFileMetadata().fileSize();
                // Once the sum passes the size, a mismatch is certain: size 10 with chunks of 6
                // and 6 stops at 12, and 12 != 10 is reported.
                if (sum > size)
                    break;
            }
            if (sum != size)
                return invalid(QStringLiteral("the chunks of file '%1' hold %2 bytes, but the file has %3")
                                   .arg(path)
                                   .arg(sum)
                                   .arg(size));
        }
        const QUrl& unitUrl = file.fullChunk().fileUrl();
        // An empty URL means the file is not fetched as one piece, so the whole-file limit does
        // not apply.
        if (requireDownloadUrls && !unitUrl.isEmpty()) {
            if (!isDownloadScheme(unitUrl))
                return invalid(QStringLiteral("file '%1' is to be fetched from '%2'; only http and https are "
                                              "used")
                                   .arg(path, unitUrl.toString()));
            if (size > MAXIMUM_WHOLE_FILE_SIZE)
                return invalid(QStringLiteral("file '%1' of %2 bytes is to be fetched as one piece; a piece "
                                              "holds at most %3 bytes")
                                   .arg(path)
                                   .arg(size)
                                   .arg(MAXIMUM_WHOLE_FILE_SIZE));
        }
        const QString folded = foldedName(path);
        // Only a path without a slash lies at the top of the folder; "sub/package.json" is
        // allowed.
        if (!folded.contains(QLatin1Char('/')) && reserved.contains(folded))
            return invalid(QStringLiteral("file '%1' takes the name of one of the launcher's own files in "
                                          "the package folder")
                               .arg(path));
        if (folded.startsWith(spoolFolder))
            return invalid(
                QStringLiteral("file '%1' lies in the folder the launcher keeps set-aside chunks in")
                    .arg(path));
        // Duplicates are found after folding, for example "A.txt" and "a.txt".
        if (files.contains(folded))
            return invalid(QStringLiteral("two files are named '%1' (letter case and Unicode "
                                          "normalisation do not tell files apart)")
                               .arg(path));
        files.insert(folded);
    }
    // A file may not stand where another file needs a folder.
    for (const QString& folded : files) {
        // Each prefix that ends before a slash is a folder some file needs; if that prefix is
        // itself a file, both cannot exist. For example, "data" and "data/x.bin" fail on the
        // prefix "data". The condition slash > 0 skips a leading slash.
        for (int slash = folded.indexOf(QLatin1Char('/')); slash > 0;
             slash = folded.indexOf(QLatin1Char('/'), slash + 1)) {
            if (files.contains(folded.left(slash)))
                return invalid(QStringLiteral("'%1' is a file and also a folder of other files")
                                   .arg(folded.left(slash)));
        }
    }
    // No problem found: the build may be installed.
    return QString();
}

} // namespace quarn::launcher
