// The client package tile: button and logo by status and variant, the default checkbox, the
// speed text, and the progress display of a real installation run served by nginx.
#include "installationsupport.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "nginxfixture.h"
#include "testenvironment.h"
#include "uitestsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <limits>
#include <memory>

using namespace quarn::launcher;
using namespace uitestsupport;

// Exercises TClientPackageLayoutItem, the tile that shows one client package. It checks the tile's
// action button, logo, default checkbox and menus for each package status and variant, its plain
// and elided labels, its speed, progress and remaining-time helpers, and its progress bar during
// installations. TTileHost puts each tile in a widget the way the main window does, so layouts and
// sizes are real. The last two tests publish a random build with the packager, serve it through
// nginx with a rate limit, and run a TPackageInstallation against it between
// onInstallationOrUpdateStarted and onInstallationOrUpdateFinished. The metatype declaration lets
// EPackageStatus be a data column.
Q_DECLARE_METATYPE(EPackageStatus)

namespace {

// A tile inside a widget, as the main window holds it.
struct TTileHost {
    // setLayout hands the tile to widget, which owns and deletes it; tile stays a plain pointer
    // into it and is valid while the host lives.
    explicit TTileHost(const std::shared_ptr<TPackage>& package, bool showNames = false)
        : tile(new TClientPackageLayoutItem(package, showNames)) {
        widget.setLayout(tile);
    }
    QWidget widget;
    TClientPackageLayoutItem* tile;
};

// Stands in for the desktop's URL opener. QDesktopServices invokes the slot named open with each
// URL, and the slot only records it in urls.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// A build of one random data file, published with the packager and served by nginx; the tile
// tests run real installations against it.
struct TServedBuild {
    // Members are destroyed in reverse order: package and configuration go first, then nginx
    // stops, and only then is the temporary directory with the served files removed.
    QTemporaryDir work;
    std::unique_ptr<TNginxFixture> server;
    std::unique_ptr<TPackageConfigurationReader> configuration;
    // A client package whose service document is the served build.
    std::shared_ptr<TPackage> package;
};

// Publishes the build (version 2.0.0, plain units) and serves it under the given location
// directives: a rate limit keeps the run downloading long enough to be watched.
void publishAndServe(TServedBuild& build, quint32 seed, int size, const QString& directives) {
    const QString source = build.work.filePath("source");
    const QString published = build.work.filePath("published/v1");
    QDir().mkpath(source);
    QFile data(source + "/data.bin");
    QVERIFY(data.open(QIODevice::WriteOnly));
    // The size sets how long the rate-limited download runs; for example, 3 MiB at limit_rate 1m
    // takes about three seconds.
    data.write(testsupport::randomBytes(seed, size));
    data.close();
    QProcess publish;
    // Merged channels put the packager's error output into readAll, which becomes the failure text
    // if the packager exits with a nonzero code.
    publish.setProcessChannelMode(QProcess::MergedChannels);
    publish.start(QStringLiteral(ORVANE_PUBLISH_EXECUTABLE),
                  {"package", source, published, "--version", "2.0.0", "--plain"});
    QVERIFY(publish.waitForFinished(120000));
    QVERIFY2(publish.exitCode() == 0, publish.readAll().constData());
    // nginx serves the published directory, and the build sits under v1/, which is the base URL
    // given to the configuration reader.
    build.server = std::make_unique<TNginxFixture>(build.work.filePath("published"));
    build.server->setLocationDirectives(directives);
    QVERIFY2(build.server->start(), qPrintable(build.server->errorText()));
    const QUrl base = build.server->url(QStringLiteral("v1/"));
    // The same base URL is passed twice, and package.json is read from disk rather than
    // downloaded.
    build.configuration = std::make_unique<TPackageConfigurationReader>(
        testsupport::readWholeFile(published + "/package.json"), QByteArray(), base, base);
    QVERIFY(build.configuration->initializedSuccessfully());
    TPackageTraits traits;
    traits.packageJson = build.configuration->rawPackageJsonData();
    // The test package carries the published package.json as its raw data.
    build.package = makePackage(traits);
}

class TestClientTile : public QObject {
    Q_OBJECT

private:
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;

private slots:
    // m_Home is applied before m_Helper is built, so the helper is constructed under the test
    // home; every installation run below then shares it.
    void initTestCase() {
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
    }

