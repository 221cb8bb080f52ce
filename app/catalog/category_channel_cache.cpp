/*
 * Keeps fetched rows per category in the order they were stored, so eviction looks from the front.
 * Lookups do not reorder the entries: age counts from the last put, not the last use.
 */
#include "catalog/category_channel_cache.h"

namespace kvio {

// The pointer leads into the list and holds only until the cache next changes.
const CategoryChannelCache::Entry* CategoryChannelCache::find(const QString& categoryId) const {
    for (const Entry& entry : m_entries) {
        if (entry.categoryId == categoryId) {
            return &entry;
        }
    }
    return nullptr;
}

void CategoryChannelCache::put(const QString& categoryId, RowList rows, const QDateTime& fetchedAt,
                               const std::optional<QString>& protectedId) {
    // Removing the old entry first keeps ids unique.
    m_entries.removeIf([&](const Entry& entry) { return entry.categoryId == categoryId; });
    m_entries.push_back(Entry{categoryId, fetchedAt, std::move(rows)});
    while (m_entries.size() > kMaxEntries) {
        const auto victim = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
            return entry.categoryId != categoryId && (!protectedId || entry.categoryId != *protectedId);
        });
        // At most two entries are exempt, so eight always yield a victim; the break matters only
        // for a limit below two.
        if (victim == m_entries.end()) {
            break;
        }
        m_entries.erase(victim);
    }
}

void CategoryChannelCache::dropOlderThan(const QDateTime& time, const std::optional<QString>& keepId) {
    m_entries.removeIf(
        [&](const Entry& entry) { return entry.fetchedAt < time && (!keepId || entry.categoryId != *keepId); });
}

QStringList CategoryChannelCache::categoryIds() const {
    QStringList ids;
    for (const Entry& entry : m_entries) {
        ids.push_back(entry.categoryId);
    }
    return ids;
}

} // namespace kvio
