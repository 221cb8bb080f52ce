#pragma once

#include "core/clock.h"
#include "screens/browse/category_section_base.h"
#include "screens/live/channel_row.h"
#include "screens/live/now_next_loader.h"
#include "screens/main/item_screens.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class FavoritesManager;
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
    // What the tab shares with the screen's other browsing tabs; read when
    // the section is made. Empty: a part of the section's own.
    std::shared_ptr<BrowseTabsShared> browseTabs;
};

// What the section does to the screen around it. Empty members take the
// kit's own (toasts, dialogs, the watch history, the player opener) over
// the host widget.
struct LiveSectionHooks {
    std::function<void(const QString& text, KvToastTone tone)> toast;
    std::function<QCoro::Task<bool>(ConfirmDialogRequest request)> confirm;
    std::function<void(nlohmann::ordered_json entry)> recordHistory;
    std::function<RouteView*(const LivePlayerArgs& args)> openPlayer;
};

// Focus keys of the Live tab the parts lead to.
inline const QString kLiveStreamKeyPrefix = QStringLiteral("live_stream_");
inline const QString kLiveCategoryKeyPrefix = QStringLiteral("live_cat_");
inline const QString kLiveRefreshRetryKey = QStringLiteral("live_refresh_retry");
inline const QString kLiveTabKey = QStringLiteral("tab_1");

// What every part of the Live tab works within: the main screen's inputs
// and hooks, the clock, the host widget, whether the tab is open, the
// tab's arrangement, the rows' clock, playing id and favourites, and the
// guide loader. The section that owns it also tells it how the tab
// rebuilds from the parts.
class LiveSectionContext final : public QObject {
    Q_OBJECT

public:
    LiveSectionContext(LiveSectionInputs inputs, LiveSectionHooks hooks, Clock* clock, QObject* parent = nullptr);
    ~LiveSectionContext() override;

    const LiveSectionInputs& inputs() const { return m_inputs; }
    // Takes the new inputs and answers the old ones.
    LiveSectionInputs replaceInputs(LiveSectionInputs inputs);
    const LiveSectionHooks& hooks() const { return m_hooks; }
    // Where the section's timers come from.
    Clock& timerClock() const { return m_clock; }

    // The widget of the tab: toasts, dialogs and the player go over it.
    void setHostWidget(QWidget* host) { m_host = host; }
    QWidget* hostWidget() const { return m_host; }

    // Lifecycle: shown once, closed once.
    bool isOpen() const { return m_shown && !m_closed; }
    bool shown() const { return m_shown; }
    bool closed() const { return m_closed; }
    void markShown() { m_shown = true; }
    void markClosed() { m_closed = true; }

    // The wide arrangement with the preview pane is on screen.
    bool previewLayout() const { return m_previewLayout; }
    void setPreviewLayout(bool preview) { m_previewLayout = preview; }

    // The clock, playing id and favourites the channel rows follow.
    ChannelRowState& rowState() { return m_rowState; }
    const ChannelRowState& rowState() const { return m_rowState; }
    QDateTime clock() const { return m_rowState.clock(); }
    NowNextLoader& guideLoader();
    bool hasGuideLoader() const { return bool(m_guideLoader); }
    void disposeGuideLoader();

    // The views rebuild from the parts; set by the owning section.
    void setRebuild(std::function<void()> rebuild) { m_rebuild = std::move(rebuild); }
    void rebuild();
    // Runs step on a later turn unless the tab closed meanwhile.
    void afterFrame(std::function<void()> step);

    // The screen around: toasts through the hooks, the focus registry.
    void toast(const QString& text, KvToastTone tone);
    std::optional<QString> lastFocusedKey() const;
    bool focusByKey(const QString& key);

private:
    QCoro::Task<QJsonArray> fetchShortGuide(QString channelId);

    LiveSectionInputs m_inputs;
    LiveSectionHooks m_hooks;
    Clock& m_clock;
    QPointer<QWidget> m_host;
    bool m_shown = false;
    bool m_closed = false;
    bool m_previewLayout = false;
    ChannelRowState m_rowState;
    std::unique_ptr<NowNextLoader> m_guideLoader;
    std::function<void()> m_rebuild;
};

} // namespace kvio
