/*
 * Indexes a section's bulk list in one pass, so that category queries and the newest rows need no
 * further scan of the list. CategoryIndexes keeps one index per section: a query first looks for
 * one that fits the list and builds it only on a miss, while adopt puts in place one built
 * beforehand. An index stores positions into its rows, and rowsOf turns them into lists on demand.
 * The section map has no lock, so calls on one CategoryIndexes must not overlap; rowsOf takes a
 * lock of its own.
 */
#include "catalog/category_indexes.h"

#include "core/worker_task.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kvio {

namespace {

// Stands in for a null list, so that the lookups can dereference and compare without a null check.
// Being one static object, it has the same identity on every call.
const RowList& noRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

// last_modified is read only when added is absent or null. An added value that is present but not
// a whole number gives 0 without that fallback, which ranks the row behind those with positive
// values.
qint64 addedValueOf(const CatalogRow& row, RowKeyId added, RowKeyId lastModified) {
    CatalogField value = row.find(added);
    if (!value || value->isNull()) {
        value = row.find(lastModified);
    }
    if (!value) {
        return 0;
    }
    bool ok = false;
    const qint64 n = value->toText().toLongLong(&ok);
    return ok ? n : 0;
}

RowList shared(RowVector rows) {
    // Grown row by row: the room left over would stay for the list's life.
    rows.squeeze();
    return std::make_shared<const RowVector>(std::move(rows));
}

} // namespace

// Feeding a result back in gives the same result, which categoryIndexFor relies on when it passes
// a section on to knownIndexFor. Unknown and empty texts fall to "vod".
QString indexSectionOf(const QString& typeOrAction) {
    const QString lowered = typeOrAction.toLower();
    if (lowered == QLatin1String("live") || lowered == QLatin1String("get_live_streams")) {
        return QStringLiteral("live");
    }
    if (lowered == QLatin1String("series") || lowered == QLatin1String("get_series")) {
        return QStringLiteral("series");
    }
    return QStringLiteral("vod");
}

std::shared_ptr<CategoryIndex> buildCategoryIndex(const RowVector& rows) {
    // Ids looked up once: a lookup by name takes the key table's lock.
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    const RowKeyId addedKey = rowKeyId(u"added");
    const RowKeyId lastModifiedKey = rowKeyId(u"last_modified");
    const RowKeyId streamUrlKey = rowKeyId(u"streamUrl");
    const RowKeyId snakeStreamUrlKey = rowKeyId(u"stream_url");
    QHash<QString, QList<quint32>> byCategory;
    // The 200 best so far as a heap whose top is the worst of them: a lower
    // value, or an equal value later in the list. Rows with equal values thus
    // keep list order, and each row costs a comparison, not a shift.
    struct Candidate {
        qint64 added;
        qsizetype position;
        RowPtr row;
    };
    // The heap functions keep at the front the element that this order puts last, hence the worst
    // candidate. The final sort uses the same order and so gives the best first.
    const auto better = [](const Candidate& a, const Candidate& b) {
        return a.added != b.added ? a.added > b.added : a.position < b.position;
    };
    std::vector<Candidate> newest;
    newest.reserve(CategoryIndexes::kNewestLimit);
    qsizetype position = 0;
    int notRows = 0;
    int withoutCategory = 0;
    int withStreamUrls = 0;
    for (const RowPtr& row : rows) {
        // Counted before the null check, so position - 1 stays the row's index in rows even after
        // entries that are not rows.
        ++position;
        if (!row) {
            ++notRows;
            continue;
        }
        withStreamUrls += row->find(streamUrlKey) || row->find(snakeStreamUrlKey);
        if (CatalogField id = row->find(categoryKey); id && !id->isNull()) {
            byCategory[id->toText()].push_back(quint32(position - 1));
        } else {
            ++withoutCategory;
        }
        const qint64 added = addedValueOf(*row, addedKey, lastModifiedKey);
        if (int(newest.size()) < CategoryIndexes::kNewestLimit) {
            newest.push_back(Candidate{added, position, row});
            // Once the heap is full, only a strictly higher value gets in: with 50 at the front, a
            // later row with 50 is passed over and one with 51 replaces it.
            std::push_heap(newest.begin(), newest.end(), better);
        } else if (added > newest.front().added) {
            // Moves the worst candidate to the back, where it is overwritten; push_heap then
            // restores the heap order.
            std::pop_heap(newest.begin(), newest.end(), better);
            newest.back() = Candidate{added, position, row};
            std::push_heap(newest.begin(), newest.end(), better);
        }
    }
    std::sort(newest.begin(), newest.end(), better);
    auto index = std::make_shared<CategoryIndex>();
    index->rows = rows;
    index->rowsWithStreamUrls = withStreamUrls;
    // Two more than the categories, for the "" and "null" entries below.
    index->counts.reserve(byCategory.size() + 2);
    for (auto it = byCategory.begin(); it != byCategory.end(); ++it) {
        index->counts.insert(it.key(), int(it.value().size()));
        // Grown row by row: the room left over would stay for the list's life.
        it.value().squeeze();
    }
    index->positions = std::move(byCategory);
    if (notRows > 0) {
        // Added rather than assigned, here and for "null": a row's own id may read as that same
        // text and already have a count.
        index->counts[QString()] += notRows;
    }
    if (withoutCategory > 0) {
        index->counts[QStringLiteral("null")] += withoutCategory;
    }
    RowVector top;
    top.reserve(qsizetype(newest.size()));
    for (Candidate& entry : newest) {
        top.push_back(std::move(entry.row));
    }
    index->newest = shared(std::move(top));
    return index;
}

