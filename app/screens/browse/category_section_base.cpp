/*
 * Works out a browsing tab's panel width and grid columns at each layout and keeps the chip keys
 * and chip scroll controller; a tab given no shared state makes its own.
 */
#include "screens/browse/category_section_base.h"

#include <algorithm>
#include <cmath>

namespace kvio {

int gridColumnCount(int maxColumns, double width, double cellWidth) {
    const double columns = cellWidth > 0 ? std::floor(width / cellWidth) : 2;
    // The inner max keeps the upper bound from falling below 2, which std::clamp requires.
    return int(std::clamp(columns, 2.0, double(std::max(2, maxColumns))));
}

CategorySectionBase::CategorySectionBase(std::shared_ptr<BrowseTabsShared> tabs)
    : m_tabs(tabs ? std::move(tabs) : std::make_shared<BrowseTabsShared>()),
      m_chipScroll(std::make_unique<ScrollController>()) {}

CategorySectionBase::~CategorySectionBase() = default;

QString CategorySectionBase::chipKey(int index) {
    auto it = m_chipKeys.find(index);
    if (it == m_chipKeys.end()) {
        it =
            m_chipKeys.insert(index, QStringLiteral("category_chip_%1_%2").arg(m_tabs->nextChipKeySerial()).arg(index));
    }
    return *it;
}

void CategorySectionBase::layoutCategorySection(double w, double cellWidth, bool shortScreen, double scale) {
    m_narrowLayout = w < kNarrowBelow;
    if (m_narrowLayout) {
        m_panelWidth = 0;
    } else if (shortScreen) {
        m_panelWidth = m_tabs->categoriesHidden() ? 0 : std::clamp(0.22 * w, 150.0, 200.0);
    } else {
        // With scale 0, a 1000 wide tall screen gives 0.24 * 1000 = 240; the grid then has 1000 -
        // 240 - 32 = 728, so 150 wide cells make 4 columns.
        m_panelWidth = std::clamp(0.24 * w, 180.0, std::max(280.0, kWidePanel * scale));
    }
    m_gridColumns = gridColumnCount(kMaxGridColumns, w - m_panelWidth - 32, cellWidth);
}

void CategorySectionBase::disposeCategoryScroll() {
    m_chipScroll.reset();
}

} // namespace kvio
