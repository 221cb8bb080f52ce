/*
 * Holds the category lists of the tabs and the one opened category, and calls m_context.rebuild()
 * after changing them. openCategoryItem publishes an empty selection marked as loading, waits for
 * the catalogue, then publishes the rows or an error. Favourites rows take a path of their own
 * through the loader made in watchFavorites, and that path runs again when the loader reports a
 * change. A wait can outlast this object, the screen or the selected tab, so the coroutines check
 * again after it before they write.
 */
#include "screens/main/main_category_content.h"

#include "catalog/catalog_scope.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "library/favorites_category_loader.h"
#include "library/favorites_manager.h"
#include "screens/main/category_rows.h"
#include "screens/main/main_nav.h"
#include "screens/main/main_state_context.h"
#include "screens/main/main_tab_navigator.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kvio {

namespace {

// Crosses from the JSON library's type to Qt's by way of JSON text. A value that is no object
// gives an empty row, and the key order is lost because the map sorts its keys.
UiRow uiRowOf(const OrderedJson& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}

// The way back, again through text, for handing a row to the favourites loader. The keys come out
// in the map's sorted order.
OrderedJson orderedJsonOf(const UiRow& row) {
    return OrderedJson::parse(
        QJsonDocument(QJsonObject::fromVariantMap(row)).toJson(QJsonDocument::Compact).toStdString());
}

bool isFavoritesRow(const UiRow& row) {
    return rowText(row, "type") == QLatin1String("favorites");
}

} // namespace

MainCategoryContent::MainCategoryContent(MainStateContext& context, const MainTabNavigator& tabs, QObject* parent)
    : QObject(parent), m_context(context), m_tabs(tabs) {
    // Each tab id gets an entry, so readers of tabCategories() find an empty list rather than a
    // missing key before the first lists arrive.
    for (const QString& id : main_tabs::tabIds()) {
        m_tabCategories.insert(id, {});
    }
}

MainCategoryContent::~MainCategoryContent() = default;

// The second callback leads back into loadFavoritesCategory with refresh set, provided the changed
// category is the one on screen.
void MainCategoryContent::watchFavorites(FavoritesManager* favorites) {
    m_favoritesLoader = new FavoritesCategoryLoader(
        favorites, [this](const QString& streamId) { return m_context.liveAddress(streamId); },
        [this](const OrderedJson& category) { onFavoritesCategoryChanged(uiRowOf(category)); }, this);
}

void MainCategoryContent::dispose() {
    if (m_favoritesLoader) {
        m_favoritesLoader->disposeFavoritesCategoryLoader();
        // Deleting the loader clears the QPointer, so a second dispose() does nothing and a later
        // favourites load stops before it asks for a page.
        delete m_favoritesLoader.data();
    }
}

// Both lookups go through value(), so an index outside the tab ids yields a default id instead of
// an assertion, and an id without an entry yields an empty list.
UiRows MainCategoryContent::categoriesOfTab(int tab) const {
    return m_tabCategories.value(main_tabs::tabIds().value(tab));
}

void MainCategoryContent::applyCategoryLists(RowList live, RowList vod, RowList series) {
    // Must come before the moves below, which leave the three parameters without their lists.
    m_tabCategories = buildTabCategories(live, vod, series);
    m_liveCategories = std::move(live);
    m_vodCategories = std::move(vod);
    m_seriesCategories = std::move(series);
    m_context.rebuild();
}

// An empty id list means no order was given for that section, and its list stays as it is.
void MainCategoryContent::applyCategoryOrder(const QStringList& liveIds, const QStringList& vodIds,
                                             const QStringList& seriesIds) {
    if (!liveIds.isEmpty()) {
        m_liveCategories = reorderCategories(m_liveCategories, liveIds);
    }
    if (!vodIds.isEmpty()) {
        m_vodCategories = reorderCategories(m_vodCategories, vodIds);
    }
    if (!seriesIds.isEmpty()) {
        m_seriesCategories = reorderCategories(m_seriesCategories, seriesIds);
    }
    // The per-tab lists are derived from these three, so they are built again from the new order
    // before the rebuild shows them.
    m_tabCategories = buildTabCategories(m_liveCategories, m_vodCategories, m_seriesCategories);
    m_context.rebuild();
}

