/*
 * Signs a user in by checking the login on the line's servers first and asking the service only
 * when that check gives no verdict. It also opens playlists that come from the service, an
 * activation or a phone pairing, importing or syncing them into the store before one is checked
 * and made active. Along the way it tries to restore an earlier device identity, and a failed
 * restore does not stop the sign-in. Each wait may outlive the flow, so the coroutines hold a weak
 * pointer to it and test that before using members again.
 */
#include "signin/sign_in_flow.h"

#include "core/detached.h"
#include "core/event_logger.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "lines/certificate_refusal.h"
#include "core/with_timeout.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "lines/playlist_sync.h"
#include "service/signed_config.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace kvio {

namespace {

const QString kXtream = QStringLiteral("xtream");

// Marks the end of a bounded wait. The waits that use it sit inside catch-all blocks here, so it
// does not reach a caller.
class SignInWaitOver : public std::runtime_error {
public:
    SignInWaitOver() : std::runtime_error("SignInWaitOver") {}
};

std::exception_ptr waitOver() {
    return std::make_exception_ptr(SignInWaitOver());
}

// Wraps a shared state in a task, because withTimeout takes a task and the post-recovery step
// hands out a state.
QCoro::Task<> awaitVoid(AsyncStatePtr<void> state) {
    co_await awaitState(state);
}

// The task's value, or none as soon as the token is cancelled (its late answer is dropped).
template <typename T> QCoro::Task<std::optional<T>> unlessCancelled(QCoro::Task<T> task, CancelToken cancel) {
    auto state = makeAsyncState<std::optional<T>>();
    // The cancel callback and the detached runner each hold the state, so whichever comes second
    // still has a live object to report to after the wait has ended.
    const int id = cancel.onCancel([state] { state->setValue(std::nullopt); });
    // The task and the state go in as parameters, not captures: a coroutine copies its parameters
    // into its frame, while the captures of this temporary lambda would be gone after its first
    // suspension.
    startDetached([](QCoro::Task<T> inner, AsyncStatePtr<std::optional<T>> out) -> QCoro::Task<> {
        Settled<T> outcome = co_await settle<T>([&inner] { return std::move(inner); });
        if (outcome.error) {
            out->setError(outcome.error);
        } else {
            out->setValue(std::move(*outcome.value));
        }
    }(std::move(task), state));
    std::optional<T> value = co_await awaitState(state);
    cancel.removeCallback(id);
    co_return value;
}

} // namespace

std::optional<QString> signInMessageText(const SignInMessage& message) {
    if (!message.key) {
        return std::nullopt;
    }
    TextArgs args;
    for (auto it = message.args.constBegin(); it != message.args.constEnd(); ++it) {
        args.push_back({it.key(), it.value()});
    }
    return translate(*message.key, args);
}

// Gives a text only for a status that settles the sign-in. Valid and unreachable give none, and
// for unreachable that is what lets runSignIn go on to the service login.
std::optional<QString> lineStatusMessageKey(const LineCheckResult& result) {
    switch (result.status) {
    case CredentialStatus::invalid:
        return QStringLiteral("login.err_invalid");
    case CredentialStatus::expired:
        return QStringLiteral("login.err_expired");
    case CredentialStatus::suspended:
        return QStringLiteral("login.err_suspended");
    case CredentialStatus::rateLimited:
        return QStringLiteral("login.err_rate_limited");
    case CredentialStatus::storageFailed:
        return storageFailedTextKey(result);
    case CredentialStatus::valid:
    case CredentialStatus::unreachable:
        break;
    }
    return std::nullopt;
}

QMap<QString, QString> retrySecondsArgs(std::optional<Millis> retryAfter) {
    // Whole seconds only, with the rest cut off: 4500 ms reads as 4, and a missing wait reads as
    // 30.
    const qint64 seconds = retryAfter ? retryAfter->count() / 1000 : 30;
    return {{QStringLiteral("s"), QString::number(seconds)}};
}

