#include "screens/vod/vod_section.h"

#include "catalog/catalog_failure.h"
#include "catalog/catalog_items.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/async_state.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "library/watch_history_service.h"
#include "screens/browse/browse_rows.h"
#include "screens/main/category_rows.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_catalog.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/choice_sheet.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QHash>
#include <QTimer>

#include <algorithm>

namespace kvio {

namespace {

const QString kFavorites = QStringLiteral("favorites");
const QString kVirtual = QStringLiteral("virtual");
const QString kAll = QStringLiteral("__all__");
const QString kRecent = QStringLiteral("__recent__");

bool isProviderEntry(const UiRow& entry) {
    const QString type = rowText(entry, "type");
    return type != kFavorites && type != kVirtual;
}

// A turn of the event loop, so that a long pass lets keys and paints through.
QCoro::Task<> nextLoopTurn() {
    auto turn = makeAsyncState<void>();
    QTimer::singleShot(0, [turn] { turn->setValue(); });
    co_await awaitState(turn);
}

RowList emptyList() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

QVariant variantOf(const CatalogValue& value) {
    if (value.isNull()) {
        return {};
    }
    return value.toJson().toVariant();
}

// The row's fields as a map; over, when given, writes its fields on top.
QVariantMap mapOfRows(const CatalogRow* base, const CatalogRow* over) {
    QVariantMap map;
    for (const CatalogRow* row : {base, over}) {
        if (!row) {
            continue;
        }
        for (int i = 0; i < row->size(); ++i) {
            map.insert(row->keyAt(i), variantOf(row->valueAt(i)));
        }
    }
    return map;
}

const char* const kMoviePosterKeys[] = {"stream_icon", "icon", "poster", "movie_image", "cover", "backdrop", "fanart"};
const char* const kSeriesPosterKeys[] = {"stream_icon", "icon", "poster", "cover", "backdrop", "fanart"};

template <typename Read> QString firstPoster(bool series, Read read) {
    auto pick = [&](const auto& keys) -> QString {
        for (const char* key : keys) {
            const QString text = read(key);
            if (!text.isEmpty() && text != QLatin1String("null")) {
                return text;
            }
        }
        return {};
    };
    return series ? pick(kSeriesPosterKeys) : pick(kMoviePosterKeys);
}

// A title's item, its "icon" the tile's picture: the first usable one of the
// provider's fields (null when none). Built from the row's bytes: the texts
// are decoded when a tile reads them.
RowPtr titleItemOf(const CatalogRow& raw, bool series) {
    return series ? normaliseSeriesItem(&raw, kSeriesPosterKeys) : normaliseMovieItem(&raw, kMoviePosterKeys);
}

} // namespace

const VodTabSpec& VodTabSpec::movies() {
    static const VodTabSpec kind{QStringLiteral("movies"),
                                 QStringLiteral("tab_2"),
                                 QStringLiteral("vod"),
                                 QStringLiteral("movie"),
                                 QStringLiteral("section.all_movies"),
                                 QStringLiteral("Movies"),
                                 false};
    return kind;
}

const VodTabSpec& VodTabSpec::seriesTab() {
    static const VodTabSpec kind{QStringLiteral("series"),
                                 QStringLiteral("tab_3"),
                                 QStringLiteral("series"),
                                 QStringLiteral("series"),
                                 QStringLiteral("section.all_series"),
                                 QStringLiteral("Series"),
                                 true};
    return kind;
}

QString posterUrlOf(const CatalogRow& item, bool series) {
    // Looked up by id: this runs once per title of a category.
    static const std::vector<RowKeyId> movieKeys = [] {
        std::vector<RowKeyId> ids;
        for (const char* key : kMoviePosterKeys) {
            ids.push_back(rowKeyId(QString::fromLatin1(key)));
        }
        return ids;
    }();
    static const RowKeyId movieImage = rowKeyId(u"movie_image");
    for (RowKeyId key : movieKeys) {
        if (series && key == movieImage) {
            continue;
        }
        if (CatalogField value = item.find(key)) {
            const QString text = value->toText().trimmed();
            if (!text.isEmpty() && text != QLatin1String("null")) {
                return text;
            }
        }
    }
    return {};
}

QString posterUrlOf(const QVariantMap& item, bool series) {
    return firstPoster(series, [&](const char* key) {
        const QVariant value = item.value(QLatin1String(key));
        return value.isNull() ? QString() : value.toString().trimmed();
    });
}

int keepSelectionById(const RowList& oldList, int oldIndex, const RowList& newList) {
    const int n = newList ? int(newList->size()) : 0;
    if (n == 0) {
        return 0;
    }
    if (oldList && oldIndex >= 0 && oldIndex < oldList->size()) {
        if (const RowPtr& old = oldList->at(oldIndex)) {
            const QString id = old->value(u"id").toText();
            if (!id.isEmpty()) {
                for (int i = 0; i < n; ++i) {
                    const RowPtr& row = newList->at(i);
                    if (row && row->value(u"id").toText() == id) {
                        return i;
                    }
                }
            }
        }
    }
    return std::clamp(oldIndex, 0, n - 1);
}

bool isGridFocused(const FocusGridController& grid) {
    const QString last = FocusRegistry::instance().lastFocusedKey().value_or(QString());
    return last.startsWith(grid.keyPrefix() + QStringLiteral("_content_"));
}

void resetGridPosition(FocusGridController& grid) {
    grid.resetGridSelection();
}

// ---------------------------------------------------------------------------

VodSectionInputs vodSectionInputsOf(MainScreenState& state, const VodTabSpec& kind, QWidget* host) {
    const int tab = kind.series ? 3 : 2;
    QPointer<MainScreenState> guarded(&state);
    QPointer<QWidget> guardedHost(host);
    VodSectionInputs inputs;
    inputs.sectionCategories = state.content().categoriesOfTab(tab);
    inputs.catalogue = state.catalog() ? state.catalog()->repository() : nullptr;
    inputs.favorites = state.favorites();
    if (state.tabs().selectedTabIndex() == tab) {
        inputs.selectedItem = state.content().selectedCategory();
        if (isFavoritesItem(inputs.selectedItem)) {
            inputs.favoritesLoading = state.content().isCategoryLoading(rowText(*inputs.selectedItem, "id"));
        }
    }
    inputs.openCategory = [guarded](UiRow category) {
        if (guarded) {
            startDetached(guarded->content().openCategoryItem(std::move(category)));
        }
    };
    inputs.leaveFavorites = [guarded] {
        if (guarded) {
            guarded->content().leaveFavoritesCategory();
        }
    };
    inputs.unlockCategory = [guarded, section = kind.lockSection](QString id) -> QCoro::Task<bool> {
        if (!guarded) {
            co_return false;
        }
        co_return co_await guarded->content().ensureUnlocked(section, std::move(id));
    };
    inputs.openDetail = [guarded, guardedHost, series = kind.series](const QVariantMap& item,
                                                                      const QString& id) -> RouteView* {
        if (!guarded || !guardedHost) {
            return nullptr;
        }
        AppNavigator* navigator = navigatorOf(guardedHost);
        CatalogRepository* repository = guarded->catalog() ? guarded->catalog()->repository() : nullptr;
        if (series) {
            return openSeriesDetailScreen(navigator, {id, item, repository, guarded->favorites()},
                                          guarded->itemScreens().seriesDetail);
        }
        return openMovieDetailScreen(navigator, {id, item, repository, guarded->favorites(), false},
                                     guarded->itemScreens().movieDetail);
    };
    inputs.browseTabs = state.browseTabs();
    return inputs;
}

// ---------------------------------------------------------------------------

VodSection::VodSection(const VodTabSpec& kind, VodSectionInputs inputs, VodSectionHooks hooks, Clock* clock,
                       QObject* parent)
    : QObject(parent), CategorySectionBase(inputs.browseTabs), m_spec(kind), m_inputs(std::move(inputs)),
      m_hooks(std::move(hooks)), m_clock(clock ? *clock : appClock()),
      m_categoryList(std::make_unique<FocusListController>([prefix = kind.prefix](int i) {
          return prefix + QStringLiteral("_cat_") + QString::number(i);
      })),
      m_grid(std::make_unique<FocusGridController>(kind.prefix)) {}

VodSection::~VodSection() {
    close();
}

void VodSection::firstShown() {
    if (m_shown || m_closed) {
        return;
    }
    m_shown = true;
    rebuildCategoryList();
    m_categoriesSeen = m_inputs.sectionCategories;
    m_favoritesMode = isFavoritesItem(m_inputs.selectedItem);
    startDetached(reloadFavoriteIds());
    listenToFavorites();
    listenToCatalogue();
    rebuild();
    afterFrame([this] { autoSelectCategory(); });
}

void VodSection::replaceInputs(VodSectionInputs inputs) {
    const VodSectionInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!isOpen()) {
        return;
    }
    try {
        if (m_inputs.catalogue != old.catalogue) {
            listenToCatalogue();
        }
        if (m_inputs.favorites != old.favorites) {
            listenToFavorites();
            startDetached(reloadFavoriteIds());
        }
        // Another list (by identity): the main screen's lists are shared, not copied.
        if (m_inputs.sectionCategories.constData() != m_categoriesSeen.constData() ||
            m_inputs.sectionCategories.size() != m_categoriesSeen.size()) {
            m_categoriesSeen = m_inputs.sectionCategories;
            rebuildCategoryList();
            if (m_selectedCategoryId) {
                const int at = positionOfSelected();
                if (at >= 0) {
                    m_categoryCursor = at;
                }
            }
            rebuild();
            afterFrame([this] { autoSelectCategory(); });
        }
        if (m_inputs.selectedItem != old.selectedItem) {
            const bool now = isFavoritesItem(m_inputs.selectedItem);
            if (now && !isFavoritesItem(old.selectedItem)) {
                m_favoritesMode = true;
            } else if (!now) {
                m_favoritesMode = false;
            }
            if (favoritesShowing()) {
                const UiRows content = contentRows(m_inputs.selectedItem->value(QStringLiteral("content")));
                if (isRefreshRequest(m_inputs.selectedItem)) {
                    const QString fallback = m_spec.categoryKey(m_categoryCursor);
                    FocusRegistry::instance().restoreNumberedFocus([fallback] { return fallback; },
                                                                   int(content.size()),
                                                                   m_spec.prefix + QStringLiteral("_content_"));
                } else if (!content.isEmpty()) {
                    resetGridPosition(*m_grid);
                    emit gridReset();
                    focusAfterFrame(m_spec.contentKey(0));
                }
            }
            rebuild();
        } else if (m_inputs.favoritesLoading != old.favoritesLoading) {
            rebuild();
        }
    } catch (...) {
        logDroppedFailure(QStringLiteral("Browsing tab inputs"));
    }
}

