#pragma once

#include "screens/browse/sidebar_metrics.h"
#include "ui_kit/clock_animation.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/layout_scale.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace kvio {

class CategorySearchField;
class FocusListController;
class LazyFocusView;

// What a browsing tab shows for one category row.
struct CategoryRailEntry {
    QString label;
    bool heart = false; // the favourites pseudo category's icon
    bool selected = false;
    std::optional<qint64> count;
};

// What a tab hands its category panel; the panel only lays out, moves the
// focus and calls back. The selection, the focused index (in the list
// controller) and the search text stay the tab's.
struct CategorySidebarInputs {
    double width = 0;
    QString keyPrefix;
    QString exitKey;
    int categoryCount = 0;
    int realCategoryCount = 0;
    std::function<CategoryRailEntry(int)> entryAt;
    std::function<void(int)> onSelect;
    std::function<void(int)> onLongPress;
    std::function<void(int)> onFocus;
    std::function<std::optional<QString>(int)> rightKeyFor;
    QString searchText;
    std::function<void(const QString&)> onSearchChanged;
    std::function<void()> onSearchSubmitted;
    bool focusSelectedRow = true;
    std::optional<QString> emptyText;
    FocusListController* listController = nullptr;
    std::function<bool(int index, const QString& direction)> onDirection;
};

// One category row of the panel: marker, optional icon, label of up to two
// lines and an optional count badge.
class CategoryRowTile final : public FocusTile {
    Q_OBJECT

public:
    static constexpr Millis kFade{110};

    explicit CategoryRowTile(QWidget* parent = nullptr);
    void bindRow(int index, const CategoryRailEntry& entry, const SidebarMetrics& metrics);
    int index() const { return m_index; }
    const CategoryRailEntry& entry() const { return m_entry; }
    // The count badge as shown, empty when there is none.
    QString countText() const;
    // Told when the row gains the focus, before the tile's own focus callback.
    void setOnFocusIndex(std::function<void(int)> onFocus) { m_onFocusIndex = std::move(onFocus); }
    // The lines the label takes (1 or 2) beside its icon and count.
    int labelLines() const;
    // Takes the text typed while the row has the focus.
    void setOnTyped(std::function<void(const QString&)> onTyped) { m_onTyped = std::move(onTyped); }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;
    bool handleOtherKey(const KitKeyEvent& key) override;

private:
    struct RowBoxes {
        QRectF icon;
        QRectF badge;
        QRectF label;
    };
    RowBoxes rowBoxes() const;
    KvTextStyle labelStyle() const;
    QColor targetFill() const;
    void fadeTo(const QColor& fill, bool animate);

    int m_index = -1;
    CategoryRailEntry m_entry;
    SidebarMetrics m_metrics{true, 1};
    QColor m_fill{Qt::transparent};
    ClockAnimation m_fade;
    std::function<void(int)> m_onFocusIndex;
    std::function<void(const QString&)> m_onTyped;
};

// The category panel on the left of a wide tab: the search field, then one
// row per category (built only while in view) or the empty state.
class CategorySidebar final : public QWidget {
    Q_OBJECT

public:
    explicit CategorySidebar(QWidget* parent = nullptr);
    ~CategorySidebar() override;

    // A build: the panel re-reads everything from the tab.
    void setInputs(CategorySidebarInputs inputs);
    const CategorySidebarInputs& inputs() const { return m_inputs; }
    // The rows in view changed (selection, counts, texts).
    void refreshRows();

    CategorySearchField* searchField() const { return m_search; }
    QLineEdit* searchInput() const;
    LazyFocusView* list() const { return m_list; }
    CategoryRowTile* rowAt(int index) const;
    bool showsEmptyState() const { return m_inputs.categoryCount == 0; }
    QString emptyStateText() const;
    const SidebarMetrics& metrics() const { return m_metrics; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void bindRow(FocusTile* tile, int index);
    bool onRowDirection(int index, const QString& direction);
    std::optional<int> autofocusIndex() const;
    void relayout();

    CategorySidebarInputs m_inputs;
    SidebarMetrics m_metrics{true, 1};
    CategorySearchField* m_search;
    LazyFocusView* m_list;
    QPointer<FocusListController> m_attached;
};

} // namespace kvio
