/*
 * Runs playlist synchronisation with the service as coroutines over one HTTP path and the local
 * store. A run sends pending deletions, imports the service's list, uploads live playlists the
 * list did not name, and then pushes the pending active choice; each step relies on the ids
 * settled by the one before. The active choice is kept under a secure-store key until the service
 * has confirmed it, so a failed push is repeated by a later run. This object, its store and its
 * credentials can disappear during a co_await, so methods take a QPointer to themselves and test
 * it before touching members again.
 */
#include "lines/playlist_sync.h"

#include "core/crypto.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/secure_store.h"
#include "core/with_timeout.h"
#include "identity/device_credentials.h"
#include "core/json_members.h"
#include "lines/playlist_store.h"
#include "lines/service_playlist_link.h"

#include <QJsonDocument>

namespace kvio {

namespace json = json_members;
using namespace playlist_sync_keys;

namespace {

const QString kPlaylistsPath = QStringLiteral("/v1/playlists");

// Gives the fallback error code when the service sent no more specific one, for example 503
// becomes "http_503".
QString statusCode(int status) {
    return QStringLiteral("http_%1").arg(status);
}

// Returns none unless the record holds a credentials object, which makes importServicePlaylist
// leave the record out.
std::optional<PlaylistCredentials> credentialsOf(const OrderedJson& record) {
    const OrderedJson value = json::member(record, "credentials");
    if (!value.is_object()) {
        return std::nullopt;
    }
    // The service's answer and PlaylistCredentials use different JSON types, so the value passes
    // through its text form.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(value.dump()));
    return PlaylistCredentials::fromJson(doc.object());
}

// Only the JSON value true counts; a string "true" in the service's record is taken as false.
bool isTrue(const OrderedJson& object, const char* name) {
    return json::member(object, name) == OrderedJson(true);
}

bool subscriptionLinked(const OrderedJson& record) {
    const OrderedJson subscription = json::member(record, "subscription");
    return subscription.is_object() && isTrue(subscription, "linked");
}

// A service id usable in request paths and kept in storage.
std::optional<QString> recordId(const OrderedJson& record) {
    const auto id = json::text(record, "id");
    // The check only accepts or refuses. The id itself is returned unchanged, so it compares equal
    // to stored remote ids, while request paths are built from the result of pathSafeId.
    return id && pathSafeId(*id) ? id : std::nullopt;
}

// Builds the JSON for a new playlist on the service. It contains the line's login, so
// uploadPlaylist asks mayCarryLinePasswords about the client before calling it.
OrderedJson uploadBody(const Playlist& playlist, const PlaylistCredentials& credentials) {
    OrderedJson body = OrderedJson::object();
    // Placeholder and generated names are left out, so the service does not receive them as if the
    // user had chosen them.
    if (playlist.name != QLatin1String("Kestrivio") && !isGeneratedPlaylistName(playlist.name)) {
        body["name"] = playlist.name.toStdString();
    }
    body["type"] = playlist.type.toStdString();
    // A playlist with an M3U address is described by that address alone; any other needs its
    // servers, user name and password.
    if (credentials.m3uUrl) {
        body["url"] = credentials.m3uUrl->toStdString();
    } else {
        OrderedJson servers = OrderedJson::array();
        for (const QString& server : credentials.serverUrls) {
            servers.push_back(server.toStdString());
        }
        body["server_urls"] = servers;
        body["username"] = credentials.username.toStdString();
        body["password"] = credentials.password.toStdString();
    }
    return body;
}

// Turns the gate into a task, the form that withTimeout and ignoreFailure accept. The by-value
// parameter keeps the gate alive while the coroutine is suspended.
QCoro::Task<> waitFor(AsyncStatePtr<void> gate) {
    co_await awaitState(gate);
}

// For pushes to the service that the next synchronisation repeats anyway.
QCoro::Task<> ignoreFailure(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Playlist push left for the next synchronisation: %1")
                     .arg(QString::fromUtf8(error.what())));
    }
}

// A type of its own lets syncPlaylists catch exactly the elapsed waiting limit and carry on,
// without swallowing other exceptions.
class SignInGateTimeout : public std::runtime_error {
public:
    SignInGateTimeout() : std::runtime_error("sign-in gate") {}
};

} // namespace

