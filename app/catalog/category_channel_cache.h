#pragma once

#include "catalog/catalog_row.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kvio {

// Channels of a few live categories, newest put last. The entry of the first
// live category is never evicted.
class CategoryChannelCache {
public:
    static constexpr int kMaxEntries = 7;

    struct Entry {
        QString categoryId;
        QDateTime fetchedAt;
        RowList rows;
    };

    const Entry* find(const QString& categoryId) const;
    // Moves the category to the newest place, then evicts the oldest entries
    // that are neither the protected category nor the one just stored.
    void put(const QString& categoryId, RowList rows, const QDateTime& fetchedAt,
             const std::optional<QString>& protectedId);
    // Drops every entry fetched before the time, except the kept category's.
    void dropOlderThan(const QDateTime& time, const std::optional<QString>& keepId);
    void clear() { m_entries.clear(); }
    int size() const { return int(m_entries.size()); }
    QStringList categoryIds() const;

private:
    QList<Entry> m_entries;
};

} // namespace kvio
