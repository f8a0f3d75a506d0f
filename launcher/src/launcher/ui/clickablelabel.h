#pragma once

#include <QLabel>

// A label that reports a press of the primary mouse button, or of Enter or Space while it has the
// keyboard focus, with clicked(). Other mouse buttons are ignored.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    // The window flags are not used: the label is always a plain child widget.
    explicit ClickableLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