    void buttonByStatus_data() {
        QTest::addColumn<EPackageStatus>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("checkboxShown");
        // Unknown gets a red button with no caption. The Verify action and the default checkbox
        // appear only in the installed row.
        QTest::newRow("unknown") << PACKAGE_STATUS_UNKNOWN << "Red"
                                 << "" << QStringList() << false;
        QTest::newRow("not installed") << PACKAGE_STATUS_NOT_INSTALLED << "Blue"
                                       << "Download" << QStringList() << false;
        QTest::newRow("partially installed") << PACKAGE_STATUS_PARTIALLY_INSTALLED << "Orange"
                                             << "Update" << QStringList() << false;
        QTest::newRow("update required") << PACKAGE_STATUS_UPDATE_REQUIRED << "Orange"
                                         << "Update" << QStringList() << false;
        QTest::newRow("installed") << PACKAGE_STATUS_INSTALLED << "Green"
                                   << "Play" << QStringList{"Verify"} << true;
    }

    // The tile starts out not installed and then takes the row's status, as the manager sets it.
    void buttonByStatus() {
        QFETCH(EPackageStatus, status);
        QFETCH(QString, colour);
        QFETCH(QString, caption);
        QFETCH(QStringList, actions);
        QFETCH(bool, checkboxShown);
        TPackageTraits traits;
        traits.status = PACKAGE_STATUS_NOT_INSTALLED;
        const auto package = makePackage(traits);
        TTileHost host(package);
        package->setLocalPackageStatus(status);

        QContextPushButton* button = host.tile->actionButton();
        const QString style = button->styleSheet();
        // The three button images and the icon are all named from the row, for example
        // Button_Green_idle.png and Icon_Play.png when installed; for unknown, the empty caption
        // gives Icon_.png.
        QVERIFY(style.contains(QStringLiteral("Button_%1_idle.png").arg(colour)));
        QVERIFY(style.contains(QStringLiteral("Button_%1_hover.png").arg(colour)));
        QVERIFY(style.contains(QStringLiteral("Button_%1_pressed.png").arg(colour)));
        QVERIFY(style.contains(QStringLiteral("image: url(:/images/launcher/Icon_%1.png)").arg(caption)));
        QCOMPARE(button->toolTip(), caption);
        QCOMPARE(button->actionTexts(), actions);
        QCOMPARE(button->size(), QSize(98, 40));
        QVERIFY(!button->accessibleName().isEmpty());
        QVERIFY(button->accessibleName().contains(QLatin1String("Orvane Online")));
        // The bar has the same 98 by 40 size as the button it replaces during a run, and the logo
        // is 160 by 72.
        QCOMPARE(host.tile->progressBar()->size(), QSize(98, 40));
        QCOMPARE(host.tile->logoLabel()->size(), QSize(160, 72));
        QCOMPARE(!host.tile->defaultCheckbox()->isHidden(), checkboxShown);
        // A hidden checkbox keeps its space, so all tiles have the same height.
        QVERIFY(host.tile->defaultCheckbox()->sizePolicy().retainSizeWhenHidden());
        // Grey only while nothing is installed: out of date or half downloaded keeps the colours.
        const bool greyLogo = status == PACKAGE_STATUS_NOT_INSTALLED || status == PACKAGE_STATUS_UNKNOWN;
        QCOMPARE(host.tile->logoLabel()->styleSheet().contains(QLatin1String("_disabled")), greyLogo);
        // The context menu's actions are also behind the visible menu button, named in its tool tip.
        QToolButton* more = host.tile->moreButton();
        // The menu button is shown only when there are actions, which here means only for the
        // installed row, and its tool tip names each of them.
        QCOMPARE(!more->isHidden(), !actions.isEmpty());
        QStringList menuTexts;
        for (QAction* action : more->menu()->actions())
            menuTexts << action->text();
        QCOMPARE(menuTexts, actions);
        for (const QString& action : actions)
            QVERIFY2(more->toolTip().contains(action), qPrintable(more->toolTip()));

        // Verify in the context menu and a click reach the tile's signals.
        QSignalSpy clicked(host.tile, &TClientPackageLayoutItem::buttonClicked);
        QSignalSpy verify(host.tile, &TClientPackageLayoutItem::verifyButtonClicked);
        // A click emits buttonClicked once in every row. Verify exists only when installed, so
        // each pass of triggers adds one verify signal there and none elsewhere, giving 1 then 2,
        // or 0 then 0.
        button->click();
        QCOMPARE(clicked.count(), 1);
        for (QAction* action : button->contextMenu()->actions())
            action->trigger();
        QCOMPARE(verify.count(), actions.size());
        for (QAction* action : more->menu()->actions())
            action->trigger();
        QCOMPARE(verify.count(), 2 * actions.size());
    }

