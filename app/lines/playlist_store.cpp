/*
 * Keeps the playlists as one JSON list in secure storage, each login under a key of its own, and
 * copies the login of the active playlist into one shared set of line keys. The first operation
 * that needs the list loads it into m_cached; later reads use that copy, and a change replaces it
 * and writes the whole list again. Changes to the list run through runStoreOpSerialized, and
 * coroutines that go on using members test a QPointer after a wait, since the store may be
 * destroyed meanwhile. Writes are ordered so that a stop between two of them leaves a state that
 * loading or settleStoredLines can recognise and mend.
 */
#include "lines/playlist_store.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "core/debug_log.h"
#include "core/origin_text.h"
#include "core/owner_gone.h"
#include "lines/line_keys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <algorithm>

namespace kvio {

namespace {
const QString kListKey = QStringLiteral("kvio_playlists_v1");
// The stored list as it was when a record in it could not be read; kept so a
// later save never silently costs a playlist.
const QString kListCopyKey = QStringLiteral("kvio_playlists_v1_unreadable");
// Slots count from 1 and are filled in order.
constexpr int kListCopySlots = 3;
// Slot 1 has the plain key and the later ones a suffix, so slot 2 gives
// "kvio_playlists_v1_unreadable_2".
QString listCopyKey(int slot) {
    return slot == 1 ? kListCopyKey : kListCopyKey + QStringLiteral("_%1").arg(slot);
}
using namespace line_keys;

// Trims each entry, cuts its trailing slashes and drops repeats without regard to case, keeping
// the order and the first spelling: "Host/", "host//" and "/" give just "Host".
QStringList cleanedServers(const QStringList& servers) {
    QStringList out;
    QSet<QString> seen;
    for (QString s : servers) {
        s = s.trimmed();
        while (s.endsWith(QLatin1Char('/'))) {
            s.chop(1);
        }
        // Tested after the slashes are cut, so an entry made of slashes alone counts as empty.
        if (s.isEmpty() || seen.contains(s.toLower())) {
            continue;
        }
        seen.insert(s.toLower());
        out.push_back(s);
    }
    return out;
}

QString listJson(const QList<Playlist>& list) {
    QJsonArray array;
    for (const Playlist& p : list) {
        array.append(p.toJson());
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

// Reads nothing yet; loading waits for the first call that needs the list.
PlaylistStore::PlaylistStore(SecureStore store) : m_store(std::move(store)) {}

// An empty id gives the bare prefix, which removeOrphanLogins uses to list the stored logins and
// to cut the id out of a key.
QString PlaylistStore::credentialsKey(const QString& localId) {
    return QStringLiteral("kvio_playlist_cred_v1:") + localId;
}

// Several callers can be in here at once, because m_cached stays empty until the end. Each one
// builds its list in local variables and looks at m_cached again after its waits; the first to
// finish sets it and the others drop their work, so a list changed in the meantime is not
// overwritten by an older reading.
QCoro::Task<> PlaylistStore::ensureLoaded() {
    if (m_cached) {
        co_return;
    }
    QPointer self(this);
    const std::optional<QString> text = co_await m_store.secureRead(kListKey);
    if (!self) {
        co_return;
    }
    QList<Playlist> list;
    bool unreadable = false;
    if (text) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
        // Text that is no JSON array gives an empty list, but is remembered as unreadable and not
        // taken for a store without playlists.
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            unreadable = true;
        } else {
            for (const QJsonValue& v : doc.array()) {
                // One bad entry does not cost the others: an array of a good record, a number and
                // another good record gives two playlists and sets unreadable.
                auto record = v.isObject() ? Playlist::fromJson(v.toObject()) : std::nullopt;
                if (record) {
                    list.push_back(*record);
                } else {
                    unreadable = true;
                }
            }
        }
    }
    // The original text is put aside before m_cached is set, so before a save through this store
    // can replace it. The text has a value here, since unreadable is set only where text was
    // found.
    if (unreadable) {
        co_await keepUnreadableList(*text);
        if (!self) {
            co_return;
        }
    }
    if (m_cached) {
        co_return; // another reader finished first
    }
    // Replaces a name that is blank or looks like a server address. The default name gets the
    // position in the list counted from 1, so the third record passes 3. The new name lives in
    // memory only, until saveCleanedPlaylistNames or another save writes the list.
    for (int i = 0; i < list.size(); ++i) {
        Playlist& p = list[i];
        const QString trimmed = p.name.trimmed();
        if (!trimmed.isEmpty() && !looksLikeServerAddress(trimmed, p.host)) {
            continue;
        }
        p.name = defaultPlaylistName(p.kestrivio, p.host, i + 1, p.providerName, std::nullopt);
        m_namesCleaned = true;
    }
    // A kill between a delete's steps can leave a record whose login is gone:
    // it is shown as needing its login instead of failing every use.
    QSet<QString> missing;
    for (const Playlist& p : list) {
        // deletePlaylist takes the login of a marked record away, so a missing one is expected
        // here.
        if (p.pendingDelete) {
            continue;
        }
        // A login that is stored but cannot be read as a JSON object comes back empty too, and so
        // counts as missing.
        const auto credentials = co_await readPlaylistCredentials(p.localId);
        if (!self) {
            co_return;
        }
        if (!credentials) {
            missing.insert(p.localId);
        }
    }
    if (m_cached) {
        co_return; // another reader finished first
    }
    // No wait follows from here on, so other coroutines on this thread see the flags and the list
    // change together.
    m_missingLogins = missing;
    // m_listUnreadable means that not one record could be read, and it stops the migration;
    // m_listDamaged means that something was lost, and it stops the removal of orphan logins. One
    // good and one bad record set only the second.
    m_listUnreadable = unreadable && list.isEmpty();
    // True for an empty or unreadable list as well: what counts is that something was once written
    // under the key.
    m_listStored = text.has_value();
    m_listDamaged = unreadable;
    m_cached = list;
}

// Each unreadable original gets a slot of its own, so a later damage never
// costs the copy of an earlier one; the same text is kept once.
QCoro::Task<> PlaylistStore::keepUnreadableList(QString text) {
    // The coroutine works on its own copy, so the loop can finish without touching a member after
    // the playlist store is gone.
    const SecureStore store = m_store;
    for (int slot = 1; slot <= kListCopySlots; ++slot) {
        const QString key = listCopyKey(slot);
        const auto kept = co_await store.secureRead(key);
        if (kept == text) {
            co_return;
        }
        // The first free slot takes the text. Slots before it hold other texts and are left as
        // they are.
        if (!kept) {
            co_await store.secureWrite(key, text);
            co_return;
        }
    }
}

// The cache and the flags change before the write, so a reader that comes in during the wait
// already gets the new list. The signal follows the write, so listeners hear of a list that has
// been handed to storage. The flags now describe a list that is stored and whole.
QCoro::Task<> PlaylistStore::saveList(QList<Playlist> list) {
    m_cached = list;
    m_listUnreadable = false;
    m_listStored = true;
    m_listDamaged = false;
    QPointer self(this);
    co_await m_store.secureWrite(kListKey, listJson(list));
    if (self) {
        emit changedSignal();
    }
}

// Hands out copies, so a caller may change them freely. Without includePending, records marked for
// deletion are left out.
QCoro::Task<QList<Playlist>> PlaylistStore::listPlaylists(bool includePending) {
    QPointer self(this);
    co_await ensureLoaded();
    if (!self) {
        co_return {};
    }
    QList<Playlist> out;
    for (const Playlist& p : *m_cached) {
        if (includePending || !p.pendingDelete) {
            out.push_back(p);
            // Worked out afresh for each listing from m_missingLogins, whatever the cached record
            // holds, so a login written since then clears the mark.
            out.back().needsLogin = m_missingLogins.contains(p.localId);
        }
    }
    co_return out;
}

// Also finds records marked for deletion; a caller that wants a usable playlist has to test
// pendingDelete itself, as loadActivePlaylist and setActivePlaylist do.
QCoro::Task<std::optional<Playlist>> PlaylistStore::findPlaylistByLocalId(QString localId) {
    for (const Playlist& p : co_await listPlaylists(true)) {
        if (p.localId == localId) {
            co_return p;
        }
    }
    co_return std::nullopt;
}

// Includes records marked for deletion. A record without a remote id matches nothing, because an
// empty optional does not equal a string.
QCoro::Task<std::optional<Playlist>> PlaylistStore::findPlaylistByRemoteId(QString remoteId) {
    for (const Playlist& p : co_await listPlaylists(true)) {
        if (p.remoteId == remoteId) {
            co_return p;
        }
    }
    co_return std::nullopt;
}

// Gives nothing both when no login is stored and when the stored text is not a readable login;
// callers cannot tell the two apart. The list is not consulted, so this works before loading, and
// ensureLoaded relies on that.
QCoro::Task<std::optional<PlaylistCredentials>> PlaylistStore::readPlaylistCredentials(QString localId) {
    const auto text = co_await m_store.secureRead(credentialsKey(localId));
    if (!text) {
        co_return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    co_return doc.isObject() ? PlaylistCredentials::fromJson(doc.object()) : std::nullopt;
}

// Gives nothing when no id is stored, when the id names no listed playlist, or when that playlist
// is marked for deletion. The stored id itself is left alone in each case.
QCoro::Task<std::optional<Playlist>> PlaylistStore::loadActivePlaylist() {
    QPointer self(this);
    const auto active = co_await m_store.secureRead(kActiveKey);
    if (!self || !active) {
        co_return std::nullopt;
    }
    auto p = co_await findPlaylistByLocalId(*active);
    if (!p || p->pendingDelete) {
        co_return std::nullopt;
    }
    co_return p;
}

// Writes server, user name and password one after the other, so a stop in between leaves a mix of
// two logins; settleActiveLineKeys finds that by comparing all three. The validated mark and the
// account facts are not touched here: callers that must drop them do so themselves.
QCoro::Task<> PlaylistStore::writeLineKeys(PlaylistCredentials credentials) {
    QPointer self(this);
    for (const auto& [key, value] : {std::pair{kServerKey, firstServerUrl(credentials)},
                                     std::pair{kUserKey, credentials.username},
                                     std::pair{kPasswordKey, credentials.password}}) {
        co_await m_store.secureWrite(key, value);
        if (!self) {
            co_return;
        }
    }
}

// Has to be called while the login is still in hand, because the record names one host and the
// login may name more. A record on host a with servers on a and b passes a, a, b; without a login
// only the record's host is passed. Types other than "xtream" are not reported.
void PlaylistStore::tellLineRemoved(const Playlist& record, const std::optional<PlaylistCredentials>& credentials) {
    if (!m_lineRemovedHook || record.type != QLatin1String("xtream")) {
        return;
    }
    QStringList hosts;
    if (!record.host.isEmpty()) {
        hosts.push_back(record.host);
    }
    for (const QString& server : credentials ? credentials->serverUrls : QStringList()) {
        hosts.push_back(hostOfUrl(server));
    }
    try {
        m_lineRemovedHook(record.username, hosts);
    } catch (const std::exception& error) {
        // The keys go all the same; a session that was not told only stops at its next check.
        debugLog(QStringLiteral("Live sessions not told of a removed line: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Tells whether the line keys hold this login, by equal user name and by the host of the stored
// server being among the login's hosts. The password is not compared, so keys with an older
// password of the same line still match. A missing login or an M3U one never matches.
QCoro::Task<bool> PlaylistStore::lineKeysName(std::optional<PlaylistCredentials> credentials) {
    if (!credentials || credentials->m3uUrl) {
        co_return false;
    }
    // With a copy in the coroutine no member is used after the waits, so no check for a destroyed
    // store is needed here.
    const SecureStore store = m_store;
    const auto user = co_await store.secureRead(kUserKey);
    const auto server = co_await store.secureRead(kServerKey);
    if (!user || !server || *user != credentials->username) {
        co_return false;
    }
    const QString host = hostOfUrl(*server);
    co_return std::any_of(credentials->serverUrls.begin(), credentials->serverUrls.end(),
                          [&host](const QString& s) { return hostOfUrl(s) == host; });
}

// Leaves the active id in place; deletePlaylist removes that itself before it comes here.
QCoro::Task<> PlaylistStore::clearActiveLineKeys() {
    QPointer self(this);
    // The server goes first: a clearing cut short then leaves no complete line behind, and
    // migrateLegacyLine would refuse what remains.
    for (const QString& key : {kServerKey, kUserKey, kPasswordKey, kValidatedKey, kUserInfoKey, kServerInfoKey}) {
        co_await m_store.secureDelete(key);
        if (!self) {
            co_return;
        }
    }
}

// Called after the active id is stored. A hook that fails with a std::exception is logged and goes
// no further, so the choice stands and the caller carries on.
QCoro::Task<> PlaylistStore::callActiveHook(QString localId) {
    if (!m_activeHook) {
        co_return;
    }
    try {
        co_await m_activeHook(localId);
    } catch (const std::exception& error) {
        // The service learns the choice at the next synchronisation.
        debugLog(QStringLiteral("Active playlist not pushed: %1").arg(QString::fromUtf8(error.what())));
    }
}

// The old login is empty when none could be read before the change. By this time the new one is
// stored, so a failing hook must not make the change look failed.
QCoro::Task<> PlaylistStore::callCredentialsHook(std::optional<PlaylistCredentials> old, PlaylistCredentials fresh) {
    if (!m_credentialsHook) {
        co_return;
    }
    try {
        co_await m_credentialsHook(std::move(old), std::move(fresh));
    } catch (const std::exception& error) {
        // Live sessions keep their login until they sign in again.
        debugLog(QStringLiteral("Live sessions not updated: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Adds a playlist, or updates the one that already stands for the same line, then stores the
// login, the list and, for the active playlist, the line keys. An update keeps the local id, so an
// active id that names the playlist stays valid.
QCoro::Task<Playlist> PlaylistStore::upsertPlaylist(PlaylistCredentials credentials, QString name,
                                                    UpsertOptions options) {
    co_return co_await runStoreOpSerialized<Playlist>([this, credentials, name, options]() -> QCoro::Task<Playlist> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self) {
            // The caller is promised a playlist, so a store destroyed on the way is reported by an
            // exception, where the operations without a result just return.
            throw OwnerGone();
        }
        const bool m3u = credentials.m3uUrl.has_value();
        const QString type = m3u ? QStringLiteral("m3u") : QStringLiteral("xtream");
        // An M3U playlist has no host of its own; its identity comes from its address, through
        // m3uIdentityUser.
        const QString host = m3u ? QString() : hostOfUrl(firstServerUrl(credentials));
        const QString user = m3u ? m3uIdentityUser(*credentials.m3uUrl) : credentials.username;
        const QString key = playlistIdentityKey(credentials);

        QList<Playlist> list = *m_cached;
        int match = -1;
        for (int i = 0; i < list.size(); ++i) {
            // The remote id finds a playlist whose login has changed, the identity key one that
            // has no such id yet. Records marked for deletion match as well, so adding a deleted
            // line again revives its record and makes no second one.
            if ((options.remoteId && list[i].remoteId == options.remoteId) || playlistIdentityKey(list[i]) == key) {
                match = i;
                break;
            }
        }
        Playlist result;
        std::optional<PlaylistCredentials> stored;
        if (match < 0) {
            // Marked records do not count towards the number in a default name: with two live
            // playlists and one marked, the new one passes 3.
            int live = 0;
            for (const Playlist& p : list) {
                live += p.pendingDelete ? 0 : 1;
            }
            result.localId = generateUuid();
            result.name = cleanPlaylistName(name, host)
                              .value_or(defaultPlaylistName(options.kestrivioLine, host, live + 1, options.providerName,
                                                            options.fallbackName));
            result.type = type;
            result.host = host;
            result.username = user;
            result.source = options.source;
            result.remoteId = options.remoteId;
            result.managedByReseller = options.managedByReseller;
            result.kestrivio = options.kestrivioLine;
            result.providerName = options.providerName;
            result.addedAt = appClock().now();
            list.push_back(result);
        } else {
            result = list[match];
            // When cleanPlaylistName gives nothing, the playlist keeps the name it has.
            result.name = cleanPlaylistName(name, host).value_or(result.name);
            if (options.remoteId) {
                result.remoteId = options.remoteId;
            }
            result.host = host;
            result.username = user;
            // These two flags can be set by an update but not cleared: an option left at false
            // keeps a stored true. In the same way, an absent remote id or provider name keeps the
            // stored one.
            result.managedByReseller = options.managedByReseller || result.managedByReseller;
            result.kestrivio = options.kestrivioLine || result.kestrivio;
            if (options.providerName) {
                result.providerName = options.providerName;
            }
            // Takes back a deletion that was marked but not finished.
            result.pendingDelete = false;
            list[match] = result;
            // Read before the write below replaces it: the old login is needed to see whether
            // anything changed and to tell the hook.
            stored = co_await readPlaylistCredentials(result.localId);
            if (!self) {
                throw OwnerGone();
            }
        }
        // Credentials first: a record is never stored without the login it names.
        co_await m_store.secureWrite(credentialsKey(result.localId), compact(credentials.toJson()));
        if (!self) {
            throw OwnerGone();
        }
        // Comes before saveList, whose signal makes listeners read again; they would otherwise
        // still see the playlist as needing its login.
        m_missingLogins.remove(result.localId);
        co_await saveList(list);
        if (!self) {
            throw OwnerGone();
        }
        // A new record cannot be the active one, since its id was made just now, so only a changed
        // login of an existing playlist can reach the line keys.
        if (match >= 0 && type == QLatin1String("xtream") && !credentialsEqual(stored, credentials)) {
            const auto active = co_await m_store.secureRead(kActiveKey);
            if (!self) {
                throw OwnerGone();
            }
            // Compared as optionals, so a missing active id equals no playlist.
            if (active == std::optional<QString>(result.localId)) {
                co_await writeLineKeys(credentials);
                if (!self) {
                    throw OwnerGone();
                }
                co_await callCredentialsHook(stored, credentials);
            }
        }
        co_return result;
    });
}

// Swaps the whole record with the same local id, so the caller has to pass every field as it
// should be stored. An id that is not listed changes nothing: no write and no signal.
QCoro::Task<> PlaylistStore::replacePlaylistRecord(Playlist playlist) {
    co_await runStoreOpSerialized<void>([this, playlist]() -> QCoro::Task<> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self) {
            co_return;
        }
        QList<Playlist> list = *m_cached;
        for (Playlist& p : list) {
            if (p.localId == playlist.localId) {
                p = playlist;
                // saveList takes its own copy of the list, and the loop is left right after it.
                co_await saveList(list);
                co_return;
            }
        }
    });
}

// An unknown id or a name that cleanPlaylistName refuses ends quietly, with nothing written.
QCoro::Task<> PlaylistStore::renamePlaylist(QString localId, QString name) {
    QPointer self(this);
    const auto playlist = co_await findPlaylistByLocalId(localId);
    if (!self || !playlist) {
        co_return;
    }
    const auto cleaned = cleanPlaylistName(name, playlist->host);
    if (!cleaned) {
        co_return;
    }
    Playlist renamed = *playlist;
    renamed.name = *cleaned;
    co_await replacePlaylistRecord(renamed);
}

// Changes the login of a listed playlist. The refusals "not_found", "managed_by_reseller" and
// "duplicate" are all thrown before the first write, so a refused change leaves storage and cache
// as they were.
QCoro::Task<> PlaylistStore::updatePlaylistCredentials(QString localId, PlaylistCredentials credentials) {
    co_await runStoreOpSerialized<void>([this, localId, credentials]() -> QCoro::Task<> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self) {
            co_return;
        }
        QList<Playlist> list = *m_cached;
        const auto at = std::find_if(list.begin(), list.end(), [&](const Playlist& p) { return p.localId == localId; });
        if (at == list.end()) {
            throw PlaylistException(QStringLiteral("not_found"));
        }
        if (at->managedByReseller) {
            throw PlaylistException(QStringLiteral("managed_by_reseller"));
        }
        const bool m3u = credentials.m3uUrl.has_value();
        const QString host = m3u ? QString() : hostOfUrl(firstServerUrl(credentials));
        const QString user = m3u ? m3uIdentityUser(*credentials.m3uUrl) : credentials.username;
        const QString key = playlistIdentityKey(credentials);
        // The playlist's own record is skipped, so a new login that keeps the same identity
        // passes. Records marked for deletion still hold their identity and count as duplicates.
        for (const Playlist& other : list) {
            if (other.localId != localId && playlistIdentityKey(other) == key) {
                throw PlaylistException(QStringLiteral("duplicate"));
            }
        }
        // This alters the local copy only; the cache keeps the old host and user until saveList.
        at->host = host;
        at->username = user;
        const auto stored = co_await readPlaylistCredentials(localId);
        if (!self) {
            co_return;
        }
        co_await m_store.secureWrite(credentialsKey(localId), compact(credentials.toJson()));
        if (!self) {
            co_return;
        }
        m_missingLogins.remove(localId);
        co_await saveList(list);
        if (!self) {
            co_return;
        }
        const auto active = co_await m_store.secureRead(kActiveKey);
        if (!self) {
            co_return;
        }
        // The line keys belong to the active playlist; for another one the new login waits under
        // its own key until setActivePlaylist copies it.
        if (active == std::optional<QString>(localId)) {
            co_await writeLineKeys(credentials);
            if (!self) {
                co_return;
            }
            // The next start checks the new login again.
            co_await m_store.secureDelete(kValidatedKey);
            if (!self) {
                co_return;
            }
        }
        // Live sessions holding the old login of this line take the new one.
        if (!credentialsEqual(stored, credentials)) {
            // Outside the test for the active playlist, so the hook also hears of a changed login
            // of a playlist that is not active, unlike in upsertPlaylist.
            co_await callCredentialsHook(stored, credentials);
        }
    });
}

// Removes the record and its login without looking at the active id or the line keys, unlike
// deletePlaylist. An id that is not listed still leads to a save and a signal.
QCoro::Task<> PlaylistStore::removePlaylistRecord(QString localId) {
    co_await runStoreOpSerialized<void>([this, localId]() -> QCoro::Task<> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self) {
            co_return;
        }
        QList<Playlist> list = *m_cached;
        list.removeIf([&](const Playlist& p) { return p.localId == localId; });
        // Before the list: a stop in between leaves a record that the next load shows as needing
        // its login, not a login that no record names.
        co_await m_store.secureDelete(credentialsKey(localId));
        if (!self) {
            co_return;
        }
        co_await saveList(list);
    });
}

// Gives back the record as it was before the deletion, or nothing when the id is not listed.
QCoro::Task<std::optional<Playlist>> PlaylistStore::deletePlaylist(QString localId, bool keepMarked) {
    co_return co_await runStoreOpSerialized<std::optional<Playlist>>(
        [this, localId, keepMarked]() -> QCoro::Task<std::optional<Playlist>> {
            QPointer self(this);
            co_await ensureLoaded();
            if (!self) {
                co_return std::nullopt;
            }
            QList<Playlist> list = *m_cached;
            int index = -1;
            for (int i = 0; i < list.size(); ++i) {
                if (list[i].localId == localId) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                co_return std::nullopt;
            }
            const Playlist before = list[index];
            // The mark needs a remote id; a record without one is removed at once even when
            // keepMarked is set. A marked record stays in the list until removePlaylistRecord
            // drops it or upsertPlaylist revives it.
            if (keepMarked && before.remoteId) {
                list[index].pendingDelete = true;
            } else {
                list.removeAt(index);
            }
            // The active choice and the line keys go first, then the login, and
            // the record last: a start after a crash at any step finds either no
            // active line or the record still listed, never the deleted line
            // signed in or migrated back from its line keys. Line keys that
            // name the line go whatever the active id says: a delete cut short
            // before may have taken the id and left them.
            const auto credentials = co_await readPlaylistCredentials(localId);
            if (!self) {
                co_return std::nullopt;
            }
            const auto active = co_await m_store.secureRead(kActiveKey);
            if (!self) {
                co_return std::nullopt;
            }
            const bool wasActive = active == std::optional<QString>(localId);
            if (wasActive) {
                co_await m_store.secureDelete(kActiveKey);
                if (!self) {
                    co_return std::nullopt;
                }
            }
            // An active playlist owns the line keys without a further test; for another one they
            // are compared with its login.
            bool named = wasActive;
            if (!named) {
                named = co_await lineKeysName(credentials);
                if (!self) {
                    co_return std::nullopt;
                }
            }
            if (named) {
                tellLineRemoved(before, credentials);
                co_await clearActiveLineKeys();
                if (!self) {
                    co_return std::nullopt;
                }
            }
            // The login goes even when the record stays marked, which is why ensureLoaded does not
            // look for the logins of marked records.
            co_await m_store.secureDelete(credentialsKey(localId));
            if (!self) {
                co_return std::nullopt;
            }
            co_await saveList(list);
            co_return before;
        });
}

// Makes a playlist the active one by copying its login into the line keys. All refusals come
// before the first write, so a refused choice leaves the current line working: "not_found" for a
// playlist that is unlisted, marked or without a login, "unsupported_type" for types other than
// "xtream".
QCoro::Task<> PlaylistStore::setActivePlaylist(QString localId, bool markValidated) {
    co_await runStoreOpSerialized<void>([this, localId, markValidated]() -> QCoro::Task<> {
        QPointer self(this);
        const auto playlist = co_await findPlaylistByLocalId(localId);
        if (!self) {
            co_return;
        }
        const auto credentials = co_await readPlaylistCredentials(localId);
        if (!self) {
            co_return;
        }
        if (!playlist || !credentials || playlist->pendingDelete) {
            throw PlaylistException(QStringLiteral("not_found"));
        }
        if (playlist->type != QLatin1String("xtream")) {
            throw PlaylistException(QStringLiteral("unsupported_type"));
        }
        const auto previous = co_await m_store.secureRead(kActiveKey);
        if (!self) {
            co_return;
        }
        // The line keys first and the active id last: until the id is written,
        // the loader finds line keys that do not match the active playlist and
        // starts with no line, never with a mix of two lines.
        QList<QString> stale;
        // The account facts describe the line chosen before. Going from A to B without
        // markValidated deletes both facts and the validated mark; choosing A again with
        // markValidated deletes nothing.
        if (previous != std::optional<QString>(localId)) {
            stale = {kUserInfoKey, kServerInfoKey};
        }
        // Dropped before the new login is written, so a stop in between cannot leave an unchecked
        // login with the mark of an earlier check.
        if (!markValidated) {
            stale.push_back(kValidatedKey);
        }
        for (const QString& key : stale) {
            co_await m_store.secureDelete(key);
            if (!self) {
                co_return;
            }
        }
        co_await writeLineKeys(*credentials);
        if (!self) {
            co_return;
        }
        // The mark holds the time of the check and follows the login it vouches for.
        if (markValidated) {
            co_await m_store.secureWrite(kValidatedKey, appClock().now().toString(Qt::ISODateWithMs));
            if (!self) {
                co_return;
            }
        }
        co_await m_store.secureWrite(kActiveKey, localId);
        if (!self) {
            co_return;
        }
        // Waits for the hook to end before the signal; the id is already stored by then.
        co_await callActiveHook(localId);
        if (self) {
            emit changedSignal();
        }
    });
}

// Turns a single line stored before there were playlists into the first playlist and makes it
// active. Gives nothing when there is no such line or when the keys may be the remains of a
// deletion.
QCoro::Task<std::optional<Playlist>> PlaylistStore::migrateLegacyLine() {
    QPointer self(this);
    const QList<Playlist> existing = co_await listPlaylists(true);
    // An unreadable list is not an empty one: a legacy line must not be written
    // over it. A list that was ever written means the line keys are no legacy
    // line but what a deletion left: a deleted line is never made again.
    if (!self || !existing.isEmpty() || m_listUnreadable || m_listStored) {
        co_return std::nullopt;
    }
    // The active id belongs to a playlist: with no list, an id left beside the
    // line keys means they are what a delete left behind, not a legacy line.
    const auto active = co_await m_store.secureRead(kActiveKey);
    if (!self || active) {
        co_return std::nullopt;
    }
    const auto server = co_await m_store.secureRead(kServerKey);
    if (!self) {
        co_return std::nullopt;
    }
    const auto user = co_await m_store.secureRead(kUserKey);
    if (!self) {
        co_return std::nullopt;
    }
    const auto password = co_await m_store.secureRead(kPasswordKey);
    // All three keys must exist, but only the server must also be non-empty; an empty user name or
    // password is carried over as it is.
    if (!self || !server || !user || !password || server->isEmpty()) {
        co_return std::nullopt;
    }
    PlaylistCredentials credentials;
    credentials.serverUrls = {*server};
    credentials.username = *user;
    credentials.password = *password;
    UpsertOptions options;
    options.source = PlaylistSource::migration;
    const Playlist created = co_await upsertPlaylist(credentials, QString(), options);
    if (!self) {
        co_return std::nullopt;
    }
    // The line keys already hold this login, so only the id is missing. A stop before this write
    // leaves the line listed but not active, and settleStoredLines then clears the line keys while
    // the playlist keeps its login.
    co_await m_store.secureWrite(kActiveKey, created.localId);
    if (!self) {
        co_return std::nullopt;
    }
    co_await callActiveHook(created.localId);
    if (!self) {
        co_return std::nullopt;
    }
    emit changedSignal();
    co_return created;
}

// Answers true for a stored list that is empty or unreadable too, and false when the store is
// destroyed during the wait.
QCoro::Task<bool> PlaylistStore::listEverStored() {
    QPointer self(this);
    co_await ensureLoaded();
    co_return self && m_listStored;
}

// Mends what a stop between two writes left behind, once for each store object. It runs as a store
// operation because an add in progress has written its login but not yet its record, and would
// look like an orphan.
QCoro::Task<> PlaylistStore::settleStoredLines() {
    co_await runStoreOpSerialized<void>([this]() -> QCoro::Task<> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self || m_settled) {
            co_return;
        }
        co_await settleActiveLineKeys();
        if (!self) {
            co_return;
        }
        co_await removeOrphanLogins();
        if (self) {
            // Set only at the end, so a run that ended early is done again at the next call.
            m_settled = true;
        }
    });
}

// With an active "xtream" playlist whose login can be read, the line keys are made to match it.
// With no active playlist, what is left of them is cleared. An active playlist without a usable
// login leaves them untouched.
QCoro::Task<> PlaylistStore::settleActiveLineKeys() {
    if (!m_listStored) {
        co_return; // a line from before playlists, for the migration
    }
    QPointer self(this);
    const SecureStore store = m_store;
    const auto active = co_await loadActivePlaylist();
    if (!self) {
        co_return;
    }
    const auto credentials = active && active->type == QLatin1String("xtream")
                                 ? co_await readPlaylistCredentials(active->localId)
                                 : std::nullopt;
    if (!self) {
        co_return;
    }
    const auto server = co_await store.secureRead(kServerKey);
    const auto user = co_await store.secureRead(kUserKey);
    const auto password = co_await store.secureRead(kPasswordKey);
    if (!self) {
        co_return;
    }
    if (credentials) {
        // All three values must be equal. If a switch from A to B stopped after writing B's
        // server, the active id is still A, the server differs, and A's login is written back.
        if (server == std::optional<QString>(firstServerUrl(*credentials)) &&
            user == std::optional<QString>(credentials->username) &&
            password == std::optional<QString>(credentials->password)) {
            co_return;
        }
        // A switch of line or a sign-in cut short before its commit: the line
        // that is still active is the one to start on, checked afresh.
        debugLog(QStringLiteral("Line keys written again from the active playlist"));
        // Deleted before the login is written, since the mark and the facts may belong to the
        // other line.
        for (const QString& key : {kValidatedKey, kUserInfoKey, kServerInfoKey}) {
            co_await store.secureDelete(key);
            if (!self) {
                co_return;
            }
        }
        co_await writeLineKeys(*credentials);
        co_return;
    }
    if (active) {
        co_return;
    }
    // The account facts hold the password the provider echoes: alone, they are leftovers too.
    bool leftovers = server || user || password;
    // Read only while nothing has been found yet; one value is enough to clear the whole set.
    for (const QString& key : {kValidatedKey, kUserInfoKey, kServerInfoKey}) {
        if (leftovers) {
            break;
        }
        leftovers = (co_await store.secureRead(key)).has_value();
        if (!self) {
            co_return;
        }
    }
    if (leftovers) {
        debugLog(QStringLiteral("Line keys without an active playlist removed"));
        co_await clearActiveLineKeys();
    }
}

// Deletes stored logins that neither the list nor a copy kept aside names.
QCoro::Task<> PlaylistStore::removeOrphanLogins() {
    // A list with records it could not read does not name them: their logins
    // would look like orphans.
    if (m_listDamaged || !m_cached) {
        co_return;
    }
    QPointer self(this);
    const SecureStore store = m_store;
    QSet<QString> named;
    // No wait inside this loop, so the cached list cannot change while it is walked.
    for (const Playlist& p : *m_cached) {
        named.insert(credentialsKey(p.localId));
    }
    // Records of an unreadable list kept aside keep their logins too.
    QString keptAside;
    for (int slot = 1; slot <= kListCopySlots; ++slot) {
        // The copies are joined as plain text, because they may not parse; an id is then simply
        // searched for in them. An id that turns up by chance keeps its login, so a doubtful case
        // ends in keeping.
        keptAside += (co_await store.secureRead(listCopyKey(slot))).value_or(QString());
    }
    const QStringList stored = co_await store.secureKeys(credentialsKey(QString()));
    for (const QString& key : stored) {
        if (!self) {
            co_return;
        }
        const QString localId = key.mid(credentialsKey(QString()).size());
        // An empty id needs its own test: an empty string is contained in any text, so a login
        // under the bare prefix would otherwise stay for good.
        if (!named.contains(key) && (localId.isEmpty() || !keptAside.contains(localId))) {
            // An add cut short before its record was listed.
            co_await store.secureDelete(key);
        }
    }
}

// Writes the names that ensureLoaded replaced in memory, and tells whether there was anything to
// write.
QCoro::Task<bool> PlaylistStore::saveCleanedPlaylistNames() {
    co_return co_await runStoreOpSerialized<bool>([this]() -> QCoro::Task<bool> {
        QPointer self(this);
        co_await ensureLoaded();
        if (!self || !m_namesCleaned) {
            co_return false;
        }
        // Cleared before the wait, so a later call does not write the same names again.
        m_namesCleaned = false;
        co_await saveList(*m_cached);
        co_return true;
    });
}

// Looks for the live "xtream" playlist of a login, by exact user name and then by host. The first
// server decides before the others: for servers on b and c, a playlist on b wins over one on c
// that stands earlier in the list.
QCoro::Task<std::optional<Playlist>> PlaylistStore::findPlaylistForLine(QStringList servers, QString username) {
    if (servers.isEmpty()) {
        co_return std::nullopt;
    }
    QPointer self(this);
    QList<Playlist> candidates;
    for (const Playlist& p : co_await listPlaylists(false)) {
        if (p.type == QLatin1String("xtream") && p.username == username) {
            candidates.push_back(p);
        }
    }
    const QString firstHost = hostOfUrl(servers.first());
    for (const Playlist& p : candidates) {
        if (p.host == firstHost) {
            co_return p;
        }
    }
    QSet<QString> hosts;
    for (const QString& s : servers) {
        hosts.insert(hostOfUrl(s));
    }
    // The second pass goes by list order and also takes the servers in each stored login, so a
    // playlist is found by an alternative server that its record does not name. One without a
    // readable login is compared by its record's host alone.
    for (const Playlist& p : candidates) {
        if (hosts.contains(p.host)) {
            co_return p;
        }
        const auto credentials = co_await readPlaylistCredentials(p.localId);
        if (!self) {
            co_return std::nullopt;
        }
        if (credentials) {
            for (const QString& s : credentials->serverUrls) {
                if (hosts.contains(hostOfUrl(s))) {
                    co_return p;
                }
            }
        }
    }
    co_return std::nullopt;
}

// Saves a login as a playlist, joined with the one that already exists for the line, and makes it
// active with the mark of a check done now.
QCoro::Task<Playlist> PlaylistStore::saveLoginAsPlaylist(std::optional<QString> fallbackName, QString password,
                                                         std::optional<QString> preferredOrigin, QStringList servers,
                                                         QString username) {
    QPointer self(this);
    const QStringList cleaned = cleanedServers(servers);
    const auto existing = co_await findPlaylistForLine(cleaned, username);
    if (!self) {
        throw OwnerGone();
    }
    std::optional<PlaylistCredentials> stored;
    if (existing) {
        stored = co_await readPlaylistCredentials(existing->localId);
        if (!self) {
            throw OwnerGone();
        }
    }
    PlaylistCredentials credentials;
    // Stored servers come first and new ones are added behind: stored a, b and new b, c give a, b,
    // c. The outer call removes repeats between the two lists.
    credentials.serverUrls = cleanedServers((stored ? cleanedServers(stored->serverUrls) : QStringList()) + cleaned);
    credentials.username = username;
    credentials.password = password;
    // A preferred origin already stored wins; the one passed in counts only when there is none,
    // and only if normalizeOrigin accepts it.
    credentials.preferredOrigin = stored && stored->preferredOrigin
                                      ? stored->preferredOrigin
                                      : (preferredOrigin ? normalizeOrigin(*preferredOrigin) : std::nullopt);
    UpsertOptions options;
    options.fallbackName = fallbackName;
    // Passed on so that upsertPlaylist can find the same record again by its remote id; a playlist
    // without one is matched by its identity key.
    options.remoteId = existing ? existing->remoteId : std::nullopt;
    const Playlist saved = co_await upsertPlaylist(credentials, QString(), options);
    if (!self) {
        throw OwnerGone();
    }
    // Follows the save because setActivePlaylist reads the login from storage and refuses a
    // playlist that is not listed.
    co_await setActivePlaylist(saved.localId, true);
    co_return saved;
}

} // namespace kvio

#include "moc_playlist_store.cpp"
