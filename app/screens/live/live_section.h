#pragma once

#include "catalog/catalog_failure.h"
#include "core/clock.h"
#include "screens/browse/category_section_base.h"
#include "screens/live/channel_row.h"
#include "screens/live/now_next_loader.h"
#include "screens/live/preview_player.h"
#include "screens/main/item_screens.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class FavoritesManager;
class MainScreenState;
class RouteView;

// What the main screen hands the Live tab; a new set replaces the old one
// whenever the main screen rebuilds the tab.
struct LiveSectionInputs {
    // The "Lives" categories: the favourites pseudo category, then the provider's.
    UiRows sectionCategories;
    LiveCategoryRowsLoader loadCategoryRows;
    // A focus node of the main screen; not read.
    QWidget* mainFocus = nullptr;
    CatalogRepository* catalogue = nullptr;
    FavoritesManager* favorites = nullptr;
    std::function<void(UiRow category)> openCategory;
    // The main screen's selected item while the Live tab is current, else none.
    std::optional<UiRow> selectedItem;
    std::function<void()> leaveFavorites;
    // The full-screen player's screen (empty: the stand-in page).
    LivePlayerBuilder livePlayer;
};

// The inputs as the main screen's state gives them (the Live tab is tab 1).
LiveSectionInputs liveSectionInputsOf(MainScreenState& state, QWidget* mainFocus = nullptr);

// What the section does to the screen around it. Empty members take the
// kit's own (toasts, dialogs, the watch history, the player opener) over
// the host widget.
struct LiveSectionHooks {
    std::function<void(const QString& text, KvToastTone tone)> toast;
    std::function<QCoro::Task<bool>(ConfirmDialogRequest request)> confirm;
    std::function<void(nlohmann::ordered_json entry)> recordHistory;
    std::function<RouteView*(const LivePlayerArgs& args)> openPlayer;
};

// The Live tab's state, driven without a window: the category panel with
// its filter and selection, the channels of the selected category loaded
// under a sequence number, the favourites, the preview and its lending to
// the live player, the guide loader and the clock.
class LiveSection final : public QObject, public CategorySectionBase {
    Q_OBJECT

public:
    static constexpr Millis kClockTick{60000};
    static constexpr Millis kGuideSettle{300};
    static constexpr Millis kSearchFocusDelay{100};

    LiveSection(LiveSectionInputs inputs, LiveSectionHooks hooks = {}, Clock* clock = nullptr,
                QObject* parent = nullptr);
    ~LiveSection() override;

    // The widget of the tab: toasts, dialogs and the player go over it, and
    // its route's tickers drive the visibility.
    void setHostWidget(QWidget* host);
    QWidget* hostWidget() const { return m_host; }

    // Lifecycle entry points.
    void firstShown();
    void replaceInputs(LiveSectionInputs inputs);
    void updateSectionVisibility(bool visible);
    void close();
    bool isOpen() const { return m_shown && !m_closed; }
    const LiveSectionInputs& inputs() const { return m_inputs; }

