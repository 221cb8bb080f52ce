#pragma once

#include "catalog/catalog_row.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace kvio {

// The rows of list whose idField (as text) is one of ids, by id; the pass
// ends once every id is found.
QHash<QString, RowPtr> rowsWithIds(const RowVector& list, QStringView idField, const QSet<QString>& ids);

} // namespace kvio
