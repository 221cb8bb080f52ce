#pragma once

#include "catalog/catalog_line.h"
#include "catalog/catalog_row.h"

#include <QList>

#include <memory>
#include <utility>

namespace kvio::test {

// A catalogue line with nothing behind it: for a repository whose lists a
// test sets itself.
class BlankCatalogLine final : public CatalogLine {
public:
    QString lineScopeKey() const override { return QStringLiteral("00000000000000aa"); }
    bool isSignedIn() const override { return true; }
    QString serverUrl() const override { return {}; }
    QString username() const override { return {}; }
    QString password() const override { return {}; }
    QString currentLineOrigin() const override { return {}; }
};

// A list of rows, each made of one field.
inline RowList rowsOf(const char* key, const QList<CatalogValue>& values) {
    auto list = std::make_shared<RowVector>();
    for (const CatalogValue& value : values) {
        list->append(makeRow({{key, value}}));
    }
    return list;
}

} // namespace kvio::test
