/*
 * Signs a line in and keeps it signed in: it checks a login over the line's servers, saves it,
 * restores it at the next start, refreshes its account facts and clears it again. Network checks
 * run through checkLineCredentials, which holds no session state; LineSession takes the results
 * over into its fields and the secure store. Sessions sit in a process-wide list, so a changed or
 * removed playlist reaches each live session through the store hooks. Background checks are shared
 * between sessions of the same line and password. Most methods are coroutines, and a session can
 * be destroyed while one waits, so they hold a QPointer to it and test that before touching
 * members again.
 */
#include "lines/line_session.h"

#include "core/crypto.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/redactor.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"
#include "lines/line_keys.h"
#include "lines/line_services.h"
#include "lines/playlist_store.h"
#include "lines/stream_rebasing.h"
#include "net/http_errors.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kvio {

namespace {

using namespace line_keys;
// Not read here; sign-out deletes it together with the line keys.
const QString kActiveAfterRecoveryKey = QStringLiteral("kvio_active_after_recovery_v1");

// Counted from the start of a check, not from its end, so a finished result is handed out again
// too. A check started at 10000 is still joined at 130000 and dropped at 130001.
constexpr qint64 kSharedCheckLifeMs = 120000;
// The longest that refreshAccountInfo waits for a running background check before it sends its own
// request.
constexpr Millis kPendingCheckWait{25000};

// Built on first use, so it is ready whichever code makes the first session. The entries are
// QPointers that turn null when a session is destroyed; that is why the destructor has nothing to
// unregister and readers must test each entry.
QList<QPointer<LineSession>>& registry() {
    static QList<QPointer<LineSession>> sessions;
    return sessions;
}

// One check that several sessions can wait on. The start time comes from the elapsed clock, not
// the wall clock, so a changed system time does not affect its age.
struct SharedCheck {
    qint64 startedAt = 0;
    AsyncStatePtr<LineCheckResult> result;
};

// Keyed by sharedCheckKey. Old entries are swept when the next background check is asked for, not
// by a timer.
QHash<QString, SharedCheck>& sharedBackgroundChecks() {
    static QHash<QString, SharedCheck> checks;
    return checks;
}

// Sessions of one line share a background check only with the same password:
// a session with a new password must never receive the old one's verdict.
QString sharedCheckKey(const QString& lineKey, const QString& password) {
    // The first 16 characters of the digest tell passwords apart without the password itself
    // standing in the map. The same line with another password gives another key and so a check of
    // its own.
    return lineKey + QLatin1Char('|') + sha256Hex(password.toUtf8()).left(16);
}

// Gives the type of an exception and leaves out its message, so text carried by the error does not
// get into the log lines built from it. Whatever does not derive from std::exception becomes
// "unknown".
QString errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc and belongs to the caller, hence the free
        // below. On failure the pointer is null, which free accepts, and the raw type name is used
        // instead.
        char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
        std::free(demangled);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Null, missing and non-object values all become "not set", so an answer without one of the
// account parts clears that part instead of leaving an empty object.
std::optional<QJsonObject> objectOf(const QJsonValue& value) {
    return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
}

// Keeps the first of equal entries and their order: A, B, A becomes A, B. The order matters
// because the first server names the line in the health registry. The comparison is
// case-sensitive.
QStringList withoutDuplicates(const QStringList& list) {
    QStringList out;
    for (const QString& item : list) {
        if (!out.contains(item)) {
            out.push_back(item);
        }
    }
    return out;
}

// Turns every failure into a "nothing to try" result. The sessions sharing the check wait for a
// value, and an exception here would leave them waiting without one. The arguments are taken by
// value because the check runs on after its caller has returned.
QCoro::Task<LineCheckResult> backgroundCheck(LineServices services, QStringList servers, QString username,
                                             QString password, std::optional<QString> preferred) {
    try {
        co_return co_await checkLineCredentials(std::move(services), servers, username, password, preferred,
                                                LineCheckLimits{}, std::nullopt);
    } catch (...) {
        co_return LineCheckResult::nothingToTry();
    }
}

// Sets the state only when the task returns normally, so the task passed in must handle its own
// exceptions, as backgroundCheck does.
QCoro::Task<> fillState(QCoro::Task<LineCheckResult> task, AsyncStatePtr<LineCheckResult> state) {
    state->setValue(co_await std::move(task));
}

// Brings the shared result into one session and then marks that session's own wait as done. The
// order matters: whoever waits on pending finds the verdict already applied. Pending is filled
// even when the session is gone, so no waiter is left hanging.
QCoro::Task<> applyWhenDone(QPointer<LineSession> session, AsyncStatePtr<LineCheckResult> shared,
                            AsyncStatePtr<LineCheckResult> pending, QString user, QString password) {
    const LineCheckResult result = co_await awaitState(shared);
    if (session) {
        session->applyBackgroundCheck(result, user, password);
    }
    pending->setValue(result);
}

// Drops the result, since withTimeout<void> needs a task without a value.
QCoro::Task<> awaitPending(AsyncStatePtr<LineCheckResult> pending) {
    co_await awaitState(pending);
}

QSet<QString> hostsOf(const QStringList& servers) {
    QSet<QString> hosts;
    for (const QString& server : servers) {
        hosts.insert(hostOfUrl(server));
    }
    return hosts;
}

// The session holds a line on one of these hosts.
bool holdsServerOf(const LineSession& session, const QSet<QString>& hosts) {
    // The current server is looked at beside the list because the two can differ; a match on
    // either is enough.
    QStringList held = session.serverUrls;
    if (session.serverUrl) {
        held.prepend(*session.serverUrl);
    }
    return hostsOf(held).intersects(hosts);
}

} // namespace

