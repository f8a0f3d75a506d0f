/*
 * Draws a bright ring around the focused widget of one window and keeps it in place. An
 * application-wide event filter does the watching: Tab or Shift+Tab inside the window turns
 * keyboard navigation on, and a mouse press in the window turns it off and hides the ring. Each
 * focus-in picks the new target. place derives the ring's geometry from the target, cut by any
 * enclosing scroll areas, and paintEvent strokes it; followScrollArea re-places it on scrolling.
 */
#include "launcher/ui/focusring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace quarn::launcher {

TFocusRing::TFocusRing(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without this the ring could take focus itself and, being a widget of the window, become its
    // own target.
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Focus changes of the window's widgets, with their reason.
    qApp->installEventFilter(this);
}

void TFocusRing::followScrollArea(QScrollArea* area) {
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &TFocusRing::place);
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TFocusRing::place);
}

bool TFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* widget = qobject_cast<QWidget*>(watched);
        // Tab presses reach the focused widget first, so only those inside this window switch
        // navigation on.
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && widget && widget->window() == parentWidget())
            m_KeyboardNavigation = true;
        break;
    }
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Shown while the player moves with the keyboard; focus that moves on by itself (a
        // button that hides) keeps it then, and a click ends it.
        if (widget && widget != parentWidget() && widget->window() == parentWidget())
            setTarget(widget, m_KeyboardNavigation);
        break;
    }
    case QEvent::MouseButtonPress:
        if (qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->window() == parentWidget()) {
            m_KeyboardNavigation = false;
            hide();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::FocusOut:
        if (watched == m_Target)
            QMetaObject::invokeMethod(this, &TFocusRing::place, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // Never consumes an event; every receiver still gets it.
    return false;
}

void TFocusRing::setTarget(QWidget* widget, bool show) {
    m_Target = widget;
    if (!show) {
        hide();
        return;
    }
    setVisible(true);
    place();
}

void TFocusRing::place() {
    QWidget* window = parentWidget();
    // A deleted target leaves the QPointer null, which also hides the ring.
    if (!m_Target || !m_Target->isVisible() || !m_Target->hasFocus() || !window) {
        hide();
        return;
    }
    const int margin = RING_DISTANCE + RING_WIDTH;
    QRect ring(m_Target->mapTo(window, QPoint(0, 0)), m_Target->size());
    // With margin 3 + 2 = 5, a 100×30 widget at (20,40) gives a ring at (15,35), 110×40.
    ring.adjust(-margin, -margin, margin, margin);
    // Cut to what the scroll areas around the widget show.
    for (QWidget* ancestor = m_Target->parentWidget(); ancestor && ancestor != window;
         ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            const QRect shown(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
            ring = ring.intersected(shown);
        }
    }
    // The target is scrolled wholly out of view.
    if (ring.isEmpty()) {
        QWidget::hide();
        return;
    }
    // In the ring widget's own coordinates, since the widget itself now covers the ring's
    // rectangle.
    m_Ring = QRect(QPoint(0, 0), ring.size());
    setGeometry(ring);
    raise();
    QWidget::show();
    update();
}

void TFocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x8E, 0xD8, 0x38), RING_WIDTH));
    painter.setBrush(Qt::NoBrush);
    const qreal half = RING_WIDTH / 2.0;
    // The pen is centred on the path, so insetting by half its width (1 pixel here) keeps the
    // stroke inside the widget.
    painter.drawRoundedRect(QRectF(m_Ring).adjusted(half, half, -half, -half), 4, 4);
}

} // namespace quarn::launcher
