/*
 * Scrolls a horizontal row of equally spaced cards and remembers which card was focused last.
 * attach supplies the list and configureRowController the geometry: card i starts at leading + i *
 * stride in content pixels, and the other methods convert between that and the scroll bar's value.
 * Focus moves and page steps pick a target offset and hand it to moveTo, which jumps or animates.
 * Changes of the bar's value or range refresh the arrow flags.
 */
#include "screens/home/home_row_controller.h"

#include "core/settings_store.h"
#include "ui_kit/focus_registry.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kvio {

HomeRowController::HomeRowController(QObject* parent) : QObject(parent) {}

HomeRowController::~HomeRowController() {
    detach();
}

void HomeRowController::attach(QAbstractScrollArea* list) {
    detach();
    m_list = list;
    if (QScrollBar* b = bar()) {
        m_scrollListener = connect(b, &QScrollBar::valueChanged, this, [this] { updateArrowFlags(); });
        // The maximum can change while the value stays put, and the arrows depend on both.
        connect(b, &QScrollBar::rangeChanged, this, [this] { updateArrowFlags(); });
    }
}

void HomeRowController::detach() {
    m_animation.stop();
    m_pending.reset();
    if (QScrollBar* b = bar()) {
        // Drops both listeners made in attach; it must come before m_list is cleared, since bar()
        // reads it.
        disconnect(b, nullptr, this, nullptr);
    }
    m_list = nullptr;
}

QScrollBar* HomeRowController::bar() const {
    return m_list ? m_list->horizontalScrollBar() : nullptr;
}

bool HomeRowController::hasPosition() const {
    return m_list && m_list->viewport()->width() > 0;
}

double HomeRowController::offset() const {
    return bar() ? bar()->value() : 0;
}

double HomeRowController::viewport() const {
    return m_list ? m_list->viewport()->width() : 0;
}

double HomeRowController::maxExtent() const {
    return bar() ? bar()->maximum() : 0;
}

void HomeRowController::configureRowController(KeyFunction key, int count, double cardWidth, double stride,
                                               double leading, double margin) {
    m_key = std::move(key);
    m_count = count;
    m_cardWidth = cardWidth;
    // The stride is used as a divisor, so zero or less becomes 1.
    m_stride = stride > 0 ? stride : 1;
    m_leading = leading;
    m_margin = margin;
    // If a row shrinks from 10 cards to 4, a last focus of 7 becomes 3; an empty row gives 0.
    if (m_lastFocused >= count) {
        m_lastFocused = std::max(count - 1, 0);
    }
}

void HomeRowController::noteFocused(int index) {
    m_lastFocused = index;
    m_hasFocused = true;
}

bool HomeRowController::isItemFullyVisible(int i) const {
    if (!hasPosition()) {
        return i == 0;
    }
    const double left = m_leading + i * m_stride - offset();
    // Half a pixel of tolerance absorbs rounding to the bar's whole values.
    return left >= m_margin - 0.5 && left + m_cardWidth <= viewport() - m_margin + 0.5;
}

std::pair<int, int> HomeRowController::rowVisibleRange(double o, double v) const {
    const int top = std::max(m_count - 1, 0);
    // With leading and margin 40, cards 180 wide, stride 200 and a viewport of 1000, offset 0
    // gives cards 0 to 3: card 3 ends at 820, while card 4 would end at 1020, past the limit of
    // 960.
    const int first = std::clamp(int(std::ceil((o - m_leading + m_margin - 0.5) / m_stride)), 0, top);
    const int last = std::clamp(int(std::floor((o + v - m_leading - m_cardWidth - m_margin + 0.5) / m_stride)), 0, top);
    return {first, last};
}

int HomeRowController::targetIndexNear(std::optional<double> globalX) const {
    if (m_count == 0) {
        return 0;
    }
    if (m_hasFocused && isItemFullyVisible(m_lastFocused)) {
        return m_lastFocused;
    }
    if (!hasPosition()) {
        return m_hasFocused ? m_lastFocused : 0;
    }
    double d = 0;
    if (globalX && m_list) {
        d = m_list->viewport()->mapFromGlobal(QPoint(int(*globalX), 0)).x();
    }
    const double o = offset();
    const double v = viewport();
    const int top = m_count - 1;
    // Picks the card whose centre is nearest: with leading 40, width 180 and stride 200, x = 500
    // at offset 0 gives 370 / 200 = 1.85, so card 2.
    int i = std::clamp(int(std::lround((d + o - m_leading - m_cardWidth / 2) / m_stride)), 0, top);
    if (isItemFullyVisible(i)) {
        return i;
    }
    const int first = std::clamp(int(std::ceil((o - m_leading + m_margin) / m_stride)), 0, top);
    const int last = std::clamp(int(std::floor((o + v - m_leading - m_cardWidth - m_margin) / m_stride)), 0, top);
    // When no whole card fits, first can exceed last, and std::clamp needs its bounds in order.
    return std::clamp(i, std::min(first, last), std::max(first, last));
}

