#pragma once

#include "core/clock.h"
#include "screens/home/featured_banner.h"
#include "screens/home/home_layout.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/scroll_controller.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace kvio {

class HomeBackdropFeed;
struct HomeContentCardConfig;
class HomeRowController;
class HomeShelvesController;

// The playlist store as Home reads it for the playlist title. Either reader
// left empty means no title; listen connects a change listener living with
// context and may be empty.
struct HomePlaylistLinks {
    std::function<QCoro::Task<std::optional<QString>>()> activeName; // none without an active playlist
    std::function<QCoro::Task<int>()> listedCount;                   // pending deletions left out
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> listen;
};

// The header over a compact Home: the active playlist's trimmed name, only
// when there is a choice of playlists and the name says more than the app's own.
std::optional<QString> homePlaylistTitle(const std::optional<QString>& activeName, int listedCount);

// What the main screen hands the Home tab.
struct HomeScreenInputs {
    HomeShelvesController* shelves = nullptr;
    std::function<void(const HomeItem& item)> open; // openHomeItem, playNow false
    std::function<void(const HomeItem& item)> play; // openHomeItem, playNow true
    std::function<void()> retry;                    // retryFailedHomeSections
    std::function<void(int tab)> changeTab;
    std::function<QCoro::Task<std::optional<QVariantMap>>(QVariantMap item)> loadDetails; // loadHeroDetails
    QString upKey = QStringLiteral("tab_0");
    HomeBackdropFeed* backdrop = nullptr;
    std::function<QStringList(const HomeItem& item)> metaLabels; // categoryNamesOfItem
    // The long press of a continue-watching card (confirmContinueWatchingRemoval).
    std::function<void(const HomeItem& item)> removeContinueWatching;
    HomePlaylistLinks playlists;
    Clock* clock = nullptr; // the app clock when null
};