// Addresses with nothing left after the cleaning are dropped, so the result can be shorter than
// the input or empty, and callers test for that before taking the first. Order and duplicates stay
// as they were.
QStringList cleanServerAddresses(const QStringList& servers) {
    QStringList out;
    for (const QString& server : servers) {
        const QString cleaned = stripPlayerApiPath(server);
        if (!cleaned.isEmpty()) {
            out.push_back(cleaned);
        }
    }
    return out;
}

// Entries of destroyed sessions are removed at each new one, so the list does not grow over a long
// run.
LineSession::LineSession(LineServices services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    auto& sessions = registry();
    sessions.removeIf([](const QPointer<LineSession>& s) { return s.isNull(); });
    sessions.append(QPointer<LineSession>(this));
}

LineSession::~LineSession() = default;

// Returns a copy, so a caller can loop over it while sessions come and go. A session may still be
// destroyed during the loop, so each entry needs its own null test.
QList<QPointer<LineSession>> liveLineSessions() {
    auto& sessions = registry();
    sessions.removeIf([](const QPointer<LineSession>& s) { return s.isNull(); });
    return sessions;
}

// A line is named by server and user name together; with either unset there is no key, and callers
// take their fallback.
std::optional<LineOriginKey> lineOriginKeyOf(const LineSession& session) {
    if (!session.serverUrl || !session.username) {
        return std::nullopt;
    }
    return lineOriginKeyFor(*session.serverUrl, *session.username);
}

// Drops the preferred origin when the guard has already refused it, so candidates are then built
// from the line's servers alone. It is registered before its verdict is asked, because the
// registration returns the key the verdict is looked up by. Without a guard the value passes
// unchanged; isLineOriginAllowed is what refuses requests in that case.
std::optional<QString> guardCheckedPreferred(OriginGuard* guard, const std::optional<QString>& preferred,
                                             const QStringList& servers, const std::optional<QString>& username,
                                             const std::optional<QString>& password) {
    if (!guard) {
        return preferred;
    }
    const auto key = guard->registerGuardedOrigin(preferred, servers, username, password);
    if (key && guard->isOriginRefused(*key)) {
        return std::nullopt;
    }
    return preferred;
}

// The list counts only while its first entry is the current server. With current server B and a
// list of A, C the list belongs to something else, and the candidates come from B alone. Without a
// current server no servers are passed on.
QStringList lineOriginCandidates(const LineSession& session) {
    QStringList servers;
    if (!session.serverUrls.isEmpty() && session.serverUrl && session.serverUrls.first() == *session.serverUrl) {
        servers = session.serverUrls;
    } else if (session.serverUrl) {
        servers = {*session.serverUrl};
    }
    return buildOriginCandidates(guardCheckedPreferred(session.services().originGuard(), session.preferredOrigin,
                                                       servers, session.username, session.password),
                                 servers);
}

// Picks the server the health registry ranks first. The current candidates are handed over before
// the order is asked, and the order holds positions in the list read back: an order of 2, 0, 1
// picks the third origin. With no key, no origins or no order, the session's own server is
// returned, which may be unset.
std::optional<QString> currentLineOrigin(const LineSession& session) {
    const auto key = lineOriginKeyOf(session);
    if (!key) {
        return session.serverUrl;
    }
    auto& health = OriginHealthRegistry::instance();
    health.setLineOrigins(key->lineKey, lineOriginCandidates(session));
    const QStringList origins = health.lineOrigins(key->lineKey);
    if (origins.isEmpty()) {
        return session.serverUrl;
    }
    const QList<int> order = health.orderOrigins(*key, origins);
    if (order.isEmpty()) {
        return session.serverUrl;
    }
    return origins.at(order.first());
}

// Scheme, port, path and the host's letter case do not count, so the same user on one host keeps
// the same key when just the port changes. Without a valid server the host part is empty and the
// user name alone decides.
QString lineScopeKeyFor(const std::optional<QString>& serverUrl, const QString& username) {
    const QUrl url(serverUrl.value_or(QString()));
    const QString host = serverUrl && url.isValid() ? url.host().toLower() : QString();
    return hexDigest16(host + QLatin1Char('|') + username);
}

QString LineSession::lineScopeKey() const {
    return lineScopeKeyFor(serverUrl, username.value_or(QString()));
}

// The old line is compared before any field is overwritten, since the comparison reads the server
// and user name still held. Nothing waits in here, so other coroutines do not see a half-filled
// session. A validation time left unset means the login was not confirmed, and restoreLineSession
// then does not take its quick path.
void LineSession::fillLineSession(const QString& server, const QStringList& servers, const QString& user,
                                  const QString& secret, std::optional<QDateTime> validated,
                                  std::optional<QString> preferred) {
    // Account facts belong to one line: another line never shows them.
    if (lineOriginKeyOf(*this) != std::optional<LineOriginKey>(lineOriginKeyFor(server, user))) {
        userInfo.reset();
        serverInfo.reset();
    }
    // Known to the redactor from the moment the session holds them, whatever
    // path filled it, so no address or error text shows them.
    registerKnownSecret(user);
    registerKnownSecret(secret);
    serverUrl = server;
    serverUrls = servers;
    username = user;
    password = secret;
    lastValidated = validated;
    preferredOrigin = preferred;
    signedIn = true;
}

