/*
 * Keeps a local copy of the stored playlists and the active id, and turns the user's choices into
 * store, synchronisation and navigation calls. Changes come back one way: the store's signal
 * starts a reload, which replaces the copy and emits changed, so rename and remove do not edit the
 * copy themselves. The longer steps are coroutines that can outlive the screen, so after a wait
 * they test a QPointer to this, and mostly m_closed too, before going on. The login check before a
 * playlist is used can be stopped by back or close through m_checkToken. setUp has to run before
 * the signals are followed.
 */
#include "lines/playlists_screen_state.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/playlist_display.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlist_store.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"

namespace kvio {

namespace {
// The title and message keys of the dialog for a refused line.
std::pair<QString, QString> refusalTexts(const LineCheckResult& result) {
    // The keys come back untranslated and usePlaylist translates both. It handles valid,
    // unreachable and rateLimited itself, so the default stands for the remaining refusals.
    switch (result.status) {
    case CredentialStatus::storageFailed:
        return {QStringLiteral("pl.refused_title"), storageFailedTextKey(result)};
    case CredentialStatus::expired:
        return {QStringLiteral("pl.expired_title"), QStringLiteral("pl.expired_message")};
    case CredentialStatus::suspended:
        return {QStringLiteral("pl.refused_title"), QStringLiteral("login.err_suspended")};
    default:
        return {QStringLiteral("pl.refused_title"), QStringLiteral("pl.refused_message")};
    }
}
} // namespace

// The dialogs get this key as restoreFocusKey and focusByKey looks it up, so a row must be
// registered under the same form: id "7" gives "pl_7".
QString playlistRowKey(const QString& localId) {
    return QStringLiteral("pl_") + localId;
}

// Both conditions count: an xtream line managed by a reseller is turned down, and so is an own
// line of another type. The type is compared case-sensitively.
bool playlistTakesLogin(const Playlist& playlist) {
    return !playlist.managedByReseller && playlist.type == QLatin1String("xtream");
}

QList<PlaylistAction> playlistActionOptions(const Playlist& playlist, bool isActive, bool openedFromMenu) {
    QList<PlaylistAction> options;
    // An active playlist opened from the menus gets no such entry. Outside the menus it is offered
    // as "open"; an inactive one is offered as "use". The id stays "use" under either label, so
    // both lead to usePlaylist.
    if (!isActive || !openedFromMenu) {
        options.push_back({QStringLiteral("use"), isActive ? translate(u"pl.open") : translate(u"pl.use")});
    }
    options.push_back({QStringLiteral("rename"), translate(u"pl.rename")});
    if (playlistTakesLogin(playlist)) {
        options.push_back({QStringLiteral("login"), translate(u"pl.change_login")});
    }
    options.push_back({QStringLiteral("remove"), translate(u"pl.remove")});
    return options;
}

// Only stores its arguments; nothing is read or connected until setUp. There is no QObject parent,
// so the owner's pointer alone decides the lifetime, and the screen is held weakly.
PlaylistsScreenState::PlaylistsScreenState(bool openedFromMenu, PlaylistScreenServices services, QWidget* screen,
                                           PlaylistsScreenDialogs dialogs)
    : QObject(nullptr), m_openedFromMenu(openedFromMenu), m_services(std::move(services)), m_screen(screen),
      m_dialogs(std::move(dialogs)) {}

PlaylistsScreenState::~PlaylistsScreenState() {
    close();
}

void PlaylistsScreenState::close() {
    // Never set back, so a closed state stays closed: rebuild falls silent and waiting coroutines
    // stop at their next test. Cancelling through the member relies on copies of a token sharing
    // their cancelled state, because usePlaylist holds its own copy.
    m_closed = true;
    if (m_checkToken) {
        m_checkToken->cancel();
    }
}

void PlaylistsScreenState::setUp() {
    // A second call would connect the signals again and reload twice for each change.
    if (m_setUp) {
        return;
    }
    m_setUp = true;
    QPointer self(this);
    if (m_services.store) {
        connect(m_services.store, &PlaylistStore::changedSignal, this, [self] {
            if (self && self->mounted()) {
                startDetached(self->reloadPlaylists());
            }
        });
    }
    // A repaint is enough here, since subtitleText reads the synchronisation value afresh each
    // time.
    if (m_services.lastPlaylistSync) {
        connect(m_services.lastPlaylistSync, &PlaylistSyncStatus::changed, this, &PlaylistsScreenState::rebuild);
    }
    startDetached(reloadPlaylists());
    // Started beside the reload and not awaited, so the local list can appear while the service is
    // still answering.
    if (m_services.serviceOn()) {
        startDetached(syncPlaylistsFromScreen());
    }
}

AppNavigator* PlaylistsScreenState::navigator() const {
    return navigatorOf(m_screen);
}

void PlaylistsScreenState::rebuild() {
    if (mounted()) {
        emit changed();
    }
}

QString PlaylistsScreenState::subtitleText() const {
    // Without a status object the text is built as if no synchronisation had been recorded.
    const auto last = m_services.lastPlaylistSync ? m_services.lastPlaylistSync->value() : std::nullopt;
    return translate(u"pl.count", {{QStringLiteral("n"), int(m_playlists.size())}}) + QStringLiteral(" · ") +
           playlistsStatusText(m_services.serviceOn(), m_syncing, last);
}

// Returns a copy, which stays valid when a reload swaps m_playlists. No value means the playlist
// is not in the last list read, which is how choosePlaylistAction notices a removal.
std::optional<Playlist> PlaylistsScreenState::byLocalId(const QString& localId) const {
    for (const Playlist& p : m_playlists) {
        if (p.localId == localId) {
            return p;
        }
    }
    return std::nullopt;
}

// The third playlist gives 3. The number goes into playlistDisplayName, so it follows the current
// list order and can change after a reload.
int PlaylistsScreenState::positionOf(const QString& localId) const {
    for (int i = 0; i < m_playlists.size(); ++i) {
        if (m_playlists[i].localId == localId) {
            return i + 1;
        }
    }
    return 1;
}

std::optional<QString> PlaylistsScreenState::firstRowKey() const {
    return m_playlists.isEmpty() ? std::nullopt : std::optional(playlistRowKey(m_playlists.first().localId));
}

QCoro::Task<> PlaylistsScreenState::reloadPlaylists() {
    QPointer self(this);
    QPointer store = m_services.store;
    if (!store) {
        // With no store there is nothing to wait for, so loading has to end here or the screen
        // would stay in its loading state.
        m_loading = false;
        rebuild();
        co_return;
    }
    const QList<Playlist> list = co_await store->listPlaylists();
    // The store is tested as well, because the next step calls it again after a suspension.
    if (!self || !store) {
        co_return;
    }
    const std::optional<Playlist> active = co_await store->loadActivePlaylist();
    if (!self || m_closed) {
        co_return;
    }
    // The list and the active id are replaced together, after both reads and with no wait in
    // between, so a repaint cannot pair a new list with the previous active id.
    m_playlists = list;
    m_activeId = active ? std::optional(active->localId) : std::nullopt;
    m_loading = false;
    rebuild();
}

QCoro::Task<> PlaylistsScreenState::addPlaylist() {
    QPointer self(this);
    const bool navigated = co_await openPlaylistForm(std::nullopt);
    // When the form led to Home, this screen's route is being replaced and the focus is left
    // alone.
    if (self && !navigated) {
        focusByKey(QStringLiteral("btn_pl_add"));
    }
}

QCoro::Task<> PlaylistsScreenState::syncPlaylistsFromScreen() {
    QPointer self(this);
    // Copied before the wait, because members cannot be read afterwards if this state has been
    // destroyed.
    QPointer sync = m_services.sync;
    QPointer status = m_services.lastPlaylistSync;
    if (!sync) {
        co_return;
    }
    m_syncing = true;
    rebuild();
    const PlaylistSyncResult result = co_await sync->syncPlaylistsOnce();
    // Written even when the screen has gone, since the result belongs to the shared status object.
    // A repaint this sets off still sees m_syncing as true; the rebuild below shows the final
    // text.
    if (status) {
        status->setValue(result);
    }
    if (self && !m_closed) {
        m_syncing = false;
        rebuild();
    }
}

QCoro::Task<> PlaylistsScreenState::showPlaylistActions(Playlist playlist) {
    QPointer self(this);
    // Read before the dialog opens, so the options match the state at that moment even if a reload
    // changes the active id meanwhile.
    const bool active = m_activeId == std::optional(playlist.localId);
    const QList<PlaylistAction> options = playlistActionOptions(playlist, active, m_openedFromMenu);
    const QString title = playlistDisplayName(playlist, positionOf(playlist.localId));
    const QString id = co_await m_dialogs.chooseAction(options, title, playlistRowKey(playlist.localId));
    if (!self || m_closed) {
        co_return;
    }
    // A dialog that was left gives an empty id. It matches no action, so the call only puts the
    // focus back.
    co_await choosePlaylistAction(playlist, id);
}

QCoro::Task<> PlaylistsScreenState::choosePlaylistAction(Playlist playlist, QString id) {
    QPointer self(this);
    if (id == QLatin1String("use")) {
        co_await usePlaylist(playlist);
    } else if (id == QLatin1String("rename")) {
        co_await promptRenamePlaylist(playlist);
    } else if (id == QLatin1String("login")) {
        // True means the form already went to Home, so the focus step below is skipped.
        if (co_await openPlaylistForm(playlist)) {
            co_return;
        }
    } else if (id == QLatin1String("remove")) {
        co_await confirmRemovePlaylist(playlist);
    }
    if (!self || m_closed) {
        co_return;
    }
    focusByKey(byLocalId(playlist.localId) ? playlistRowKey(playlist.localId) : QStringLiteral("btn_pl_add"));
}

QCoro::Task<> PlaylistsScreenState::usePlaylist(Playlist playlist) {
    QPointer self(this);
    const QString focusKey = playlistRowKey(playlist.localId);
    // Only xtream lines can become active from here. Any other type gets a message, and the answer
    // is ignored.
    if (playlist.type != QLatin1String("xtream")) {
        co_await m_dialogs.confirm({.message = translate(u"pl.m3u_message"),
                                    .title = translate(u"pl.m3u_title"),
                                    .restoreFocusKey = focusKey});
        co_return;
    }
    QPointer store = m_services.store;
    if (!store) {
        co_return;
    }
    const auto credentials = co_await store->readPlaylistCredentials(playlist.localId);
    if (!self || m_closed) {
        co_return;
    }
    if (!credentials) {
        // Its login was lost: asking for it again is the one way to use it.
        if (playlistTakesLogin(playlist)) {
            co_await openPlaylistForm(playlist);
        }
        co_return;
    }
    m_usingId = playlist.localId;
    CancelToken token;
    // Kept in a member so that back and close can reach the running check.
    m_checkToken = token;
    // Tells overlapping checks apart. If check 1 ends after check 2 has started, 1 no longer
    // equals the member's 2, so the newer check keeps its token and can still be cancelled.
    const int generation = ++m_checkGeneration;
    // Fetched before the check, because this state or its screen may be gone when the answer
    // arrives.
    QPointer<AppNavigator> navigator = this->navigator();
    QPointer sync = m_services.sync;
    rebuild();

    // Lives in the coroutine's frame, so it lasts through the wait below.
    LineSession session(m_services.lines);
    const LineCheckResult result = co_await session.validateLineCredentials(
        credentials->serverUrls, credentials->username, credentials->password,
        {.preferredOrigin = credentials->preferredOrigin, .store = true, .limits = LineCheckLimits{}, .cancel = token});
    const bool mounted = self && !m_closed;
    if (mounted) {
        if (m_checkGeneration == generation) {
            m_checkToken.reset();
        }
        m_usingId.reset();
        rebuild();
    }
    if (!mounted || token.isCancelled()) {
        // Left or cancelled: a line the check already stored still opens.
        if (result.status == CredentialStatus::valid && !result.cancelled) {
            if (sync) {
                startDetached(sync->markActivePlaylistPending(playlist));
            }
            goHome(navigator);
        }
        co_return;
    }
    // A valid line goes straight on. Unreachable and rateLimited say nothing about the login
    // itself, so the user decides; any other status shows a refusal and leaves activate false.
    bool activate = result.status == CredentialStatus::valid;
    if (result.status == CredentialStatus::unreachable || result.status == CredentialStatus::rateLimited) {
        activate = co_await m_dialogs.confirm({.message = translate(u"pl.unreachable_message"),
                                               .title = translate(u"pl.unreachable_title"),
                                               .confirmLabel = translate(u"pl.use_anyway"),
                                               .restoreFocusKey = focusKey,
                                               .cancelLabel = translate(u"common.cancel")});
    } else if (!activate) {
        // A refusal: its dialog, and nothing changes.
        const auto [title, message] = refusalTexts(result);
        co_await m_dialogs.confirm(
            {.message = translate(message), .title = translate(title), .restoreFocusKey = focusKey});
    }
    if (!activate || !self || m_closed) {
        co_return;
    }
    co_await activateUsedPlaylist(playlist, navigator);
}

QCoro::Task<> PlaylistsScreenState::activateUsedPlaylist(Playlist playlist, QPointer<AppNavigator> navigator) {
    QPointer self(this);
    QPointer store = m_services.store;
    QPointer sync = m_services.sync;
    if (!store) {
        co_return;
    }
    // The local write is awaited first, so the choice is stored before Home opens. The service is
    // told without waiting, so a slow server does not hold up the navigation.
    co_await store->setActivePlaylist(playlist.localId, true);
    if (sync) {
        startDetached(sync->markActivePlaylistPending(playlist));
    }
    // If the screen closed during the write, the new active playlist stands but nobody is moved to
    // Home.
    if (self && !m_closed) {
        goHome(navigator);
    }
}

void PlaylistsScreenState::goHome(QPointer<AppNavigator> navigator) {
    if (navigator) {
        // Clears the whole route stack, so back from Home does not return to this screen.
        navigator->pushNamedAndRemoveAll(QStringLiteral("/home"));
    }
}

QCoro::Task<> PlaylistsScreenState::promptRenamePlaylist(Playlist playlist) {
    QPointer self(this);
    const std::optional<QString> typed =
        co_await m_dialogs.askName(playlistDisplayName(playlist, positionOf(playlist.localId)));
    if (!self || m_closed || !typed) {
        co_return;
    }
    co_await renamePlaylist(playlist, *typed);
}

QCoro::Task<> PlaylistsScreenState::renamePlaylist(Playlist playlist, QString name) {
    // "  Den  " is stored as "Den", while a name of spaces alone becomes empty and ends here.
    name = name.trimmed();
    QPointer store = m_services.store;
    QPointer sync = m_services.sync;
    if (name.isEmpty() || !store) {
        co_return;
    }
    co_await store->renamePlaylist(playlist.localId, name);
    // The record passed on still carries the earlier name; the new one travels beside it. Store
    // and service are held in locals, so this step does not need the state to be alive.
    if (sync) {
        startDetached(sync->pushPlaylistRename(playlist, name));
    }
}

QCoro::Task<bool> PlaylistsScreenState::openPlaylistForm(std::optional<Playlist> playlist) {
    QPointer self(this);
    QPointer store = m_services.store;
    QPointer<AppNavigator> navigator = this->navigator();
    if (!store || !navigator) {
        co_return false;
    }
    // Taken before the form opens, as the reference for spotting a changed active playlist
    // afterwards.
    const auto before = co_await store->loadActivePlaylist();
    if (!self || m_closed || !navigator) {
        co_return false;
    }
    RouteView* route =
        navigator->pushRoute(new PlaylistFormScreen(m_services, playlist), QStringLiteral("/playlist_form"));
    // Suspends until the form's route gives its result, so the screen, the store or the navigator
    // may be gone by then.
    const QVariant saved = co_await route->result();
    if (!self || m_closed || !store) {
        co_return false;
    }
    const auto after = co_await store->loadActivePlaylist();
    if (!self || m_closed) {
        co_return false;
    }
    const std::optional<QString> beforeId = before ? std::optional(before->localId) : std::nullopt;
    const std::optional<QString> afterId = after ? std::optional(after->localId) : std::nullopt;
    // Covers a case the ids miss: changing the login of active playlist "a" leaves "a" active, yet
    // Home must open with the new login. A result that is not a bool counts as not saved.
    const bool savedActive =
        saved.typeId() == QMetaType::Bool && saved.toBool() && playlist && beforeId == std::optional(playlist->localId);
    // Adding the first playlist goes from no active id to one and so leads Home. Editing "b" while
    // "a" stays active returns false and keeps the user here.
    if (afterId != beforeId || savedActive) {
        goHome(navigator);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> PlaylistsScreenState::confirmRemovePlaylist(Playlist playlist) {
    QPointer self(this);
    const QString name = playlistDisplayName(playlist, positionOf(playlist.localId));
    // No restoreFocusKey is passed, since the row may be gone afterwards; choosePlaylistAction
    // picks the focus.
    const bool confirmed = co_await m_dialogs.confirm(
        {.message = translate(playlist.managedByReseller ? u"pl.remove_reseller" : u"pl.remove_message",
                              {{QStringLiteral("name"), name}}),
         .title = translate(u"pl.remove_title"),
         .confirmLabel = translate(u"pl.remove_confirm"),
         .danger = true,
         .cancelLabel = translate(u"common.cancel")});
    if (!confirmed || !self || m_closed) {
        co_return;
    }
    co_await removePlaylist(playlist);
}

QCoro::Task<> PlaylistsScreenState::removePlaylist(Playlist playlist) {
    QPointer self(this);
    // Must be read before the deletion, because a reload it triggers may already have changed
    // m_activeId.
    const bool wasActive = m_activeId == std::optional(playlist.localId);
    QPointer store = m_services.store;
    QPointer sync = m_services.sync;
    QPointer<AppNavigator> navigator = this->navigator();
    // One path or the other, never both: with a sync object the whole deletion is left to it.
    if (sync) {
        co_await sync->deletePlaylistEverywhere(playlist);
    } else if (store) {
        co_await store->deletePlaylist(playlist.localId);
    }
    if (!wasActive || !self || m_closed || !store) {
        co_return;
    }
    // Asks the store again, as m_playlists may not have been reloaded yet. If other playlists
    // remain, the user stays on this screen.
    const QList<Playlist> left = co_await store->listPlaylists();
    if (self && !m_closed && left.isEmpty() && navigator) {
        navigator->pushNamedAndRemoveAll(QStringLiteral("/login"));
    }
}

void PlaylistsScreenState::handlePlaylistsBack() {
    // Comes before the navigation tests, so a back press stops a running check even when no route
    // is left.
    if (m_checkToken) {
        m_checkToken->cancel();
    }
    RouteView* route = m_screen ? routeViewOf(m_screen) : nullptr;
    AppNavigator* navigator = this->navigator();
    // A press meant for a route on top of this one is ignored. Without a screen there is no route
    // to compare, and the test is passed over.
    if (!navigator || (route && !navigator->isCurrent(route))) {
        return;
    }
    if (navigator->canPop()) {
        // One pop, however often back is pressed before it happens.
        if (!m_popRequested) {
            m_popRequested = true;
            navigator->maybePopLater();
            // Still here after the pop's turn: a guard kept the route.
            QMetaObject::invokeMethod(
                this, [this] { m_popRequested = false; }, Qt::QueuedConnection);
        }
        return;
    }
    // Nothing lies beneath this route, so a destination has to be chosen instead of popping.
    startDetached(leavePlaylistsScreen());
}

QCoro::Task<> PlaylistsScreenState::leavePlaylistsScreen() {
    if (m_leaving) {
        co_return;
    }
    // Set before the first wait, so a second press while the store is being read does not navigate
    // twice.
    m_leaving = true;
    QPointer self(this);
    QPointer store = m_services.store;
    QPointer<AppNavigator> navigator = this->navigator();
    const auto active = store ? co_await store->loadActivePlaylist() : std::nullopt;
    if (!self || m_closed || !navigator) {
        co_return;
    }
    // Home needs both: opened from the menus and an active playlist. Removing the last one and
    // pressing back therefore leads to sign-in.
    navigator->pushNamedAndRemoveAll(m_openedFromMenu && active ? QStringLiteral("/home") : QStringLiteral("/login"));
}

QCoro::Task<> PlaylistsScreenState::openSideRoute(QString route, QString focusKey) {
    QPointer self(this);
    QPointer<AppNavigator> navigator = this->navigator();
    if (!navigator) {
        co_return;
    }
    co_await navigator->push(route);
    // The focus moves back only once the push has completed and this screen is still open.
    if (self && !m_closed) {
        focusByKey(focusKey);
    }
}

} // namespace kvio

#include "moc_playlists_screen_state.cpp"
