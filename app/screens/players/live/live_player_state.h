#pragma once

#include "catalog/guide_model.h"
#include "core/clock.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_controls.h"
#include "screens/players/core/player_full_screen.h"
#include "screens/main/item_screens.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_painting.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LiveOptionsSheet;
class LivePlayerChannelList;
struct OverlayProgramme;

enum class AspectRatioMode { original, stretch, fit, fill, zoom };
// The mode named by the live aspect setting; stretch for any other name.
AspectRatioMode liveAspectRatioFromSetting();

// How a live picture mode is named, shown and drawn.
struct LiveAspectLook {
    QString name;
    QString labelKey;
    KitIcon icon = KitIcon::none;
    Qt::AspectRatioMode fit = Qt::IgnoreAspectRatio;
    double zoom = 1;
    // Natural size, only scaled down: the original mode.
    bool naturalSize = false;
};
LiveAspectLook liveAspectLook(AspectRatioMode mode);
// The modes in the order the aspect button cycles them.
const QList<AspectRatioMode>& liveAspectCycle();

enum class LifecycleAction { none, stopForBackground, resumePlayback };
// What the player does for a lifecycle state.
LifecycleAction liveLifecycleAction(AppLifecycleState state, bool stoppedForBackground, bool hasEngine);

// The playing channel's guide as the loader last set it, and what is on now
// by the player's clock.
struct LivePlayingGuide {
    ChannelGuide guide;
    std::optional<QString> channelId;
    bool failed = false;
    std::function<QDateTime()> clock;

    std::optional<OverlayProgramme> currentProgramme() const;
};

// The live player's state and decisions, drivable without a window: the
// playback, the playing channel and the zapping through its list, the guide,
// the controls and panels, the options sheet with the sleep timer, the
// background stop and resume, full screen, and the player's timers. The
// screen shows what changed() (and the controls', the sheet's and the
// playback's signals) ask it to re-read and moves the focus.
class LivePlayerState final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kStartDelay{100};
    static constexpr Millis kGuideRefresh{1800000};

    explicit LivePlayerState(const LivePlayerArgs& args, Clock* clock = nullptr, QObject* parent = nullptr);
    ~LivePlayerState() override;

    // Starts the timers, the channel list, the guide and (after the start
    // delay) the playback; the window goes full screen after this frame.
    void start();
    // Stops everything and hands the playback back; nothing changes after it.
    void close();
    bool isClosed() const { return m_closed; }

    Clock& clock() const { return m_clock; }
    LivePlayback& playback() const { return *m_playback; }
    LivePlayerControls& controls() const { return *m_controls; }
    LiveOptionsSheet& options() const { return *m_options; }
    LivePlayerChannelList* channelList() const { return m_channels; }
    const QVariantMap& channel() const { return m_channel; }
    const QString& streamUrl() const { return m_streamUrl; }
    AspectRatioMode aspectRatio() const { return m_aspectRatio; }
    bool stoppedForBackground() const { return m_stoppedForBackground; }
    // The video height chosen in the options (none: automatic); a channel switch resets it.
    const std::optional<int>& selectedQuality() const { return m_selectedQuality; }
    void setSelectedQuality(std::optional<int> height) { m_selectedQuality = height; }

    // The guide of the playing channel comes from a later piece: it fills
    // this loader (none: the overlay shows no programme).
    void setGuideLoader(std::function<void(LivePlayerState&)> loader) { m_guideLoader = std::move(loader); }
    void setLiveGuide(ChannelGuide guide, std::optional<QString> channelId);
    // The last load failed and no guide of the playing channel shows.
    void setGuideFailed(bool failed) { m_guide.failed = failed; }
    // The player's clock for the current programme (tests set a fixed one).
    void setLivePlayerClock(std::function<QDateTime()> clock) { m_guide.clock = std::move(clock); }
    const LivePlayingGuide& guide() const { return m_guide; }

    void startLivePlayback();
    void toggleLiveSidebar();
    void toggleLivePlayPause();
    void toggleLivePlayerSound();
    // Applies a picture mode and keeps it for the next opening.
    void setLiveAspectRatio(AspectRatioMode mode);
    // The next mode of the cycle, with a toast naming it.
    void cycleLiveAspectRatio();
    void onLiveLifecycleChanged(AppLifecycleState state);

signals:
    // The screen re-reads the state (status, channel, guide).
    void changed();
    // The playback failed after a status that was not a failure: the screen
    // notes where the focus was before it re-reads the state.
    void playbackFailed();
    void toastRequested(const QString& text, KitIcon icon);

private:
    void onChannelSwitched(const std::optional<QString>& focusKey);
    void onPlaybackStatus(LivePlaybackPhase previous);
    void loadLivePlayerGuide();
    void rebuild();

    Clock& m_clock;
    bool m_closed = false;
    QVariantMap m_channel;
    QString m_streamUrl;
    LivePlayerChannelList* m_channels = nullptr;
    LivePlayback* m_playback = nullptr;
    LivePlayerControls* m_controls = nullptr;
    LiveOptionsSheet* m_options = nullptr;
    AspectRatioMode m_aspectRatio = AspectRatioMode::stretch;
    std::optional<int> m_selectedQuality;
    std::function<void(LivePlayerState&)> m_guideLoader;
    LivePlayingGuide m_guide;
    bool m_stoppedForBackground = false;
    PlayerFullScreen m_fullScreen;
    QMetaObject::Connection m_lifecycle;
    std::unique_ptr<ClockTimer> m_startTimer;
    std::unique_ptr<ClockTimer> m_guideRefreshTimer;
};

} // namespace kvio
