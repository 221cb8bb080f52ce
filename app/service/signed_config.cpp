/*
 * Holds one configuration whose signature verified and answers questions from it. A fetched one
 * enters through acceptConfig and a stored one through restoreTrustedConfig, and both verify
 * before adopting. Except for configIssuedAt and the serializer, the readers go through
 * validTrustedConfig, so expiry is judged at each read. fetchSignedConfig drives a refresh in a
 * fixed order: request, acceptance, new domains to the client, hooks, then storage.
 */
#include "service/signed_config.h"

#include "core/crypto.h"
#include "core/json_members.h"
#include "core/origin_text.h"
#include "core/secure_store.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace kvio {

namespace {
// Gives none for a missing member and also for a real such as 24.0, so callers treat both as
// absent.
std::optional<qint64> integerMember(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<qint64>();
}

} // namespace

SignedConfig::SignedConfig(QStringList builtInDomains, std::optional<ConfigPublicKey> publicKey,
                           QString pairingPageOrigin)
    : m_builtInDomains(std::move(builtInDomains)), m_publicKey(std::move(publicKey)),
      m_pairingPageOrigin(std::move(pairingPageOrigin)) {}

// The member counts seconds and the clock milliseconds: with expires_at 1000, 999999 ms is still
// valid and 1000000 ms is expired. Without an integer expires_at the configuration counts as
// expired.
bool SignedConfig::isUnexpired(const OrderedJson& config) const {
    const auto expires = integerMember(config, "expires_at");
    return expires && appClock().now().toMSecsSinceEpoch() < *expires * 1000;
}

bool SignedConfig::acceptConfig(const OrderedJson& config, const std::optional<QString>& signature) {
    // The signature is checked before any member is read. Without a public key or a signature
    // nothing is accepted.
    if (!m_publicKey || !config.is_object() || !signature || !verifyConfigSignature(*m_publicKey, config, *signature)) {
        return false;
    }
    const auto issued = integerMember(config, "issued_at");
    if (!issued) {
        return false;
    }
    if (m_config) {
        // Only a strictly newer configuration replaces the held one: with 100 held, 100 is refused
        // and 101 passes. The held one counts here even after it has expired.
        if (const auto held = integerMember(*m_config, "issued_at"); held && *issued <= *held) {
            return false;
        }
    }
    QStringList entries;
    if (const auto it = config.find("api_domains"); it != config.end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (entry.is_string()) {
                entries.append(json_members::stringText(entry));
            }
        }
    }
    // One entry that parseApiDomains drops refuses the whole configuration: three texts, one of
    // them the pairing page origin, give 2 against 3. Entries that are not texts were left out
    // before this count.
    if (entries.isEmpty() ||
        parseApiDomains(entries.join(QLatin1Char(',')), m_pairingPageOrigin).size() != entries.size()) {
        return false;
    }
    // Must be taken before m_config changes, because configApiDomains reads it. The result
    // compares effective lists, so a newer configuration with the same domains is stored yet
    // returns false.
    const QString before = configApiDomains().join(QLatin1Char(','));
    m_config = config;
    m_signature = *signature;
    return configApiDomains().join(QLatin1Char(',')) != before;
}

std::optional<QString> SignedConfig::serializeTrustedConfig() const {
    if (!m_config) {
        return std::nullopt;
    }
    OrderedJson stored = OrderedJson::object();
    // The signature is kept beside the configuration because restoreTrustedConfig verifies the
    // pair again; the ordered JSON preserves the key order the check depends on.
    stored["config"] = *m_config;
    stored["signature"] = m_signature.toStdString();
    return QString::fromStdString(stored.dump());
}

void SignedConfig::restoreTrustedConfig(const QString& stored) {
    const OrderedJson parsed = OrderedJson::parse(stored.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        m_config.reset();
        m_signature.clear();
        return;
    }
    const auto config = parsed.find("config");
    const auto signature = parsed.find("signature");
    // Unlike an unreadable text, an object that fails here leaves the held configuration in place.
    // Neither expiry nor issued_at is compared, so restore before the first fetch; otherwise an
    // older stored one could replace a newer one.
    if (!m_publicKey || config == parsed.end() || !config->is_object() || signature == parsed.end() ||
        !signature->is_string() ||
        !verifyConfigSignature(*m_publicKey, *config, json_members::stringText(*signature))) {
        return;
    }
    m_config = *config;
    m_signature = json_members::stringText(*signature);
}

// Returns a copy, so readers keep it in a local for as long as they use iterators into it.
std::optional<OrderedJson> SignedConfig::validTrustedConfig() const {
    if (!m_config || !isUnexpired(*m_config)) {
        return std::nullopt;
    }
    return m_config;
}

QStringList SignedConfig::configApiDomains() const {
    const auto config = validTrustedConfig();
    if (config) {
        const auto it = config->find("api_domains");
        if (it != config->end() && it->is_array() && !it->empty()) {
            QStringList domains;
            for (const auto& entry : *it) {
                if (entry.is_string()) {
                    domains.append(json_members::stringText(entry));
                }
            }
            if (!domains.isEmpty()) {
                return domains;
            }
        }
    }
    // Reached when nothing is held, when it has expired, or when its list has no text entry.
    // Expiry therefore changes the answer without any call to this class.
    return m_builtInDomains;
}

