#pragma once

#include "launcher/configuration/package.h"
#include "launcher/download/filesize.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QContextPushButton;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace quarn::launcher {

class TPackageFileDownloader;
class TPackageInstallation;

// The tile of one client package in the main window: its logo, one action button whose colour and
// icon follow the installation status (download, update, play; "Verify" in its context menu and in
// the small menu button beside it), a
// progress bar that takes the button's place while a run is in progress, the package name
// (optional) and version, and the default-client checkbox. While a run downloads, the progress
// bar's context menu and the menu button offer "Pause", and "Resume" while the run is paused; the
// bar then reads "Paused".
class TClientPackageLayoutItem : public QVBoxLayout {
    Q_OBJECT
public:
    // The progress bar always runs from 0 to this value, whatever the byte counts.
    static constexpr int PROGRESS_SCALE = 10000;
    // Every tile's panel has this width, whatever its texts; longer texts are shortened with "…".
    static constexpr int PANEL_WIDTH = 164;

    // How the action button looks for one status.
    struct TButtonLook {
        QString colour;
        QString caption;
        QStringList contextActions;
    };

    TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package, bool showPackageNames);
    ~TClientPackageLayoutItem() override;

    // Checks or clears the default checkbox; nothing happens when it already has that state.
    void setDefaultClientPackage(bool isDefault);
    QString formatDownloadSpeed(TFileSize bytesPerSecond) const;

    static TButtonLook buttonLook(EPackageStatus status);
    // "Classic", "Test", "Beta", "Preview" or "QT", from the package configuration of the build
    // for this machine.
    static QString logoVariant(const TPackage& package);
    static QString logoImagePath(const TPackage& package);
    // done / total on the bar's scale: 0 for a total of 0, PROGRESS_SCALE when done exceeds total.
    static int progressValue(TFileSize done, TFileSize total);
    // "About 3 min left" and the like; empty when the speed is unknown (0) or nothing is left.
    static QString remainingTimeText(TFileSize done, TFileSize total, TFileSize bytesPerSecond);

    const std::shared_ptr<TPackage>& package() const { return m_Package; }
    QCheckBox* defaultCheckbox() const { return m_DefaultCheckbox; }
    QLabel* logoLabel() const { return m_LogoLabel; }
    QLabel* nameLabel() const { return m_NameLabel; }
    QLabel* versionLabel() const { return m_VersionLabel; }
    QContextPushButton* actionButton() const { return m_ActionButton; }
    QProgressBar* progressBar() const { return m_ProgressBar; }
    // "Pause" or "Resume"; in the progress bar's context menu only while it applies.
    QAction* pauseAction() const { return m_PauseAction; }
    QGroupBox* groupBox() const { return m_GroupBox; }
    // The small menu button beside the action button: "Verify" for an installed client, "Pause"
    // or "Resume" while a run downloads; hidden when it has nothing to offer.
    QToolButton* moreButton() const { return m_MoreButton; }
    QAction* verifyAction() const { return m_VerifyAction; }
    // The tile's widgets in keyboard order.
    QList<QWidget*> focusChain() const;
    // Shows the text in the label, shortened with "…" when it is wider than the label may be; the
    // whole text is then the label's tool tip.
    static void setElidedText(QLabel* label, const QString& text);

signals:
    void defaultChanged(std::shared_ptr<quarn::launcher::TPackage> pPackage, bool IsDefault);
    void buttonClicked(std::shared_ptr<quarn::launcher::TPackage> pPackage);
    void verifyButtonClicked(std::shared_ptr<quarn::launcher::TPackage> pPackage);
    void pauseButtonClicked(std::shared_ptr<quarn::launcher::TPackage> pPackage);
    void resumeButtonClicked(std::shared_ptr<quarn::launcher::TPackage> pPackage);

public slots:
    void onInstallationOrUpdateStarted(const quarn::launcher::TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const quarn::launcher::TPackageInstallation& InstallationInProgress);
    void onLocalPackageStatusChanged();
    void updatePackageNameAndVersion();
    void updatePackageImageFromPackageStatus();
    void updateButtonFromPackageStatus();
    void updateDefaultClientCheckboxFromPackageStatus();

private:
    void onScanProgress(TFileSize done, TFileSize total);
    void onWriteProgress(TFileSize done, TFileSize total);
    void onVerificationProgress(TFileSize done, TFileSize total);
    void onDownloadProgress(TFileSize downloaded, TFileSize totalToDownload, TFileSize written,
                            TFileSize totalToWrite);
    void onPausedChanged(bool paused);
    void showProgress(TFileSize done, TFileSize total, const QString& barText, const QString& toolTip);
    // Offers Pause or Resume in the bar's context menu as the run allows, or nothing.
    void updatePauseAction();
    // The menu button's actions and tool tip from the status and the run.
    void updateMoreMenu();
    void disconnectRun();

    std::shared_ptr<TPackage> m_Package;
    QCheckBox* m_DefaultCheckbox = nullptr;
    QLabel* m_LogoLabel = nullptr;
    QLabel* m_NameLabel = nullptr;
    QLabel* m_VersionLabel = nullptr;
    QContextPushButton* m_ActionButton = nullptr;
    QProgressBar* m_ProgressBar = nullptr;
    QAction* m_PauseAction = nullptr;
    QAction* m_VerifyAction = nullptr;
    QToolButton* m_MoreButton = nullptr;
    QMenu* m_MoreMenu = nullptr;
    QGroupBox* m_GroupBox = nullptr;
    // The run shown on the bar; its progress signals are connected only while it runs.
    QPointer<const TPackageInstallation> m_Run;
    QPointer<TPackageFileDownloader> m_Downloader;
    std::vector<QMetaObject::Connection> m_RunConnections;
};

} // namespace quarn::launcher