// A single attempt that failed at name lookup or connecting is enough, even if other origins
// failed in another way. Other transport failures do not count, and a result without attempts
// gives false.
bool isNetworkFailure(const LineCheckResult& result) {
    for (const OriginAttempt& attempt : result.attempts) {
        if (attempt.outcome.kind == AttemptKind::transport &&
            (attempt.outcome.detail == QLatin1String("dns") || attempt.outcome.detail == QLatin1String("connect"))) {
            return true;
        }
    }
    return false;
}

void reportSignInAttempts(const QString& method, const LineCheckResult& result) {
    EventAttributes attributes = {{QStringLiteral("method"), method},
                                  {QStringLiteral("origins"), result.originCount},
                                  {QStringLiteral("tried"), int(result.attempts.size())},
                                  {QStringLiteral("result"), EventEnum{enumName(result.status)}},
                                  {QStringLiteral("ms"), result.elapsedMs}};
    // Only the first three attempts are written out, while tried carries the full number. Origins
    // appear by index and not by address: a second attempt, on origin 2, that failed with dns
    // becomes a1 = o2_dns, with its duration in a1_ms.
    for (int i = 0; i < std::min<int>(3, int(result.attempts.size())); ++i) {
        const OriginAttempt& attempt = result.attempts.at(i);
        const QString name = QStringLiteral("a%1").arg(i);
        attributes.push_back({name, QStringLiteral("o%1_%2").arg(attempt.originIndex).arg(attempt.outcome.detail)});
        attributes.push_back({name + QStringLiteral("_ms"), attempt.ms});
    }
    if (result.deadlineHit) {
        attributes.push_back({QStringLiteral("deadline"), true});
    }
    logEvent(QStringLiteral("signin"), QStringLiteral("attempts"), attributes);
}

SignInFlow::SignInFlow(SignInFlowDeps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    if (!m_deps.line) {
        // A line session handed in is borrowed and must outlive the flow; otherwise the flow makes
        // and owns one. The rest of the code uses m_line and need not know which it is.
        m_ownLine = std::make_unique<LineSession>(m_deps.lineServices);
    }
    m_line = m_deps.line ? m_deps.line : m_ownLine.get();
}

SignInFlow::~SignInFlow() = default;

bool SignInFlow::signInRestoreAvailable() const {
    try {
        // An exception from the identity counts as not available, so signIn then runs without
        // holding the sync.
        return m_deps.identity && m_deps.identity->signInRestoreAvailable();
    } catch (...) {
        return false;
    }
}