void VodSection::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    disconnect(m_catalogueListener);
    disconnect(m_favoritesListener);
    m_searchDebounce.reset();
    disposeCategoryScroll();
}

void VodSection::rebuild() {
    if (m_closed) {
        return;
    }
    m_categoryList->configureFocusList(int(m_categories.size()), m_categoryList->itemExtent(),
                                       m_categoryList->trailingExtent());
    emit changed();
}

void VodSection::afterFrame(std::function<void()> step) {
    QPointer self(this);
    kvio::afterFrame(this, [self, step = std::move(step)] {
        if (self && self->isOpen()) {
            step();
        }
    });
}

void VodSection::listenToCatalogue() {
    disconnect(m_catalogueListener);
    m_observedCatalogue = m_inputs.catalogue;
    if (m_observedCatalogue) {
        m_catalogueListener = connect(m_observedCatalogue.data(), &CatalogRepository::catalogChanged, this,
                                      [this](bool) { onCatalogChanged(); });
    }
}

void VodSection::listenToFavorites() {
    disconnect(m_favoritesListener);
    m_listenedFavorites = m_inputs.favorites;
    if (m_listenedFavorites) {
        m_favoritesListener = connect(m_listenedFavorites.data(), &FavoritesManager::changeCountChanged, this,
                                      [this] { startDetached(reloadFavoriteIds()); });
    }
}

