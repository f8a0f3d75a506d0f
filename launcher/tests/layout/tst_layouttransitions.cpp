// Updates between builds whose layout differs: a file becomes a folder of the same name and back, a
// folder is renamed, a file is or becomes empty, an execute bit changes on unchanged content, a
// dropped file leaves its folder empty. Every transition is applied in both directions, once by
// orvane-publish sync and once by the real launcher in a private bundle, against builds served by
// nginx on 127.0.0.1; afterwards the folder holds exactly the build: the same files with the same
// bytes and execute bits, and no folder the build does not need. One build is written without
// orvane-publish (plain units described by hand). A player's own file in a folder that the new build
// needs as a file stops the run with a message that names the folder, and nothing claims success.
#include "installationsupport.h"
#include "launcherbundle.h"
#include "nginxfixture.h"
#include "shared/sha256.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

struct TTreeFile {
    QByteArray content;
    bool executable = false;
    bool operator==(const TTreeFile& other) const {
        return content == other.content && executable == other.executable;
    }
};
// Relative path -> file.
using TTree = std::map<QString, TTreeFile>;

struct TTransition {
    QString name;
    TTree first;
    TTree second;
    bool writtenByHand = false; // documents written here instead of by orvane-publish
    bool nothingNew = false;    // each build holds only content of the other: an update fetches nothing
};

const QString CLIENT = QStringLiteral("Contents/MacOS/client");
const QString FOLDER_IN_THE_WAY = QStringLiteral("is a folder, but the package has a file there");

QByteArray content(quint32 seed, int size) {
    return testsupport::randomBytes(seed, size);
}

// Every build carries the client the launcher starts after installing it.
TTree withClient(TTree tree) {
    tree[CLIENT] = {"#!/bin/sh\nexit 0\n", true};
    return tree;
}

QList<TTransition> transitions() {
    const QByteArray a = content(1, 6000);
    const QByteArray b = content(2, 3000);
    const QByteArray c = content(3, 4000);
    const QByteArray keep = "kept as it is\n";
    const QByteArray script = "#!/bin/sh\necho tool\n";
    return {
        {QStringLiteral("file becomes folder, content moved inside"),
         {{"x", {a}}, {"keep.txt", {keep}}},
         {{"x/y", {a}}, {"keep.txt", {keep}}},
         false,
         true},
        {QStringLiteral("folder becomes file, new content (documents by hand)"),
         {{"x/y", {a}}, {"x/sub/z", {b}}},
         {{"x", {c}}},
         true},
        {QStringLiteral("folder renamed"),
         {{"a/f", {a}}, {"a/g/h", {b}}},
         {{"b/f", {a}}, {"b/g/h", {b}}},
         false,
         true},
        {QStringLiteral("empty file"),
         {{"empty", {QByteArray()}}, {"keep.txt", {keep}}},
         {{"empty", {c}}, {"data/also-empty", {QByteArray()}}, {"keep.txt", {keep}}}},
        {QStringLiteral("execute bit on unchanged content"),
         {{"bin/tool.sh", {script, false}}, {"keep.txt", {keep}}},
         {{"bin/tool.sh", {script, true}}, {"keep.txt", {keep}}},
         false,
         true},
        {QStringLiteral("dropped file leaves its folder empty"),
         {{"keep.txt", {keep}}, {"old/deep/gone", {a}}},
         {{"keep.txt", {keep}}}},
    };
}

QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(shared::TSha256::hash(bytes).toHex());
}

bool writeTree(const TTree& tree, const QString& folder) {
    QDir(folder).removeRecursively();
    for (const auto& [path, file] : tree) {
        const QString full = folder + QLatin1Char('/') + path;
        if (!TLauncherBundle::writeFile(full, file.content))
            return false;
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (file.executable)
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (!QFile::setPermissions(full, permissions))
            return false;
    }
    return true;
}

// The build's documents as another publisher might write them: every file one plain unit named by
// its digest, the client in the asset document.
QByteArray writeDocumentsByHand(const TTree& tree, const QString& out, const QString& version) {
    QJsonArray packageFiles;
    QJsonArray assetFiles;
    for (const auto& [path, file] : tree) {
        const QString digest = hexDigest(file.content);
        if (!TLauncherBundle::writeFile(out + QStringLiteral("/units/") + digest, file.content))
            return "cannot write a unit";
        const QJsonObject entry{{"localfile", path},
                                {"unpackedsize", file.content.size()},
                                {"unpackedhash", digest},
                                {"url", QStringLiteral("units/") + digest},
                                {"packedsize", file.content.size()},
                                {"unpack", false},
                                {"executable", file.executable}};
        (path == CLIENT ? assetFiles : packageFiles).append(entry);
    }
    const QJsonObject package{{"version", version}, {"executable", CLIENT}, {"files", packageFiles}};
    const QJsonObject assets{{"version", version}, {"files", assetFiles}};
    if (!TLauncherBundle::writeFile(out + QStringLiteral("/package.json"), QJsonDocument(package).toJson()) ||
        !TLauncherBundle::writeFile(out + QStringLiteral("/assets.json"), QJsonDocument(assets).toJson()))
        return "cannot write the documents";
    return QByteArray();
}

