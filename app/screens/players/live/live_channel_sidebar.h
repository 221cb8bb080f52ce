#pragma once

#include "core/clock.h"
#include "screens/live/channel_row.h"
#include "screens/live/now_next_loader.h"
#include "screens/main/category_rows.h"

#include <QMarginsF>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace kvio {

class FocusIconButton;
class FocusListController;
class KitSpinner;
class LazyFocusView;

// What the screen gives the sidebar on every rebuild.
struct LiveSidebarInputs {
    QString title;
    // Maps with "streamUrl"; a list that is another one than before (not
    // merely equal) starts the sidebar over on it.
    UiRows channels;
    bool loading = false;
    // channelIdOf the playing channel.
    QString currentChannelId;
    QSet<QString> favoriteIds;
    GuideFetch guideFetcher;
    std::function<void(int index, std::optional<QString> focusKey)> onSelect;
    std::function<void()> onClose;
};

// The focus key of sidebar row i.
QString sidebarRowKey(int index);
// The panel's width: 0.384 of the usable width (the view less the
// horizontal safe insets); on compact layouts the larger of 300 and 0.45 of
// it, never more than the usable width.
double liveSidebarWidth(QSizeF view, QMarginsF safeInsets = {});
// The companion chip's maximum width, or none where it is not shown (a
// compact layout, or no more room beside the panel than 0.8 of its width).
std::optional<double> liveSidebarCompanionWidth(QSizeF view, QMarginsF safeInsets = {});
// "n / count" with grouped thousands, n the selected index clamped and plus one.
QString sidebarPositionText(int selectedIndex, int count);

// The live player's channel list beside the picture: a dark card with the
// title, the position and a close button over a lazily built list of
// channel rows with their current programme. Shows the playing channel once
// (the first time a list is there), pauses its guide loader while the
// selection moves and resumes it 300 ms after the last move.
class LiveChannelSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kClockTick{60000};
    static constexpr Millis kResumeDelay{300};

    explicit LiveChannelSidebar(LiveSidebarInputs inputs, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~LiveChannelSidebar() override;

    // The screen rebuilt the sidebar with these inputs.
    void updateInputs(LiveSidebarInputs inputs);
    const LiveSidebarInputs& inputs() const { return m_inputs; }

    // The first row showing the playing channel; 0 when none.
    int currentSidebarIndex() const;
    // Focuses the selected row (the screen gives the focus back to the list).
    void focusSelectedRow();
    bool scrolledOnce() const { return m_scrolledOnce; }

    // What it shows, for the screen and tests.
    FocusListController& listController() { return *m_list; }
    ChannelRowState& rowState() { return *m_rowState; }
    // None before a row needed a guide.
    NowNextLoader* guideLoader() const { return m_guideLoader.get(); }
    LazyFocusView* listView() const { return m_view; }
    ChannelRow* rowAt(int index) const;
    bool showsSpinner() const;
    QString titleText() const;
    QString positionText() const;
    FocusIconButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void syncSidebarSelection();
    void scrollSidebarToChannel();
    void onSidebarIndexChanged();
    bool onSidebarRowDirection(int index, const QString& direction);
    void bindRow(FocusTile* tile, int index);
    NowNextLoader& ensureGuideLoader();
    QCoro::Task<QJsonArray> forwardSidebarGuideRequest(QString channelId);
    void applyList();
    void relayout();
    void retranslate();

    LiveSidebarInputs m_inputs;
    Clock& m_clock;
    std::unique_ptr<FocusListController> m_list;
    std::unique_ptr<ChannelRowState> m_rowState;
    std::unique_ptr<NowNextLoader> m_guideLoader;
    std::unique_ptr<ClockTimer> m_clockTimer;
    std::unique_ptr<ClockTimer> m_resumeTimer;
    QMetaObject::Connection m_indexListener;
    bool m_scrolledOnce = false;
    bool m_scrollWaitsForShow = false;
    int m_scrollRequest = 0;
    std::tuple<bool, double, double> m_rowMetricsKey{false, 0, 0};
    struct CurrentIndex {
        UiRows list;
        QString id;
        int index = 0;
    };
    mutable std::optional<CurrentIndex> m_currentIndex;

    FocusIconButton* m_close = nullptr;
    KitSpinner* m_spinner = nullptr;
    LazyFocusView* m_view = nullptr;
};

} // namespace kvio