// Tries the login on the candidate servers and sums up the run, without reading or changing a
// session. The line key is made from the first cleaned server, so callers must keep the server
// order stable for the health history to stay with the line.
QCoro::Task<LineCheckResult> checkLineCredentials(LineServices services, QStringList servers, QString username,
                                                  QString password, std::optional<QString> preferredOrigin,
                                                  LineCheckLimits limits, std::optional<CancelToken> cancel) {
    // Known before the first request, so no address or error text shows them.
    registerKnownSecret(username);
    registerKnownSecret(password);
    const QStringList cleaned = withoutDuplicates(cleanServerAddresses(servers));
    // No usable address ends the check here, before any request; the code below takes the first
    // entry and relies on there being one.
    if (cleaned.isEmpty()) {
        co_return LineCheckResult::nothingToTry();
    }
    const QStringList candidates = buildOriginCandidates(
        guardCheckedPreferred(services.originGuard(), preferredOrigin, cleaned, username, password), cleaned);
    const LineOriginKey key = lineOriginKeyFor(cleaned.first(), username);
    OriginFailoverPolicy policy = lineCheckPolicy(int(candidates.size()));
    policy.connectTimeout = limits.connectTimeout;
    policy.attemptTimeout = limits.attemptTimeout;
    // The limit can lower the number of servers tried but not raise it: a policy of 5 with a limit
    // of 3 tries 3, with a limit of 8 still 5.
    policy.maxOrigins = std::min(policy.maxOrigins, limits.maxServers);
    policy.reportAttempt = services.reportProviderAttempt;
    const auto run = co_await runOverOrigins<LoginReply>(
        OriginHealthRegistry::instance(), key, candidates,
        lineCheckAttempt(services, candidates, username, password, cancel), policy, cancel);
    LineCheckResult result;
    // The token is asked as well as the outcome, because a cancel can arrive just as a server
    // answers. Such a run counts as unreachable whatever the answer said, so it is neither stored
    // as valid nor held against the login.
    result.cancelled = run.outcome.kind == AttemptKind::cancelled || (cancel && cancel->isCancelled());
    result.status = result.cancelled ? CredentialStatus::unreachable : credentialStatusOf(run.outcome);
    if (run.outcome.kind == AttemptKind::ok) {
        result.answeringOrigin = run.origin;
    }
    result.retryAfter = run.outcome.retryAfter;
    result.attempts = run.attempts;
    result.originCount = int(candidates.size());
    result.deadlineHit = run.deadlineHit;
    result.elapsedMs = run.elapsedMs;
    // A reply is kept for a refused account too, since it can carry the account facts that explain
    // the refusal; applyBackgroundCheck shows them. After other outcomes the result has no reply.
    if (run.outcome.kind == AttemptKind::ok || run.outcome.kind == AttemptKind::account) {
        result.reply = run.value;
    }
    co_return result;
}

// Checks a login and, when asked, saves it. Nothing is stored unless the check came out valid and
// the session still exists. A valid login that could not be saved is returned marked as a storage
// failure, with full storage told apart from other causes.
QCoro::Task<LineCheckResult> LineSession::validateLineCredentials(QStringList servers, QString user, QString secret,
                                                                  LineCheckOptions options) {
    QPointer<LineSession> self(this);
    LineCheckResult result = co_await checkLineCredentials(m_services, servers, user, secret, options.preferredOrigin,
                                                           options.limits, options.cancel);
    if (!self || result.status != CredentialStatus::valid || !options.store) {
        co_return result;
    }
    const QStringList cleaned = withoutDuplicates(cleanServerAddresses(servers));
    const bool stored = co_await storeLineLogin(cleaned, user, secret, result.answeringOrigin, result.reply,
                                                options.preferredOrigin, options.ownerTag);
    // The session is tested again because it can go away during the save; the flag is a member and
    // must not be read then.
    co_return stored ? result : markStorageFailed(result, self && m_storeFailedFull);
}

