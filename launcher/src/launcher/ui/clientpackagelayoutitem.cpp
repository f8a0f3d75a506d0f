/*
 * Builds and maintains one client package tile: a logo above a framed panel that holds the action
 * button, a menu button, the package's name and version, and a default-client checkbox. During an
 * installation or update, a progress bar takes the button's place. The tile is itself a layout,
 * with both parts added to it directly. Clicks and checkbox changes become signals carrying the
 * package, while the package's status signal and a run's progress signals flow back into the
 * update and progress methods. A run is tracked from onInstallationOrUpdateStarted to
 * onInstallationOrUpdateFinished through m_Run, m_Downloader and m_RunConnections, which
 * disconnectRun always clears together.
 */
#include "launcher/ui/clientpackagelayoutitem.h"

#include "launcher/download/packagefiledownloader.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/uiresources.h"
#include "launcher/ui/weblink.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace quarn::launcher {

namespace {

const QString IMAGE_PREFIX = QStringLiteral(":/images/launcher/");

const QString TEXT_STYLE = QStringLiteral("font-family: \"Liberation Sans\"; font-variant: small-caps; "
                                          "font-size: 13px; font-weight: bold; color: #DADABC;");

// Logical size of an image resource (the file at its base name, not a high-density variant).
QSize imageSize(const QString& path) {
    return QImageReader(path).size();
}

// Room for texts inside the panel: its width less the panel's borders and the layout's margins.
constexpr int TEXT_WIDTH = TClientPackageLayoutItem::PANEL_WIDTH - 2 * 16 + 2 * 2 - 2 * 6;
constexpr int MORE_BUTTON_WIDTH = 20;
constexpr int MORE_BUTTON_SPACING = 3;

const char FULL_TEXT_PROPERTY[] = "orvaneFullText";

// Decimal megabytes with one decimal: 1,500,000 of 3,000,000 bytes reads "1.5/3.0 MB".
QString megabytesText(TFileSize done, TFileSize total) {
    return QStringLiteral("%1/%2 MB")
        .arg(QString::number(static_cast<double>(done) / 1000000.0, 'f', 1),
             QString::number(static_cast<double>(total) / 1000000.0, 'f', 1));
}

} // namespace

