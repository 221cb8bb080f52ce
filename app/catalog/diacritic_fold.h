#pragma once

#include <QHash>
#include <QString>

namespace kvio {

// Lower-case accented Latin letters and ligatures to their ASCII spelling
// ("é" → "e", "ß" → "ss"): the title sort keys and the search index fold
// with the same table. Built on first use; safe to read from any thread.
const QHash<char16_t, QString>& diacriticFoldTable();

} // namespace kvio
