#pragma once

#include "catalog/catalog_row.h"
#include "catalog/category_channel_cache.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kvio {

class BulkLists;
class CatalogDiskCache;
class CategoryIndexes;
class ProviderActionCache;

// The channels of the live categories last opened, with the first live
// category kept apart: its rows come from the live list when that is newer,
// and are written to their own file for the next start.
class LiveCategoryCache {
public:
    LiveCategoryCache(ProviderActionCache& actions, CatalogDiskCache& disk, BulkLists& lists, CategoryIndexes& indexes);

    std::optional<QString> firstLiveCategoryId() const;
    CategoryChannelCache& categoryChannelCache() { return m_categoryChannelCache; }
    const CategoryChannelCache& categoryChannelCache() const { return m_categoryChannelCache; }
    // Stores rows of a category; the first live category's rows are also
    // scheduled for its file when writing is allowed.
    void putCategoryChannels(const QString& categoryId, RowList rows, const QDateTime& fetchedAt,
                             bool allowWrite = true);
    // The category's rows in the live list; null while the list is empty.
    RowList bulkCategoryChannels(const QString& categoryId) const;
    void seedFirstLiveCategory();
    // The category's rows as last stored or else from the live list, whichever is newer.
    RowList cachedLiveCategoryChannels(const QString& categoryId) const;

private:
    ProviderActionCache& m_actions;
    CatalogDiskCache& m_disk;
    BulkLists& m_lists;
    CategoryIndexes& m_indexes;
    CategoryChannelCache m_categoryChannelCache;
};

} // namespace kvio
