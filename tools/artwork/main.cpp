// orvane-artwork OUTPUT_DIR
//
// Draws every image of the launcher's user interface with QPainter: the window background, the
// tile and hint panels, the buttons in four colours and three states, the button icons, the
// progress bar, the checkbox, the scroll-bar pieces, the client logos per variant (with their
// disabled forms), the splash images, the footer links and the maker's logo. Each image is written
// at its size and, unless style sheets draw it as a border image, at twice its size
// ("name@2x.png") for high-density screens. The drawing uses
// only generic shapes and the DejaVu font, and a fixed pseudo-random sequence, so the output is
// the same at every run. Run it under the offscreen platform (QT_QPA_PLATFORM=offscreen).
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using TDraw = std::function<void(QPainter&, const QSizeF&)>;

// main checks for a single argument, creates the output directory, tries to load the bold font
// file into g_FontFamily and then calls renderAll, which hands each image name, size and drawing
// function to render. render paints the function into a black or transparent image once per scale,
// skips the doubled scale for names that isBorderImage matches, and passes each image to save,
// which picks JPEG or PNG from the extension and counts successes in g_Written. renderLogo draws
// each variant through render and then paints it again by hand so that desaturated can turn the
// pixels into the disabled form. main must set the globals before renderAll runs, because every
// file path and every font built by font reads them. All drawing functions work in 1x pixel
// coordinates, and render applies the scale to the painter.
QString g_OutputDirectory;
// Family used by every call of font. It keeps this name when main cannot load the font file or the
// file reports no family.
QString g_FontFamily = QStringLiteral("DejaVu Sans");
// Counts the files that save wrote. main prints it; a full run without errors writes 75.
int g_Written = 0;

