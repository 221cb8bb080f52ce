#pragma once

#include <QSizeF>
#include <QWidget>

namespace kvio {

class ScreenFrame;

// A page whose content is built for the size of its window: rebuild() runs
// again whenever that size changes, and the content it builds goes into a
// fresh arrangement that fills the frame's body.
class RebuildingPage : public QWidget {
    Q_OBJECT

public:
    explicit RebuildingPage(QWidget* parent = nullptr);
    ScreenFrame* frame() const { return m_frame; }

protected:
    // The frame fills the page; body is the one given to the frame.
    void setFrame(ScreenFrame* frame, QWidget* body);
    QWidget* body() const { return m_body; }
    // Drops the previous arrangement and gives a new, empty one over the body.
    QWidget* freshArrangement();
    // Shows the arrangement over the body and fits its controls to the window.
    void placeArrangement();
    virtual void rebuild() = 0;
    // The body took a new size (the arrangement already follows it).
    virtual void bodyResized() {}

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool m_closed = false;
    QSizeF m_builtFor;

private:
    ScreenFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_arrangement = nullptr;
};

} // namespace kvio