QCoro::Task<SignInMessage> SignInFlow::signIn(QString username, QString password, CancelToken cancel,
                                              StageCallback onStage) {
    // Before any request carries them.
    registerKnownSecret(username);
    registerKnownSecret(password);
    // Stays null unless an identity restore is possible. When set, it holds the playlist sync back
    // until the sign-in has ended, so the two do not run across each other.
    AsyncStatePtr<void> gate;
    if (m_deps.identity && m_deps.sync && signInRestoreAvailable()) {
        gate = makeAsyncState<void>();
        m_deps.sync->holdSyncDuringSignIn(gate);
    }
    // settle keeps an exception as a value, so the gate below is opened on failure as well as on
    // success. Without that, a throwing sign-in would leave the sync waiting.
    Settled<SignInMessage> outcome = co_await settle<SignInMessage>(
        [&] { return runSignIn(std::move(username), std::move(password), cancel, std::move(onStage)); });
    // From here on only locals are used, so the gate opens even if the flow was destroyed during
    // the sign-in.
    if (gate) {
        gate->setValue();
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

// Picks the login servers in order of preference: those of the config at hand, those of a config
// that arrives within kConfigWait, then the built-in list. An empty list in the config counts as
// none.
QCoro::Task<QStringList> SignInFlow::resolveLoginServers() {
    QPointer self(this);
    if (m_deps.config) {
        if (auto servers = m_deps.config->configLoginServers(); servers && !servers->isEmpty()) {
            co_return *servers;
        }
        // A config that was already accepted and still names no servers would gain nothing from a
        // wait, so the built-in list is used at once.
        const bool accepted = m_deps.configAccepted && m_deps.configAccepted();
        if (m_deps.credentials && !accepted && m_deps.configFetched) {
            try {
                co_await withTimeout<void>(m_deps.configFetched(), kConfigWait, waitOver);
            } catch (...) {
                // Running out is not an error: the built-in list follows.
            }
            // The empty list is not taken for a lack of servers, because runSignIn tests its own
            // weak pointer before it looks at the list.
            if (!self) {
                co_return {};
            }
            if (auto servers = m_deps.config->configLoginServers(); servers && !servers->isEmpty()) {
                co_return *servers;
            }
        }
    }
    co_return m_deps.builtInLoginServers ? m_deps.builtInLoginServers() : builtInLoginServers();
}

QCoro::Task<SignInMessage> SignInFlow::runSignIn(QString username, QString password, CancelToken cancel,
                                                 StageCallback onStage) {
    QPointer self(this);
    const QStringList servers = co_await resolveLoginServers();
    if (!self || cancel.isCancelled()) {
        co_return SignInMessage::silent();
    }
    std::optional<LineCheckResult> direct;
    if (!servers.isEmpty()) {
        if (onStage) {
            onStage(SignInStage::device);
        }
        LineCheckOptions options;
        options.ownerTag = QStringLiteral("kestrivio");
        options.cancel = cancel;
        options.limits = m_deps.lineCheckLimits;
        direct = co_await m_line->validateLineCredentials(servers, username, password, options);
        if (!self) {
            co_return SignInMessage::silent();
        }
        // Reported before the cancel check, so the attempts of a cancelled sign-in are logged too.
        reportSignInAttempts(QStringLiteral("direct"), *direct);
        if (direct->cancelled || cancel.isCancelled()) {
            co_return SignInMessage::silent();
        }
        if (direct->status == CredentialStatus::valid) {
            // The login is already proven, so the sign-in succeeds whatever becomes of this
            // restore. It is bounded by kRestoreLimit, which caps how long the success can be held
            // up.
            co_await restoreBySignInLogin(servers, username, password);
            co_return SignInMessage::success();
        }
        // A status with a text of its own ends the sign-in here, and the service is not asked for
        // a second opinion.
        if (auto key = lineStatusMessageKey(*direct)) {
            co_return SignInMessage::failure(*key, retrySecondsArgs(direct->retryAfter));
        }
    }

    std::optional<ServiceLoginResult> assisted;
    if (!m_deps.serviceLogin) {
        // With neither servers nor a service login nothing could be tried. If there were servers,
        // the code goes on to choose a text from the direct result alone.
        if (servers.isEmpty()) {
            co_return SignInMessage::failure(QStringLiteral("login.err_no_servers"));
        }
    } else {
        if (onStage) {
            onStage(SignInStage::service);
        }
        // Tried before the service is asked, although the direct check could not confirm the
        // login. The outcome is only logged, and without servers the call returns at once.
        co_await restoreBySignInLogin(servers, username, password);
        if (!self || cancel.isCancelled()) {
            co_return SignInMessage::silent();
        }
        QElapsedTimer stopwatch;
        stopwatch.start();
        // The token is used twice on purpose: the client ends its request with it, and the wrapper
        // ends the wait at once even during device registration, which takes no token. An empty
        // result therefore means cancelled.
        assisted = co_await unlessCancelled(m_deps.serviceLogin->serviceLogin(username, password, cancel), cancel);
        if (!self || !assisted || cancel.isCancelled()) {
            co_return SignInMessage::silent();
        }
        logEvent(QStringLiteral("signin"), QStringLiteral("assisted"),
                 {{QStringLiteral("account"), EventEnum{enumName(assisted->account)}},
                  {QStringLiteral("http"), assisted->http},
                  {QStringLiteral("ms"), qint64(stopwatch.elapsed())}});
        switch (assisted->account) {
        case AssistedAccount::valid:
            co_return co_await openServiceLoginPlaylist(assisted->playlist.value_or(OrderedJson::object()), username,
                                                        password, cancel, servers);
        case AssistedAccount::invalid:
            co_return SignInMessage::failure(QStringLiteral("login.err_invalid"));
        case AssistedAccount::expired:
            co_return SignInMessage::failure(QStringLiteral("login.err_expired"));
        case AssistedAccount::suspended:
            co_return SignInMessage::failure(QStringLiteral("login.err_suspended"));
        case AssistedAccount::rateLimited:
            co_return SignInMessage::failure(QStringLiteral("login.err_rate_limited"),
                                             retrySecondsArgs(assisted->retryAfter));
        // These three say nothing certain about the login, so the text is chosen below from both
        // results together.
        case AssistedAccount::unavailable:
        case AssistedAccount::unreachable:
        case AssistedAccount::unsupported:
            break;
        }
    }

    // Also true when no service login is set up, so the direct result then decides alone.
    const bool serviceUnreachable = !assisted || assisted->account == AssistedAccount::unreachable;
    if (serviceUnreachable && direct && isCertificateRefused(*direct)) {
        // A server that cannot prove who it is stays refused however often it is asked.
        co_return SignInMessage::failure(QStringLiteral("login.err_certificate"));
    }
    // No direct check at all counts as unreachable, as happens when the server list was empty.
    const bool directUnreachable = !direct || isNetworkFailure(*direct);
    if (serviceUnreachable && directUnreachable) {
        // The maker's servers may be down while this device's network works:
        // then it is the sign-in server that cannot be reached, not the internet.
        bool answers = false;
        if (m_deps.networkAnswers) {
            answers = co_await m_deps.networkAnswers(servers);
            if (!self || cancel.isCancelled()) {
                co_return SignInMessage::silent();
            }
        }
        co_return SignInMessage::failure(answers ? QStringLiteral("login.err_server_unreachable")
                                                 : QStringLiteral("login.err_no_network"));
    }
    // Reached when at least one side got further than a failed connection. For example, a dns
    // failure on the lines plus a 503 from the service ends here, because the service did answer.
    co_return SignInMessage::failure(QStringLiteral("login.err_server_temporary"));
}

// Folds a missing identity, an exception and a wait beyond kRestoreLimit into none, so callers
// need no error handling of their own.
QCoro::Task<std::optional<RecoveryStatus>> SignInFlow::attemptRestoreLimited(RestorePayload payload) {
    QPointer<DeviceIdentityManager> identity = m_deps.identity;
    if (!identity) {
        co_return std::nullopt;
    }
    try {
        co_return co_await withTimeout<std::optional<RecoveryStatus>>(
            identity->attemptSignInRestore(std::move(payload)), kRestoreLimit, waitOver);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> SignInFlow::restoreBySignInLogin(QStringList servers, QString username, QString password) {
    if (!m_deps.identity || servers.isEmpty()) {
        co_return;
    }
    // Only the first server goes into the payload, which is why an empty list has to be turned
    // away above.
    const auto status = co_await attemptRestoreLimited(PlaylistRestorePayload{servers.first(), username, password});
    if (status) {
        logEvent(QStringLiteral("signin"), QStringLiteral("restore"),
                 {{QStringLiteral("result"), EventEnum{enumName(status->state)}}});
    }
}

QCoro::Task<std::optional<RecoveryStatus>> SignInFlow::restoreByPlaylistLogin(Playlist playlist) {
    QPointer self(this);
    // The restore needs a username and password, so only a playlist of this one type qualifies,
    // and only while the identity still offers a restore.
    if (!m_deps.identity || !m_deps.store || playlist.type != kXtream || !signInRestoreAvailable()) {
        co_return std::nullopt;
    }
    try {
        const QList<Playlist> all = co_await m_deps.store->listPlaylists(true);
        for (const Playlist& other : all) {
            if (other.localId != playlist.localId) {
                // A device that holds other lines is not a fresh reinstall.
                co_return std::nullopt;
            }
        }
        if (!self || !m_deps.store) {
            co_return std::nullopt;
        }
        const auto credentials = co_await m_deps.store->readPlaylistCredentials(playlist.localId);
        // An incomplete login cannot prove an earlier installation, and first() below needs at
        // least one server.
        if (!self || !credentials || credentials->serverUrls.isEmpty() || credentials->username.isEmpty() ||
            credentials->password.isEmpty()) {
            co_return std::nullopt;
        }
        registerKnownSecret(credentials->username);
        registerKnownSecret(credentials->password);
        co_return co_await attemptRestoreLimited(
            PlaylistRestorePayload{credentials->serverUrls.first(), credentials->username, credentials->password});
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<Playlist>> SignInFlow::importServicePlaylistNotingActive(OrderedJson record) {
    QPointer<PlaylistSyncService> sync = m_deps.sync;
    if (!sync) {
        co_return std::nullopt;
    }
    // The record is passed on without a move because its is_active member is read afterwards.
    std::optional<Playlist> stored = co_await sync->importServicePlaylist(record);
    const auto active = record.is_object() ? record.find("is_active") : record.end();
    // The active mark is remembered only once the playlist is stored and has a remote id. Only a
    // JSON true counts; a missing member, a 1 or a "true" string leaves the remembered playlist as
    // it was.
    if (sync && stored && stored->remoteId && record.is_object() && active != record.end() && active->is_boolean() &&
        active->get<bool>()) {
        sync->rememberServiceActivePlaylist(*stored->remoteId);
    }
    co_return stored;
}

QCoro::Task<SignInMessage> SignInFlow::openServiceLoginPlaylist(OrderedJson playlist, QString username,
                                                                QString password, CancelToken cancel,
                                                                QStringList servers) {
    QPointer self(this);
    if (!m_deps.sync) {
        co_return SignInMessage::failure(QStringLiteral("login.err_server_temporary"));
    }
    registerKnownSecret(username);
    registerKnownSecret(password);
    try {
        const std::optional<Playlist> stored = co_await importServicePlaylistNotingActive(std::move(playlist));
        if (!self || !stored || stored->type != kXtream) {
            co_return SignInMessage::failure(QStringLiteral("login.err_server_temporary"));
        }
        if (!m_deps.store) {
            co_return SignInMessage::failure(QStringLiteral("login.err_storage"));
        }
        const auto credentials = co_await m_deps.store->readPlaylistCredentials(stored->localId);
        if (!self) {
            co_return SignInMessage::silent();
        }
        if (!credentials) {
            co_return SignInMessage::failure(QStringLiteral("login.err_storage"));
        }
        // The comparison covers order as well: the same servers in another order count as
        // different and go through the full check below.
        if (credentials->serverUrls == servers) {
            // The service's line is on the login servers just tried: no second check.
            co_await m_deps.store->setActivePlaylist(stored->localId, false);
            co_return SignInMessage::success();
        }
        const bool opened = co_await openDeliveredPlaylist(*stored, QStringLiteral("assisted"), cancel);
        co_return opened ? SignInMessage::success()
                         : SignInMessage::failure(QStringLiteral("login.err_server_temporary"));
    } catch (...) {
        co_return SignInMessage::failure(QStringLiteral("login.err_storage"));
    }
}

// Checks a stored playlist's login and makes the playlist active unless the check speaks against
// it. A false return leaves the active playlist unchanged.
QCoro::Task<bool> SignInFlow::openDeliveredPlaylist(Playlist playlist, QString method, CancelToken cancel) {
    QPointer self(this);
    if (!m_deps.store) {
        co_return false;
    }
    const auto credentials = co_await m_deps.store->readPlaylistCredentials(playlist.localId);
    if (!self || !credentials) {
        co_return false;
    }
    LineCheckOptions options;
    options.preferredOrigin = credentials->preferredOrigin;
    options.cancel = cancel;
    const LineCheckResult result = co_await m_line->validateLineCredentials(
        credentials->serverUrls, credentials->username, credentials->password, options);
    if (!self) {
        co_return false;
    }
    reportSignInAttempts(method, result);
    // Unreachable and rate limited do not disprove the login, so the playlist still opens.
    // Invalid, expired, suspended and storage failure keep it closed.
    if (result.status != CredentialStatus::valid && result.status != CredentialStatus::unreachable &&
        result.status != CredentialStatus::rateLimited) {
        co_return false;
    }
    // The flag is true only for a login the check confirmed, so a playlist opened while its server
    // was unreachable passes false.
    co_await m_deps.store->setActivePlaylist(playlist.localId, result.status == CredentialStatus::valid);
    co_return true;
}

QCoro::Task<bool> SignInFlow::openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel) {
    if (!playlist || !m_deps.sync) {
        co_return false;
    }
    QPointer self(this);
    try {
        const std::optional<Playlist> stored = co_await importServicePlaylistNotingActive(std::move(*playlist));
        if (!self || !stored) {
            co_return false;
        }
        // Awaited inside the try block, so an exception from the check or the store also becomes
        // false.
        co_return co_await openDeliveredPlaylist(*stored, QStringLiteral("activation"), cancel);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> SignInFlow::syncAndPublish() {
    QPointer self(this);
    QPointer<PlaylistSyncService> sync = m_deps.sync;
    if (!sync) {
        co_return;
    }
    const PlaylistSyncResult result = co_await sync->syncPlaylistsOnce();
    // The publish callback belongs to the flow, so a sync that finishes after the flow is gone
    // goes unpublished.
    if (!self) {
        co_return;
    }
    if (m_deps.publishSyncResult) {
        m_deps.publishSyncResult(result);
    }
}

QCoro::Task<bool> SignInFlow::openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel) {
    // Cleared first, so a pairing that ends early does not show the restore state of the one
    // before.
    m_lastRestoreState.reset();
    try {
        co_return co_await openPairedPlaylistNow(std::move(playlistId), std::move(cancel));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> SignInFlow::openPairedPlaylistNow(std::optional<QString> playlistId, CancelToken cancel) {
    QPointer self(this);
    if (!m_deps.sync || !m_deps.store) {
        co_return false;
    }
    // The paired playlist is looked up in the store by its remote id, so the sync has to run first
    // to bring it in. It runs even when no id was given.
    co_await syncAndPublish();
    if (!self || !playlistId) {
        co_return false;
    }
    std::optional<Playlist> stored = co_await m_deps.store->findPlaylistByRemoteId(*playlistId);
    if (!self || !stored || stored->type != kXtream) {
        co_return false;
    }
    const std::optional<RecoveryStatus> status = co_await restoreByPlaylistLogin(*stored);
    if (!self) {
        co_return false;
    }
    if (status) {
        m_lastRestoreState = status->state;
        logEvent(QStringLiteral("signin"), QStringLiteral("restore"),
                 {{QStringLiteral("result"), EventEnum{enumName(status->state)}},
                  {QStringLiteral("method"), QStringLiteral("qr")}});
    }
    // A recovered identity may bring changed playlists with it. The step that follows a recovery
    // is waited for if one is running; otherwise a second sync takes its place.
    if (status && status->state == RecoveryState::recovered) {
        AsyncStatePtr<void> running = m_deps.postRecoveryTask ? m_deps.postRecoveryTask() : nullptr;
        if (running) {
            try {
                co_await withTimeout<void>(awaitVoid(running), kPostRecoveryWait, waitOver);
            } catch (...) {
                // Only its end is waited for, and not for long: the step reports its own failure.
            }
        } else {
            co_await syncAndPublish();
        }
        if (!self) {
            co_return false;
        }
        // The copy read before the recovery may be out of date, so it is read again. If the lookup
        // finds nothing, the earlier copy is kept.
        if (auto again = co_await m_deps.store->findPlaylistByRemoteId(*playlistId)) {
            stored = again;
        }
        // The type is tested again because the fresh copy may differ from the one checked above.
        if (!self || stored->type != kXtream) {
            co_return false;
        }
    }
    co_return co_await openDeliveredPlaylist(*stored, QStringLiteral("qr"), cancel);
}

} // namespace kvio

#include "moc_sign_in_flow.cpp"
