#pragma once

#include "core/cancel_token.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"
#include "ui_kit/dialogs.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class AppNavigator;

// One choice of a playlist's actions dialog.
struct PlaylistAction {
    QString id; // "use", "rename", "login", "remove"
    QString label;
};
// The choices offered for a playlist: "use" unless it is the active one
// opened from the menus, "login" only for an xtream line of the user's own.
QList<PlaylistAction> playlistActionOptions(const Playlist& playlist, bool isActive, bool openedFromMenu);
// True for a line of the user's own with a server login, which the user may change.
bool playlistTakesLogin(const Playlist& playlist);
// The focus key of a playlist's row.
QString playlistRowKey(const QString& localId);

// The questions the playlists screen puts to the user. The screen answers
// them with its dialogs (playlistsScreenDialogs); a test may answer itself.
struct PlaylistsScreenDialogs {
    // The id of the chosen action; empty when the dialog was left.
    std::function<QCoro::Task<QString>(QList<PlaylistAction> options, QString title, QString restoreFocusKey)>
        chooseAction;
    // The name as typed; none unless it was saved.
    std::function<QCoro::Task<std::optional<QString>>(QString name)> askName;
    // True when the confirm button was chosen.
    std::function<QCoro::Task<bool>(ConfirmActionRequest request)> confirm;
};

// The playlists screen's state and decisions, drivable without a window: the
// list and its loading, the synchronisation, and use, use anyway, rename,
// change login and remove with the answers of their dialogs, and back.
class PlaylistsScreenState : public QObject {
    Q_OBJECT

public:
    // screen: the widget whose route this is (navigation, focus); none leads
    // through the app's navigator.
    PlaylistsScreenState(bool openedFromMenu, PlaylistScreenServices services, QWidget* screen,
                         PlaylistsScreenDialogs dialogs);
    ~PlaylistsScreenState() override;

    // Watches the store and the last synchronisation, reads the list and,
    // with the service on, synchronises: once, when the screen first shows.
    void setUp();
    // The screen went away: a running check is given up.
    void close();

    bool openedFromMenu() const { return m_openedFromMenu; }
    const QList<Playlist>& playlists() const { return m_playlists; }
    std::optional<QString> activeId() const { return m_activeId; }
    bool loading() const { return m_loading; }
    bool syncing() const { return m_syncing; }
    // The playlist whose line is being checked before it is used.
    std::optional<QString> usingId() const { return m_usingId; }
    bool serviceOn() const { return m_services.serviceOn(); }
    const PlaylistScreenServices& services() const { return m_services; }
    // "<n> on this device · <synchronisation status>".
    QString subtitleText() const;

    std::optional<Playlist> byLocalId(const QString& localId) const;
    int positionOf(const QString& localId) const; // 1-based, 1 when not listed
    std::optional<QString> firstRowKey() const;

    QCoro::Task<> reloadPlaylists();
    // The add button: the form for a new line, the focus back on the button
    // unless it went to Home.
    QCoro::Task<> addPlaylist();
    QCoro::Task<> syncPlaylistsFromScreen();
    // The actions dialog of a playlist, then what the chosen one does.
    QCoro::Task<> showPlaylistActions(Playlist playlist);
    // One action ("use", "rename", "login", "remove"; others do nothing),
    // the focus back on its row after it, or on the add button once it is gone.
    QCoro::Task<> choosePlaylistAction(Playlist playlist, QString id);
    QCoro::Task<> usePlaylist(Playlist playlist);
    QCoro::Task<> promptRenamePlaylist(Playlist playlist);
    // Stores the trimmed name and tells the service; a blank name changes nothing.
    QCoro::Task<> renamePlaylist(Playlist playlist, QString name);
    QCoro::Task<> confirmRemovePlaylist(Playlist playlist);
    // Deletes it (everywhere, with the service on); the last playlist gone
    // while it was the active one leads to sign-in.
    QCoro::Task<> removePlaylist(Playlist playlist);
    // Adds (none) or changes the login of a playlist in the form; true when it went to Home.
    QCoro::Task<bool> openPlaylistForm(std::optional<Playlist> playlist);
    void handlePlaylistsBack();
    QCoro::Task<> leavePlaylistsScreen();
    QCoro::Task<> openSideRoute(QString route, QString focusKey);

signals:
    // The screen re-reads the state.
    void changed();

private:
    bool mounted() const { return !m_closed; }
    AppNavigator* navigator() const;
    void rebuild();
    // The line checked, or the user chose to use it anyway: it becomes the active one.
    QCoro::Task<> activateUsedPlaylist(Playlist playlist, QPointer<AppNavigator> navigator);
    void goHome(QPointer<AppNavigator> navigator);

    bool m_openedFromMenu = false;
    PlaylistScreenServices m_services;
    QPointer<QWidget> m_screen;
    PlaylistsScreenDialogs m_dialogs;
    QList<Playlist> m_playlists;
    std::optional<QString> m_activeId;
    bool m_loading = true;
    bool m_syncing = false;
    std::optional<QString> m_usingId;
    std::optional<CancelToken> m_checkToken;
    bool m_leaving = false;
    bool m_closed = false;
    bool m_setUp = false;
    int m_checkGeneration = 0;
    bool m_popRequested = false;
};

} // namespace kvio
