// orvane-screenshots OUTPUT_DIR [PUBLISHED_DIR]
//
// Renders the main states of the launcher's window into PNG files through the window's own code
// paths: the empty list with its connection-problem box, five tiles in two rows (the default
// client chosen as the launcher stores it), long names and versions, the hint row and the footer
// while a hint picture is held back, the tile's menu reached with the keyboard, a download in
// progress and a failed download with its box, both started through the installation manager.
// Pictures, the CDN trace and the download come from a small HTTP server of this program on
// 127.0.0.1. PUBLISHED_DIR is a build published with orvane-publish (package.json and chunks/);
// without it the download states are left out. Run it with HOME and the XDG folders pointing at a
// temporary folder, as scripts/screenshots.sh does. Headless (offscreen platform) each picture shows
// the window and every window above it (boxes, menus) where they stand; under an X server with
// ORVANE_SCREENSHOTS_SCREEN=1 it is the screen itself around the window, window manager included.
#include "launcher/diagnostics/cloudflarecdntrace.h"
#include "launcher/installation/installationmanager.h"
#include "launcher/installation/packageinstallation.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/splashpicture.h"
#include "shared/machineidentifier.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QScreen>
#include <QSplashScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

using namespace quarn::launcher;

namespace {

// Answers GET requests: "/trace" with a CDN trace page, "/hintN.png" with a drawn picture, and
// anything else from the published folder; chunk files are sent only in part and then held, so
// that a download stays in progress.
class TDemoServer : public QObject {
public:
    explicit TDemoServer(QString publishedDirectory) : m_PublishedDirectory(std::move(publishedDirectory)) {
        m_Server.listen(QHostAddress::LocalHost, 0);
        connect(&m_Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_Server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_Server.serverPort()).arg(path));
    }

private:
    static QByteArray picture(int index) {
        const QColor colours[][2] = {{QColor(0x6E, 0x3E, 0xA0), QColor(0xE0, 0x8A, 0x3C)},
                                     {QColor(0x1F, 0x5E, 0x8C), QColor(0x7C, 0xC4, 0xE8)},
                                     {QColor(0x3A, 0x6E, 0x22), QColor(0xD8, 0xD0, 0x70)}};
        QImage image(290, 80, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 290, 80);
        gradient.setColorAt(0, colours[index % 3][0]);
        gradient.setColorAt(1, colours[index % 3][1]);
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 60));
        for (int i = 0; i < 6; ++i)
            painter.drawEllipse(QPointF(30 + i * 50, 25 + (i % 2) * 20), 14 + i * 2, 14 + i * 2);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    void answer(QTcpSocket* socket) {
        const QByteArray request = socket->readAll();
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = line.size() >= 2 ? QUrl(QString::fromLatin1(line.at(1))).path() : QString();
        QByteArray body;
        qint64 length = -1;
        bool partial = false;
        if (path == QLatin1String("/trace")) {
            body = "fl=29f112\nh=cdn.example\nip=198.51.100.23\nts=1765460000.512\nvisit_scheme=https\n"
                   "colo=FRA\nhttp=http/1.1\n";
        } else if (path.startsWith(QLatin1String("/missing/"))) {
            // A build whose chunks are gone from the server: its download fails.
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        } else if (path.startsWith(QLatin1String("/hint"))) {
            body = picture(path.mid(5, 1).toInt());
        } else if (path.startsWith(QLatin1String("/slowhint"))) {
            // A picture held back for a while, as from a slow picture server.
            const QByteArray slowBody = picture(path.mid(9, 1).toInt());
            QTimer::singleShot(3000, socket, [socket, slowBody] {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                              QByteArray::number(slowBody.size()) + "\r\nConnection: close\r\n\r\n");
                socket->write(slowBody);
                socket->disconnectFromHost();
            });
            return;
        } else {
            QFile file(m_PublishedDirectory + path);
            if (!m_PublishedDirectory.isEmpty() && !path.contains(QLatin1String("..")) &&
                file.open(QIODevice::ReadOnly)) {
                body = file.readAll();
                partial = path.startsWith(QLatin1String("/chunks/"));
            } else {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
        }
        length = body.size();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(length) + "\r\nConnection: close\r\n\r\n");
        if (partial) {
            // A share of the chunk now and a little more every 100 ms: a download in progress.
            socket->write(body.left(body.size() / 4));
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<int>(body.size() / 4);
            connect(timer, &QTimer::timeout, socket, [socket, body, sent] {
                const int step = body.size() / 100;
                if (*sent + step < body.size() * 3 / 4) {
                    socket->write(body.mid(*sent, step));
                    *sent += step;
                }
            });
            timer->start(100);
            return;
        }
        socket->write(body);
        socket->disconnectFromHost();
    }

    QString m_PublishedDirectory;
    QTcpServer m_Server;
};

