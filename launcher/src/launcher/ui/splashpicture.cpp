/*
 * Draws the wait splash picture. An unreadable resource or an empty caption returns the image as
 * loaded. Otherwise the logo is put centred near the top of a card with a dark gradient and a thin
 * border, with the caption below it in bold type shrunk to fit. The card is sized in logical
 * pixels and drawn at the given pixel ratio.
 */
#include "launcher/ui/splashpicture.h"

#include "launcher/ui/uiresources.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace quarn::launcher {

QPixmap waitSplashPicture(const QString& resource, const QString& caption, qreal pixelRatio) {
    initializeUiResources();
    const QPixmap image(resource);
    if (image.isNull() || caption.isEmpty())
        return image;
    // The logo's logical size sets the card's size: a 200x100 image at ratio 2 is 100x50, which
    // gives a 336x128 card, since the width never drops below 336.
    const QSize logo = (QSizeF(image.size()) / image.devicePixelRatioF()).toSize();
    const QSize size(std::max(336, logo.width() + 48), logo.height() + 78);
    QPixmap card(size * pixelRatio);
    card.setDevicePixelRatio(pixelRatio);
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    const QRectF rect(QPointF(0, 0), size);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0.0, QColor(0x1E, 0x2A, 0x48));
    fill.setColorAt(1.0, QColor(0x0C, 0x10, 0x1C));
    painter.setPen(QPen(QColor(0xC9, 0x9A, 0x3C), 1.0));
    painter.setBrush(fill);
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.drawPixmap(QRectF(QPointF((size.width() - logo.width()) / 2.0, 18), QSizeF(logo)), image,
                       QRectF(image.rect()));
    // The caption fits between the card's edges, with room to spare.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    int pixelSize = 15;
    // Tries 15 px down to 9 px. If none fits, pixelSize ends at 8 and the elided text below cuts
    // off what still overflows.
    for (; pixelSize > 8; --pixelSize) {
        font.setPixelSize(pixelSize);
        if (QFontMetrics(font).horizontalAdvance(caption) <= size.width() - 40)
            break;
    }
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(0xDA, 0xDA, 0xBC));
    painter.drawText(
        QRectF(20, 18 + logo.height() + 8, size.width() - 40, size.height() - logo.height() - 34),
        Qt::AlignCenter, QFontMetrics(font).elidedText(caption, Qt::ElideRight, size.width() - 40));
    return card;
}

} // namespace quarn::launcher
