#pragma once

#include "catalog/catalog_failure.h"
#include "screens/live/live_section_context.h"
#include "ui_kit/focus_list_controller.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;

// The channels of the Live tab: the category they come from, loaded under a
// sequence number so that only the latest load lands, kept fresh when the
// catalogue changes, the list's selection and the channel it settled on.
class LiveChannelState final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kGuideSettle{300};

    explicit LiveChannelState(LiveSectionContext& context, QObject* parent = nullptr);
    ~LiveChannelState() override;

    // The category shown.
    const std::optional<QString>& selectedCategoryId() const { return m_selectedCategoryId; }
    const std::optional<QString>& selectedCategoryTitle() const { return m_selectedCategoryTitle; }
    int selectedCategoryIndex() const { return m_selectedCategoryIndex; }
    // Its channels.
    const UiRows& channels() const { return m_channels; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    int loadSequence() const { return m_loadSequence; }
    bool refreshRetryBusy() const { return m_refreshRetryBusy; }
    void setRefreshRetryBusy(bool busy) { m_refreshRetryBusy = busy; }
    const std::optional<CatalogFailure>& lastLiveLoadFailure() const { return m_lastLiveLoadFailure; }
    FocusListController& channelList() { return *m_channelList; }
    const std::optional<UiRow>& focusedChannel() const { return m_focusedChannel; }
    bool channelListFocused() const { return m_channelListFocused; }
    void setChannelListFocused(bool focused);

    // The tab opened: the list's selection is followed.
    void start();
    void close();
    // The catalogue's changes reload the category (again for a new catalogue).
    void listenToCatalogue();
    void stopListeningToCatalogue();

    // Shows a category: the old channels go and its own load.
    void showCategory(const QString& id, const QString& title, int index, bool autoSelected, bool focusFirst);
    // Forgets the shown category, so that choosing it again loads it again.
    void forgetSelectedCategory() { m_selectedCategoryId.reset(); }
    // Shows the favourites item's channels; inPlace: only the channels change.
    void showFavoriteChannels(const UiRow& item, bool inPlace);
    QCoro::Task<> loadLiveCategory(QString id, bool autoSelected, bool focusFirst, bool silent = false);
    void resetChannelState();
    // Also the main screen's refreshSelectedLiveCategory hook.
    void refreshSelectedLiveCategory();
    void reloadOpenLiveCategory();
    void onLiveFailureChanged(const std::optional<CatalogFailure>& current);
    void settleFocusedChannel();

    // Focus leaving the category panel.
    bool moveRightFromCategories();
    std::optional<QString> liveCategoryRightKey(int index) const;

signals:
    void focusedChannelChanged();
    void channelListFocusedChanged();

private:
    void onChannelIndexChanged();
    void setFocusedChannel(std::optional<UiRow> channel);
    void restoreChannelSelection(int sequence, const QString& rememberedId, bool focusWasInList, int previousIndex);
    void focusFirstChannel(bool focusFirst);
    bool showsFavorites() const;

    LiveSectionContext& m_context;
    std::optional<QString> m_selectedCategoryId;
    std::optional<QString> m_selectedCategoryTitle;
    int m_selectedCategoryIndex = 0;
    UiRows m_channels;
    bool m_loading = false;
    bool m_loadFailed = false;
    int m_loadSequence = 0;
    bool m_refreshRetryBusy = false;
    std::optional<CatalogFailure> m_lastLiveLoadFailure;
    std::unique_ptr<FocusListController> m_channelList;
    std::optional<UiRow> m_focusedChannel;
    bool m_channelListFocused = false;
    std::unique_ptr<ClockTimer> m_guideSettleTimer;

    QPointer<CatalogRepository> m_listenedCatalogue;
    QMetaObject::Connection m_dataLoadedSubscription;
    QMetaObject::Connection m_revisionListener;
    QMetaObject::Connection m_failureListener;
    QMetaObject::Connection m_reachListener;
    QMetaObject::Connection m_channelIndexListener;
};

} // namespace kvio
