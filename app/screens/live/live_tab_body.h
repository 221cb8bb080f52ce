#pragma once

#include "screens/browse/category_chip_bar.h"
#include "screens/browse/category_sidebar.h"
#include "screens/live/live_section.h"
#include "screens/main/main_tab_sections.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;

namespace kvio {

class CategoriesToggle;
class LiveChannelColumn;
class LiveChannelGrid;
class LiveContentStack;
class LivePreviewColumn;
class LiveRefreshBanner;
class LiveTabKeys;
class MainScreenState;
class SectionHeaderRow;

// The Live tab's body in the main screen: owns the section made from the
// state's inputs, lends it this widget for toasts, dialogs and the player,
// starts it when first shown and follows its route's tickers for visibility.
// It lays out the category panel (or the chip bar when narrow) beside the
// channel area, and is the focus node whose handler sees every key that the
// focused element inside the tab leaves.
class LiveTabBody final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCellWidth = 112;

    LiveTabBody(MainScreenState& state, QWidget* parent = nullptr);
    // A body over a section the caller made (tests).
    LiveTabBody(std::unique_ptr<LiveSection> section, QWidget* parent = nullptr);
    ~LiveTabBody() override;

    LiveSection& section() { return *m_section; }
    // The main screen's inputs changed (categories, selected item, favourites loading).
    void refreshInputs();
    bool focusLiveSectionEntry();

    CategorySidebar* sidebar() const { return m_sidebar; }
    CategoryChipBar* chipBar() const { return m_chipBar; }
    // The wide arrangement's columns, made the first time it shows.
    LiveChannelColumn* channelColumn() const { return m_channelColumn; }
    LivePreviewColumn* previewColumn() const { return m_previewColumn; }
    // The grid column of the narrow and medium arrangements, made the first time.
    SectionHeaderRow* headerRow() const { return m_header; }
    LiveRefreshBanner* gridBanner() const { return m_gridBanner; }
    LiveChannelGrid* grid() const { return m_grid; }
    LiveContentStack* gridContent() const { return m_gridContent; }
    QLineEdit* categorySearchInput() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void relayout();
    void refreshPanel();
    void refreshHeader();
    void ensureWideViews();
    void ensureGridViews();
    void placeToggleNeighbours(CategoriesToggle* toggle);
    void placeGridColumn(const QRect& area);
    void keepFocusThroughPreview();
    void followFocus(QWidget* old, QWidget* now);
    CategorySidebarInputs sidebarInputs();
    CategoryChipBarInputs chipBarInputs();

    QPointer<MainScreenState> m_state;
    std::unique_ptr<LiveSection> m_section;
    std::unique_ptr<LiveTabKeys> m_keys;
    CategorySidebar* m_sidebar = nullptr;
    CategoryChipBar* m_chipBar = nullptr;
    CategoriesToggle* m_wideToggle = nullptr;
    LiveChannelColumn* m_channelColumn = nullptr;
    LivePreviewColumn* m_previewColumn = nullptr;
    QWidget* m_gridColumn = nullptr;
    SectionHeaderRow* m_header = nullptr;
    LiveRefreshBanner* m_gridBanner = nullptr;
    LiveChannelGrid* m_grid = nullptr;
    LiveContentStack* m_gridContent = nullptr;
    bool m_layingOut = false;
    // The tile inside the tab that last held the focus.
    QString m_lastTabFocusKey;
    bool m_focusDropped = false;
    bool m_toggleLeading = false;
    std::unique_ptr<ClockTimer> m_submitTimer;
    QMetaObject::Connection m_focusListener;
};

// The Live tab's part of the main screen: its body built over the screen's
// state, new inputs passed on, the entry focus and the category list's focus.
MainTabSection liveMainTabSection();
bool focusLiveTabCategoryList(QWidget* liveBody);
// Fills the main screen's Live parts: the tab body, its category list focus,
// search's category selection and the reload of the selected category.
void installLiveSections(MainScreenSections& sections);

} // namespace kvio
