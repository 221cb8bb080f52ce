/*
 * Turns resolver policies and log entries into QVariantMaps and back, so that they can pass
 * between threads as plain values. Each pair of functions shares its keys, so a key changed in one
 * must be changed in the other. Reading goes by the stored type, not by what would convert: a log
 * entry with a missing or mistyped required field is rejected whole, while a policy is always
 * produced, with defaults in place of what cannot be read.
 */
#include "net/network_messages.h"

#include <QMetaType>

namespace kvio {

namespace {

// A text such as "12" or a floating-point number is refused although QVariant could convert it. A
// missing key gives an invalid value and is refused as well.
bool isInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant& value) {
    return value.typeId() == QMetaType::QString;
}

qint64 epochMs(const QDateTime& at) {
    return at.toMSecsSinceEpoch();
}

} // namespace

// The integer 1 and the text "true" both give false here, though toBool alone would accept them.
bool isExactlyTrue(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QVariantMap policyToMap(const ResolverPolicy& policy) {
    // The mode is written as the part of its printed form after the first dot: a form like "A.b"
    // gives "b". policyFromMap compares against the same expression, so the two stay in step.
    return {{QStringLiteral("mode"), printable(policy.mode).section(QLatin1Char('.'), 1)},
            {QStringLiteral("priority"), policy.priority},
            {QStringLiteral("system_fallback"), policy.systemFallback}};
}

ResolverPolicy policyFromMap(const QVariantMap& map) {
    ResolverPolicy policy;
    const QString mode = map.value(QStringLiteral("mode")).toString();
    policy.mode = DnsMode::automatic;
    // A mode that is missing, not a text or unknown leaves automatic in place. A new DnsMode value
    // has to be added to this list, or it would arrive as automatic.
    for (DnsMode candidate : {DnsMode::automatic, DnsMode::cloudflare, DnsMode::google, DnsMode::system}) {
        if (isText(map.value(QStringLiteral("mode"))) && printable(candidate).section(QLatin1Char('.'), 1) == mode) {
            policy.mode = candidate;
        }
    }
    // Emptied so that the list holds what the message carries and nothing from the default policy.
    // Items that are not texts are skipped, and the order of the rest is kept.
    policy.priority.clear();
    for (const QVariant& item : map.value(QStringLiteral("priority")).toList()) {
        if (isText(item)) {
            policy.priority.append(item.toString());
        }
    }
    const QVariant fallback = map.value(QStringLiteral("system_fallback"));
    // The reverse of isExactlyTrue: only an explicit boolean false turns the fallback off, and a
    // missing or mistyped field leaves it on.
    policy.systemFallback = !(fallback.typeId() == QMetaType::Bool && !fallback.toBool());
    return policy;
}

QVariantMap resolveLogEntryToMap(const ResolveLogEntry& entry) {
    QVariantMap map{{QStringLiteral("at"), epochMs(entry.at)},
                    {QStringLiteral("host"), entry.host},
                    {QStringLiteral("via"), entry.via},
                    {QStringLiteral("outcome"), entry.outcome},
                    {QStringLiteral("ms"), entry.ms},
                    {QStringLiteral("cached"), entry.cached},
                    {QStringLiteral("fallback"), entry.fallback}};
    // Left out when empty; the reader gets an empty map for the missing key, so the result is the
    // same.
    if (!entry.reasons.isEmpty()) {
        QVariantMap reasons;
        for (auto it = entry.reasons.constBegin(); it != entry.reasons.constEnd(); ++it) {
            reasons.insert(it.key(), it.value());
        }
        map.insert(QStringLiteral("reasons"), reasons);
    }
    return map;
}

// Time, host, via, outcome and duration are required. The two flags become false and the reasons
// stay empty when they are absent.
std::optional<ResolveLogEntry> resolveLogEntryFromMap(const QVariantMap& map) {
    const QVariant at = map.value(QStringLiteral("at"));
    if (!isInteger(at) || !isText(map.value(QStringLiteral("host"))) || !isText(map.value(QStringLiteral("via"))) ||
        !isText(map.value(QStringLiteral("outcome"))) || !isInteger(map.value(QStringLiteral("ms")))) {
        return std::nullopt;
    }
    ResolveLogEntry entry;
    // The time crosses as milliseconds since the epoch, so the instant survives to the millisecond
    // but comes back in local time.
    entry.at = QDateTime::fromMSecsSinceEpoch(at.toLongLong());
    entry.host = map.value(QStringLiteral("host")).toString();
    entry.via = map.value(QStringLiteral("via")).toString();
    entry.outcome = map.value(QStringLiteral("outcome")).toString();
    entry.ms = map.value(QStringLiteral("ms")).toLongLong();
    entry.cached = isExactlyTrue(map.value(QStringLiteral("cached")));
    entry.fallback = isExactlyTrue(map.value(QStringLiteral("fallback")));
    const QVariantMap reasons = map.value(QStringLiteral("reasons")).toMap();
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it) {
        entry.reasons.insert(it.key(), it.value().toString());
    }
    return entry;
}

QVariantMap connectionLogEntryToMap(const ConnectionLogEntry& entry) {
    return {{QStringLiteral("at"), epochMs(entry.at)},
            {QStringLiteral("kind"), entry.kind},
            {QStringLiteral("host"), entry.host},
            {QStringLiteral("port"), entry.port},
            {QStringLiteral("via"), entry.via},
            {QStringLiteral("outcome"), entry.outcome},
            {QStringLiteral("ms"), entry.ms},
            {QStringLiteral("family"), entry.family ? QVariant(*entry.family) : QVariant()}};
}

std::optional<ConnectionLogEntry> connectionLogEntryFromMap(const QVariantMap& map) {
    const QVariant at = map.value(QStringLiteral("at"));
    // These four are checked by type alone; an empty text passes.
    for (const char* key : {"kind", "host", "via", "outcome"}) {
        if (!isText(map.value(QString::fromLatin1(key)))) {
            return std::nullopt;
        }
    }
    if (!isInteger(at) || !isInteger(map.value(QStringLiteral("port"))) ||
        !isInteger(map.value(QStringLiteral("ms")))) {
        return std::nullopt;
    }
    ConnectionLogEntry entry;
    entry.at = QDateTime::fromMSecsSinceEpoch(at.toLongLong());
    entry.kind = map.value(QStringLiteral("kind")).toString();
    entry.host = map.value(QStringLiteral("host")).toString();
    entry.port = map.value(QStringLiteral("port")).toInt();
    entry.via = map.value(QStringLiteral("via")).toString();
    entry.outcome = map.value(QStringLiteral("outcome")).toString();
    entry.ms = map.value(QStringLiteral("ms")).toLongLong();
    const QVariant family = map.value(QStringLiteral("family"));
    // The sender writes an invalid value when the family is unknown. Anything that is not a text
    // leaves it unset and does not reject the entry.
    if (isText(family)) {
        entry.family = family.toString();
    }
    return entry;
}

} // namespace kvio