void VodSection::onCatalogChanged() {
    if (!isOpen()) {
        return;
    }
    if (m_selectedCategoryId && !m_loading) {
        const QString id = *m_selectedCategoryId;
        if (m_spec.series && m_loadError && !favoritesShowing()) {
            if (!m_retrying) {
                startDetached(loadTitles(id, true));
            }
        } else {
            startDetached(refreshOpenCategory(id));
        }
    }
    if (!m_spec.series) {
        return;
    }
    // Series arrived: a category that loaded while there were none loads again.
    if (!m_selectedCategoryId) {
        autoSelectCategory();
    } else if (m_seriesCountAtLoad == 0 && m_inputs.catalogue &&
               m_inputs.catalogue->countSectionTitles(m_spec.sectionType) > 0 && !m_loading && m_titles->isEmpty() &&
               !favoritesShowing()) {
        startDetached(loadTitles(*m_selectedCategoryId, true));
    }
}

void VodSection::rebuildCategoryList() {
    const UiRows& source = m_inputs.sectionCategories;
    UiRows out;
    for (const UiRow& entry : source) {
        if (rowText(entry, "type") == kFavorites) {
            out.append(entry);
        }
    }
    out.append(UiRow{{QStringLiteral("id"), kAll},
                     {QStringLiteral("title"), translate(m_spec.allTitleKey)},
                     {QStringLiteral("type"), kVirtual}});
    out.append(UiRow{{QStringLiteral("id"), kRecent},
                     {QStringLiteral("title"), translate(u"section.recent")},
                     {QStringLiteral("type"), kVirtual}});
    for (const UiRow& entry : source) {
        if (isProviderEntry(entry)) {
            out.append(entry);
        }
    }
    if (!m_searchQuery.isEmpty()) {
        UiRows kept;
        for (const UiRow& entry : std::as_const(out)) {
            if (rowText(entry, "title").toLower().contains(m_searchQuery)) {
                kept.append(entry);
            }
        }
        out = kept;
    }
    m_categories = out;
}