// Skips the expiry check so that fetchSignedConfig can tell by comparison whether the held
// configuration was replaced.
std::optional<qint64> SignedConfig::configIssuedAt() const {
    return m_config ? integerMember(*m_config, "issued_at") : std::nullopt;
}

std::optional<OrderedJson> SignedConfig::configClientDns() const {
    const auto config = validTrustedConfig();
    if (!config || !config->contains("client_dns")) {
        return std::nullopt;
    }
    // Passed on whatever its JSON kind; a null member comes back as a JSON null, which differs
    // from none.
    return config->at("client_dns");
}

std::optional<QStringList> SignedConfig::configLoginServers() const {
    const auto config = validTrustedConfig();
    if (!config) {
        return std::nullopt;
    }
    const auto list = config->find("login_servers");
    if (list == config->end() || !list->is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        const auto provider = entry.find("provider");
        const auto servers = entry.find("servers");
        if (provider == entry.end() || *provider != "kestrivio" || servers == entry.end() || !servers->is_array()) {
            continue;
        }
        QStringList result;
        for (const auto& server : *servers) {
            if (!server.is_string()) {
                continue;
            }
            const auto normal = normalizeLoginServer(json_members::stringText(server));
            if (normal && !result.contains(*normal)) {
                result.append(*normal);
            }
        }
        // The first matching entry with a servers array decides. Later ones are not read, even
        // when none of its servers normalizes.
        return result.isEmpty() ? std::nullopt : std::optional(result);
    }
    return std::nullopt;
}

std::optional<QString> SignedConfig::configRevision() const {
    const auto config = validTrustedConfig();
    if (!config) {
        return std::nullopt;
    }
    const auto it = config->find("revision");
    // For example "a12.q3.p4" fits, while seven digits in a group do not.
    static const QRegularExpression pattern(QStringLiteral("^a\\d{1,6}\\.q\\d{1,6}\\.p\\d{1,6}$"));
    if (it == config->end() || !it->is_string() || !pattern.match(json_members::stringText(*it)).hasMatch()) {
        return std::nullopt;
    }
    return json_members::stringText(*it);
}

std::optional<int> SignedConfig::playlistRefreshHours() const {
    const auto config = validTrustedConfig();
    const auto hours = config ? integerMember(*config, "playlist_refresh_hours") : std::nullopt;
    // Out-of-range values give none instead of being clamped: 168 is kept, 169 is not. The check
    // also makes the cast to int lossless.
    if (!hours || *hours < 1 || *hours > 168) {
        return std::nullopt;
    }
    return static_cast<int>(*hours);
}

QStringList SignedConfig::updateHosts() const {
    QStringList hosts;
    const auto config = validTrustedConfig();
    if (!config) {
        return hosts;
    }
    const auto it = config->find("update_hosts");
    if (it == config->end() || !it->is_array()) {
        return hosts;
    }
    static const QRegularExpression pattern(
        QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}$"));
    for (const auto& entry : *it) {
        if (entry.is_string() && pattern.match(json_members::stringText(entry)).hasMatch()) {
            hosts.append(json_members::stringText(entry));
        }
    }
    return hosts;
}

QCoro::Task<bool> fetchSignedConfig(ServiceApiClient* client, SignedConfig* holder, ConfigFetchHooks hooks) {
    if (!client || !holder) {
        co_return false;
    }
    // The guard covers only the client, which may be destroyed during the request. The holder is a
    // plain pointer and has to outlive the whole coroutine.
    QPointer guard(client);
    const ApiResponse response = co_await client->apiGet(QStringLiteral("/v1/config"));
    const auto config = response.body.find("config");
    if (!guard || !response.ok() || config == response.body.end() || !config->is_object()) {
        co_return false;
    }
    const auto issuedBefore = holder->configIssuedAt();
    const auto signature = response.body.find("signature");
    const std::optional<QString> signatureText = signature != response.body.end() && signature->is_string()
                                                     ? std::optional(json_members::stringText(*signature))
                                                     : std::nullopt;
    if (holder->acceptConfig(*config, signatureText)) {
        client->setApiDomains(holder->configApiDomains());
    }
    // Runs even when the new configuration was refused, with whatever the held one says, or none
    // once it has expired.
    if (hooks.applyClientDns) {
        co_await hooks.applyClientDns(holder->configClientDns());
    }
    if (hooks.fetched) {
        hooks.fetched();
    }
    // A changed issued_at marks an acceptance; the result of acceptConfig cannot, as it reports
    // only domain changes. A refused answer thus causes no write.
    if (holder->configIssuedAt() != issuedBefore && hooks.secureStore) {
        if (const auto stored = holder->serializeTrustedConfig()) {
            try {
                co_await hooks.secureStore->secureWrite(SignedConfig::kStorageKey, *stored);
            } catch (...) {
                // The configuration stays in memory; the next accepted one is written again.
            }
        }
    }
    co_return true;
}

} // namespace kvio