TClientPackageLayoutItem::TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package,
                                                   bool showPackageNames)
    : m_Package(package) {
    initializeUiResources();
    // Logo: every variant has the size of the default logo.
    m_LogoLabel = new QLabel();
    // Fixing the label to the default logo's size keeps the layout still when the variant or the
    // disabled look changes the image.
    m_LogoLabel->setFixedSize(imageSize(IMAGE_PREFIX + QStringLiteral("LauncherLogo_QT.png")));
    updatePackageImageFromPackageStatus();

    m_ActionButton = new QContextPushButton();
    m_ActionButton->setFixedSize(imageSize(IMAGE_PREFIX + QStringLiteral("Button_Blue_idle.png")));
    // This runs before the menu exists (created below), which is why updateButtonFromPackageStatus
    // checks m_MoreMenu before rebuilding it.
    updateButtonFromPackageStatus();
    connect(m_ActionButton, &QPushButton::clicked, this, [this] { emit buttonClicked(m_Package); });
    // Whatever action the button's context menu triggers, it is taken as a verification;
    // buttonLook offers "Verify" only for an installed package.
    connect(m_ActionButton, &QContextPushButton::contextTriggered, this,
            [this](const QString&) { emit verifyButtonClicked(m_Package); });

    // What the context menus offer, also in reach of a visible button.
    m_VerifyAction = new QAction(tr("Verify"), this);
    connect(m_VerifyAction, &QAction::triggered, this, [this] { emit verifyButtonClicked(m_Package); });
    m_MoreButton = new QToolButton();
    // The menu is parented to the tool button, so it is destroyed with it.
    m_MoreMenu = new QMenu(m_MoreButton);
    m_MoreButton->setMenu(m_MoreMenu);
    m_MoreButton->setPopupMode(QToolButton::InstantPopup);
    m_MoreButton->setFixedSize(MORE_BUTTON_WIDTH, 40);
    m_MoreButton->setAccessibleName(tr("More for %1").arg(m_Package ? m_Package->packageName() : QString()));
    m_MoreButton->setStyleSheet(QStringLiteral(
        "QToolButton { background-color: rgba(255, 255, 255, 18); border: 1px solid #6B6650; "
        "border-radius: 4px; image: url(:/images/launcher/Icon_More.png); } "
        "QToolButton:hover { background-color: rgba(255, 255, 255, 45); border-color: #DADABC; } "
        "QToolButton:pressed { background-color: rgba(0, 0, 0, 60); } "
        "QToolButton::menu-indicator { image: none; width: 0px; } "
        "QToolTip { border: 1px solid black; background: #c0c0c0; padding: 1px; "
        "font-family: \"Liberation Sans\"; font-size: 11px; font-weight: bold; color: #3F3F3F; }"));
    QSizePolicy morePolicy = m_MoreButton->sizePolicy();
    // Keeping its room while hidden stops the centred action row from shifting when the menu
    // empties and updateMoreMenu hides the button.
    morePolicy.setRetainSizeWhenHidden(true);
    m_MoreButton->setSizePolicy(morePolicy);

    m_ProgressBar = new QProgressBar();
    // The button already has its final 98x40 size from updateButtonFromPackageStatus above, so the
    // bar takes exactly its place when the two are swapped.
    m_ProgressBar->setFixedSize(m_ActionButton->size());
    // Byte counts can exceed an int, so the bar works on a fixed scale, and progressValue maps
    // each done/total pair into it.
    m_ProgressBar->setRange(0, PROGRESS_SCALE);
    m_ProgressBar->setValue(0);
    m_ProgressBar->setTextVisible(true);
    m_ProgressBar->setAccessibleName(
        tr("Progress of %1").arg(m_Package ? m_Package->packageName() : QString()));
    m_ProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border-image: url(:/images/launcher/ProgressBar_BG.png); "
                       "font-family: \"Liberation Sans\"; font-variant: small-caps; "
                       "font-size: 13px; font-weight: bold; color: #DADABC; "
                       "text-align: center; border-top: 2px; border-left: 2px; "
                       "border-bottom: 2px; border-right: 2px; } "
                       "QProgressBar::chunk { border-image: "
                       "url(:/images/launcher/ProgressBar.png); }"));
    // The bar stands in for the button during a run; its context menu carries what the run offers.
    m_ProgressBar->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Parented to the bar but not yet one of its actions: updatePauseAction adds it to the bar's
    // context menu only while a run can be paused or resumed.
    m_PauseAction = new QAction(tr("Pause"), m_ProgressBar);
    connect(m_PauseAction, &QAction::triggered, this, [this] {
        // A queued trigger can arrive after the run has finished; nothing is emitted then.
        if (!m_Run)
            return;
        if (m_Run->isPaused())
            emit resumeButtonClicked(m_Package);
        else
            emit pauseButtonClicked(m_Package);
    });

    // Names and versions come from the service: they are shown as plain text, never as markup.
    const QString labelStyle = QStringLiteral("QLabel { %1 }").arg(TEXT_STYLE);
    // Without names the label is never created, and every later use checks m_NameLabel first.
    if (showPackageNames) {
        m_NameLabel = new QLabel();
        m_NameLabel->setTextFormat(Qt::PlainText);
        m_NameLabel->setStyleSheet(labelStyle);
        // setElidedText elides to this maximum width.
        m_NameLabel->setMaximumWidth(TEXT_WIDTH);
    }
    m_VersionLabel = new QLabel();
    m_VersionLabel->setTextFormat(Qt::PlainText);
    m_VersionLabel->setStyleSheet(labelStyle);
    m_VersionLabel->setMaximumWidth(TEXT_WIDTH);
    // Needs both labels to exist, since it fills them.
    updatePackageNameAndVersion();

    m_DefaultCheckbox = new QCheckBox(tr("Default Client"));
    QSizePolicy checkboxPolicy = m_DefaultCheckbox->sizePolicy();
    // The checkbox is hidden for packages that are not installed; keeping its room keeps every
    // tile the same height.
    checkboxPolicy.setRetainSizeWhenHidden(true);
    m_DefaultCheckbox->setSizePolicy(checkboxPolicy);
    m_DefaultCheckbox->setAccessibleName(
        tr("Default client: %1").arg(m_Package ? m_Package->packageName() : QString()));
    m_DefaultCheckbox->setStyleSheet(
        QStringLiteral(
            "QCheckBox { %1 } "
            "QCheckBox::indicator:unchecked { image: url(:/images/launcher/checkbox-unchecked.png); } "
            "QCheckBox::indicator:checked { image: url(:/images/launcher/checkbox-checked.png); }")
            .arg(TEXT_STYLE));
    // setChecked also fires this signal, so setDefaultClientPackage reports changes too; the
    // partially checked state is ignored.
    connect(m_DefaultCheckbox, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::Unchecked)
            emit defaultChanged(m_Package, false);
        else if (state == Qt::Checked)
            emit defaultChanged(m_Package, true);
    });

    m_GroupBox = new QGroupBox();
    m_GroupBox->setFixedWidth(PANEL_WIDTH);
    m_GroupBox->setAlignment(Qt::AlignHCenter);
    m_GroupBox->setAccessibleName(m_Package ? m_Package->packageName() : QString());
    m_GroupBox->setStyleSheet(QStringLiteral(
        "QGroupBox { border-image: url(:/images/launcher/clientpackage-background.png) 16 16 16 16 repeat "
        "repeat; "
        "border-top: 16px transparent; border-left: 16px transparent; border-bottom: 16px transparent; "
        "border-right: 16px transparent; background-attachment: fixed; padding-top: -6px; padding-left: "
        "-2px; "
        "padding-bottom: -8px; padding-right: -2px; }"));
    auto* groupLayout = new QVBoxLayout();
    groupLayout->setSpacing(0);
    // The panel's own borders frame the content; two rows of tiles fit the window's height.
    groupLayout->setContentsMargins(6, 4, 6, 4);
    // The action button (or the bar) with the menu button at its right, centred together.
    auto* actionRow = new QHBoxLayout();
    actionRow->setSpacing(0);
    actionRow->addStretch(1);
    // Both the bar and the button sit in the row, and exactly one of them is shown at a time.
    actionRow->addWidget(m_ProgressBar);
    actionRow->addWidget(m_ActionButton);
    actionRow->addSpacing(MORE_BUTTON_SPACING);
    actionRow->addWidget(m_MoreButton);
    actionRow->addStretch(1);
    groupLayout->addLayout(actionRow);
    groupLayout->addSpacing(6);
    if (m_NameLabel)
        groupLayout->addWidget(m_NameLabel, 0, Qt::AlignHCenter);
    groupLayout->addWidget(m_VersionLabel, 0, Qt::AlignHCenter);
    groupLayout->addWidget(m_DefaultCheckbox, 0, Qt::AlignHCenter);
    m_GroupBox->setLayout(groupLayout);

    // Widgets added to this layout get a parent only once the layout is installed on a widget; the
    // destructor deletes them if that never happened.
    addWidget(m_LogoLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    addSpacing(6);
    addWidget(m_GroupBox, 0, Qt::AlignTop | Qt::AlignHCenter);

    // The tile follows status changes only when it has a package; without one, every update method
    // returns early or falls back to the unknown look.
    if (m_Package)
        connect(m_Package.get(), &TPackage::localPackageStatusChanged, this,
                &TClientPackageLayoutItem::onLocalPackageStatusChanged);

    // The tile starts idle: button shown, bar hidden, checkbox and menu set from the current
    // status.
    m_ProgressBar->hide();
    m_ActionButton->show();
    updateDefaultClientCheckboxFromPackageStatus();
    updateMoreMenu();
}

