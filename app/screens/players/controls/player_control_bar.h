#pragma once

#include "screens/players/live/live_player_overlay.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_bar_metrics.h"
#include "ui_kit/paint_cache.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class OutlinedTextBadge;
class PlayerBarButton;
class SeekBar;
class SeekHintBar;

// One button of the bar's action row. Episode buttons show their icon only.
struct PlayerBarAction {
    QString focusKey;
    OverlayIcon icon = OverlayIcon::none;
    QString label;
    std::function<void()> action;
    bool episodeNavigation = false;
};

struct PlayerBarFocusKeys {
    QString back;
    QString timeline;
    QString rewind;
    QString playPause;
    QString forward;
};
// The movie and episode player's keys.
PlayerBarFocusKeys vodBarFocusKeys();

struct PlayerControlBarInputs {
    QString title;
    std::optional<QString> secondLine;
    std::optional<QString> badge;
    std::optional<QString> hdrLabel;
    QPointer<SeekController> seekController;
    bool playing = false;
    std::function<void()> backAction;
    std::function<void()> playPauseAction;
    QList<PlayerBarAction> actions;
    PlayerBarFocusKeys focusKeys;
    // The measured height of the bottom panel, when it changes.
    std::function<void(double)> onSize;
    // False while the options overlay shows: no control takes the focus.
    bool enabled = true;
    // While the options overlay shows: the button that opened it, drawn in gold.
    std::optional<QString> activeActionKey;
};

// The glyph of the rewind or forward button for a seek step: numbered
// arrows for 5, 10 and 30 s, double triangles for any other step.
OverlayIcon seekStepIcon(int stepSeconds, bool forward);

// The control bar of the movie, episode and replay players, filling the
// screen: a back button at the top, and at the bottom the titles, the seek
// bar, the transport buttons, the seek hints and a row of action buttons.
// It keeps no state of its own: the player sets its inputs again whenever
// they change, and its controls keep their focus across that.
class PlayerControlBar final : public QWidget {
    Q_OBJECT

public:
    explicit PlayerControlBar(QWidget* parent = nullptr);
    ~PlayerControlBar() override;

    void setInputs(PlayerControlBarInputs inputs);
    const PlayerControlBarInputs& inputs() const { return m_inputs; }
    const VodBarMetrics& metrics() const { return m_metrics; }

    // What is shown, read by the players' tests.
    QStringList actionKeys() const;
    bool actionLabelsShown() const { return m_labelsShown; }
    bool showsSeekHints() const;
    SeekHintBar* hintBar() const { return m_hints; }
    SeekBar* seekBar() const { return m_seekBar; }
    FocusTile* button(const QString& focusKey) const;
    // The neighbour keys of a button: left, right, up, down.
    QStringList neighboursOf(const QString& focusKey) const;
    QString accessibleLabelOf(const QString& focusKey) const;
    OverlayIcon iconOf(const QString& focusKey) const;
    double titleFontSize() const;
    double bottomHeight() const { return m_bottomHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncControls();
    void relayout();
    void paintBar(QPainter& painter);
    KvTextStyle titleStyle() const;
    QString firstActionKey() const;

    PlayerControlBarInputs m_inputs;
    VodBarMetrics m_metrics;
    PlayerBarButton* m_back = nullptr;
    SeekBar* m_seekBar = nullptr;
    PlayerBarButton* m_rewind = nullptr;
    PlayerBarButton* m_playPause = nullptr;
    PlayerBarButton* m_forward = nullptr;
    SeekHintBar* m_hints = nullptr;
    OutlinedTextBadge* m_hdr = nullptr;
    QString m_hdrText;
    QList<PlayerBarButton*> m_actions;
    QPointer<SeekController> m_controller;
    bool m_labelsShown = true;
    double m_bottomHeight = -1;
    QRectF m_topShade, m_bottomShade, m_badgeBox, m_titleBox, m_secondBox, m_ruleBox;
    PaintCache m_picture;
};

} // namespace kvio