void MainCategoryContent::clearSelectedCategory() {
    if (!m_selectedCategory) {
        return;
    }
    // A favourites category also has a loader to reset and a loading flag to clear.
    // leaveFavoritesCategory does both and its own rebuild, but only while the screen is shown.
    if (isFavoritesRow(*m_selectedCategory)) {
        leaveFavoritesCategory();
        return;
    }
    m_selectedCategory.reset();
    m_context.rebuild();
}

// The row is taken by value because the coroutine goes on using it after the caller's own copy may
// be gone.
QCoro::Task<> MainCategoryContent::openCategoryItem(UiRow row) {
    QPointer self(this);
    const QString type = rowText(row, "type");
    if (type == QLatin1String("favorites")) {
        co_await loadFavoritesCategory(std::move(row));
        co_return;
    }
    if (type != QLatin1String("category")) {
        // Rows of other types carry what they show, so they become the selection unchanged and
        // nothing is loaded.
        m_selectedCategory = row;
        m_context.rebuild();
        co_return;
    }
    if (m_favoritesLoader) {
        m_favoritesLoader->resetFavoritesLoader();
    }
    const QString id = rowText(row, "id");
    const QString title = rowText(row, "title");
    // Remembered before the first wait: the lock section and the content type belong to the tab
    // where the row was opened, and the checks further down compare against it.
    const int tab = m_tabs.selectedTabIndex();
    const bool unlocked = co_await ensureUnlocked(lockSectionOfTab(tab), id);
    // Nothing has been selected yet, so a refused PIN leaves the earlier selection standing.
    if (!self || !unlocked) {
        co_return;
    }
    const QString contentType = contentTypeOfTab(tab);
    // Capturing by reference holds across the waits, as id and title live in the same coroutine
    // frame as the lambda.
    auto selection = [&id, &title](UiRows content) {
        return UiRow{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("content"), QVariant::fromValue(content)},
                     {QStringLiteral("type"), QStringLiteral("category")}};
    };
    // Flag and empty selection go out together before the load, so the title and the loading state
    // can show at once.
    m_categoryLoading.insert(id, true);
    m_selectedCategory = selection({});
    m_context.rebuild();
    try {
        const RowList items = co_await m_context.catalog()->loadCategoryItems(id, contentType);
        if (!self || !m_context.isShown() || tab != m_tabs.selectedTabIndex()) {
            co_return;
        }
        const UiRows rows = shapeCategoryContent(
            items, contentType, [this](const QString& streamId) { return m_context.liveAddress(streamId); });
        m_selectedCategory = selection(rows);
        m_categoryLoading.insert(id, false);
        m_context.rebuild();
    } catch (...) {
        // The same test as after a success, so someone who has moved to another tab gets no toast
        // about the old one.
        if (!self || !m_context.isShown() || tab != m_tabs.selectedTabIndex()) {
            co_return;
        }
        UiRow failed = selection({});
        failed.insert(QStringLiteral("hasError"), true);
        m_selectedCategory = failed;
        m_categoryLoading.insert(id, false);
        m_context.rebuild();
        m_context.toast(translate(u"section.load_failed", {{QStringLiteral("name"), title}}), KvToastTone::error);
    }
}

