// The main window: tile grid, default client, requests to the controller, failure messages with
// the CDN diagnosis, About box, dragging, and the hint row with pictures from a local server.
#include "faultyhttpserver.h"
#include "launcher/diagnostics/cloudflarecdntrace.h"
#include "launcher/installation/installationmanager.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/ui/clickablelabel.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/focusring.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/version.h"
#include "testenvironment.h"
#include "uitestsupport.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

using namespace quarn::launcher;
using namespace uitestsupport;

// Lets a QVariant hold a shared package pointer, so the QSignalSpy arguments below can be read
// back with value<std::shared_ptr<TPackage>>() and compared with the fixture's packages.
Q_DECLARE_METATYPE(std::shared_ptr<quarn::launcher::TPackage>)

namespace {

// Catches every http, https and file URL handed to QDesktopServices::openUrl while an instance
// lives, so tests can see which links would have been opened without starting any program.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object's "open" slot as the handler for the three schemes; the slot name must
    // match the one declared under public slots.
    TUrlCatcher() {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Removes the handlers again, so no later openUrl call in the process reaches an object that
    // no longer exists.
    ~TUrlCatcher() override {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Each URL in the order openUrl delivered it; duplicates are kept.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Encodes a picture of the given size, filled with one colour, as PNG bytes for the local server
// to hand out as a hint picture.
QByteArray pngPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The buffer writes into bytes, so the returned array holds the complete PNG once save
    // returns.
    image.save(&buffer, "PNG");
    return bytes;
}

// The message boxes the window shows (not yet closed).
QList<QMessageBox*> visibleBoxes(QWidget* window) {
    QList<QMessageBox*> boxes;
    // findChildren only sees boxes parented to the window; a box with another parent is never
    // counted here.
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            boxes.append(box);
    return boxes;
}

// Calls back when the object receives an event of the type.
class TEventRecorder : public QObject {
public:
    // Filters events of the watched object; the recorder must outlive neither the object nor the
    // test scope that owns the callback's captures.
    TEventRecorder(QObject* watched, QEvent::Type type, std::function<void()> callback)
        : m_Type(type), m_Callback(std::move(callback)) {
        watched->installEventFilter(this);
    }
    // Runs before the watched object handles the event, so for QEvent::Show the callback sees the
    // state just before the widget appears.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_Type)
            m_Callback();
        // Returning false lets the event go on to the object unchanged.
        return false;
    }

private:
    QEvent::Type m_Type;
    std::function<void()> m_Callback;
};

// Shows the window and waits until it is on screen.
bool showExposed(QWidget& window) {
    // Returns false if the window never became exposed within QTest's wait, and callers wrap this
    // in QVERIFY.
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// The box is a transient window of the shown main window, on top of it and centred on it.
void verifyOverWindow(QMessageBox* box, QWidget& window) {
    // The box must be visible for its window handle and geometry to be meaningful.
    QVERIFY(box->isVisible());
    QVERIFY(box->windowHandle());
    // Checks the native transient parent, not the QWidget parent, since that is what keeps the box
    // above the main window.
    QCOMPARE(box->windowHandle()->transientParent(), window.windowHandle());
    // Compares frame centres; a tolerance of 2 in Manhattan length absorbs rounding when an odd
    // size is halved.
    const QPoint offset = box->frameGeometry().center() - window.frameGeometry().center();
    // The failure message gives both geometries, so a mispositioned box can be diagnosed from the
    // log.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("box %1,%2 %3x%4 window %5,%6 %7x%8")
                                                           .arg(box->x())
                                                           .arg(box->y())
                                                           .arg(box->width())
                                                           .arg(box->height())
                                                           .arg(window.x())
                                                           .arg(window.y())
                                                           .arg(window.width())
                                                           .arg(window.height())));
}

} // namespace

// Everything a window needs: a catalogue of client packages for this machine, a manager, a pool
// and a CDN trace.
class TWindowFixture {
public:
    // Builds one package per name; traceUrl defaults to an empty URL, which the failure tests use
    // for a trace that never succeeds.
    TWindowFixture(const std::shared_ptr<TLauncherFilesystemHelper>& helper, const QStringList& names,
                   const QUrl& traceUrl = QUrl()) {
        QJsonArray packages;
        // Package i gets directory "Client<i>" and a single build for the local OS and
        // architecture, so every package passes the window's local filter and tile i matches
        // package i.
        for (int i = 0; i < names.size(); ++i)
            packages.append(
                QJsonObject{{"name", names.at(i)},
                            {"directoryname", QStringLiteral("Client%1").arg(i)},
                            {"builds", QJsonArray{QJsonObject{{"os", localOperatingSystemName()},
                                                              {"architecture", localArchitectureName()},
                                                              {"url", "package.json"}}}}});
        // The catalogue and every package configuration resolve their URLs against this one local
        // base.
        const QUrl base(QStringLiteral("http://127.0.0.1:9/"));
        configuration = std::make_shared<TLauncherConfigurationReader>(
            QJsonDocument(QJsonObject{{"packages", packages}}).toJson(), base);
        // Gives each local build a configuration of version "1.0" with an empty file list up
        // front, parsed from JSON in memory.
        for (const auto& package : configuration->packages())
            package->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
                std::make_unique<TPackageConfigurationReader>(
                    QJsonDocument(QJsonObject{{"version", "1.0"}, {"files", QJsonArray()}}).toJson(),
                    QByteArray(), base, base));
        // The manager emits the installation signals that finishRun fires by hand.
        manager = std::make_unique<TInstallationManager>(configuration, helper);
        // The pool and the trace are kept in the fixture, so a test can start the trace and wait
        // for it through the same object the window uses.
        pool = std::make_shared<shared::TDownloadPool>(
            6,
            std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()),
            nullptr, true);
        trace = std::make_shared<TCloudflareCdnTrace>(traceUrl, pool);
        // The window is built last, from packages already fully configured; it gets only the
        // packages filtered for this machine, which here are all of them.
        window =
            std::make_unique<TLauncherMainWindow>(configuration->packagesFilteredByLocalArchitectureAndOS(),
                                                  *manager, false, pool, trace, configuration);
    }

    // Indexes the whole catalogue, in the order of the names passed in.
    std::shared_ptr<TPackage> package(int index) const { return configuration->packages().at(index); }
    // Indexes the window's tiles; package(i) and tile(i) belong together because no package is
    // filtered out.
    TClientPackageLayoutItem* tile(int index) const { return window->tiles().at(index); }

    std::shared_ptr<TLauncherConfigurationReader> configuration;
    std::unique_ptr<TInstallationManager> manager;
    std::shared_ptr<shared::TDownloadPool> pool;
    std::shared_ptr<TCloudflareCdnTrace> trace;
    std::unique_ptr<TLauncherMainWindow> window;
};

