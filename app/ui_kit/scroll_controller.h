#pragma once

#include "core/clock.h"
#include "ui_kit/clock_animation.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QScrollBar;

namespace kvio {

// The vertical scroll position of one scroll area, with the offset a running
// animation is heading for, so that quick key presses aim past the animation
// in flight instead of from wherever the view happens to be.
class ScrollController : public QObject {
    Q_OBJECT

public:
    explicit ScrollController(QObject* parent = nullptr);
    ~ScrollController() override;

    void attach(QAbstractScrollArea* area);
    void detach();
    bool hasPosition() const;
    // Zero until the area has been laid out.
    double viewportExtent() const;
    double offset() const;
    double maxScrollExtent() const;

    std::optional<double> pendingTarget() const { return m_pendingTarget; }
    void setPendingTarget(std::optional<double> target) { m_pendingTarget = target; }

    void jumpTo(double offset);
    // Animates over duration; the end handler runs on completion and on
    // interruption. The pending target is cleared at the end if unchanged.
    void animateTo(double target, Millis duration, QEasingCurve curve = easeOutCubic());
    bool isAnimating() const { return m_animation.isRunning(); }

signals:
    void offsetChanged(double offset);

private:
    QScrollBar* bar() const;

    QPointer<QAbstractScrollArea> m_area;
    std::optional<double> m_pendingTarget;
    ClockAnimation m_animation;
};

// The current offset, or the target of the animation under way.
double currentScrollTarget(const ScrollController& controller);

} // namespace kvio