void HomeRowController::moveTo(double target, bool jump, int durationMs) {
    QScrollBar* b = bar();
    if (!b) {
        return;
    }
    target = std::clamp(target, 0.0, double(b->maximum()));
    const Millis duration = reducedMotionDuration(Millis(durationMs));
    if (jump || duration.count() == 0) {
        // A running animation would otherwise overwrite the value set here.
        m_animation.stop();
        m_pending.reset();
        b->setValue(int(std::lround(target)));
        return;
    }
    m_pending = target;
    const double from = b->value();
    QPointer<QScrollBar> guard(b);
    m_animation.start(
        duration, easeOutCubic(),
        [guard, from, target](double p) {
            if (guard) {
                guard->setValue(int(std::lround(from + (target - from) * p)));
            }
        },
        [this, target](bool) {
            // Compared so that the end of an older animation does not clear a newer target.
            if (m_pending && *m_pending == target) {
                m_pending.reset();
            }
        });
}

void HomeRowController::scrollRowToItem(int i, bool jump) {
    if (!hasPosition()) {
        return;
    }
    const double cur = current();
    const double v = viewport();
    double target;
    if (i == 0) {
        target = 0;
    } else {
        const double left = m_leading + i * m_stride;
        // Moves just far enough to show the card with its margin. For a card at 840, 180 wide,
        // with margin 40 and a viewport of 1000 at offset 0, the target is 1060 - 1000 = 60.
        if (left - m_margin < cur) {
            target = left - m_margin;
        } else if (left + m_cardWidth + m_margin > cur + v) {
            target = left + m_cardWidth + m_margin - v;
        } else {
            return;
        }
    }
    if (std::abs(target - cur) < 0.5) {
        return;
    }
    moveTo(target, jump, 140);
}

void HomeRowController::focusRowItem(int i, bool jump) {
    if (m_count == 0) {
        return;
    }
    i = std::clamp(i, 0, m_count - 1);
    // Noted before scrolling, so a row without a laid-out viewport still remembers the card for
    // targetIndexNear.
    noteFocused(i);
    scrollRowToItem(i, jump);
    focusByKey(keyOf(i));
}

void HomeRowController::updateArrowFlags() {
    QScrollBar* b = bar();
    if (!b || !hasPosition()) {
        return;
    }
    RowArrowFlags flags{b->value() < b->maximum() - 0.5, b->value() > 0.5, b->maximum() > 0.5};
    if (flags != m_flags) {
        m_flags = flags;
        emit arrowFlagsChanged(flags);
    }
}

std::optional<std::pair<int, double>> HomeRowController::rowPageTarget(int direction) const {
    if (m_count <= 0 || !hasPosition()) {
        return std::nullopt;
    }
    const double cur = current();
    const auto [first, last] = rowVisibleRange(cur, viewport());
    // Forward starts after the last whole card; back goes by as many cards as fit, at least one.
    // From cards 4 to 7, a step back lands on 0.
    int index = direction < 1 ? first - std::max(last - first + 1, 1) : last + 1;
    index = std::clamp(index, 0, m_count - 1);
    const double target = std::clamp(index * m_stride, 0.0, maxExtent());
    if (std::abs(target - cur) < 0.5) {
        return std::nullopt;
    }
    // Near the end the target is capped at the maximum, so the first whole card there can come
    // before index and is looked up afresh.
    return std::pair{rowVisibleRange(target, viewport()).first, target};
}

std::optional<int> HomeRowController::pageRowStep(int direction, bool jump) {
    const auto page = rowPageTarget(direction);
    if (!page) {
        return std::nullopt;
    }
    // Notes the card without moving keyboard focus to it; the caller gets the index back.
    noteFocused(page->first);
    moveTo(page->second, jump, 280);
    return page->first;
}

} // namespace kvio

#include "moc_home_row_controller.cpp"
