#pragma once

#include "net/resolve_types.h"

#include <QVariantMap>

#include <optional>

namespace kvio {

// One connection handled by the media proxy.
struct ConnectionLogEntry {
    QDateTime at;
    QString kind; // "http" or "connect"
    QString host;
    int port = 0;
    QString via;
    QString outcome;
    qint64 ms = 0;
    std::optional<QString> family; // "v4" or "v6" for outcome ok
};

// A message field that is the boolean true, not something that converts to it.
bool isExactlyTrue(const QVariant& value);

// The map forms in which policies and log entries cross the worker boundary.
QVariantMap policyToMap(const ResolverPolicy& policy);
ResolverPolicy policyFromMap(const QVariantMap& map);
QVariantMap resolveLogEntryToMap(const ResolveLogEntry& entry);
std::optional<ResolveLogEntry> resolveLogEntryFromMap(const QVariantMap& map);
QVariantMap connectionLogEntryToMap(const ConnectionLogEntry& entry);
std::optional<ConnectionLogEntry> connectionLogEntryFromMap(const QVariantMap& map);

// Appends, then drops the oldest beyond 64.
template <typename T> void appendToLog(QList<T>& log, const T& entry) {
    log.append(entry);
    while (log.size() > 64) {
        log.removeFirst();
    }
}

} // namespace kvio