QString localOperatingSystemName() {
    switch (shared::TMachineIdentifier::getOperatingSystem()) {
    case shared::OPERATING_SYSTEM_WINDOWS:
        return QStringLiteral("windows");
    case shared::OPERATING_SYSTEM_MACOS:
        return QStringLiteral("macos");
    default:
        return QStringLiteral("linux");
    }
}

void wait(int milliseconds);
bool waitUntil(const std::function<bool()>& condition, int milliseconds);

struct TDemoPackage {
    QString name;
    QString generation;
    QString variant;
    EPackageStatus status;
    QByteArray packageJson;                 // empty: a small document of its own
    QString basePath = QStringLiteral("/"); // where the build's files are served
};

// A window over a catalogue of the given packages, with what it needs around it.
class TDemoWindow {
public:
    TDemoWindow(const std::shared_ptr<TLauncherFilesystemHelper>& helper,
                const std::vector<TDemoPackage>& packages, const QUrl& traceUrl, const QUrl& base) {
        QJsonArray array;
        for (size_t i = 0; i < packages.size(); ++i)
            array.append(
                QJsonObject{{"name", packages[i].name},
                            {"directoryname", QStringLiteral("Client%1").arg(i)},
                            {"builds", QJsonArray{QJsonObject{{"os", localOperatingSystemName()},
                                                              {"architecture", QStringLiteral("x86_64")},
                                                              {"url", "package.json"}}}}});
        configuration = std::make_shared<TLauncherConfigurationReader>(
            QJsonDocument(QJsonObject{{"packages", array}, {"showpackagenames", true}}).toJson(), base);
        for (size_t i = 0; i < packages.size(); ++i) {
            QByteArray json = packages[i].packageJson;
            if (json.isEmpty())
                json = QJsonDocument(QJsonObject{{"version", QStringLiteral("2.%1.0").arg(i + 3)},
                                                 {"generation", packages[i].generation},
                                                 {"variant", packages[i].variant},
                                                 {"files", QJsonArray()}})
                           .toJson();
            const QUrl packageBase = base.resolved(QUrl(packages[i].basePath));
            if (TPackageBuild* build =
                    configuration->packages().at(i)->findBuildMatchingLocalArchitectureAndOS())
                build->setPackageConfiguration(std::make_unique<TPackageConfigurationReader>(
                    json, QByteArray(), packageBase, packageBase));
        }
        // The installed state is put on disk as the launcher leaves it (marker files, the default
        // marker); the manager then finds each status and the default client itself.
        {
            TInstallationManager probe(configuration, helper);
            for (size_t i = 0; i < packages.size(); ++i) {
                const std::shared_ptr<TPackage>& package = configuration->packages().at(i);
                QDir directory = probe.getPackageDirectory(package);
                directory.removeRecursively();
                if (packages[i].status == PACKAGE_STATUS_NOT_INSTALLED)
                    continue;
                directory.mkpath(QStringLiteral("."));
                const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
                QByteArray marker = server ? server->rawPackageJsonData() : QByteArray();
                QString name = QStringLiteral("package.json");
                if (packages[i].status == PACKAGE_STATUS_UPDATE_REQUIRED)
                    marker =
                        QJsonDocument(QJsonObject{{"version", "1.0.0"}, {"files", QJsonArray()}}).toJson();
                else if (packages[i].status == PACKAGE_STATUS_PARTIALLY_INSTALLED)
                    name = QStringLiteral("partial-package.json");
                QFile file(directory.filePath(name));
                if (file.open(QIODevice::WriteOnly))
                    file.write(marker);
            }
            for (size_t i = 0; i < packages.size(); ++i)
                if (packages[i].status == PACKAGE_STATUS_INSTALLED) {
                    probe.setDefaultPackage(configuration->packages().at(i));
                    break;
                }
        }
        manager = std::make_unique<TInstallationManager>(configuration, helper);
        pool = std::make_shared<shared::TDownloadPool>(
            6,
            std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()),
            nullptr, true);
        trace = std::make_shared<TCloudflareCdnTrace>(traceUrl, pool);
        window = std::make_unique<TLauncherMainWindow>(
            configuration->packagesFilteredByLocalArchitectureAndOS(), *manager,
            configuration->showPackageNames(), pool, trace, configuration);
        // Ticking a box records the choice, as the controller does.
        QObject::connect(window.get(), &TLauncherMainWindow::defaultChanged, manager.get(),
                         [this](const std::shared_ptr<TPackage>& package, bool isDefault) {
                             manager->setDefaultPackage(isDefault ? package : nullptr);
                         });
        // Requests of the tiles go to the manager, as the controller passes them on.
        QObject::connect(window.get(), &TLauncherMainWindow::clientPackageButtonClicked, manager.get(),
                         [this](const std::shared_ptr<TPackage>& package) {
                             if (package->localPackageStatus() != PACKAGE_STATUS_INSTALLED)
                                 manager->installOrUpdatePackage(package);
                         });
        window->show();
        waitUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
    }

    std::shared_ptr<TLauncherConfigurationReader> configuration;
    std::unique_ptr<TInstallationManager> manager;
    std::shared_ptr<shared::TDownloadPool> pool;
    std::shared_ptr<TCloudflareCdnTrace> trace;
    std::unique_ptr<TLauncherMainWindow> window;
};