// What lies in an installed folder, the launcher's own files at its top left out.
struct TInstalled {
    TTree files;
    QSet<QString> folders;
    QStringList others; // links and special files
};

TInstalled readInstalled(const QString& folder) {
    static const QStringList launcherFiles = {"package.json", "partial-package.json", "assets.json",
                                              "default", ".chunk-spool"};
    TInstalled installed;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (launcherFiles.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink() || !(info.isDir() || info.isFile()))
            installed.others << relative;
        else if (info.isDir())
            installed.folders.insert(relative);
        else
            installed.files[relative] = {testsupport::readWholeFile(path),
                                         (info.permissions() & QFileDevice::ExeOwner) != 0};
    }
    return installed;
}

QSet<QString> foldersOf(const TTree& tree) {
    QSet<QString> folders;
    for (const auto& entry : tree) {
        QString folder = entry.first.section(QLatin1Char('/'), 0, -2);
        while (!folder.isEmpty()) {
            folders.insert(folder);
            folder = folder.section(QLatin1Char('/'), 0, -2);
        }
    }
    return folders;
}

// Empty when the folder holds exactly the build; otherwise what differs.
QString differences(const QString& folder, const TTree& build) {
    const TInstalled installed = readInstalled(folder);
    QStringList problems;
    for (const auto& [path, file] : build) {
        const auto found = installed.files.find(path);
        if (found == installed.files.end())
            problems << QStringLiteral("missing %1").arg(path);
        else if (found->second.content != file.content)
            problems << QStringLiteral("%1 has other bytes (%2 instead of %3)")
                            .arg(path)
                            .arg(found->second.content.size())
                            .arg(file.content.size());
        else if (found->second.executable != file.executable)
            problems << QStringLiteral("%1 is %2executable").arg(path, file.executable ? "not " : "");
    }
    for (const auto& entry : installed.files) {
        if (!build.count(entry.first))
            problems << QStringLiteral("unexpected file %1").arg(entry.first);
    }
    const QSet<QString> expectedFolders = foldersOf(build);
    for (const QString& extra : installed.folders - expectedFolders)
        problems << QStringLiteral("unexpected folder %1").arg(extra);
    for (const QString& missing : expectedFolders - installed.folders)
        problems << QStringLiteral("missing folder %1").arg(missing);
    for (const QString& other : installed.others)
        problems << QStringLiteral("unexpected entry %1").arg(other);
    return problems.join(QStringLiteral("; "));
}

QString slug(const QString& name) {
    QString result;
    for (const QChar character : name)
        result += character.isLetterOrNumber() ? character.toLower() : QChar('-');
    return result;
}

} // namespace

Q_DECLARE_METATYPE(TTransition)