PlaylistSyncService::PlaylistSyncService(PlaylistStore* store, DeviceCredentials* credentials, QObject* parent)
    : QObject(parent), m_store(store), m_credentials(credentials) {}

// The hook is removed only if this object installed it; one that was there before belongs to
// someone else and stays.
PlaylistSyncService::~PlaylistSyncService() {
    if (m_store && m_hookInstalled) {
        m_store->setActiveChangedHook({});
    }
}

bool PlaylistSyncService::installActiveHook() {
    if (!m_store || m_store->hasActiveChangedHook()) {
        return false;
    }
    m_hookInstalled = true;
    // The store may outlive this service, so the hook holds a guarded pointer and does nothing
    // once the service is gone.
    QPointer self(this);
    m_store->setActiveChangedHook([self](QString localId) -> QCoro::Task<> {
        if (self) {
            co_await self->pushPlaylistActivation(localId);
        }
    });
    return true;
}

// Can be null, and the result may change across a co_await, so callers fetch it again and test it
// instead of keeping it for long.
ServiceApiClient* PlaylistSyncService::client() const {
    return m_credentials ? m_credentials->client() : nullptr;
}

QCoro::Task<PlaylistSyncResult> PlaylistSyncService::syncPlaylistsOnce() {
    co_return co_await m_running.join([this] { return syncPlaylists(); });
}

QCoro::Task<std::optional<bool>> PlaylistSyncService::syncAndFindPlaylist(QString serviceId) {
    QPointer self(this);
    const PlaylistSyncResult result = co_await syncPlaylistsOnce();
    if (!self) {
        co_return std::nullopt;
    }
    // Failed results are published too, before the error check below, so the publisher also hears
    // of runs that ended early.
    if (m_publish) {
        m_publish(result);
    }
    // None means "could not be determined", which callers must keep apart from false,
    // "synchronised, but no such playlist".
    if (result.error || !m_store) {
        co_return std::nullopt;
    }
    const auto found = co_await m_store->findPlaylistByRemoteId(serviceId);
    if (!self) {
        co_return std::nullopt;
    }
    co_return found.has_value();
}

// Replaces any earlier gate; a null gate lifts the hold at once. Runs that are already past their
// gate check are not stopped.
void PlaylistSyncService::holdSyncDuringSignIn(AsyncStatePtr<void> gate) {
    m_signInGate = gate;
    if (!gate) {
        return;
    }
    startDetached(clearGateWhenDone(QPointer(this), gate));
}

QCoro::Task<> PlaylistSyncService::clearGateWhenDone(QPointer<PlaylistSyncService> self, AsyncStatePtr<void> gate) {
    // A sign-in that fails ends the hold just as one that succeeds.
    co_await ignoreFailure(waitFor(gate));
    // Only the gate this task waited for may be cleared. If gate A is replaced by gate B, the end
    // of A finds B in place and leaves it, so the second sign-in still holds synchronisation back.
    if (self && self->m_signInGate == gate) {
        self->m_signInGate.reset();
    }
}

