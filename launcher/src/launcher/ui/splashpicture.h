#pragma once

#include <QPixmap>
#include <QString>

namespace quarn::launcher {

// The picture of the wait splash screen: the image resource as it is when it carries its own
// text; the plain logo is put on a card with a line that says what the launcher is doing. Drawn at
// the screen's pixel ratio. A null pixmap when the resource cannot be read.
QPixmap waitSplashPicture(const QString& resource, const QString& caption, qreal pixelRatio);

} // namespace quarn::launcher