// Saves the login as a playlist, then makes this session hold it. The session's line fields stay
// untouched until the save has succeeded, so a failed save leaves the line that was signed in
// before. A missing store takes the same path as a failed save.
QCoro::Task<bool> LineSession::storeLineLogin(QStringList servers, QString user, QString secret,
                                              std::optional<QString> answeringOrigin, std::optional<LoginReply> reply,
                                              std::optional<QString> preferred, std::optional<QString> ownerTag) {
    QPointer<LineSession> self(this);
    registerKnownSecret(user);
    registerKnownSecret(secret);
    QStringList list = servers;
    std::optional<PlaylistCredentials> credentials;
    m_storeFailedFull = false;
    try {
        PlaylistStore* store = m_services.store;
        if (!store) {
            throw std::runtime_error("no playlist store");
        }
        const std::optional<QString> fallback = ownerTag == std::optional<QString>(QStringLiteral("kestrivio"))
                                                    ? std::optional<QString>(QStringLiteral("Kestrivio"))
                                                    : std::nullopt;
        const Playlist saved = co_await store->saveLoginAsPlaylist(fallback, secret, preferred, servers, user);
        // Read back because the stored playlist may hold another server list than the one passed
        // in. The stored list wins if it has a usable address; otherwise the given one stays.
        credentials = co_await store->readPlaylistCredentials(saved.localId);
        if (credentials) {
            const QStringList cleaned = cleanServerAddresses(credentials->serverUrls);
            if (!cleaned.isEmpty()) {
                list = cleaned;
            }
        }
    } catch (...) {
        debugLog(QStringLiteral("Login not stored: ") + errorTypeName(std::current_exception()));
        // Thrown again to sort it by type: full storage sets the flag that validateLineCredentials
        // passes on.
        try {
            throw;
        } catch (const StorageFullError&) {
            if (self) {
                m_storeFailedFull = true;
            }
        } catch (...) {
            // Any other failure keeps the general message.
        }
        co_return false;
    }
    if (!self || list.isEmpty()) {
        co_return false;
    }
    const QString server = list.first();
    const std::optional<QString> storedPreferred = credentials ? credentials->preferredOrigin : std::nullopt;
    // Must be worked out before fillLineSession overwrites the fields; afterwards old and new
    // would be equal and the listener would not be called.
    const bool changed = serverUrl != std::optional<QString>(server) || username != std::optional<QString>(user) ||
                         password != std::optional<QString>(secret);

    const QStringList candidates = buildOriginCandidates(storedPreferred, list);
    // With candidates A, B and an answer from B, that success is recorded so the ranking can take
    // it into account. An answer from A needs no note, as A already comes first. The health data
    // is loaded before the entry is added and saved after it.
    if (answeringOrigin && !candidates.isEmpty() && *answeringOrigin != candidates.first()) {
        const LineOriginKey key = lineOriginKeyFor(server, user);
        auto& health = OriginHealthRegistry::instance();
        co_await health.ensureHealthLoaded(key.lineKey);
        health.setLineOrigins(key.lineKey, candidates);
        health.recordOriginOutcome(key, *answeringOrigin, {AttemptKind::ok, QStringLiteral("ok"), std::nullopt});
        co_await health.saveOriginHealth(key.lineKey);
        if (!self) {
            co_return false;
        }
    }
    fillLineSession(server, list, user, secret, appClock().now(), storedPreferred);
    if (reply && reply->userInfo) {
        userInfo = reply->userInfo;
        serverInfo = reply->serverInfo;
        // From here on the login is saved, so the result stays true even if the session is
        // destroyed during this wait.
        co_await storeAccountInfo();
        if (!self) {
            co_return true;
        }
    }
    if (m_services.startPlaylistSync) {
        try {
            m_services.startPlaylistSync();
        } catch (...) {
            // The sign-in holds; the playlists sync again at the next start.
            logDroppedFailure(QStringLiteral("Playlist sync not started"));
        }
    }
    // Called last, when all fields hold the new line, so a listener can read them. Signing in
    // again with the same server, user name and password does not call it.
    if (changed && onCredentialsChanged) {
        onCredentialsChanged();
    }
    co_return true;
}

// Decides which servers and password a restore may use. An empty server list means "no line", and
// restoreLineSession then signs nobody in. The fallback takes the line keys as they stand.
QCoro::Task<LineSession::StoredServers> LineSession::loadStoredServers(QString server, QString user, QString secret) {
    const StoredServers fallback{secret, std::nullopt, {server}};
    // Line keys that do not name the active playlist are what a change cut
    // short left behind: they are no line, and never become one.
    const StoredServers noLine{secret, std::nullopt, {}};
    const QPointer<PlaylistStore> store = m_services.store;
    if (!store) {
        co_return fallback;
    }
    try {
        const QList<Playlist> stored = co_await store->listPlaylists(true);
        // A store that disappears during the reads gives no line: the keys could no longer be
        // matched with the active playlist.
        if (!store) {
            co_return noLine;
        }
        const auto active = co_await store->loadActivePlaylist();
        if (!store) {
            co_return noLine;
        }
        if (!active) {
            // With no playlist ever stored, the keys are a line from before playlists.
            const bool everStored = co_await store->listEverStored();
            co_return stored.isEmpty() && !everStored ? fallback : noLine;
        }
        if (active->type != QLatin1String("xtream")) {
            co_return noLine;
        }
        const auto credentials = co_await store->readPlaylistCredentials(active->localId);
        if (!credentials || credentials->username != user) {
            co_return noLine;
        }
        const QStringList cleaned = cleanServerAddresses(credentials->serverUrls);
        // When nothing usable is left of the stored address, this is an empty string. The cleaned
        // list holds no empty entries, so the match fails and there is no line.
        const QString given = cleanServerAddresses({server}).value(0);
        if (!cleaned.contains(given, Qt::CaseInsensitive)) {
            co_return noLine;
        }
        registerKnownSecret(credentials->password);
        // The playlist's password wins over the one in the line key. If the key still holds an old
        // password and the playlist a newer one, the session starts with the newer.
        co_return StoredServers{credentials->password, credentials->preferredOrigin, cleaned};
    } catch (const std::exception& error) {
        // A failed read does not sign the user out; the line keys are used as they are.
        debugLog(QStringLiteral("Stored servers not read: %1").arg(QString::fromUtf8(error.what())));
        co_return fallback;
    }
}

