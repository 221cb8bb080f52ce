/*
 * Builds the preview column of the Live screen: the picture box, the title row with its two
 * buttons, and the guide strip, inside a scroll area. The channel and playback state lives in the
 * LiveSection; the widgets listen to its signals and read the state again in refresh() instead of
 * keeping copies of it. LivePreviewColumn::placeChildren() divides the space, and the picture box
 * and title row then place their own children when resized. The picture widget comes from the
 * preview player and is handed back when the box goes away.
 */
#include "screens/live/live_preview_pane.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/playback_errors.h"
#include "screens/live/live_channel_column.h"
#include "screens/live/live_guide_strip.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_section.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/marquee_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// Multiplies by the scale itself, unlike the pick() inside LiveLayoutMetrics, so pass the design
// size 24 and not 24 * scale.
double pick(const LiveLayoutMetrics& m, double scaledSize, double compactSize) {
    return m.scaledLayout ? scaledSize * m.scale : compactSize;
}

// A missing or empty "title" falls through to "name"; with neither the result is empty.
QString channelName(const UiRow& channel) {
    for (const char* key : {"title", "name"}) {
        const QString text = channel.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// Compares ids, so two rows of one channel match even if other fields differ. A missing channel
// matches nothing, not even another missing one.
bool sameChannel(const std::optional<UiRow>& a, const std::optional<UiRow>& b) {
    return a && b && channelIdOf(*a) == channelIdOf(*b);
}

} // namespace

// ---------------------------------------------------------------------------

PreviewButton::PreviewButton(QString focusKey, KitIcon icon, QWidget* parent)
    : FocusTile(std::move(focusKey), parent), m_icon(icon) {}

void PreviewButton::setIcon(KitIcon icon) {
    if (icon != m_icon) {
        m_icon = icon;
        update();
    }
}

void PreviewButton::setFullScreenGlyph(bool on) {
    m_fullScreenGlyph = on;
    update();
}

void PreviewButton::paintGlyph(QPainter& p, const QRectF& box, const QColor& ink) const {
    if (!m_fullScreenGlyph) {
        drawKitIcon(p, m_icon, box, ink);
        return;
    }
    // The caller goes on drawing with the same painter, so the pen and brush set here are undone
    // at the end.
    p.save();
    // A tenth of the icon, at least 1.5 pixels: a 28-pixel icon gets a 2.8 stroke.
    const double w = std::max(1.5, box.width() / 10);
    p.setPen(QPen(ink, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Leaves the middle 70 percent for the four brackets: from 28 pixels 19.6 remain, and each arm
    // is 6.86 long.
    const QRectF r = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15, -box.height() * 0.15);
    const double arm = r.width() * 0.35;
    for (const QPointF& corner : {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}) {
        // Turns each arm towards the inside of the box. The exact comparison works because the
        // corners are taken from the same rectangle.
        const double dx = corner.x() == r.left() ? arm : -arm;
        const double dy = corner.y() == r.top() ? arm : -arm;
        p.drawPolyline(QPolygonF{corner + QPointF(dx, 0), corner, corner + QPointF(0, dy)});
    }
    p.restore();
}

void PreviewButton::setActive(bool active) {
    if (active != m_active) {
        m_active = active;
        update();
    }
}

// The accessible name is set even when the label is not shown, so an icon-only button still has
// one. An empty label counts as not shown.
void PreviewButton::setLabel(const QString& label, bool visible) {
    m_label = label;
    m_labelShown = visible && !label.isEmpty();
    setAccessibleName(label);
    update();
}

// Shared with PreviewTitleRow, which measures the label before deciding whether to show it; both
// must use the same font.
KvTextStyle PreviewButton::labelStyle(const LiveLayoutMetrics& m) {
    return spacedTextStyle(m.scaleText(pick(m, 24, 11.5)), QFont::Bold, palette::kWhite);
}

// Without a label the button is a square. With one, padding, icon, gap, text and padding add up:
// at scale 1 a 100-pixel text gives 18 + 28 + 9.6 + 100 + 18 = 173.6, rounded up plus 2 is 176.
// paintTile() uses the same spacing.
double PreviewButton::wantedWidth() const {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    if (!m_labelShown) {
        return m.previewButtonSize;
    }
    const double g = pick(m, 24, 8);
    const double w = 0.75 * g + m.previewButtonSize / 2 + 0.4 * g + textWidth(m_label, labelStyle(m).font) + 0.75 * g;
    // Whole pixels of slack keep the eliding of the measured label away.
    return std::max(m.previewButtonSize, std::ceil(w) + 2);
}

void PreviewButton::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height makes a circle of the square button and a pill of the one with a label.
    const double radius = box.height() / 2;
    p.setPen(QPen(showFocus ? palette::kAccent : palette::kBorder, 1));
    p.setBrush(showFocus ? palette::kAccent : palette::kSurface);
    p.drawRoundedRect(box, radius, radius);
    // Focus is checked before the active state because the focused fill is the accent colour, on
    // which an accent-coloured glyph would vanish.
    const QColor ink = showFocus ? palette::kOnAccent : (m_active ? palette::kAccent : palette::kWhite);
    const double icon = m.previewButtonSize / 2;
    if (!m_labelShown) {
        paintGlyph(p, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon), ink);
        return;
    }
    const double g = pick(m, 24, 8);
    const KvTextStyle style = labelStyle(m).withColor(ink);
    const double textW = textWidth(m_label, style.font);
    // If the button was given less than wantedWidth(), the content is cut to the inner width, so
    // the centred group keeps its padding and the text box below takes the loss.
    const double content = std::min(box.width() - 1.5 * g, icon + 0.4 * g + textW);
    double x = box.center().x() - content / 2;
    paintGlyph(p, QRectF(x, box.center().y() - icon / 2, icon, icon), ink);
    x += icon + 0.4 * g;
    drawStyledText(p, QRectF(x, box.top(), std::max(0.0, box.right() - 0.75 * g - x), box.height()), m_label, style,
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// ---------------------------------------------------------------------------

// Draws the text layers above the picture.
class PreviewVideoBox::Overlay final : public QWidget {
public:
    explicit Overlay(PreviewVideoBox* box) : QWidget(box), m_box(box) {
        // The overlay covers the whole box, so without this it would take the mouse events meant
        // for what lies below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
        const QString centre = m_box->centreText();
        if (!centre.isEmpty()) {
            const double pad = pick(m, 24, 8);
            // With no channel in preview the text is a hint and drawn grey; a failure message is
            // white.
            const bool hint = !m_box->m_section.previewState().previewChannel();
            drawStyledText(p, QRectF(rect()).adjusted(pad, pad, -pad, -pad), centre,
                           spacedTextStyle(m.scaleText(pick(m, 30, 13.5)), QFont::Normal,
                                           hint ? palette::kTextCaption : palette::kWhite),
                           Qt::AlignCenter, 3);
        }
        const QString playing = m_box->playingText();
        if (!playing.isEmpty()) {
            const double inset = m.previewOverlayInset;
            const KvTextStyle style =
                spacedTextStyle(m.scaleText(m.previewOverlayTextSize), QFont::Normal, palette::kWhite);
            const double textH = m.scaledLineHeight(m.previewOverlayTextSize);
            const double maxW = std::max(0.0, width() - 2 * inset - 2 * m.previewOverlayPadH);
            // The dark label fits its text but stops at the room between the insets; a longer name
            // is held to one line within that width.
            const double textW = std::min(maxW, std::ceil(textWidth(playing, style.font)) + 1);
            const double boxH = textH + 2 * m.previewOverlayPadV;
            // Measured up from the bottom left corner. On compact screens the label is 12 + 2 * 2
            // = 16 high and ends 6 pixels above the edge.
            const QRectF box(inset, height() - inset - boxH, textW + 2 * m.previewOverlayPadH, boxH);
            const double r = pick(m, 6, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, int(0.7 * 255)));
            p.drawRoundedRect(box, r, r);
            drawStyledText(p, box.adjusted(m.previewOverlayPadH, m.previewOverlayPadV, -m.previewOverlayPadH,
                                           -m.previewOverlayPadV),
                           playing, style, Qt::AlignLeft | Qt::AlignVCenter, 1);
        }
    }

private:
    PreviewVideoBox* m_box;
};

PreviewVideoBox::PreviewVideoBox(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    m_overlay = new Overlay(this);
    m_spinner = new LiveSpinner(this);
    m_spinner->hide();
    connect(&section.previewState(), &LivePreviewState::previewChannelChanged, this, [this] { refresh(); });
    connect(&section.previewState(), &LivePreviewState::playbackStatusChanged, this, [this] { refresh(); });
    // The focused channel affects just the overlay's "playing" text, so repainting the overlay is
    // enough.
    connect(&section.channelState(), &LiveChannelState::focusedChannelChanged, m_overlay,
            qOverload<>(&QWidget::update));
    refresh();
}

// Qt deletes a widget's children with it, so the picture has to be detached first. The parent
// check leaves it alone if another box has already taken it over.
PreviewVideoBox::~PreviewVideoBox() {
    // The picture outlives this box: the next one shows the same surface.
    if (m_video && m_video->parentWidget() == this) {
        m_video->hide();
        m_video->setParent(nullptr);
    }
}

QWidget* PreviewVideoBox::videoView() const {
    return videoShown() ? m_video.data() : nullptr;
}

// Asks whether the picture itself was hidden, not whether it is on screen, so the answer does not
// depend on the column being shown.
bool PreviewVideoBox::videoShown() const {
    return m_video && !m_video->isHidden();
}

bool PreviewVideoBox::spinnerShown() const {
    return !m_spinner->isHidden();
}

// No previewed channel comes first, then a failure, where a refused certificate has its own
// message. In the other phases the text is empty and the picture stays clear.
QString PreviewVideoBox::centreText() const {
    if (!m_section.previewState().previewChannel()) {
        return translate(u"live.preview_tap");
    }
    if (m_section.previewState().playbackStatus().phase == LivePlaybackPhase::failed) {
        if (m_section.previewState().playbackStatus().kind == QLatin1String(kTlsCertificateFailure)) {
            return translate(u"player.certificate_refused");
        }
        return translate(u"player.channel_unavailable");
    }
    return {};
}

// Names the playing channel once the focus has moved to a different one; while both are the same,
// the title row already shows the name.
QString PreviewVideoBox::playingText() const {
    const auto& preview = m_section.previewState().previewChannel();
    const auto& focused = m_section.channelState().focusedChannel();
    if (!preview || !focused || sameChannel(preview, focused)) {
        return {};
    }
    return translate(u"live.playing", {{QStringLiteral("name"), channelName(*preview)}});
}

// Brings the picture, spinner and badge in line with the current state. It can be called at any
// time and repeatedly, since it creates just what is missing.
void PreviewVideoBox::refresh() {
    const bool previewing = bool(m_section.previewState().previewChannel());
    if (previewing && m_section.previewState().previewPlayer() && !m_video) {
        m_video = m_section.previewState().previewPlayer()->previewVideoView();
        if (m_video) {
            // Changing the parent hides a widget, so the setVisible() call below has to come after
            // this.
            m_video->setParent(this);
        }
    }
    if (m_video) {
        // The picture is hidden, not given up, when the preview ends or is suspended, so the same
        // widget can be shown again.
        m_video->setVisible(previewing && m_section.previewState().previewPlayer() &&
                            m_section.previewState().playbackStatus().phase != LivePlaybackPhase::suspended);
    }
    const LivePlaybackPhase phase = m_section.previewState().playbackStatus().phase;
    m_spinner->setVisible(previewing && (phase == LivePlaybackPhase::opening || phase == LivePlaybackPhase::buffering ||
                                         phase == LivePlaybackPhase::reconnecting));
    // The badge is made with the first preview and afterwards just shown or hidden.
    if (previewing && !m_badge) {
        m_badge = new LiveBadge(liveLayoutMetricsOf(this).previewBadgeSize, true, this);
    }
    if (m_badge) {
        m_badge->setVisible(previewing);
    }
    // A picture or badge added above has no geometry or stacking place yet.
    placeChildren();
    m_overlay->update();
    update();
}

void PreviewVideoBox::resizeEvent(QResizeEvent*) {
    if (m_badge && m_badge->property("size").toDouble() != liveLayoutMetricsOf(this).previewBadgeSize) {
        delete std::exchange(m_badge, nullptr);
        refresh();
        return;
    }
    placeChildren();
}

void PreviewVideoBox::placeChildren() {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const double radius = pick(m, 14, 8);
    if (m_video) {
        m_video->setGeometry(rect());
        // The rounded background drawn by paintEvent() does not clip a child widget, so the
        // picture is cut to the same corners with a mask.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        m_video->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    m_spinner->setGeometry(rect());
    m_overlay->setGeometry(rect());
    if (m_badge) {
        m_badge->setProperty("size", m.previewBadgeSize);
        const QSize hint = m_badge->sizeHint();
        m_badge->setGeometry(int(m.previewOverlayInset), int(m.previewOverlayInset), hint.width(), hint.height());
        m_badge->raise();
    }
    // The raise order sets the stacking: picture at the bottom, then badge, spinner and overlay,
    // so texts stay readable above the rest.
    m_spinner->raise();
    m_overlay->raise();
}

// The black ground shows whenever the picture is hidden. Its radius must stay equal to the mask's
// in placeChildren(), or the corners would not line up.
void PreviewVideoBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const double radius = pick(m, 14, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

// ---------------------------------------------------------------------------

PreviewTitleRow::PreviewTitleRow(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    // The size given here is a placeholder; placeChildren() sets the real style from the metrics.
    m_name = new MarqueeText({}, spacedTextStyle(15, QFont::Bold, palette::kWhite), this);
    m_favorite = new PreviewButton(QStringLiteral("live_preview_fav"), KitIcon::heartOutline, this);
    m_full = new PreviewButton(QStringLiteral("live_preview_full"), KitIcon::none, this);
    m_full->setFullScreenGlyph(true);
    // The buttons refer to each other by focus key, so these strings must match the ones passed to
    // the constructors above.
    m_favorite->setNeighbours(std::nullopt, QStringLiteral("live_preview_full"), QStringLiteral("tab_1"),
                              QStringLiteral("live_preview_fav"));
    m_full->setNeighbours(QStringLiteral("live_preview_fav"), QStringLiteral("live_preview_full"),
                          QStringLiteral("tab_1"), QStringLiteral("live_preview_full"));
    // The handlers hold a guarded pointer, so a call after the section is destroyed does nothing.
    QPointer<LiveSection> guarded(&section);
    m_favorite->setOnDirection([guarded](const QString& direction) {
        // Just "left" is handled here; for the other directions the handler returns false.
        if (!guarded || direction != QLatin1String("left")) {
            return false;
        }
        // Back to the row the list was on.
        FocusListController& list = guarded->channelState().channelList();
        list.selectListIndex(list.selectedIndex());
        return true;
    });
    // Reads the focused channel at the moment of the press, so the button acts on the channel then
    // shown and does nothing without one.
    m_favorite->setOnSelect([guarded] {
        if (guarded && guarded->channelState().focusedChannel()) {
            startDetached(
                guarded->favoritesState().toggleLiveChannelFavorite(*guarded->channelState().focusedChannel()));
        }
    });
    m_full->setOnSelect([guarded] {
        if (guarded && guarded->channelState().focusedChannel()) {
            startDetached(guarded->previewState().openLiveFullScreen(*guarded->channelState().focusedChannel()));
        }
    });
    connect(&section.channelState(), &LiveChannelState::focusedChannelChanged, this, [this] { refresh(); });
    // Focus entering or leaving the channel list changes no text, but the refresh restarts the
    // marquee.
    connect(&section.channelState(), &LiveChannelState::channelListFocusedChanged, this, [this] { refresh(); });
    connect(&section.context().rowState(), &ChannelRowState::favoriteIdsChanged, this, [this] { refresh(); });
    refresh();
}

bool PreviewTitleRow::isEmptyRow() const {
    return !m_section.channelState().focusedChannel();
}

QString PreviewTitleRow::nameText() const {
    return m_section.channelState().focusedChannel() ? channelName(*m_section.channelState().focusedChannel())
                                                     : QString();
}

void PreviewTitleRow::refresh() {
    const bool empty = isEmptyRow();
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_favorite), static_cast<QWidget*>(m_full)}) {
        w->setVisible(!empty);
    }
    if (m_logo) {
        m_logo->setVisible(!empty);
    }
    // Everything below dereferences the focused channel, so an empty row has to stop here, after
    // its children are hidden.
    if (empty) {
        return;
    }
    const UiRow channel = *m_section.channelState().focusedChannel();
    const bool favorite = m_section.favoritesState().favoriteIds().contains(channelIdOf(channel));
    m_favorite->setIcon(favorite ? KitIcon::heart : KitIcon::heartOutline);
    m_favorite->setActive(favorite);
    // Passed as not visible: the text serves as the accessible name and changes with the favourite
    // state, while the button stays a plain icon.
    m_favorite->setLabel(translate(favorite ? u"fav.remove" : u"fav.add"), false);
    // A new text restarts the marquee, so it follows the list's focus.
    m_name->setText(QString());
    m_name->setText(channelName(channel));
    // Comes after the name is set because the placement measures that text.
    placeChildren();
}

