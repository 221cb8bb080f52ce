/*
 * Works out the sizes of the category panel. A getter computes its size on the first call and
 * keeps it in its slot, so a changed scale or text scale needs a new object. Most getters choose
 * between a design size times the scale and a fixed compact size; the heights build on other
 * getters, which fill their own slots on the way.
 */
#include "screens/browse/sidebar_metrics.h"

#include "ui_kit/layout_scale.h"

#include <algorithm>
#include <cmath>

namespace kvio {

SidebarMetrics::SidebarMetrics(bool scaledLayout, double scale, double textScale)
    : m_scaled(scaledLayout), m_scale(scale), m_textScale(textScale) {}

SidebarMetrics SidebarMetrics::of(const QWidget* widget) {
    // Leaves the text scale at 1, so scaleText returns sizes unchanged for metrics made here.
    return SidebarMetrics(!isCompactLayout(widget), uiScaleOf(widget));
}

double SidebarMetrics::labelSize() const {
    return cached(kLabel, [&] { return pick(28, 14.48); });
}
double SidebarMetrics::countSize() const {
    return cached(kCount, [&] { return pick(22, 12.86); });
}
double SidebarMetrics::searchTextSize() const {
    return cached(kSearchText, [&] { return pick(26, 14); });
}
double SidebarMetrics::searchHeight() const {
    return cached(kSearchHeight, [&] {
        const double line = std::ceil(scaleText(searchTextSize()) * 1.2);
        // The base height gives way when the text line needs more. Compact at text scale 1: the
        // line is 17, and 40 beats 29; at text scale 2 the line is 34, and 46 wins.
        return m_scaled ? std::max(72 * m_scale, line + 20 * m_scale) : std::max(40.0, line + 12);
    });
}
double SidebarMetrics::searchPaddingV() const {
    // Centres one text line, less 1 on each side; compact: (40 - 16.8) / 2 - 1 = 10.6.
    return cached(kSearchPadding,
                  [&] { return std::max(0.0, (searchHeight() - scaleText(searchTextSize()) * 1.2) / 2 - 1); });
}
double SidebarMetrics::searchGap() const {
    return cached(kSearchGap, [&] { return pick(16, 6); });
}
double SidebarMetrics::rowMarginV() const {
    return cached(kRowMargin, [&] { return pick(4, 2); });
}
double SidebarMetrics::markerWidth() const {
    return cached(kMarkerWidth, [&] { return pick(6, 3); });
}
double SidebarMetrics::markerHeight() const {
    return cached(kMarkerHeight, [&] { return pick(52, 24); });
}
double SidebarMetrics::leadWidth() const {
    return cached(kLead, [&] { return pick(22, 12); });
}
double SidebarMetrics::iconSize() const {
    return cached(kIcon, [&] { return pick(26, 18); });
}
double SidebarMetrics::iconGap() const {
    return cached(kIconGap, [&] { return pick(12, 8); });
}
double SidebarMetrics::labelPaddingV() const {
    return cached(kLabelPadding, [&] { return pick(10.4, 6); });
}
double SidebarMetrics::countEndGap() const {
    return cached(kCountEnd, [&] { return pick(16, 8); });
}
double SidebarMetrics::badgePaddingH() const {
    return cached(kBadgeH, [&] { return pick(10, 6); });
}
double SidebarMetrics::badgePaddingV() const {
    return cached(kBadgeV, [&] { return pick(3, 1.5); });
}
double SidebarMetrics::rowRadius() const {
    return cached(kRowRadius, [&] { return pick(14, 8); });
}
double SidebarMetrics::focusBorder() const {
    return cached(kFocusBorder, [&] { return m_scaled ? std::clamp(4 * m_scale, 2.0, 6.0) : 2.0; });
}
double SidebarMetrics::listEndPadding() const {
    return cached(kListEnd, [&] { return pick(20, 4); });
}
double SidebarMetrics::listBottomPadding() const {
    return cached(kListBottom, [&] { return pick(8, 6); });
}
double SidebarMetrics::emptyPadding() const {
    return cached(kEmpty, [&] { return pick(16, 12); });
}
double SidebarMetrics::rowMinHeight() const {
    // Holds two label lines plus padding; compact: ceil(34.75) + 12 = 47.
    return cached(kRowMin, [&] { return std::ceil(scaleText(labelSize()) * 2 * 1.2) + 2 * labelPaddingV(); });
}
double SidebarMetrics::rowExtent() const {
    // Rounded up to a whole number; compact: 47 + 2 * 2 = 51.
    return cached(kRowExtent, [&] { return std::ceil(rowMinHeight() + 2 * rowMarginV()); });
}

} // namespace kvio
