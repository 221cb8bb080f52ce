#pragma once

#include "lines/origin_health_registry.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

// The rest of the address after the origin (and the origin's own path), or
// nullopt when the address does not lie on that origin.
std::optional<QString> pathAfterOrigin(const QString& address, qsizetype pathStart, const QString& origin);
// Index of the first origin under which the address lies, or -1.
int originIndexOfUrl(const QString& address, const QStringList& origins);
// The address moved from one origin onto another; throws when it does not lie on `from`.
QString rebaseStreamUrl(const QString& address, const QString& from, const QString& to);
// An address with this line's credentials on a foreign host, moved onto the
// line's first candidate; any other address unchanged.
QString adoptForeignStreamUrl(const QString& address, const QStringList& candidates,
                              const std::optional<QString>& username, const std::optional<QString>& password);
// Records the failure and picks the next server that is not cooling down.
std::optional<int> switchToNextOrigin(OriginHealthRegistry& registry, const LineOriginKey& key,
                                      const QStringList& origins, const QString& failed, const OriginOutcome& outcome);

} // namespace kvio
