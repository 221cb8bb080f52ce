#pragma once

#include "catalog/catalog_row.h"
#include "catalog/catalog_scope.h"
#include "catalog/category_indexes.h"
#include "core/shared_task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace kvio {

class BulkLists;
class CatalogContext;
class LiveCategoryCache;
class ProviderActionCache;

// The category of a favourite: its id and name when the catalogue knows them.
struct ResolvedFavoriteCategory {
    std::optional<QString> categoryId;
    std::optional<QString> categoryName;
};

using RowsById = QHash<QString, RowPtr>;

// The repository's read side: lists and counts by type, an item's categories,
// rows by id, search lists and details. What walks a whole list is memoised
// against the list's signature.
class CatalogQueries {
public:
    CatalogQueries(const CatalogContext& context, ProviderActionCache& actions, BulkLists& lists,
                   LiveCategoryCache& liveCache, const CategoryIndexes& indexes);

    int countSectionTitles(const QString& type) const;
    QCoro::Task<RowList> loadMovieList();
    QCoro::Task<RowList> loadSeriesList();
    QCoro::Task<RowList> loadCategoryList(QString action);
    QCoro::Task<RowList> loadLiveCategories();
    QCoro::Task<RowList> loadVodCategories();
    QCoro::Task<RowList> loadSeriesCategories();
    QHash<QString, int> categoryItemCounts(const QString& type);
    bool hasLiveCategoryRows(const QString& categoryId) const;

    QStringList categoryNamesOfItem(const QString& type, const CatalogRow& row);
    ResolvedFavoriteCategory resolveFavoriteCategory(const QString& type, const std::optional<QString>& id) const;
    std::optional<RowsById> catalogueRowsByIds(const QString& type, const QSet<QString>& ids) const;
    RowPtr findCatalogRecord(const QString& streamId) const;

    // The search overlay's items of a section, made once per list. A large
    // list's are made in pieces on later turns of the loop: until they are,
    // the section's earlier items answer (none at first).
    RowList pickSectionList(const QString& type);
    RowList buildSearchItems(const RowList& rows, const QString& section) const;
    static constexpr qsizetype kSearchSlice = 4000;
    QCoro::Task<RowList> loadLiveForSearch();
    QCoro::Task<RowList> loadMoviesForSearch();
    QCoro::Task<RowList> loadSeriesForSearch();

    QCoro::Task<QJsonObject> fetchMovieInfo(QString vodId);
    QCoro::Task<QJsonObject> fetchSeriesInfo(QString seriesId);
    QCoro::Task<std::optional<QJsonObject>> refreshSeriesInfo(QString seriesId);

private:
    struct Counts {
        ListSignature signature;
        QHash<QString, int> counts;
    };
    struct Names {
        ListSignature signature;
        QHash<QString, QString> names;
    };
    struct SearchList {
        RowList categories; // held, so its identity cannot be reused
        RowList items;
        ListSignature signature;
    };

    RowList cachedCategoryList(const QString& action) const;
    RowList sectionRows(const QString& type, QString* section) const;
    RowList knownSearchList(const QString& section, const RowList& rows) const;
    void rememberSearchList(const QString& section, SearchList list);
    QCoro::Task<RowList> searchListFor(QString section, RowList rows);
    QCoro::Task<RowList> buildSearchListInPieces(QString section, RowList rows);
    QCoro::Task<RowList> loadForSearch(QString action, QString section, QString what);
    QCoro::Task<std::optional<QJsonObject>> refreshSeriesInfoOnce(QString seriesId);

    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    BulkLists& m_lists;
    LiveCategoryCache& m_liveCache;
    const CategoryIndexes& m_indexes;
    std::map<QString, Counts> m_categoryCountsMemo;
    std::map<QString, Names> m_categoryNamesMemo;
    std::map<QString, SearchList> m_searchListMemo;
    std::map<QString, SharedTask<RowList>> m_searchBuilds;
    std::map<QString, SharedTask<std::optional<QJsonObject>>> m_pendingRequests;
};

// "get_series_info?series_id=" and the id: the key fetchAction keeps its answer under.
QString seriesInfoCacheKey(const QString& seriesId);

} // namespace kvio
