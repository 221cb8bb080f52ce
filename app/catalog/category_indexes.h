#pragma once

#include "catalog/catalog_row.h"
#include "catalog/catalog_scope.h"

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace kvio {

// The per-section index of a bulk list: rows by category id in list order,
// and the 200 rows with the highest "added" values, highest first.
struct CategoryIndex {
    ListSignature signature;
    // Set when the index was built before its list was installed: the list is
    // held, so it is matched by identity, whatever was installed since.
    RowList source;
    // The indexed rows: the list's own storage, shared, not copied.
    RowVector rows;
    // Where each category's rows are in rows, in list order: four bytes a row
    // where a list of its own would take sixteen for the index's whole life.
    QHash<QString, QList<quint32>> positions;
    RowList newest;
    // Rows per category id: "null" for rows without one, "" for entries that are not rows.
    QHash<QString, int> counts;
    // Rows that held a stream address ("streamUrl" or "stream_url") when the
    // index was built: a list installed with its index is stripped of them on
    // the loop only when there are some.
    int rowsWithStreamUrls = 0;

    // A category's rows in list order, or null when it has none. While anyone
    // holds the answer, asking again gives that same list (memos are keyed by
    // a list's identity); once nobody does, it is freed and made anew.
    RowList rowsOf(const QString& categoryId) const;

private:
    struct HandedLists {
        HandedLists() = default;
        // A copied index starts with none handed out.
        HandedLists(const HandedLists&) {}
        HandedLists& operator=(const HandedLists&) { return *this; }
        std::mutex lock;
        QHash<QString, std::weak_ptr<const RowVector>> lists;
    };
    mutable HandedLists m_handed;
};
using CategoryIndexPtr = std::shared_ptr<const CategoryIndex>;

// Builds the index of rows that no other thread changes meanwhile: a worker
// may run it on a list it has just decoded, before the list is shared.
std::shared_ptr<CategoryIndex> buildCategoryIndex(const RowVector& rows);

// "live", "series" or "vod" for any type or bulk action: the index's sections.
QString indexSectionOf(const QString& typeOrAction);

// The index of each section's list, built once per list: remade only when the
// list handed in is not the one it was built on.
class CategoryIndexes {
public:
    static constexpr int kNewestLimit = 200;

    CategoryIndexPtr categoryIndexFor(const QString& type, const RowList& list);
    // The index of list when one is at hand, without building it.
    CategoryIndexPtr knownIndexFor(const QString& type, const RowList& list) const;
    // The list just installed for the section, with the index a worker built
    // before it was shared (or none: then the first query builds it).
    void adopt(const QString& type, const RowList& list, CategoryIndexPtr index);

private:
    std::map<QString, CategoryIndexPtr> m_categoryIndexes;
};

} // namespace kvio
