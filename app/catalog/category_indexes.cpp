#include "catalog/category_indexes.h"

#include <algorithm>
#include <vector>

namespace kvio {

namespace {

const RowList& noRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

// "live", "series" or "vod" for any type: the index's sections.
QString indexSectionOf(const QString& type) {
    const QString lowered = type.toLower();
    if (lowered == QLatin1String("live")) {
        return QStringLiteral("live");
    }
    if (lowered == QLatin1String("series")) {
        return QStringLiteral("series");
    }
    return QStringLiteral("vod");
}

qint64 addedValueOf(const CatalogRow& row) {
    const CatalogValue* value = row.find(u"added");
    if (!value || value->isNull()) {
        value = row.find(u"last_modified");
    }
    if (!value) {
        return 0;
    }
    bool ok = false;
    const qint64 n = value->toText().toLongLong(&ok);
    return ok ? n : 0;
}

RowList shared(RowVector rows) {
    return std::make_shared<const RowVector>(std::move(rows));
}

} // namespace

CategoryIndexPtr CategoryIndexes::categoryIndexFor(const QString& type, const RowList& list) {
    const QString section = indexSectionOf(type);
    const RowList rows = list ? list : noRows();
    if (const auto it = m_categoryIndexes.find(section);
        it != m_categoryIndexes.end() && it->second->signature.matches(rows)) {
        return it->second;
    }
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    QHash<QString, RowVector> byCategory;
    // The 200 best so far as a heap whose top is the worst of them: a lower
    // value, or an equal value later in the list. Rows with equal values thus
    // keep list order, and each row costs a comparison, not a shift.
    struct Candidate {
        qint64 added;
        qsizetype position;
        RowPtr row;
    };
    const auto better = [](const Candidate& a, const Candidate& b) {
        return a.added != b.added ? a.added > b.added : a.position < b.position;
    };
    std::vector<Candidate> newest;
    newest.reserve(kNewestLimit);
    qsizetype position = 0;
    for (const RowPtr& row : *rows) {
        ++position;
        if (!row) {
            continue;
        }
        if (const CatalogValue* id = row->find(categoryKey); id && !id->isNull()) {
            byCategory[id->toText()].push_back(row);
        }
        const qint64 added = addedValueOf(*row);
        if (int(newest.size()) < kNewestLimit) {
            newest.push_back(Candidate{added, position, row});
            std::push_heap(newest.begin(), newest.end(), better);
        } else if (added > newest.front().added) {
            std::pop_heap(newest.begin(), newest.end(), better);
            newest.back() = Candidate{added, position, row};
            std::push_heap(newest.begin(), newest.end(), better);
        }
    }
    std::sort(newest.begin(), newest.end(), better);
    auto index = std::make_shared<CategoryIndex>();
    for (auto it = byCategory.begin(); it != byCategory.end(); ++it) {
        index->byCategory.insert(it.key(), shared(std::move(it.value())));
    }
    RowVector top;
    top.reserve(qsizetype(newest.size()));
    for (Candidate& entry : newest) {
        top.push_back(std::move(entry.row));
    }
    index->newest = shared(std::move(top));
    index->signature = ListSignature::of(rows);
    m_categoryIndexes[section] = index;
    return index;
}

} // namespace kvio
