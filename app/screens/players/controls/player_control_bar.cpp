/*
 * Lays out, wires and paints a full-screen layer of playback controls from one bundle of inputs.
 * setInputs stores the bundle, makes the seek bar and hint row for its seek controller, then runs
 * syncControls for keys, actions and focus neighbours and relayout for geometry, label fit and the
 * reported panel height. Buttons and seek bar are child widgets; the shades, title, badge, second
 * line and rule are painted by the bar itself from boxes that relayout leaves behind. The buttons
 * read sizes through a pointer to the bar's one m_metrics, which relayout refills. Until the first
 * setInputs there is no seek bar and relayout returns at once.
 */
#include "screens/players/controls/player_control_bar.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/players/controls/seek_bar.h"
#include "screens/players/controls/seek_hint_bar.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

// Sizes scale with the screen, but buttons, icons and the timeline have a floor that keeps them
// usable when it is small. At a scale of 0.5 the back button would be 34 and becomes 44, the seek
// buttons go from 42 to 44, and the play button keeps its 54. Gaps and paddings have no floor and
// go on shrinking.
VodBarMetrics vodBarMetricsOf(QSizeF screen) {
    VodBarMetrics m;
    const double s = uiScaleOf(screen);
    m.screen = screen;
    m.scale = s;
    m.compact = isCompactLayout(screen);
    m.shortScreen = isShortScreen(screen);
    m.edgeInsets = screenEdgePadding(screen);
    m.backButtonSize = std::max(68 * s, 44.0);
    m.seekButtonSize = std::max(84 * s, 44.0);
    m.playButtonSize = std::max(108 * s, 52.0);
    m.timelineHeight = std::max(72 * s, 44.0);
    m.actionPaddingH = 24 * s;
    m.actionIconSize = std::max(34 * s, 16.0);
    m.actionGap = 12 * s;
    m.actionSpacing = 16 * s;
    m.focusBorderWidth = std::max(5 * s, 2.0);
    m.labelStyle = KvTextStyle{kitFont(scaled(screen, 24), QFont::Medium), palette::kWhite, 1.1};
    // The kit's font draws its digits at one width: the times do not jitter as they count.
    m.timeStyle = KvTextStyle{kitFont(scaled(screen, 26), QFont::DemiBold), palette::kWhite};
    return m;
}

// The values are matched to the fields by position: back, timeline, rewind, play/pause, forward.
// All are strings, so a swapped pair would still compile and send the focus to the wrong control.
PlayerBarFocusKeys vodBarFocusKeys() {
    return PlayerBarFocusKeys{QStringLiteral("back_button"), QStringLiteral("vod_timeline"),
                              QStringLiteral("rewind_button"), QStringLiteral("play_pause_button"),
                              QStringLiteral("forward_button")};
}

OverlayIcon seekStepIcon(int stepSeconds, bool forward) {
    switch (stepSeconds) {
    case 5:
        return forward ? OverlayIcon::forward5 : OverlayIcon::replay5;
    case 10:
        return forward ? OverlayIcon::forward10 : OverlayIcon::replay10;
    case 30:
        return forward ? OverlayIcon::forward30 : OverlayIcon::replay30;
    default:
        return forward ? OverlayIcon::fastForward : OverlayIcon::fastRewind;
    }
}

// ---- buttons ----

// A focusable button of the bar, painted over the video from a kept picture.
class PlayerBarButton final : public FocusTile {
public:
    // The shape decides both outline and content: square and circle show an icon alone, action
    // shows an icon with an optional label beside it.
    enum class Shape { square, circle, action };

