/*
 * Turns recovery states, reclaim attempts and secrets into text and back, and supplies the
 * platform's fixed answers. Stored text goes through parseRecordObject first, so damaged text ends
 * as a null object and then as no attempt. The text and parse functions for an attempt mirror each
 * other and must change together. A new secret is registered before it is handed out, and its
 * fingerprint can be stored and compared in its place.
 */
#include "identity/recovery_status.h"

#include "core/crypto.h"
#include "core/event_logger.h"
#include "core/json_members.h"
#include "core/redactor.h"

#include <QRegularExpression>

#include <algorithm>

namespace kvio {

namespace {

// Agreed once for every fingerprint this program makes; any constant would do.
constexpr char kFingerprintPrefix[] = "kvio-reclaim-fingerprint|";

} // namespace

OrderedJson parseRecordObject(const std::optional<QString>& text) {
    OrderedJson parsed = json_members::parse(text);
    return parsed.is_object() ? parsed : OrderedJson();
}

// Whole seconds are cut before the clamp: 1999 ms gives 1 s and is raised to 5 s, 90500 ms gives
// 90 s, and two hours come down to 900 s.
Millis clampedRetryDelay(std::optional<Millis> retryAfter) {
    const qint64 seconds = retryAfter ? retryAfter->count() / 1000 : 30;
    return Millis(std::clamp<qint64>(seconds, 5, 900) * 1000);
}

RecoveryStatus recoveryStatusOf(RecoveryState state, std::optional<Millis> retryAfter) {
    RecoveryStatus status;
    status.state = state;
    status.retryAfter = retryAfter;
    return status;
}

// The name is looked up by the enumerator's number, so the KVIO_ENUM_NAMES list must keep the
// order of the enum.
QString recoveryStateCode(RecoveryState state) {
    return snakeCaseName(enumValueNames<RecoveryState>().value(static_cast<int>(state)));
}

std::optional<ReclaimAttempt> parseReclaimAttempt(const std::optional<QString>& text) {
    const OrderedJson json = parseRecordObject(text);
    const auto requestId = json_members::text(json, "request_id");
    const auto earlier = json_members::text(json, "earlier");
    const auto next = json_members::text(json, "next");
    if (!requestId || !earlier || !next) {
        return std::nullopt;
    }
    ReclaimAttempt attempt;
    attempt.requestId = *requestId;
    attempt.earlier = *earlier;
    attempt.next = *next;
    // A missing count reads as 0, while the two times stay none, so "not set" remains distinct
    // from time zero.
    attempt.tries = static_cast<int>(json_members::integer(json, "tries").value_or(0));
    attempt.notBefore = json_members::integer(json, "not_before");
    attempt.waitingSince = json_members::integer(json, "waiting_since");
    // The type is tested before get<bool>, which throws on any other JSON type; a non-boolean
    // member therefore counts as false.
    const auto via = json.find("via_register");
    attempt.viaRegister = via != json.end() && via->is_boolean() && via->get<bool>();
    return attempt;
}

QString reclaimAttemptText(const ReclaimAttempt& attempt) {
    OrderedJson json;
    json["request_id"] = attempt.requestId.toStdString();
    json["earlier"] = attempt.earlier.toStdString();
    json["next"] = attempt.next.toStdString();
    json["tries"] = attempt.tries;
    // Unset members are left out instead of written as null or false; parsing restores the same
    // defaults.
    if (attempt.notBefore) {
        json["not_before"] = *attempt.notBefore;
    }
    if (attempt.waitingSince) {
        json["waiting_since"] = *attempt.waitingSince;
    }
    if (attempt.viaRegister) {
        json["via_register"] = true;
    }
    return QString::fromStdString(json.dump());
}

// 32 bytes are 256 bits, which at 6 bits a character need 43 characters without padding, the
// length isReclaimSecretText asks for.
QString newReclaimSecret(const std::function<QByteArray(int)>& random) {
    const QString secret = base64UrlEncode(random ? random(32) : secureRandomBytes(32), false);
    registerKnownSecret(secret);
    return secret;
}

// Keeps 16 hex digits, or 64 bits, of the hash. Stored fingerprints are compared with fresh ones,
// so a changed prefix or length makes them all mismatch.
QString reclaimFingerprint(const QString& secret) {
    return sha256Hex((QString::fromLatin1(kFingerprintPrefix) + secret).toUtf8()).left(16);
}

bool isReclaimSecretText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(text).hasMatch();
}

QCoro::Task<FirstLaunchDecision> RecoveryPlatform::firstLaunchDecision() {
    co_return FirstLaunchDecision::none;
}

QCoro::Task<RecoveryStatus> RecoveryPlatform::attemptRestore(RestorePayload) {
    co_return recoveryStatusOf(RecoveryState::unsupported);
}

// The default record has supported false, which yields no picture routes and no offer of
// protection.
QCoro::Task<PictureVaultStatus> RecoveryPlatform::pictureStatus() {
    co_return PictureVaultStatus{};
}

QCoro::Task<bool> RecoveryPlatform::askPictureAccess(bool) {
    co_return false;
}

QCoro::Task<PictureFindResult> RecoveryPlatform::searchPicture() {
    co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
}

QCoro::Task<QString> RecoveryPlatform::savePicture() {
    co_return QStringLiteral("unsupported");
}

} // namespace kvio