// Each test builds its own fixture, so windows, managers and traces do not carry over; only the
// home and the filesystem helper are shared.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // Applied once for the whole run in initTestCase.
    TTestHome m_Home;
    std::shared_ptr<TLauncherFilesystemHelper> m_Helper;

    // Names are "Client 0", "Client 1", …; e.g. names(3) gives three, matching directories Client0
    // to Client2.
    static QStringList names(int count) {
        QStringList result;
        for (int i = 0; i < count; ++i)
            result << QStringLiteral("Client %1").arg(i);
        return result;
    }

    // Ends a run of the package the way the installation manager reports it.
    void finishRun(TWindowFixture& fixture, const std::shared_ptr<TPackage>& package,
                   EPackageDownloaderError reason) {
        // The run lives on this stack frame, so whatever the window shows after the emits must
        // have been read while they ran.
        TPackageInstallation run(package, m_Helper);
        // Started must come first so the window can attach to this run before it fails or ends.
        emit fixture.manager->installationOrUpdateStarted(run);
        // A failure is reported through the run's own downloader, between start and finish, as a
        // real run would report it.
        if (reason != PACKAGE_DOWNLOADER_ERROR_NONE)
            emit run.downloader()->downloadFailed(reason);
        // Finished is emitted for every outcome, including success; reason NONE only skips the
        // failure signal.
        emit fixture.manager->installationOrUpdateFinished(run);
    }