void PreviewTitleRow::resizeEvent(QResizeEvent*) {
    placeChildren();
}

// Works from the right edge inwards: full-screen button, favourite button, and then the name gets
// what is left beside the logo.
void PreviewTitleRow::placeChildren() {
    if (isEmptyRow()) {
        return;
    }
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const UiRow channel = *m_section.channelState().focusedChannel();
    const std::optional<QString> url = channelLogoUrl(channel);
    // The logo is rebuilt just when its address or width has changed, so an ordinary refresh keeps
    // the loaded one. Two channels without an address compare equal and share the fallback.
    if (!m_logo || m_logoFor != url || m_logo->width() != int(std::lround(m.previewLogoWidth))) {
        delete m_logo;
        m_logo = new PosterWithFallback(url, m.previewLogoWidth, m.previewLogoHeight, this);
        m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_logoFor = url;
        // A child created after its parent is on screen starts hidden, so it needs an explicit
        // show().
        m_logo->show();
    }
    const double h = height();
    const double rowWidth = width();
    m_logo->setGeometry(QRectF(0, (h - m.previewLogoHeight) / 2, m.previewLogoWidth, m.previewLogoHeight).toRect());
    const KvTextStyle nameStyle = spacedTextStyle(m.scaleText(m.previewNameSize), QFont::Bold, palette::kWhite);
    m_name->setStyle(nameStyle);

    const QString label = translate(u"live.fullscreen");
    const double nameWidth = textWidth(m_name->text(), nameStyle.font);
    const double labelWidth = textWidth(label, PreviewButton::labelStyle(m).font);
    // Must run before wantedWidth() below, which depends on whether the label is shown.
    m_full->setLabel(label, fullScreenLabelFits(m, rowWidth, nameWidth, labelWidth));
    const double button = m.previewButtonSize;
    // The button may take up to 45 percent of the row but not less than its square size: a
    // 600-pixel row allows 270, so a wanted 176 is granted in full.
    const double fullWidth = std::min(std::max(button, 0.45 * rowWidth), m_full->wantedWidth());
    const double gap = pick(m, 16, 8);
    const double smallGap = pick(m, 12, 6);
    const double top = (h - button) / 2;
    const double fullLeft = rowWidth - fullWidth;
    // With that row at scale 1, the full-screen button starts at 424 and this one at 424 - 12 - 56
    // = 356. The name then runs from 112 to 340, which is 228 wide.
    const double favLeft = fullLeft - smallGap - button;
    m_full->setGeometry(QRectF(fullLeft, top, fullWidth, button).toRect());
    m_favorite->setGeometry(QRectF(favLeft, top, button, button).toRect());
    const double nameLeft = m.previewLogoWidth + gap;
    const double nameHeight = m.scaledLineHeight(m.previewNameSize);
    m_name->setGeometry(
        QRectF(nameLeft, (h - nameHeight) / 2, std::max(0.0, favLeft - gap - nameLeft), nameHeight).toRect());
}