// Returns true when a line is signed in, by the cheapest way that fits. A line confirmed recently
// in memory is kept; one whose stored time is recent is filled from the store; both are then
// checked in the background. Otherwise the login is checked first and its result decides.
QCoro::Task<bool> LineSession::restoreLineSession() {
    QPointer<LineSession> self(this);
    const QDateTime now = appClock().now();
    if (signedIn && serverUrl && username && password && lastValidated &&
        lastValidated->msecsTo(now) < revalidationInterval.count()) {
        if (!userInfo || !serverInfo) {
            co_await loadStoredAccountInfo();
            if (!self) {
                co_return false;
            }
        }
        checkLineInBackground();
        co_return true;
    }
    const SecureStore secure = m_secure;
    try {
        if (const QPointer<PlaylistStore> store = m_services.store) {
            // Awaited before the line keys are read, so the reads below see what it leaves behind.
            co_await store->settleStoredLines();
            if (!self) {
                co_return false;
            }
        }
        const auto storedServer = co_await secure.secureRead(kServerKey);
        const auto storedUser = co_await secure.secureRead(kUserKey);
        const auto storedPassword = co_await secure.secureRead(kPasswordKey);
        const auto storedValidated = co_await secure.secureRead(kValidatedKey);
        registerKnownSecret(storedUser);
        registerKnownSecret(storedPassword);
        // The validation time is not required here: without it the login is simply checked again.
        // A server of nothing but spaces counts as missing.
        if (!self || !storedServer || storedServer->trimmed().isEmpty() || !storedUser || !storedPassword) {
            co_return false;
        }
        const StoredServers stored =
            co_await loadStoredServers(stripPlayerApiPath(*storedServer), *storedUser, *storedPassword);
        if (!self || stored.servers.isEmpty()) {
            co_return false;
        }
        const QString first = stored.servers.first();
        const LineOriginKey key = lineOriginKeyFor(first, *storedUser);
        auto& health = OriginHealthRegistry::instance();
        co_await health.ensureHealthLoaded(key.lineKey);
        if (!self) {
            co_return false;
        }
        health.setLineOrigins(
            key.lineKey, buildOriginCandidates(guardCheckedPreferred(m_services.originGuard(), stored.preferredOrigin,
                                                                     stored.servers, *storedUser, stored.password),
                                               stored.servers));

        // A missing or unreadable time gives an invalid date, which leads to the full check below.
        // An age equal to the interval is no longer recent.
        const QDateTime validated = QDateTime::fromString(storedValidated.value_or(QString()), Qt::ISODateWithMs);
        if (validated.isValid() && validated.msecsTo(appClock().now()) < revalidationInterval.count()) {
            fillLineSession(first, stored.servers, *storedUser, stored.password, validated, stored.preferredOrigin);
            co_await loadStoredAccountInfo();
            if (!self) {
                co_return false;
            }
            checkLineInBackground();
            co_return true;
        }

        LineCheckOptions options;
        options.preferredOrigin = stored.preferredOrigin;
        // The login comes from the store already; saving it again would also start a playlist
        // synchronisation and possibly the change listener.
        options.store = false;
        const LineCheckResult result =
            co_await validateLineCredentials(stored.servers, *storedUser, stored.password, options);
        if (!self) {
            co_return false;
        }
        switch (result.status) {
        case CredentialStatus::valid: {
            const QDateTime at = appClock().now();
            fillLineSession(first, stored.servers, *storedUser, stored.password, at, stored.preferredOrigin);
            try {
                co_await secure.secureWrite(kValidatedKey, at.toString(Qt::ISODateWithMs));
            } catch (...) {
                // The next start checks once more; nothing else depends on it.
            }
            if (!self) {
                co_return false;
            }
            if (result.reply && result.reply->userInfo) {
                userInfo = result.reply->userInfo;
                serverInfo = result.reply->serverInfo;
                co_await storeAccountInfo();
            } else {
                co_await loadStoredAccountInfo();
            }
            co_return true;
        }
        // Filled without a validation time, so the next call checks in full instead of taking the
        // quick path.
        case CredentialStatus::unreachable:
        case CredentialStatus::rateLimited:
            // The line stays usable while the provider cannot be reached.
            fillLineSession(first, stored.servers, *storedUser, stored.password, std::nullopt, stored.preferredOrigin);
            co_await loadStoredAccountInfo();
            co_return true;
        // A refused login does not fill the session, but its stored keys are left in place, so the
        // next restore tries it again.
        default:
            co_return false;
        }
    } catch (...) {
        debugLog(QStringLiteral("Error checking login ") + errorTypeName(std::current_exception()));
        co_return false;
    }
}

// Returns at once; the outcome arrives through pendingBackgroundCheck. If one session starts a
// check and another with the same line and password asks 60 seconds later, the second joins the
// first check, and each session applies the result to itself.
void LineSession::checkLineInBackground() {
    const auto key = lineOriginKeyOf(*this);
    if (!username || !password || !key || !serverUrl) {
        return;
    }
    const QString user = *username;
    const QString secret = *password;
    auto& checks = sharedBackgroundChecks();
    const qint64 now = appClock().elapsedMs();
    // Swept before the lookup, so an outdated result cannot be found and reused.
    checks.removeIf([now](const auto& entry) { return now - entry.value().startedAt > kSharedCheckLifeMs; });
    const QString sharedKey = sharedCheckKey(key->lineKey, secret);
    auto it = checks.find(sharedKey);
    if (it == checks.end()) {
        auto state = makeAsyncState<LineCheckResult>();
        const QStringList servers = serverUrls.isEmpty() ? QStringList{*serverUrl} : serverUrls;
        startDetached(fillState(backgroundCheck(m_services, servers, user, secret, preferredOrigin), state));
        it = checks.insert(sharedKey, SharedCheck{now, state});
    }
    // Separate from the shared state: it is done only after this session has applied the result. A
    // later call puts a new one in its place, while a waiter on the earlier one keeps its own
    // copy.
    auto pending = makeAsyncState<LineCheckResult>();
    pendingBackgroundCheck = pending;
    startDetached(applyWhenDone(QPointer<LineSession>(this), it->result, pending, user, secret));
}

