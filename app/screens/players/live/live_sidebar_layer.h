#pragma once

#include "screens/players/live/live_channel_sidebar.h"

#include <QMarginsF>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class AppLogo;
class LiveBadge;
class PosterWithFallback;

// The small chip at the top right beside an open sidebar: the app's logo,
// the playing channel's logo, name and live badge, and the time of day,
// kept current every 20 s while it shows.
class LiveSidebarCompanion final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kRefresh{20000};

    explicit LiveSidebarCompanion(QVariantMap channel, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~LiveSidebarCompanion() override;

    void setChannel(QVariantMap channel);
    const QVariantMap& channel() const { return m_channel; }
    QString titleText() const;
    // The time of day as shown: "HH:mm", as of the last refresh.
    QString clockText() const;
    // The chip's size for at most maxWidth.
    QSize sizeFor(double maxWidth) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeChildren();
    void refresh();

    QVariantMap m_channel;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    AppLogo* m_appLogo = nullptr;
    PosterWithFallback* m_logo = nullptr;
    std::optional<QString> m_logoFor;
    LiveBadge* m_badge = nullptr;
    QString m_shownClock;
};

// The sidebar's place in the player: a layer over the whole screen (it takes
// pointer input only on the panel and the chip) with the panel at the left
// from the top to the bottom safe inset and, when there is room, the chip
// at the top right. Follows its parent's size.
class LiveSidebarLayer final : public QWidget {
    Q_OBJECT

public:
    LiveSidebarLayer(LiveSidebarInputs inputs, QVariantMap playingChannel, Clock* clock = nullptr,
                     QWidget* parent = nullptr);
    ~LiveSidebarLayer() override;

    void updateInputs(LiveSidebarInputs inputs, QVariantMap playingChannel);
    // Insets the platform keeps free (none on the desktop).
    void setSafeInsets(QMarginsF insets);

    LiveChannelSidebar* sidebar() const { return m_sidebar; }
    // None while there is no room for it.
    LiveSidebarCompanion* companion() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QMarginsF m_insets;
    LiveChannelSidebar* m_sidebar = nullptr;
    LiveSidebarCompanion* m_companion = nullptr;
};

} // namespace kvio