// The order matters: deletions go out before the list is read, otherwise a playlist deleted here
// could still be listed and imported again. Uploads come after the import, because only then is it
// known which playlists the service lacks.
QCoro::Task<PlaylistSyncResult> PlaylistSyncService::syncPlaylists() {
    QPointer self(this);
    // The service, its store or its client went away (sign-out, exit) while this run waited.
    const auto gone = [&self, this] { return !self || !m_store || !client(); };
    const PlaylistSyncResult ended(QStringLiteral("network_unavailable"));
    if (AsyncStatePtr<void> gate = m_signInGate) {
        try {
            co_await withTimeout<void>(waitFor(gate), kSignInGateLimit,
                                       [] { return std::make_exception_ptr(SignInGateTimeout()); });
        } catch (const SignInGateTimeout&) {
            // A sign-in that never ends must not hold the synchronisation for ever.
        }
        if (!self) {
            co_return ended;
        }
    }
    PlaylistSyncResult result;
    if (!m_credentials || !m_store) {
        co_return PlaylistSyncResult(QStringLiteral("registration_failed"));
    }
    try {
        co_await m_credentials->ensureDeviceRegistered();
    } catch (const SessionError& e) {
        // Status 0 stands for no answer at all, which is reported as a network problem; a real
        // refusal is reported as a failed registration.
        co_return PlaylistSyncResult(e.status() == 0 ? QStringLiteral("network_unavailable")
                                                     : QStringLiteral("registration_failed"));
    }
    if (gone()) {
        co_return ended;
    }
    // Pending deletions are asked for explicitly, since they are what the next loop works on.
    const QList<Playlist> stored = co_await m_store->listPlaylists(true);
    if (gone()) {
        co_return ended;
    }
    for (const Playlist& playlist : stored) {
        if (!playlist.pendingDelete || !playlist.remoteId) {
            continue;
        }
        const auto pathId = pathSafeId(*playlist.remoteId);
        if (!pathId) {
            continue;
        }
        ApiRequestOptions options;
        // The key depends only on the remote id, so a deletion repeated in a later run, or begun
        // in deletePlaylistEverywhere, carries the same key, such as "del-42" for id 42.
        options.idempotencyKey = QStringLiteral("del-") + *playlist.remoteId;
        const ApiResponse answer =
            co_await client()->apiRequest(QStringLiteral("DELETE"), kPlaylistsPath + u'/' + *pathId, options);
        if (gone()) {
            co_return ended;
        }
        // A 404 means the service no longer has the playlist, so the goal is reached and the local
        // record can go. Other failures, such as a 500, keep the marked record for the next run
        // and go on to the next deletion; status 0 ends the run.
        if (answer.ok() || answer.status == 404) {
            co_await m_store->removePlaylistRecord(playlist.localId);
            if (gone()) {
                co_return ended;
            }
            ++result.deleted;
        } else if (answer.status == 0) {
            result.error = QStringLiteral("network_unavailable");
            co_return result;
        }
    }

    // Taken before the request so that an activation confirmed while the list is loading or being
    // imported can be noticed afterwards.
    const int counterAtList = m_activationCounter;
    const ApiResponse listAnswer = co_await client()->apiGet(kPlaylistsPath);
    if (gone()) {
        co_return ended;
    }
    if (!listAnswer.ok()) {
        if (listAnswer.status == 0) {
            result.error = QStringLiteral("network_unavailable");
        } else if (listAnswer.status == 403 && listAnswer.error() == QLatin1String("device_suspended")) {
            result.error = QStringLiteral("device_suspended");
        } else {
            result.error = statusCode(listAnswer.status);
        }
        co_return result;
    }
    const OrderedJson records = json::member(listAnswer.body, "playlists");
    if (!records.is_array()) {
        // Read as empty, it would upload every playlist (passwords included) once more.
        result.error = QStringLiteral("error");
        co_return result;
    }

    // Holds the usable ids the service listed, including deleted records and ones that could not
    // be imported. It is wider than idsOnService, which takes imported and newly uploaded
    // playlists only.
    QSet<QString> seen;
    for (const OrderedJson& record : records) {
        const auto id = record.is_object() ? recordId(record) : std::nullopt;
        if (!id) {
            continue;
        }
        // Noted before any of the skips below; otherwise a listed playlist that cannot be imported
        // would be uploaded again as if unknown.
        seen.insert(*id);
        // Must be read before the import, which stores the record: afterwards a new playlist could
        // not be told from an updated one.
        const std::optional<Playlist> before = co_await m_store->findPlaylistByRemoteId(*id);
        if (gone()) {
            co_return ended;
        }
        if (isTrue(record, "deleted")) {
            if (before) {
                co_await m_store->deletePlaylist(before->localId);
                if (gone()) {
                    co_return ended;
                }
                ++result.deleted;
            }
            continue;
        }
        const std::optional<Playlist> imported = co_await importServicePlaylist(record);
        if (gone()) {
            co_return ended;
        }
        if (!imported) {
            continue;
        }
        result.idsOnService.insert(*id);
        if (isTrue(record, "is_active")) {
            result.serviceActiveId = *id;
        }
        // A revision that is missing or not an integer leaves no entry in the map, so a reader
        // must not expect one for each id.
        const OrderedJson revision = json::member(record, "revision");
        if (revision.is_number_integer()) {
            result.revisions.insert(*id, revision.get<qint64>());
        }
        ++(before ? result.updated : result.created);
    }
    // The list's active id is used only if no activation was confirmed meanwhile. If the counter
    // was 3 at the request and is 4 now, the list may be older than that activation and must not
    // overwrite it.
    if (m_activationCounter == counterAtList) {
        m_serviceActiveId = result.serviceActiveId;
        m_serviceActiveKnown = true;
    }

    bool uploadsEnded = true;
    const QList<Playlist> live = co_await m_store->listPlaylists(false);
    if (gone()) {
        co_return ended;
    }
    // A playlist with a remote id is uploaded as well when the service did not list that id; a
    // successful upload then replaces the id.
    for (const Playlist& playlist : live) {
        if (playlist.remoteId && seen.contains(*playlist.remoteId)) {
            continue;
        }
        const bool reached = co_await uploadPlaylist(playlist, result);
        if (gone()) {
            co_return ended;
        }
        if (!reached) {
            uploadsEnded = false;
            break;
        }
    }
    // After an upload that reached no server the push would most likely fail too; the pending
    // entry stays stored for a later run.
    if (uploadsEnded) {
        co_await ignoreFailure(pushActivePlaylistChoice());
    }
    co_return result;
}