void wait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time is up; whether it holds.
bool waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        wait(20);
    }
    return true;
}

// Under a real X server (ORVANE_SCREENSHOTS_SCREEN=1) the screen around the window is taken as it
// is, with the window manager's frames and the stacking it chose.
QPixmap screenAround(QWidget* window) {
    QScreen* screen = window->screen();
    const QRect area = window->frameGeometry().adjusted(-40, -40, 40, 40).intersected(screen->geometry());
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// Headless: the window and every window open above it (boxes, menus), each drawn where it stands
// on the screen, the way they are stacked.
QPixmap windowsAround(QWidget* window) {
    QList<QWidget*> above;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != window && widget->isVisible() && widget->windowHandle() &&
            widget->windowHandle()->isExposed() &&
            (widget->parentWidget() == window || qobject_cast<QMenu*>(widget)))
            above.append(widget);
    QRect area = window->frameGeometry();
    for (QWidget* widget : above)
        area |= widget->frameGeometry();
    const qreal ratio = window->devicePixelRatioF();
    QPixmap picture(area.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(0x30, 0x30, 0x34));
    QPainter painter(&picture);
    painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    // Menus open last and lie on top of boxes.
    std::stable_sort(above.begin(), above.end(), [](QWidget* a, QWidget* b) {
        return qobject_cast<QMenu*>(a) == nullptr && qobject_cast<QMenu*>(b) != nullptr;
    });
    for (QWidget* widget : above) {
        const QRect frame = widget->frameGeometry().translated(-area.topLeft());
        painter.fillRect(frame.translated(3, 3), QColor(0, 0, 0, 90));
        painter.fillRect(frame, QColor(0x5A, 0x5A, 0x5A));
        painter.drawPixmap(widget->geometry().topLeft() - area.topLeft(), widget->grab());
    }
    painter.end();
    return picture;
}

