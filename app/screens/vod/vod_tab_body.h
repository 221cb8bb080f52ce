#pragma once

#include "screens/browse/category_chip_bar.h"
#include "screens/browse/category_sidebar.h"
#include "screens/main/main_tab_sections.h"
#include "screens/vod/vod_section.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace kvio {

class CategoriesToggle;
class ContentGrid;
class EmptyListState;
class FocusButton;
class KitSpinner;
class MainScreenState;
class SectionHeaderRow;
class VodErrorPanel;
class VodLoadingPanel;

// The Movies or Series tab's body in the main screen: owns the section made
// from the state's inputs and lends it this widget for toasts, dialogs and
// the detail screens. It lays out the category panel (or the chip bar when
// narrow) beside the header and the poster grid, and is the focus node whose
// handler sees every key the focused element inside the tab leaves.
class VodTabBody final : public QWidget {
    Q_OBJECT

public:
    VodTabBody(MainScreenState& state, const VodTabSpec& kind, QWidget* parent = nullptr);
    // A body over a section the caller made (tests).
    VodTabBody(std::unique_ptr<VodSection> section, QWidget* parent = nullptr);
    ~VodTabBody() override;

    VodSection& section() { return *m_section; }
    void refreshInputs();
    bool focusSectionEntry();

    CategorySidebar* sidebar() const { return m_sidebar; }
    CategoryChipBar* chipBar() const { return m_chipBar; }
    SectionHeaderRow* headerRow() const { return m_header; }
    FocusButton* sortButton() const { return m_sort; }
    ContentGrid* grid() const { return m_grid; }
    // The centred text of an empty grid, "" when none shows.
    QString emptyText() const;
    bool spinnerShown() const;
    VodErrorPanel* errorPanel() const { return m_errorPanel; }
    VodLoadingPanel* loadingPanel() const { return m_loadingPanel; }
    bool noFavoritesShown() const;
    QLineEdit* categorySearchInput() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void relayout();
    void refresh();
    void refreshPanel();
    void refreshHeader();
    void refreshContent();
    void placeContent(const QRect& area);
    void placeNeighbours();
    CategorySidebarInputs sidebarInputs();
    CategoryChipBarInputs chipBarInputs();
    bool handleKey(const QKeyEvent& event);
    std::optional<QString> gridUpKey() const;

    QPointer<MainScreenState> m_state;
    std::unique_ptr<VodSection> m_section;
    CategorySidebar* m_sidebar = nullptr;
    CategoryChipBar* m_chipBar = nullptr;
    QWidget* m_main = nullptr;
    SectionHeaderRow* m_header = nullptr;
    FocusButton* m_sort = nullptr;
    QWidget* m_content = nullptr;
    ContentGrid* m_grid = nullptr;
    QLabel* m_empty = nullptr;
    EmptyListState* m_noFavorites = nullptr;
    KitSpinner* m_spinner = nullptr;
    VodErrorPanel* m_errorPanel = nullptr;
    VodLoadingPanel* m_loadingPanel = nullptr;
    RowList m_shownList;
    int m_shownColumns = -1;
    bool m_layingOut = false;
    std::unique_ptr<ClockTimer> m_searchFocusTimer;
};

// The Series tab's error panel: an icon (a spinner while retrying), the
// message and the retry button.
class VodErrorPanel final : public QWidget {
    Q_OBJECT

public:
    VodErrorPanel(VodSection& section, QWidget* parent = nullptr);
    void refresh();
    FocusButton* retryButton() const { return m_retry; }
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VodSection& m_section;
    FocusButton* m_retry;
    KitSpinner* m_spinner;
};

// The Series tab's wait while the catalogue has no series yet.
class VodLoadingPanel final : public QWidget {
    Q_OBJECT

public:
    explicit VodLoadingPanel(QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KitSpinner* m_spinner;
};

// The Movies and Series tabs' parts of the main screen.
MainTabSection vodMainTabSection(const VodTabSpec& kind);
// Fills the main screen's Movies and Series tab bodies.
void installVodSections(MainScreenSections& sections);

} // namespace kvio