    PlayerBarButton(const QString& key, Shape shape, QWidget* parent) : FocusTile(key, parent), m_shape(shape) {
        setCursor(Qt::PointingHandCursor);
        // The handler is installed once and looks up m_action at the press, so setAction can
        // replace the action at any time without touching it.
        setOnSelect([this] {
            if (m_action) {
                // Called through a copy, because the action may lead to new inputs and so to
                // setAction, which would destroy the function object while it is still running.
                const auto action = m_action;
                action();
            }
        });
    }
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    // Keeps the metrics pointer without copying what it points to, so the metrics must outlive the
    // button; the bar passes its own member. iconShare is the icon's part of the shorter side and
    // has no effect on action buttons, whose icon size comes from the metrics.
    void setLook(OverlayIcon icon, const QString& label, bool labelShown, bool active, double iconShare,
                 const VodBarMetrics* metrics) {
        m_icon = icon;
        m_label = label;
        m_labelShown = labelShown;
        m_active = active;
        m_iconShare = iconShare;
        m_metrics = metrics;
        // Set even when the label is not drawn, so that an icon-only button still has a name for
        // assistive tools and for accessibleLabelOf.
        setAccessibleName(label);
        update();
    }
    OverlayIcon icon() const { return m_icon; }
    const QString& label() const { return m_label; }

protected:
    void focusedChanged(bool focused) override {
        FocusTile::focusedChanged(focused);
        update();
    }
    void paintTile(QPainter& painter, bool showFocus) override {
        // No look has been set yet, so there are no sizes to paint with.
        if (!m_metrics) {
            return;
        }
        const bool focused = showFocus || hasFocus();
        const VodBarMetrics& m = *m_metrics;
        // The key tells the cache which picture it holds: focus, active state, icon, label, scale
        // and font all change the result. The border width and paddings are not listed, since they
        // follow from the scale.
        const std::size_t key = qHashMulti(0, focused, m_active, m_labelShown, int(m_icon), m_label, m_iconShare,
                                           m.scale, m.labelStyle.font.key(), int(m_shape));
        m_picture.draw(painter, *this, key, [&](QPainter& p) { paint(p, focused); });
    }

private:
    void paint(QPainter& p, bool focused) {
        const VodBarMetrics& m = *m_metrics;
        p.setRenderHint(QPainter::Antialiasing);
        const double border = focused || m_active ? m.focusBorderWidth : 1;
        // A pen is centred on its path, so half of the border would fall outside the widget and be
        // cut off. Pulling the box in by half the width, 2.5 for a border of 5, keeps the whole
        // stroke inside.
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        // Focus fills the button with the accent and switches the content to the colour meant to
        // stand on it. An active button without focus keeps the dark fill and takes the accent for
        // edge and content only, so the two states can be told apart.
        QColor fill = focused ? palette::kAccent : QColor(20, 22, 28, 170);
        QColor edge = focused || m_active ? palette::kAccent : QColor(255, 255, 255, 56);
        QColor content = focused ? palette::kOnAccent : m_active ? palette::kAccent : palette::kWhite;
        if (m_shape == Shape::square) {
            // The back button: only its arrow and border turn gold.
            fill = QColor(20, 22, 28, 150);
            content = focused ? palette::kAccent : palette::kWhite;
        }
        p.setPen(QPen(edge, border));
        p.setBrush(fill);
        if (m_shape == Shape::circle) {
            p.drawEllipse(box);
        } else {
            p.drawRoundedRect(box, 10, 10);
        }
        if (m_shape != Shape::action || !m_labelShown) {
            // A round button of 108 with a share of 0.5 gets an icon of 54, centred in the box.
            const double side = m_shape == Shape::action ? m.actionIconSize : std::min(width(), height()) * m_iconShare;
            const QRectF iconBox(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
            drawOverlayIcon(p, m_icon, iconBox, content, layoutDirection() == Qt::RightToLeft);
            return;
        }
        const QRectF iconBox(box.left() + m.actionPaddingH, box.center().y() - m.actionIconSize / 2, m.actionIconSize,
                             m.actionIconSize);
        drawOverlayIcon(p, m_icon, iconBox, content, layoutDirection() == Qt::RightToLeft);
        // The label gets what is left between icon and right padding. At scale 1 the fixed parts
        // take 24 + 34 + 12 + 24 = 94, the same sum relayout uses to decide whether labels fit, so
        // both places have to change together.
        const double left = iconBox.right() + m.actionGap;
        drawStyledText(p, QRectF(left, box.top(), box.right() - m.actionPaddingH - left, box.height()), m_label,
                       m.labelStyle.withColor(content), Qt::AlignLeft | Qt::AlignVCenter);
    }

    Shape m_shape;
    std::function<void()> m_action;
    OverlayIcon m_icon = OverlayIcon::none;
    QString m_label;
    bool m_labelShown = false;
    bool m_active = false;
    double m_iconShare = 0.5;
    const VodBarMetrics* m_metrics = nullptr;
    PaintCache m_picture;
};

// ---- the bar ----

PlayerControlBar::PlayerControlBar(QWidget* parent) : QWidget(parent) {
    // The keys are empty here because they arrive with the inputs; syncControls fills them in. The
    // seek bar and hint row have to wait as well, since they need a controller when they are
    // constructed.
    m_back = new PlayerBarButton({}, PlayerBarButton::Shape::square, this);
    m_rewind = new PlayerBarButton({}, PlayerBarButton::Shape::circle, this);
    m_playPause = new PlayerBarButton({}, PlayerBarButton::Shape::circle, this);
    m_forward = new PlayerBarButton({}, PlayerBarButton::Shape::circle, this);
}

PlayerControlBar::~PlayerControlBar() = default;

void PlayerControlBar::setInputs(PlayerControlBarInputs inputs) {
    m_inputs = std::move(inputs);
    // The seek bar and hint row are tied to a controller at construction, so another controller
    // means new widgets. With the same one they stay, and the timeline keeps its focus when inputs
    // are set again.
    if (!m_seekBar || m_controller != m_inputs.seekController) {
        delete m_seekBar;
        delete m_hints;
        m_controller = m_inputs.seekController;
        m_seekBar = new SeekBar(m_controller, m_inputs.focusKeys.timeline, this);
        m_hints = new SeekHintBar(m_controller, this);
        // The hint row counts towards the panel's height, so its coming or going moves the rows
        // above it.
        connect(m_hints, &SeekHintBar::wantedChanged, this, [this] { relayout(); });
        // Qt leaves a child hidden when it is added to a parent that is already visible, so it has
        // to be shown by hand. The action buttons and the HDR badge need the same.
        if (isVisible()) {
            m_seekBar->show();
            m_hints->show();
        }
    }
    // This order matters: relayout walks m_actions and m_inputs.actions with one index and
    // measures m_hdr, and syncControls is what brings those in line with the new inputs.
    syncControls();
    relayout();
}

QString PlayerControlBar::firstActionKey() const {
    return m_inputs.actions.isEmpty() ? QString() : m_inputs.actions.first().focusKey;
}

// Gives the controls their keys, actions and focus map. Neighbours are passed as left, right, up,
// down, and a button's own key in a slot means that the focus stays put in that direction.
void PlayerControlBar::syncControls() {
    const PlayerBarFocusKeys& keys = m_inputs.focusKeys;
    // Read anew on each call, so a changed step setting reaches icons and names with the next
    // setInputs.
    const int step = readSeekStepSetting();
    const QString firstAction = firstActionKey();
    // Down from a transport button enters the action row at its first button, or stays where it is
    // when there is no row.
    const auto downOf = [&](const QString& self) { return firstAction.isEmpty() ? self : firstAction; };

    m_back->setFocusKey(keys.back);
    m_back->setAction(m_inputs.backAction);
    m_back->setLook(OverlayIcon::back, translate(u"common.back"), false, false, 0.46, &m_metrics);
    m_back->setNeighbours(keys.back, keys.back, keys.back, keys.timeline);

    m_seekBar->setFocusKey(keys.timeline);
    m_seekBar->setUpKey(keys.back);
    // Down from the timeline lands on play/pause, the middle of the transport row, although rewind
    // comes first from the left.
    m_seekBar->setDownKey(keys.playPause);
    m_seekBar->setActivate(m_inputs.playPauseAction);

    m_rewind->setFocusKey(keys.rewind);
    // The controller is checked at the press and not when the action is set, because it may have
    // been destroyed in between; the guarded pointer then reads null and the press does nothing.
    m_rewind->setAction([this] {
        // One step a press: no gathering, no hold.
        if (m_controller) {
            m_controller->seekByStep(false);
        }
    });
    m_rewind->setLook(seekStepIcon(step, false), translate(u"vod.rewind", {{"n", step}}), false, false, 0.48,
                      &m_metrics);
    m_rewind->setNeighbours(keys.rewind, keys.playPause, keys.timeline, downOf(keys.rewind));

    m_playPause->setFocusKey(keys.playPause);
    m_playPause->setAction(m_inputs.playPauseAction);
    // Icon and name tell what a press will do, so they show pause while playing and play while
    // paused.
    m_playPause->setLook(m_inputs.playing ? OverlayIcon::pause : OverlayIcon::play,
                         translate(m_inputs.playing ? u"vod.pause" : u"vod.play"), false, false, 0.5, &m_metrics);
    m_playPause->setNeighbours(keys.rewind, keys.forward, keys.timeline, downOf(keys.playPause));

    m_forward->setFocusKey(keys.forward);
    m_forward->setAction([this] {
        if (m_controller) {
            m_controller->seekByStep(true);
        }
    });
    m_forward->setLook(seekStepIcon(step, true), translate(u"vod.forward", {{"n", step}}), false, false, 0.48,
                       &m_metrics);
    m_forward->setNeighbours(keys.playPause, keys.forward, keys.timeline, downOf(keys.forward));

    // The action buttons, kept by key so that the focused one keeps its focus.
    QList<PlayerBarButton*> kept;
    // Going from keys a, b, c to b, c, d keeps the widgets of b and c, creates d and deletes a
    // further down. The keys within one list must differ, since two entries with one key would end
    // up sharing a single kept button.
    for (const PlayerBarAction& action : m_inputs.actions) {
        PlayerBarButton* button = nullptr;
        for (PlayerBarButton* old : m_actions) {
            if (old && old->focusKey() == action.focusKey) {
                button = old;
            }
        }
        if (!button) {
            button = new PlayerBarButton(action.focusKey, PlayerBarButton::Shape::action, this);
            if (isVisible()) {
                button->show();
            }
        }
        // Only the action is set here. Icon and label follow in relayout, because whether labels
        // show depends on the width.
        button->setAction(action.action);
        kept << button;
    }
    for (PlayerBarButton* old : m_actions) {
        if (!kept.contains(old)) {
            delete old;
        }
    }
    m_actions = kept;
    // m_actions now has the length and order of the inputs' list, so one index serves both. The
    // ends of the row point to themselves, up leads to play/pause from each button, and down
    // stays.
    for (int i = 0; i < m_actions.size(); ++i) {
        const QString& key = m_inputs.actions[i].focusKey;
        m_actions[i]->setNeighbours(i > 0 ? m_inputs.actions[i - 1].focusKey : key,
                                    i + 1 < m_actions.size() ? m_inputs.actions[i + 1].focusKey : key, keys.playPause,
                                    key);
    }

    // A missing label and an empty one both mean no badge. The widget is rebuilt only when its
    // text differs, as the text is handed over at construction.
    const QString hdr = m_inputs.hdrLabel.value_or(QString());
    if (hdr != m_hdrText) {
        delete m_hdr;
        m_hdr = nullptr;
        m_hdrText = hdr;
        if (!hdr.isEmpty()) {
            m_hdr = new OutlinedTextBadge(hdr, this);
            // The badge is only a display, so clicks on it go through to what lies beneath.
            m_hdr->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            if (isVisible()) {
                m_hdr->show();
            }
        }
    }
    // Qt disables children along with their parent, so this one call covers the buttons and the
    // seek bar.
    setEnabled(m_inputs.enabled);
    m_picture.clear();
    update();
}

// Depends on m_metrics for the compact case, so relayout refreshes the metrics before it asks for
// this style.
KvTextStyle PlayerControlBar::titleStyle() const {
    return KvTextStyle{kitFont(scaled(size(), m_metrics.compact ? 44 : 52), QFont::ExtraBold), palette::kWhite, 1.15};
}

double PlayerControlBar::titleFontSize() const {
    return titleStyle().font.pixelSize();
}

namespace {

// Used by relayout to measure the badge and by paintBar to draw it. Both need the same font and
// letter spacing, or the text would not match its box.
KvTextStyle badgeStyle(QSizeF screen) {
    QFont font = kitFont(scaled(screen, 19), QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return KvTextStyle{font, palette::kAccent};
}

KvTextStyle secondLineStyle(QSizeF screen) {
    return KvTextStyle{kitFont(scaled(screen, 24)), QColor(0xD0, 0xD4, 0xDB)};
}

} // namespace

void PlayerControlBar::resizeEvent(QResizeEvent*) {
    relayout();
}

void PlayerControlBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

// Works in two passes: it first measures the rows and adds up their heights, then anchors the
// panel to the bottom edge and places the rows from the top down. A gap in the sum has to appear
// again in the placing, otherwise the last row misses the bottom margin.
void PlayerControlBar::relayout() {
    if (!m_seekBar) {
        return;
    }
    m_metrics = vodBarMetricsOf(size());
    const VodBarMetrics& m = m_metrics;
    const double s = m.scale;
    const QMarginsF edge = m.edgeInsets;
    const double w = width();
    const double h = height();

    m_back->setGeometry(QRectF(edge.left(), edge.top(), m.backButtonSize, m.backButtonSize).toAlignedRect());
    m_topShade = QRectF(0, 0, w, edge.top() + m.backButtonSize + 40 * s);

    const double x0 = edge.left();
    const double W = std::max(0.0, w - edge.left() - edge.right());

    // Title row.
    double badgeW = 0, badgeH = 0;
    // The width is the text plus 12 * s of padding on either side and 2 spare pixels: at scale 1 a
    // text 60 wide gives a badge of 86. paintBar takes the same padding off again before it draws
    // the text.
    if (m_inputs.badge) {
        const KvTextStyle style = badgeStyle(size());
        badgeW = std::ceil(textWidth(*m_inputs.badge, style.font)) + 24 * s + 2;
        badgeH = std::ceil(style.font.pixelSize() * 1.2) + 8 * s;
    }
    QSizeF hdrSize;
    if (m_hdr) {
        hdrSize = m_hdr->sizeHint();
    }
    // The title takes what badge and HDR label leave over. With W = 1000, a badge of 86 and an HDR
    // label of 50 at scale 1 that is 1000 - 100 - 64 = 836. The lower limit of zero covers very
    // narrow windows.
    const double titleW = std::max(0.0, W - (badgeW > 0 ? badgeW + 14 * s : 0) -
                                            (m_hdr ? 14 * s + hdrSize.width() : 0));
    const KvTextStyle title = titleStyle();
    const QString titleText = m_inputs.title;
    const double titleH = styledTextHeight(titleText, title, titleW, 2);
    // The tallest item sets the row's height and the others are centred in it. Without an HDR
    // label hdrSize keeps Qt's invalid height of -1, which cannot win here.
    const double rowH = std::max({titleH, badgeH, hdrSize.height()});
    const double secondH =
        m_inputs.secondLine ? styledTextHeight(*m_inputs.secondLine, secondLineStyle(size()), W, 2) : 0;
    const double g = m.shortScreen ? 10 * s : 18 * s;
    const double gap2 = m.shortScreen ? 10 * s : 20 * s;
    const bool large = !m.compact;
    const bool hints = large && m_hints->isWanted();
    // The metrics go in before the row height is asked for, so that the height belongs to the
    // current screen.
    m_hints->setMetrics(m);
    const double hintsH = hints ? m_hints->rowHeight() : 0;
    const bool actions = !m_inputs.actions.isEmpty();
    // With scale 1, a large and not short screen, a title of 60, no second line, no hints and an
    // action row, this is 60 + 18 + 72 + 20 + 108 + 16 + 105 = 399. The 16 above the hints counts
    // on large screens even while they are hidden.
    const double content = rowH + (m_inputs.secondLine ? 2 * s + secondH : 0) + g + m.timelineHeight + gap2 +
                           m.playButtonSize + (large ? 16 * s + hintsH : 0) +
                           (actions ? g + 1 + g + m.backButtonSize : 0);
    const double panelTop = h - edge.bottom() - content;
    // The shade starts 70 * s above the panel and runs to the screen's foot, bottom margin
    // included. Its height is what onSize reports.
    m_bottomShade = QRectF(0, panelTop - 70 * s, w, h - (panelTop - 70 * s));

    double y = panelTop;
    m_badgeBox = badgeW > 0 ? QRectF(x0, y + (rowH - badgeH) / 2, badgeW, badgeH) : QRectF();
    m_titleBox = QRectF(x0 + (badgeW > 0 ? badgeW + 14 * s : 0), y, titleW, rowH);
    if (m_hdr) {
        m_hdr->setGeometry(
            QRectF(x0 + W - hdrSize.width(), y + (rowH - hdrSize.height()) / 2, hdrSize.width(), hdrSize.height())
                .toAlignedRect());
    }
    y += rowH;
    if (m_inputs.secondLine) {
        y += 2 * s;
        m_secondBox = QRectF(x0, y, W, secondH);
        y += secondH;
    } else {
        m_secondBox = QRectF();
    }
    y += g;
    m_seekBar->setMetrics(m);
    // The seek bar's widget is taller than its timeline, to have room for a label above it. The
    // extra height reaches upwards over the gap, so y moves on by the timeline's height alone.
    const double headroom = m_seekBar->labelHeadroom();
    m_seekBar->setGeometry(QRectF(x0, y - headroom, W, headroom + m.timelineHeight).toAlignedRect());
    y += m.timelineHeight + gap2;

    // Two seek buttons, the play button and two gaps of 36: at scale 1 this is 168 + 108 + 72 =
    // 348, so with W = 1000 the group starts 326 from the left margin.
    const double transport = 2 * m.seekButtonSize + m.playButtonSize + 2 * 36 * s;
    double tx = x0 + (W - transport) / 2;
    // Places the buttons from left to right and centres each on the play button's height: a seek
    // button of 84 beside a play button of 108 sits 12 lower.
    const auto placeRound = [&](QWidget* button, double size) {
        button->setGeometry(QRectF(tx, y + (m.playButtonSize - size) / 2, size, size).toAlignedRect());
        tx += size + 36 * s;
    };
    placeRound(m_rewind, m.seekButtonSize);
    placeRound(m_playPause, m.playButtonSize);
    placeRound(m_forward, m.seekButtonSize);
    y += m.playButtonSize;

    m_hints->setVisible(hints);
    if (large) {
        y += 16 * s;
        m_hints->setGeometry(QRectF(x0, y, W, hintsH).toAlignedRect());
        y += hintsH;
    }

    m_ruleBox = QRectF();
    if (actions) {
        y += g;
        m_ruleBox = QRectF(x0, y, W, 1);
        y += 1 + g;
        // Labels show only when every labelled button's label fits; else all drop together.
        const int total = int(m_inputs.actions.size());
        int labelled = 0;
        for (const PlayerBarAction& action : m_inputs.actions) {
            labelled += action.episodeNavigation ? 0 : 1;
        }
        // Episode buttons have a fixed width and the labelled ones share the rest equally. With W
        // = 1000, scale 1 and five buttons, two of them for episodes, that is (1000 - 136 - 64) /
        // 3, about 266.
        const double share =
            labelled > 0
                ? (W - (total - labelled) * m.backButtonSize - m.actionSpacing * (total - 1)) / labelled
                : 0;
        m_labelsShown = labelled > 0;
        for (const PlayerBarAction& action : m_inputs.actions) {
            if (!action.episodeNavigation &&
                2 * m.actionPaddingH + m.actionIconSize + m.actionGap +
                        std::ceil(textWidth(action.label, m.labelStyle.font)) >
                    share) {
                m_labelsShown = false;
            }
        }
        double ax = x0;
        for (int i = 0; i < m_actions.size(); ++i) {
            const PlayerBarAction& action = m_inputs.actions[i];
            // In a narrow window the share can become tiny or negative, so a button is at least as
            // wide as it is high.
            const double bw = action.episodeNavigation ? m.backButtonSize : std::max(share, m.backButtonSize);
            m_actions[i]->setGeometry(QRectF(ax, y, bw, m.backButtonSize).toAlignedRect());
            // Done here because m_labelsShown has just been settled. Without an active key the
            // comparison is false for each button, as an empty optional equals no string.
            m_actions[i]->setLook(action.icon, action.label, m_labelsShown && !action.episodeNavigation,
                                  m_inputs.activeActionKey == action.focusKey, 1, &m_metrics);
            ax += bw + m.actionSpacing;
        }
    }
    m_picture.clear();
    update();

    const double bottom = m_bottomShade.height();
    // Half a pixel of tolerance keeps rounding from causing reports, and the initial -1 makes the
    // first layout report. The height is stored before the call, so a callback that leads back
    // here with the same height does not report it twice.
    if (std::abs(bottom - m_bottomHeight) > 0.5) {
        m_bottomHeight = bottom;
        if (m_inputs.onSize) {
            m_inputs.onSize(bottom);
        }
    }
}

void PlayerControlBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The key covers the texts and part of the title box. Other changes, such as to the shades or
    // the rule, rely on the clearing of the picture in relayout and syncControls.
    const std::size_t key = qHashMulti(0, m_inputs.title, m_inputs.secondLine.value_or(QString()),
                                       m_inputs.badge.value_or(QString()), m_titleBox.top(), m_titleBox.width());
    m_picture.draw(painter, *this, key, [this](QPainter& p) { paintBar(p); });
}

// Measures nothing itself, so the boxes and metrics from relayout must be current. An empty box
// means that its part is not drawn.
void PlayerControlBar::paintBar(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const VodBarMetrics& m = m_metrics;
    const double s = m.scale;
    // Black at 70 % fading down at the top; at the foot, through 65 % to 90 %.
    paintOverlayShades(p, m_topShade, 179, m_bottomShade, 166);

    if (m_inputs.badge && !m_badgeBox.isEmpty()) {
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.2);
        p.setPen(QPen(palette::kAccent, 1));
        p.setBrush(fill);
        // The half-pixel inset puts the one-pixel border on whole pixels instead of smearing it
        // over two.
        p.drawRoundedRect(m_badgeBox.adjusted(0.5, 0.5, -0.5, -0.5), 5 * s, 5 * s);
        drawStyledText(p, m_badgeBox.adjusted(12 * s, 4 * s, -12 * s, -4 * s), *m_inputs.badge, badgeStyle(size()),
                       Qt::AlignCenter, 2);
    }
    const KvTextStyle title = titleStyle();
    // A soft shadow under the title.
    drawStyledText(p, m_titleBox.translated(0, std::max(1.0, 2 * s)), m_inputs.title,
                   title.withColor(QColor(0, 0, 0, 140)), Qt::AlignLeft | Qt::AlignVCenter, 2);
    drawStyledText(p, m_titleBox, m_inputs.title, title, Qt::AlignLeft | Qt::AlignVCenter, 2);
    if (m_inputs.secondLine && !m_secondBox.isEmpty()) {
        drawStyledText(p, m_secondBox, *m_inputs.secondLine, secondLineStyle(size()), Qt::AlignLeft | Qt::AlignTop,
                       2);
    }
    if (!m_ruleBox.isEmpty()) {
        p.fillRect(m_ruleBox, QColor(255, 255, 255, 38));
    }
}