// Tab order inside the tile. The logo leads only when its focus policy accepts focus.
QList<QWidget*> TClientPackageLayoutItem::focusChain() const {
    QList<QWidget*> chain{m_ActionButton, m_MoreButton, m_DefaultCheckbox};
    if (m_LogoLabel->focusPolicy() != Qt::NoFocus)
        chain.prepend(m_LogoLabel);
    return chain;
}

void TClientPackageLayoutItem::setElidedText(QLabel* label, const QString& text) {
    // The style sheet's font decides the width.
    label->ensurePolished();
    // A label without a maximum width falls back to the panel's text width.
    const int width = label->maximumWidth() < QWIDGETSIZE_MAX ? label->maximumWidth() : TEXT_WIDTH;
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    // The full text is kept on the label even when only an elided form is shown; the tooltip
    // carries it only when something was cut.
    label->setProperty(FULL_TEXT_PROPERTY, text);
    label->setToolTip(shown != text ? plainTextToolTip(text) : QString());
}

void TClientPackageLayoutItem::updateMoreMenu() {
    // The menu is rebuilt from scratch on each call, so actions are never doubled. Verify is
    // offered only while idle and installed, and Pause or Resume only while the bar offers it. An
    // idle installed tile gets the tooltip "More: Verify".
    m_MoreMenu->clear();
    const bool running = m_Run != nullptr;
    if (!running && m_Package && m_Package->localPackageStatus() == PACKAGE_STATUS_INSTALLED)
        m_MoreMenu->addAction(m_VerifyAction);
    if (running && m_ProgressBar->actions().contains(m_PauseAction))
        m_MoreMenu->addAction(m_PauseAction);
    QStringList names;
    for (const QAction* action : m_MoreMenu->actions())
        names << action->text();
    m_MoreButton->setToolTip(names.isEmpty() ? QString()
                                             : tr("More: %1").arg(names.join(QStringLiteral(", "))));
    m_MoreButton->setVisible(!names.isEmpty());
}