    void logoByVariant_data() {
        QTest::addColumn<QString>("generation");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("image");
        // In the first generation, the Classic logo is used for both variants tried. After that,
        // the variant picks Test, Beta, Preview or the regular logo, and an empty variant falls
        // back to OrvaneLogo_QT.png; not installed adds _disabled.
        QTest::newRow("first generation wins") << "first"
                                               << "test" << true << "OrvaneLogo_Classic.png";
        QTest::newRow("first generation disabled") << "first"
                                                   << "regular" << false << "OrvaneLogo_Classic_disabled.png";
        QTest::newRow("test") << "second"
                              << "test" << true << "OrvaneLogo_Test.png";
        QTest::newRow("test not installed") << "second"
                                            << "test" << false << "OrvaneLogo_Test_disabled.png";
        QTest::newRow("beta") << "second"
                              << "beta" << true << "OrvaneLogo_Beta.png";
        QTest::newRow("preview") << "second"
                                 << "preview" << false << "OrvaneLogo_Preview_disabled.png";
        QTest::newRow("regular") << "second"
                                 << "regular" << true << "OrvaneLogo_QT.png";
        QTest::newRow("unknown variant") << ""
                                         << "" << true << "OrvaneLogo_QT.png";
    }

    void logoByVariant() {
        QFETCH(QString, generation);
        QFETCH(QString, variant);
        QFETCH(bool, installed);
        QFETCH(QString, image);
        TPackageTraits traits;
        traits.generation = generation;
        traits.variant = variant;
        traits.status = installed ? PACKAGE_STATUS_INSTALLED : PACKAGE_STATUS_NOT_INSTALLED;
        TTileHost host(makePackage(traits));
        // The style sheet must be exactly this one rule, so anything appended to it fails the
        // comparison.
        QCOMPARE(host.tile->logoLabel()->styleSheet(),
                 QStringLiteral("QLabel { image: url(:/images/launcher/%1); }").arg(image));
        QCOMPARE(host.tile->logoLabel()->toolTip(), traits.name);
        // Each expected image must exist in the compiled resources, so a row naming a missing file
        // fails here.
        QVERIFY(!QImage(QStringLiteral(":/images/launcher/") + image).isNull());
    }