bool saveScreenshot(QWidget* window, const QString& path) {
    wait(qgetenv("ORVANE_SCREENSHOTS_SCREEN") == "1" ? 700 : 200);
    const QPixmap picture =
        qgetenv("ORVANE_SCREENSHOTS_SCREEN") == "1" ? screenAround(window) : windowsAround(window);
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

const std::vector<TDemoPackage> FIVE_PACKAGES = {
    {QStringLiteral("Orvane Online"),
     QStringLiteral("second"),
     QStringLiteral("regular"),
     PACKAGE_STATUS_INSTALLED,
     {}},
    {QStringLiteral("Orvane Classic"),
     QStringLiteral("first"),
     QStringLiteral("regular"),
     PACKAGE_STATUS_UPDATE_REQUIRED,
     {}},
    {QStringLiteral("Public Test"),
     QStringLiteral("second"),
     QStringLiteral("test"),
     PACKAGE_STATUS_NOT_INSTALLED,
     {}},
    {QStringLiteral("Open Beta"),
     QStringLiteral("second"),
     QStringLiteral("beta"),
     PACKAGE_STATUS_INSTALLED,
     {}},
    {QStringLiteral("Preview"),
     QStringLiteral("second"),
     QStringLiteral("preview"),
     PACKAGE_STATUS_PARTIALLY_INSTALLED,
     {}},
};

std::vector<shared::THint> demoHints(const TDemoServer& server) {
    const char* captions[] = {"Season of Embers begins", "Patch notes 2.5", "Join the guild tournament"};
    std::vector<shared::THint> hints;
    for (int i = 0; i < 3; ++i)
        hints.emplace_back(
            QJsonObject{{"richText", QString::fromLatin1(captions[i])},
                        {"imageUrl", server.url(QStringLiteral("/hint%1.png").arg(i)).toString()},
                        {"category", QStringLiteral("cat%1").arg(i + 1)},
                        {"url", QStringLiteral("https://www.orvane-online.com/news/%1").arg(i + 1)}});
    return hints;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane Online"));
    QApplication::setOrganizationName(QStringLiteral("Kettrel GmbH"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: orvane-screenshots OUTPUT_DIR [PUBLISHED_DIR]\n");
        return 2;
    }
    const QString output = arguments.at(1);
    const QString published = arguments.size() > 2 ? QDir(arguments.at(2)).absolutePath() : QString();
    QDir().mkpath(output);
    auto helper = std::make_shared<TLauncherFilesystemHelper>();
    TDemoServer server(published);
    const QUrl base = server.url(QStringLiteral("/"));
    bool ok = true;

    // The wait splash screens as the launcher builds them.
    for (const auto& [resource, caption, name] :
         {std::make_tuple(QStringLiteral(":/images/launcher/LauncherLogo_QT.png"),
                          QStringLiteral("Checking for updates\u2026"), QStringLiteral("splash-waiting.png")),
          std::make_tuple(QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png"), QString(),
                          QStringLiteral("splash-updating.png"))}) {
        QSplashScreen splash(waitSplashPicture(resource, caption, qApp->devicePixelRatio()));
        splash.show();
        waitUntil([&] { return splash.windowHandle() && splash.windowHandle()->isExposed(); }, 3000);
        ok &= saveScreenshot(&splash, output + QLatin1Char('/') + name);
    }
    {
        TDemoWindow demo(helper, {}, QUrl(), base);
        // The box opens on its own once the window is on screen.
        waitUntil(
            [&] { return demo.window->errorMessageBox() && demo.window->errorMessageBox()->isVisible(); },
            5000);
        ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-empty.png"));
    }
    {
        TDemoWindow demo(helper, FIVE_PACKAGES, QUrl(), base);
        ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-five-clients.png"));
    }
    {
        std::vector<TDemoPackage> packages = FIVE_PACKAGES;
        packages[1].name = QStringLiteral("Orvane Online Classic Anniversary Edition");
        packages[2].name = QStringLiteral("Public Test Realm (Northern Europe)");
        packages[2].packageJson = QJsonDocument(QJsonObject{{"version", "2.5.0-rc.7+build.20261213.1742"},
                                                            {"generation", "second"},
                                                            {"variant", "test"},
                                                            {"files", QJsonArray()}})
                                      .toJson();
        TDemoWindow demo(helper, packages, QUrl(), base);
        ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-long-names.png"));
    }
    {
        TDemoWindow demo(helper, FIVE_PACKAGES, QUrl(), base);
        std::vector<shared::THint> hints = demoHints(server);
        hints[1] = shared::THint(QJsonObject{
            {"richText",
             QStringLiteral("A very long caption about the winter festival and its many rewards")},
            {"imageUrl", server.url(QStringLiteral("/slowhint1.png")).toString()},
            {"category", QStringLiteral("cat2")},
            {"url", QStringLiteral("https://www.orvane-online.com/news/2")}});
        // Taken while the held-back picture is still on its way: the footer stays.
        QTimer::singleShot(1200, demo.window.get(), [&] {
            ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-hints-loading.png"));
        });
        demo.window->setHints(hints);
        ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-hints.png"));
    }
    {
        // Reached with the keyboard: Tab moves the ring to the first tile's menu button, Space opens
        // its menu.
        TDemoWindow demo(helper, FIVE_PACKAGES, QUrl(), base);
        demo.window->activateWindow();
        waitUntil([&] { return QApplication::focusWidget() != nullptr; }, 3000);
        if (QWidget* focus = QApplication::focusWidget()) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(focus, &tab);
        }
        QTimer::singleShot(500, demo.window.get(), [&] {
            ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-tile-menu.png"));
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        if (QWidget* focus = QApplication::focusWidget()) {
            QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
            QApplication::sendEvent(focus, &space);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
            QApplication::sendEvent(focus, &release);
        }
        wait(800);
    }
    if (!published.isEmpty()) {
        QFile document(published + QStringLiteral("/package.json"));
        if (document.open(QIODevice::ReadOnly)) {
            // Two clients that are not installed yet (as the disk says): the second one's chunks
            // are gone from the server.
            std::vector<TDemoPackage> packages = {FIVE_PACKAGES[2], FIVE_PACKAGES[4]};
            packages[0].packageJson = document.readAll();
            packages[1].packageJson = packages[0].packageJson;
            packages[1].status = PACKAGE_STATUS_NOT_INSTALLED;
            packages[1].basePath = QStringLiteral("/missing/");
            {
                TDemoWindow demo(helper, packages, server.url(QStringLiteral("/trace")), base);
                demo.window->setHints(demoHints(server));
                // The player clicks the download button; the server sends the chunks slowly.
                demo.window->tiles().at(0)->actionButton()->click();
                wait(1500);
                ok &= saveScreenshot(demo.window.get(), output + QStringLiteral("/window-download.png"));
                // The update of a build whose chunks are gone fails after its retries.
                demo.window->tiles().at(1)->actionButton()->click();
                const bool failed = waitUntil(
                    [&] {
                        QMessageBox* box = demo.window->errorMessageBox();
                        return box && box->isVisible() && !box->text().contains(QLatin1String("Loading"));
                    },
                    20000);
                if (!failed)
                    std::fprintf(stderr, "the failing download did not end\n");
                ok &= failed && saveScreenshot(demo.window.get(),
                                               output + QStringLiteral("/window-download-failed.png"));
                demo.window->close();
            }
        } else {
            std::fprintf(stderr, "no package.json in %s\n", qPrintable(published));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
