#include "catalog/live_category_cache.h"

#include "catalog/catalog_repository.h"
#include "catalog/repository_helpers.h"

namespace kvio {

using repository_helpers::emptyRows;

namespace a = catalog_actions;

LiveCategoryCache::LiveCategoryCache(CatalogRepository& repo) : m_repo(repo) {}

std::optional<QString> LiveCategoryCache::firstLiveCategoryId() const {
    const auto categories = m_repo.cachedResponse(a::kLiveCategories);
    if (!categories || !categories->isList()) {
        return std::nullopt;
    }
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
    m_categoryChannelCache.put(categoryId, rows, fetchedAt, first);
    if (allowWrite && first && categoryId == *first) {
        m_repo.scheduleLiveInitialSave(categoryId, std::move(rows), fetchedAt);
    }
}

RowList LiveCategoryCache::bulkCategoryChannels(const QString& categoryId) const {
    const RowList live = m_repo.listFor(a::kLiveStreams);
    if (live->isEmpty()) {
        return nullptr;
    }
    const RowList rows = m_repo.categoryIndexFor(QStringLiteral("live"), live)->byCategory.value(categoryId);
    return rows ? rows : emptyRows();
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
    if (!entry || entry->fetchedAt < m_repo.liveListTime()) {
        putCategoryChannels(*first, rows, m_repo.liveListTime(), true);
    }
}

} // namespace kvio
