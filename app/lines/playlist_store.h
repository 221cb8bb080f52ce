#pragma once

#include "core/owner_gone.h"
#include "core/secure_store.h"
#include "core/serial_queue.h"
#include "lines/playlist_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace kvio {

// The device's playlists in the secure store: the records, one credentials
// record each, and which one is the active line (also copied to the line keys
// the line session restores from). Changes run one at a time on one chain.
class PlaylistStore : public QObject {
    Q_OBJECT

public:
    using CredentialsHook = std::function<QCoro::Task<>(std::optional<PlaylistCredentials>, PlaylistCredentials)>;
    using ActiveHook = std::function<QCoro::Task<>(QString localId)>;
    // Told, before its line keys go, of a line that was deleted (its user name
    // and the hosts of its servers): sessions holding it stop storing for it.
    using LineRemovedHook = std::function<void(QString username, QStringList hosts)>;

    explicit PlaylistStore(SecureStore store = SecureStore());

    static QString credentialsKey(const QString& localId);

    void setCredentialsChangedHook(CredentialsHook hook) { m_credentialsHook = std::move(hook); }
    void setActiveChangedHook(ActiveHook hook) { m_activeHook = std::move(hook); }
    void setLineRemovedHook(LineRemovedHook hook) { m_lineRemovedHook = std::move(hook); }
    bool hasLineRemovedHook() const { return bool(m_lineRemovedHook); }
    bool hasCredentialsChangedHook() const { return bool(m_credentialsHook); }
    bool hasActiveChangedHook() const { return bool(m_activeHook); }

    QCoro::Task<QList<Playlist>> listPlaylists(bool includePending = false);
    QCoro::Task<std::optional<Playlist>> findPlaylistByLocalId(QString localId);
    QCoro::Task<std::optional<Playlist>> findPlaylistByRemoteId(QString remoteId);
    QCoro::Task<std::optional<PlaylistCredentials>> readPlaylistCredentials(QString localId);
    QCoro::Task<std::optional<Playlist>> loadActivePlaylist();

    struct UpsertOptions {
        PlaylistSource source = PlaylistSource::userApp;
        std::optional<QString> remoteId;
        std::optional<QString> providerName;
        bool managedByReseller = false;
        bool kestrivioLine = false;
        std::optional<QString> fallbackName;
    };
    QCoro::Task<Playlist> upsertPlaylist(PlaylistCredentials credentials, QString name, UpsertOptions options);
    QCoro::Task<> replacePlaylistRecord(Playlist playlist);
    // An empty or address-like name changes nothing.
    QCoro::Task<> renamePlaylist(QString localId, QString name);
    // Throws PlaylistException "not_found", "managed_by_reseller" or "duplicate".
    QCoro::Task<> updatePlaylistCredentials(QString localId, PlaylistCredentials credentials);
    QCoro::Task<> removePlaylistRecord(QString localId);
    QCoro::Task<std::optional<Playlist>> deletePlaylist(QString localId, bool keepMarked = false);
    QCoro::Task<> setActivePlaylist(QString localId, bool markValidated = false);
    QCoro::Task<std::optional<Playlist>> migrateLegacyLine();
    // Once per run, before the line keys are first read: what a kill between
    // the steps of a change left is settled. The active id is the commit point:
    // line keys that disagree with an active playlist holding its login are
    // written again from it; with no active playlist they are a deletion's or
    // a sign-out's leftovers and go; logins that no playlist names go.
    QCoro::Task<> settleStoredLines();
    // The list was written at least once on this device: line keys without a
    // playlist are then never a line from before playlists.
    QCoro::Task<bool> listEverStored();
    QCoro::Task<bool> saveCleanedPlaylistNames();
    QCoro::Task<std::optional<Playlist>> findPlaylistForLine(QStringList servers, QString username);
    QCoro::Task<Playlist> saveLoginAsPlaylist(std::optional<QString> fallbackName, QString password,
                                              std::optional<QString> preferredOrigin, QStringList servers,
                                              QString username);

    // Runs an operation after every earlier one; its failure fails only its caller.
    // A job still queued when the store is destroyed ends without running.
    template <typename T> QCoro::Task<T> runStoreOpSerialized(std::function<QCoro::Task<T>()> operation) {
        QPointer self(this);
        co_return co_await m_chain.enqueue<T>([self, operation]() -> QCoro::Task<T> {
            if (!self) {
                throw OwnerGone();
            }
            co_return co_await operation();
        });
    }

signals:
    void changedSignal();

private:
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> saveList(QList<Playlist> list);
    QCoro::Task<> keepUnreadableList(QString text);
    QCoro::Task<> clearActiveLineKeys();
    QCoro::Task<> writeLineKeys(PlaylistCredentials credentials);
    QCoro::Task<bool> lineKeysName(std::optional<PlaylistCredentials> credentials);
    void tellLineRemoved(const Playlist& record, const std::optional<PlaylistCredentials>& credentials);
    QCoro::Task<> settleActiveLineKeys();
    QCoro::Task<> removeOrphanLogins();
    QCoro::Task<> callActiveHook(QString localId);
    QCoro::Task<> callCredentialsHook(std::optional<PlaylistCredentials> old, PlaylistCredentials fresh);

    SecureStore m_store;
    SerialQueue m_chain;
    std::optional<QList<Playlist>> m_cached;
    // Records without a credentials record, found when the list is loaded.
    QSet<QString> m_missingLogins;
    bool m_namesCleaned = false;
    bool m_listUnreadable = false;
    bool m_listStored = false;
    // Some stored records could not be read (copied aside until the next save).
    bool m_listDamaged = false;
    bool m_settled = false;
    CredentialsHook m_credentialsHook;
    ActiveHook m_activeHook;
    LineRemovedHook m_lineRemovedHook;
};

} // namespace kvio