QCoro::Task<> MainCategoryContent::loadFavoritesCategory(UiRow row, bool refresh) {
    QPointer self(this);
    const int tab = m_tabs.selectedTabIndex();
    const QString id = rowText(row, "id");
    const QString title = rowText(row, "title");
    // A refresh skips this step, so the rows already on screen stay until the new page replaces
    // them.
    if (!refresh) {
        m_categoryLoading.insert(id, true);
        m_selectedCategory = UiRow{{QStringLiteral("id"), id},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("content"), QVariant::fromValue(UiRows{})},
                                   {QStringLiteral("type"), QStringLiteral("favorites")}};
        m_context.rebuild();
    }
    if (!m_favoritesLoader) {
        co_return;
    }
    const std::optional<FavoritesCategoryPage> page =
        co_await m_favoritesLoader->loadFavoritesCategoryPage(orderedJsonOf(row));
    // The page counts only if the same favourites category is still selected in the same tab. A
    // missing page is dropped too.
    if (!self || !page || !m_context.isShown() || tab != m_tabs.selectedTabIndex() || !m_selectedCategory ||
        !isFavoritesRow(*m_selectedCategory) || rowText(*m_selectedCategory, "id") != id) {
        co_return;
    }
    UiRows rows;
    for (const OrderedJson& json : page->rows) {
        rows.append(uiRowOf(json));
    }
    // The title carries the number of rows: "News" with three rows becomes "News (3)". After a
    // failure it stays plain, since the count would mislead.
    UiRow selected{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), page->failed ? title : QStringLiteral("%1 (%2)").arg(title).arg(rows.size())},
        {QStringLiteral("content"), QVariant::fromValue(rows)},
        {QStringLiteral("type"), QStringLiteral("favorites")}};
    if (page->failed) {
        selected.insert(QStringLiteral("hasError"), true);
    }
    if (refresh) {
        selected.insert(QStringLiteral("refresh"), true);
    }
    m_selectedCategory = selected;
    m_categoryLoading.insert(id, false);
    m_context.rebuild();
}

void MainCategoryContent::leaveFavoritesCategory() {
    if (!m_context.isShown() || !m_selectedCategory || !isFavoritesRow(*m_selectedCategory)) {
        return;
    }
    if (m_favoritesLoader) {
        m_favoritesLoader->resetFavoritesLoader();
    }
    // The id is read from the selection, so the flag has to be cleared before the reset.
    m_categoryLoading.insert(rowText(*m_selectedCategory, "id"), false);
    m_selectedCategory.reset();
    m_context.rebuild();
}

void MainCategoryContent::onFavoritesCategoryChanged(const UiRow& pending) {
    if (!m_context.isShown() || !m_selectedCategory || !isFavoritesRow(*m_selectedCategory) ||
        rowText(*m_selectedCategory, "id") != rowText(pending, "id")) {
        return;
    }
    startDetached(loadFavoritesCategory(pending, true));
}

QCoro::Task<bool> MainCategoryContent::ensureUnlocked(QString section, QString id) {
    if (!ParentalStore::instance().isLockedNow(catalogScope(), section, id)) {
        co_return true;
    }
    const MainScreenHooks& hooks = m_context.hooks();
    // Without a way to ask for the PIN, a locked category stays closed.
    if (!hooks.askPin) {
        co_return false;
    }
    co_return co_await hooks.askPin(translate(u"pin.locked_message"));
}

// Returns the rows without touching the selection, so the live player can use it to browse other
// categories as well.
QCoro::Task<UiRows> MainCategoryContent::loadLiveCategoryRows(QString id) {
    QPointer self(this);
    const bool unlocked = co_await ensureUnlocked(QStringLiteral("live"), id);
    if (!self || !unlocked) {
        co_return UiRows{};
    }
    RowList items;
    try {
        items = co_await m_context.catalog()->loadCategoryItems(id, QStringLiteral("live"));
    } catch (const CatalogFailure&) {
        throw;
    } catch (...) {
        debugLog(QStringLiteral("Error loading category content: ") +
                 redactSecrets(errorText(std::current_exception())));
        throw CatalogFailure(QStringLiteral("unknown"));
    }
    if (!self) {
        co_return UiRows{};
    }
    co_return liveChannelRows(items, [this](const QString& streamId) { return m_context.liveAddress(streamId); });
}

QCoro::Task<> MainCategoryContent::loadLiveCategoryManually(QString id, QString title) {
    QPointer self(this);
    try {
        const UiRows rows = co_await loadLiveCategoryRows(id);
        // An empty result, which also stands for a refused PIN, keeps the current selection and
        // shows no message.
        if (!self || rows.isEmpty() || !m_context.isShown()) {
            co_return;
        }
        m_selectedCategory = UiRow{{QStringLiteral("id"), id},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("type"), QStringLiteral("category")},
                                   {QStringLiteral("content"), QVariant::fromValue(rows)}};
        m_context.rebuild();
    } catch (...) {
        if (self && m_context.isShown()) {
            logDroppedFailure(QStringLiteral("Live category"));
            m_context.toast(translate(u"section.error_loading"), KvToastTone::error);
        }
    }
}

} // namespace kvio

#include "moc_main_category_content.cpp"