QStringList PlayerControlBar::actionKeys() const {
    QStringList keys;
    for (const PlayerBarAction& action : m_inputs.actions) {
        keys << action.focusKey;
    }
    return keys;
}

// Uses the same condition as relayout does for the row's visibility, so the two must stay alike.
// The hint row is null before the first setInputs.
bool PlayerControlBar::showsSeekHints() const {
    return m_hints && !m_metrics.compact && m_hints->isWanted();
}

// Looks through the fixed controls first and then the action row. The seek bar may not exist yet,
// hence the null check; an unknown key gives null, which the lookups below turn into empty
// results.
FocusTile* PlayerControlBar::button(const QString& focusKey) const {
    for (FocusTile* tile : {static_cast<FocusTile*>(m_back), static_cast<FocusTile*>(m_seekBar),
                            static_cast<FocusTile*>(m_rewind), static_cast<FocusTile*>(m_playPause),
                            static_cast<FocusTile*>(m_forward)}) {
        if (tile && tile->focusKey() == focusKey) {
            return tile;
        }
    }
    for (PlayerBarButton* button : m_actions) {
        if (button->focusKey() == focusKey) {
            return button;
        }
    }
    return nullptr;
}

QString PlayerControlBar::accessibleLabelOf(const QString& focusKey) const {
    FocusTile* tile = button(focusKey);
    return tile ? tile->accessibleName() : QString();
}

// A side without a neighbour becomes an empty string, so a known key gives four entries in fixed
// positions and an unknown one an empty list.
QStringList PlayerControlBar::neighboursOf(const QString& focusKey) const {
    FocusTile* tile = button(focusKey);
    if (!tile) {
        return {};
    }
    return {tile->leftKey().value_or(QString()), tile->rightKey().value_or(QString()),
            tile->upKey().value_or(QString()), tile->downKey().value_or(QString())};
}

// The seek bar is a FocusTile but not a PlayerBarButton, so the cast gives null for it, as it does
// for an unknown key, and both end as no icon.
OverlayIcon PlayerControlBar::iconOf(const QString& focusKey) const {
    auto* tile = dynamic_cast<PlayerBarButton*>(button(focusKey));
    return tile ? tile->icon() : OverlayIcon::none;
}

} // namespace kvio

#include "moc_player_control_bar.cpp"