private slots:
    // Runs once before all tests; the metatype must be registered before any spy records a package
    // argument.
    void initTestCase() {
        qRegisterMetaType<std::shared_ptr<TPackage>>();
        // The home is applied before the helper is created, so the helper sees it from its
        // construction.
        m_Home.applyToThisProcess();
        m_Helper = std::make_shared<TLauncherFilesystemHelper>();
    }

    // Closes boxes still open after a test, including one that failed midway, so the next test
    // starts without stray top-level boxes.
    void cleanup() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    // Tiles go four to a row: 4 fill one row, 5 need a second, 9 need a third, which only then
    // overflows the scroll area.
    void grid_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrolls");
        // With no tiles the window also shows its connection problem box, checked below.
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one row") << 4 << false;
        QTest::newRow("two rows") << 5 << false;
        QTest::newRow("three rows") << 9 << true;
    }

    // Checks the grid position of every tile, the window's size once shown, scrolling, and the box
    // shown only when there are no tiles.
    void grid() {
        QFETCH(int, count);
        QFETCH(bool, scrolls);
        TWindowFixture fixture(m_Helper, names(count));
        TLauncherMainWindow& window = *fixture.window;
        QCOMPARE(int(window.tiles().size()), count);
        for (int i = 0; i < count; ++i) {
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            const int index = window.tileGrid()->indexOf(fixture.tile(i));
            QVERIFY(index >= 0);
            window.tileGrid()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            // Row is index / 4 and column index % 4; e.g. tile 5 sits in row 1, column 1, and tile
            // 8 in row 2, column 0.
            QCOMPARE(row, i / 4);
            QCOMPARE(column, i % 4);
            QCOMPARE(rowSpan, 1);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The width is fixed at 800 while the height may settle anywhere from 450 to 600.
        QCOMPARE(window.width(), 800);
        QVERIFY(window.height() >= 450 && window.height() <= 600);
        QScrollArea* area = window.tileScrollArea();
        // QTRY because the scroll bar's range settles only after layout runs on the shown window.
        QTRY_COMPARE(area->verticalScrollBar()->maximum() > 0, scrolls);
        if (count > 0) {
            // All rows stay reachable and inside the window.
            QVERIFY(area->geometry().bottom() < window.height());
            // Scrolling to the last tile must make part of it visible, so no row is unreachable.
            area->ensureWidgetVisible(fixture.tile(count - 1)->groupBox());
            QTRY_VERIFY(fixture.tile(count - 1)->groupBox()->visibleRegion().isEmpty() == false);
        }
        // The box is asked for during construction but appears only after showing, hence waiting
        // for it.
        if (count == 0)
            QTRY_COMPARE(visibleBoxes(&window).size(), 1);
        const QList<QMessageBox*> boxes = visibleBoxes(&window);
        if (count == 0) {
            QCOMPARE(boxes.size(), 1);
            verifyOverWindow(boxes.first(), window);
            QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Connection problem"));
            QCOMPARE(boxes.first()->text(),
                     QStringLiteral("Could not connect to the update service.\n\nPlease try again later.\n"));
        } else {
            QVERIFY(boxes.isEmpty());
        }
    }

    // The checkboxes act like radio buttons that can all be off.
    void defaultClient() {
        // Three tiles, none marked as default at first, so the identifier starts at -1.
        TWindowFixture fixture(m_Helper, names(3));
        TLauncherMainWindow& window = *fixture.window;
        // Each emission carries the package and whether it is now the default.
        QSignalSpy changed(&window, &TLauncherMainWindow::defaultChanged);
        QCOMPARE(window.defaultPackageIdentifier(), -1);

        fixture.tile(0)->defaultCheckbox()->setChecked(true);
        QCOMPARE(changed.count(), 1);
        // Ticking a second tile clears the first, yet only one signal is emitted: the count goes
        // from 1 to 2.
        fixture.tile(1)->defaultCheckbox()->setChecked(true); // tick B clears A
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).value<std::shared_ptr<TPackage>>(), fixture.package(1));
        QCOMPARE(changed.last().at(1).toBool(), true);
        QVERIFY(!fixture.tile(0)->defaultCheckbox()->isChecked());
        QCOMPARE(window.defaultPackageIdentifier(), 1);

        // Calling the slot directly for the current default emits nothing, so a repeated tick
        // cannot reach listeners twice.
        window.onDefaultClientPackageCheckboxChanged(fixture.package(1), true); // re-tick: nothing
        QCOMPARE(changed.count(), 2);

        fixture.tile(1)->defaultCheckbox()->setChecked(false); // clear: no default left
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.last().at(1).toBool(), false);
        QCOMPARE(window.defaultPackageIdentifier(), -1);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!fixture.tile(i)->defaultCheckbox()->isChecked());

        // setDefault marks without telling anyone.
        window.setDefault(fixture.package(2), true);
        QVERIFY(fixture.tile(2)->defaultCheckbox()->isChecked());
        QCOMPARE(window.defaultPackageIdentifier(), 2);
        window.setDefault(fixture.package(2), false);
        QVERIFY(!fixture.tile(2)->defaultCheckbox()->isChecked());
        QCOMPARE(changed.count(), 3);
    }

    // Each tile's requests are re-emitted by the window with the same package, so the controller
    // only needs to connect to the window.
    void tileRequestsReachTheController() {
        TWindowFixture fixture(m_Helper, names(2));
        TLauncherMainWindow& window = *fixture.window;
        QSignalSpy start(&window, &TLauncherMainWindow::clientPackageButtonClicked);
        QSignalSpy verify(&window, &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        fixture.tile(1)->actionButton()->click();
        QCOMPARE(start.count(), 1);
        QCOMPARE(start.first().first().value<std::shared_ptr<TPackage>>(), fixture.package(1));
        // Only an installed package's context menu starts with the verify action, so the status is
        // set before the action is triggered.
        fixture.package(0)->setLocalPackageStatus(PACKAGE_STATUS_INSTALLED);
        fixture.tile(0)->actionButton()->contextMenu()->actions().first()->trigger();
        QCOMPARE(verify.count(), 1);
        QCOMPARE(verify.first().first().value<std::shared_ptr<TPackage>>(), fixture.package(0));
        QSignalSpy pause(&window, &TLauncherMainWindow::clientPackagePauseButtonClicked);
        QSignalSpy resume(&window, &TLauncherMainWindow::clientPackageResumeButtonClicked);
        // Pause and resume are emitted straight on the tiles, to check the forwarding apart from
        // any button state.
        emit fixture.tile(1)->pauseButtonClicked(fixture.package(1));
        emit fixture.tile(0)->resumeButtonClicked(fixture.package(0));
        QCOMPARE(pause.count(), 1);
        QCOMPARE(pause.first().first().value<std::shared_ptr<TPackage>>(), fixture.package(1));
        QCOMPARE(resume.count(), 1);
        QCOMPARE(resume.first().first().value<std::shared_ptr<TPackage>>(), fixture.package(0));
    }

    // Each row: the failure reason, the timing of the trace, the box title, the text first shown
    // and the text after the trace has arrived.
    void failureMessages_data() {
        QTest::addColumn<EPackageDownloaderError>("reason");
        QTest::addColumn<QString>("trace");     // early, late, never, closed (late, box closed first)
        QTest::addColumn<QString>("title");     // empty: no box
        QTest::addColumn<QString>("firstText"); // the text as the box first shows it
        QTest::addColumn<QString>("finalText"); // the text once the trace is in
        // The name carries a placeholder and markup so the expected text shows both verbatim;
        // replace is used instead of arg so building the expectation does not consume that %2
        // either.
        const QString name = QStringLiteral("Client %2 <b>x</b>");
        const QString download =
            QStringLiteral("The installation of %1 failed.\n\nNot all files necessary could be "
                           "downloaded. Please try again later.\n\nDiagnostic information: ")
                .replace(QLatin1String("%1"), name);
        // The summary keeps fl, ts, colo and ip from the page served below, in that order, and
        // leaves out the other lines.
        const QString summary = QStringLiteral("FL: 12f34, TS: 12.5, COLO: FRA, IP: 198.51.100.7");
        const QString loading = QStringLiteral("Loading, please wait...");
        const QString failed = QStringLiteral("Failed to obtain information.");
        // With the trace finished before the failure, the box shows the summary from the start.
        QTest::newRow("download, trace early")
            << PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED << "early"
            << "Download failed" << download + summary << download + summary;
        // With the answer delayed, the box first shows the loading text, then the summary in its
        // place.
        QTest::newRow("download, trace late")
            << PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED << "late"
            << "Download failed" << download + loading << download + summary;
        // With an empty trace URL the box shows the failure text and never changes.
        QTest::newRow("download, trace never") << PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED << "never"
                                               << "Download failed" << download + failed << download + failed;
        // An empty final text here means the box is closed before the trace arrives and must not
        // open again.
        QTest::newRow("download, box closed before trace")
            << PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED << "closed"
            << "Download failed" << download + loading << QString();
        // Saving and verification failures have their own texts without diagnostic information, so
        // nothing changes after they are first shown.
        QTest::newRow("saving") << PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED << "never"
                                << "Installation failed"
                                << QStringLiteral(
                                       "The installation of %1 failed.\n\nMake sure you have enough free "
                                       "disk space and the application isn't currently running, then "
                                       "try again.")
                                       .replace(QLatin1String("%1"), name)
                                << QString();
        QTest::newRow("verification")
            << PACKAGE_DOWNLOADER_ERROR_VERIFICATION_FAILED << "never"
            << "Installation failed"
            << QStringLiteral("The installation of %1 failed.\n\nVerification of game "
                              "data failed!")
                   .replace(QLatin1String("%1"), name)
            << QString();
        // A successful run shows no box at all; an empty title marks that case.
        QTest::newRow("success") << PACKAGE_DOWNLOADER_ERROR_NONE << "never" << QString() << QString()
                                 << QString();
    }

    // A run that knows why it could not write (here: too little free space) has that reason shown.
    void installationFailureWithReason() {
        // An empty trace URL, so nothing is fetched for this box.
        TWindowFixture fixture(m_Helper, {QStringLiteral("Client")}, QUrl());
        TLauncherMainWindow& window = *fixture.window;
        QVERIFY(showExposed(window));
        const QString reason =
            QStringLiteral("Not enough free disk space in \"/games\": the installation needs "
                           "4194304 bytes (4.00 MiB), available are 1000 bytes (1000 bytes).");
        // The reason is set on the run with markFailed instead of a downloader signal, between
        // start and finish.
        TPackageInstallation run(fixture.package(0), m_Helper);
        emit fixture.manager->installationOrUpdateStarted(run);
        // This reason replaces the generic saving text: the box shows the common first sentence
        // followed by the reason word for word.
        run.markFailed(PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED, reason);
        emit fixture.manager->installationOrUpdateFinished(run);
        QTRY_COMPARE(visibleBoxes(&window).size(), 1);
        const QList<QMessageBox*> boxes = visibleBoxes(&window);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Installation failed"));
        QCOMPARE(boxes.first()->text(), QStringLiteral("The installation of Client failed.\n\n") + reason);
    }

    // A disk that is too full is told in megabytes, as the tiles count, with the folder.
    void spaceShortageText_data() {
        // needed and available are byte counts; the text gives them in megabytes of 1,000,000
        // bytes with one decimal.
        QTest::addColumn<quint64>("needed");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<QString>("expected");
        // 4194304 bytes read as 4.2 MB, 1000 bytes as 0.0 MB, and the shortfall of 4193304 bytes
        // again as 4.2 MB.
        QTest::newRow("4 MiB, 1000 bytes free") << quint64(4194304) << quint64(1000)
                                                << "There is not enough free disk space in \"/games\": 4.2 "
                                                   "MB more are needed (4.2 MB in all, 0.0 "
                                                   "MB are free).\n\nFree up space there, then try again.";
        // One byte short still reads as 0.1 MB more, and 2000000001 bytes as 2000.1 MB: needed
        // amounts are rounded up to the next tenth, so the shortfall never shows as zero.
        QTest::newRow("a few bytes short")
            << quint64(2000000001) << quint64(2000000000)
            << "There is not enough free disk space in \"/games\": 0.1 MB more are needed (2000.1 MB in all, "
               "2000.0 MB are free).\n\nFree up space there, then try again.";
    }

    // spaceShortageText is static, so no window is built for it.
    void spaceShortageText() {
        QFETCH(quint64, needed);
        QFETCH(quint64, available);
        QFETCH(QString, expected);
        TPackageInstallation::TSpaceShortage shortage;
        shortage.folder = QStringLiteral("/games");
        shortage.neededBytes = needed;
        shortage.availableBytes = available;
        // The folder is quoted as given, and the text ends with advice on the line after a blank
        // one.
        QCOMPARE(TLauncherMainWindow::spaceShortageText(shortage), expected);
    }

    // Every box waits until its window is on screen, then opens on top of it, centred; a box that
    // opens again stands where it stood.
    void boxesOpenOverTheShownWindow() {
        // The trace answers only with a colo line, so "AMS" appearing in a box shows its trace
        // text arrived.
        TFaultyHttpServer server;
        server.setAnswers(QStringLiteral("/trace"), {TFaultyHttpServer::ok("colo=AMS\n")});
        // A window without tiles asks for its connection problem box while it is being
        // constructed, before it is shown.
        TWindowFixture empty(m_Helper, {});
        TLauncherMainWindow& window = *empty.window;
        // Gives queued events time to run, to show the box waits for the window and does not
        // appear on its own.
        QTest::qWait(50);
        QVERIFY(visibleBoxes(&window).isEmpty()); // asked for while the window was built
        bool exposedWhenShown = false;
        QMessageBox* box = window.errorMessageBox();
        QVERIFY(box);
        // Records at the box's Show event whether the main window was exposed, proving the order:
        // window on screen first, box after.
        TEventRecorder recorder(box, QEvent::Show,
                                [&] { exposedWhenShown = window.windowHandle()->isExposed(); });
        QVERIFY(showExposed(window));
        QTRY_VERIFY(box->isVisible());
        QVERIFY(exposedWhenShown);
        verifyOverWindow(box, window);
        box->close();

        // A second window with one tile, whose trace is served by the local server.
        TWindowFixture fixture(m_Helper, names(1), server.url(QStringLiteral("/trace")));
        QVERIFY(showExposed(*fixture.window));
        QRect first;
        // Three failures in a row; each must bring back a box, centred, in the same frame as the
        // first.
        for (int round = 0; round < 3; ++round) {
            finishRun(fixture, fixture.package(0), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
            QTRY_VERIFY(fixture.window->errorMessageBox() && fixture.window->errorMessageBox()->isVisible());
            QTRY_VERIFY(fixture.window->errorMessageBox()->text().contains(QLatin1String("AMS")));
            QMessageBox* failure = fixture.window->errorMessageBox();
            verifyOverWindow(failure, *fixture.window);
            if (round == 0)
                first = failure->frameGeometry();
            // Round 0 stores the frame, so the later rounds compare against it.
            QCOMPARE(failure->frameGeometry(), first);
            failure->close();
        }
    }

    // Logo, social links and About with the version share one vertical centre at the bottom of the
    // window, at every height, and stay there while a hint picture is held back.
    void footerIsOneBand() {
        // The slow picture is answered after 1500 ms, longer than the 700 ms timer below.
        TFaultyHttpServer server;
        server.setAnswers(QStringLiteral("/fast.png"), {TFaultyHttpServer::ok(pngPicture(QSize(290, 80)))});
        server.setAnswers(
            QStringLiteral("/slow.png"),
            {TFaultyHttpServer::delayed(1500, TFaultyHttpServer::ok(pngPicture(QSize(290, 80))))});
        TWindowFixture fixture(m_Helper, names(5));
        TLauncherMainWindow& window = *fixture.window;
        QVERIFY(showExposed(window));
        // Exactly three footer items are expected: logo, social links and About with the version.
        QList<QWidget*> items = window.footerItems();
        QCOMPARE(items.size(), 3);
        // Checks that every footer item's vertical centre is within one pixel of the first item's,
        // and that the footer's bottom is no more than 12 pixels above the window's bottom.
        const auto verifyBand = [&](const char* when) {
            QCoreApplication::processEvents();
            // Centres are mapped into window coordinates, so items in different parent widgets can
            // be compared.
            const int centre = items.first()->mapTo(&window, items.first()->rect().center()).y();
            for (QWidget* item : items) {
                QVERIFY2(item->isVisible(), when);
                QVERIFY2(std::abs(item->mapTo(&window, item->rect().center()).y() - centre) <= 1, when);
            }
            // Pinned to the bottom, inside the window.
            const int bottom = window.footer()->mapTo(&window, QPoint(0, window.footer()->height())).y();
            QVERIFY2(bottom <= window.height() && bottom >= window.height() - 12, when);
        };
        // Heights in rising then falling order, so growing and shrinking are both covered.
        for (int height : {450, 600, 520}) {
            // The screen's height (less the frame) may be the limit.
            window.resize(800, height);
            // A requested height above the window's maximum is clamped to it, hence the comparison
            // with the smaller value.
            QTRY_COMPARE(window.height(), std::min(height, window.maximumHeight()));
            verifyBand(qPrintable(QStringLiteral("height %1").arg(height)));
        }
        // Positions taken before the hints arrive, to show below that the row changes neither.
        const QPoint tileAt = fixture.tile(0)->groupBox()->mapTo(&window, QPoint(0, 0));
        const QPoint footerAt = window.footer()->mapTo(&window, QPoint(0, 0));
        std::vector<shared::THint> hints;
        // cat2 points at the slow picture, the other two at the fast one.
        for (const char* category : {"cat1", "cat2", "cat3"})
            hints.push_back(shared::THint(
                QJsonObject{{"richText", "Caption"},
                            {"imageUrl", server
                                             .url(QLatin1String(category) == QLatin1String("cat2")
                                                      ? QStringLiteral("/slow.png")
                                                      : QStringLiteral("/fast.png"))
                                             .toString()},
                            {"category", category},
                            {"url", "https://example.org/"}}));
        bool checkedWhileLoading = false;
        // Fires while setHints is still waiting for the slow picture; the check just after
        // setHints depends on setHints running the event loop that long.
        QTimer::singleShot(700, &window, [&] {
            verifyBand("while a picture is held back");
            QCOMPARE(window.footer()->mapTo(&window, QPoint(0, 0)), footerAt);
            checkedWhileLoading = true;
        });
        window.setHints(hints);
        // True only if the timer fired before setHints returned.
        QVERIFY(checkedWhileLoading);
        QVERIFY(!window.hintsRow()->isHidden());
        verifyBand("with the hint row");
        // The row took the place kept for it: nothing moved.
        QCOMPARE(fixture.tile(0)->groupBox()->mapTo(&window, QPoint(0, 0)), tileAt);
        QCOMPARE(window.footer()->mapTo(&window, QPoint(0, 0)), footerAt);
    }

    // The keyboard starts at the first tile and visits every tile before the footer; the widget
    // reached with Tab has a visible ring.
    void tabOrderStartsAtTheTiles() {
        // Tile 1 is installed, so it offers a more button and a default checkbox; tiles 0 and 2
        // offer only their action button in the tab chain.
        TWindowFixture fixture(m_Helper, names(3));
        TLauncherMainWindow& window = *fixture.window;
        fixture.package(1)->setLocalPackageStatus(PACKAGE_STATUS_INSTALLED);
        QVERIFY(showExposed(window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), fixture.tile(0)->actionButton());
        QList<QWidget*> visited{QApplication::focusWidget()};
        // Twelve Tab presses reach beyond the tiles; after each the ring must be visible, target
        // the focus widget and cover its centre.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
            QVERIFY(window.focusRing()->isVisible());
            QCOMPARE(window.focusRing()->target(), QApplication::focusWidget());
            QVERIFY(window.focusRing()->geometry().contains(
                QApplication::focusWidget()->mapTo(&window, QApplication::focusWidget()->rect().center())));
        }
        // The expected order is tile 0's button, tile 1's button, more and checkbox, then tile 2's
        // button.
        const QList<QWidget*> tileWidgets{fixture.tile(0)->actionButton(), fixture.tile(1)->actionButton(),
                                          fixture.tile(1)->moreButton(), fixture.tile(1)->defaultCheckbox(),
                                          fixture.tile(2)->actionButton()};
        QCOMPARE(visited.mid(0, tileWidgets.size()), tileWidgets);
        // The first widget after the tiles is a label inside the footer.
        QVERIFY(qobject_cast<QLabel*>(visited.at(tileWidgets.size())));
        QVERIFY(window.footer()->isAncestorOf(visited.at(tileWidgets.size())));
        // A click hides the ring.
        QTest::mouseClick(fixture.tile(2)->actionButton(), Qt::LeftButton);
        QVERIFY(!window.focusRing()->isVisible());
    }

    // On a screen of 600 pixels (the headless screen is 800 by 600) the whole window, frame
    // included, stays on screen from top to bottom; the tile area scrolls. A window moved off the
    // screen's bottom comes back.
    void fitsTheScreen() {
        // Nine tiles take three rows, more than fits on a 600 pixel screen, so the tile area must
        // scroll.
        TWindowFixture fixture(m_Helper, names(9));
        TLauncherMainWindow& window = *fixture.window;
        QVERIFY(showExposed(window));
        const QRect available = window.windowHandle()->screen()->availableGeometry();
        // The checks below assume the headless screen's 600 pixels and fail early otherwise.
        QCOMPARE(available.height(), 600);
        const auto verifyOnScreen = [&] {
            const QRect frame = window.frameGeometry();
            QVERIFY2(frame.top() >= available.top() && frame.bottom() <= available.bottom() &&
                         frame.left() >= available.left(),
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                    .arg(frame.x())
                                    .arg(frame.y())
                                    .arg(frame.width())
                                    .arg(frame.height())));
            QVERIFY(window.footer()->mapTo(&window, QPoint(0, window.footer()->height())).y() <=
                    window.height());
        };
        verifyOnScreen();
        QVERIFY(window.tileScrollArea()->verticalScrollBar()->maximum() > 0);
        // Moves the frame so its top is 100 pixels above the screen's bottom, leaving most of the
        // window off screen.
        window.move(available.left() + 10, available.bottom() - 100);
        QTRY_COMPARE(window.frameGeometry().top(), available.bottom() - 100);
        // fitIntoScreen must move the window back until the whole frame is inside the available
        // area again.
        window.fitIntoScreen();
        verifyOnScreen();
    }

    // Runs one row of failureMessages_data against a fresh window and its trace.
    void failureMessages() {
        QFETCH(EPackageDownloaderError, reason);
        QFETCH(QString, trace);
        QFETCH(QString, title);
        QFETCH(QString, firstText);
        QFETCH(QString, finalText);
        TFaultyHttpServer server;
        // A trace page of key=value lines, including lines the summary leaves out.
        const QByteArray page = "fl=12f34\nh=example\nip=198.51.100.7\nts=12.5\ncolo=FRA\nuag=x\n";
        server.setAnswers(QStringLiteral("/cdn-cgi/trace"),
                          {trace == QLatin1String("early")
                               ? TFaultyHttpServer::ok(page)
                               : TFaultyHttpServer::delayed(400, TFaultyHttpServer::ok(page))});
        // "never" uses an empty URL, so the server is not asked at all.
        const QUrl traceUrl =
            trace == QLatin1String("never") ? QUrl() : server.url(QStringLiteral("/cdn-cgi/trace"));
        // The name with placeholder and markup, so the test sees whether the box text takes it
        // literally.
        TWindowFixture fixture(m_Helper, {QStringLiteral("Client %2 <b>x</b>")}, traceUrl);
        TLauncherMainWindow& window = *fixture.window;
        QVERIFY(showExposed(window));
        // "early" starts the trace by hand and waits until it has finished before the failure is
        // reported.
        if (trace == QLatin1String("early")) {
            fixture.trace->startReceivingTraceOutput();
            QTRY_VERIFY(fixture.trace->isFinished());
        }

        // The failure arrives only now, after the window is shown.
        finishRun(fixture, fixture.package(0), reason);
        // The tile is back to its button whatever the outcome.
        QVERIFY(fixture.tile(0)->progressBar()->isHidden());
        if (title.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(visibleBoxes(&window).isEmpty());
            return;
        }
        QTRY_COMPARE(visibleBoxes(&window).size(), 1);
        QList<QMessageBox*> boxes = visibleBoxes(&window);
        verifyOverWindow(boxes.first(), window);
        QMessageBox* box = boxes.first();
        QCOMPARE(box->windowTitle(), title);
        // Plain text, so the <b> in the name is shown as written and not as markup.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // Not modal, so the failure report does not block the code that emitted it.
        QVERIFY(!box->isModal()); // finishRun returned while the box is open
        QCOMPARE(box->text(), firstText);

        // Closing before the trace finishes, then letting it finish: the late answer must not show
        // the box again.
        if (trace == QLatin1String("closed")) {
            box->close();
            QTRY_VERIFY(fixture.trace->isFinished());
            QCoreApplication::processEvents();
            QVERIFY(!box->isVisible());
        } else if (!finalText.isEmpty()) {
            QTRY_COMPARE(box->text(), finalText);
            // Its new text changed its size: still centred.
            verifyOverWindow(box, window);
        }
        // The trace is asked for at most once per run of this test, and never with an empty URL.
        QCOMPARE(server.attempts(QStringLiteral("/cdn-cgi/trace")), trace == QLatin1String("never") ? 0 : 1);
    }

    // A second failure while the trace is on its way reuses the one box; the trace is fetched once.
    void secondFailureWhileTraceIsLoading() {
        // The answer is delayed 400 ms so both failures happen before the trace arrives.
        TFaultyHttpServer server;
        server.setAnswers(QStringLiteral("/trace"),
                          {TFaultyHttpServer::delayed(400, TFaultyHttpServer::ok("colo=AMS\n"))});
        TWindowFixture fixture(m_Helper, names(2), server.url(QStringLiteral("/trace")));
        QVERIFY(showExposed(*fixture.window));
        // Two failures back to back, for different tiles.
        finishRun(fixture, fixture.package(0), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        finishRun(fixture, fixture.package(1), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        // One box only, checked again after 50 ms so a late second box would still be seen.
        QTRY_COMPARE(visibleBoxes(fixture.window.get()).size(), 1);
        QTest::qWait(50);
        QCOMPARE(visibleBoxes(fixture.window.get()).size(), 1);
        // Only colo is served, so the summary's other fields are empty and the text ends with an
        // empty IP.
        QTRY_VERIFY(fixture.window->errorMessageBox()->text().endsWith(QLatin1String("COLO: AMS, IP: ")));
        // The reused box shows the later failure, that of "Client 1".
        QVERIFY(fixture.window->errorMessageBox()->text().contains(QLatin1String("Client 1")));
        QCOMPARE(server.attempts(QStringLiteral("/trace")), 1);
    }

    // Runs of a package without a tile are ignored.
    void runWithoutTile() {
        // other's packages belong to another catalogue, so this window has no tile for them.
        TWindowFixture fixture(m_Helper, names(1));
        TWindowFixture other(m_Helper, names(3));
        // A package of another window and a null package both yield no box.
        finishRun(fixture, other.package(2), PACKAGE_DOWNLOADER_ERROR_DOWNLOAD_FAILED);
        finishRun(fixture, nullptr, PACKAGE_DOWNLOADER_ERROR_SAVING_FAILED);
        QVERIFY(visibleBoxes(fixture.window.get()).isEmpty());
    }

    // Loads the translation file given at build time; a failed load fails the test at once.
    void aboutBox() {
        QTranslator translator;
        // The translator stays installed until the end of the test and is removed there, so other
        // tests see untranslated text.
        QVERIFY(translator.load(QStringLiteral(ORVANE_TRANSLATION_FILE)));
        QCoreApplication::installTranslator(&translator);
        TWindowFixture fixture(m_Helper, names(1));
        TLauncherMainWindow& window = *fixture.window;
        QVERIFY(showExposed(window));
        QLabel* about = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->toolTip() == QLatin1String("About"))
                about = label;
        QVERIFY(about);
        QCOMPARE(about->accessibleName(), QStringLiteral("About"));
        emit about->linkActivated(QStringLiteral("about"));
        QTRY_COMPARE(visibleBoxes(&window).size(), 1);
        // A QPointer, so the deletion of the box after closing can be checked.
        QPointer<QMessageBox> box = visibleBoxes(&window).value(0);
        QVERIFY(box);
        verifyOverWindow(box, window);
        // Window modal, unlike the failure boxes, so it blocks only its main window.
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->windowTitle(), QStringLiteral("About Orvane Online"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QVERIFY(box->text().contains(QStringLiteral("Launcher version ") + LAUNCHER_VERSION));
        QVERIFY(box->text().contains(QString::fromLatin1(qVersion())));
        QVERIFY(box->text().contains(QString::fromLatin1(TLauncherMainWindow::LICENCE_ADDRESS)));
        // No placeholder such as %6 may remain in the text shown with the translation installed.
        QVERIFY(!box->text().contains(QLatin1String("%6")));
        box->close();
        // The box is deleted with a deferred delete on close; flushing those events must leave the
        // pointer null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(box.isNull());
        QCoreApplication::removeTranslator(&translator);
    }

    // Checks the title, that every label with a link has an accessible name, the tool tips of the
    // links and that a link opens its address.
    void footerAndAccessibleNames() {
        // Created before the window, so every link it opens is recorded and none reaches the
        // desktop.
        TUrlCatcher catcher;
        TWindowFixture fixture(m_Helper, names(1));
        TLauncherMainWindow& window = *fixture.window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Orvane Online"));
        QStringList toolTips;
        // Labels are found by content: any label holding a link, and the version label written "v"
        // followed by the version.
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text().contains(QLatin1String("<a href"))) {
                QVERIFY2(!label->accessibleName().isEmpty(), qPrintable(label->text()));
                toolTips << label->toolTip();
            }
            if (label->text() == QStringLiteral("v") + LAUNCHER_VERSION)
                QVERIFY(!label->accessibleName().isEmpty());
        }
        QVERIFY(toolTips.contains(QStringLiteral("Follow us on Twitter")));
        QVERIFY(toolTips.contains(QStringLiteral("Follow us on Discord")));
        QVERIFY(toolTips.contains(QString::fromLatin1(TLauncherMainWindow::MAKER_WEB_SITE)));
        // Activates the link on the label found by its tool tip, the way a click on it would.
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->toolTip() == QLatin1String("Follow us on Discord"))
                emit label->linkActivated(QString::fromLatin1(TLauncherMainWindow::DISCORD_INVITATION));
        // Exactly one URL, the invitation address, reaches the catcher.
        QCOMPARE(catcher.urls,
                 QList<QUrl>{QUrl(QString::fromLatin1(TLauncherMainWindow::DISCORD_INVITATION))});
        QVERIFY(!fixture.tile(0)->actionButton()->accessibleName().isEmpty());
        QVERIFY(!fixture.tile(0)->defaultCheckbox()->accessibleName().isEmpty());
        QVERIFY(!fixture.tile(0)->groupBox()->accessibleName().isEmpty());
    }

    // The window follows the cursor: where it was grabbed stays under the cursor.
    void dragging() {
        // A window with one tile, moved to a known place.
        TWindowFixture fixture(m_Helper, names(1));
        TLauncherMainWindow& window = *fixture.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.move(100, 80);
        QTRY_COMPARE(window.pos(), QPoint(100, 80));
        // Sends synthetic mouse events straight to the window; global is in screen coordinates and
        // local is derived from the window's current position.
        const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            // Local is recomputed on every send, since the window moves between events.
            const QPoint local = global - window.pos();
            QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&window, &event);
        };
        // The grab point lies 10 pixels right of and below the window's corner.
        const QPoint grab(100 + 10, 80 + 10);
        send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
        send(QEvent::MouseMove, grab + QPoint(50, 30), Qt::LeftButton);
        // A move of 50 by 30 moves the window from 100,80 to 150,110, so the grabbed point stays
        // under the cursor.
        QTRY_COMPARE(window.pos(), QPoint(150, 110));
        send(QEvent::MouseMove, grab + QPoint(60, 40), Qt::LeftButton);
        QTRY_COMPARE(window.pos(), QPoint(160, 120));
        // After release, with no button held, moves must no longer drag.
        send(QEvent::MouseButtonRelease, grab + QPoint(60, 40), Qt::NoButton);
        // A further move of 200 by 200 leaves the window at 160,120.
        send(QEvent::MouseMove, grab + QPoint(200, 200), Qt::NoButton);
        QTest::qWait(50);
        QCOMPARE(window.pos(), QPoint(160, 120));
    }

    // Three pictures of different sizes, to show the containers do not take the size of their
    // picture.
    void hintRow() {
        TFaultyHttpServer server;
        // Each picture is served at its own path, so each hint can name its own picture.
        server.setAnswers(QStringLiteral("/a.png"), {TFaultyHttpServer::ok(pngPicture(QSize(580, 160)))});
        server.setAnswers(QStringLiteral("/b.png"), {TFaultyHttpServer::ok(pngPicture(QSize(290, 80)))});
        server.setAnswers(QStringLiteral("/c.png"), {TFaultyHttpServer::ok(pngPicture(QSize(100, 100)))});
        TWindowFixture fixture(m_Helper, names(2));
        TLauncherMainWindow& window = *fixture.window;
        window.show();
        // Builds a hint whose caption names its category and whose picture comes from the local
        // server.
        const auto hint = [&](const char* category, const char* picture, const QString& url) {
            return shared::THint(
                QJsonObject{{"richText", QStringLiteral("News of %1").arg(category)},
                            {"imageUrl", server.url(QString::fromLatin1(picture)).toString()},
                            {"category", category},
                            {"url", url}});
        };

        // Without "cat3" the tiles are built but the row stays hidden and the spacer stays.
        window.setHints({hint("cat1", "/a.png", "https://example.org/1"),
                         hint("cat2", "/b.png", "https://example.org/2")});
        QVERIFY(window.hintsRow()->isHidden());
        QVERIFY(window.hasHintSpacer());

        // cat3 comes first in the list and "other" is not one of the row's three categories; the
        // row still shows cat1, cat2, cat3 left to right.
        window.setHints(
            {hint("cat3", "/c.png", "https://example.org/3"), hint("cat1", "/a.png", "https://example.org/1"),
             hint("cat2", "/b.png", "https://example.org/2"), hint("other", "/a.png", "https://x.org/")});
        QVERIFY(!window.hintsRow()->isHidden());
        QVERIFY(!window.hasHintSpacer());
        // Left, middle, right, in the row's order, each with its picture and caption.
        QWidget* previous = nullptr;
        for (const char* category : {"cat1", "cat2", "cat3"}) {
            // The wrapper sits in a container that is not the window itself; that container is the
            // item in the row's layout.
            QWidget* wrapper = window.hintWrapper(QString::fromLatin1(category));
            QWidget* container = wrapper->parentWidget();
            QVERIFY(container != &window);
            // Every container is 286 by 84 with a mask, whatever the size of its picture.
            QCOMPARE(container->size(), QSize(286, 84));
            QVERIFY(!container->mask().isEmpty());
            if (previous)
                QVERIFY(window.hintsRow()->layout()->indexOf(previous) <
                        window.hintsRow()->layout()->indexOf(container));
            previous = container;
            // The first label holds the picture, the second the caption.
            const QList<ClickableLabel*> labels = wrapper->findChildren<ClickableLabel*>();
            QCOMPARE(labels.size(), 2);
            // The picture has loaded by the time setHints returns.
            QVERIFY(!labels.at(0)->pixmap(Qt::ReturnByValue).isNull());
            QCOMPARE(labels.at(1)->text(), QStringLiteral("News of %1").arg(category));
            QCOMPARE(labels.at(1)->accessibleName(), QStringLiteral("News of %1").arg(category));
        }
    }

    // kind indexes the answers in hintPictureFailures: 0 is 404, 1 stall, 2 too large, 3 not a
    // picture, 4 a good picture.
    void hintPictureFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        // The first four rows fail to give a picture but keep a web link that must still open.
        QTest::newRow("404") << 0 << "https://example.org/news" << true;
        QTest::newRow("stalled") << 1 << "https://example.org/news" << true;
        QTest::newRow("oversized") << 2 << "http://example.org/news" << true;
        QTest::newRow("not a picture") << 3 << "https://example.org/news" << true;
        // A good picture with a non-web link: the picture shows but a click opens nothing.
        QTest::newRow("file link") << 4 << "file:///etc/passwd" << false;
        QTest::newRow("script link") << 4 << "javascript:alert(1)" << false;
    }

    // A picture that cannot be had leaves the tile without picture but with its working link;
    // only web links are opened.
    void hintPictureFailures() {
        // Serves one kind of answer for the picture of all three hints and checks the middle one.
        QFETCH(int, kind);
        QFETCH(QString, link);
        QFETCH(bool, opened);
        TFaultyHttpServer server;
        // The oversized answer is 1024 bytes past the window's limit for hint pictures.
        const std::vector<TFaultyHttpServer::TAnswer> answers[] = {
            {TFaultyHttpServer::status(404)},
            {TFaultyHttpServer::stall()},
            {TFaultyHttpServer::ok(QByteArray(TLauncherMainWindow::HINT_PICTURE_MAX_BYTES + 1024, 'x'))},
            {TFaultyHttpServer::ok("this is no picture")},
            {TFaultyHttpServer::ok(pngPicture(QSize(290, 80)))}};
        // Only the picture for this row's kind is served at the path.
        server.setAnswers(QStringLiteral("/p.png"), answers[kind]);
        TUrlCatcher catcher;
        TWindowFixture fixture(m_Helper, names(1));
        TLauncherMainWindow& window = *fixture.window;
        // Shortened to 700 ms so the stalled answer ends within the test.
        window.setHintPictureTimeout(700);
        window.show();
        std::vector<shared::THint> hints;
        for (const char* category : {"cat1", "cat2", "cat3"})
            hints.push_back(
                shared::THint(QJsonObject{{"richText", "Caption"},
                                          {"imageUrl", server.url(QStringLiteral("/p.png")).toString()},
                                          {"category", category},
                                          {"url", link}}));
        // All three categories are present, so the row is shown even when no picture loads.
        window.setHints(hints);
        QVERIFY(!window.hintsRow()->isHidden());
        const QList<ClickableLabel*> labels =
            window.hintWrapper(QStringLiteral("cat2"))->findChildren<ClickableLabel*>();
        QCOMPARE(labels.size(), 2);
        // Only kind 4 yields a picture; every failure leaves the label empty.
        QCOMPARE(labels.at(0)->pixmap(Qt::ReturnByValue).isNull(), kind != 4);
        QCOMPARE(labels.at(1)->text(), QStringLiteral("Caption"));
        // Both labels are clicked, the picture and then the caption, each of which opens the link.
        emit labels.at(0)->clicked();
        emit labels.at(1)->clicked();
        // Two openings for http and https links and none for any other scheme; the first is the
        // hint's own link.
        QCOMPARE(catcher.urls.size(), opened ? 2 : 0);
        if (opened)
            QCOMPARE(catcher.urls.first(), QUrl(link));
    }
};

// Widget tests need a QApplication, which QTEST_MAIN creates because QtWidgets is included.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