TClientPackageLayoutItem::~TClientPackageLayoutItem() {
    // Run connections go first, so no signal reaches a tile whose widgets are being deleted.
    disconnectRun();
    // A tile that never became part of a window still owns its widgets.
    if (!m_LogoLabel->parent())
        delete m_LogoLabel;
    if (!m_GroupBox->parent())
        delete m_GroupBox;
}

void TClientPackageLayoutItem::setDefaultClientPackage(bool isDefault) {
    // The guard keeps an unchanged value from touching the box.
    if (m_DefaultCheckbox->isChecked() != isDefault)
        m_DefaultCheckbox->setChecked(isDefault);
}

QString TClientPackageLayoutItem::formatDownloadSpeed(TFileSize bytesPerSecond) const {
    // The unit changes at binary boundaries while the divisors are decimal.
    const double speed = static_cast<double>(bytesPerSecond);
    // Thresholds sit one byte above 2^30, 2^20 and 2^10, while the shown values divide by powers
    // of ten. 1,048,576 B/s therefore reads "1048.6 KB/s", 1,048,577 B/s reads "1.0 MB/s", 1024
    // B/s reads "1024 B/s" and 1025 B/s reads "1.0 KB/s".
    if (bytesPerSecond >= 1073741825ULL)
        return QStringLiteral("%1 GB/s").arg(QString::number(speed / 1000000000.0, 'f', 1));
    if (bytesPerSecond >= 1048577ULL)
        return QStringLiteral("%1 MB/s").arg(QString::number(speed / 1000000.0, 'f', 1));
    if (bytesPerSecond <= 1024ULL)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond);
    return QStringLiteral("%1 KB/s").arg(QString::number(speed / 1000.0, 'f', 1));
}

