#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

class QWidget;

namespace kvio {

// The sizes of one build of the category panel: scaled from the 1920x1080
// design on wide screens, fixed on compact ones. Each size is worked out on
// first use and kept for the build.
class SidebarMetrics {
public:
    SidebarMetrics(bool scaledLayout, double scale, double textScale = 1);
    static SidebarMetrics of(const QWidget* widget);

    bool scaledLayout() const { return m_scaled; }
    double scale() const { return m_scale; }
    double scaleText(double size) const { return size * m_textScale; }

    double labelSize() const;
    double countSize() const;
    double searchTextSize() const;
    double searchHeight() const;
    double searchPaddingV() const;
    double searchGap() const;
    double rowMarginV() const;
    double markerWidth() const;
    double markerHeight() const;
    double leadWidth() const;
    double iconSize() const;
    double iconGap() const;
    double labelPaddingV() const;
    double countEndGap() const;
    double badgePaddingH() const;
    double badgePaddingV() const;
    double rowRadius() const;
    double focusBorder() const;
    double listEndPadding() const;
    double listBottomPadding() const;
    double emptyPadding() const;
    double rowMinHeight() const;
    double rowExtent() const;

private:
    enum Slot {
        kLabel, kCount, kSearchText, kSearchHeight, kSearchPadding, kSearchGap, kRowMargin, kMarkerWidth,
        kMarkerHeight, kLead, kIcon, kIconGap, kLabelPadding, kCountEnd, kBadgeH, kBadgeV, kRowRadius,
        kFocusBorder, kListEnd, kListBottom, kEmpty, kRowMin, kRowExtent, kSlots
    };
    template <typename F> double cached(Slot slot, F compute) const {
        std::optional<double>& value = m_values[slot];
        if (!value) {
            value = compute();
        }
        return *value;
    }
    // a x scale on scaled layouts, b on compact ones.
    double pick(double a, double b) const { return m_scaled ? a * m_scale : b; }

    bool m_scaled;
    double m_scale;
    double m_textScale;
    mutable std::array<std::optional<double>, kSlots> m_values;
};

} // namespace kvio
