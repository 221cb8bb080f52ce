// The movie catalogue of the favourites benchmarks: rows in memory, and the
// lookup the favourites store is given over them (the catalogue's own pass
// over the list until every id is found).
#pragma once

#include "catalog/catalog_row.h"
#include "catalog/rows_by_id.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio::bench {

inline std::shared_ptr<RowVector> makeMovieRows(int count) {
    auto movies = std::make_shared<RowVector>();
    movies->reserve(count);
    for (int i = 0; i < count; ++i) {
        movies->push_back(makeRow({{"stream_id", 100000 + i},
                                   {"name", CatalogValue(QStringLiteral("Movie title number %1").arg(i))},
                                   {"stream_icon", CatalogValue(QStringLiteral("http://img.test/p/%1.jpg").arg(i))},
                                   {"year", CatalogValue(QString::number(1980 + i % 45))},
                                   {"category_id", CatalogValue(QString::number(i % 40))}}));
    }
    return movies;
}

// The catalogue's own lookup over the rows.
inline std::function<std::optional<QHash<QString, RowPtr>>(const QString&, const QSet<QString>&)>
movieRowLookup(std::shared_ptr<RowVector> movies) {
    return [movies](const QString&, const QSet<QString>& ids) {
        return std::optional(rowsWithIds(*movies, u"stream_id", ids));
    };
}

// The same answer from a pass that makes each row's id as text: the way the
// catalogue looked rows up before it matched whole numbers as numbers.
inline QHash<QString, RowPtr> rowsWithIdsByText(const RowVector& movies, const QSet<QString>& ids) {
    QHash<QString, RowPtr> found;
    for (const RowPtr& row : movies) {
        const QString id = row->value(u"stream_id").toText();
        if (ids.contains(id)) {
            found.insert(id, row);
            if (found.size() == ids.size()) {
                break;
            }
        }
    }
    return found;
}

} // namespace kvio::bench