// The colour is a piece of the button image file names and the caption a piece of the icon name
// (see updateButtonFromPackageStatus). Only the installed state gets context actions; any status
// not listed looks installed.
TClientPackageLayoutItem::TButtonLook TClientPackageLayoutItem::buttonLook(EPackageStatus status) {
    switch (status) {
    case PACKAGE_STATUS_UNKNOWN:
        return {QStringLiteral("Red"), QString(), {}};
    case PACKAGE_STATUS_NOT_INSTALLED:
        return {QStringLiteral("Blue"), QStringLiteral("Download"), {}};
    case PACKAGE_STATUS_PARTIALLY_INSTALLED:
    case PACKAGE_STATUS_UPDATE_REQUIRED:
        return {QStringLiteral("Orange"), QStringLiteral("Update"), {}};
    case PACKAGE_STATUS_INSTALLED:
    default:
        return {QStringLiteral("Green"), QStringLiteral("Play"), {QStringLiteral("Verify")}};
    }
}

QString TClientPackageLayoutItem::logoVariant(const TPackage& package) {
    const TPackageConfigurationReader* configuration = package.matchingPackageConfiguration();
    if (configuration) {
        // The first generation wins over any variant: a first-generation test client still shows
        // the "Classic" logo.
        if (configuration->clientGeneration() == CLIENT_GENERATION_FIRST)
            return QStringLiteral("Classic");
        switch (configuration->clientVariant()) {
        case CLIENT_VARIANT_TEST:
            return QStringLiteral("Test");
        case CLIENT_VARIANT_BETA:
            return QStringLiteral("Beta");
        case CLIENT_VARIANT_PREVIEW:
            return QStringLiteral("Preview");
        default:
            break;
        }
    }
    // No matching configuration, or a variant without its own logo, gives the "QT" logo.
    return QStringLiteral("QT");
}

QString TClientPackageLayoutItem::logoImagePath(const TPackage& package) {
    // Grey only while nothing of the client is on disk: an out-of-date client, or one whose
    // download failed half way, is installed and keeps its colours.
    const EPackageStatus status = package.localPackageStatus();
    const bool installed = status == PACKAGE_STATUS_INSTALLED || status == PACKAGE_STATUS_UPDATE_REQUIRED ||
                           status == PACKAGE_STATUS_PARTIALLY_INSTALLED;
    // A preview client that is not installed gives
    // ":/images/launcher/OrvaneLogo_Preview_disabled.png".
    return IMAGE_PREFIX + QStringLiteral("OrvaneLogo_") + logoVariant(package) +
           (installed ? QString() : QStringLiteral("_disabled")) + QStringLiteral(".png");
}

int TClientPackageLayoutItem::progressValue(TFileSize done, TFileSize total) {
    // An empty total shows an empty bar, and done at or past total shows a full one, so the
    // division below never sees zero or a share above one.
    if (total == 0)
        return 0;
    if (done >= total)
        return PROGRESS_SCALE;
    // Long double keeps 64 bits of mantissa, so even the largest counts divide exactly enough.
    const long double share = static_cast<long double>(done) / static_cast<long double>(total);
    // A run that is half done gives half the scale; the clamp keeps rounding inside the bar's
    // range.
    return std::clamp(static_cast<int>(std::lround(share * PROGRESS_SCALE)), 0, PROGRESS_SCALE);
}

QString TClientPackageLayoutItem::remainingTimeText(TFileSize done, TFileSize total,
                                                    TFileSize bytesPerSecond) {
    // No text without a known speed (which also avoids dividing by zero) or once everything is
    // done.
    if (bytesPerSecond == 0 || done >= total)
        return QString();
    // Divided before rounding, so that no sum can wrap around even for the largest counts.
    const TFileSize left = total - done;
    // Seconds are rounded up: 1 byte left at 1000 B/s gives "About 1 s left".
    const TFileSize seconds = left / bytesPerSecond + (left % bytesPerSecond != 0 ? 1 : 0);
    if (seconds < 60)
        return tr("About %1 s left").arg(seconds);
    // Minutes are rounded to the nearest: 150 s gives 2 min plus 1 for the 30 s rest, "About 3 min
    // left"; 7230 s gives 121 minutes, "About 2 h 1 min left".
    const TFileSize minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
    if (minutes < 60)
        return tr("About %1 min left").arg(minutes);
    return tr("About %1 h %2 min left").arg(QString::number(minutes / 60), QString::number(minutes % 60));
}