// The Home tab: the featured banner, continue watching, the latest movies and
// series, their placeholders and error boxes, the stale banner or the empty
// state, in one vertical page; moves the remote's focus across rows and cards
// and keeps what has it in view.
class HomeScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kBannerPeriod{9000};

    explicit HomeScreen(HomeScreenInputs inputs, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // The screen's route was removed: nothing asynchronous touches it again.
    void close();
    bool isShown() const { return !m_closed; }

    // Row navigation and scrolling.
    void focusHomeRow(const QString& row, std::optional<double> x = std::nullopt);
    bool moveHomeRow(const QString& row, int delta);
    bool handleHomeRowKey(const QString& row, const KitKeyEvent& key);
    bool onHomeCardDirection(const QString& row, const QString& direction);
    void onHomeCardFocused(const QString& row, int index, const HomeItem& item);
    void onHomeRowFocused(const QString& row);
    void restoreHomeFocus(std::optional<double> notedOffset, bool hadFocus);
    void pageHomeRow(const QString& row, int direction);
    std::optional<double> rowOffsetInPage(const QString& row) const;
    std::optional<double> homeRowScrollTarget(const QString& row) const;
    bool isFocusInHome() const;
    // The main screen's first focus on Home: the banner, else the first
    // focus stop, else the empty state's button; false when Home has none
    // (its rows are all loading).
    bool focusHomeEntry();

    // What the page shows (tests and the lead's wiring read these).
    const HomeRows& rows() const;
    QStringList shownRows() const;
    QStringList focusStops() const;
    int featuredIndex() const { return m_featuredIndex; }
    std::optional<QString> featuredKey() const { return m_featuredKey; }
    FeaturedBanner* banner() const { return m_banner; }
    HomeRowController* rowControllerFor(const QString& row);
    QScrollArea* page() const { return m_page; }
    double pageOffset() const;
    QString focusedRow() const { return m_focusedRow; }
    QSet<QString> requestedDetails() const { return m_requestedDetails; }
    bool bannerFocused() const { return m_bannerFocused; }
    std::optional<QString> playlistTitle() const { return m_playlistTitle; }
    // The visible texts of the page, top to bottom (for tests and checks).
    QStringList pageTexts() const;
    HomeLayoutMetrics metrics() const;

    // The banner timer's tick (also run by the timer).
    void advanceFeaturedOnTick();
    void setFeaturedIndex(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct RowView {
        QPointer<QWidget> box;
        QList<QPointer<QWidget>> cards;
    };

    void onHomeRowsChanged();
    void refreshHomePlaylistInfo();
    QCoro::Task<> readPlaylistTitle(QString scope);
    QWidget* buildPlaylistTitle(const HomeLayoutMetrics& m);
    void rebuild();
    void rebuildBanner();
    void clearPage();
    // A refresh-icon button that runs retry.
    FocusButton* retryButton(const QString& key, const QString& label, KvTone tone, std::function<void()> onFocus,
                             std::optional<QString> upKey);
    QWidget* buildEmptyState();
    QWidget* buildStaleBanner();
    QWidget* buildHomeRow(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m);
    QWidget* buildRowSkeleton(const QString& row, const HomeLayoutMetrics& m);
    QWidget* buildErrorBox(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m);
    // A row of cards: its header and its strip of cards.
    QWidget* buildRowCards(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m);
    QWidget* buildRowHeader(const QString& row, int count, const HomeLayoutMetrics& m);
    // The "See all" link; width takes its exact width.
    QWidget* seeAllLink(const QString& row, const HomeLayoutMetrics& m, double& width);
    QWidget* rowArrows(const QString& row, const QString& title, const HomeLayoutMetrics& m);
    QWidget* buildRowStrip(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m);
    HomeContentCardConfig cardConfig(const QString& row, int index, const HomeItem& item, const HomeLayoutMetrics& m);
    FeaturedBanner* buildFeaturedBanner(const HomeLayoutMetrics& m, double height);
    void rowControlFocused(const QString& row);
    void requestDetails(const HomeItem& item);
    QCoro::Task<> fetchDetails(QString key, QVariantMap item);
    void precacheHomeImage(const QString& url, double width);
    HomeShelf viewOf(const QString& row) const;
    bool anyShelfStale() const;
    bool repeating() const;
    void scrollPageTo(double target, Millis duration);
    void onFocusChanged(QWidget* old, QWidget* now);
    std::optional<double> viewportHeight() const;
    void scheduleLayoutCheck();

    HomeScreenInputs m_inputs;
    Clock* m_clock;
    bool m_closed = false;
    QPointer<HomeShelvesController> m_shelves;

    QScrollArea* m_page = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_layout = nullptr;
    ScrollController m_pageScroll;
    QPointer<FeaturedBanner> m_banner;
    QPointer<QWidget> m_bannerSlot;
    QHash<QString, RowView> m_rowViews;
    QHash<QString, HomeRowController*> m_controllers;
    double m_builtWidth = -1;
    double m_builtViewport = -1;
    bool m_layoutCheckPending = false;

    int m_featuredIndex = 0;
    std::optional<QString> m_featuredKey;
    bool m_bannerFocused = false;
    bool m_homeFocused = false;
    bool m_focusCameFromHome = false;
    qint64 m_lastKeyTime = 0;
    std::unique_ptr<ClockTimer> m_bannerTimer;
    QHash<QString, QVariantMap> m_detailsCache;
    QSet<QString> m_requestedDetails;
    QSet<QString> m_prefetchedImages;

    QString m_focusedRow;
    QString m_memoryKey;
    QString m_memoryRow;
    bool m_keyRepeat = false;
    std::optional<bool> m_moveJump;
    std::optional<QString> m_pendingRowScroll;
    int m_rebuildGeneration = 0;
    QMetaObject::Connection m_focusListener;
    QMetaObject::Connection m_playlistsListener;
    std::optional<QString> m_playlistTitle;
    std::optional<QString> m_seenScope;
    QString m_language;
};

} // namespace kvio