// Ignores a verdict on a login the session no longer holds. If the password changed while the old
// one was being checked, an "invalid" for the old one must not mark the new line; after a sign-out
// the unset user name fails the same test. The result is returned unchanged either way.
LineCheckResult LineSession::applyBackgroundCheck(const LineCheckResult& result, const QString& checkedUser,
                                                  const QString& checkedPassword) {
    if (username != std::optional<QString>(checkedUser) || password != std::optional<QString>(checkedPassword)) {
        return result;
    }
    const std::optional<QJsonObject> replyUser = result.reply ? result.reply->userInfo : std::nullopt;
    switch (result.status) {
    case CredentialStatus::valid:
        if (replyUser) {
            userInfo = replyUser;
            if (result.reply->serverInfo) {
                serverInfo = result.reply->serverInfo;
            }
            // The facts are passed as copies and written in the background; storeAccountInfoNow
            // checks for itself whether the line is still held.
            startDetached(storeAccountInfoNow(userInfo, serverInfo));
        }
        break;
    case CredentialStatus::invalid:
    case CredentialStatus::expired:
    case CredentialStatus::suspended: {
        if (result.cancelled) {
            break;
        }
        // A refusal changes the facts shown, not the sign-in. For a wrong login "auth" is set to 0
        // and the other facts stay. For an expired or suspended account the server's own facts are
        // used if it sent any; otherwise just "status" is set. This branch writes nothing to the
        // store.
        if (result.status == CredentialStatus::invalid) {
            QJsonObject info = userInfo.value_or(QJsonObject());
            info.insert(QStringLiteral("auth"), 0);
            userInfo = info;
        } else if (replyUser) {
            userInfo = replyUser;
        } else {
            QJsonObject info = userInfo.value_or(QJsonObject());
            info.insert(QStringLiteral("status"), result.status == CredentialStatus::expired
                                                      ? QStringLiteral("Expired")
                                                      : QStringLiteral("Banned"));
            userInfo = info;
        }
        // An exception from the listener is caught here because applyWhenDone still has to
        // complete the pending state after this call.
        if (onStatusChanged) {
            try {
                onStatusChanged();
            } catch (...) {
                // The status is already recorded; only this notice is lost.
                logDroppedFailure(QStringLiteral("Line status listener failed"));
            }
        }
        break;
    }
    default:
        break;
    }
    return result;
}

// Fetches the account facts from one server and replaces those held. It returns true only after a
// readable answer; accountRefreshOutcome tells how the request went. The session is tested after
// the waits, while health outcomes are recorded even without it, since they belong to the line.
QCoro::Task<bool> LineSession::refreshAccountInfo() {
    QPointer<LineSession> self(this);
    // A running check is let finish first, so its verdict is applied before this request is
    // prepared and does not overwrite the fresher answer, unless it takes longer than the limit.
    if (pendingBackgroundCheck) {
        try {
            co_await withTimeout<void>(awaitPending(pendingBackgroundCheck), kPendingCheckWait, [] {
                return std::make_exception_ptr(HttpTimeoutError(QStringLiteral("background check")));
            });
        } catch (...) {
            // Only its end is waited for: the check reports its own failure, and a slow one is not waited out.
        }
        if (!self) {
            co_return false;
        }
    }
    // A copy: the session may be gone while the guard answers.
    const LineServices services = m_services;
    std::optional<QString> origin = currentLineOrigin(*this);
    // A refusal can change the choice: a refused preferred origin drops out of the candidates, so
    // asking again may give one of the line's own servers. After a second refusal there is no
    // origin and no request.
    if (origin && !co_await isLineOriginAllowed(services.originGuard(), *origin, QStringLiteral("account"), 0)) {
        origin = self ? currentLineOrigin(*this) : std::nullopt;
        if (origin && !co_await isLineOriginAllowed(services.originGuard(), *origin, QStringLiteral("account"), 0)) {
            origin.reset();
        }
    }
    if (!self) {
        co_return false;
    }
    // Cleared before the early return below, so an outcome of an earlier refresh is not taken for
    // this one.
    accountRefreshOutcome.reset();
    if (!signedIn || !origin || !username || !password) {
        debugLog(QStringLiteral("Account refresh: Cannot fetch account info - missing credentials"));
        co_return false;
    }
    const auto key = lineOriginKeyOf(*this);
    const QString address = buildPlayerApiGet(*origin, *username, *password);
    // Key and origin are copied in, so recording works after the session is gone. The lambda is a
    // coroutine and reads its captures from the closure object, so each call must be awaited while
    // that object lives.
    const auto recordAgainst = [key, origin](OriginOutcome outcome) -> QCoro::Task<> {
        if (key) {
            co_await OriginHealthRegistry::instance().recordAndSaveOutcome(*key, *origin, outcome);
        }
    };
    RawHttpReply reply;
    // Carried out of the catch block because C++ does not allow co_await inside a handler, and
    // recording the failure has to wait.
    std::optional<OriginOutcome> transportFailure;
    try {
        reply = co_await fetchPlayerApiDirect(address, Millis(6000), Millis(15000), 1048576);
    } catch (...) {
        transportFailure = classifyTransportError(std::current_exception());
    }
    if (transportFailure) {
        const OriginOutcome outcome = *transportFailure;
        if (self) {
            accountRefreshOutcome = outcome;
        }
        co_await recordAgainst(outcome);
        debugLog(QStringLiteral("Account refresh failed: ") + outcome.detail);
        co_return false;
    }
    if (!self) {
        co_return false;
    }
    // Any HTTP answer counts as having reached the server. A status of 503 therefore returns false
    // but leaves this outcome at ok.
    accountRefreshOutcome = OriginOutcome{AttemptKind::ok, QString(), std::nullopt};
    if (reply.status != 200) {
        debugLog(QStringLiteral("Account refresh: status %1").arg(reply.status));
        co_return false;
    }
    // A page that is not the player API (a portal, a login page) is an
    // intercepted answer: the server itself answered.
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body.toUtf8());
    const QJsonObject root = doc.object();
    const QJsonValue user = root.value(QLatin1String("user_info"));
    const QJsonValue server = root.value(QLatin1String("server_info"));
    // Missing or null parts are accepted, other types are not. Text that is not JSON gives an
    // empty root and would pass this test, so the document itself is tested as well.
    const bool mapsOk = (user.isUndefined() || user.isNull() || user.isObject()) &&
                        (server.isUndefined() || server.isNull() || server.isObject());
    if (!doc.isObject() || !mapsOk) {
        // Classified again for a more exact detail when the body looks like a page; anything else
        // is recorded as "not_xtream". Either way the outcome is an interception.
        const LoginReply classified = classifyLoginReply(reply.status, reply.headers, reply.body);
        const bool pageLike = classified.outcome.kind == AttemptKind::intercepted;
        const OriginOutcome intercepted =
            pageLike ? classified.outcome
                     : OriginOutcome{AttemptKind::intercepted, QStringLiteral("not_xtream"), std::nullopt};
        accountRefreshOutcome = intercepted;
        co_await recordAgainst(intercepted);
        debugLog(QStringLiteral("Account refresh: Invalid response format"));
        co_return false;
    }
    if (!self) {
        co_return false;
    }
    userInfo = objectOf(user);
    serverInfo = objectOf(server);
    co_await storeAccountInfo();
    co_return true;
}

