#pragma once

#include "lines/playlists_screen_state.h"
#include "ui_kit/focus_button.h"

#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {

class PanelButton;
class PanelPage;
class PlaylistRow;

// The user's own playlists: the active one marked, the synchronisation
// status, and use, rename, change login, remove and add. Its decisions live
// in PlaylistsScreenState; the page paints it and forwards the keys.
class PlaylistsScreen : public QWidget {
    Q_OBJECT

public:
    PlaylistsScreen(bool openedFromMenu, PlaylistScreenServices services, QWidget* parent = nullptr);
    ~PlaylistsScreen() override;

    PlaylistsScreenState* state() const { return m_state.get(); }
    bool serviceOn() const;
    QString subtitleText() const;
    void handlePlaylistsBack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A button's action: the state's member, while the state lives.
    template <typename... Args>
    AsyncAction stateAction(QCoro::Task<> (PlaylistsScreenState::*member)(Args...), Args... args);
    QWidget* buildButtons(QWidget* body);
    void buildList(QWidget* body, QVBoxLayout* column);
    void rebuild();
    void rebuildRows();
    void revealRow(PlaylistRow* row);

    std::unique_ptr<PlaylistsScreenState> m_state;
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