void TClientPackageLayoutItem::onInstallationOrUpdateStarted(
    const TPackageInstallation& InstallationInProgress) {
    // A second start without a finish drops the previous run's connections first, so progress from
    // two runs never mixes.
    disconnectRun();
    // Only a plain pointer is kept; the run must stay alive until onInstallationOrUpdateFinished,
    // another start, or the destructor clears it.
    m_Run = &InstallationInProgress;
    m_Downloader = InstallationInProgress.downloader();
    const TFileSize total = m_Downloader ? m_Downloader->totalSizeToDownloadInBytes() : 0;
    const TFileSize done = m_Downloader ? m_Downloader->downloadSizeInBytes() : 0;
    m_ProgressBar->setMaximum(PROGRESS_SCALE);
    // A downloader that has already made progress shows it at once; without a downloader the bar
    // starts empty.
    m_ProgressBar->setValue(progressValue(done, total));
    // Until the first progress report the bar says what is going on.
    m_ProgressBar->setFormat(tr("Checking files\u2026"));
    m_ProgressBar->setToolTip(QString());

    // Scan and verification progress come from worker threads.
    m_RunConnections.push_back(connect(&InstallationInProgress, &TPackageInstallation::scanProgress, this,
                                       &TClientPackageLayoutItem::onScanProgress, Qt::QueuedConnection));
    m_RunConnections.push_back(connect(&InstallationInProgress, &TPackageInstallation::writeProgress, this,
                                       &TClientPackageLayoutItem::onWriteProgress, Qt::QueuedConnection));
    m_RunConnections.push_back(connect(&InstallationInProgress, &TPackageInstallation::verificationProgress,
                                       this, &TClientPackageLayoutItem::onVerificationProgress,
                                       Qt::QueuedConnection));
    if (m_Downloader)
        m_RunConnections.push_back(connect(m_Downloader.data(), &TPackageFileDownloader::progress, this,
                                           &TClientPackageLayoutItem::onDownloadProgress));
    m_RunConnections.push_back(connect(&InstallationInProgress, &TPackageInstallation::pausedChanged, this,
                                       &TClientPackageLayoutItem::onPausedChanged));
    // Decides whether Pause is offered from the first moment, before any progress report.
    updatePauseAction();

    m_ActionButton->hide();
    m_ProgressBar->show();
    updateMoreMenu();
}

void TClientPackageLayoutItem::onInstallationOrUpdateFinished(const TPackageInstallation&) {
    // Disconnecting first clears m_Run, so progress still queued from workers is dropped by
    // showProgress instead of overwriting the restored version text.
    disconnectRun();
    m_ProgressBar->hide();
    m_ActionButton->show();
    m_ProgressBar->setValue(0);
    m_ProgressBar->setFormat(QString());
    m_ProgressBar->setToolTip(QString());
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    // Puts the version back in the label that showProgress filled with byte counts.
    updatePackageNameAndVersion();
    updateMoreMenu();
}

void TClientPackageLayoutItem::disconnectRun() {
    for (const QMetaObject::Connection& connection : m_RunConnections)
        disconnect(connection);
    m_RunConnections.clear();
    m_Run = nullptr;
    m_Downloader.clear();
    // With m_Run cleared, this removes the pause action from the bar and rebuilds the menu if it
    // was there.
    updatePauseAction();
}