// A small deterministic generator (SplitMix64), so that stars and ridges never change.
class TSequence {
public:
    // The seed is the whole state, so two sequences with the same seed give the same values in the
    // same order.
    explicit TSequence(quint64 seed) : m_State(seed) {}
    double next() {
        // Each call advances the state by a fixed step and scrambles only a copy, so the state
        // itself stays a plain counter.
        quint64 z = (m_State += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Keeps the top 53 bits and divides by 2^53, so the result lies in [0, 1): it is never 1,
        // and it is 0 only when those bits are all zero.
        return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
    }

private:
    quint64 m_State;
};

// Builds the one font style used for all text; the size, weight and letter spacing in pixels come
// from each call.
QFont font(double pixelSize, int weight = QFont::Bold, double letterSpacing = 0) {
    QFont result(g_FontFamily);
    // Pixel sizes are whole numbers: 8.5 rounds to 9, and anything under 0.5 becomes 1, so
    // fractional sizes from the splash scaling are approximate.
    result.setPixelSize(qMax(1, qRound(pixelSize)));
    result.setWeight(weight);
    // Without hinting, glyph shapes are not snapped to the pixel grid, so text keeps the same
    // shapes at 1x and 2x.
    result.setHintingPreference(QFont::PreferNoHinting);
    result.setStyleStrategy(QFont::PreferAntialias);
    if (letterSpacing != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

// Writes into g_OutputDirectory, which main must already have created. A name ending in .jpg is
// saved as JPEG at quality 86, and any other name as PNG with the default compression (-1).
bool save(const QImage& image, const QString& fileName) {
    const QString path = g_OutputDirectory + QLatin1Char('/') + fileName;
    const bool jpeg = fileName.endsWith(QLatin1String(".jpg"));
    // On failure it reports the path and leaves g_Written unchanged; the caller decides whether to
    // go on.
    if (!image.save(path, jpeg ? "JPG" : "PNG", jpeg ? 86 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    ++g_Written;
    return true;
}

// Renders the drawing at 1x and 2x: name.ext and name@2x.ext.
// Images that the window's style sheets draw as border images: they are cut at pixel counts of
// the file, so a file of twice the size would be cut in the wrong places on a high-density
// screen. They exist at their size only and are scaled up there.
bool isBorderImage(const QString& name) {
    // Matches these exact file names plus every name that starts with Button_, so all twelve
    // button images exist at 1x only.
    static const QStringList names = {QStringLiteral("BackgroundImage.jpg"),
                                      QStringLiteral("ProgressBar_BG.png"),
                                      QStringLiteral("ProgressBar.png"),
                                      QStringLiteral("clientpackage-background.png"),
                                      QStringLiteral("hint-background.png"),
                                      QStringLiteral("scrollbar-texture-vertical.png"),
                                      QStringLiteral("scrollbar-handle-vertical.png")};
    return names.contains(name) || name.startsWith(QLatin1String("Button_"));
}

// Draws one image per scale through draw, which always receives the 1x size, so its coordinates
// never depend on the scale. Returns false at the first file that cannot be written; after a
// failed 1x save it does not try the 2x file.
bool render(const QString& name, QSize size, const TDraw& draw, bool opaque = false) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    for (int scale : {1, 2}) {
        if (scale == 2 && isBorderImage(name))
            continue;
        // Opaque images have no alpha channel and start black. All others start fully transparent
        // in the premultiplied format that QPainter paints into.
        QImage image(size * scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        image.fill(opaque ? QColor(Qt::black) : QColor(Qt::transparent));
        {
            // The painter lives in its own block, so it has finished with the image before the
            // image is saved.
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
            // Scaling the painter instead of the coordinates also doubles line widths and font
            // sizes, so the 2x file is the same picture at twice the density.
            painter.scale(scale, scale);
            draw(painter, QSizeF(size));
        }
        const QString fileName =
            scale == 1 ? name : name.left(dot) + QStringLiteral("@%1x").arg(scale) + name.mid(dot);
        if (!save(image, fileName))
            return false;
    }
    return true;
}

// Turns each pixel into a light grey of its luminance and scales its alpha by opacity.
QImage desaturated(const QImage& source, double opacity) {
    // Converting to the non-premultiplied format first lets colour and alpha change independently;
    // in premultiplied data the colour channels are already scaled by alpha.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = qGray(pixel);
            // Maps grey 0 to 22 and grey 255 to 213 ((255*3+90)/4), which squeezes the range
            // towards the middle.
            const int value = (grey * 3 + 90) / 4; // a little lighter, flatter
            // With opacity 0.6, a fully opaque pixel gets alpha 153; transparent pixels stay
            // transparent.
            line[x] = qRgba(value, value, value, qRound(qAlpha(pixel) * opacity));
        }
    }
    return image;
}

// --- Pieces ------------------------------------------------------------------------------------

void drawPanel(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
               const QColor& frame) {
    // The half-pixel inset puts the 1 pixel pen on pixel centres, so the frame covers whole pixels
    // instead of blurring across two.
    painter.setPen(QPen(frame, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A faint inner highlight along the top edge.
    painter.setPen(QPen(QColor(255, 255, 255, 28), 1.0));
    painter.setBrush(Qt::NoBrush);
    // The highlight stops radius pixels short of each side, so it stays inside the rounded
    // corners.
    painter.drawLine(QPointF(rect.left() + radius, rect.top() + 1.5),
                     QPointF(rect.right() - radius, rect.top() + 1.5));
}

enum EButtonState { BUTTON_IDLE, BUTTON_HOVER, BUTTON_PRESSED };

// Shades the button with a vertical four-stop gradient; the two middle stops lie 4 percent apart,
// which makes a sharp band across the middle.
void drawButton(QPainter& painter, const QSizeF& size, const QColor& base, EButtonState state) {
    const QRectF rect(QPointF(0, 0), size);
    // Hover is lighter at the top and less dark at the bottom than idle; lighter(150) raises the
    // value by half and darker(135) divides it by 1.35.
    QColor top = base.lighter(state == BUTTON_HOVER ? 150 : 128);
    QColor bottom = base.darker(state == BUTTON_HOVER ? 110 : 135);
    // Pressed uses the idle ends swapped, so the dark end sits at the top and the button looks
    // pushed in.
    if (state == BUTTON_PRESSED)
        std::swap(top, bottom);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(0.48, base.lighter(state == BUTTON_HOVER ? 118 : 100));
    gradient.setColorAt(0.52, base.darker(state == BUTTON_PRESSED ? 125 : 108));
    gradient.setColorAt(1.0, bottom);
    // The frame is a much darker form of the same base colour, so each of the four colours keeps
    // its own outline.
    painter.setPen(QPen(base.darker(230), 1.0));
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // The top highlight line is left out when pressed and is brighter on hover.
    if (state != BUTTON_PRESSED) {
        painter.setPen(QPen(QColor(255, 255, 255, state == BUTTON_HOVER ? 110 : 70), 1.0));
        painter.drawLine(QPointF(4, 1.5), QPointF(size.width() - 4, 1.5));
    }
}

// Calls draw twice: first with translucent black one pixel lower as a drop shadow, then with the
// off-white icon colour in place. Both passes share the painter, so draw must set its own pen and
// brush each time.
void withShadow(QPainter& painter, const std::function<void(const QColor&)>& draw) {
    // save and restore undo the translation, so the second pass lands at the original position.
    painter.save();
    painter.translate(0.0, 1.0);
    draw(QColor(0, 0, 0, 110));
    painter.restore();
    draw(QColor(250, 250, 240));
}

// Works in the 24 pixel icon grid: a filled arrow points down to y 17, with a stroked open tray
// around its lower end.
void drawIconDownload(QPainter& painter, const QSizeF&) {
    withShadow(painter, [&](const QColor& colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        QPainterPath arrow;
        arrow.moveTo(9.5, 2);
        arrow.lineTo(14.5, 2);
        arrow.lineTo(14.5, 10);
        arrow.lineTo(19, 10);
        arrow.lineTo(12, 17);
        arrow.lineTo(5, 10);
        arrow.lineTo(9.5, 10);
        arrow.closeSubpath();
        painter.drawPath(arrow);
        painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        QPainterPath tray;
        tray.moveTo(3.5, 15.5);
        tray.lineTo(3.5, 20.5);
        tray.lineTo(20.5, 20.5);
        tray.lineTo(20.5, 15.5);
        painter.drawPath(tray);
    });
}

void drawIconUpdate(QPainter& painter, const QSizeF&) {
    withShadow(painter, [&](const QColor& colour) {
        painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // A 15 pixel circle centred on (12, 12) with radius 7.5. Arc angles count in sixteenths of
        // a degree, counter-clockwise from three o'clock.
        const QRectF circle(4.5, 4.5, 15, 15);
        // Two 130 degree arcs, from 30 to 160 and from 210 to 340 degrees, leave two 50 degree
        // gaps opposite each other.
        painter.drawArc(circle, 30 * 16, 130 * 16);
        painter.drawArc(circle, 210 * 16, 130 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Arrow heads at the ends of both arcs, pointing along the turn.
        for (double angle : {160.0, 340.0}) {
            // 160 and 340 are the end angles of the two arcs, so each head sits on the end of its
            // arc.
            const double radians = angle * M_PI / 180.0;
            // The y term is subtracted because screen y grows downwards while the angles count
            // counter-clockwise.
            const QPointF tip(12 + 7.5 * std::cos(radians), 12 - 7.5 * std::sin(radians));
            const QPointF along(std::sin(radians), std::cos(radians)); // tangent, turning left
            const QPointF outward(std::cos(radians), -std::sin(radians));
            QPolygonF head;
            // The apex lies 4.2 pixels along the tangent from the arc end. The two base corners
            // lie 3.6 pixels either side across the radius and 0.8 back.
            head << tip + along * 4.2 << tip + outward * 3.6 - along * 0.8
                 << tip - outward * 3.6 - along * 0.8;
            painter.drawPolygon(head);
        }
    });
}

void drawIconPlay(QPainter& painter, const QSizeF&) {
    withShadow(painter, [&](const QColor& colour) {
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        QPolygonF triangle;
        // The tip at (19.5, 12) sits on the middle row and the base runs along x 7 from y 4 to 20;
        // the round-joined pen softens the corners.
        triangle << QPointF(7, 4) << QPointF(19.5, 12) << QPointF(7, 20);
        painter.drawPolygon(triangle);
    });
}

// The emblem of the game: a gold ring around a dark disc with a four-pointed star.
void drawEmblem(QPainter& painter, const QPointF& centre, double radius) {
    // The ring's gradient is centred up and to the left of the disc and reaches 1.6 radii, so the
    // light falls from the top left across the gold.
    QRadialGradient ring(centre - QPointF(radius * 0.3, radius * 0.4), radius * 1.6);
    ring.setColorAt(0.0, QColor(0xF6, 0xDF, 0x94));
    ring.setColorAt(0.5, QColor(0xC9, 0x9A, 0x3C));
    ring.setColorAt(1.0, QColor(0x6E, 0x4E, 0x16));
    painter.setPen(QPen(QColor(0x3A, 0x2A, 0x0C), 1.0));
    painter.setBrush(ring);
    painter.drawEllipse(centre, radius, radius);
    // The gradient radius of 0.78 is a little larger than the disc's 0.74, so the disc's edge
    // stays just short of the darkest colour.
    QRadialGradient disc(centre, radius * 0.78);
    disc.setColorAt(0.0, QColor(0x2B, 0x3F, 0x6E));
    disc.setColorAt(1.0, QColor(0x0E, 0x14, 0x26));
    painter.setBrush(disc);
    painter.drawEllipse(centre, radius * 0.74, radius * 0.74);
    QPainterPath star;
    const double outer = radius * 0.62, inner = radius * 0.16;
    // Eight vertices 45 degrees apart, starting straight up, alternate between the outer and inner
    // radius. The even ones give long points at the top, left, bottom and right.
    for (int i = 0; i < 8; ++i) {
        const double angle = M_PI / 2 + i * M_PI / 4;
        const double r = (i % 2 == 0) ? outer : inner;
        const QPointF point(centre.x() + r * std::cos(angle), centre.y() - r * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    QLinearGradient starFill(centre - QPointF(0, outer), centre + QPointF(0, outer));
    starFill.setColorAt(0.0, QColor(0xFF, 0xFA, 0xE6));
    starFill.setColorAt(1.0, QColor(0xB5, 0xD8, 0xF5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(starFill);
    painter.drawPath(star);
}

// One entry per client logo; only the badge uses the colour.
struct TVariant {
    const char* name;  // as in the file name
    const char* label; // ribbon text, empty for the regular client
    QColor colour;
};

// Five variants, each of which yields four files in renderLogo. The first has an empty label and
// an invalid colour, and drawLogo draws no badge for it, so that colour is never used.
const TVariant VARIANTS[] = {
    {"QT", "", QColor()},
    {"Classic", "CLASSIC", QColor(0x9C, 0x6B, 0x2E)},
    {"Test", "TEST", QColor(0xA8, 0x2E, 0x2E)},
    {"Beta", "BETA", QColor(0x2E, 0x62, 0xA8)},
    {"Preview", "PREVIEW", QColor(0x6E, 0x3E, 0xA0)},
};

// Size at 1x of every client logo and of the default splash image.
const QSize LOGO_SIZE(160, 72);

// Fits the title into area: it is centred horizontally, shrunk but never enlarged when it is wider
// than area, and its top edge goes to area's top. The height of area is not used, so size alone
// sets how tall the letters are.
void drawWordmark(QPainter& painter, const QRectF& area, double size) {
    QPainterPath title;
    // The path is laid out with its baseline at y 0, so its bounds start at a negative top.
    title.addText(0, 0, font(size, QFont::Black, 1.0), QStringLiteral("ORVANE"));
    const QRectF bounds = title.boundingRect();
    const double scale = std::min(1.0, area.width() / bounds.width());
    painter.save();
    // Subtracting the scaled bounds.left and bounds.top moves the path's own corner, not its
    // baseline origin, to the target. Example: bounds 100 wide in a 94 wide area give scale 0.94
    // and no horizontal margin.
    painter.translate(area.left() + (area.width() - bounds.width() * scale) / 2 - bounds.left() * scale,
                      area.top() - bounds.top() * scale);
    painter.scale(scale, scale);
    QLinearGradient fill(0, bounds.top(), 0, bounds.bottom());
    fill.setColorAt(0.0, QColor(0xFF, 0xF3, 0xC4));
    fill.setColorAt(1.0, QColor(0xD0, 0xA2, 0x48));
    // The outline is stroked 2 pixels wide first and the fill is drawn over it, so only the outer
    // half of the stroke shows around the letters; both scale with the painter.
    painter.setPen(QPen(QColor(0x24, 0x1A, 0x08), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(title);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(title);
    painter.restore();
}

void drawLogo(QPainter& painter, const QSizeF& size, const TVariant& variant) {
    // Emblem at x 32 with radius 24; the text column runs from x 62 to 156, and without a badge
    // the wordmark and the line below it sit lower to fill the height.
    drawEmblem(painter, QPointF(32, size.height() / 2), 24);
    // A variant has a badge exactly when its label is not empty.
    const bool badge = variant.label[0] != '\0';
    // With a badge the wordmark moves up, so that the badge sits below it with room to spare
    // instead of pressing on its letters.
    const double top = badge ? 5 : 17;
    drawWordmark(painter, QRectF(62, top, 94, badge ? 21 : 24), badge ? 21 : 23);
    painter.setFont(font(badge ? 8.5 : 9.5, QFont::Bold, badge ? 2.6 : 3.0));
    painter.setPen(QColor(0xDA, 0xDA, 0xBC));
    painter.drawText(QRectF(62, badge ? 28 : 43, 94, badge ? 11 : 13), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("ONLINE"));
    if (badge) {
        // A pill centred under the name.
        const QFont badgeFont = font(9, QFont::Bold, 1.2);
        // The pill is 16 pixels wider than the label text but never wider than the 94 pixel
        // column. A 40 pixel label gives a 56 pixel pill starting at x 62 + 19 = 81.
        const double textWidth =
            QFontMetricsF(badgeFont).horizontalAdvance(QString::fromLatin1(variant.label));
        const double width = std::min(94.0, textWidth + 16);
        const QRectF pill(62 + (94 - width) / 2, 45.5, width, 16);
        painter.setPen(QPen(variant.colour.darker(180), 1.0));
        painter.setBrush(variant.colour);
        // A corner radius of 8, half the pill's height of 16, makes both ends fully round.
        painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setFont(badgeFont);
        painter.setPen(QColor(0xFF, 0xF8, 0xE8));
        painter.drawText(pill, Qt::AlignCenter, QString::fromLatin1(variant.label));
    }
}

bool renderLogo(const TVariant& variant) {
    const QString name = QStringLiteral("OrvaneLogo_%1").arg(QLatin1String(variant.name));
    // Capturing variant by reference is enough, because draw is called only before renderLogo
    // returns.
    const TDraw draw = [&](QPainter& painter, const QSizeF& size) { drawLogo(painter, size, variant); };
    if (!render(name + QStringLiteral(".png"), LOGO_SIZE, draw))
        return false;
    // The disabled form: the same picture, grey and faded.
    for (int scale : {1, 2}) {
        QImage image(LOGO_SIZE * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            painter.scale(scale, scale);
            draw(painter, QSizeF(LOGO_SIZE));
        }
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
        if (!save(desaturated(image, 0.6),
                  name + QStringLiteral("_disabled") + suffix + QStringLiteral(".png")))
            return false;
    }
    return true;
}

// A splash card: the emblem and wordmark on a dark panel, with a line of text below.
void drawSplash(QPainter& painter, const QSizeF& size, const QString& caption) {
    const QRectF rect(QPointF(0, 0), size);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0.0, QColor(0x1E, 0x2A, 0x48));
    fill.setColorAt(1.0, QColor(0x0C, 0x10, 0x1C));
    painter.setPen(QPen(QColor(0xC9, 0x9A, 0x3C), 1.0));
    painter.setBrush(fill);
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    // All measures are in units of height/84: 72 pixels give 0.857 and 190 pixels about 2.26, so
    // the same layout scales with the card.
    const double unit = size.height() / 84.0;
    // With a caption, the bottom 22 units are kept for it, and the emblem and wordmark are centred
    // vertically in the rest.
    const double bottom = caption.isEmpty() ? 0 : 22 * unit;
    const double middle = (size.height() - bottom) / 2;
    // The emblem is centred 48 units left of the middle; the wordmark and the line below it use a
    // column that starts 18 units left of the middle and is 84 units wide.
    drawEmblem(painter, QPointF(size.width() / 2 - 48 * unit, middle), 25 * unit);
    drawWordmark(painter, QRectF(size.width() / 2 - 18 * unit, middle - 17 * unit, 84 * unit, 22 * unit),
                 22 * unit);
    painter.setFont(font(9 * unit, QFont::Bold, 2.5 * unit));
    painter.setPen(QColor(0xDA, 0xDA, 0xBC));
    painter.drawText(QRectF(size.width() / 2 - 18 * unit, middle + 7 * unit, 84 * unit, 12 * unit),
                     Qt::AlignCenter, QStringLiteral("ONLINE"));
    if (!caption.isEmpty()) {
        // The caption keeps a margin to both edges: the font shrinks until it fits.
        const double margin = 14 * unit;
        double pixelSize = 11 * unit;
        // Shrinks in half-pixel steps while the caption is too wide, stopping once it fits or at 6
        // pixels. At 190 pixels high it starts at 11 units, about 24.9.
        while (pixelSize > 6 && QFontMetricsF(font(pixelSize, QFont::Bold)).horizontalAdvance(caption) >
                                    size.width() - 2 * margin)
            pixelSize -= 0.5;
        painter.setFont(font(pixelSize, QFont::Bold));
        // The caption box is the reserved bottom band, raised by 2 units and kept the margin away
        // from both sides.
        painter.drawText(QRectF(margin, size.height() - bottom - 2 * unit, size.width() - 2 * margin, bottom),
                         Qt::AlignCenter, caption);
    }
}

// Mountain ridge across the picture, made of a deterministic random walk.
QPainterPath ridge(TSequence& random, double width, double height, double base, double roughness) {
    // Starts at the bottom-left corner, follows the ridge top in 20 pixel steps and closes back
    // along the bottom, so the fill covers everything below the ridge line.
    QPainterPath path;
    path.moveTo(0, height);
    double y = base;
    // Runs to width + 20 so that the last point lies past the right edge; a width of 800 gives 42
    // points, x 0 to 820.
    for (double x = 0; x <= width + 20; x += 20) {
        // Each point moves y by up to half the roughness either way and takes one value from
        // random, so every ridge depends on all values drawn before it.
        y += (random.next() - 0.5) * roughness;
        // Clamped to 1.5 times the roughness around base. With base 162 and roughness 26, y stays
        // between 123 and 201.
        y = std::clamp(y, base - roughness * 1.5, base + roughness * 1.5);
        path.lineTo(x, y);
    }
    path.lineTo(width + 20, height);
    path.closeSubpath();
    return path;
}

void drawBackground(QPainter& painter, const QSizeF& size) {
    // Paints back to front: sky gradient, stars, moon glow, moon, three ridges and finally the
    // darkening ground fade.
    const double w = size.width(), h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.00, QColor(0x0D, 0x14, 0x2B));
    sky.setColorAt(0.14, QColor(0x23, 0x2C, 0x55));
    sky.setColorAt(0.24, QColor(0x5A, 0x3B, 0x62));
    sky.setColorAt(0.31, QColor(0xB8, 0x6A, 0x4C));
    sky.setColorAt(0.36, QColor(0x2A, 0x20, 0x30));
    sky.setColorAt(0.60, QColor(0x14, 0x15, 0x1F));
    sky.setColorAt(1.00, QColor(0x0B, 0x0C, 0x12));
    painter.fillRect(QRectF(0, 0, w, h), sky);
    // One sequence serves the stars and then the ridges. The 140 stars take 560 values first, so
    // any change to the star loop also changes the ridges.
    TSequence random(0x0EA7);
    // Stars in the upper sky.
    for (int i = 0; i < 140; ++i) {
        const QPointF point(random.next() * w, random.next() * h * 0.22);
        const double r = 0.3 + random.next() * 0.9;
        // This NoPen stays in effect for the glow, the moon and the ridges below, so none of them
        // gets an outline.
        painter.setPen(Qt::NoPen);
        // Alpha ranges from 60 to 219, because the random part is truncated below 160.
        painter.setBrush(QColor(255, 250, 230, 60 + static_cast<int>(random.next() * 160)));
        painter.drawEllipse(point, r, r);
    }
    // A low moon glow.
    QRadialGradient glow(QPointF(w * 0.72, h * 0.2), h * 0.22);
    glow.setColorAt(0.0, QColor(255, 220, 170, 120));
    glow.setColorAt(1.0, QColor(255, 220, 170, 0));
    painter.setBrush(glow);
    // Only the top half is filled; the glow, centred at 0.2 of the height with radius 0.22, fades
    // out by 0.42, before that rect's bottom edge.
    painter.drawRect(QRectF(0, 0, w, h * 0.5));
    painter.setBrush(QColor(0xF4, 0xE6, 0xC8));
    painter.drawEllipse(QPointF(w * 0.72, h * 0.2), 13, 13);
    // Three ridges, far to near.
    const QColor ridges[] = {QColor(0x3B, 0x2F, 0x4E), QColor(0x24, 0x1F, 0x33), QColor(0x13, 0x12, 0x1C)};
    // At 600 pixels high the bases are 162, 186 and 216, each nearer ridge lower and smoother.
    const double bases[] = {h * 0.27, h * 0.31, h * 0.36};
    const double roughness[] = {26, 20, 14};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(ridges[i]);
        painter.drawPath(ridge(random, w, h, bases[i], roughness[i]));
    }
    // Fade the lower part into the dark ground behind the tiles.
    QLinearGradient ground(0, h * 0.36, 0, h);
    ground.setColorAt(0.0, QColor(0x13, 0x12, 0x1C, 0));
    ground.setColorAt(0.25, QColor(0x10, 0x11, 0x19, 230));
    ground.setColorAt(1.0, QColor(0x0A, 0x0B, 0x10, 255));
    painter.setBrush(ground);
    painter.drawRect(QRectF(0, h * 0.36, w, h * 0.64));
}

// The light rounded tile under both social links.
void drawSocialTile(QPainter& painter, const QSizeF& size) {
    const QRectF rect(QPointF(0, 0), size);
    painter.setPen(QPen(QColor(0x1A, 0x1A, 0x14), 1.0));
    painter.setBrush(QColor(0xDA, 0xDA, 0xBC));
    // The half-pixel inset keeps the 1 pixel frame on pixel centres.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// The link to the short-message service: a small bird in flight, for its name (our own drawing of
// a songbird: round body, lifted wing, short beak, forked tail).
void drawBirdGlyph(QPainter& painter, const QSizeF& size) {
    // The tile is drawn first and the glyph over it in dark ink, on the 28 pixel grid.
    drawSocialTile(painter, size);
    const QColor ink(0x22, 0x2A, 0x3A);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    QPainterPath bird;
    // Body: from the beak over the head and back to the tail, then the belly back to the beak.
    bird.moveTo(22.5, 9.0);
    bird.lineTo(20.2, 9.6);
    bird.cubicTo(19.6, 7.6, 17.2, 6.8, 15.6, 8.4);
    bird.cubicTo(14.4, 9.6, 14.6, 11.2, 14.2, 12.0);
    bird.cubicTo(12.0, 12.4, 8.6, 13.4, 5.2, 16.6);
    bird.lineTo(7.4, 16.9);
    bird.lineTo(4.6, 19.8);
    bird.cubicTo(9.6, 20.6, 14.8, 19.8, 17.8, 16.4);
    bird.cubicTo(19.6, 14.4, 20.2, 12.2, 20.4, 10.6);
    bird.closeSubpath();
    painter.drawPath(bird);
    // The lifted wing.
    QPainterPath wing;
    wing.moveTo(14.8, 12.6);
    wing.cubicTo(12.6, 10.6, 9.8, 7.8, 8.8, 5.4);
    wing.cubicTo(11.6, 6.2, 15.0, 8.6, 16.6, 12.2);
    wing.closeSubpath();
    painter.drawPath(wing);
    // The eye.
    painter.setBrush(QColor(0xDA, 0xDA, 0xBC));
    painter.drawEllipse(QPointF(18.0, 9.6), 0.8, 0.8);
}

// The link to the community chat: a speech bubble with a game pad in it, a place where players
// talk (our own drawing).
void drawGamepadChatGlyph(QPainter& painter, const QSizeF& size) {
    drawSocialTile(painter, size);
    const QColor ink(0x22, 0x2A, 0x3A);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3.5, 4.5, 21, 15), 5, 5);
    QPolygonF tail;
    tail << QPointF(8, 18.5) << QPointF(6.5, 24) << QPointF(13, 18.5);
    bubble.addPolygon(tail);
    // The bubble and tail overlap. simplified() merges them into one outline; with a path's
    // default odd-even fill, the overlap would otherwise stay unfilled.
    bubble = bubble.simplified();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(bubble);
    // The game pad: a rounded body with two grips, a cross at the left and two buttons at the right.
    const QColor light(0xDA, 0xDA, 0xBC);
    QPainterPath pad;
    pad.addRoundedRect(QRectF(7, 8.5, 14, 7), 3.5, 3.5);
    pad.addEllipse(QPointF(9, 15), 2.2, 2.2);
    pad.addEllipse(QPointF(19, 15), 2.2, 2.2);
    painter.setBrush(light);
    // The grips overlap the body and are merged into one outline for the same reason.
    painter.drawPath(pad.simplified());
    painter.setBrush(ink);
    // A cross made of two 1.2 pixel bars centred on (10.9, 12), then two buttons on a diagonal at
    // the right.
    painter.drawRect(QRectF(9.1, 11.4, 3.6, 1.2));
    painter.drawRect(QRectF(10.3, 10.2, 1.2, 3.6));
    painter.drawEllipse(QPointF(17.2, 11.2), 0.9, 0.9);
    painter.drawEllipse(QPointF(18.9, 12.9), 0.9, 0.9);
}

// The menu button of a tile: three dots one above the other.
void drawMoreGlyph(QPainter& painter, const QSizeF& size) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xDA, 0xDA, 0xBC));
    // Dots 5.5 pixels apart around the centre; at 20 pixels high they sit at y 4.5, 10 and 15.5.
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(QPointF(size.width() / 2, size.height() / 2 + i * 5.5), 1.8, 1.8);
}

void drawInfoCircle(QPainter& painter, const QSizeF& size) {
    const QColor colour(0xDA, 0xDA, 0xBC);
    painter.setPen(QPen(colour, 1.6));
    painter.setBrush(QColor(0, 0, 0, 90));
    // The 1 pixel inset keeps the whole 1.6 pixel pen inside the image.
    painter.drawEllipse(QRectF(1, 1, size.width() - 2, size.height() - 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The dot sits at y 5.8 and the bar runs from y 8.2 to 15.8, placed for a 20 pixel image.
    painter.drawEllipse(QPointF(size.width() / 2, 5.8), 1.4, 1.4);
    painter.drawRoundedRect(QRectF(size.width() / 2 - 1.2, 8.2, 2.4, 7.6), 1, 1);
}

void drawMakerLogo(QPainter& painter, const QSizeF& size) {
    // A hexagon with a chevron, then the name.
    const QColor colour(0xDA, 0xDA, 0xBC);
    const QPointF centre(14, size.height() / 2);
    QPolygonF hexagon;
    for (int i = 0; i < 6; ++i) {
        // Vertices start at 30 degrees and step by 60. With y pointing down, the hexagon has
        // points at top and bottom, radius 12 around (14, 16) in the 32 pixel height.
        const double angle = M_PI / 6 + i * M_PI / 3;
        hexagon << QPointF(centre.x() + 12 * std::cos(angle), centre.y() + 12 * std::sin(angle));
    }
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0, 0, 0, 80));
    painter.drawPolygon(hexagon);
    // A vertical stroke and a chevron opening to the right, drawn with the hexagon's pen.
    painter.drawLine(QPointF(10, 8.5), QPointF(10, 23.5));
    painter.drawLine(QPointF(19, 8.5), QPointF(12, 16));
    painter.drawLine(QPointF(12, 16), QPointF(19, 23.5));
    painter.setFont(font(13, QFont::Bold, 2.2));
    painter.setPen(colour);
    // The name starts at x 32, just right of the hexagon, and is centred vertically.
    painter.drawText(QRectF(32, 0, size.width() - 32, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("KETTREL"));
}

void drawCheckbox(QPainter& painter, const QSizeF& size, bool checked) {
    painter.setPen(QPen(QColor(0xDA, 0xDA, 0xBC), 1.0));
    painter.setBrush(QColor(0x14, 0x15, 0x1C, 220));
    // Inset by 1.5, so the 1 pixel frame lies one pixel in from the edge on pixel centres.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(1.5, 1.5, -1.5, -1.5), 2.5, 2.5);
    if (checked) {
        painter.setPen(QPen(QColor(0x8E, 0xD8, 0x38), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath mark;
        // Check mark in the 16 pixel grid: down to (7, 11.2), then up to the right.
        mark.moveTo(4.2, 8.2);
        mark.lineTo(7, 11.2);
        mark.lineTo(12, 4.8);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
}

void drawArrow(QPainter& painter, const QSizeF& size, bool up, bool pressed) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? QColor(0x8E, 0xD8, 0x38) : QColor(0xDA, 0xDA, 0xBC, 200));
    // Vertices sit at 28 and 72 percent of the height and 18 and 82 percent of the width, so the
    // triangle keeps its shape at any size; pressed arrows are green.
    const double w = size.width(), h = size.height();
    QPolygonF triangle;
    if (up)
        triangle << QPointF(w / 2, h * 0.28) << QPointF(w * 0.82, h * 0.72) << QPointF(w * 0.18, h * 0.72);
    else
        triangle << QPointF(w * 0.18, h * 0.28) << QPointF(w * 0.82, h * 0.28) << QPointF(w / 2, h * 0.72);
    painter.drawPolygon(triangle);
}

bool renderAll() {
    // ok &= keeps going after a failure, so every other file is still written and only the result
    // reports false.
    bool ok = true;
    // The opaque JPEG background is a border image, so it is written at 1x only.
    ok &= render(QStringLiteral("BackgroundImage.jpg"), QSize(800, 600), drawBackground, true);

    const struct {
        const char* name;
        QColor colour;
    } colours[] = {{"Red", QColor(0xB3, 0x33, 0x2B)},
                   {"Blue", QColor(0x2C, 0x68, 0xB0)},
                   {"Orange", QColor(0xD3, 0x7E, 0x26)},
                   {"Green", QColor(0x4A, 0x97, 0x29)}};
    const struct {
        const char* name;
        EButtonState state;
    } states[] = {{"idle", BUTTON_IDLE}, {"hover", BUTTON_HOVER}, {"pressed", BUTTON_PRESSED}};
    for (const auto& colour : colours) {
        for (const auto& state : states) {
            // Twelve files named colour then state, such as Button_Red_idle.png.
            ok &= render(
                QStringLiteral("Button_%1_%2.png").arg(QLatin1String(colour.name), QLatin1String(state.name)),
                QSize(98, 40), [&](QPainter& painter, const QSizeF& size) {
                    drawButton(painter, size, colour.colour, state.state);
                });
        }
    }
    const QSize iconSize(24, 24);
    ok &= render(QStringLiteral("Icon_Download.png"), iconSize, drawIconDownload);
    ok &= render(QStringLiteral("Icon_Update.png"), iconSize, drawIconUpdate);
    ok &= render(QStringLiteral("Icon_Play.png"), iconSize, drawIconPlay);
    // The unknown status has no caption: its icon is empty.
    ok &= render(QStringLiteral("Icon_.png"), iconSize, [](QPainter&, const QSizeF&) {});

    ok &= render(QStringLiteral("ProgressBar_BG.png"), QSize(98, 40),
                 [](QPainter& painter, const QSizeF& size) {
                     QLinearGradient fill(0, 0, 0, size.height());
                     fill.setColorAt(0.0, QColor(0x0A, 0x0B, 0x10));
                     fill.setColorAt(1.0, QColor(0x22, 0x24, 0x2E));
                     // A framed panel first, then a darker gradient inset by 2 pixels over it, so
                     // the frame and a thin band of the panel fill remain around it.
                     drawPanel(painter, QRectF(QPointF(0, 0), size), 4, QColor(0x15, 0x16, 0x1E),
                               QColor(0x5E, 0x5A, 0x46));
                     painter.setPen(Qt::NoPen);
                     painter.setBrush(fill);
                     painter.drawRoundedRect(QRectF(2, 2, size.width() - 4, size.height() - 4), 3, 3);
                 });
    ok &= render(QStringLiteral("ProgressBar.png"), QSize(98, 40), [](QPainter& painter, const QSizeF& size) {
        QLinearGradient fill(0, 0, 0, size.height());
        // Deep enough that the bar's light text reads on it.
        fill.setColorAt(0.0, QColor(0x4C, 0x8A, 0x24));
        fill.setColorAt(0.5, QColor(0x2E, 0x66, 0x14));
        fill.setColorAt(1.0, QColor(0x1E, 0x4A, 0x0C));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Fills the whole image with no frame, unlike the track beneath it.
        painter.drawRoundedRect(QRectF(QPointF(0, 0), size), 3, 3);
    });

    ok &= render(QStringLiteral("checkbox-unchecked.png"), QSize(16, 16),
                 [](QPainter& painter, const QSizeF& size) { drawCheckbox(painter, size, false); });
    ok &= render(QStringLiteral("checkbox-checked.png"), QSize(16, 16),
                 [](QPainter& painter, const QSizeF& size) { drawCheckbox(painter, size, true); });

    // Nine-slice panels: the tile (16 pixel borders) and the hint area (5 pixel borders).
    ok &=
        render(QStringLiteral("clientpackage-background.png"), QSize(48, 48),
               [](QPainter& painter, const QSizeF& size) {
                   drawPanel(painter, QRectF(QPointF(0, 0), size), 8, QColor(0x16, 0x18, 0x22, 215),
                             QColor(0x6B, 0x66, 0x50));
                   painter.setPen(QPen(QColor(0xC9, 0x9A, 0x3C, 90), 1.0));
                   painter.setBrush(Qt::NoBrush);
                   painter.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(3.5, 3.5, -3.5, -3.5), 6, 6);
               });
    ok &= render(
        QStringLiteral("hint-background.png"), QSize(24, 24), [](QPainter& painter, const QSizeF& size) {
            // Filled edge to edge, with a solid line along the top, fainter lines down both sides
            // and none at the bottom.
            painter.fillRect(QRectF(QPointF(0, 0), size), QColor(0x10, 0x11, 0x18, 200));
            painter.setPen(QPen(QColor(0x6B, 0x66, 0x50), 1.0));
            painter.drawLine(QPointF(0, 0.5), QPointF(size.width(), 0.5));
            painter.setPen(QPen(QColor(0x6B, 0x66, 0x50, 120), 1.0));
            painter.drawLine(QPointF(0.5, 0), QPointF(0.5, size.height()));
            painter.drawLine(QPointF(size.width() - 0.5, 0), QPointF(size.width() - 0.5, size.height()));
        });

    // Scroll bar pieces, 12 pixels wide.
    ok &= render(QStringLiteral("scrollbar-texture-vertical.png"), QSize(12, 24),
                 [](QPainter& painter, const QSizeF& size) {
                     painter.setPen(Qt::NoPen);
                     painter.setBrush(QColor(0, 0, 0, 90));
                     // The track is 6 pixels wide, centred in the 12 pixel width.
                     painter.drawRoundedRect(QRectF(3, 0, size.width() - 6, size.height()), 3, 3);
                 });
    ok &= render(QStringLiteral("scrollbar-handle-vertical.png"), QSize(12, 24),
                 [](QPainter& painter, const QSizeF& size) {
                     // The gradient runs across the width, so the handle is lighter on its left
                     // side.
                     QLinearGradient fill(0, 0, size.width(), 0);
                     fill.setColorAt(0.0, QColor(0xA8, 0xA6, 0x8A));
                     fill.setColorAt(1.0, QColor(0x6E, 0x6B, 0x55));
                     painter.setPen(QPen(QColor(0x2A, 0x28, 0x1E), 1.0));
                     painter.setBrush(fill);
                     painter.drawRoundedRect(QRectF(2.5, 0.5, size.width() - 5, size.height() - 1), 3.5, 3.5);
                 });
    for (bool up : {true, false}) {
        for (bool pressed : {false, true}) {
            // The name gives the direction first, then the state: up and pressed gives
            // scrollbar-buttonup-down.png.
            ok &= render(QStringLiteral("scrollbar-button%1-%2.png")
                             .arg(QLatin1String(up ? "up" : "down"), QLatin1String(pressed ? "down" : "up")),
                         QSize(12, 12), [=](QPainter& painter, const QSizeF& size) {
                             // [=] copies up and pressed into the lambda.
                             drawArrow(painter, size, up, pressed);
                         });
        }
    }

    // Twenty files: each of the five variants writes its logo and its disabled logo at both
    // scales.
    for (const TVariant& variant : VARIANTS)
        ok &= renderLogo(variant);
    // The splash images of the start-up: the default one doubles as the size of every tile logo.
    ok &= render(QStringLiteral("LauncherLogo_QT.png"), LOGO_SIZE,
                 [](QPainter& painter, const QSizeF& size) { drawSplash(painter, size, QString()); });
    // The captioned splash cards are larger than the logos, and drawSplash scales its layout to
    // their height.
    ok &= render(QStringLiteral("LauncherLogo_UpdatingLauncher.png"), QSize(336, 190),
                 [](QPainter& painter, const QSizeF& size) {
                     drawSplash(painter, size, QStringLiteral("Updating the launcher…"));
                 });
    ok &= render(QStringLiteral("OrvaneLogo_LaunchingClient.png"), QSize(336, 190),
                 [](QPainter& painter, const QSizeF& size) {
                     drawSplash(painter, size, QStringLiteral("Starting the game…"));
                 });

    // Footer.
    ok &= render(QStringLiteral("icircle.png"), QSize(20, 20), drawInfoCircle);
    // Both link images draw their own tile in the 28 pixel square before the glyph.
    ok &= render(QStringLiteral("Twitter.png"), QSize(28, 28), drawBirdGlyph);
    ok &= render(QStringLiteral("Discord.png"), QSize(28, 28), drawGamepadChatGlyph);
    ok &= render(QStringLiteral("Icon_More.png"), QSize(12, 20), drawMoreGlyph);
    ok &= render(QStringLiteral("KettrelLogo.png"), QSize(120, 32), drawMakerLogo);
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    // The application object has to exist before fonts are loaded or text is painted.
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Exactly one argument, the output directory, is accepted; any other count prints the usage
    // and exits with status 2.
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: orvane-artwork OUTPUT_DIR\n");
        return 2;
    }
    g_OutputDirectory = arguments.at(1);
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(g_OutputDirectory)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(g_OutputDirectory));
        return 1;
    }
    // The font comes from a file, so that the drawing does not depend on the font configuration.
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    // If the file is missing or unreadable, addApplicationFont returns -1 and g_FontFamily keeps
    // its default, so the text then depends on the system's fonts.
    if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
        g_FontFamily = QFontDatabase::applicationFontFamilies(id).first();
    // Exit status 1 if any image failed; the images that were written stay in the directory.
    if (!renderAll())
        return 1;
    std::printf("wrote %d images to %s\n", g_Written, qPrintable(g_OutputDirectory));
    return 0;
}