// False when no server was reached: the remaining uploads wait for the next run.
QCoro::Task<bool> PlaylistSyncService::uploadPlaylist(Playlist playlist, PlaylistSyncResult& result) {
    QPointer self(this);
    const std::optional<PlaylistCredentials> credentials = co_await m_store->readPlaylistCredentials(playlist.localId);
    if (!self || !m_store || !credentials) {
        co_return true;
    }
    ServiceApiClient* api = client();
    if (!api) {
        result.error = QStringLiteral("network_unavailable");
        co_return false;
    }
    // The upload would contain the line's password, so a client that may not carry it skips the
    // playlist without an error, and the run continues.
    if (!mayCarryLinePasswords(api)) {
        co_return true;
    }
    ApiRequestOptions options;
    options.body = uploadBody(playlist, *credentials);
    // Built from the local id, so repeating an upload whose answer was lost sends the same key
    // again.
    options.idempotencyKey = QStringLiteral("add-") + playlist.localId;
    const ApiResponse answer = co_await api->apiRequest(QStringLiteral("POST"), kPlaylistsPath, options);
    if (!self || !m_store) {
        co_return true;
    }
    if (answer.status == 0) {
        result.error = QStringLiteral("network_unavailable");
        co_return false;
    }
    // The record as it is now: the store may have changed it while the upload ran.
    std::optional<Playlist> current = co_await m_store->findPlaylistByLocalId(playlist.localId);
    if (!self || !m_store || !current) {
        co_return true;
    }
    const OrderedJson reply = json::member(answer.body, "playlist");
    const auto id = reply.is_object() ? recordId(reply) : std::nullopt;
    // Success needs both an accepted status and a usable id, because without the id the record
    // could not be matched later. Otherwise the reason is kept on this playlist, not in the run's
    // result, and the remaining uploads go on.
    if ((answer.status != 200 && answer.status != 201) || !id) {
        const QString error = answer.error();
        current->syncError = !error.isEmpty() ? error : statusCode(answer.status);
        co_await m_store->replacePlaylistRecord(*current);
        co_return true;
    }
    const SecureStore secure = m_credentials ? m_credentials->secureStore() : SecureStore();
    const bool linked = subscriptionLinked(reply);
    current->remoteId = *id;
    current->kestrivio = linked;
    current->syncError.reset();
    co_await m_store->replacePlaylistRecord(*current);
    if (!self) {
        co_return true;
    }
    if (isTrue(reply, "is_active")) {
        rememberServiceActivePlaylist(*id);
    }
    result.idsOnService.insert(*id);
    // An M3U playlist has no server and user name pair to link to the service id.
    if (!credentials->m3uUrl && m_credentials) {
        co_await writeLineLink(secure, firstServerUrl(*credentials), credentials->username, *id, linked);
    }
    ++result.uploaded;
    co_return true;
}