void TClientPackageLayoutItem::updatePauseAction() {
    const bool paused = m_Run && m_Run->isPaused();
    // Resume must stay reachable while paused, even if the run is no longer downloading; Pause is
    // offered only while downloading.
    const bool offered = paused || (m_Run && m_Run->isDownloading());
    m_PauseAction->setText(paused ? tr("Resume") : tr("Pause"));
    const bool shown = m_ProgressBar->actions().contains(m_PauseAction);
    if (offered && !shown)
        m_ProgressBar->addAction(m_PauseAction);
    else if (!offered && shown)
        m_ProgressBar->removeAction(m_PauseAction);
    // The menu is rebuilt only when the bar's action set changed; a plain text change shows
    // through the shared action anyway.
    if (offered != shown && m_MoreMenu)
        updateMoreMenu();
}

void TClientPackageLayoutItem::onPausedChanged(bool paused) {
    updatePauseAction();
    if (paused && m_Run) {
        // Shown at once; the next progress report keeps it so while the run stays paused.
        m_ProgressBar->setFormat(tr("Paused"));
        m_ProgressBar->setToolTip(tr("Paused: resume it from the menu button"));
    }
    // Rebuilt unconditionally, since the action's text may have changed between Pause and Resume.
    updateMoreMenu();
}

void TClientPackageLayoutItem::onScanProgress(TFileSize done, TFileSize total) {
    showProgress(done, total, tr("Scanning..."), QString());
}

void TClientPackageLayoutItem::onWriteProgress(TFileSize done, TFileSize total) {
    showProgress(done, total, tr("Writing..."), QString());
}

void TClientPackageLayoutItem::onVerificationProgress(TFileSize done, TFileSize total) {
    showProgress(done, total, tr("Verifying..."), QString());
}

void TClientPackageLayoutItem::onDownloadProgress(TFileSize downloaded, TFileSize totalToDownload,
                                                  TFileSize written, TFileSize totalToWrite) {
    if (!m_Downloader)
        return;
    // Two phases from one signal: while bytes are still arriving, the bar shows the download with
    // its speed and remaining time; once all are in, it shows the writing with the write rate's
    // remaining time.
    if (downloaded < totalToDownload) {
        const TFileSize speed = m_Downloader->downloadedBytesPerSecond();
        showProgress(downloaded, totalToDownload, formatDownloadSpeed(speed),
                     remainingTimeText(downloaded, totalToDownload, speed));
    } else {
        showProgress(written, totalToWrite, tr("Writing..."),
                     remainingTimeText(written, totalToWrite, m_Downloader->writtenBytesPerSecond()));
    }
}

void TClientPackageLayoutItem::showProgress(TFileSize done, TFileSize total, const QString& barText,
                                            const QString& toolTip) {
    // Progress queued from a worker thread may arrive after the run has ended; the finished tile
    // keeps its version text then.
    if (!m_Run)
        return;
    // Each report refreshes whether Pause is offered, since downloading may have started or
    // stopped since the last one.
    updatePauseAction();
    const bool paused = m_Run->isPaused();
    m_ProgressBar->setMaximum(PROGRESS_SCALE);
    m_ProgressBar->setValue(progressValue(done, total));
    // While paused, the paused text overrides every phase's text, so a late report cannot hide the
    // pause.
    m_ProgressBar->setFormat(paused ? tr("Paused") : barText);
    m_ProgressBar->setToolTip(paused ? tr("Paused: resume it from the menu button") : toolTip);
    // During a run the version label shows byte counts; the finish handler restores the version.
    setElidedText(m_VersionLabel, megabytesText(done, total));
}

void TClientPackageLayoutItem::onLocalPackageStatusChanged() {
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    // A status change can change the matching configuration and so the version shown.
    updatePackageNameAndVersion();
    updateDefaultClientCheckboxFromPackageStatus();
}

void TClientPackageLayoutItem::updatePackageNameAndVersion() {
    if (!m_Package)
        return;
    if (m_NameLabel)
        setElidedText(m_NameLabel, m_Package->packageName());
    const TPackageConfigurationReader* configuration = m_Package->matchingPackageConfiguration();
    // Without a matching configuration, the version label is emptied.
    setElidedText(m_VersionLabel, configuration ? configuration->packageVersion() : QString());
}

