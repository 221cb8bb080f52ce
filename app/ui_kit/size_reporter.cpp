/*
 * Reports a widget's size to a callback after the frame, and keeps the heights of switched pages
 * so that a panel can hold the tallest. SizeReporter compares with the last size before it queues
 * a report. ExtentLayout is plain bookkeeping and needs setIndex to name the page before
 * layoutHeight records it.
 */
#include "ui_kit/size_reporter.h"

#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_keys.h"

#include <QPointer>

#include <cmath>

namespace kvio {

SizeReporter::SizeReporter(QWidget* child, OnSize onSize, bool heightOnly, QWidget* parent)
    : QWidget(parent), m_onSize(std::move(onSize)), m_heightOnly(heightOnly) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

void SizeReporter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSizeF now = m_heightOnly ? QSizeF(0, height()) : QSizeF(size());
    if (m_last && *m_last == now) {
        return;
    }
    m_last = now;
    // The callback is looked up when the report runs, and the guarded pointer covers a reporter
    // destroyed in between.
    QPointer<SizeReporter> self(this);
    afterFrame(this, [self, now] {
        if (self && self->m_onSize) {
            self->m_onSize(now.width(), now.height());
        }
    });
}

HeightReporter::HeightReporter(QWidget* child, std::function<void(double)> onHeight, QWidget* parent)
    : SizeReporter(
          child, [onHeight = std::move(onHeight)](double, double h) { onHeight(h); }, true, parent) {}

void ExtentLayout::setKeepTallest(bool keep) {
    if (keep != m_keepTallest) {
        m_keepTallest = keep;
        m_heights.clear();
    }
}

void ExtentLayout::setResetKey(int key) {
    if (key != m_resetKey) {
        m_resetKey = key;
        m_heights.clear();
    }
}

double ExtentLayout::layoutHeight(double maxWidth, double childHeight) {
    if (!m_keepTallest || !std::isfinite(maxWidth)) {
        return childHeight;
    }
    if (m_width != maxWidth) {
        m_heights.clear();
    }
    m_width = maxWidth;
    // A page overwrites its own entry, so shrinking counts: pages of 300 and 200 give 300, and
    // once the first is measured again at 150 the result is 200.
    m_heights[m_index] = childHeight;
    double tallest = 0;
    for (double h : m_heights) {
        tallest = std::max(tallest, h);
    }
    return tallest;
}

} // namespace kvio

#include "moc_size_reporter.cpp"
