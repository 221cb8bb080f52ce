#pragma once

#include "catalog/catalog_row.h"
#include "catalog/catalog_scope.h"

#include <QHash>
#include <QString>

#include <map>
#include <memory>

namespace kvio {

// The per-section index of a bulk list: rows by category id in list order,
// and the 200 rows with the highest "added" values, highest first.
struct CategoryIndex {
    ListSignature signature;
    QHash<QString, RowList> byCategory;
    RowList newest;
};
using CategoryIndexPtr = std::shared_ptr<const CategoryIndex>;

// The index of each section's list, built once per list: remade only when the
// list handed in is not the one it was built on.
class CategoryIndexes {
public:
    static constexpr int kNewestLimit = 200;

    CategoryIndexPtr categoryIndexFor(const QString& type, const RowList& list);

private:
    std::map<QString, CategoryIndexPtr> m_categoryIndexes;
};

} // namespace kvio