// ---------------------------------------------------------------------------

LivePreviewColumn::LivePreviewColumn(LiveSection& section, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // placeChildren() sets the content size itself, which a resizable widget would have overridden
    // by the scroll area.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_content = new QWidget;
    m_video = new PreviewVideoBox(section, m_content);
    m_title = new PreviewTitleRow(section, m_content);
    m_strip = new GuideStrip(section, m_content);
    // The scroll area takes ownership of the content and, through it, of the three parts.
    setWidget(m_content);
    // The scroll area fills its widget by default; the page shows through.
    m_content->setAutoFillBackground(false);
}

void LivePreviewColumn::resizeEvent(QResizeEvent* event) {
    // The base class lays out the viewport first, and placeChildren() reads the viewport's size.
    QScrollArea::resizeEvent(event);
    placeChildren();
}

void LivePreviewColumn::placeChildren() {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const double W = viewport()->width();
    const double H = viewport()->height();
    const double gap = m.columnGap;
    // The gap is on the left side only, separating this column from its neighbour.
    const double inner = std::max(0.0, W - gap);
    m_layout = computePreviewLayout(m, H - m.frameTopPad - m.frameBottomPad, inner);
    // A picture with reduced height becomes narrower to stay 16:9 and is centred: height 180 gives
    // width 320 in a column of 500, with 90 free on each side.
    const double videoWidth = std::min(inner, m_layout.videoHeight * 16 / 9);
    // Reserves the offered description lines whether or not the programme has a description, so
    // the column keeps its layout when programmes change.
    const double stripHeight = nowCardHeight(m, m_layout.descriptionLines) + m.sectionGap + m.nextCardHeight;
    double y = m.frameTopPad;
    m_video->setGeometry(
        QRectF(gap + (inner - videoWidth) / 2, y + (m_layout.videoHeight - videoWidth * 9 / 16) / 2, videoWidth,
               videoWidth * 9 / 16)
            .toRect());
    y += m_layout.videoHeight + m.sectionGap;
    m_title->setGeometry(QRectF(gap, y, inner, m.previewTitleRowHeight).toRect());
    y += m.previewTitleRowHeight + m.sectionGap;
    m_strip->setGeometry(QRectF(gap, y, inner, stripHeight).toRect());
    m_strip->setDescriptionLines(m_layout.descriptionLines);
    y += stripHeight + m.frameBottomPad;
    setVerticalScrollBarPolicy(m_layout.scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // When scrolling, the content is as high as its parts; otherwise it is at least as high as the
    // viewport and fills it.
    m_content->resize(int(W), int(std::ceil(m_layout.scroll ? y : std::max(y, H))));
}

} // namespace kvio

#include "moc_live_preview_pane.cpp"