class TestLayoutTransitions : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_Work;
    TTestHome m_ToolHome;
    QString m_Tool;
    QString m_WebFolder;
    std::unique_ptr<TNginxFixture> m_Nginx;
    std::unique_ptr<TLauncherBundle> m_Bundle;

    // The served folder of one build of a transition ("first" or "second").
    QString buildFolder(const QString& name, const char* which) const {
        return m_WebFolder + QLatin1Char('/') + slug(name) + QLatin1Char('/') + QLatin1String(which);
    }
    QUrl buildUrl(const QString& name, const char* which, const char* document) const {
        return m_Nginx->url(slug(name) + QLatin1Char('/') + QLatin1String(which) + QLatin1Char('/') +
                            QLatin1String(document));
    }

    QByteArray publish(const QString& name, const char* which, const TTree& tree, bool byHand) {
        const QString out = buildFolder(name, which);
        const QString version = QLatin1String(which) == QLatin1String("first") ? QStringLiteral("1.0.0")
                                                                               : QStringLiteral("2.0.0");
        if (byHand)
            return writeDocumentsByHand(withClient(tree), out, version);
        const QString source =
            m_Work.path() + QStringLiteral("/source/") + slug(name) + QLatin1Char('/') + QLatin1String(which);
        if (!writeTree(withClient(tree), source))
            return "cannot lay out the build";
        const TPublishResult result = runPublishTool(
            m_Tool, {QStringLiteral("package"), source, out, QStringLiteral("--version"), version,
                     QStringLiteral("--executable"), CLIENT, QStringLiteral("--assets"),
                     QStringLiteral("Contents/*"), QStringLiteral("--codec"), QStringLiteral("0")});
        return result.ok ? QByteArray() : "package: " + result.output;
    }

    // orvane-publish sync with a private TMPDIR; returns the exit code and the output.
    int sync(const QString& name, const char* which, const QString& folder, const QStringList& extra,
             QByteArray& output) const {
        QProcess process;
        process.setProcessEnvironment(m_ToolHome.environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(
            m_Tool,
            QStringList{QStringLiteral("sync"), QStringLiteral("--quiet"), QStringLiteral("--package"),
                        buildUrl(name, which, "package.json").toString(), QStringLiteral("--assets"),
                        buildUrl(name, which, "assets.json").toString(), QStringLiteral("--dir"), folder} +
                extra);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(10000);
            output = "sync timed out";
            return -1;
        }
        output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A catalogue that lists only this transition's package, in the given build.
    QByteArray serveCatalogue(const QString& name, const char* which) const {
        const QString catalogue = m_WebFolder + QStringLiteral("/vammetadata.json");
        QFile::remove(catalogue);
        const QString out = buildFolder(name, which);
        const TPublishResult result =
            runPublishTool(m_Tool, {QStringLiteral("catalogue"), catalogue, QStringLiteral("--name"), name,
                                    QStringLiteral("--directory"), slug(name), QStringLiteral("--os"),
                                    TLauncherBundle::localOperatingSystemName(), QStringLiteral("--arch"),
                                    TLauncherBundle::localArchitectureName(),
                                    QStringLiteral("--install-automatically"), QStringLiteral("yes"),
                                    QStringLiteral("--package"), out + QStringLiteral("/package.json"),
                                    QStringLiteral("--assets"), out + QStringLiteral("/assets.json")});
        return result.ok ? QByteArray() : "catalogue: " + result.output;
    }

    QString launcherPackageFolder(const QString& name) const {
        return m_Bundle->packagesFolder() + QLatin1Char('/') + slug(name) + QStringLiteral(".app");
    }

    // The launcher's first launch installs or updates the package to the served build and starts it.
    TLauncherRun launch(const QString& name, const char* which) {
        const QByteArray failure = serveCatalogue(name, which);
        if (!failure.isEmpty()) {
            TLauncherRun run;
            run.log = failure;
            return run;
        }
        return m_Bundle->run({QStringLiteral("--first-launch")});
    }

    void addTransitionRows() {
        QTest::addColumn<TTransition>("transition");
        for (const TTransition& transition : transitions())
            QTest::newRow(qPrintable(transition.name)) << transition;
    }

    // The folder holds the build and its markers record it as complete.
    void verifyHolds(const QString& folder, const QString& name, const char* which, const TTree& tree) {
        const QString problems = differences(folder, withClient(tree));
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("after %1: %2").arg(which, problems)));
        QCOMPARE(TLauncherBundle::readFile(folder + QStringLiteral("/package.json")),
                 TLauncherBundle::readFile(buildFolder(name, which) + QStringLiteral("/package.json")));
    }

    // A player's own file in the folder x that the next build needs as a file.
    TTree playerFolderBuild() const { return {{"x/y", {content(4, 1000)}}}; }
    TTree playerFileBuild() const { return {{"x", {content(5, 1000)}}}; }
    static QString playerRowName() { return QStringLiteral("player file in the way"); }