int VodSection::positionOfSelected() const {
    if (!m_selectedCategoryId) {
        return -1;
    }
    for (int i = 0; i < m_categories.size(); ++i) {
        if (rowText(m_categories[i], "type") != kFavorites && rowText(m_categories[i], "id") == *m_selectedCategoryId) {
            return i;
        }
    }
    return -1;
}

int VodSection::positionOfSelectedOr(int fallback) const {
    const int at = positionOfSelected();
    return at >= 0 ? at : fallback;
}

bool VodSection::favoritesShowing() const {
    return m_favoritesMode && isFavoritesItem(m_inputs.selectedItem);
}

bool VodSection::seriesCatalogueEmpty() const {
    return !m_inputs.catalogue || m_inputs.catalogue->countSectionTitles(m_spec.sectionType) == 0;
}

// ---- what the views read ----

RowList VodSection::favoritesTitles() {
    const UiRows content = contentRows(m_inputs.selectedItem->value(QStringLiteral("content")));
    if (content.constData() != m_favoritesSource.constData() || content.size() != m_favoritesSource.size() ||
        !m_favoritesSeen) {
        m_favoritesSeen = true;
        m_favoritesSource = content;
        auto titles = std::make_shared<RowVector>();
        auto rows = std::make_shared<RowVector>();
        for (const UiRow& favorite : content) {
            std::shared_ptr<CatalogRow> raw = CatalogRow::fromJson(QJsonObject::fromVariantMap(favorite));
            if (!raw) {
                continue;
            }
            titles->append(titleItemOf(*raw, m_spec.series));
            rows->append(std::move(raw));
        }
        m_favoritesTitles = std::move(titles);
        m_favoritesRows = std::move(rows);
    }
    return m_favoritesTitles;
}

RowList VodSection::displayedList() {
    if (favoritesShowing()) {
        return favoritesTitles();
    }
    QPointer self(this);
    const RowList sorted = sortedView(m_sortedViews, m_titles, sortModeFor(m_spec.sectionType), [self] {
        if (self && self->isOpen()) {
            self->rebuild();
        }
    });
    return sorted ? sorted : emptyList();
}

QVariantMap VodSection::fullItemOf(const CatalogRow& shown, int displayIndex) const {
    const bool favorites = favoritesShowing();
    const RowList& titles = favorites ? m_favoritesTitles : m_titles;
    const RowList& rows = favorites ? m_favoritesRows : m_titleRows;
    int at = -1;
    if (displayIndex >= 0 && displayIndex < titles->size() && titles->at(displayIndex).get() == &shown) {
        at = displayIndex; // the provider's order is on screen
    } else {
        if (m_rowIndexFor != titles) {
            m_rowIndex.clear();
            m_rowIndex.reserve(titles->size());
            for (int i = 0; i < titles->size(); ++i) {
                m_rowIndex.insert(titles->at(i).get(), i);
            }
            m_rowIndexFor = titles;
        }
        at = m_rowIndex.value(&shown, -1);
    }
    const CatalogRow* raw = at >= 0 && at < rows->size() ? rows->at(at).get() : nullptr;
    QVariantMap map = mapOfRows(raw, &shown);
    map.insert(QStringLiteral("display"), displayTitle(const_cast<CatalogRow*>(&shown)));
    return map;
}

bool VodSection::loadingShown() {
    if (favoritesShowing()) {
        return m_inputs.favoritesLoading;
    }
    return m_loading || m_sortedViews.isPending(sortModeFor(m_spec.sectionType));
}

bool VodSection::sortEnabled() const {
    return !favoritesShowing() && m_titles->size() >= 2;
}

QString VodSection::headerTitle() const {
    if (favoritesShowing()) {
        const QString title = rowText(*m_inputs.selectedItem, "title");
        return title.isEmpty() ? translate(u"menu.favorites") : title;
    }
    if (!m_selectedCategoryId) {
        return translate(u"section.select_category");
    }
    if (*m_selectedCategoryId == kAll) {
        return translate(m_spec.allTitleKey);
    }
    if (*m_selectedCategoryId == kRecent) {
        return translate(u"section.recent");
    }
    for (const UiRow& entry : m_inputs.sectionCategories) {
        if (rowText(entry, "type") != kFavorites && rowText(entry, "id") == *m_selectedCategoryId) {
            const QString title = rowText(entry, "title");
            return title.isEmpty() ? m_spec.headerFallback : title;
        }
    }
    return m_spec.headerFallback;
}

std::optional<QString> VodSection::countLine() {
    if (m_loading && !favoritesShowing()) {
        return std::nullopt;
    }
    const qsizetype n = displayedList()->size();
    if (n == 0) {
        return std::nullopt;
    }
    return translate(n == 1 ? u"section.one_title" : u"section.n_titles", {{QStringLiteral("n"), QString::number(n)}});
}

