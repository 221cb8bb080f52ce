#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kvio {

// "…" for none; whole KB below 1 MiB, MB with one decimal below 1 GiB, else
// GB with two, each rounded to the nearest shown digit.
QString formatCacheSize(std::optional<qint64> bytes);
// "just now" under a minute (a time ahead included), else whole minutes,
// hours or days ago.
QString formatSinceLastCheck(const QDateTime& at, const QDateTime& now);
// The install channel's words; "sideload" when the table has none.
QString updateChannelText();
// The bytes of every file under folder and its sub-folders, links not
// followed; 0 when it does not exist.
qint64 folderFileBytes(const QString& folder);

} // namespace kvio
