#pragma once

#include "screens/live/live_section_context.h"
#include "screens/live/preview_player.h"
#include "ui_kit/app_lifecycle.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class LiveChannelState;
class LiveFavoritesState;

// The Live tab's preview and the channels it opens: the preview player and
// the channel it plays, paused while the tab is hidden or the app is in the
// background, lent to the live player when a channel opens full screen;
// and the clock of the rows, ticking while the preview shows.
class LivePreviewState final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kClockTick{60000};

    LivePreviewState(LiveSectionContext& context, LiveChannelState& channels, LiveFavoritesState& favorites,
                     QObject* parent = nullptr);
    ~LivePreviewState() override;

    const std::shared_ptr<PreviewPlayer>& previewPlayer() const { return m_previewPlayer; }
    const std::optional<UiRow>& previewChannel() const { return m_previewChannel; }
    std::optional<QString> currentChannelId() const { return m_context.rowState().playingId(); }
    const LivePlaybackStatus& playbackStatus() const { return m_playbackStatus; }
    bool fullPlayerOpen() const { return m_fullPlayerOpen; }
    bool openingChannel() const { return m_openingChannel; }
    bool sectionVisible() const { return m_sectionVisible; }

    // The tab opened: the app's lifecycle and the clock are followed.
    void start();
    // The tab closed: the preview player stops and goes.
    void close();
    // The tab's route shows or hides it.
    void updateSectionVisibility(bool visible);

    void startLivePreview(const UiRow& channel);
    void onPreviewStatus(const LivePlaybackStatus& status);
    std::optional<QString> previewStreamUrl(const UiRow& channel) const;

    // Opens the live player, lending it the preview (or without one).
    QCoro::Task<> openLiveFullScreen(UiRow channel, bool restoreFocus = false);
    void openChannelWithoutPreview(const UiRow& channel);

signals:
    void previewChannelChanged();
    void playbackStatusChanged();

private:
    void onLifecycle(AppLifecycleState state);
    void tickLiveClock();
    void setPreviewChannel(std::optional<UiRow> channel);
    void followReturnedPreview(bool restoreFocus);
    LivePlayerArgs playerArgs(const UiRow& channel, const QString& url, std::shared_ptr<PreviewPlayer> preview) const;
    void recordHistory(const UiRow& channel);
    RouteView* openPlayer(const LivePlayerArgs& args);

    LiveSectionContext& m_context;
    LiveChannelState& m_channels;
    LiveFavoritesState& m_favorites;
    std::shared_ptr<PreviewPlayer> m_previewPlayer;
    std::optional<UiRow> m_previewChannel;
    LivePlaybackStatus m_playbackStatus;
    bool m_fullPlayerOpen = false;
    bool m_openingChannel = false;
    bool m_sectionVisible = true;
    std::unique_ptr<ClockTimer> m_clockTimer;
    QMetaObject::Connection m_lifecycleListener;
};

} // namespace kvio
