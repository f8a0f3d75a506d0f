#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace quarn::launcher {

// A bright ring drawn around the widget of the window that has the keyboard focus, once the player
// moves the focus with the keyboard (Tab, Shift+Tab); a mouse click hides it again. The window's own
// widgets are drawn on dark pictures, where the style's focus rectangle cannot be seen. The ring
// lies over the window and lets every mouse event through; within a scroll area it is cut to the
// part of the area that shows.
class TFocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int RING_WIDTH = 2;
    static constexpr int RING_DISTANCE = 3;

    explicit TFocusRing(QWidget* window);
    // The scroll areas whose content the ring follows when it scrolls.
    void followScrollArea(QScrollArea* area);
    // The widget around which the ring is shown, or nullptr while it is hidden.
    QWidget* target() const { return isVisible() ? m_Target.data() : nullptr; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setTarget(QWidget* widget, bool show);
    void place();

    QPointer<QWidget> m_Target;
    // Whether the player moves through the window with Tab (until the next mouse press).
    bool m_KeyboardNavigation = false;
    QRect m_Ring;
};

} // namespace quarn::launcher
