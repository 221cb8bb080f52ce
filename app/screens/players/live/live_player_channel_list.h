#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/players/live/live_channel_sidebar.h"
#include "ui_kit/toast.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kvio {

class CatalogRepository;
class FavoritesManager;
struct FavoriteItem;

// The focus key the player's channel operations return to by default.
inline constexpr QLatin1String kSidebarToggleKey("sidebar_toggle");
// The favourites pseudo category of the Live lists.
inline constexpr QLatin1String kFavoritesLiveId("favorites_live");

using LiveFocusKey = std::optional<QString>;

// "stream_id", else "id", as text.
QString liveChannelStreamId(const QVariantMap& channel);
// "streamUrl", else "stream_url", else "".
QString channelStreamUrlOf(const QVariantMap& channel);
// The category the player lists for the opener's id: an empty id takes the
// first category that is not the favourites pseudo category (the main
// screen's list starts with it, and zapping should stay in a real category).
QString resolveLiveCategoryId(const UiRows& categories, const QString& categoryId);
// The sidebar's header: "menu.favorites" in favourites mode, else the title
// of the category with that id, else "section.live_channels".
QString liveSidebarTitle(const UiRows& categories, const QString& categoryId, bool favoritesMode);
// A live favourite as a channel map of the player's list.
QVariantMap favoriteChannelMap(const FavoriteItem& item, const QString& streamUrl);

struct LivePlayerChannelListInputs {
    // The channel the player opened with; its address is streamUrl.
    QVariantMap channel;
    QString streamUrl;
    UiRows categories;
    QString categoryId;
    LiveCategoryRowsLoader loadCategoryChannels;
    FavoritesManager* favorites = nullptr;
    // Stream addresses of favourites and the sidebar's short guide.
    CatalogRepository* catalogue = nullptr;
};

// The live player's channel list: which channels it zaps through (a
// category's or the favourites'), where the playing one sits in it, the
// switches by index, by step with wrap-around and back to the previous
// channel, and the playing channel's favourite mark. Driven without a
// window; the screen plays what it is told and owns the rest.
class LivePlayerChannelList final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kFirstLoadDelay{300};

    LivePlayerChannelList(LivePlayerChannelListInputs inputs, Clock* clock = nullptr, QObject* parent = nullptr);
    ~LivePlayerChannelList() override;

    // Toasts go over this widget (none: the app's navigator).
    void setHostWidget(QWidget* host) { m_host = host; }
    // Replaces the toasts (tests).
    void setToastHook(std::function<void(const ToastRequest&)> hook) { m_toastHook = std::move(hook); }
    // The screen's toast in the middle (its tone follows the icon): the
    // favourite toasts go there; list errors stay at the bottom.
    void setPlayerToastHook(std::function<void(const QString& text, KitIcon icon)> hook) {
        m_playerToastHook = std::move(hook);
    }

    // Favourite ids at once and on every change of the favourites, the
    // channel list after kFirstLoadDelay.
    void start();
    // Answers that arrive later are dropped; nothing is shown any more.
    void close();
    bool isOpen() const { return !m_closed; }

    const LivePlayerChannelListInputs& inputs() const { return m_inputs; }
    const UiRows& channels() const { return m_channels; }
    bool channelsLoading() const { return m_channelsLoading; }
    bool isLoading() const { return m_channelsLoading; }
    int channelIndex() const { return m_channelIndex; }
    std::optional<int> previousChannelIndex() const { return m_previousChannelIndex; }
    bool favoritesMode() const { return m_favoritesMode; }
    const QSet<QString>& favoriteIds() const { return m_favoriteIds; }
    int favoritesGeneration() const { return m_favoritesGeneration; }
    const QVariantMap& channel() const { return m_channel; }
    const QString& streamUrl() const { return m_streamUrl; }
    // The overlay's favourite mark: the playing channel's stream id is a favourite.
    bool isPlayingFavorite() const;
    QString sidebarTitle() const;
    // What the sidebar shows of this list; the screen sets onClose.
    LiveSidebarInputs sidebarInputs() const;
    // The short guide of one channel, for the sidebar's loader.
    QCoro::Task<QJsonArray> fetchSidebarShortGuide(QString channelId);

    // The index a step of delta lands on, wrapping; none for an empty list.
    std::optional<int> indexBy(int delta) const;

    QCoro::Task<> loadFavoriteChannels(QString categoryId);
    // The sidebar opens on an empty list that is not loading: load it again.
    void reloadChannelsIfEmpty();
    void selectLiveChannelAt(int index, LiveFocusKey focusKey = QString(kSidebarToggleKey));
    void switchLiveChannelBy(int delta, LiveFocusKey focusKey = QString(kSidebarToggleKey));
    void goToLastLiveChannel(LiveFocusKey focusKey = QString(kSidebarToggleKey));
    QCoro::Task<> loadLivePlayerFavorites();
    QCoro::Task<> toggleLiveFavorite();
    void setLiveFavoriteMark(const QString& id, bool present);

signals:
    // channels, channelsLoading, favoritesMode or channelIndex changed.
    void channelsChanged();
    void favoriteIdsChanged();
    // Another channel was chosen: channel(), streamUrl(), channelIndex() and
    // previousChannelIndex() already hold it. The screen resets its guide and
    // quality, closes the sidebar, shows the controls and plays streamUrl().
    void channelSwitched(LiveFocusKey focusKey);
    // The playing channel was chosen again: the screen only closes the
    // sidebar and shows the controls.
    void playingChannelChosen(LiveFocusKey focusKey);

private:
    void toast(const QString& text, KvToastTone tone, KitIcon icon, KvToastPlacement placement);
    QString liveUrlOf(const QString& streamId) const;
    QCoro::Task<UiRows> favoriteChannels();

    LivePlayerChannelListInputs m_inputs;
    Clock& m_clock;
    QPointer<QWidget> m_host;
    std::function<void(const ToastRequest&)> m_toastHook;
    std::function<void(const QString&, KitIcon)> m_playerToastHook;
    bool m_started = false;
    bool m_closed = false;

    UiRows m_channels;
    bool m_channelsLoading = false;
    int m_channelIndex = 0;
    std::optional<int> m_previousChannelIndex;
    bool m_favoritesMode = false;
    QSet<QString> m_favoriteIds;
    int m_favoritesGeneration = 0;
    QVariantMap m_channel;
    QString m_streamUrl;

    QPointer<FavoritesManager> m_favorites;
    QPointer<CatalogRepository> m_catalogue;
    QMetaObject::Connection m_favoritesListener;
    std::unique_ptr<ClockTimer> m_firstLoadTimer;
};

} // namespace kvio