bool VodSection::isSelectedEntry(const UiRow& entry) const {
    const bool favoritesEntry = rowText(entry, "type") == kFavorites;
    if (favoritesShowing()) {
        return favoritesEntry;
    }
    return !favoritesEntry && m_selectedCategoryId && rowText(entry, "id") == *m_selectedCategoryId;
}

std::optional<qint64> VodSection::categoryEntryCount(const UiRow& entry) const {
    if (rowText(entry, "type") == kFavorites || !m_inputs.catalogue) {
        return std::nullopt;
    }
    const int total = m_inputs.catalogue->countSectionTitles(m_spec.sectionType);
    if (total == 0) {
        return std::nullopt;
    }
    const QString id = rowText(entry, "id");
    if (id == kAll || id == kRecent) {
        if (isParentalFilterActive()) {
            return std::nullopt;
        }
        return id == kAll ? total : std::min(total, 200);
    }
    return m_inputs.catalogue->categoryItemCounts(m_spec.sectionType).value(id, 0);
}

int VodSection::realCategoryCount() const {
    return int(std::count_if(m_categories.begin(), m_categories.end(), isProviderEntry));
}

// ---- choosing and loading ----

void VodSection::autoSelectCategory() {
    if (!isOpen() || m_selectedCategoryId || m_categories.isEmpty() || (m_spec.series && m_userChoseCategory)) {
        return;
    }
    const QString scope = catalogScope();
    int at = -1;
    for (int i = 0; i < m_categories.size(); ++i) {
        // A locked category is never opened behind the user's back.
        if (isProviderEntry(m_categories[i]) &&
            !ParentalStore::instance().isLockedNow(scope, m_spec.lockSection, rowText(m_categories[i], "id"))) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        return;
    }
    const QString id = rowText(m_categories[at], "id");
    debugLog(QStringLiteral("Browsing tab %1: opens its first category").arg(m_spec.prefix));
    m_selectedCategoryId = id;
    m_categoryCursor = at;
    m_loading = true;
    m_titles = emptyList();
    m_titleRows = emptyList();
    rebuild();
    afterFrame([this, at] { m_categoryList->selectListIndexQuietly(at); });
    startDetached(loadTitles(id));
}

void VodSection::selectCategoryAt(int index) {
    if (index < 0 || index >= m_categories.size()) {
        return;
    }
    const UiRow entry = m_categories[index];
    if (rowText(entry, "type") == kFavorites) {
        m_favoritesMode = true;
        rebuild();
        if (m_inputs.openCategory) {
            m_inputs.openCategory(entry);
        }
        return;
    }
    startDetached(selectCategory(entry, index));
}

QCoro::Task<> VodSection::selectCategory(UiRow entry, int index) {
    QPointer self(this);
    if (m_spec.series) {
        m_userChoseCategory = true;
    }
    const QString id = rowText(entry, "id");
    if (isProviderEntry(entry) && m_inputs.unlockCategory) {
        // A refused PIN changes nothing.
        const bool unlocked = co_await m_inputs.unlockCategory(id);
        if (!self || !isOpen() || !unlocked) {
            co_return;
        }
    }
    const bool favoritesWereShowing = m_favoritesMode || isFavoritesItem(m_inputs.selectedItem);
    m_favoritesMode = false;
    m_selectedCategoryId = id;
    m_categoryCursor = std::clamp(index, 0, std::max(0, int(m_categories.size()) - 1));
    m_loading = true;
    m_titles = emptyList();
    m_titleRows = emptyList();
    rebuild();
    resetGridPosition(*m_grid);
    emit gridReset();
    startDetached(loadTitles(id));
    if (favoritesWereShowing && m_inputs.leaveFavorites) {
        m_inputs.leaveFavorites();
    }
}

QCoro::Task<RowList> VodSection::loadCategoryRows(QString id) {
    CatalogRepository* catalogue = m_inputs.catalogue;
    if (!catalogue) {
        throw CatalogFailure(QStringLiteral("unknown"));
    }
    co_return co_await catalogue->loadCategoryItems(std::move(id), m_spec.sectionType);
}

QCoro::Task<std::optional<VodSection::NormalisedTitles>> VodSection::normaliseItems(RowList rows) {
    QPointer self(this);
    const bool series = m_spec.series;
    auto titles = std::make_shared<RowVector>();
    auto kept = std::make_shared<RowVector>();
    const qsizetype n = rows ? rows->size() : 0;
    titles->reserve(n);
    kept->reserve(n);
    for (qsizetype start = 0; start < n; start += kNormaliseSlice) {
        if (start > 0) {
            co_await nextLoopTurn();
            if (!self || m_closed) {
                co_return std::nullopt;
            }
        }
        const qsizetype end = std::min(n, start + kNormaliseSlice);
        for (qsizetype i = start; i < end; ++i) {
            const RowPtr& raw = rows->at(i);
            if (!raw) {
                continue;
            }
            titles->append(titleItemOf(*raw, series));
            kept->append(raw);
        }
    }
    co_return NormalisedTitles{std::move(titles), std::move(kept)};
}

