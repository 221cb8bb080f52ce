#pragma once

#include "catalog/catalog_row.h"
#include "screens/main/category_rows.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

class FavoritesCategoryLoader;
class FavoritesManager;
class MainStateContext;
class MainTabNavigator;

// The tabs' category lists and the category opened in the current tab: its
// items loaded from the catalogue (a favourites category through the
// favourites), behind the parental PIN where the category is locked.
class MainCategoryContent : public QObject {
    Q_OBJECT

public:
    MainCategoryContent(MainStateContext& context, const MainTabNavigator& tabs, QObject* parent = nullptr);
    ~MainCategoryContent() override;

    // The favourites category follows the favourites from now on.
    void watchFavorites(FavoritesManager* favorites);
    void dispose();

    const QMap<QString, UiRows>& tabCategories() const { return m_tabCategories; }
    UiRows categoriesOfTab(int tab) const;
    const RowList& liveCategories() const { return m_liveCategories; }
    const RowList& vodCategories() const { return m_vodCategories; }
    const RowList& seriesCategories() const { return m_seriesCategories; }
    const std::optional<UiRow>& selectedCategory() const { return m_selectedCategory; }
    bool isCategoryLoading(const QString& id) const { return m_categoryLoading.value(id); }

    void applyCategoryLists(RowList live, RowList vod, RowList series);
    void applyCategoryOrder(const QStringList& liveIds, const QStringList& vodIds, const QStringList& seriesIds);
    QCoro::Task<> openCategoryItem(UiRow row);
    QCoro::Task<> loadFavoritesCategory(UiRow row, bool refresh = false);
    void leaveFavoritesCategory();
    void onFavoritesCategoryChanged(const UiRow& pending);
    // Leaves the opened category (a favourites one through its loader).
    void clearSelectedCategory();
    // The opened category goes without a word (the tab changed).
    void dropSelectedCategory() { m_selectedCategory.reset(); }
    QCoro::Task<bool> ensureUnlocked(QString section, QString id);
    QCoro::Task<UiRows> loadLiveCategoryRows(QString id);
    QCoro::Task<> loadLiveCategoryManually(QString id, QString title);

private:
    MainStateContext& m_context;
    const MainTabNavigator& m_tabs;
    QPointer<FavoritesCategoryLoader> m_favoritesLoader;
    QMap<QString, UiRows> m_tabCategories;
    RowList m_liveCategories;
    RowList m_vodCategories;
    RowList m_seriesCategories;
    std::optional<UiRow> m_selectedCategory;
    QHash<QString, bool> m_categoryLoading;
};

} // namespace kvio