// The session is emptied before the first wait, so account facts still being written find the line
// no longer held. The store handle is a local copy, so the deletions do not need the session. An
// exception from one deletion goes to the caller and leaves the later keys in place.
QCoro::Task<> LineSession::signOutLine() {
    forgetLine();
    clearRedactionSecrets();
    const SecureStore secure = m_secure;
    // The active id first: a sign-out cut short leaves line keys without an
    // active playlist, which the next start removes, never a line signed in again.
    for (const QString& key : {kActiveKey, kServerKey, kUserKey, kPasswordKey, kValidatedKey, kUserInfoKey,
                               kServerInfoKey, kActiveAfterRecoveryKey}) {
        co_await secure.secureDelete(key);
    }
}

// Clears memory only; stored keys are the caller's concern. A background check still running is
// not stopped, but its result no longer matches the unset user name and is ignored. The listeners
// stay connected.
void LineSession::forgetLine() {
    serverUrl.reset();
    preferredOrigin.reset();
    pendingBackgroundCheck.reset();
    username.reset();
    password.reset();
    userInfo.reset();
    serverInfo.reset();
    lastValidated.reset();
    serverUrls = {};
    signedIn = false;
}

// Writes each part that is present and logs a failure instead of passing it on, so a sign-in or
// refresh does not fail over it.
QCoro::Task<> LineSession::storeAccountInfoNow(std::optional<QJsonObject> user, std::optional<QJsonObject> server) {
    QPointer<LineSession> self(this);
    const SecureStore secure = m_secure;
    // The user name at the start stands for the line, and it is compared again before each write.
    // If the user signs out while the first part is being written, the second is skipped.
    const std::optional<QString> holder = username;
    // Only for the line still held: once it was removed or signed out, its
    // account facts (the provider echoes the password in them) never come back.
    const auto stillHeld = [&] { return self && signedIn && username == holder; };
    try {
        if (user && stillHeld()) {
            co_await secure.secureWrite(kUserInfoKey, jsonText(*user));
        }
        if (server && stillHeld()) {
            co_await secure.secureWrite(kServerInfoKey, jsonText(*server));
        }
    } catch (...) {
        debugLog(QStringLiteral("Account info not stored: ") + errorTypeName(std::current_exception()));
    }
}

QCoro::Task<> LineSession::storeAccountInfo() {
    co_await storeAccountInfoNow(userInfo, serverInfo);
}

// Both values are read before either field changes, so one session test covers both. A missing key
// leaves its field as it was; stored text that is not a JSON object becomes an empty object.
// Failures are just logged.
QCoro::Task<> LineSession::loadStoredAccountInfo() {
    QPointer<LineSession> self(this);
    const SecureStore secure = m_secure;
    try {
        const auto user = co_await secure.secureRead(kUserInfoKey);
        const auto server = co_await secure.secureRead(kServerInfoKey);
        if (!self) {
            co_return;
        }
        if (user) {
            userInfo = objectOf(QJsonDocument::fromJson(user->toUtf8()).object());
        }
        if (server) {
            serverInfo = objectOf(QJsonDocument::fromJson(server->toUtf8()).object());
        }
    } catch (...) {
        debugLog(QStringLiteral("Error loading account info from storage: ") + errorTypeName(std::current_exception()));
    }
}

