/*
 * Works out how far a scroll area must move to show an element, and scrolls there.
 * itemRevealOffsets finds the enclosing area and the two offsets that align the element with the
 * top or bottom of the viewport; revealAligned and keepScrollTargetVisible choose a target from
 * them and pass it to animateScrollTo. They share one controller per area, so a new request starts
 * from where the last one is heading.
 */
#include "ui_kit/scroll_reveal.h"

#include "ui_kit/eased_scroll.h"

#include "core/settings_store.h"
#include "ui_kit/scroll_controller.h"

#include <QPointF>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kvio {

QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QScrollArea* plainScrollArea(QWidget* content) {
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the range and position, which the scroll controller reads and
    // sets.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

ScrollController& scrollControllerOf(QAbstractScrollArea* area) {
    // The object name marks the controller made here, so later calls find the same one and its
    // pending target. As a child of the area it is deleted with it.
    auto* controller = area->findChild<ScrollController*>(QStringLiteral("kvio_reveal"), Qt::FindDirectChildrenOnly);
    if (!controller) {
        controller = new ScrollController(area);
        controller->setObjectName(QStringLiteral("kvio_reveal"));
        controller->attach(area);
    }
    return *controller;
}

std::optional<RevealOffsets> itemRevealOffsets(const QWidget* element) {
    for (QWidget* w = element ? element->parentWidget() : nullptr; w; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        // An element inside the area but outside its viewport does not scroll with it, so the
        // search goes on outwards.
        if (!area || !area->viewport()->isAncestorOf(element)) {
            continue;
        }
        const double viewport = area->viewport()->height();
        if (viewport <= 0) {
            return std::nullopt;
        }
        // Adding the scroll value makes the offset independent of the present position. An element
        // 100 high, seen at y 350 with the bar at 200 and a viewport of 400, has start 550 and end
        // 550 + 100 - 400 = 250.
        const double top = element->mapTo(area->viewport(), QPoint(0, 0)).y() + area->verticalScrollBar()->value();
        return RevealOffsets{top, area, top + element->height() - viewport};
    }
    return std::nullopt;
}

void animateScrollTo(QAbstractScrollArea* area, double target, Millis duration) {
    animateScrollTo(area, target, duration, easeOutCubic());
}

void animateScrollTo(QAbstractScrollArea* area, double target, Millis duration, QEasingCurve curve) {
    auto& scroll = scrollControllerOf(area);
    target = std::clamp(target, 0.0, scroll.maxScrollExtent());
    const double current = currentScrollTarget(scroll);
    // Compared with the pending target, so repeating a request already under way does not restart
    // its animation.
    if (std::abs(target - current) < 0.5) {
        return;
    }
    const Millis effective = reducedMotionDuration(duration);
    if (effective.count() == 0) {
        // A leftover target from an earlier animation would make currentScrollTarget report the
        // wrong place after the jump.
        scroll.setPendingTarget(std::nullopt);
        scroll.jumpTo(target);
        return;
    }
    // Set before animateTo, whose start interrupts the previous animation; that one's end handler
    // then sees a different target and leaves it alone.
    scroll.setPendingTarget(target);
    scroll.animateTo(target, effective, std::move(curve));
}

void revealAligned(const QWidget* element, RevealAlign align, Millis duration, int extraAbove) {
    const auto offsets = itemRevealOffsets(element);
    if (!offsets) {
        return;
    }
    animateScrollTo(offsets->area, align == RevealAlign::start ? offsets->start - extraAbove : offsets->end, duration);
}

void keepScrollTargetVisible(const QWidget* element, double margin) {
    keepScrollTargetVisible(element, margin, Millis(160), easeOutCubic());
}

void keepScrollTargetVisible(const QWidget* element, double margin, Millis duration, QEasingCurve curve) {
    const auto offsets = itemRevealOffsets(element);
    if (!offsets) {
        return;
    }
    auto& scroll = scrollControllerOf(offsets->area);
    const double current = currentScrollTarget(scroll);
    const double viewport = offsets->area->viewport()->height();
    // Gives back the element's height: 250 - 550 + 400 = 100 in the example above.
    const double extent = offsets->end - offsets->start + viewport;
    double target;
    if (extent > viewport + 0.5) {
        // An element taller than the viewport cannot fit, so its top is shown.
        target = offsets->start;
    } else {
        // The margin shrinks until it fits on both sides: an element of 380 in a viewport of 400
        // gets at most 10. With the example above, a margin of 24 and a current offset of 0, the
        // end rule gives 250 + 24 = 274.
        const double m = std::clamp(margin, 0.0, (viewport - extent) / 2);
        if (offsets->start - m < current) {
            target = offsets->start - m;
        } else if (offsets->end + m > current) {
            target = offsets->end + m;
        } else {
            target = current;
        }
    }
    animateScrollTo(offsets->area, target, duration, std::move(curve));
}

} // namespace kvio