QCoro::Task<> VodSection::loadTitles(QString id, bool silent, std::optional<bool> focusFirst) {
    QPointer self(this);
    const int sequence = ++m_loadSequence;
    if (m_spec.series && !silent && m_loadError && isOpen()) {
        m_loadError = false;
        rebuild();
    }
    std::optional<NormalisedTitles> titles;
    bool failed = false;
    try {
        const RowList rows = co_await loadCategoryRows(id);
        if (!self || m_closed) {
            co_return;
        }
        titles = co_await normaliseItems(rows);
    } catch (...) {
        failed = true;
        logDroppedFailure(QStringLiteral("Browsing tab category load"));
    }
    if (!self || !isOpen() || sequence != m_loadSequence) {
        co_return;
    }
    m_loading = false;
    if (m_spec.series) {
        m_seriesCountAtLoad = m_inputs.catalogue ? m_inputs.catalogue->countSectionTitles(m_spec.sectionType) : 0;
    }
    if (failed || !titles) {
        m_loadError = m_spec.series;
        rebuild();
        co_return;
    }
    m_titles = titles->titles;
    m_titleRows = titles->rows;
    m_loadError = false;
    rebuild();
    resetGridPosition(*m_grid);
    emit gridReset();
    if (!m_titles->isEmpty() && focusFirst.value_or(!silent)) {
        focusAfterFrame(m_spec.contentKey(0));
    }
}

QCoro::Task<> VodSection::refreshOpenCategory(QString id) {
    QPointer self(this);
    const int sequence = ++m_loadSequence;
    const CatalogSort modeAtStart = sortModeFor(m_spec.sectionType);
    try {
        const RowList rows = co_await loadCategoryRows(id);
        if (!self || m_closed) {
            co_return;
        }
        const std::optional<NormalisedTitles> refreshed = co_await normaliseItems(rows);
        if (!self || m_closed || !refreshed) {
            co_return;
        }
        const RowList normalised = refreshed->titles;
        RowList ordered;
        if (modeAtStart != CatalogSort::provider) {
            const QList<int> order = co_await sortOrderInBackground(normalised, modeAtStart);
            if (!self || m_closed) {
                co_return;
            }
            auto sorted = std::make_shared<RowVector>();
            sorted->reserve(order.size());
            for (int i : order) {
                sorted->append(normalised->at(i));
            }
            ordered = std::move(sorted);
        }
        if (!isOpen() || sequence != m_loadSequence || m_selectedCategoryId != id) {
            co_return;
        }
        const CatalogSort modeNow = sortModeFor(m_spec.sectionType);
        const bool unchanged = modeAtStart == modeNow;
        if (favoritesShowing()) {
            if (ordered && unchanged) {
                seedSortedView(m_sortedViews, normalised, modeNow, ordered);
            }
            m_titles = normalised;
            m_titleRows = refreshed->rows;
            rebuild();
            co_return;
        }
        const RowList shownBefore = sortedView(m_sortedViews, m_titles, modeNow);
        const RowList oldOrder = shownBefore ? shownBefore : m_titles;
        const RowList newOrder = unchanged && ordered ? ordered : normalised;
        const int index = keepSelectionById(oldOrder, m_grid->selectedIndex(), newOrder);
        const bool hadFocus = isGridFocused(*m_grid);
        if (ordered && unchanged) {
            seedSortedView(m_sortedViews, normalised, modeNow, ordered);
        }
        m_titles = normalised;
        m_titleRows = refreshed->rows;
        // Before the views read the new list, so the grid keeps the title in view.
        setGridSelection(index, int(newOrder->size()), hadFocus);
        rebuild();
    } catch (...) {
        // The titles on screen stay as they were.
        logDroppedFailure(QStringLiteral("Browsing tab refresh"));
    }
}

QCoro::Task<> VodSection::retryOpenCategory() {
    QPointer self(this);
    if (!m_selectedCategoryId || m_retrying) {
        co_return;
    }
    const QString id = *m_selectedCategoryId;
    m_retrying = true;
    rebuild();
    if (QPointer<CatalogRepository> catalogue = m_inputs.catalogue) {
        try {
            co_await catalogue->ensureListForType(m_spec.sectionType);
        } catch (...) {
            // The reload below decides what is shown.
            logDroppedFailure(QStringLiteral("Browsing tab retry"));
        }
    }
    if (!self || !isOpen()) {
        co_return;
    }
    co_await loadTitles(id, true, true);
    if (!self || !isOpen()) {
        co_return;
    }
    m_retrying = false;
    rebuild();
}

