#pragma once

#include "catalog/catalog_row.h"
#include "catalog/catalog_sort.h"
#include "core/clock.h"
#include "screens/browse/category_section_base.h"
#include "screens/main/category_rows.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_grid_controller.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class FavoritesManager;
class MainScreenState;
class RouteView;

// What tells the Movies tab from the Series tab: keys, texts, the catalogue's
// section type and the parental lock's section.
struct VodTabSpec {
    QString prefix;       // focus keys: "movies" or "series"
    QString tabKey;       // the tab bar's entry: "tab_2" or "tab_3"
    QString sectionType;  // catalogue, sort modes and favourites: "vod" or "series"
    QString lockSection;  // parental locks: "movie" or "series"
    QString allTitleKey;  // the "__all__" entry's text key
    QString headerFallback;
    bool series = false;

    static const VodTabSpec& movies();
    static const VodTabSpec& seriesTab();
    QString searchKey() const { return prefix + QStringLiteral("_search"); }
    QString categoryKey(int index) const { return prefix + QStringLiteral("_cat_") + QString::number(index); }
    QString contentKey(int index) const { return prefix + QStringLiteral("_content_") + QString::number(index); }
    QString sortKey() const { return prefix + QStringLiteral("_sort"); }
    QString retryKey() const { return prefix + QStringLiteral("_retry"); }
};

// The first of the item's picture fields that is neither empty nor "null"
// ("" when none): the tiles' poster.
QString posterUrlOf(const CatalogRow& item, bool series);
QString posterUrlOf(const QVariantMap& item, bool series);
// Where the selection goes when the list under the grid changes: the same
// title by "id", else the old position clamped to the new list.
int keepSelectionById(const RowList& oldList, int oldIndex, const RowList& newList);
// The grid holds the focus: the last focused key is one of its tiles'.
bool isGridFocused(const FocusGridController& grid);
// Selection 0, nothing pending, scrolled to the top.
void resetGridPosition(FocusGridController& grid);

// What the main screen hands the tab; a new set replaces the old one
// whenever the main screen rebuilds the tab.
struct VodSectionInputs {
    // The favourites pseudo category, then the provider's categories.
    UiRows sectionCategories;
    // The main screen's selected item while this tab is current, else none.
    std::optional<UiRow> selectedItem;
    bool favoritesLoading = false;
    CatalogRepository* catalogue = nullptr;
    FavoritesManager* favorites = nullptr;
    // The favourites pseudo category: the main screen loads it.
    std::function<void(UiRow category)> openCategory;
    std::function<void()> leaveFavorites;
    // Asks for the PIN when the category is locked now; false when it was
    // not given (or cannot be asked).
    std::function<QCoro::Task<bool>(QString categoryId)> unlockCategory;
    // The title's detail screen (the item with the provider's fields, its id);
    // null when none could be pushed.
    std::function<RouteView*(const QVariantMap& item, const QString& id)> openDetail;
    std::shared_ptr<BrowseTabsShared> browseTabs;
};

// The inputs as the main screen's state gives them to tab (2 or 3); host:
// the widget the detail screens are pushed over.
VodSectionInputs vodSectionInputsOf(MainScreenState& state, const VodTabSpec& kind, QWidget* host);

// What the section does to the screen around it. Empty members take the
// kit's own over the host widget.
struct VodSectionHooks {
    std::function<void(const QString& text, KvToastTone tone)> toast;
    std::function<void(bool added, std::optional<QString> name)> toggledToast;
    std::function<QCoro::Task<bool>(ConfirmDialogRequest request)> confirm;
    std::function<void(nlohmann::ordered_json entry)> recordHistory;
    std::function<QCoro::Task<std::optional<CatalogSort>>(CatalogSort current)> chooseSort;
};

// The Movies or Series tab's state, driven without a window: its category
// list and filter, the chosen category's titles in the provider's order and
// their sorted views, the favourites mode and ids, and the grid's selection
// across loads and refreshes. It also is the tab's category layout.
class VodSection final : public QObject, public CategorySectionBase {
    Q_OBJECT

public:
    static constexpr int kNormaliseSlice = 4000;
    static constexpr Millis kSearchDebounce{200};
    static constexpr Millis kSearchFocusDelay{100};
    static constexpr double kCellWidth = 118;

    VodSection(const VodTabSpec& kind, VodSectionInputs inputs, VodSectionHooks hooks = {}, Clock* clock = nullptr,
               QObject* parent = nullptr);
    ~VodSection() override;

    const VodTabSpec& kind() const { return m_spec; }
    const VodSectionInputs& inputs() const { return m_inputs; }
    Clock& timerClock() const { return m_clock; }
    void setHostWidget(QWidget* host) { m_host = host; }
    QWidget* hostWidget() const { return m_host; }

    // Lifecycle.
    void firstShown();
    void replaceInputs(VodSectionInputs inputs);
    void close();
    bool isOpen() const { return m_shown && !m_closed; }

