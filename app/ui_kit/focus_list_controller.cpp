/*
 * Tracks the selected row of a list with fixed row height and works out the scroll offset that
 * shows it. configureFocusList has to supply the item count first, since the select and move calls
 * do nothing on an empty list. Each reveal ends in revealScrollTarget, which the grid controller
 * uses too.
 */
#include "ui_kit/focus_list_controller.h"

#include "core/settings_store.h"
#include "ui_kit/focus_registry.h"

#include <algorithm>
#include <cmath>

namespace kvio {

void revealScrollTarget(ScrollController& scroll, double target, bool jump, Millis duration) {
    const Millis effective = reducedMotionDuration(duration);
    if (!jump && effective.count() != 0) {
        scroll.setPendingTarget(target);
        scroll.animateTo(target, effective);
        return;
    }
    scroll.setPendingTarget(std::nullopt);
    // A move of less than half a pixel is skipped.
    if (std::abs(target - scroll.offset()) >= 0.5) {
        scroll.jumpTo(target);
    }
}

FocusListController::FocusListController(std::function<QString(int)> keyForIndex, QObject* parent)
    : QObject(parent), m_keyForIndex(std::move(keyForIndex)) {}

FocusListController::~FocusListController() {
    m_scroll.detach();
}

// Keeps the selected index even if the list has become shorter; the next select or move clamps it.
// With index 9 and 5 items left, a move by -1 asks for 8 and lands on 4.
void FocusListController::configureFocusList(int itemCount, double itemExtent, double trailingExtent) {
    m_itemCount = std::max(0, itemCount);
    m_itemExtent = itemExtent;
    m_trailingExtent = trailingExtent;
}

void FocusListController::setSelected(int index) {
    if (index == m_selectedIndex) {
        return;
    }
    m_selectedIndex = index;
    emit selectedIndexChanged(index);
}

void FocusListController::selectListIndex(int index, bool jump) {
    if (m_itemCount == 0) {
        return;
    }
    index = std::clamp(index, 0, m_itemCount - 1);
    setSelected(index);
    revealListIndex(index, jump);
    FocusRegistry::instance().focusByKey(m_keyForIndex(index));
}

void FocusListController::selectListIndexQuietly(int index) {
    if (m_itemCount == 0) {
        return;
    }
    index = std::clamp(index, 0, m_itemCount - 1);
    setSelected(index);
    revealListIndex(index, true);
}

bool FocusListController::moveFocusListBy(int delta) {
    if (m_itemCount == 0) {
        return false;
    }
    // At either end the clamp keeps the index, and the call still returns true.
    selectListIndex(m_selectedIndex + delta, FocusRegistry::instance().isRepeatMove());
    return true;
}

void FocusListController::setFocusListIndex(int index) {
    setSelected(index);
}

void FocusListController::resetListSelection() {
    m_scroll.setPendingTarget(std::nullopt);
    setSelected(0);
    if (m_scroll.hasPosition()) {
        m_scroll.jumpTo(0);
    }
}

void FocusListController::revealListIndex(int index, bool jump) {
    if (!m_scroll.hasPosition()) {
        return;
    }
    const double v = m_scroll.viewportExtent();
    if (v <= 0) {
        return;
    }
    const double e = m_itemExtent;
    // Keeps a neighbouring row in view where there is room. With rows of 60, a view of 300 gives
    // min(60, 120) = 60, and a view of 100 gives min(60, 20) = 20, which centres the row.
    const double margin = std::max(0.0, std::min(e, (v - e) / 2));
    const double current = currentScrollTarget(m_scroll);
    const double top = index * e;
    double target;
    if (top - margin < current) {
        target = top - margin;
    } else if (top + e + margin > current + v) {
        target = top + e + margin - v;
    } else {
        return;
    }
    // The lower limit of 0 covers content shorter than the view and keeps the clamp's bounds in
    // order.
    const double maxOffset = std::max(0.0, m_itemCount * e + m_trailingExtent - v);
    target = std::clamp(target, 0.0, maxOffset);
    revealScrollTarget(m_scroll, target, jump, kScrollDuration);
}

} // namespace kvio

#include "moc_focus_list_controller.cpp"
