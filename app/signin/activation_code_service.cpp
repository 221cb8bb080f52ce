/*
 * Turns a typed activation code into an ActivationResult, trying to restore a previous device
 * first and activating the code only if that does not settle the matter. activate cleans and
 * checks the code, calls tryRestore, registers the device, posts the request and polls while the
 * answer is undecided. A pending record in the secure store ties the code's hash to one request id
 * and key, so repeated tries with the same code continue the same request. The record is written
 * before the post and deleted only after a final answer; changing that order would lose the link
 * to a request already sent.
 */
#include "signin/activation_code_service.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/redactor.h"
#include "core/system_language.h"
#include "core/with_timeout.h"
#include "identity/device_credentials.h"
#include "core/json_members.h"
#include "signin/pairing_api.h"
#include "identity/session_error.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace json = json_members;

namespace {

const QString kActivatePath = QStringLiteral("/v1/activation-codes/activate");

// Status 0 is no answer and 202 is a request still in progress. In both cases the service may yet
// complete the request, so it is polled and its pending record is kept.
bool isPollable(int status) {
    return status == 0 || status == 202;
}

// Raised when the consent wait runs past its limit. activate catches it and carries on with the
// last known status.
class ConsentWaitOver : public std::runtime_error {
public:
    ConsentWaitOver() : std::runtime_error("ConsentWaitOver") {}
};

PendingActivation newPendingActivation(const QString& codeHash) {
    // The key is derived from the id, and readPendingActivation rejects a record in which the two
    // do not match.
    const QString id = generateUuid();
    return PendingActivation{id, QStringLiteral("act-") + id, codeHash};
}

QString pendingText(const PendingActivation& pending) {
    // The member names must stay the same as those readPendingActivation looks for, or stored
    // records are no longer recognised.
    const QJsonObject object{{QStringLiteral("request_id"), pending.requestId},
                             {QStringLiteral("key"), pending.key},
                             {QStringLiteral("code_hash"), pending.codeHash}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The wait the service asks for between status polls: whole seconds, 1..5, 2 when absent.
Millis pollWait(const ApiResponse& answer) {
    const OrderedJson value = json::member(answer.body, "retry_after");
    double seconds = 2;
    // A value that is missing, not a number or not finite keeps the 2 seconds. Otherwise it is
    // rounded and clamped: 2.6 gives 3 s, 0 gives 1 s and 60 gives 5 s.
    if (value.is_number() && std::isfinite(value.get<double>())) {
        seconds = std::round(value.get<double>());
    }
    return Millis(qint64(std::clamp(seconds, 1.0, 5.0)) * 1000);
}

struct ActivationTexts {
    const char* english;
    const char* french;
};

// In the order of ActivationState.
const ActivationTexts kActivationTexts[] = {
    {"Code activated. Opening your playlist...", "Code activé. Ouverture de votre playlist..."}, // activated
    {"Welcome back. Opening your playlist...", "Bon retour. Ouverture de votre playlist..."},    // loginSuccess
    {"This code is already used on another device. If it was this TV before a reinstall, use \"Restore my "
     "previous Kestrivio device\" with this code.",
     "Ce code est déjà utilisé sur un autre appareil. Si c’était cette TV avant une réinstallation, utilisez « "
     "Restaurer mon ancien appareil Kestrivio » avec ce code."}, // usedByOtherDevice
    {"This activation code is not valid. Check it and try again.",
     "Ce code d'activation n'est pas valide. Vérifiez-le et réessayez."},    // invalidCode
    {"This activation code has expired.", "Ce code d'activation a expiré."}, // expired
    {"This activation code was cancelled. Contact your reseller.",
     "Ce code d'activation a été annulé. Contactez votre revendeur."}, // cancelled
    {"This activation code was revoked. Contact your reseller.",
     "Ce code d'activation a été révoqué. Contactez votre revendeur."}, // revoked
    {"This code could not be checked. Try again later or contact your reseller.",
     "Ce code n'a pas pu être vérifié. Réessayez plus tard ou contactez votre revendeur."}, // validationFailed
    {"Activation is not available right now. Try again in a moment.",
     "L'activation n'est pas disponible pour le moment. Réessayez dans un instant."}, // temporarilyUnavailable
    {"This request could not be completed. Enter the code again.",
     "Cette demande n'a pas pu aboutir. Saisissez à nouveau le code."}, // conflict
    {"Still checking your code. Try again in a moment; it will not be used twice.",
     "Vérification du code en cours. Réessayez dans un instant ; il ne sera pas utilisé deux fois."}, // pending
    {"Too many wrong codes. Wait a few minutes, then try again.",
     "Trop de codes erronés. Patientez quelques minutes, puis réessayez."}, // tooManyAttempts
    {"No connection to the service. Check the network and try again.",
     "Pas de connexion au service. Vérifiez le réseau et réessayez."}, // networkUnavailable
    {"Activation codes are not available in this version of the app.",
     "Les codes d'activation ne sont pas disponibles dans cette version de l'application."}, // notAvailable
    {"This code belongs to this TV’s previous Kestrivio device, which was used a few minutes ago. Its restore "
     "goes on by itself; try the code again in a few minutes, or use \"Restore my previous Kestrivio device\".",
     "Ce code appartient à l'ancien appareil Kestrivio de cette TV, utilisé il y a quelques minutes. Sa "
     "restauration continue toute seule ; réessayez le code dans quelques minutes, ou utilisez « Restaurer mon "
     "ancien appareil Kestrivio »."}, // restoring
};
// Catches a missing or extra row as long as restoring is the last state. It does not catch two
// swapped rows, which would compile and show the wrong message.
static_assert(std::size(kActivationTexts) == int(ActivationState::restoring) + 1);

} // namespace

QString stripWhitespace(const QString& code) {
    // Removes whitespace inside the code as well as around it, so "AB 12 CD" becomes "AB12CD".
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(code).remove(space);
}

bool isActivationCodeShape(const QString& code) {
    // 4 to 64 ASCII letters, digits or hyphens. activate strips whitespace beforehand, so the
    // length is counted without it.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9-]{4,64}$"));
    return shape.match(code).hasMatch();
}

QString activationCodeHash(const QString& code) {
    // The first 24 hex digits, 96 bits, are enough to recognise the same code without storing the
    // code itself. Case is not folded before hashing, so "ab12" and "AB12" count as different
    // codes. Changing the prefix or the length would make stored pending records stop matching.
    return sha256Hex((QStringLiteral("code:") + code).toUtf8()).left(24).toLower();
}

ActivationState parseActivationState(const std::optional<QString>& text) {
    using S = ActivationState;
    // Two texts, "pending" and "processing", share one state. Unknown or missing text becomes
    // temporarilyUnavailable, so a state added by the service leads to a try-again message.
    static const QHash<QString, ActivationState> states = {
        {QStringLiteral("activated"), S::activated},
        {QStringLiteral("login_success"), S::loginSuccess},
        {QStringLiteral("used_by_other_device"), S::usedByOtherDevice},
        {QStringLiteral("invalid_code"), S::invalidCode},
        {QStringLiteral("expired"), S::expired},
        {QStringLiteral("cancelled"), S::cancelled},
        {QStringLiteral("revoked"), S::revoked},
        {QStringLiteral("validation_failed"), S::validationFailed},
        {QStringLiteral("conflict"), S::conflict},
        {QStringLiteral("pending"), S::pending},
        {QStringLiteral("processing"), S::pending},
        {QStringLiteral("too_many_attempts"), S::tooManyAttempts},
    };
    return text ? states.value(*text, S::temporarilyUnavailable) : S::temporarilyUnavailable;
}

ActivationResult activationResultOf(const ApiResponse& answer, const QString& requestId) {
    // These two statuses are decided before the body is read, so a state text in a 202 body has no
    // effect.
    if (answer.status == 0) {
        return {ActivationState::networkUnavailable, std::nullopt, requestId};
    }
    if (answer.status == 202) {
        return {ActivationState::pending, std::nullopt, requestId};
    }
    ActivationResult result{parseActivationState(json::text(answer.body, "state")), std::nullopt, requestId};
    const OrderedJson playlist = json::member(answer.body, "playlist");
    // The playlist is taken only from a successful answer and only when it is an object; an error
    // answer that carries one yields none.
    if (answer.ok() && playlist.is_object()) {
        result.playlist = playlist;
    }
    return result;
}

QString activationMessage(ActivationState state) {
    // The enum value is the row index, which is why the table must follow the order of
    // ActivationState.
    const ActivationTexts& entry = kActivationTexts[int(state)];
    const bool french = systemLocaleLanguage() == QLatin1String("fr");
    return QString::fromUtf8(french ? entry.french : entry.english);
}

ActivationCodeService::ActivationCodeService(DeviceCredentials* credentials, SecureStore store,
                                             RestoreAttempt restoreAttempt, Delay delay)
    : m_credentials(credentials), m_store(std::move(store)), m_restoreAttempt(std::move(restoreAttempt)),
      m_delay(delay ? std::move(delay) : Delay([](Millis wait) { return appClock().sleep(wait); })) {}

QCoro::Task<std::optional<PendingActivation>> ActivationCodeService::readPendingActivation() const {
    const std::optional<QString> stored = co_await m_store.secureRead(activation_keys::kPending);
    // A missing record, unreadable text and missing members all end as nullopt below. A failing
    // store read throws to the caller instead.
    const OrderedJson object = json::parse(stored);
    const auto requestId = json::text(object, "request_id");
    const auto key = json::text(object, "key");
    const auto codeHash = json::text(object, "code_hash");
    // The id goes into a request path and the key into a header: only their own shapes count.
    if (!requestId || !key || !codeHash || !pathSafeId(*requestId) || *key != QStringLiteral("act-") + *requestId) {
        co_return std::nullopt;
    }
    co_return PendingActivation{*requestId, *key, *codeHash};
}

QCoro::Task<std::optional<RecoveryStatus>> ActivationCodeService::tryRestore(QString code, QString codeHash) {
    try {
        const auto pending = co_await readPendingActivation();
        // A pending record for the same code means that its activation was already begun, so the
        // restore is skipped and that request continues. A record for another code does not
        // prevent the restore.
        if (pending && pending->codeHash == codeHash) {
            co_return std::nullopt;
        }
    } catch (...) {
        // Without the pending record the restore is tried, as for a code never seen.
        logDroppedFailure(QStringLiteral("Pending activation not read"));
    }
    if (!m_restoreAttempt) {
        co_return std::nullopt;
    }
    try {
        co_return co_await m_restoreAttempt(CodeRestorePayload{code});
    } catch (...) {
        // A failed restore counts the same as none, so activation is still tried.
        co_return std::nullopt;
    }
}

QCoro::Task<ActivationResult> ActivationCodeService::activate(QString typed, std::function<void()> onRestoreWaiting) {
    const QString code = stripWhitespace(typed);
    if (!isActivationCodeShape(code)) {
        co_return ActivationResult{ActivationState::invalidCode, std::nullopt, std::nullopt};
    }
    // Registered before the restore or any request uses the code, so that the redactor knows it
    // from the start.
    registerKnownSecret(code);
    const QString codeHash = activationCodeHash(code);

    std::optional<RecoveryStatus> status = co_await tryRestore(code, codeHash);
    // Only a restore waiting for consent holds up the activation. Any other status, or none, goes
    // straight on to the registration below.
    if (status && status->state == RecoveryState::waitingConsent) {
        if (onRestoreWaiting) {
            try {
                onRestoreWaiting();
            } catch (...) {
                // Only the waiting notice is lost; the restore goes on.
                logDroppedFailure(QStringLiteral("Restore waiting notice failed"));
            }
        }
        // The wait is handed to the inner coroutine as a parameter, which puts a copy in its
        // frame. As a capture it would belong to the temporary lambda object and could be gone
        // while the coroutine is still suspended.
        if (RecoveryWait wait = status->wait) {
            try {
                status = co_await withTimeout<RecoveryStatus>(
                    [](RecoveryWait w) -> QCoro::Task<RecoveryStatus> { co_return co_await awaitState(w); }(wait),
                    kConsentWaitLimit, [] { return std::make_exception_ptr(ConsentWaitOver()); });
            } catch (...) {
                // The last status counts.
            }
        }
        // A recovered or unknown device leaves the code to be activated now. After a time limit
        // the status is still waitingConsent, so the result is restoring and no activation request
        // is sent.
        if (status->state != RecoveryState::recovered && status->state != RecoveryState::notFound) {
            co_return ActivationResult{ActivationState::restoring, std::nullopt, std::nullopt};
        }
    }

    // A guarded local copy, since the credentials object may have gone while the restore was
    // awaited.
    QPointer<DeviceCredentials> credentials = m_credentials;
    if (!credentials) {
        co_return ActivationResult{ActivationState::networkUnavailable, std::nullopt, std::nullopt};
    }
    try {
        co_await credentials->ensureDeviceRegistered();
    } catch (const SessionError& e) {
        // A nonzero status means that the service answered but refused, zero that it was not
        // reached. Exceptions other than SessionError leave activate.
        co_return ActivationResult{e.status() != 0 ? ActivationState::temporarilyUnavailable
                                                   : ActivationState::networkUnavailable,
                                   std::nullopt, std::nullopt};
    }

    std::optional<PendingActivation> pending = co_await readPendingActivation();
    // The same code reuses the stored id and key, so the service can recognise the repeat. A
    // different code replaces the record and starts a new request.
    if (!pending || pending->codeHash != codeHash) {
        pending = newPendingActivation(codeHash);
        // Stored before anything is sent: if the app stops after the post, the next try finds the
        // same id and key.
        co_await m_store.secureWrite(activation_keys::kPending, pendingText(*pending));
    }
    ApiResponse answer = co_await postActivation(*pending, code);
    if (isPollable(answer.status)) {
        answer = co_await pollActivationRequest(*pending, code);
    }
    const ActivationResult result = activationResultOf(answer, pending->requestId);
    // A final answer, refusals included, ends the request, and the next try gets a new id. While
    // still undecided the record stays, so entering the code again resumes it.
    if (!isPollable(answer.status)) {
        co_await m_store.secureDelete(activation_keys::kPending);
    }
    co_return result;
}

QCoro::Task<ApiResponse> ActivationCodeService::postActivation(const PendingActivation& pending, const QString& code) {
    // The parameters are references, so both must outlive this coroutine. The two callers keep
    // them in their own frames and await the call directly.
    if (!m_credentials || !m_credentials->client()) {
        co_return ApiResponse{};
    }
    ApiRequestOptions options;
    OrderedJson body = OrderedJson::object();
    body["request_id"] = pending.requestId.toStdString();
    body["code"] = code.toStdString();
    options.body = std::move(body);
    options.idempotencyKey = pending.key;
    co_return co_await m_credentials->client()->apiRequest(QStringLiteral("POST"), kActivatePath, options);
}

QCoro::Task<ApiResponse> ActivationCodeService::pollActivationRequest(PendingActivation pending, QString code) {
    const QString path = QStringLiteral("/v1/activation-requests/") + encodeUriComponent(pending.requestId);
    ApiResponse last;
    last.body = OrderedJson::object();
    // Limits the resend to one. A second unknown_request answer then fails the first condition, is
    // not pollable and is returned as final.
    bool resent = false;
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        if (!m_credentials || !m_credentials->client()) {
            // If the client goes away between polls, the latest answer is what activate evaluates.
            co_return last;
        }
        const ApiResponse answer = co_await m_credentials->client()->apiGet(path);
        last = answer;
        if (answer.status == 404 && json::text(answer.body, "state") == QStringLiteral("unknown_request") && !resent) {
            // The service lost the request: send it once more under the same id and key.
            const ApiResponse again = co_await postActivation(pending, code);
            // The resend can settle the request at once, for instance with a refusal, and then no
            // further poll is needed.
            if (!isPollable(again.status)) {
                co_return again;
            }
            resent = true;
            // Replaces the 404 as the latest answer. If the polls ran out with the 404 kept,
            // activate would take it as final and delete the pending record.
            last = again;
        } else if (!isPollable(answer.status)) {
            co_return answer;
        }
        // After a resend the wait still comes from the 404 answer, so it is 2 s unless that body
        // names another.
        co_await m_delay(pollWait(answer));
    }
    // The polls ran out undecided, so the answer is still pollable and activate keeps the pending
    // record for the next try.
    co_return last;
}

} // namespace kvio