void TClientPackageLayoutItem::updatePackageImageFromPackageStatus() {
    if (!m_Package)
        return;
    const QString path = logoImagePath(*m_Package);
    // Two ways to show the logo: as a style sheet image when there is no link, or as linked rich
    // text otherwise.
    if (m_Package->logoLinkTarget().isEmpty()) {
        m_LogoLabel->setStyleSheet(QStringLiteral("QLabel { image: url(%1); }").arg(path));
    } else {
        // The link target comes from the service: escaped into the markup, and opened only when
        // it is a web address.
        m_LogoLabel->setTextFormat(Qt::RichText);
        m_LogoLabel->setText(linkedImageHtml(m_Package->logoLinkTarget().toString(), path, false));
        openLabelLinksAsWebLinks(m_LogoLabel);
    }
    // Name tooltip and accessible name are refreshed together with the image.
    m_LogoLabel->setToolTip(plainTextToolTip(m_Package->packageName()));
    m_LogoLabel->setAccessibleName(m_Package->packageName());
}

void TClientPackageLayoutItem::updateButtonFromPackageStatus() {
    const TButtonLook look = buttonLook(m_Package ? m_Package->localPackageStatus() : PACKAGE_STATUS_UNKNOWN);
    m_ActionButton->SetActions(look.contextActions);
    // The caption doubles as the tooltip; the unknown state's empty caption gives no tooltip.
    m_ActionButton->setToolTip(look.caption);
    if (m_MoreMenu)
        updateMoreMenu();
    const QString name = m_Package ? m_Package->packageName() : QString();
    // Reads "Play Name" for an installed package, or just the name when there is no caption.
    m_ActionButton->setAccessibleName(
        look.caption.isEmpty() ? name : QStringLiteral("%1 %2").arg(look.caption, name));
    // Overrides the size taken from the idle image in the constructor.
    m_ActionButton->setFixedSize(98, 40);
    m_ActionButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { border-image: url(:/images/launcher/Button_%1_idle.png) 4 4 4 4 repeat scale; "
            "border-top: 4px transparent; border-left: 4px transparent; border-bottom: 4px transparent; "
            "border-right: 4px transparent; image: url(:/images/launcher/Icon_%2.png); } "
            "QPushButton:hover { border-image: url(:/images/launcher/Button_%1_hover.png) 4 4 4 4 repeat "
            "scale; "
            "border-top: 4px transparent; border-left: 4px transparent; border-bottom: 4px transparent; "
            "border-right: 4px transparent; } "
            "QPushButton:pressed { border-image: url(:/images/launcher/Button_%1_pressed.png) 4 4 4 4 repeat "
            "scale; border-top: 4px transparent; border-left: 4px transparent; border-bottom: 4px "
            "transparent; "
            "border-right: 4px transparent; padding-top: 1px; padding-left: 1px; padding-bottom: -1px; "
            "padding-right: -1px; } "
            "QToolTip { border: 1px solid black; background: #c0c0c0; padding-top: 1px; padding-left: 1px; "
            "padding-bottom: 1px; padding-right: 1px; font-family: \"Liberation Sans\"; font-variant: "
            "small-caps; "
            "font-size: 11px; font-weight: bold; color: #3F3F3F; }")
            .arg(look.colour, look.caption));
}

void TClientPackageLayoutItem::updateDefaultClientCheckboxFromPackageStatus() {
    const bool installed = m_Package && m_Package->localPackageStatus() == PACKAGE_STATUS_INSTALLED;
    // Only an installed package can be chosen as the default client.
    m_DefaultCheckbox->setVisible(installed);
    // Reached with Tab only while it shows.
    m_DefaultCheckbox->setFocusPolicy(installed ? Qt::StrongFocus : Qt::NoFocus);
}

} // namespace quarn::launcher
