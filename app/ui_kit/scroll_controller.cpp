/*
 * Reads and moves a scroll area's vertical scroll bar, either at once or step by step through a
 * clock animation. The bar is looked up through a guarded pointer on each use, so without an area
 * reads give 0 and moves do nothing. Callers set the pending target themselves before animateTo;
 * currentScrollTarget then prefers it to the actual offset.
 */
#include "ui_kit/scroll_controller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <cmath>

namespace kvio {

ScrollController::ScrollController(QObject* parent) : QObject(parent) {}

ScrollController::~ScrollController() {
    m_animation.stop();
}

void ScrollController::attach(QAbstractScrollArea* area) {
    detach();
    m_area = area;
    if (area) {
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this](int value) { emit offsetChanged(value); });
    }
}

// Only the connections from this bar to this controller are cut; other listeners of the bar stay
// connected.
void ScrollController::detach() {
    m_animation.stop();
    if (m_area) {
        disconnect(m_area->verticalScrollBar(), nullptr, this, nullptr);
    }
    m_area = nullptr;
    m_pendingTarget.reset();
}

QScrollBar* ScrollController::bar() const {
    return m_area ? m_area->verticalScrollBar() : nullptr;
}

bool ScrollController::hasPosition() const {
    return m_area != nullptr;
}

double ScrollController::viewportExtent() const {
    return m_area ? m_area->viewport()->height() : 0.0;
}

double ScrollController::offset() const {
    return bar() ? bar()->value() : 0.0;
}

double ScrollController::maxScrollExtent() const {
    return bar() ? bar()->maximum() : 0.0;
}

void ScrollController::jumpTo(double target) {
    // A running animation would overwrite the jumped position on its next step.
    m_animation.stop();
    if (auto* b = bar()) {
        b->setValue(int(std::lround(target)));
    }
}

void ScrollController::animateTo(double target, Millis duration, QEasingCurve curve) {
    if (!bar()) {
        return;
    }
    const double from = offset();
    m_animation.start(
        duration, std::move(curve),
        [this, from, target](double t) {
            if (auto* b = bar()) {
                b->setValue(int(std::lround(from + (target - from) * t)));
            }
        },
        [this, target](bool) {
            // If an animation to 300 is interrupted after the pending target became 500, the
            // values differ and the newer target stays.
            if (m_pendingTarget && *m_pendingTarget == target) {
                m_pendingTarget.reset();
            }
        });
}

double currentScrollTarget(const ScrollController& controller) {
    return controller.pendingTarget().value_or(controller.offset());
}

} // namespace kvio

#include "moc_scroll_controller.cpp"