// Stores one service record and returns the playlist as stored, or none for a record that is
// deleted or lacks a usable id or credentials. Callers must make sure that m_store is set.
QCoro::Task<std::optional<Playlist>> PlaylistSyncService::importServicePlaylist(OrderedJson record) {
    const auto id = record.is_object() ? recordId(record) : std::nullopt;
    const std::optional<PlaylistCredentials> credentials = credentialsOf(record);
    if (!id || !credentials || isTrue(record, "deleted")) {
        co_return std::nullopt;
    }
    PlaylistStore::UpsertOptions options;
    options.source = playlistSourceFromWire(json::text(record, "source").value_or(QString()));
    options.remoteId = *id;
    const OrderedJson provider = json::member(record, "provider");
    options.providerName = json::text(provider, "name");
    options.managedByReseller = isTrue(record, "managed_by_reseller") || options.source == PlaylistSource::reseller;
    options.kestrivioLine = subscriptionLinked(record);
    const QString name = json::text(record, "name").value_or(QString());
    // Fetched before the upsert so that the line link below can still be written if this service
    // is destroyed while the upsert runs.
    const SecureStore secure = m_credentials ? m_credentials->secureStore() : SecureStore();
    QPointer self(this);
    Playlist playlist = co_await m_store->upsertPlaylist(*credentials, name, options);
    if (!credentials->m3uUrl) {
        co_await writeLineLink(secure, firstServerUrl(*credentials), credentials->username, *id, options.kestrivioLine);
    }
    if (!self || !m_store) {
        co_return std::nullopt;
    }
    // The service evidently holds this playlist, so an error left by an earlier upload no longer
    // applies.
    if (playlist.syncError) {
        playlist.syncError.reset();
        co_await m_store->replacePlaylistRecord(playlist);
    }
    co_return playlist;
}

// Asks the service first and deletes locally afterwards. A playlist without a remote id is unknown
// to the service and is deleted locally at once.
QCoro::Task<> PlaylistSyncService::deletePlaylistEverywhere(Playlist playlist) {
    QPointer self(this);
    if (playlist.remoteId) {
        const auto pathId = pathSafeId(*playlist.remoteId);
        ServiceApiClient* api = client();
        ApiResponse answer;
        if (pathId && api) {
            ApiRequestOptions options;
            options.idempotencyKey = QStringLiteral("del-") + *playlist.remoteId;
            answer = co_await api->apiRequest(QStringLiteral("DELETE"), kPlaylistsPath + u'/' + *pathId, options);
        }
        if (!self || !m_store) {
            co_return;
        }
        if (!answer.ok() && answer.status != 404) {
            // The service did not confirm, so the record is kept and marked; the next
            // syncPlaylists sends the deletion again.
            co_await m_store->deletePlaylist(playlist.localId, true);
            co_return;
        }
    }
    co_await m_store->deletePlaylist(playlist.localId);
}

// Writes the pending entry before pushing, so the choice outlives a failed push or an exit. The
// push itself is detached: the store's active hook calls this and must not wait for the network.
QCoro::Task<> PlaylistSyncService::pushPlaylistActivation(QString localId) {
    QPointer self(this);
    if (m_credentials) {
        co_await ignoreFailure(m_credentials->secureStore().secureWrite(kActivePending, localId));
    }
    if (!self) {
        co_return;
    }
    startDetached(ignoreFailure(pushActivePlaylistChoice()));
}

QCoro::Task<> PlaylistSyncService::pushPlaylistRename(Playlist playlist, QString name) {
    // A name that cleanPlaylistName gives nothing for is not sent, nor is one for a playlist the
    // service has no id for.
    if (!playlist.remoteId || !cleanPlaylistName(name, playlist.host)) {
        co_return;
    }
    const auto pathId = pathSafeId(*playlist.remoteId);
    ServiceApiClient* api = client();
    if (!pathId || !api) {
        co_return;
    }
    ApiRequestOptions options;
    OrderedJson body = OrderedJson::object();
    body["name"] = name.toStdString();
    options.body = std::move(body);
    // Each rename is a request of its own. A key derived from the playlist, as for deletions,
    // would make a second rename look like a repeat of the first.
    options.idempotencyKey = generateUuid();
    co_await api->apiRequest(QStringLiteral("PATCH"), kPlaylistsPath + u'/' + *pathId, options);
}

