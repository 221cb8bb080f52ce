#pragma once

#include "player/player_engine.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/layout_scale.h"

#include <QDateTime>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class AppLogo;
class LiveBadge;

// The glyphs of the overlay's controls (drawn by drawOverlayIcon).
enum class OverlayIcon {
    none,
    back,
    channelList,
    guide,
    favourite,
    favouriteSet,
    audio,
    subtitles,
    aspectStretch,
    aspectFit,
    aspectFill,
    aspectOriginal,
    aspectZoom,
    options,
    lastChannel,
    // The control bar of the movie, episode and replay players.
    play,
    pause,
    picture,
    replay5,
    replay10,
    replay30,
    forward5,
    forward10,
    forward30,
    fastRewind,
    fastForward,
    previousEpisode,
    nextEpisode,
    // The groups of the options sheet.
    quality,
    speed,
    soundOn,
    soundOff,
    sleep,
    subtitleSize,
    subtitleBackground
};

void drawOverlayIcon(QPainter& painter, OverlayIcon icon, const QRectF& box, const QColor& color,
                     bool mirrored = false);

// The shades that keep a player's controls readable over the picture:
// black at topAlpha fading down to nothing in top, and in bottom nothing
// fading to black at middleAlpha (35 % down) and 230 at its foot.
void paintOverlayShades(QPainter& painter, const QRectF& top, int topAlpha, const QRectF& bottom, int middleAlpha);

struct OverlayControlLook {
    QString focusKey;
    OverlayIcon icon = OverlayIcon::none;
    QString label;
    std::function<void()> action;
    bool iconOnly = false;
    bool autofocus = false;
    std::optional<QColor> colour;
};

struct OverlayMetrics {
    double scale = 1;
    bool compact = false;
    QMarginsF edge;
    double controlHeight = 68;
    double labelPadding = 26;
    double iconSize = 34;
    double iconGap = 12;
    double gap = 16;
    double groupGap = 24;
    KvTextStyle labelStyle;
};
OverlayMetrics overlayMetricsFor(QSizeF view);

// Width of one control with or without its label (text-only controls always
// show theirs, icon-only ones never).
double overlayControlWidth(const OverlayMetrics& metrics, const OverlayControlLook& look, bool labelsShown);
double overlayGroupWidth(const OverlayMetrics& metrics, const QList<OverlayControlLook>& group, bool labelsShown);

struct OverlayBarPlan {
    bool labelsFit = true;
    // How many controls of the main group, from its start, show their label:
    // when not all fit, labels go from the end of the group first.
    int labelledMain = 0;
    // Everything in one scrolling row: the channel group does not fit beside one control.
    bool singleRow = false;
};
OverlayBarPlan planOverlayBar(const OverlayMetrics& metrics, const QList<OverlayControlLook>& mainGroup,
                              const QList<OverlayControlLook>& channelGroup, double width);

// "4K", "FHD", "HD", "SD", or none before the first frame or without a height.
std::optional<QString> qualityBadgeText(const PlayerEngineState& state);

struct OverlayProgramme {
    QString title;
    QDateTime start;
    QDateTime end;
};
// Share of the programme elapsed at now, 0..1; 0 for a span under a second.
double programmeProgress(const OverlayProgramme& programme, const QDateTime& now);

struct LivePlayerOverlayInputs {
    QString channelName;
    std::optional<OverlayProgramme> programme;
    QPointer<PlayerEngine> engine; // the quality badge follows its state
    bool isFavourite = false;
    OverlayIcon aspectIcon = OverlayIcon::aspectStretch;
    std::function<void()> onBack, onToggleSidebar, onGuide, onFavourite, onAudio, onSubtitles, onAspect, onOptions,
        onChannelDown, onChannelUp;
    std::function<void()> onLastChannel; // the control exists only when set
    std::optional<QString> upKey;
    std::function<void(double)> onBottomHeight;
};

class OverlayControl;
class OverlayScrollRow;

// The layer over the picture while the controls show: the channel and its
// quality at the top, the programme, the control bar and a key hint at the
// bottom. It keeps no state of its own; the screen sets its inputs again
// whenever they change, and the controls keep their focus across that.
class LivePlayerOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit LivePlayerOverlay(QWidget* parent = nullptr);
    ~LivePlayerOverlay() override;

    void setInputs(LivePlayerOverlayInputs inputs);
    const LivePlayerOverlayInputs& inputs() const { return m_inputs; }

    // What is shown, read by the screen's tests.
    QString titleText() const;
    std::optional<QString> timesText() const;
    std::optional<QString> qualityText() const;
    QStringList controlKeys() const;
    bool labelsShown() const { return m_plan.labelsFit; }
    // The controls that show a label beside their icon.
    QStringList labelledControls() const;
    bool singleRow() const { return m_plan.singleRow; }
    bool showsKeyHint() const { return !m_metrics.compact; }
    double bottomHeight() const { return m_bottomHeight; }
    FocusTile* control(const QString& key) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QList<OverlayControlLook> mainGroup() const;
    QList<OverlayControlLook> channelGroup() const;
    void syncControls();
    void relayout();
    void paintKeyHint(QPainter& painter, const QRectF& box);
    void onEngineState();

    LivePlayerOverlayInputs m_inputs;
    OverlayMetrics m_metrics;
    OverlayBarPlan m_plan;
    FocusTile* m_back = nullptr;
    AppLogo* m_logo = nullptr;
    LiveBadge* m_liveBadge = nullptr;
    double m_liveBadgeSize = 0;
    OverlayScrollRow* m_mainRow = nullptr;
    OverlayScrollRow* m_channelRow = nullptr;
    QList<OverlayControl*> m_controls;
    QMetaObject::Connection m_engineConnection;
    std::optional<QString> m_quality;
    QRectF m_nameBox, m_ruleBox, m_qualityBox, m_topBox, m_bottomBox, m_titleBox, m_timesBox, m_progressBox,
        m_hintBox;
    double m_bottomHeight = -1;
    bool m_shown = false;
    QString m_shownLanguageProbe;
};

} // namespace kvio
