// The small widgets, the web-link guard, the image resources and the translation catalogue.
#include "launcher/ui/clickablelabel.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/uiresources.h"
#include "launcher/ui/weblink.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QImageReader>
#include <QMenu>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

// Receives the addresses QDesktopServices would hand to the system browser.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each address the catcher receives is appended here in order of arrival, so the test can tell
    // from the count whether the guard passed a link on (one entry) or held it back (none).
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls a handler slot by its name, given as the string "open" when the
    // handler is registered, so renaming this slot breaks the link test without any compile error.
    void open(const QUrl& url) { urls.append(url); }
};

// QtTest runs each private slot as a test case, and a slot ending in _data supplies the rows for
// the test of the same name without that suffix.
class TestUiWidgets : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test; the image rows load from the ":/images/launcher/" resource
    // prefix, so the resources must be registered before they run.
    void initTestCase() { quarn::launcher::initializeUiResources(); }

    void contextButtonMenu() {
        QContextPushButton button;
        QSignalSpy triggered(&button, &QContextPushButton::contextTriggered);

        // No actions: a right click opens nothing and emits nothing.
        QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(&button, &empty);
        QVERIFY(!button.contextMenu()->isVisible());
        QCOMPARE(triggered.count(), 0);

        button.SetActions({"Verify"});
        // A QPointer goes null when its QAction is deleted, so the check after the second
        // SetActions proves the earlier action was destroyed, not merely hidden or kept.
        QPointer<QAction> first = button.contextMenu()->actions().value(0);
        button.SetActions({"Verify"});
        // The same list twice: one action per text, and the replaced one is gone.
        QCOMPARE(button.actionTexts(), QStringList{"Verify"});
        QVERIFY(first.isNull());
        // Only actions parented directly to the button are counted, so exactly one means the
        // replaced action left nothing behind.
        QCOMPARE(button.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

        // The button is shown first so mapToGlobal gives a real screen position; QTRY_VERIFY then
        // polls until the menu becomes visible or its timeout runs out.
        button.show();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&button, &event);
        QTRY_VERIFY(button.contextMenu()->isVisible());
        // Triggering the action directly avoids clicking inside the popup;
        // triggered.first().first() is the first argument of the first emission, which should be
        // the action text.
        button.contextMenu()->actions().first()->trigger();
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(triggered.first().first().toString(), QStringLiteral("Verify"));

        button.SetActions({});
        QVERIFY(button.actionTexts().isEmpty());
        QVERIFY(button.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }

    // Only the primary button counts: a right click on a hint tile must not open the browser.
    void clickableLabelCountsPresses_data() {
        // The mouse button is stored as a plain int and cast back to Qt::MouseButton in the test.
        QTest::addColumn<int>("mouseButtonValue");
        QTest::addColumn<int>("clicks");
        QTest::newRow("left") << int(Qt::LeftButton) << 1;
        QTest::newRow("right") << int(Qt::RightButton) << 0;
        QTest::newRow("middle") << int(Qt::MiddleButton) << 0;
    }

    void clickableLabelCountsPresses() {
        QFETCH(int, mouseButtonValue);
        QFETCH(int, clicks);
        const auto mouseButton = static_cast<Qt::MouseButton>(mouseButtonValue);
        ClickableLabel label;
        label.resize(40, 20);
        QSignalSpy clicked(&label, &ClickableLabel::clicked);
        // The count is checked after the press and again after the release; for "left" it is 1
        // both times, so the signal fires on the press and the release must not add a second one.
        QTest::mousePress(&label, mouseButton, {}, QPoint(3, 3));
        QCOMPARE(clicked.count(), clicks);
        QTest::mouseRelease(&label, mouseButton, {}, QPoint(3, 3));
        QCOMPARE(clicked.count(), clicks);
    }

    // Reached with Tab, a label is opened with Enter or Space.
    void clickableLabelOpensWithKeys() {
        ClickableLabel label;
        QSignalSpy clicked(&label, &ClickableLabel::clicked);
        // keyClick sends a press and release straight to the widget; Return and Space count once
        // each and A not at all, giving 2.
        QTest::keyClick(&label, Qt::Key_Return);
        QTest::keyClick(&label, Qt::Key_Space);
        QTest::keyClick(&label, Qt::Key_A);
        QCOMPARE(clicked.count(), 2);
    }

    void onlyWebLinksAreOpened_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        // Only http and https links with a host pass; the "HTTP" row shows the scheme is matched
        // without regard to case.
        QTest::newRow("https") << "https://example.org/news?id=1" << true;
        QTest::newRow("http upper case") << "HTTP://example.org/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "steam://run/1" << false;
        QTest::newRow("relative") << "news/1.html" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyWebLinksAreOpened() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        TUrlCatcher catcher;
        // Every scheme used in the rows, the empty one included, is routed to the catcher, so no
        // row can reach the real system browser and any link let through is counted.
        for (const char* scheme : {"http", "https", "file", "javascript", "steam", ""})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        // TolerantMode lets QUrl accept the looser strings in the rows instead of rejecting them
        // before the guard sees them.
        QCOMPARE(quarn::launcher::openWebLink(QUrl(link, QUrl::TolerantMode)), opened);
        QCOMPARE(catcher.urls.size(), opened ? 1 : 0);
        // Handlers are removed again so later rows and tests get default URL handling.
        for (const char* scheme : {"http", "https", "file", "javascript", "steam", ""})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void linkedImageIsEscaped() {
        // The quote, < and > in the link become &quot;, &lt; and &gt;, so the href attribute
        // cannot be closed early or a tag injected; the expected string pins the exact output.
        const QString html = quarn::launcher::linkedImageHtml(
            QStringLiteral("https://x.org/\"><script>alert(1)</script>"), QStringLiteral(":/a.png"));
        QVERIFY(!html.contains(QStringLiteral("<script>")));
        QCOMPARE(html,
                 QStringLiteral("<a href=\"https://x.org/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"
                                "<img src=\":/a.png\"/></a>"));
    }

    void imageResources_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const QSize button(98, 40), logo(160, 72), icon(24, 24), splash(336, 190);
        QTest::newRow("background") << "BackgroundImage.jpg" << QSize(800, 600);
        // Four colours times three states give twelve rows, for example "Button_Red_hover.png".
        for (const char* colour : {"Red", "Blue", "Orange", "Green"})
            for (const char* state : {"idle", "hover", "pressed"}) {
                const QString name = QStringLiteral("Button_%1_%2.png").arg(colour, state);
                QTest::newRow(qPrintable(name)) << name << button;
            }
        // The empty caption gives "Icon_.png", the blank icon whose centre pixel is checked
        // further down.
        for (const char* caption : {"", "Download", "Update", "Play"}) {
            const QString name = QStringLiteral("Icon_%1.png").arg(caption);
            QTest::newRow(qPrintable(name)) << name << icon;
        }
        // Five variants times two states give ten rows, such as "OrvaneLogo_QT.png" and
        // "OrvaneLogo_QT_disabled.png".
        for (const char* variant : {"QT", "Classic", "Test", "Beta", "Preview"})
            for (const char* state : {"", "_disabled"}) {
                const QString name = QStringLiteral("OrvaneLogo_%1%2.png").arg(variant, state);
                QTest::newRow(qPrintable(name)) << name << logo;
            }
        QTest::newRow("splash default") << "LauncherLogo_QT.png" << logo;
        QTest::newRow("splash updating") << "LauncherLogo_UpdatingLauncher.png" << splash;
        QTest::newRow("splash launching") << "OrvaneLogo_LaunchingClient.png" << splash;
        QTest::newRow("progress background") << "ProgressBar_BG.png" << button;
        QTest::newRow("progress chunk") << "ProgressBar.png" << button;
        QTest::newRow("checkbox off") << "checkbox-unchecked.png" << QSize(16, 16);
        QTest::newRow("checkbox on") << "checkbox-checked.png" << QSize(16, 16);
        QTest::newRow("tile panel") << "clientpackage-background.png" << QSize(48, 48);
        QTest::newRow("hint panel") << "hint-background.png" << QSize(24, 24);
        QTest::newRow("scroll track") << "scrollbar-texture-vertical.png" << QSize(12, 24);
        QTest::newRow("scroll handle") << "scrollbar-handle-vertical.png" << QSize(12, 24);
        for (const char* name : {"scrollbar-buttonup-up.png", "scrollbar-buttonup-down.png",
                                 "scrollbar-buttondown-up.png", "scrollbar-buttondown-down.png"})
            QTest::newRow(name) << QString::fromLatin1(name) << QSize(12, 12);
        QTest::newRow("about") << "icircle.png" << QSize(20, 20);
        QTest::newRow("twitter") << "Twitter.png" << QSize(28, 28);
        QTest::newRow("discord") << "Discord.png" << QSize(28, 28);
        QTest::newRow("maker") << "KettrelLogo.png" << QSize(120, 32);
        QTest::newRow("tile menu") << "Icon_More.png" << QSize(12, 20);
    }

    // Each image loads at its size, and its high-density form at twice that size; border images
    // of the style sheets have none (they are cut at pixel counts of the file).
    void imageResources() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QString path = QStringLiteral(":/images/launcher/") + name;
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        const QImage doubled(path.left(dot) + QStringLiteral("@2x") + path.mid(dot));
        // The names ending in "background.png" catch the tile and hint panels, and the
        // "Background" prefix catches the window background.
        const bool borderImage =
            name.startsWith(QLatin1String("Button_")) || name.startsWith(QLatin1String("ProgressBar")) ||
            name.startsWith(QLatin1String("Background")) || name.endsWith(QLatin1String("background.png")) ||
            name.startsWith(QLatin1String("scrollbar-texture")) ||
            name.startsWith(QLatin1String("scrollbar-handle"));
        // A missing file gives a null QImage whose size is 0 by 0; any other image must be exactly
        // double, for example 24x24 becoming 48x48.
        QCOMPARE(doubled.size(), borderImage ? QSize(0, 0) : size * 2);
        // Pixel (12, 12) is the centre of the 24x24 blank icon and must be fully transparent.
        if (name == QLatin1String("Icon_.png"))
            QVERIFY(image.pixelColor(12, 12).alpha() == 0);
    }

    void translationCatalogue() {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(ORVANE_TRANSLATION_FILE)));
        QCoreApplication::installTranslator(&translator);
        // Without the translator qtTrId would return the id itself, so this match shows the
        // catalogue file loaded and is in use.
        QCOMPARE(qtTrId("launcher.about.title"), QStringLiteral("About Orvane Online"));
        const QString text = qtTrId("launcher.about.text");
        // The text must contain %1 through %6 and no %7.
        for (int placeholder = 1; placeholder <= 6; ++placeholder)
            QVERIFY2(text.contains(QStringLiteral("%%1").arg(placeholder)), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("%7")));
        // The translator is a local object, so it is removed before it is destroyed at the end of
        // the test.
        QCoreApplication::removeTranslator(&translator);
    }
};

// QTEST_MAIN builds the application object and runs every test slot; the moc include is needed
// because both Q_OBJECT classes are declared in this source file.
QTEST_MAIN(TestUiWidgets)
#include "tst_uiwidgets.moc"