QCoro::Task<> PlaylistSyncService::markActivePlaylistPending(Playlist playlist) {
    QPointer self(this);
    try {
        if (m_store && m_credentials) {
            const auto active = co_await m_store->loadActivePlaylist();
            if (!self) {
                co_return;
            }
            // The active playlist may have changed by now; marking one that is no longer active
            // would announce a wrong choice.
            if (active && active->localId == playlist.localId && m_credentials) {
                co_await m_credentials->secureStore().secureWrite(kActivePending, playlist.localId);
            }
        }
    } catch (const std::exception& error) {
        // Without the pending mark, the push below still tries once.
        debugLog(QStringLiteral("Active playlist not marked pending: %1").arg(QString::fromUtf8(error.what())));
    }
    if (self) {
        co_await ignoreFailure(pushActivePlaylistChoice());
    }
}

QCoro::Task<> PlaylistSyncService::pushActivePlaylistChoice() {
    QPointer self(this);
    // Pushes are queued so that each reads the pending entry and the active playlist only when its
    // turn comes, after earlier pushes have updated them.
    co_await m_pushChain.enqueue<void>([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->pushActivePlaylist();
        }
    });
}

// The pending entry only tells that something must be announced; what is sent is the playlist
// active in the store now. With two quick switches, the first push may therefore already send the
// second choice.
QCoro::Task<> PlaylistSyncService::pushActivePlaylist() {
    if (!m_credentials || !m_store) {
        co_return;
    }
    QPointer self(this);
    const SecureStore secure = m_credentials->secureStore();
    const std::optional<QString> pending = co_await secure.secureRead(kActivePending);
    if (!self || !m_store || !pending) {
        co_return;
    }
    const std::optional<Playlist> active = co_await m_store->loadActivePlaylist();
    if (!self || !m_credentials || !m_store) {
        co_return;
    }
    // With nothing active there is nothing to announce, so the entry is dropped, unless it was
    // rewritten since it was read.
    if (!active) {
        co_await clearPendingFor(*pending, pending);
        co_return;
    }
    // Not uploaded yet. The entry stays, and the push at the end of a synchronisation finds the
    // remote id once the upload has stored it.
    if (!active->remoteId) {
        co_return;
    }
    // The request is skipped when the service is known to have this playlist active already; the
    // pending entry is still cleared below.
    if (!m_serviceActiveKnown || m_serviceActiveId != active->remoteId) {
        const auto pathId = pathSafeId(*active->remoteId);
        ServiceApiClient* api = client();
        if (!pathId || !api) {
            co_return;
        }
        const ApiResponse answer = co_await api->apiRequest(QStringLiteral("POST"), kPlaylistsPath + u'/' + *pathId +
                                                                                        QStringLiteral("/activate"));
        if (!self || !m_credentials || !m_store || !answer.ok()) {
            co_return;
        }
        // Tells a syncPlaylists run in progress that its list may predate this activation, so it
        // keeps the id remembered here.
        ++m_activationCounter;
        rememberServiceActivePlaylist(*active->remoteId);
    }
    co_await clearPendingFor(active->localId, pending);
}

// Deletes the pending entry when it still names this playlist, or still holds
// what the push started from while this playlist is still the active one.
QCoro::Task<> PlaylistSyncService::clearPendingFor(QString localId, std::optional<QString> firstRead) {
    // m_credentials is used without a test, so callers must check it immediately before the call.
    QPointer self(this);
    const SecureStore secure = m_credentials->secureStore();
    // Read again because the user may have switched during the push. If "a" was pushed and the
    // entry now says "b", neither test below matches and "b" stays for the next push.
    const std::optional<QString> now = co_await secure.secureRead(kActivePending);
    if (!self || !m_store || !now) {
        co_return;
    }
    bool drop = *now == localId;
    // Covers an entry that names another playlist than the one pushed: it was "a" at the start,
    // "b" was active and pushed. If it still says "a" and "b" is still active, it is settled and
    // can go.
    if (!drop && now == firstRead) {
        const std::optional<Playlist> active = co_await m_store->loadActivePlaylist();
        drop = self && active && active->localId == localId;
    }
    if (drop) {
        co_await secure.secureDelete(kActivePending);
    }
}

