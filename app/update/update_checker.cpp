/*
 * Asks the service which update this build should take and accepts the answer only when its
 * signature, target and expiry hold. requestUpdateDecision sends the build's identity with a check
 * id; verifyUpdateReply unpacks the signed envelope and compares device and check id. Live and
 * stored decisions share checkDecisionPayload, and those that pass go to buildCheckOutcome with
 * the list of update hosts. The first failed test decides the code that is reported.
 */
#include "update/update_checker.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "service/service_api_client.h"

#include <QRegularExpression>
#include <QUrlQuery>

// The hosts an update may be downloaded from besides those of the signed
// configuration, comma-separated: the app stores' pages (one of Android's,
// two of Windows', one of Apple's) and the maker's own domain.
#ifndef KVIO_UPDATE_HOSTS
#define KVIO_UPDATE_HOSTS "play.google.com,apps.microsoft.com,www.microsoft.com,apps.apple.com,kestrivio.app"
#endif

namespace kvio {

namespace {

// Allows for a device clock running up to five minutes ahead: an expires_at of 1000 is accepted
// until 1300 and refused from 1301.
constexpr qint64 kExpiryGraceSeconds = 300;

// The pointer leads into the object itself and is valid only while that object lives unchanged. A
// missing name gives null.
const OrderedJson* member(const OrderedJson& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A missing member or one of another type is a mismatch; nothing is converted to text.
bool textIs(const OrderedJson& object, const char* name, const QString& expected) {
    const OrderedJson* value = member(object, name);
    return value && value->is_string() && QString::fromStdString(value->get<std::string>()) == expected;
}

// Numbers compare by value: 1 and 1.0 are equal.
bool numberIs(const OrderedJson& object, const char* name, double expected) {
    const OrderedJson* value = member(object, name);
    return value && value->is_number() && value->get<double>() == expected;
}

// Escapes "&" and "=" as well, so a value can't split the query. The encoded form is plain ASCII,
// which makes the Latin-1 conversion lossless.
QString percentEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

UpdateBuildTarget UpdateClientIdentity::target() const {
    return {.platform = platform, .packageId = packageId, .channel = enumName(channel), .versionCode = versionCode};
}

// Folds the names systems use for one processor into one: " AMD64 " and "x86_64" both become
// "x64". An empty name counts as universal, and an unknown one is passed on trimmed and in lower
// case.
QString normalizeArchitecture(const QString& processor) {
    const QString name = processor.trimmed().toLower();
    if (name.isEmpty() || name == u"universal") {
        return QStringLiteral("universal");
    }
    if (name == u"x64" || name == u"x86_64" || name == u"amd64") {
        return QStringLiteral("x64");
    }
    if (name == u"arm64" || name == u"aarch64" || name == u"arm64-v8a") {
        return QStringLiteral("arm64");
    }
    return name;
}

// Empty entries are dropped, so "a.example, ,B.example" gives "a.example" and "b.example".
QStringList builtInUpdateHosts() {
    QStringList hosts;
    for (const QString& entry : QString::fromLatin1(KVIO_UPDATE_HOSTS).split(QLatin1Char(','))) {
        if (!entry.trimmed().isEmpty()) {
            hosts.append(entry.trimmed().toLower());
        }
    }
    return hosts;
}

// The parts are held by shared pointer, so copies of a checker use the same ones. The default id
// source is filled in here, which lets requestUpdateDecision call it without a test.
UpdateChecker::UpdateChecker(Parts parts) : m_parts(std::make_shared<Parts>(std::move(parts))) {
    if (!m_parts->checkIds) {
        m_parts->checkIds = [] { return generateUuid(); };
    }
}

Clock& UpdateChecker::clock() const {
    return m_parts->clock ? *m_parts->clock : appClock();
}

QStringList UpdateChecker::trustedUpdateHosts() const {
    QStringList hosts = m_parts->builtInHosts;
    if (m_parts->configuredHosts) {
        // Asked for on each call, so hosts from a configuration that arrives later count without
        // building a new checker.
        hosts += m_parts->configuredHosts();
    }
    return hosts;
}

// A signed reply has to repeat the platform, channel, package id, version code and check id sent
// here. A change to how one of them is sent must keep the later comparison true.
QString UpdateChecker::checkPath(const QString& checkId) const {
    const UpdateClientIdentity& id = m_parts->identity;
    const QList<std::pair<QString, QString>> query{
        {QStringLiteral("platform"), id.platform},
        {QStringLiteral("form_factor"), id.formFactor},
        {QStringLiteral("device_class"), id.deviceClass},
        {QStringLiteral("channel"), enumName(id.channel)},
        {QStringLiteral("package_id"), id.packageId},
        {QStringLiteral("version_code"), QString::number(id.versionCode)},
        {QStringLiteral("architecture"), normalizeArchitecture(id.processor)},
        {QStringLiteral("check_id"), checkId},
    };
    QStringList parts;
    for (const auto& [name, value] : query) {
        parts.append(percentEncoded(name) + QLatin1Char('=') + percentEncoded(value));
    }
    return QStringLiteral("/v1/updates/check?") + parts.join(QLatin1Char('&'));
}

QCoro::Task<UpdateCheckOutcome> UpdateChecker::requestUpdateDecision() {
    // The checker may be destroyed while the request is under way. This copy lives in the
    // coroutine and keeps the shared parts alive, so after the wait only it is used, not the
    // original object.
    const UpdateChecker self = *this;
    const QString checkId = m_parts->checkIds();
    QPointer<ServiceApiClient> client = m_parts->apiClient;
    if (!client) {
        co_return UpdateCheckOutcome::of(CheckResult::unreachable);
    }
    const ApiResponse response = co_await client->apiGet(checkPath(checkId));
    // The client may also have gone during the wait; the QPointer is then null and credentials
    // must not be read from it.
    if (!client) {
        co_return UpdateCheckOutcome::of(CheckResult::unreachable);
    }
    // No status at all or a server error means try later and is kept apart from a refusal, which
    // carries a code.
    if (response.status == 0 || response.status >= 500) {
        co_return UpdateCheckOutcome::of(CheckResult::unreachable);
    }
    if (!response.ok()) {
        // Only a plain code of the server's reaches the texts; anything else is replaced.
        static const QRegularExpression code(QStringLiteral("^[a-z_]{1,40}$"));
        // An error of "no_release" is kept as it is, while "Not found" with status 404 becomes
        // "http_404".
        const QString error = response.error();
        co_return UpdateCheckOutcome::of(CheckResult::rejected, code.match(error).hasMatch()
                                                                    ? error
                                                                    : QStringLiteral("http_%1").arg(response.status));
    }
    // Without credentials the id stays empty, and verifyUpdateReply then answers "wrong_device".
    std::optional<QString> deviceId;
    if (client->credentials()) {
        deviceId = client->credentials()->deviceId;
    }
    co_return self.verifyUpdateReply(response.body, checkId, deviceId);
}

// Checks the envelope's shape first, then the signed payload, and last the two values that tie the
// reply to this device and this request.
UpdateCheckOutcome UpdateChecker::verifyUpdateReply(const OrderedJson& body, const QString& checkId,
                                                    const std::optional<QString>& deviceId) const {
    const OrderedJson* envelope = body.is_object() ? member(body, "signed") : nullptr;
    if (!envelope || !envelope->is_object()) {
        return UpdateCheckOutcome::of(CheckResult::unverified, QStringLiteral("unsigned"));
    }
    const OrderedJson* payload = member(*envelope, "payload");
    const OrderedJson* signature = member(*envelope, "signature");
    // The algorithm name stands outside the signed payload. It must match exactly and selects
    // nothing, so a reply can't switch to another method.
    if (!payload || !payload->is_object() || !signature || !signature->is_string() ||
        !textIs(*envelope, "alg", QStringLiteral("ES256-DER"))) {
        return UpdateCheckOutcome::of(CheckResult::unverified, QStringLiteral("unsigned"));
    }
    const QString signatureText = QString::fromStdString(signature->get<std::string>());
    if (const auto code = checkDecisionPayload(*payload, signatureText)) {
        return UpdateCheckOutcome::of(CheckResult::unverified, code);
    }
    if (!deviceId || !textIs(*payload, "device_id", *deviceId)) {
        return UpdateCheckOutcome::of(CheckResult::unverified, QStringLiteral("wrong_device"));
    }
    // Keeps a validly signed answer to an earlier request from being taken for the answer to this
    // one.
    if (!textIs(*payload, "check_id", checkId)) {
        return UpdateCheckOutcome::of(CheckResult::unverified, QStringLiteral("wrong_check"));
    }
    return buildCheckOutcome(*payload, signatureText, trustedUpdateHosts(), m_parts->identity.versionCode);
}

// Returns none when the payload is acceptable, else the code of the first failed test. The
// signature is verified before any field is read, and without a key no decision is accepted.
std::optional<QString> UpdateChecker::checkDecisionPayload(const OrderedJson& payload,
                                                          const QString& signature) const {
    if (!m_parts->key) {
        return QStringLiteral("no_key");
    }
    if (!payload.is_object() || !verifyConfigSignature(*m_parts->key, payload, signature)) {
        return QStringLiteral("bad_signature");
    }
    const UpdateBuildTarget target = m_parts->identity.target();
    if (!textIs(payload, "type", QStringLiteral("update_decision")) || !numberIs(payload, "v", 1)) {
        return QStringLiteral("wrong_type");
    }
    // Ties the decision to the installed version: a decision stored under version code 41 is
    // refused once the app runs as 42.
    if (!numberIs(payload, "current_code", double(target.versionCode))) {
        return QStringLiteral("wrong_build");
    }
    if (!textIs(payload, "platform", target.platform) || !textIs(payload, "package_id", target.packageId) ||
        !textIs(payload, "channel", target.channel)) {
        return QStringLiteral("wrong_target");
    }
    const OrderedJson* expires = member(payload, "expires_at");
    // A missing expiry, or one written with a fraction, counts as expired and not as unlimited.
    if (!expires || !expires->is_number_integer()) {
        return QStringLiteral("expired");
    }
    const qint64 nowSeconds = clock().now().toSecsSinceEpoch();
    // An unsigned value above the signed range would turn negative when converted and look long
    // expired. Very large values are capped at half the range instead and stay in the far future.
    const bool unsignedHuge = expires->is_number_unsigned() && expires->get<std::uint64_t>() > std::uint64_t(INT64_MAX / 2);
    const qint64 expiresAt = unsignedHuge ? INT64_MAX / 2 : expires->get<qint64>();
    if (expiresAt < nowSeconds - kExpiryGraceSeconds) {
        return QStringLiteral("expired");
    }
    return std::nullopt;
}

// Runs the same tests on a decision kept from an earlier check, at the current time. Device and
// check id aren't compared here. The extra hosts count for this call only.
UpdateCheckOutcome UpdateChecker::verifyStoredDecision(const OrderedJson& payload, const QString& signature,
                                                       const QStringList& extraHosts) const {
    if (const auto code = checkDecisionPayload(payload, signature)) {
        return UpdateCheckOutcome::of(CheckResult::unverified, code);
    }
    return buildCheckOutcome(payload, signature, trustedUpdateHosts() + extraHosts, m_parts->identity.versionCode);
}

} // namespace kvio
