#include "service/signed_config.h"

#include "core/crypto.h"
#include "core/origin_text.h"
#include "core/secure_store.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>

namespace kvio {

namespace {

std::optional<QByteArray> coordinateBytes(const QString& text) {
    const QString digits = text.trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{1,64}$"));
    if (!hex.match(digits).hasMatch()) {
        return std::nullopt;
    }
    return QByteArray::fromHex(digits.rightJustified(64, QLatin1Char('0')).toLatin1());
}

EVP_PKEY* makePublicKey(const QByteArray& point) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.constData()),
                                          static_cast<size_t>(point.size())),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The service's DER reader: lenient about lengths of the sequence, strict about
// the two INTEGER tags. Gives the re-encoded canonical DER.
std::optional<QByteArray> readDerSignature(const QByteArray& der) {
    qsizetype at = 0;
    const auto byteAt = [&der](qsizetype i) -> std::optional<unsigned char> {
        if (i < 0 || i >= der.size()) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(der[i]);
    };
    if (byteAt(at) != 0x30) {
        return std::nullopt; // not a DER sequence
    }
    ++at;
    const auto length = byteAt(at);
    if (!length) {
        return std::nullopt;
    }
    at += *length < 0x80 ? 1 : 1 + (*length & 0x7F);
    BIGNUM* numbers[2] = {nullptr, nullptr};
    for (BIGNUM*& number : numbers) {
        const auto tag = byteAt(at);
        const auto size = byteAt(at + 1);
        if (tag != 0x02 || !size || at + 2 + *size > der.size()) {
            BN_free(numbers[0]);
            BN_free(numbers[1]);
            return std::nullopt; // not a DER integer
        }
        number = BN_bin2bn(reinterpret_cast<const unsigned char*>(der.constData() + at + 2), *size, nullptr);
        at += 2 + *size;
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (!sig || !numbers[0] || !numbers[1] || ECDSA_SIG_set0(sig, numbers[0], numbers[1]) != 1) {
        BN_free(numbers[0]);
        BN_free(numbers[1]);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    unsigned char* out = nullptr;
    const int size = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (size <= 0) {
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return result;
}

std::optional<QByteArray> decodeSignatureText(const QString& text) {
    QString normal = text.trimmed();
    normal.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    while (normal.endsWith(QLatin1Char('='))) {
        normal.chop(1);
    }
    return base64UrlDecode(normal);
}

std::optional<qint64> integerMember(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<qint64>();
}

QString qText(const OrderedJson& value) {
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

std::optional<ConfigPublicKey> ConfigPublicKey::fromCoordinates(const QString& x, const QString& y) {
    const auto xb = coordinateBytes(x);
    const auto yb = coordinateBytes(y);
    if (!xb || !yb) {
        return std::nullopt;
    }
    ConfigPublicKey key;
    key.m_point = QByteArray(1, '\x04') + *xb + *yb;
    EVP_PKEY* pkey = makePublicKey(key.m_point);
    if (!pkey) {
        return std::nullopt;
    }
    EVP_PKEY_free(pkey);
    return key;
}

std::optional<QString> configKeyFingerprint(const QString& x, const QString& y) {
    const auto xb = coordinateBytes(x);
    const auto yb = coordinateBytes(y);
    if (!xb || !yb) {
        return std::nullopt;
    }
    return sha256Hex(*xb + *yb).left(16);
}

std::string canonicalJson(const OrderedJson& value) {
    if (value.is_object()) {
        std::vector<std::pair<QString, const OrderedJson*>> members;
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(QString::fromStdString(it.key()), &it.value());
        }
        // QString compares by UTF-16 code units.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += OrderedJson(members[i].first.toStdString()).dump();
            out += ':';
            out += canonicalJson(*members[i].second);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += canonicalJson(value[i]);
        }
        return out + "]";
    }
    return value.dump();
}

bool verifyConfigSignature(const ConfigPublicKey& key, const OrderedJson& object, const QString& signature) {
    if (signature.trimmed().isEmpty() || !object.is_object()) {
        return false;
    }
    const auto raw = decodeSignatureText(signature);
    if (!raw) {
        return false;
    }
    const auto der = readDerSignature(*raw);
    if (!der) {
        return false;
    }
    std::string message;
    try {
        message = canonicalJson(object);
    } catch (...) {
        return false;
    }
    EVP_PKEY* pkey = makePublicKey(key.point());
    if (!pkey) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der->constData()),
                               static_cast<size_t>(der->size()), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

SignedConfig::SignedConfig(QStringList builtInDomains, std::optional<ConfigPublicKey> publicKey,
                           QString pairingPageOrigin)
    : m_builtInDomains(std::move(builtInDomains)), m_publicKey(std::move(publicKey)),
      m_pairingPageOrigin(std::move(pairingPageOrigin)) {}

bool SignedConfig::isUnexpired(const OrderedJson& config) const {
    const auto expires = integerMember(config, "expires_at");
    return expires && appClock().now().toMSecsSinceEpoch() < *expires * 1000;
}

bool SignedConfig::acceptConfig(const OrderedJson& config, const std::optional<QString>& signature) {
    if (!m_publicKey || !config.is_object() || !signature || !verifyConfigSignature(*m_publicKey, config, *signature)) {
        return false;
    }
    const auto issued = integerMember(config, "issued_at");
    if (!issued) {
        return false;
    }
    if (m_config) {
        if (const auto held = integerMember(*m_config, "issued_at"); held && *issued <= *held) {
            return false;
        }
    }
    QStringList entries;
    if (const auto it = config.find("api_domains"); it != config.end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (entry.is_string()) {
                entries.append(qText(entry));
            }
        }
    }
    if (entries.isEmpty() ||
        parseApiDomains(entries.join(QLatin1Char(',')), m_pairingPageOrigin).size() != entries.size()) {
        return false;
    }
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
    if (!m_publicKey || config == parsed.end() || !config->is_object() || signature == parsed.end() ||
        !signature->is_string() || !verifyConfigSignature(*m_publicKey, *config, qText(*signature))) {
        return;
    }
    m_config = *config;
    m_signature = qText(*signature);
}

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
                    domains.append(qText(entry));
                }
            }
            if (!domains.isEmpty()) {
                return domains;
            }
        }
    }
    return m_builtInDomains;
}