// The flag is separate from the id because the id may be empty in two cases: the service has no
// active playlist, or its choice has not been learned yet.
void PlaylistSyncService::rememberServiceActivePlaylist(const QString& serviceId) {
    m_serviceActiveId = serviceId;
    m_serviceActiveKnown = true;
}

void PlaylistSyncService::clearServiceActivePlaylist() {
    m_serviceActiveId.reset();
    m_serviceActiveKnown = false;
}

// Settles once per device whose active choice counts when both sides already had one: the device's
// is sent to the service. A stored marker makes later calls return early.
QCoro::Task<> PlaylistSyncService::reconcileActiveAfterSync(PlaylistSyncResult result, bool skip) {
    if (result.error || !m_credentials) {
        co_return;
    }
    QPointer self(this);
    const SecureStore secure = m_credentials->secureStore();
    const bool reconciled = (co_await secure.secureRead(kActiveReconciled)).has_value();
    if (!self || !m_store || reconciled) {
        co_return;
    }
    const std::optional<Playlist> active = co_await m_store->loadActivePlaylist();
    if (!self) {
        co_return;
    }
    // Nothing to settle here: the caller opted out, a pending choice will be pushed anyway, or no
    // playlist is active. The marker is written so this is not tried again.
    if (skip || co_await secure.secureRead(kActivePending) || !active) {
        co_await secure.secureWrite(kActiveReconciled, QStringLiteral("1"));
        co_return;
    }
    if (!self) {
        co_return;
    }
    // The comparison is not possible yet, so no marker is written and a later synchronisation
    // tries again.
    if (!active->remoteId || !result.idsOnService.contains(*active->remoteId) || !m_serviceActiveKnown) {
        co_return;
    }
    if (m_serviceActiveId == active->remoteId) {
        co_await secure.secureWrite(kActiveReconciled, QStringLiteral("1"));
        co_return;
    }
    // The pending entry goes first. If the app stops between the two writes, the next call finds
    // the entry and only adds the marker; in the reverse order the choice would be lost.
    co_await secure.secureWrite(kActivePending, active->localId);
    co_await secure.secureWrite(kActiveReconciled, QStringLiteral("1"));
    if (self) {
        co_await pushActivePlaylistChoice();
    }
}

// Considers only "xtream" playlists. The one active on the service wins; failing that, a single
// candidate is taken, and with none or several the result is none, leaving the choice to the
// caller.
QCoro::Task<std::optional<Playlist>> PlaylistSyncService::pickPlaylistToOpen(PlaylistSyncResult result) {
    if (!m_store) {
        co_return std::nullopt;
    }
    QList<Playlist> lines;
    for (const Playlist& playlist : co_await m_store->listPlaylists(false)) {
        if (playlist.type == QLatin1String("xtream")) {
            lines.push_back(playlist);
        }
    }
    if (result.serviceActiveId) {
        for (const Playlist& playlist : lines) {
            if (playlist.remoteId == result.serviceActiveId) {
                co_return playlist;
            }
        }
    }
    if (lines.size() == 1) {
        co_return lines.first();
    }
    co_return std::nullopt;
}

QCoro::Task<> PlaylistSyncService::markActiveReconciledWhenEmpty() {
    if (!m_credentials) {
        co_return;
    }
    QPointer self(this);
    const SecureStore secure = m_credentials->secureStore();
    const bool reconciled = (co_await secure.secureRead(kActiveReconciled)).has_value();
    if (!self || !m_store || reconciled) {
        co_return;
    }
    // Records waiting for deletion count as well, so the marker is written only when the device
    // holds no playlist at all and thus has no choice of its own to send.
    const bool empty = (co_await m_store->listPlaylists(true)).isEmpty();
    if (self && empty) {
        co_await secure.secureWrite(kActiveReconciled, QStringLiteral("1"));
    }
}

} // namespace kvio

#include "moc_playlist_sync.cpp"
