#pragma once

#include "core/cancel_token.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {

class AppNavigator;
class PanelButton;
class PanelPage;
class PlaylistRow;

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

// What the screen holds, apart from its widgets.
struct PlaylistsScreenState {
    bool openedFromMenu = false;
    QList<Playlist> playlists;
    std::optional<QString> activeId;
    bool loading = true;
    bool syncing = false;
    std::optional<QString> usingId;
    std::optional<CancelToken> checkToken;
    bool leaving = false;

    std::optional<Playlist> byLocalId(const QString& localId) const;
    int positionOf(const QString& localId) const; // 1-based, 1 when not listed
    std::optional<QString> firstRowKey() const;
};

// The user's own playlists: the active one marked, the synchronisation
// status, and use, rename, change login, remove and add.
class PlaylistsScreen : public QWidget {
    Q_OBJECT

public:
    explicit PlaylistsScreen(bool openedFromMenu, QWidget* parent = nullptr);
    ~PlaylistsScreen() override;

    const PlaylistsScreenState& state() const { return m_state; }
    bool serviceOn() const { return m_services.serviceOn(); }
    QString subtitleText() const;

    QCoro::Task<> reloadPlaylists();
    QCoro::Task<> syncPlaylistsFromScreen();
    QCoro::Task<> showPlaylistActions(Playlist playlist);
    QCoro::Task<> usePlaylist(Playlist playlist);
    QCoro::Task<> promptRenamePlaylist(Playlist playlist);
    QCoro::Task<> confirmRemovePlaylist(Playlist playlist);
    // True when it went to Home.
    QCoro::Task<bool> openPlaylistForm(std::optional<Playlist> playlist);
    void handlePlaylistsBack();
    QCoro::Task<> leavePlaylistsScreen();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool mounted() const { return !m_closed; }
    void rebuild();
    void rebuildRows();
    void revealRow(PlaylistRow* row);
    void goHome(QPointer<AppNavigator> navigator);
    QCoro::Task<> openSideRoute(QString route, QString focusKey);

    PlaylistScreenServices m_services;
    PlaylistsScreenState m_state;
    bool m_closed = false;
    bool m_started = false;
    int m_checkGeneration = 0;
    bool m_popRequested = false;
    PanelPage* m_page = nullptr;
    PanelButton* m_syncButton = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<PlaylistRow*> m_rows;
};

} // namespace kvio