RowList CategoryIndex::rowsOf(const QString& categoryId) const {
    const auto found = positions.constFind(categoryId);
    if (found == positions.constEnd()) {
        return nullptr;
    }
    // Held through lookup and building, so that two threads asking at once get the same list and
    // the reference into the hash stays valid.
    std::lock_guard held(m_handed.lock);
    std::weak_ptr<const RowVector>& handed = m_handed.lists[categoryId];
    if (RowList list = handed.lock()) {
        return list;
    }
    RowVector picked;
    picked.reserve(found->size());
    for (quint32 at : *found) {
        picked.push_back(rows.at(at));
    }
    RowList list = std::make_shared<const RowVector>(std::move(picked));
    handed = list;
    return list;
}

CategoryIndexPtr CategoryIndexes::knownIndexFor(const QString& type, const RowList& list) const {
    const RowList rows = list ? list : noRows();
    if (const auto it = m_categoryIndexes.find(indexSectionOf(type)); it != m_categoryIndexes.end()) {
        const CategoryIndex& known = *it->second;
        // An adopted index holds its list and is compared by pointer; one built by
        // categoryIndexFor has no source and is matched by signature.
        if (known.source ? known.source == rows : known.signature.matches(rows)) {
            return it->second;
        }
    }
    return nullptr;
}

CategoryIndexPtr CategoryIndexes::categoryIndexFor(const QString& type, const RowList& list) {
    const QString section = indexSectionOf(type);
    const RowList rows = list ? list : noRows();
    if (CategoryIndexPtr known = knownIndexFor(section, rows)) {
        return known;
    }
    std::shared_ptr<CategoryIndex> index = buildCategoryIndex(*rows);
    index->signature = ListSignature::of(rows);
    // The old index, null the first time, is handed on rather than dropped here, since letting go
    // of it may free a whole list's rows.
    releaseInWorker(std::exchange(m_categoryIndexes[section], index));
    return index;
}

void CategoryIndexes::adopt(const QString& type, const RowList& list, CategoryIndexPtr index) {
    const QString section = indexSectionOf(type);
    CategoryIndexPtr replaced;
    if (index && list) {
        // The index handed in is const, so source and signature are set on a copy. Its handed-out
        // lists start empty.
        auto held = std::make_shared<CategoryIndex>(*index);
        held->source = list;
        held->signature = ListSignature::of(list);
        replaced = std::exchange(m_categoryIndexes[section], std::move(held));
    } else if (const auto it = m_categoryIndexes.find(section); it != m_categoryIndexes.end()) {
        // Without an index or a list the section's old entry must go, so that the next query
        // builds a new one.
        replaced = std::move(it->second);
        m_categoryIndexes.erase(it);
    }
    releaseInWorker(std::move(replaced));
}

} // namespace kvio
