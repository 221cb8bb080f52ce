/*
 * Keeps the selected index of a grid, scrolls its row into view by arithmetic and asks
 * FocusRegistry to focus the item's key. The public geometry fields have to be up to date before a
 * selection, because the reveal reads them at once.
 */
#include "ui_kit/focus_grid_controller.h"

#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_registry.h"

#include <algorithm>

namespace kvio {

FocusGridController::FocusGridController(QString keyPrefix, QObject* parent)
    : QObject(parent), m_keyPrefix(std::move(keyPrefix)) {}

FocusGridController::~FocusGridController() {
    m_scroll.detach();
}

QString FocusGridController::gridItemKey(int index) const {
    return m_keyPrefix + QStringLiteral("_content_") + QString::number(index);
}

void FocusGridController::selectGridIndex(int index, bool jump) {
    if (itemCount == 0) {
        return;
    }
    index = std::clamp(index, 0, itemCount - 1);
    if (index != m_selectedIndex) {
        m_selectedIndex = index;
        emit selectedIndexChanged(index);
    }
    revealGridRow(index / std::max(1, columns), jump);
    const bool found = FocusRegistry::instance().focusByKey(gridItemKey(index));
    // Remembers the index when no eligible tile has the key yet; the registry holds the key as
    // pending too.
    m_pendingFocusIndex = found ? std::nullopt : std::optional<int>(index);
}

void FocusGridController::setSelectedIndex(int index) {
    index = std::max(0, index);
    m_pendingFocusIndex.reset();
    if (index != m_selectedIndex) {
        m_selectedIndex = index;
        emit selectedIndexChanged(index);
    }
}

void FocusGridController::revealGridRow(int row, bool jump) {
    if (!m_scroll.hasPosition()) {
        return;
    }
    const double v = m_scroll.viewportExtent();
    if (v <= 0) {
        return;
    }
    const double top = row * rowExtent + topPadding;
    const double current = currentScrollTarget(m_scroll);
    double target;
    // Moves just far enough to show the whole tile. With rowExtent 300, tileHeight 280, no margin
    // or padding and a view of 600 at offset 0, row 1 ends at 580 and stays put, while row 2 ends
    // at 880 and gives target 280.
    if (top - margin < current) {
        target = top - margin;
    } else if (top + tileHeight + margin > current + v) {
        target = top + tileHeight + margin - v;
    } else {
        return;
    }
    double maxOffset = m_scroll.maxScrollExtent();
    // Falls back to the content height worked out from the items: 7 items in 3 columns make (7 +
    // 2) / 3 = 3 rows. The gap below the last row is taken off.
    if (maxOffset <= 0) {
        const int cols = std::max(1, columns);
        const int rows = (itemCount + cols - 1) / cols;
        maxOffset = std::max(0.0, 2 * topPadding + rows * rowExtent - (rowExtent - tileHeight) - v);
    }
    target = std::clamp(target, 0.0, maxOffset);
    revealScrollTarget(m_scroll, target, jump, kScrollDuration);
}

void FocusGridController::resetGridSelection() {
    m_scroll.setPendingTarget(std::nullopt);
    m_pendingFocusIndex.reset();
    if (m_selectedIndex != 0) {
        m_selectedIndex = 0;
        emit selectedIndexChanged(0);
    }
    if (m_scroll.hasPosition()) {
        m_scroll.jumpTo(0);
    }
}

} // namespace kvio

#include "moc_focus_grid_controller.cpp"