    // A logo link from the service cannot break out of the markup, and only web addresses open.
    void logoLink() {
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        TPackageTraits traits;
        // The link carries a quote and tags; the tile must keep them from closing its markup, so
        // no <b> may show up in the label text.
        traits.logoLink = QStringLiteral("https://example.org/a\"><b>x</b>");
        const auto package = makePackage(traits);
        TTileHost host(package);
        package->setLocalPackageStatus(PACKAGE_STATUS_INSTALLED); // the logo is drawn again
        QLabel* logo = host.tile->logoLabel();
        QVERIFY(!logo->text().contains(QLatin1String("<b>")));
        QVERIFY(logo->text().contains(QLatin1String("OrvaneLogo_QT.png")));
        // Emitting linkActivated by hand stands for a click. The https link must reach the
        // catcher, and the file link must not.
        emit logo->linkActivated(QStringLiteral("https://example.org/news"));
        emit logo->linkActivated(QStringLiteral("file:///etc/passwd"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/news"))});
        // The handlers are removed before catcher goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void namesAreShownAsPlainText() {
        TPackageTraits traits;
        // The markup and the %1 must reach the label unchanged, and the label must use the
        // plain-text format.
        traits.name = QStringLiteral("<b>Orvane</b> %1");
        TTileHost host(makePackage(traits), true);
        QVERIFY(host.tile->nameLabel());
        QCOMPARE(host.tile->nameLabel()->text(), traits.name);
        QCOMPARE(host.tile->nameLabel()->textFormat(), Qt::PlainText);
        // Default traits give version 1.0.0.
        QCOMPARE(host.tile->versionLabel()->text(), QStringLiteral("1.0.0"));
        // With showNames false, no name label is created, so nameLabel returns null.
        TTileHost without(makePackage(TPackageTraits()), false);
        QVERIFY(!without.tile->nameLabel());
    }

    void defaultCheckbox() {
        TPackageTraits traits;
        traits.status = PACKAGE_STATUS_INSTALLED;
        TTileHost host(makePackage(traits));
        QSignalSpy changed(host.tile, &TClientPackageLayoutItem::defaultChanged);
        // Checking the box emits defaultChanged once with true, and unchecking emits it once with
        // false. setDefaultClientPackage to the value already shown emits nothing, and a partial
        // check emits nothing either, so there are two signals in all; argument 1 of each is the
        // new state.
        host.tile->defaultCheckbox()->setChecked(true);
        host.tile->setDefaultClientPackage(true); // already so: nothing
        host.tile->defaultCheckbox()->setChecked(false);
        host.tile->setDefaultClientPackage(false);
        host.tile->defaultCheckbox()->setCheckState(Qt::PartiallyChecked);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(1).toBool(), true);
        QCOMPARE(changed.at(1).at(1).toBool(), false);
    }

    void formatDownloadSpeed_data() {
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<QString>("text");
        // Up to 1024 the value stays in B/s. Above 1024, 1024^2 and 1024^3 the unit steps up, but
        // the number is divided by 1000 per step with one decimal. So 1048576 reads 1048.6 KB/s,
        // 1048577 reads 1.0 MB/s, and the quint64 maximum reads 18446744073.7 GB/s.
        QTest::newRow("0") << quint64(0) << "0 B/s";
        QTest::newRow("1024") << quint64(1024) << "1024 B/s";
        QTest::newRow("1025") << quint64(1025) << "1.0 KB/s";
        QTest::newRow("1048576") << quint64(1048576) << "1048.6 KB/s";
        QTest::newRow("1048577") << quint64(1048577) << "1.0 MB/s";
        QTest::newRow("1073741824") << quint64(1073741824) << "1073.7 MB/s";
        QTest::newRow("1073741825") << quint64(1073741825) << "1.1 GB/s";
        QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "18446744073.7 GB/s";
    }

    void formatDownloadSpeed() {
        QFETCH(quint64, speed);
        QFETCH(QString, text);
        TTileHost host(makePackage(TPackageTraits()));
        QCOMPARE(host.tile->formatDownloadSpeed(speed), text);
    }

    void progressValue_data() {
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<int>("value");
        const quint64 largest = std::numeric_limits<quint64>::max();
        // Results are on a 0 to 10000 scale. A zero total gives 0 even with bytes done, 1 of 3
        // gives 3333, 3 GiB of 4 GiB gives 7500, and done above total is held at 10000. Near the
        // quint64 maximum the values must not overflow: half gives 5000 and one byte gives 0.
        QTest::newRow("zero total") << quint64(0) << quint64(0) << 0;
        QTest::newRow("done without total") << quint64(5) << quint64(0) << 0;
        QTest::newRow("a third") << quint64(1) << quint64(3) << 3333;
        QTest::newRow("above total") << quint64(15) << quint64(10) << 10000;
        QTest::newRow("3 GiB of 4 GiB") << (quint64(3) << 30) << (quint64(4) << 30) << 7500;
        QTest::newRow("half of the largest") << (largest / 2) << largest << 5000;
        QTest::newRow("one byte of the largest") << quint64(1) << largest << 0;
        QTest::newRow("largest") << largest << largest << 10000;
    }

    void progressValue() {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(int, value);
        QCOMPARE(TClientPackageLayoutItem::progressValue(done, total), value);
    }

    void remainingTime() {
        // The cases read the arguments as done, total and bytes per second. No speed, or nothing
        // left, gives no text. 95 bytes at 10 per second is 9.5 s, shown as 10 s; 6000 at 10 is
        // 600 s, or 10 min; 3900000 at 1000 is 3900 s, or 1 h 5 min.
        QCOMPARE(TClientPackageLayoutItem::remainingTimeText(0, 100, 0), QString());
        QCOMPARE(TClientPackageLayoutItem::remainingTimeText(100, 100, 10), QString());
        QCOMPARE(TClientPackageLayoutItem::remainingTimeText(0, 95, 10), QStringLiteral("About 10 s left"));
        QCOMPARE(TClientPackageLayoutItem::remainingTimeText(0, 6000, 10),
                 QStringLiteral("About 10 min left"));
        QCOMPARE(TClientPackageLayoutItem::remainingTimeText(0, 3900000, 1000),
                 QStringLiteral("About 1 h 5 min left"));
        const quint64 largest = std::numeric_limits<quint64>::max();
        // The largest total at one byte per second must still give some text.
        QVERIFY(!TClientPackageLayoutItem::remainingTimeText(0, largest, 1).isEmpty());
    }

    // Every tile has the same width; a name or version wider than the tile is shortened with "…"
    // and the whole text is its tool tip.
    void longTextsAreElided_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("short") << "Orvane Online"
                               << "2.3.0";
        QTest::newRow("long name") << "Orvane Online Classic Anniversary Edition"
                                   << "2.4.0";
        QTest::newRow("long version") << "Public Test"
                                      << "2.5.0-rc.7+build.20261213.1742";
        QTest::newRow("one long word") << QString(60, QLatin1Char('W')) << QString(40, QLatin1Char('9'));
    }