QCoro::Task<> VodSection::reloadFavoriteIds() {
    QPointer self(this);
    const int sequence = ++m_favoritesSequence;
    QPointer<FavoritesManager> favorites = m_inputs.favorites;
    if (!favorites) {
        co_return;
    }
    QSet<QString> ids = co_await favorites->idsOfFavoriteType(m_spec.sectionType);
    if (!self || !isOpen() || sequence != m_favoritesSequence) {
        co_return;
    }
    if (ids != m_favoriteIds) {
        m_favoriteIds = std::move(ids);
        emit favoriteIdsChanged();
    }
}

// ---- the category search ----

void VodSection::setCategorySearchText(const QString& text) {
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    scheduleCategoryFilter();
}

void VodSection::scheduleCategoryFilter() {
    m_searchDebounce = m_clock.after(kSearchDebounce, [this] { applyCategoryFilter(); });
}

void VodSection::applyCategoryFilter() {
    m_searchDebounce.reset();
    if (!isOpen()) {
        return;
    }
    const QString query = m_searchText.toLower().trimmed();
    if (query == m_searchQuery) {
        return;
    }
    m_searchQuery = query;
    rebuildCategoryList();
    const int at = positionOfSelected();
    if (at >= 0) {
        m_categoryCursor = at;
    }
    m_categoryList->resetListSelection();
    rebuild();
}

void VodSection::submitCategoryFilter() {
    applyCategoryFilter();
    if (isOpen() && !m_categories.isEmpty()) {
        m_categoryList->selectListIndex(0);
    }
}

// ---- sorting ----

QCoro::Task<> VodSection::openSortSheet() {
    QPointer self(this);
    const CatalogSort current = sortModeFor(m_spec.sectionType);
    std::optional<CatalogSort> chosen;
    if (m_hooks.chooseSort) {
        chosen = co_await m_hooks.chooseSort(current);
    } else if (QWidget* host = m_host) {
        const ChoiceOptions options{{int(CatalogSort::provider), translate(u"sort.default")},
                                    {int(CatalogSort::recent), translate(u"sort.recent")},
                                    {int(CatalogSort::az), translate(u"sort.az")},
                                    {int(CatalogSort::za), translate(u"sort.za")},
                                    {int(CatalogSort::year), translate(u"sort.year")},
                                    {int(CatalogSort::rating), translate(u"sort.rating")}};
        const std::optional<QVariant> value =
            co_await showChoiceSheet(host, translate(u"sort.title"), options, int(current),
                                     m_spec.sortKey() + QStringLiteral("_pick"), m_spec.sortKey());
        if (value && value->isValid()) {
            chosen = CatalogSort(value->toInt());
        }
    }
    if (!self || !isOpen() || !chosen || *chosen == sortModeFor(m_spec.sectionType)) {
        co_return;
    }
    setSortMode(*chosen);
    resetGridPosition(*m_grid);
    emit gridReset();
    rebuild();
}

void VodSection::setSortMode(CatalogSort mode) {
    resetSortModesOnScopeChange();
    setSortModeFor(m_spec.sectionType, mode);
}

// ---- titles ----

void VodSection::recordOpening(const QVariantMap& item) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    const QString id = rowText(item, "id");
    entry["type"] = m_spec.series ? "series" : "movie";
    entry["title"] = firstText(item, {"title", "name"}).toStdString();
    entry["image"] = firstText(item, {"icon", "stream_icon"}).toStdString();
    entry["stream_id"] = id.toStdString();
    if (m_spec.series) {
        entry["serie_id"] = id.toStdString();
        entry["container"] = "mp4";
    } else {
        const QString container = rowText(item, "container");
        entry["container"] = (container.isEmpty() ? QStringLiteral("mp4") : container).toStdString();
    }
    if (m_hooks.recordHistory) {
        m_hooks.recordHistory(std::move(entry));
        return;
    }
    static const WatchHistoryService history;
    startDetached(history.record(std::move(entry)));
}

QCoro::Task<> VodSection::openTitle(QVariantMap item, int index) {
    QPointer self(this);
    recordOpening(item);
    const QString id = rowText(item, "id");
    RouteView* route = m_inputs.openDetail ? m_inputs.openDetail(item, id) : nullptr;
    if (!route) {
        co_return;
    }
    co_await route->result();
    if (!self || !isOpen()) {
        co_return;
    }
    startDetached(reloadFavoriteIds());
    afterFrame([this, index] {
        QWidget* focus = QApplication::focusWidget();
        const bool inside = m_host && focus && m_host->isAncestorOf(focus);
        if (!inside && index < m_grid->itemCount) {
            m_grid->selectGridIndex(index);
        }
    });
}