    // State.
    const std::optional<QString>& selectedCategoryId() const { return m_selectedCategoryId; }
    const std::optional<QString>& selectedCategoryTitle() const { return m_selectedCategoryTitle; }
    const UiRows& channels() const { return m_channels; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    int selectedCategoryIndex() const { return m_selectedCategoryIndex; }
    int loadSequence() const { return m_loadSequence; }
    bool favoritesMode() const { return m_favoritesMode; }
    const UiRows& categories() const { return m_categories; }
    bool filterActive() const { return m_filterActive; }
    QString categorySearchText() const { return m_searchText; }
    bool refreshRetryBusy() const { return m_refreshRetryBusy; }
    void setRefreshRetryBusy(bool busy) { m_refreshRetryBusy = busy; }
    const std::optional<CatalogFailure>& lastLiveLoadFailure() const { return m_lastLiveLoadFailure; }
    FocusListController& channelList() { return *m_channelList; }
    FocusListController& categoryList() { return *m_categoryList; }
    const std::shared_ptr<PreviewPlayer>& previewPlayer() const { return m_previewPlayer; }
    bool fullPlayerOpen() const { return m_fullPlayerOpen; }
    bool openingChannel() const { return m_openingChannel; }
    bool sectionVisible() const { return m_sectionVisible; }
    bool previewLayout() const { return m_previewLayout; }
    void setPreviewLayout(bool preview) { m_previewLayout = preview; }
    const std::optional<UiRow>& previewChannel() const { return m_previewChannel; }
    std::optional<QString> currentChannelId() const { return m_rowState.playingId(); }
    const LivePlaybackStatus& playbackStatus() const { return m_playbackStatus; }
    const std::optional<UiRow>& focusedChannel() const { return m_focusedChannel; }
    bool channelListFocused() const { return m_channelListFocused; }
    void setChannelListFocused(bool focused);
    const QSet<QString>& favoriteIds() const { return m_rowState.favoriteIds(); }
    QDateTime clock() const { return m_rowState.clock(); }
    // Where the section's timers come from.
    Clock& timerClock() const { return m_clock; }
    // The clock, playing id and favourites the channel rows follow.
    ChannelRowState& rowState() { return m_rowState; }
    NowNextLoader& guideLoader();
    bool hasGuideLoader() const { return bool(m_guideLoader); }
    int favoritesSequence() const { return m_favoritesSequence; }

    // Categories and channels.
    void setCategorySearchText(const QString& text);
    void filterLiveCategories();
    void autoSelectLiveCategory();
    void selectLiveCategory(const QString& id, const QString& title, int index);
    // The main screen's search opens a live result's category.
    void selectLiveCategoryById(const QString& id, const QString& title);
    void onLiveCategoryRowSelected(int index);
    void retryLiveCategory();
    QCoro::Task<> loadLiveCategory(QString id, bool autoSelected, bool focusFirst, bool silent = false);
    void applyLiveFavoritesSelection(bool inPlace = false);
    void resetChannelState();
    // Also the main screen's refreshSelectedLiveCategory hook.
    void refreshSelectedLiveCategory();
    void reloadOpenLiveCategory();
    void onLiveFailureChanged(const std::optional<CatalogFailure>& current);
    struct CategoryEntry {
        QString label;
        bool heart = false;
        bool selected = false;
        std::optional<int> count;
    };
    CategoryEntry liveCategoryEntry(int index);
    std::optional<int> liveCategoryCount(const UiRow& entry);
    bool isParentalFilterActive() const;
    void settleFocusedChannel();
    QCoro::Task<> loadLiveFavoriteIds();

    // Focus.
    void focusLiveCategoryList();
    bool moveRightFromCategories();
    std::optional<QString> liveCategoryRightKey(int index) const;

    // Preview.
    void startLivePreview(const UiRow& channel);
    void onPreviewStatus(const LivePlaybackStatus& status);
    std::optional<QString> previewStreamUrl(const UiRow& channel) const;

    // Opening a channel and favourites.
    QCoro::Task<> openLiveFullScreen(UiRow channel, bool restoreFocus = false);
    void openChannelWithoutPreview(const UiRow& channel);
    QCoro::Task<> askToggleLiveFavorite(UiRow channel);
    QCoro::Task<> toggleLiveChannelFavorite(UiRow channel);
    // A toast through the section's hooks (the tab's views use it).
    void showSectionToast(const QString& text, KvToastTone tone) { toast(text, tone); }

signals:
    // The tab rebuilds from the state.
    void changed();
    void previewChannelChanged();
    void playbackStatusChanged();
    void focusedChannelChanged();
    void channelListFocusedChanged();

private:
    void rebuild();
    void afterFrame(std::function<void()> step);
    void onLifecycle(AppLifecycleState state);
    void tickLiveClock();
    void onChannelIndexChanged();
    void setPreviewChannel(std::optional<UiRow> channel);
    void setFocusedChannel(std::optional<UiRow> channel);
    void listenToFavorites();
    void listenToCatalogue();
    void stopListeningToCatalogue();
    int selectedPositionInCategories() const;
    std::optional<int> shownSelectedPosition() const;
    void restoreChannelSelection(int sequence, const QString& rememberedId, bool focusWasInList, int previousIndex);
    void focusFirstChannel(bool focusFirst);
    LivePlayerArgs playerArgs(const UiRow& channel, const QString& url, std::shared_ptr<PreviewPlayer> preview) const;
    QCoro::Task<QJsonArray> fetchShortGuide(QString channelId);

    std::optional<QString> lastFocusedKey() const;
    bool focusByKey(const QString& key);
    void toast(const QString& text, KvToastTone tone);
    void favoriteErrorToast(std::optional<QString> text);
    void favoriteToggledToast(bool added, std::optional<QString> name);
    void recordHistory(const UiRow& channel);
    RouteView* openPlayer(const LivePlayerArgs& args);

    LiveSectionInputs m_inputs;
    LiveSectionHooks m_hooks;
    Clock& m_clock;
    QPointer<QWidget> m_host;
    bool m_shown = false;
    bool m_closed = false;

    std::optional<QString> m_selectedCategoryId;
    std::optional<QString> m_selectedCategoryTitle;
    UiRows m_channels;
    bool m_loading = false;
    bool m_loadFailed = false;
    int m_selectedCategoryIndex = 0;
    int m_loadSequence = 0;
    bool m_favoritesMode = false;
    bool m_refreshRetryBusy = false;
    std::optional<CatalogFailure> m_lastLiveLoadFailure;
    QString m_searchText;
    UiRows m_categories;
    bool m_filterActive = false;
    std::unique_ptr<FocusListController> m_channelList;
    std::unique_ptr<FocusListController> m_categoryList;
    std::shared_ptr<PreviewPlayer> m_previewPlayer;
    bool m_fullPlayerOpen = false;
    bool m_openingChannel = false;
    bool m_sectionVisible = true;
    bool m_previewLayout = false;
    std::optional<UiRow> m_previewChannel;
    LivePlaybackStatus m_playbackStatus;
    std::optional<UiRow> m_focusedChannel;
    bool m_channelListFocused = false;
    std::unique_ptr<ClockTimer> m_guideSettleTimer;
    std::unique_ptr<ClockTimer> m_clockTimer;
    ChannelRowState m_rowState;
    std::unique_ptr<NowNextLoader> m_guideLoader;
    int m_favoritesSequence = 0;

    QPointer<FavoritesManager> m_listenedFavorites;
    QPointer<CatalogRepository> m_listenedCatalogue;
    QMetaObject::Connection m_lifecycleListener;
    QMetaObject::Connection m_favoritesListener;
    QMetaObject::Connection m_dataLoadedSubscription;
    QMetaObject::Connection m_revisionListener;
    QMetaObject::Connection m_failureListener;
    QMetaObject::Connection m_reachListener;
    QMetaObject::Connection m_channelIndexListener;
};

} // namespace kvio
