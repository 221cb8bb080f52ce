#pragma once

#include "core/clock.h"
#include "player/player_engine.h"
#include "screens/players/auto_hiding_controls.h"
#include "screens/players/playback_choices.h"
#include "screens/players/player_engine_host.h"
#include "screens/players/player_full_screen.h"
#include "screens/players/player_option_group.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class ControlsOverlayController;
class LiveHardwareKeyFilter;
class LiveKeyNode;
class PlayerControlBar;
class RouteView;
class SeekController;

// What the live player hands over for a past programme.
struct ReplayPlayerArgs {
    // The programme's timeshift address (it carries the line's credentials).
    QString streamUrl;
    // "title" as the guide sends it, often base64.
    QVariantMap programme;
    // The channel's catalogue map; "title" is its name.
    QVariantMap channel;
};

// The programme's title, decoded when it is base64 of text, "epg.programme"
// when there is none.
QString decodeReplayTitle(const QVariantMap& programme);
// The channel's "title", else "player.channel".
QString replayChannelName(const QVariantMap& channel);

// The full-screen player of one past programme of a live channel: its own
// engine (no session: no reconnection, no origin switch), the control bar
// with the seek bar and seek controller, the options overlay and the
// auto-hiding controls. Its route ends with "return_to_replay" when the
// user leaves with back, with none after an error.
class ReplayPlayerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr char kResult[] = "return_to_replay";

    explicit ReplayPlayerScreen(ReplayPlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~ReplayPlayerScreen() override;

    // What the screen holds and shows, read by its tests.
    bool isOpen() const { return m_open; }
    bool isBuffering() const { return m_buffering; }
    bool isStarted() const { return m_started; }
    bool isPlaying() const { return m_playing; }
    bool controlsVisible() const { return m_controls->visible(); }
    bool showsLoadingText() const;
    bool showsLoading() const;
    bool showsControlBar() const;
    PlayerEngine* engine() const { return m_host->engine(); }
    SeekController& seekController() const { return *m_seek; }
    ControlsOverlayController& overlay() const { return *m_overlay; }
    const ControlsAutoHideTimer& autoHide() const { return m_controls->autoHide(); }
    PlayerControlBar* controlBar() const { return m_bar; }
    QWidget* screenNode() const;
    QWidget* keyListenerNode() const;
    QWidget* videoView() const { return m_videoView; }
    QWidget* optionsLayer() const { return m_optionsLayer; }
    const QString& title() const { return m_title; }
    const QString& channelName() const { return m_channelName; }
    const QString& aspectMode() const { return m_choices->aspectMode(); }
    double volume() const { return m_choices->volume(); }
    double rate() const { return m_choices->rate(); }
    int subtitleSize() const { return m_choices->subtitleSize(); }
    double subtitleBackground() const { return m_choices->subtitleBackground(); }
    std::optional<int> qualityHeight() const { return m_choices->qualityHeight(); }
    PlaybackChoices& choices() const { return *m_choices; }
    double controlBarHeight() const { return m_controlBarHeight; }

    // The screen's operations (keys, back, taps, the controls).
    bool handleReplayKey(const KitKeyEvent& key);
    void handleReplayBack();
    void leaveReplay();
    void showReplayControls(const QString& focusKey);
    void hideReplayControls();
    bool canHideReplayControls() const;
    void onReplayTap();
    void toggleReplayPlayPause();
    void openReplayOptions(const std::optional<QString>& group, const QString& refocusKey);
    void releaseReplayEngine();
    // The groups of the options sheet; they come with the option groups.
    QList<PlayerOptionGroup> replayOptionGroups() const;

signals:
    // The screen rebuilt what it shows.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> startReplay();
    QCoro::Task<> showReplayError(QString error);
    void onEngineState(const PlayerEngineState& state);
    void onLifecycle(AppLifecycleState state);
    bool onListenerKey(const KitKeyEvent& key);
    void rebuild();
    void rebuildBar();
    void rebuildVideo();
    void placeLayers();
    void disposeReplay();

    ReplayPlayerArgs m_args;
    Clock& m_clock;
    QString m_title;
    QString m_channelName;
    bool m_open = true;
    bool m_firstShown = false;
    bool m_buffering = true;
    bool m_started = false;
    bool m_failed = false;
    bool m_playing = false;
    bool m_leaving = false;
    PlaybackChoices* m_choices = nullptr;
    double m_controlBarHeight = 0;

    PlayerEngineHost* m_host = nullptr;
    // The host's seek controller, as the screen reads it.
    SeekController* m_seek = nullptr;
    ControlsOverlayController* m_overlay = nullptr;
    AutoHidingControls* m_controls = nullptr;
    PlayerFullScreen m_fullScreen;
    QMetaObject::Connection m_lifecycle;
    std::unique_ptr<LiveHardwareKeyFilter> m_keyboard;

    LiveKeyNode* m_keyListener = nullptr;
    LiveKeyNode* m_screenNode = nullptr;
    QWidget* m_videoView = nullptr;
    QWidget* m_loadingLayer = nullptr;
    PlayerControlBar* m_bar = nullptr;
    QWidget* m_optionsLayer = nullptr;
    QPointer<RouteView> m_route;
};

} // namespace kvio