QCoro::Task<> VodSection::toggleTitleFavorite(QVariantMap item) {
    QPointer self(this);
    const QString id = rowText(item, "id");
    if (id.isEmpty()) {
        co_return;
    }
    QString name = firstText(item, {"title", "name"});
    if (name.isEmpty()) {
        name = translate(u"common.untitled");
    }
    const bool favorite = m_favoriteIds.contains(id);
    ConfirmDialogRequest request;
    request.id = (m_spec.series ? QStringLiteral("fav_series_") : QStringLiteral("fav_movie_")) + id;
    request.title = favorite ? translate(u"fav.remove_q") : translate(u"fav.add_q");
    request.message = name;
    request.confirmLabel = favorite ? translate(u"fav.remove") : translate(u"fav.add");
    request.cancelLabel = translate(u"common.cancel");
    request.danger = favorite;
    bool confirmed = false;
    if (m_hooks.confirm) {
        confirmed = co_await m_hooks.confirm(request);
    } else if (QWidget* host = m_host) {
        confirmed = co_await showConfirmDialog(host, request);
    }
    if (!self || !confirmed || !isOpen()) {
        co_return;
    }
    const nlohmann::ordered_json json = rowJson(item);
    const FavoriteTarget target = m_spec.series ? favoriteTargetFromSeries(json) : favoriteTargetFromMovie(json);
    if (!isValidFavoriteKey(target)) {
        co_return;
    }
    const bool wasFavorite = m_favoriteIds.contains(target.contentId);
    const QSet<QString> before = m_favoriteIds;
    if (wasFavorite) {
        m_favoriteIds.remove(target.contentId);
    } else {
        m_favoriteIds.insert(target.contentId);
    }
    emit favoriteIdsChanged();
    const FavoriteFlip flip = co_await flipFavorite(m_inputs.favorites, target, wasFavorite);
    if (!self || !isOpen()) {
        co_return;
    }
    if (flip.ok) {
        if (m_hooks.toggledToast) {
            m_hooks.toggledToast(!wasFavorite, flip.name);
        } else {
            showFavoriteToggledToast(m_host, !wasFavorite, flip.name);
        }
        co_return;
    }
    m_favoriteIds = before;
    emit favoriteIdsChanged();
    if (m_hooks.toast) {
        m_hooks.toast(flip.error.value_or(translate(u"fav.update_failed")), KvToastTone::error);
    } else {
        showFavoriteErrorToast(m_host, flip.error);
    }
}

// ---- focus ----

void VodSection::focusAfterFrame(const QString& key) {
    afterFrame([this, key] {
        QWidget* focus = QApplication::focusWidget();
        const bool inside = m_host && focus && m_host->isAncestorOf(focus);
        // The focus is never taken from outside the tab (the tab bar, a dialog).
        if (inside || !FocusRegistry::instance().lastFocusedKey()) {
            FocusRegistry::instance().focusByKeyWhenIdle(key);
        }
    });
}

bool VodSection::moveFocusToCategories() {
    if (panelWidth() > 0 && !m_categories.isEmpty()) {
        m_categoryList->selectListIndex(m_categoryList->selectedIndex());
        return true;
    }
    return false;
}

bool VodSection::enterGrid() {
    if (m_grid->itemCount == 0 || displayedList()->isEmpty()) {
        return false;
    }
    m_grid->selectGridIndex(m_grid->selectedIndex());
    return true;
}

bool VodSection::focusSectionEntry() {
    if (!isOpen()) {
        return false;
    }
    const bool gridEmpty = displayedList()->isEmpty();
    if (m_gridFocused && !gridEmpty) {
        m_grid->selectGridIndex(m_grid->selectedIndex());
        return true;
    }
    if (panelWidth() > 0 && !m_categories.isEmpty()) {
        m_categoryList->selectListIndex(positionOfSelectedOr(m_categoryList->selectedIndex()));
        return true;
    }
    if (gridEmpty) {
        return focusByKey(m_spec.searchKey());
    }
    m_grid->selectGridIndex(m_grid->selectedIndex());
    return true;
}

void VodSection::onCategoryRowFocused(int index) {
    m_gridFocused = false;
    if (!isTelevision(m_host) && index != m_categoryCursor) {
        m_categoryCursor = index;
        emit categoryCursorChanged(index);
    }
}

void VodSection::setGridSelection(int index, int count, bool hadFocus) {
    m_grid->setSelectedIndex(index);
    if (!hadFocus) {
        return;
    }
    afterFrame([this, index, count] {
        if (count > 0) {
            m_grid->selectGridIndex(index);
        } else if (!moveFocusToCategories()) {
            focusByKey(m_spec.tabKey);
        }
    });
}

} // namespace kvio

#include "moc_vod_section.cpp"
