#pragma once
// A build as another publisher's tool lays it out on an update service, written without
// orvane-publish: the stored units (containers from containerencoder.h, or plain content) under
// "units/" named by the digest of their bytes, and a package document that lists them. Serve the
// folder with TNginxFixture and read the document with reader(). Header-only.

#include "launcher/configuration/packageconfiguration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <map>
#include <stdexcept>

namespace testsupport {

class TForeignBuild {
public:
    // The build's documents and units go into folder (created when missing).
    explicit TForeignBuild(QString folder, QString version = QStringLiteral("1"))
        : m_folder(std::move(folder)), m_version(std::move(version)) {
        QDir().mkpath(m_folder + QStringLiteral("/units"));
    }

    static QString hex(const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Stores the unit (under the given name, or the digest of its bytes) and returns its chunk
    // object: "url", "unpackedsize", "unpackedhash", "unpack", and "packedsize" and "packedhash"
    // unless declarePackedSize is false.
    QJsonObject storeUnit(const QByteArray& content, const QByteArray& stored, bool unpack = true,
                          bool declarePackedSize = true, const QString& unitName = QString()) {
        const QString name = QStringLiteral("units/") + (unitName.isEmpty() ? hex(stored) : unitName);
        QFile file(m_folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(stored) != stored.size())
            throw std::runtime_error("cannot store a unit");
        QJsonObject unit{{"url", name},
                         {"unpackedsize", double(content.size())},
                         {"unpackedhash", hex(content)},
                         {"unpack", unpack}};
        if (declarePackedSize) {
            unit.insert("packedsize", double(stored.size()));
            unit.insert("packedhash", hex(stored));
        }
        return unit;
    }

    // A chunk of the document's chunk list; returns its index.
    int addChunk(const QJsonObject& unit) {
        m_chunks.append(unit);
        return m_chunks.size() - 1;
    }

    // A file made of chunks of the list, in order.
    void addChunkedFile(const QString& path, const QByteArray& content, const QJsonArray& chunkIndices) {
        QJsonObject file = fileObject(path, content);
        file.insert("chunks", chunkIndices);
        m_files.append(file);
        m_contents[path] = content;
    }

    // A file fetched as one unit (the unit's keys are the file's own).
    void addWholeFile(const QString& path, const QByteArray& content, const QJsonObject& unit) {
        QJsonObject file = unit;
        const QJsonObject entry = fileObject(path, content);
        for (auto key = entry.begin(); key != entry.end(); ++key)
            file.insert(key.key(), key.value());
        m_files.append(file);
        m_contents[path] = content;
    }

    // A file with neither chunks nor a unit of its own (only an empty one can be made so).
    void addFileWithoutUnits(const QString& path, const QByteArray& content) {
        m_files.append(fileObject(path, content));
        m_contents[path] = content;
    }

    QJsonObject document() const {
        return {{"version", m_version}, {"chunks", m_chunks}, {"files", m_files}};
    }

    // Writes package.json into the folder and returns its bytes.
    QByteArray writeDocument() const {
        const QByteArray json = QJsonDocument(document()).toJson();
        QFile file(m_folder + QStringLiteral("/package.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
            throw std::runtime_error("cannot write package.json");
        return json;
    }

    // The document read as the launcher reads one fetched from base (the folder's URL, ending
    // with a slash).
    quarn::launcher::TPackageConfigurationReader reader(const QUrl& base) const {
        return quarn::launcher::TPackageConfigurationReader(QJsonDocument(document()).toJson(), QByteArray(),
                                                            base, base);
    }

    const std::map<QString, QByteArray>& contents() const { return m_contents; }

private:
    static QJsonObject fileObject(const QString& path, const QByteArray& content) {
        return {
            {"localfile", path}, {"unpackedsize", double(content.size())}, {"unpackedhash", hex(content)}};
    }

    QString m_folder;
    QString m_version;
    QJsonArray m_chunks;
    QJsonArray m_files;
    std::map<QString, QByteArray> m_contents;
};

} // namespace testsupport
