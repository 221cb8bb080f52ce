#pragma once

#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_bar_metrics.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/paint_cache.h"

#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

// "01:05:09" when the reference (the duration, else the time itself) or the
// time reaches an hour, else "05:09"; a negative time counts as zero.
QString formatSeekTime(Micros time, std::optional<Micros> reference = std::nullopt);

// The timeline of the players' control bar: the time now, the track with
// what is buffered and the pending target, and the duration. It draws what
// its SeekController holds and hands it the seek keys (Left and Right seek,
// they never move the focus), OK, taps, drags and the accessibility steps.
class SeekBar final : public FocusTile {
    Q_OBJECT

public:
    SeekBar(SeekController* controller, const QString& focusKey, QWidget* parent = nullptr);
    ~SeekBar() override;

    void setMetrics(const VodBarMetrics& metrics);
    // OK with nothing to commit runs this (the player's play/pause).
    void setActivate(std::function<void()> activate) { m_activate = std::move(activate); }
    SeekController* controller() const { return m_controller; }

    // Room above the bar for the target's label; the bar's own box lies below it.
    double labelHeadroom() const;
    QRectF barBox() const;
    QRectF trackBox() const;
    QString currentTimeText() const;
    QString durationText() const;
    // Time of a point of the track (x in the widget's pixels), in whole milliseconds.
    Micros timeAt(double x) const;
    bool isDragging() const { return m_dragging; }

protected:
    bool event(QEvent* event) override;
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintBar(QPainter& painter, bool focused);
    void cancelDrag();

    QPointer<SeekController> m_controller;
    VodBarMetrics m_metrics;
    std::function<void()> m_activate;
    PaintCache m_picture;
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
};

} // namespace kvio
