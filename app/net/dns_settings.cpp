/*
 * Holds the server's DNS policy and the user's own mode, in memory and in the key-value store, and
 * merges them into one ResolverPolicy. Server JSON passes through ServerDnsPolicy::parse both when
 * it arrives and when it is read back, so m_serverPolicy is either a checked policy or empty.
 * Stored values count only once loadDnsSettings has read them; an empty m_serverPolicy means the
 * built-in default. The two setters change memory first, then the store, then emit changed().
 */
#include "net/dns_settings.h"

#include "core/key_value_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace kvio {

namespace {

const QStringList kProviderNames = {QStringLiteral("cloudflare"), QStringLiteral("google")};

// JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53 - 1, the upper bound
// here. So 7 passes, while 0, 2.5 and the string "7" fail.
bool isPositiveInteger(const QJsonValue& value) {
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    return number >= 1 && number <= 9007199254740991.0 && std::floor(number) == number;
}

QString jsonString(const QString& text) {
    // A one-element array gives the escaped form of the text.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For google the array text is ["google"], 10 bytes long; mid(1, 8) drops the brackets and
    // keeps the quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonBool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// All or nothing: one missing key, wrong type or unknown name rejects the whole value. Extra keys
// are ignored.
std::optional<ServerDnsPolicy> ServerDnsPolicy::parse(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject map = value.toObject();
    const QJsonValue mode = map.value(QStringLiteral("mode"));
    const QJsonValue priority = map.value(QStringLiteral("priority"));
    const QJsonValue systemFallback = map.value(QStringLiteral("system_fallback"));
    const QJsonValue userOverride = map.value(QStringLiteral("user_override"));
    const QJsonValue revision = map.value(QStringLiteral("revision"));
    const auto parsedMode = mode.isString() ? enumFromName<DnsMode>(mode.toString()) : std::nullopt;
    if (!parsedMode || !priority.isArray() || !systemFallback.isBool() || !userOverride.isBool() ||
        !isPositiveInteger(revision)) {
        return std::nullopt;
    }
    ServerDnsPolicy policy;
    // The defaults must go first, or the duplicate check below would reject cloudflare and google.
    policy.priority.clear();
    for (const QJsonValue& item : priority.toArray()) {
        if (!item.isString() || !kProviderNames.contains(item.toString()) ||
            policy.priority.contains(item.toString())) {
            return std::nullopt;
        }
        policy.priority.append(item.toString());
    }
    if (policy.priority.isEmpty()) {
        return std::nullopt;
    }
    policy.mode = *parsedMode;
    policy.systemFallback = systemFallback.toBool();
    policy.userOverride = userOverride.toBool();
    policy.revision = qint64(revision.toDouble());
    return policy;
}

QString ServerDnsPolicy::toJsonText() const {
    QStringList names;
    for (const QString& name : priority) {
        names.append(jsonString(name));
    }
    // A single arg call fills the markers in one pass, so a percent sign inside a value is not
    // taken for a marker.
    return QStringLiteral("{\"mode\":%1,\"priority\":[%2],\"system_fallback\":%3,\"user_override\":%4,"
                          "\"revision\":%5}")
        .arg(jsonString(enumName(mode)), names.join(QLatin1Char(',')), jsonBool(systemFallback), jsonBool(userOverride),
             QString::number(revision));
}

DnsSettings& DnsSettings::instance() {
    // Never deleted, so it is still there while other static objects are destroyed at exit.
    static DnsSettings* settings = new DnsSettings();
    return *settings;
}

DnsSettings::DnsSettings(QObject* parent) : QObject(parent) {}

QCoro::Task<> DnsSettings::loadDnsSettings() {
    QPointer self(this);
    KeyValueStore store;
    try {
        const auto user = co_await store.readStoredString(kUserKey);
        // The object may be destroyed while the read is suspended, so members are touched only
        // after this check.
        if (!self) {
            co_return;
        }
        m_userMode = user ? enumFromName<DnsMode>(*user) : std::nullopt;
        const auto server = co_await store.readStoredString(kServerKey);
        if (!self) {
            co_return;
        }
        if (server) {
            // Text that is not a JSON object turns into an empty object, which parse rejects,
            // leaving no server policy.
            m_serverPolicy = ServerDnsPolicy::parse(QJsonDocument::fromJson(server->toUtf8()).object());
        }
    } catch (...) {
        // Unreadable settings count as absent; what was read stays.
    }
    if (self) {
        emit changed();
    }
}

bool DnsSettings::userOverrideAllowed() const {
    return m_serverPolicy.value_or(ServerDnsPolicy::builtInDefault()).userOverride;
}

ResolverPolicy DnsSettings::effectiveDnsPolicy() const {
    const ServerDnsPolicy policy = m_serverPolicy.value_or(ServerDnsPolicy::builtInDefault());
    ResolverPolicy out;
    // The user's choice replaces the mode alone; priority and system fallback still come from the
    // policy. A choice the policy forbids stays stored and applies again once a later policy
    // allows it.
    out.mode = m_userMode && policy.userOverride ? *m_userMode : policy.mode;
    out.priority = policy.priority;
    out.systemFallback = policy.systemFallback;
    return out;
}

QString DnsSettings::dnsPolicySource() const {
    if (m_userMode && userOverrideAllowed()) {
        return QStringLiteral("user");
    }
    return m_serverPolicy ? QStringLiteral("provider") : QStringLiteral("built_in");
}

QCoro::Task<bool> DnsSettings::setUserDnsChoice(std::optional<DnsMode> mode) {
    if (mode && !userOverrideAllowed()) {
        co_return false;
    }
    QPointer self(this);
    // Set before the write, so effectiveDnsPolicy already gives the new mode while the store is
    // busy.
    m_userMode = mode;
    KeyValueStore store;
    if (mode) {
        co_await store.writeStoredString(kUserKey, enumName(*mode));
    } else {
        co_await store.removeStoredValue(kUserKey);
    }
    if (self) {
        emit changed();
    }
    co_return true;
}

QCoro::Task<bool> DnsSettings::applyServerDnsPolicy(QJsonValue value) {
    const auto policy = ServerDnsPolicy::parse(value);
    if (!policy) {
        co_return false;
    }
    const QString text = policy->toJsonText();
    // Both texts have the same key order, so a policy that differs only in its incoming key order
    // or extra keys counts as unchanged, and nothing is written or emitted.
    if (m_serverPolicy && m_serverPolicy->toJsonText() == text) {
        co_return false;
    }
    QPointer self(this);
    m_serverPolicy = policy;
    co_await KeyValueStore().writeStoredString(kServerKey, text);
    if (self) {
        emit changed();
    }
    co_return true;
}

} // namespace kvio

#include "moc_dns_settings.cpp"