private slots:
    void initTestCase() {
        QVERIFY(m_Work.isValid());
        m_Tool = qEnvironmentVariable("ORVANE_PUBLISH");
        m_WebFolder = m_Work.path() + QStringLiteral("/web");
        for (const TTransition& transition : transitions()) {
            QByteArray failure =
                publish(transition.name, "first", transition.first, transition.writtenByHand);
            QVERIFY2(failure.isEmpty(), failure.constData());
            failure = publish(transition.name, "second", transition.second, transition.writtenByHand);
            QVERIFY2(failure.isEmpty(), failure.constData());
        }
        QVERIFY(publish(playerRowName(), "first", playerFolderBuild(), false).isEmpty());
        QVERIFY(publish(playerRowName(), "second", playerFileBuild(), false).isEmpty());
        m_Nginx = std::make_unique<TNginxFixture>(m_WebFolder);
        QVERIFY2(m_Nginx->start(), qPrintable(m_Nginx->errorText()));
        m_Bundle = std::make_unique<TLauncherBundle>(QStringLiteral(ORVANE_LAUNCHER_EXECUTABLE));
        QVERIFY(m_Bundle->isReady());
        const auto settings =
            TLauncherSettingsValues::servedFrom(m_Nginx->url(QStringLiteral("vammetadata.json")));
        QVERIFY(m_Bundle->writeSettings(settings));
    }

    // First build, second build, first build again: sync with a full scan, then with the fast scan
    // and the verification, then with a full scan.
    void syncAppliesTransition_data() { addTransitionRows(); }
    void syncAppliesTransition() {
        QFETCH(TTransition, transition);
        const QString folder = m_Work.path() + QStringLiteral("/sync/") + slug(transition.name);
        const struct {
            const char* which;
            const TTree& tree;
            QStringList options;
        } steps[] = {
            {"first", transition.first, {}},
            {"second", transition.second, {QStringLiteral("--fast-scan"), QStringLiteral("--verify")}},
            {"first", transition.first, {}}};
        for (const auto& step : steps) {
            QByteArray output;
            const int exitCode = sync(transition.name, step.which, folder, step.options, output);
            QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("sync to %1 ended with %2: %3")
                                                   .arg(step.which)
                                                   .arg(exitCode)
                                                   .arg(QString::fromUtf8(output))));
            verifyHolds(folder, transition.name, step.which, step.tree);
            if (QTest::currentTestFailed())
                return;
            // Content the old build already had is taken from it, never fetched again.
            if (transition.nothingNew && &step != &steps[0])
                QVERIFY2(output.contains("fetched 0 bytes"), output.constData());
        }
    }

    // The same through the launcher's first launch, which installs, updates (with the fast scan of
    // the default settings) and starts the client.
    void launcherAppliesTransition_data() { addTransitionRows(); }
    void launcherAppliesTransition() {
        QFETCH(TTransition, transition);
        const QString folder = launcherPackageFolder(transition.name);
        const struct {
            const char* which;
            const TTree& tree;
        } steps[] = {{"first", transition.first}, {"second", transition.second}, {"first", transition.first}};
        for (const auto& step : steps) {
            const TLauncherRun run = launch(transition.name, step.which);
            QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("launcher to %1 ended with %2: %3")
                                                       .arg(step.which)
                                                       .arg(run.exitCode)
                                                       .arg(QString::fromUtf8(run.log.right(6000)))));
            verifyHolds(folder, transition.name, step.which, step.tree);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The folder x holds the player's own file besides the package's x/y; the next build has a file
    // x. The run stops before it changes anything, says which folder is in the way, and the markers
    // do not record the new build.
    void playerFileStopsTheRun_data() {
        QTest::addColumn<bool>("throughLauncher");
        QTest::newRow("sync") << false;
        QTest::newRow("launcher") << true;
    }
    void playerFileStopsTheRun() {
        QFETCH(bool, throughLauncher);
        const QString name = playerRowName();
        const QString folder = throughLauncher ? launcherPackageFolder(name)
                                               : m_Work.path() + QStringLiteral("/sync/") + slug(name);
        QByteArray output;
        if (throughLauncher) {
            const TLauncherRun run = launch(name, "first");
            QVERIFY2(run.exitCode == 0, run.log.right(6000).constData());
        } else {
            QVERIFY2(sync(name, "first", folder, {}, output) == 0, output.constData());
        }
        const QByteArray own = "the player's notes\n";
        QVERIFY(TLauncherBundle::writeFile(folder + QStringLiteral("/x/mine.txt"), own));

        int exitCode = -1;
        if (throughLauncher) {
            const TLauncherRun run = launch(name, "second");
            exitCode = run.exitCode;
            output = run.log;
        } else {
            exitCode = sync(name, "second", folder, {}, output);
        }
        QVERIFY2(exitCode == (throughLauncher ? 1 : 4), output.right(6000).constData());
        const QString expected = QStringLiteral("'%1/x' %2").arg(folder, FOLDER_IN_THE_WAY);
        QVERIFY2(QString::fromUtf8(output).contains(expected), output.right(6000).constData());
        QCOMPARE(TLauncherBundle::readFile(folder + QStringLiteral("/x/mine.txt")), own);
        QCOMPARE(TLauncherBundle::readFile(folder + QStringLiteral("/x/y")),
                 playerFolderBuild().at("x/y").content);
        QVERIFY(TLauncherBundle::readFile(folder + QStringLiteral("/package.json")) !=
                TLauncherBundle::readFile(buildFolder(name, "second") + QStringLiteral("/package.json")));
    }
};

QTEST_MAIN(TestLayoutTransitions)
#include "tst_layouttransitions.moc"