    void longTextsAreElided() {
        QFETCH(QString, name);
        QFETCH(QString, version);
        TPackageTraits traits;
        traits.name = name;
        traits.version = version;
        TTileHost host(makePackage(traits), true);
        // The host is shown and exposed so the layout gives the labels their real widths, and
        // elision is measured against those.
        host.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.widget));
        // The group box is exactly PANEL_WIDTH wide whatever the texts, which keeps all tiles the
        // same width.
        QCOMPARE(host.tile->groupBox()->width(), TClientPackageLayoutItem::PANEL_WIDTH);
        // Each label's shown text must fit its width. If it differs from the full text, it must be
        // a prefix of it followed by U+2026 and carry the full text as its tool tip; an
        // unshortened label has no tool tip.
        for (const auto& [label, text] : {std::make_pair(host.tile->nameLabel(), name),
                                          std::make_pair(host.tile->versionLabel(), version)}) {
            QVERIFY(label->width() <= TClientPackageLayoutItem::PANEL_WIDTH);
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
            if (label->text() == text) {
                QVERIFY(label->toolTip().isEmpty());
            } else {
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY(text.startsWith(label->text().chopped(1)));
                QCOMPARE(label->toolTip(), text);
            }
        }
        // Elision is tied to the row: one of the labels is shortened exactly when the name exceeds
        // 20 or the version 12 characters, with the current font.
        const bool long_ = name.size() > 20 || version.size() > 12;
        QCOMPARE(host.tile->nameLabel()->text() != name || host.tile->versionLabel()->text() != version,
                 long_);
    }

    // Scan, write and verification progress arrive queued from worker threads; the bar shows them
    // on its fixed scale, with the byte counts under it, and ignores what arrives after the end.
    void phaseProgress() {
        TPackageTraits traits;
        traits.status = PACKAGE_STATUS_UPDATE_REQUIRED;
        const auto package = makePackage(traits);
        TTileHost host(package);
        TPackageInstallation run(package, m_Helper);
        // onInstallationOrUpdateStarted swaps the action button for the progress bar before any
        // report arrives.
        host.tile->onInstallationOrUpdateStarted(run);
        QProgressBar* bar = host.tile->progressBar();
        QVERIFY(host.tile->actionButton()->isHidden());
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->maximum(), TClientPackageLayoutItem::PROGRESS_SCALE);
        QCOMPARE(bar->value(), 0); // nothing to download yet: a total of 0
        // Never an empty bar without a word, before the first report.
        QCOMPARE(bar->format(), QStringLiteral("Checking files\u2026"));

        // Reports are emitted straight from the test, and QTRY_COMPARE runs the event loop until
        // the tile, which receives them queued, has applied each one.
        emit run.scanProgress(0, 0);
        QTRY_COMPARE(bar->format(), QStringLiteral("Scanning..."));
        QCOMPARE(bar->value(), 0);
        // 1500000 of 3000000 is half, which is 5000 on the 10000 scale; the label shows the counts
        // in decimal megabytes as 1.5/3.0 MB.
        emit run.verificationProgress(1500000, 3000000);
        QTRY_COMPARE(bar->format(), QStringLiteral("Verifying..."));
        QCOMPARE(bar->value(), 5000);
        QCOMPARE(host.tile->versionLabel()->text(), QStringLiteral("1.5/3.0 MB"));
        const quint64 huge = quint64(5) << 40;
        // One byte more than the total is held at the full 10000, and a total of 5 TiB also
        // exercises large counts.
        emit run.writeProgress(huge + 1, huge);
        QTRY_COMPARE(bar->format(), QStringLiteral("Writing..."));
        QCOMPARE(bar->value(), 10000);

        // This late report is emitted before the finish call but delivered by processEvents after
        // it. The tile must ignore it: the bar stays hidden at 0 and the version label returns to
        // 1.0.0.
        emit run.scanProgress(1, 2);
        host.tile->onInstallationOrUpdateFinished(run);
        QCoreApplication::processEvents();
        QVERIFY(bar->isHidden());
        QVERIFY(!host.tile->actionButton()->isHidden());
        QCOMPARE(bar->value(), 0);
        QCOMPARE(host.tile->versionLabel()->text(), QStringLiteral("1.0.0"));
    }

    // A real run: the bar shows the download speed while downloading, then "Writing...", and the
    // tile is restored when the run ends.
    void progressOfRealRun() {
        TServedBuild build;
        // 3 MiB at limit_rate 1m takes about three seconds, long enough for several progress
        // reports while downloading.
        publishAndServe(build, 7, 3 * 1024 * 1024, QStringLiteral("limit_rate 1m;"));
        // publishAndServe can only fail by returning early, so the failure is checked here before
        // build is used.
        if (QTest::currentTestFailed())
            return;
        const TPackageConfigurationReader& serverConfiguration = *build.configuration;
        const auto& package = build.package;
        TTileHost host(package);
        TPackageInstallation run(package, m_Helper);
        run.setInstallationBaseDirectory(QDir(build.work.filePath("installed")));
        host.tile->onInstallationOrUpdateStarted(run);

        struct TSample {
            int value;
            QString text;
            QString label;
            QString toolTip;
        };
        std::vector<TSample> samples;
        QProgressBar* bar = host.tile->progressBar();
        // Each downloader progress report records what the bar, its tool tip and the version label
        // show at that moment.
        connect(run.downloader(), &TPackageFileDownloader::progress, this, [&] {
            samples.push_back(
                {bar->value(), bar->format(), host.tile->versionLabel()->text(), bar->toolTip()});
        });
        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        run.startScan(TPackageConfigurationReader(), serverConfiguration, false);
        QVERIFY(finished.wait(120000));
        QVERIFY(run.isInstalledWithoutError());

        // A sample counts as downloading when the bar text ends in /s, meaning it shows a speed,
        // and the value is strictly between 0 and 10000.
        const auto downloading = std::find_if(samples.begin(), samples.end(), [](const TSample& sample) {
            return sample.text.endsWith(QLatin1String("/s")) && sample.value > 0 && sample.value < 10000;
        });
        QVERIFY2(downloading != samples.end(), "no sample while downloading");
        // 3 MiB is 3145728 bytes, which the label writes as 3.1 MB.
        QVERIFY(downloading->label.endsWith(QLatin1String("/3.1 MB")));
        // At some point the bar's tool tip carries a remaining time, which starts with About.
        QVERIFY(std::any_of(samples.begin(), samples.end(), [](const TSample& sample) {
            return sample.toolTip.startsWith(QLatin1String("About"));
        }));
        // The last report comes after the download, with the bar reading Writing... at full scale
        // and all bytes counted.
        QCOMPARE(samples.back().text, QStringLiteral("Writing..."));
        QCOMPARE(samples.back().value, 10000);
        QCOMPARE(samples.back().label, QStringLiteral("3.1/3.1 MB"));

        package->setLocalPackageStatus(PACKAGE_STATUS_INSTALLED);
        host.tile->onInstallationOrUpdateFinished(run);
        QVERIFY(bar->isHidden());
        QCOMPARE(bar->value(), 0);
        QVERIFY(!host.tile->actionButton()->isHidden());
        QCOMPARE(host.tile->versionLabel()->text(), QStringLiteral("2.0.0"));
        QVERIFY(host.tile->actionButton()->styleSheet().contains(QLatin1String("Button_Green_idle.png")));
    }

    // While a real run downloads, the bar's context menu offers Pause, then Resume. The requests
    // reach the run (passed on directly here, as the window and the manager do), the bar reads
    // "Paused" meanwhile, and the resumed run completes.
    void pauseAndResumeFromTheBar() {
        TServedBuild build;
        // 4 MiB at 512 KB per second runs about eight seconds. sendfile_max_chunk 64k makes nginx
        // send in small pieces so the rate limit spreads the data evenly, which leaves time to
        // pause mid-download.
        publishAndServe(build, 8, 4 * 1024 * 1024,
                        QStringLiteral("limit_rate 512k; sendfile_max_chunk 64k;"));
        if (QTest::currentTestFailed())
            return;
        const TPackageConfigurationReader& serverConfiguration = *build.configuration;
        const auto& package = build.package;
        TTileHost host(package);
        TPackageInstallation run(package, m_Helper);
        run.setInstallationBaseDirectory(QDir(build.work.filePath("installed")));
        // The tile only emits pause and resume requests. These lambdas act on the run directly and
        // fail if the request names another package or the run refuses.
        connect(host.tile, &TClientPackageLayoutItem::pauseButtonClicked, &run,
                [&](const std::shared_ptr<TPackage>& requested) {
                    QVERIFY(requested == package && run.pause());
                });
        connect(host.tile, &TClientPackageLayoutItem::resumeButtonClicked, &run,
                [&](const std::shared_ptr<TPackage>& requested) {
                    QVERIFY(requested == package && run.resume());
                });
        host.tile->onInstallationOrUpdateStarted(run);
        QProgressBar* bar = host.tile->progressBar();
        QAction* pause = host.tile->pauseAction();
        // Before the run downloads, the bar has no Pause action.
        QVERIFY(!bar->actions().contains(pause));

        QSignalSpy finished(&run, &TPackageInstallation::downloadFinished);
        run.startScan(TPackageConfigurationReader(), serverConfiguration, false);
        // The action is added to the bar once downloading has started, which must happen within 30
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(bar->actions().contains(pause), 30000);
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        // The visible menu button offers it too, and says so.
        QVERIFY(host.tile->moreButton()->menu()->actions().contains(pause));
        QVERIFY(!host.tile->moreButton()->isHidden());
        QVERIFY(host.tile->moreButton()->toolTip().contains(QLatin1String("Pause")));
        // Both objects live on this thread, so triggering emits pauseButtonClicked directly: the
        // run is already paused on the next line, and the same action now reads Resume.
        pause->trigger();
        QVERIFY(run.isPaused());
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        QCOMPARE(bar->format(), QStringLiteral("Paused"));
        // Progress reports go on while paused and keep saying so.
        QTest::qWait(300);
        QCOMPARE(bar->format(), QStringLiteral("Paused"));
        // No downloadFinished may arrive while the run is paused.
        QVERIFY(finished.isEmpty());

        // Triggering again goes through resumeButtonClicked, and the action reads Pause again.
        pause->trigger();
        QVERIFY(!run.isPaused());
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        QVERIFY(finished.wait(120000));
        QVERIFY(run.isInstalledWithoutError());
        host.tile->onInstallationOrUpdateFinished(run);
        // After the finish call, the Pause action is removed from the bar.
        QVERIFY(!bar->actions().contains(pause));
    }
};

QTEST_MAIN(TestClientTile)
#include "tst_clienttile.moc"
