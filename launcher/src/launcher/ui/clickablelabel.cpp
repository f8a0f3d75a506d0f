#include "launcher/ui/clickablelabel.h"

#include <QKeyEvent>
#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent, Qt::WindowFlags) : QLabel(parent) {}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    // Only the primary button opens what the label stands for: a right click (the habit for a
    // context menu) or a middle click does nothing.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    emit clicked();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event) {
    // Reached with the keyboard, the label is opened with Enter or Space like a button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        emit clicked();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}