// Brings changed playlist credentials into the live sessions that hold that line. Playlists with
// an M3U address or without servers have no line login and are passed over.
QCoro::Task<> applyCredentialsToLiveSessions(OriginGuard* guard, std::optional<PlaylistCredentials> old,
                                             PlaylistCredentials fresh) {
    if (fresh.m3uUrl || fresh.serverUrls.isEmpty()) {
        co_return;
    }
    const QStringList cleaned = cleanServerAddresses(fresh.serverUrls);
    if (cleaned.isEmpty()) {
        co_return;
    }
    const QString server = cleaned.first();
    registerKnownSecret(fresh.password);
    const std::optional<QString> oldPreferred = old ? old->preferredOrigin : std::nullopt;
    const bool preferredChanged = fresh.preferredOrigin && fresh.preferredOrigin != oldPreferred;
    // Read before the verdicts are reset below, because the reset would wipe out the answer.
    bool refusedBefore = false;
    if (guard) {
        refusedBefore = fresh.preferredOrigin && guard->isOriginRefused(*fresh.preferredOrigin);
        guard->resetOriginVerdict(oldPreferred);
        guard->resetOriginVerdict(fresh.preferredOrigin);
    }
    // A session belongs to this playlist when it holds the line as it was
    // before the change: the same user name on one of the old servers.
    const PlaylistCredentials& reference = old ? *old : fresh;
    const QSet<QString> referenceHosts = hostsOf(cleanServerAddresses(reference.serverUrls));
    for (const QPointer<LineSession>& session : liveLineSessions()) {
        if (!session || !session->signedIn || session->username != std::optional<QString>(reference.username)) {
            continue;
        }
        if (!holdsServerOf(*session, referenceHosts)) {
            continue;
        }
        // Compared before the fields are overwritten. Only the first server, the password and the
        // user name count: a list going from A, B to A, C updates the session without calling its
        // listener.
        const bool changed = session->serverUrl != std::optional<QString>(server) ||
                             session->password != std::optional<QString>(fresh.password) ||
                             session->username != std::optional<QString>(fresh.username);
        session->serverUrl = server;
        session->serverUrls = cleaned;
        session->preferredOrigin = fresh.preferredOrigin;
        session->password = fresh.password;
        session->username = fresh.username;
        if (const auto key = lineOriginKeyOf(*session)) {
            const QStringList candidates = lineOriginCandidates(*session);
            if (!candidates.isEmpty()) {
                OriginHealthRegistry::instance().setLineOrigins(key->lineKey, candidates);
                // The selected origin is cleared when a new preferred one was set or the given one
                // had been refused before; other changes leave the selection alone.
                if (preferredChanged || refusedBefore) {
                    co_await OriginHealthRegistry::instance().clearSelectedOrigin(key->lineKey, candidates);
                }
            }
        }
        // Tested again because the session may have been destroyed while the selection was being
        // cleared.
        if (session && changed && session->onCredentialsChanged) {
            session->onCredentialsChanged();
        }
    }
}

// Takes the candidates and the login from the session and leaves the work to the overload that
// knows no session.
QString adoptForeignStreamUrl(const QString& address, const LineSession& session) {
    return kvio::adoptForeignStreamUrl(address, lineOriginCandidates(session), session.username, session.password);
}

// The hosts must be in the form hostOfUrl gives, since they are compared with its results. Each
// session is emptied before its listener runs, so the listener finds it signed out. Stored keys
// are not touched here.
void forgetRemovedLineInLiveSessions(const QString& user, const QStringList& hosts) {
    const QSet<QString> removedHosts(hosts.begin(), hosts.end());
    for (const QPointer<LineSession>& session : liveLineSessions()) {
        if (!session || !session->signedIn || session->username != std::optional<QString>(user)) {
            continue;
        }
        if (!holdsServerOf(*session, removedHosts)) {
            continue;
        }
        session->forgetLine();
        if (session->onLineRemoved) {
            session->onLineRemoved();
        }
    }
}

// Hooks already set are kept, so calling this again for the same store does not notify sessions
// twice. The guard of the first call is the one the hook goes on using; it is held as a plain
// pointer and must live as long as the hook can run.
void installLineSessionHooks(PlaylistStore& store, OriginGuard* guard) {
    if (!store.hasCredentialsChangedHook()) {
        store.setCredentialsChangedHook([guard](std::optional<PlaylistCredentials> old, PlaylistCredentials fresh) {
            return applyCredentialsToLiveSessions(guard, std::move(old), std::move(fresh));
        });
    }
    if (!store.hasLineRemovedHook()) {
        store.setLineRemovedHook(forgetRemovedLineInLiveSessions);
    }
}

QStringList SessionOriginSource::lineOriginCandidates() {
    // Once the session is gone there are no candidates, so a source that outlives it gives an
    // empty list.
    return m_session ? kvio::lineOriginCandidates(*m_session) : QStringList();
}

int SessionOriginSource::originIndexOfUrl(const QString& address, const QStringList& origins) const {
    return kvio::originIndexOfUrl(address, origins);
}

// Keeps a result of one test from being reused in the next within its lifetime. The session list
// needs no reset, as destroyed sessions drop out of it by themselves.
void resetLineSessionsForTests() {
    sharedBackgroundChecks().clear();
}

} // namespace kvio

#include "moc_line_session.cpp"
