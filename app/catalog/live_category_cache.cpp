/*
 * Answers which channels a live category has by weighing two sources: rows stored for that
 * category alone and the category's part of the bulk live list. Both carry a time, and the newer
 * one wins. The first live category is also scheduled for saving to disk, either when its rows are
 * stored or when it is seeded from a live list that has arrived.
 */
#include "catalog/live_category_cache.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/category_indexes.h"
#include "catalog/provider_action_cache.h"
#include "catalog/repository_helpers.h"

namespace kvio {

using repository_helpers::emptyRows;

namespace a = catalog_actions;

LiveCategoryCache::LiveCategoryCache(ProviderActionCache& actions, CatalogDiskCache& disk, BulkLists& lists,
                                     CategoryIndexes& indexes)
    : m_actions(actions), m_disk(disk), m_lists(lists), m_indexes(indexes) {}

std::optional<QString> LiveCategoryCache::firstLiveCategoryId() const {
    const auto categories = m_actions.cachedResponse(a::kLiveCategories);
    if (!categories || !categories->isList()) {
        return std::nullopt;
    }
    // Provider order decides which category is first; empty rows and categories without an id are
    // passed over.
    for (const RowPtr& row : *categories->list) {
        if (!row) {
            continue;
        }
        const QString id = row->value(u"category_id").toText();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return std::nullopt;
}

void LiveCategoryCache::putCategoryChannels(const QString& categoryId, RowList rows, const QDateTime& fetchedAt,
                                            bool allowWrite) {
    const auto first = firstLiveCategoryId();
    // The cache gets its own reference to the rows, since the save below moves them away.
    m_categoryChannelCache.put(categoryId, rows, fetchedAt, first);
    if (allowWrite && first && categoryId == *first) {
        m_disk.scheduleLiveInitialSave(categoryId, std::move(rows), fetchedAt);
    }
}

RowList LiveCategoryCache::bulkCategoryChannels(const QString& categoryId) const {
    const RowList live = m_lists.listFor(a::kLiveStreams);
    // Null means the live list cannot answer yet, while an empty list means it is loaded and has
    // no channels for this category. Callers depend on the difference.
    if (live->isEmpty()) {
        return nullptr;
    }
    const RowList rows = m_indexes.categoryIndexFor(QStringLiteral("live"), live)->rowsOf(categoryId);
    return rows ? rows : emptyRows();
}

RowList LiveCategoryCache::cachedLiveCategoryChannels(const QString& categoryId) const {
    const CategoryChannelCache::Entry* entry = m_categoryChannelCache.find(categoryId);
    RowList bulk = bulkCategoryChannels(categoryId);
    if (!entry) {
        return bulk;
    }
    // On equal times the live list wins. An empty part of the live list never displaces stored
    // rows, however old they are.
    if (bulk && !bulk->isEmpty() && entry->fetchedAt <= m_lists.liveListTime()) {
        return bulk;
    }
    return entry->rows;
}

void LiveCategoryCache::seedFirstLiveCategory() {
    const auto first = firstLiveCategoryId();
    if (!first) {
        return;
    }
    const RowList rows = bulkCategoryChannels(*first);
    if (!rows) {
        return;
    }
    const auto* entry = m_categoryChannelCache.find(*first);
    // The entry is stamped with the live list's time, so seeding again from the same list finds
    // equal times and schedules no second save.
    if (!entry || entry->fetchedAt < m_lists.liveListTime()) {
        putCategoryChannels(*first, rows, m_lists.liveListTime(), true);
    }
}

} // namespace kvio
