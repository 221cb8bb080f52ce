#pragma once

#include "screens/main/browse_tabs_shared.h"
#include "ui_kit/scroll_controller.h"

#include <QHash>
#include <QString>

#include <memory>

namespace kvio {

// Columns of the tabs' grids: clamp(floor(width / cellWidth), 2, maxColumns).
int gridColumnCount(int maxColumns, double width, double cellWidth);

// The category layout each browsing tab extends: narrow (the chip bar) or
// wide (the panel of panelWidth), and its grid's columns.
class CategorySectionBase {
public:
    static constexpr double kNarrowBelow = 600;
    static constexpr int kMaxGridColumns = 8;

    // tabs: what this tab shares with the other tabs of its screen; empty,
    // a part of its own.
    explicit CategorySectionBase(std::shared_ptr<BrowseTabsShared> tabs = nullptr);
    virtual ~CategorySectionBase();

    BrowseTabsShared& tabs() const { return *m_tabs; }
    const std::shared_ptr<BrowseTabsShared>& tabsShared() const { return m_tabs; }

    bool narrowLayout() const { return m_narrowLayout; }
    double panelWidth() const { return m_panelWidth; }
    int gridColumns() const { return m_gridColumns; }
    // The wide Live arrangement sizes its panel by its own column split.
    void setPanelWidth(double width) { m_panelWidth = width; }
    // The header's categories toggle is on screen (short screens): the
    // first row above the content leads up to it.
    bool categoriesToggleShown() const { return m_categoriesToggleShown; }
    void setCategoriesToggleShown(bool shown) { m_categoriesToggleShown = shown; }
    bool chipSearchOpen() const { return m_chipSearchOpen; }
    void setChipSearchOpen(bool open) { m_chipSearchOpen = open; }
    ScrollController* chipScroll() const { return m_chipScroll.get(); }
    // The view key of chip i, made the first time it is asked for.
    QString chipKey(int index);

    // The layout rule, run at every layout of the tab's content area.
    // shortScreen: the screen is under 500 high. scale: the UI scale the
    // panel's texts are sized by; on a tall screen the panel may then grow
    // to kWidePanel design units, so that an entry such as "Recently added"
    // keeps its label on one line beside its count (0: no growth).
    void layoutCategorySection(double contentWidth, double cellWidth, bool shortScreen, double scale = 0);
    static constexpr double kWidePanel = 400;
    // Releases the chip strip's scroll controller (the tab closes).
    void disposeCategoryScroll();

private:
    std::shared_ptr<BrowseTabsShared> m_tabs;
    bool m_categoriesToggleShown = false;
    bool m_narrowLayout = false;
    double m_panelWidth = 200;
    int m_gridColumns = 4;
    bool m_chipSearchOpen = false;
    std::unique_ptr<ScrollController> m_chipScroll;
    QHash<int, QString> m_chipKeys;
};

} // namespace kvio
