#pragma once

#include <QHash>
#include <QString>

namespace kvio {

// Lower-case accented Latin letters and ligatures to their ASCII spelling
// ("é" → "e", "ß" → "ss"): the title sort keys and the search index fold
// with the same table. Built on first use; safe to read from any thread.
const QHash<char16_t, QString>& diacriticFoldTable();
// The table's spelling of one character, by index rather than by hash (it
// runs for every character of every title a sort keys); empty for a character
// the table leaves as it is.
QLatin1StringView diacriticFold(char16_t c);

} // namespace kvio