    // What the views read.
    const UiRows& categories() const { return m_categories; }
    int categoryCursor() const { return m_categoryCursor; }
    const std::optional<QString>& selectedCategoryId() const { return m_selectedCategoryId; }
    bool loading() const { return m_loading; }
    bool favoritesShowing() const;
    // The list the grid shows: the favourites, else the titles in the tab's
    // sort mode (empty while a background sort runs).
    RowList displayedList();
    // The provider's row behind a shown title (its fields are what the
    // detail screen and the favourites read).
    // displayIndex: where it is shown, a hint for the provider's order.
    QVariantMap fullItemOf(const CatalogRow& shown, int displayIndex = -1) const;
    bool loadingShown();
    bool sortEnabled() const;
    QString headerTitle() const;
    std::optional<QString> countLine();
    bool isSelectedEntry(const UiRow& entry) const;
    std::optional<qint64> categoryEntryCount(const UiRow& entry) const;
    int realCategoryCount() const;
    const QSet<QString>& favoriteIds() const { return m_favoriteIds; }
    // The Series tab's load error, retry and the catalogue without series.
    bool loadError() const { return m_loadError; }
    bool retrying() const { return m_retrying; }
    bool seriesCatalogueEmpty() const;
    QString categorySearchText() const { return m_searchText; }
    bool gridFocused() const { return m_gridFocused; }

    FocusListController& categoryList() { return *m_categoryList; }
    FocusGridController& grid() { return *m_grid; }

    // Operations (the rows, the chips, the grid and the keys call them).
    void autoSelectCategory();
    void selectCategoryAt(int index);
    QCoro::Task<> selectCategory(UiRow entry, int index);
    QCoro::Task<> loadTitles(QString id, bool silent = false, std::optional<bool> focusFirst = std::nullopt);
    QCoro::Task<> refreshOpenCategory(QString id);
    QCoro::Task<> retryOpenCategory();
    QCoro::Task<> reloadFavoriteIds();
    void setCategorySearchText(const QString& text);
    void scheduleCategoryFilter();
    void applyCategoryFilter();
    void submitCategoryFilter();
    QCoro::Task<> openSortSheet();
    void setSortMode(CatalogSort mode);
    QCoro::Task<> openTitle(QVariantMap item, int index);
    QCoro::Task<> toggleTitleFavorite(QVariantMap item);
    bool moveFocusToCategories();
    void focusAfterFrame(const QString& key);
    bool focusSectionEntry();
    // A grid tile or a category row gained the focus.
    void noteGridFocused() { m_gridFocused = true; }
    void onCategoryRowFocused(int index);
    // Right from a category row: the grid at its selected tile.
    bool enterGrid();
    // The grid's selected index, and the focus after the list under it changed.
    void setGridSelection(int index, int count, bool hadFocus);

    // The rows' normalised forms (the tiles' items) beside the rows they came
    // from, in slices with a turn of the event loop between them; none when
    // the section went meanwhile.
    struct NormalisedTitles {
        RowList titles;
        RowList rows;
    };
    QCoro::Task<std::optional<NormalisedTitles>> normaliseItems(RowList rows);

signals:
    // The tab rebuilds from the state.
    void changed();
    // Only the favourite marks changed.
    void favoriteIdsChanged();
    // The sort mode or the list changed: the grid starts again at its top.
    void gridReset();
    // The focus moved in the category list (the sort button leads back to it).
    void categoryCursorChanged(int index);

private:
    void rebuild();
    void afterFrame(std::function<void()> step);
    void listenToCatalogue();
    void listenToFavorites();
    void onCatalogChanged();
    void rebuildCategoryList();
    int positionOfSelected() const;
    int positionOfSelectedOr(int fallback) const;
    void recordOpening(const QVariantMap& item);
    RowList favoritesTitles();
    QCoro::Task<RowList> loadCategoryRows(QString id);

    VodTabSpec m_spec;
    VodSectionInputs m_inputs;
    VodSectionHooks m_hooks;
    Clock& m_clock;
    QPointer<QWidget> m_host;
    bool m_shown = false;
    bool m_closed = false;

    UiRows m_categories;
    int m_categoryCursor = 0;
    bool m_favoritesMode = false;
    RowList m_titles = std::make_shared<const RowVector>();
    RowList m_titleRows = std::make_shared<const RowVector>();
    bool m_loading = false;
    std::optional<QString> m_selectedCategoryId;
    QString m_searchText;
    QString m_searchQuery;
    std::unique_ptr<ClockTimer> m_searchDebounce;
    std::unique_ptr<FocusListController> m_categoryList;
    std::unique_ptr<FocusGridController> m_grid;
    bool m_gridFocused = false;
    int m_loadSequence = 0;
    // The favourites content last seen (compared by identity: a copy keeps
    // its storage alive) and its forms.
    UiRows m_favoritesSource;
    bool m_favoritesSeen = false;
    RowList m_favoritesTitles = std::make_shared<const RowVector>();
    RowList m_favoritesRows = std::make_shared<const RowVector>();
    QSet<QString> m_favoriteIds;
    int m_favoritesSequence = 0;
    SortedViewCache m_sortedViews;
    QPointer<CatalogRepository> m_observedCatalogue;
    QMetaObject::Connection m_catalogueListener;
    QPointer<FavoritesManager> m_listenedFavorites;
    QMetaObject::Connection m_favoritesListener;
    UiRows m_categoriesSeen;
    // Where each title of a list stands in it, made when a sorted view first needs it.
    mutable QHash<const CatalogRow*, int> m_rowIndex;
    mutable RowList m_rowIndexFor;
    // The Series tab's additions.
    bool m_userChoseCategory = false;
    bool m_loadError = false;
    int m_seriesCountAtLoad = -1;
    bool m_retrying = false;
};

} // namespace kvio
