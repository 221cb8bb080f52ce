#pragma once

#include "core/clock.h"

#include <QEasingCurve>

class QAbstractScrollArea;
class QWidget;

namespace kvio {

// The plain ease-out (0, 0, 0.58, 1) that brings a focused tile into view.
QEasingCurve easeOut();

// The scroll reveals of scroll_reveal.h over a chosen duration and curve:
// clamped, continuing from the target under way (a new target retargets the
// running animation), a jump with reduced motion.
void animateScrollTo(QAbstractScrollArea* area, double target, Millis duration, QEasingCurve curve);
void keepScrollTargetVisible(const QWidget* element, double margin, Millis duration, QEasingCurve curve);

} // namespace kvio