std::optional<qint64> SignedConfig::configIssuedAt() const {
    return m_config ? integerMember(*m_config, "issued_at") : std::nullopt;
}

std::optional<OrderedJson> SignedConfig::configClientDns() const {
    const auto config = validTrustedConfig();
    if (!config || !config->contains("client_dns")) {
        return std::nullopt;
    }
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
            const auto normal = normalizeLoginServer(qText(server));
            if (normal && !result.contains(*normal)) {
                result.append(*normal);
            }
        }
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
    static const QRegularExpression pattern(QStringLiteral("^a\\d{1,6}\\.q\\d{1,6}\\.p\\d{1,6}$"));
    if (it == config->end() || !it->is_string() || !pattern.match(qText(*it)).hasMatch()) {
        return std::nullopt;
    }
    return qText(*it);
}

std::optional<int> SignedConfig::playlistRefreshHours() const {
    const auto config = validTrustedConfig();
    const auto hours = config ? integerMember(*config, "playlist_refresh_hours") : std::nullopt;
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
        if (entry.is_string() && pattern.match(qText(entry)).hasMatch()) {
            hosts.append(qText(entry));
        }
    }
    return hosts;
}

QCoro::Task<bool> fetchSignedConfig(ServiceApiClient* client, SignedConfig* holder, ConfigFetchHooks hooks) {
    if (!client || !holder) {
        co_return false;
    }
    QPointer guard(client);
    const ApiResponse response = co_await client->apiGet(QStringLiteral("/v1/config"));
    const auto config = response.body.find("config");
    if (!guard || !response.ok() || config == response.body.end() || !config->is_object()) {
        co_return false;
    }
    const auto issuedBefore = holder->configIssuedAt();
    const auto signature = response.body.find("signature");
    const std::optional<QString> signatureText =
        signature != response.body.end() && signature->is_string() ? std::optional(qText(*signature)) : std::nullopt;
    if (holder->acceptConfig(*config, signatureText)) {
        client->setApiDomains(holder->configApiDomains());
    }
    if (hooks.applyClientDns) {
        co_await hooks.applyClientDns(holder->configClientDns());
    }
    if (hooks.fetched) {
        hooks.fetched();
    }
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
