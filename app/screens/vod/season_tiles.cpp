/*
 * Draws the widgets for choosing a season and an episode: season tiles, compact season chips, a
 * panel header and the episode cards. Texts are worked out when a widget is built or bound, and
 * painting uses just these stored values and the current look. An episode card is painted in three
 * layers: the card with its texts, the picture widget on top of it, and an overlay that calls back
 * into the card for whatever must lie over the picture. Its selection and focus feed two animated
 * values, whose changes repaint both the card and the overlay.
 */
#include "screens/vod/season_tiles.h"

#include "core/ui_texts.h"
#include "screens/home/home_layout.h"
#include "screens/vod/season_episodes.h"
#include "screens/vod/series_info.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/poster_image.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kvio {

namespace {

const QColor kOrange{0xF5, 0x8A, 0x1F};

// "N%" on a small pill: orange below 100, green at 100. Answers its width.
double paintPercentBadge(QPainter& p, QPointF at, double height, int percent, double scale) {
    const QFont font = kitFont(9 * scale, QFont::Bold);
    const QString text = QString::number(percent) + u'%';
    const double w = textWidth(text, font) + 10 * scale;
    QColor fill = percent >= 100 ? palette::kSuccess : kOrange;
    fill.setAlphaF(0.8f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The height passed in is that of the line the badge stands in, not of the badge, which is 14
    // units high and centred in that line.
    const QRectF box(at.x(), at.y() + (height - 14 * scale) / 2, w, 14 * scale);
    p.drawRoundedRect(box, 8 * scale, 8 * scale);
    drawStyledText(p, box, text, KvTextStyle{font, palette::kWhite, 0}, Qt::AlignCenter, 1);
    return w;
}

QColor dimmed() {
    QColor c = palette::kWhite;
    c.setAlphaF(0.7f);
    return c;
}

} // namespace

// Over the episode's picture: badges, the dim layer with the play icon and
// the focus border, which the picture would otherwise cover.
class EpisodeOverlay : public QWidget {
public:
    explicit EpisodeOverlay(EpisodeTile* tile) : QWidget(tile), m_tile(tile) {
        // The overlay covers the whole card, so without this it would take the clicks meant for
        // the tile.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_tile->paintOverlay(p);
    }

private:
    // Not owned: the tile is this widget's parent and deletes it.
    EpisodeTile* m_tile;
};

// Label and availability are read from the season once, here. A season whose data changes needs a
// new tile.
SeasonTile::SeasonTile(int index, QVariantMap season, double scale, QWidget* parent)
    : FocusTile(seasonKey(index), parent), m_index(index), m_label(seasonLabel(season)), m_scale(scale) {
    const SeasonAvailability availability = seasonAvailability(season);
    m_availability = availability.text;
    m_percent = availability.percent;
    setAccessibleName(m_label);
    // Full height always: a long list scrolls instead of squeezing its tiles.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SeasonTile::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

QSize SeasonTile::sizeHint() const {
    const double s = m_scale;
    // At scale 1 this is 8 + 24 + 41.6 + 8 = 81.6, rounded up to 82. paintTile uses 8 for the
    // outer and 24 for the inner margins and 17 + 8 + 15 for the two lines, 72 in all, so a change
    // to its spacing must be checked against this sum.
    return {int(180 * s), int(std::ceil(8 * s + 24 * s + (13 + 8 + 11) * 1.3 * s + 8 * s))};
}

void SeasonTile::paintTile(QPainter& p, bool showFocus) {
    const double s = m_scale;
    const QRectF box = QRectF(rect()).adjusted(8 * s, 4 * s, -8 * s, -4 * s);
    QColor fill = m_selected ? palette::kAccent : palette::kBorder;
    fill.setAlphaF(m_selected ? 0.16f : 0.5f);
    p.setBrush(fill);
    if (showFocus || m_selected) {
        // Focus wins over selection: a tile that is both has the white border and keeps the accent
        // fill.
        p.setPen(QPen(showFocus ? palette::kWhite : palette::kAccent, 2));
    } else {
        p.setPen(Qt::NoPen);
    }
    // A pen 2 wide reaches 1 to each side of its path, so the path is drawn in by 1 to keep the
    // border inside the box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8 * s, 8 * s);
    const QRectF inner = box.adjusted(12 * s, 12 * s, -12 * s, -12 * s);
    const double line1 = std::ceil(13 * s * 1.3);
    drawKitIcon(p, KitIcon::series, QRectF(inner.left(), inner.top() + (line1 - 18 * s) / 2, 18 * s, 18 * s),
                m_selected ? palette::kAccent : palette::kTextCaption);
    const KvTextStyle label{kitFont(13 * s, m_selected ? QFont::Bold : QFont::DemiBold),
                            m_selected ? palette::kWhite : dimmed(), 0};
    drawStyledText(p, QRectF(inner.left() + 26 * s, inner.top(), inner.width() - 26 * s, line1), m_label, label,
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
    const double y2 = inner.top() + line1 + 8 * s;
    const double line2 = std::ceil(11 * s * 1.3);
    const KvTextStyle small{kitFont(11 * s), m_selected ? palette::kAccent : palette::kTextCaption, 0};
    // The badge is placed behind the end of this text, so the width is measured instead of giving
    // the text the whole line.
    const double textW = std::min(inner.width(), textWidth(m_availability, small.font) + 2);
    drawStyledText(p, QRectF(inner.left(), y2, textW, line2), m_availability, small, Qt::AlignLeft | Qt::AlignVCenter,
                   1);
    if (m_percent) {
        paintPercentBadge(p, QPointF(inner.left() + textW + 6 * s, y2), line2, *m_percent, s);
    }
}

// The animated value calls update() through the lambda, so each step of the fade repaints the
// chip.
SeasonChip::SeasonChip(int index, QVariantMap season, QWidget* parent)
    : QWidget(parent), m_index(index), m_label(seasonLabel(season)), m_selectedness([this] { update(); }) {
    setObjectName(QStringLiteral("season_chip_") + QString::number(index));
    const SeasonAvailability availability = seasonAvailability(season);
    m_availability = availability.text;
    m_percent = availability.percent;
    setCursor(Qt::PointingHandCursor);
}

void SeasonChip::setSelected(bool selected) {
    if (selected != m_selected) {
        // The flag changes at once while the colours follow the animation, so the label turns bold
        // at the start of the fade.
        m_selected = selected;
        // A chip that is not on screen yet takes its look at once.
        m_selectedness.setTarget(selected ? 1 : 0, kSeasonLookChange, isVisible());
        update();
    }
}

QSize SeasonChip::sizeHint() const {
    // The label is measured in bold even when the chip is not selected, so that selecting it does
    // not ask for more room. 32 is the 16 on both sides; 6 + 34 is the gap and the room kept for
    // the percent badge.
    const double w = 32 + textWidth(m_label, kitFont(13, QFont::Bold)) + 8 + textWidth(m_availability, kitFont(11)) +
                     (m_percent ? 6 + 34 : 0);
    return {int(std::ceil(w)), 36};
}

void SeasonChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 pixel pen fully inside the widget, where its outer half
    // would otherwise be cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double t = m_selectedness.value();
    // The thin border fades into the accent fill of the selected chip.
    p.setBrush(mixColors(palette::kSurface, palette::kAccent, t));
    p.setPen(QPen(mixColors(palette::kBorder, palette::kAccent, t), 1));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QColor text = mixColors(palette::kTextBody, palette::kOnAccent, t);
    const QFont labelFont = kitFont(13, m_selected ? QFont::Bold : QFont::Medium);
    const double labelW = textWidth(m_label, labelFont) + 1;
    drawStyledText(p, QRectF(16, 0, labelW, height()), m_label, KvTextStyle{labelFont, text, 0},
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
    const QFont smallFont = kitFont(11);
    const double smallW = textWidth(m_availability, smallFont) + 1;
    drawStyledText(p, QRectF(16 + labelW + 8, 0, smallW, height()), m_availability, KvTextStyle{smallFont, text, 0},
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
    if (m_percent) {
        // The chip's full height is passed as the line height, which centres the badge: at 36 high
        // it starts at (36 - 14) / 2 = 11.
        paintPercentBadge(p, QPointF(16 + labelW + 8 + smallW + 6, 0), height(), *m_percent, 1);
    }
}

void SeasonChip::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the chip does not count, so a press can be called off by moving away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped(m_index);
    }
}

SeasonsPanelHeader::SeasonsPanelHeader(KitIcon icon, double scale, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_scale(scale) {}

// Without a count the pill is left out and the title gets its room.
void SeasonsPanelHeader::setTitle(const QString& title, std::optional<int> count) {
    m_title = title;
    m_count = count;
    update();
}

QSize SeasonsPanelHeader::sizeHint() const {
    // The content is as high as the taller of the 20 unit icon and the title line of 19.5, plus 12
    // above and below. The last 1 is the separator line, which is not scaled. Scale 1 gives 45.
    return {200, int(std::ceil(24 * m_scale + std::max(20.0, 15 * 1.3) * m_scale + 1))};
}

void SeasonsPanelHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = m_scale;
    // The extra 1 at the bottom keeps the content off the separator line.
    const QRectF inner = QRectF(rect()).adjusted(14 * s, 12 * s, -14 * s, -12 * s - 1);
    drawKitIcon(p, m_icon, QRectF(inner.left(), inner.center().y() - 10 * s, 20 * s, 20 * s), palette::kAccent);
    const QFont font = kitFont(15 * s, QFont::Bold);
    double x = inner.left() + 28 * s;
    const double countW = m_count ? textWidth(QString::number(*m_count), kitFont(11 * s, QFont::Bold)) + 14 * s : 0;
    // The count pill is measured first, and the title may take what is left. A long title is
    // therefore shortened instead of pushing the pill out of the header.
    const double titleW = std::min(inner.right() - x - countW - 8 * s, textWidth(m_title, font) + 1);
    drawStyledText(p, QRectF(x, inner.top(), titleW, inner.height()), m_title, KvTextStyle{font, palette::kWhite, 0},
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
    if (m_count) {
        x += titleW + 8 * s;
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.2f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const QRectF pill(x, inner.center().y() - 9 * s, countW, 18 * s);
        p.drawRoundedRect(pill, 9 * s, 9 * s);
        drawStyledText(p, pill, QString::number(*m_count),
                       KvTextStyle{kitFont(11 * s, QFont::Bold), palette::kAccent, 0}, Qt::AlignCenter, 1);
    }
    p.fillRect(QRectF(0, height() - 1, width(), 1), palette::kBorder);
}

// The card starts without a focus key or content; bind() supplies both and can be called again for
// another episode. Both animated values report to repaintLook.
EpisodeTile::EpisodeTile(QWidget* parent)
    : FocusTile(QString(), parent), m_lit([this] { repaintLook(); }), m_focus([this] { repaintLook(); }) {
    m_picture = new PosterImage(QString(), QString(), KitIcon::movie, this);
    // Clicks on the picture have to reach the card, which handles press and release.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay = new EpisodeOverlay(this);
    // The accent glow spills into the gap around the card.
    m_glow = new QGraphicsDropShadowEffect(this);
    m_glow->setBlurRadius(8);
    m_glow->setOffset(0, 2);
    // A disabled effect lets the card paint directly, so just the lit cards pay for the shadow.
    // repaintLook switches it on and off.
    m_glow->setEnabled(false);
    setGraphicsEffect(m_glow);
    connect(this, &FocusTile::showFocusChanged, this, [this] { updateLook(true); });
}

// Sets where the two animations are heading: lit for a selected or focused card, focus for the
// focused one alone. Moving the focus away from a selected card therefore fades its border but
// leaves it lit.
void EpisodeTile::updateLook(bool animate) {
    const bool focused = showFocus();
    m_lit.setTarget(m_selected || focused ? 1 : 0, kSeasonLookChange, animate);
    m_focus.setTarget(focused ? 1 : 0, kSeasonLookChange, animate);
    // Asked for even when no target changes, because painting also reads the selection, the focus
    // and the bound texts directly.
    update();
    m_overlay->update();
}

void EpisodeTile::repaintLook() {
    QColor glow = palette::kAccent;
    // The glow follows the fade up to 35 % opacity, so half way through it has 17.5 %.
    glow.setAlphaF(float(0.35 * m_lit.value()));
    m_glow->setColor(glow);
    // Switched off at the end of the fade-out, when the glow would be invisible anyway.
    m_glow->setEnabled(m_lit.value() > 0);
    update();
    m_overlay->update();
}

void EpisodeTile::bind(int index, const QVariantMap& episode, bool selected, double scale) {
    // A pooled card bound to another episode takes that one's look at once.
    const bool sameEpisode = index == m_index;
    m_index = index;
    m_selected = selected;
    m_scale = scale;
    setFocusKey(episodeKey(index));
    const auto number = seriesTextOf(episode.value(QStringLiteral("episode_num")));
    // An absent or empty number becomes "?", which then appears in the badge and, if the episode
    // has no title, in the title made from the number.
    const QString shownNumber = number && !number->isEmpty() ? *number : QStringLiteral("?");
    const QString title = seriesTextOf(episode.value(QStringLiteral("title"))).value_or(QString());
    m_title = title.isEmpty() ? translate(u"detail.episode", {{QStringLiteral("n"), shownNumber}}) : title;
    m_badge = QStringLiteral("EP ") + shownNumber;
    const QVariantMap info = episode.value(QStringLiteral("info")).toMap();
    m_duration = formatItemDuration(info);
    const QString date = seriesTextOf(info.value(QStringLiteral("releasedate"))).value_or(QString()).trimmed();
    // The word "null" written as text counts as no date. The image below is treated alike, with
    // "0" as a further mark for none.
    m_date = date.isEmpty() || date == u"null" ? QString() : formatEpisodeDate(date);
    QString image = seriesTextOf(info.value(QStringLiteral("movie_image"))).value_or(QString()).trimmed();
    if (image == u"null" || image == u"0") {
        image.clear();
    }
    m_picture->setUrl(image);
    setAccessibleName(m_title);
    // Lays out the picture and the overlay without waiting for a change of size, which may not
    // come when a pooled card is reused. The handler does not use its argument, so null will do.
    resizeEvent(nullptr);
    // The change is animated just for a visible card that still shows the same episode, for
    // example when its selection changes.
    updateLook(sameEpisode && isVisible());
}

void EpisodeTile::resizeEvent(QResizeEvent*) {
    // The picture takes the upper 60 % of the card. paintTile and paintOverlay work out the same
    // share on their own, so the factor must be changed in all three places.
    m_picture->setGeometry(QRect(0, 0, width(), int(height() * 0.6)));
    m_overlay->setGeometry(rect());
    // Both children cover the same area, and the overlay must be the upper one or the picture
    // would hide the badges and the border.
    m_overlay->raise();
}

void EpisodeTile::mousePressEvent(QMouseEvent* event) {
    // Set before the base class handles the press and cleared after it has handled the release, so
    // that whatever those handlers trigger sees m_tapping as true.
    m_tapping = true;
    FocusTile::mousePressEvent(event);
}

void EpisodeTile::mouseReleaseEvent(QMouseEvent* event) {
    FocusTile::mouseReleaseEvent(event);
    m_tapping = false;
}

// Paints the layer below the picture: the card's background and the texts under the picture. The
// background blends with the animated value, while the title's colour switches at once.
void EpisodeTile::paintTile(QPainter& p, bool showFocus) {
    const double s = m_scale;
    const bool lit = m_selected || showFocus;
    const QRectF picture(0, 0, width(), height() * 0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(mixColors(palette::kSurface, palette::kSurfaceFocused, m_lit.value()));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    p.drawPath(card);
    const QRectF text = QRectF(0, picture.bottom(), width(), height() - picture.height()).adjusted(5, 5, -5, -5);
    const KvTextStyle titleStyle{kitFont(12 * s, QFont::Medium), lit ? palette::kWhite : dimmed(), 0};
    // The title may take one or two lines. Its real height is measured so that the date follows
    // directly below it.
    const double titleH = styledTextHeight(m_title, titleStyle, text.width(), 2);
    drawStyledText(p, QRectF(text.left(), text.top(), text.width(), titleH), m_title, titleStyle, Qt::AlignLeft, 2);
    if (!m_date.isEmpty()) {
        drawStyledText(p, QRectF(text.left(), text.top() + titleH + 2, text.width(), 14 * s), m_date,
                       KvTextStyle{kitFont(10 * s), palette::kTextCaption, 0}, Qt::AlignLeft, 1);
    }
}

// Runs with the overlay's painter. The overlay has the card's size and origin, so the coordinates
// are those of the card.
void EpisodeTile::paintOverlay(QPainter& p) {
    const double s = m_scale;
    const bool focused = showFocus();
    const bool lit = m_selected || focused;
    // Drawn in by 1 so that the border of up to 2 pixels stays inside the card.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QRectF picture(0, 0, width(), height() * 0.6);
    p.setPen(Qt::NoPen);
    if (lit) {
        p.fillRect(picture, QColor(0, 0, 0, 128));
        const double icon = 32 * s;
        drawKitIcon(p, KitIcon::play, QRectF(picture.center().x() - icon / 2, picture.center().y() - icon / 2, icon, icon),
                    palette::kWhite);
    }
    const QFont badgeFont = kitFont(10 * s, QFont::Bold);
    const double badgeW = textWidth(m_badge, badgeFont) + 10 * s;
    p.setBrush(QColor(0, 0, 0, 170));
    const QRectF badge(8 * s, 8 * s, badgeW, 16 * s);
    p.drawRoundedRect(badge, 4 * s, 4 * s);
    drawStyledText(p, badge, m_badge, KvTextStyle{badgeFont, palette::kWhite, 0}, Qt::AlignCenter, 1);
    if (!m_duration.isEmpty()) {
        const QFont durationFont = kitFont(8 * s, QFont::DemiBold);
        const double w = textWidth(m_duration, durationFont) + 8 * s;
        // Placed from the lower right corner of the picture: 8 units of margin, then the measured
        // width and the height of 14, are taken off.
        const QRectF at(picture.right() - 8 * s - w, picture.bottom() - 8 * s - 14 * s, w, 14 * s);
        p.setBrush(QColor(0, 0, 0, 170));
        p.drawRoundedRect(at, 4 * s, 4 * s);
        drawStyledText(p, at, m_duration, KvTextStyle{durationFont, palette::kWhite, 0}, Qt::AlignCenter, 1);
    }
    // The badges leave a dark brush behind, and without this the rounded border would fill the
    // whole card with it.
    p.setBrush(Qt::NoBrush);
    // The focus border grows out of the selected one (or out of none).
    const double f = m_focus.value();
    if (f > 0 || m_selected) {
        QColor from = m_selected ? palette::kAccent : palette::kWhite;
        // White without opacity is the start for an unselected card, so its border fades in
        // without passing through another colour.
        if (!m_selected) {
            from.setAlphaF(0);
        }
        // A selected card goes from accent at 1.5 wide to white at 2, so half way it is 1.75 wide.
        // An unselected card has the width 2 throughout and changes in opacity alone.
        p.setPen(QPen(mixColors(from, palette::kWhite, f), (m_selected ? 1.5 : 2) + (m_selected ? 0.5 * f : 0)));
        p.drawRoundedRect(box, 8, 8);
    }
}

} // namespace kvio

#include "moc_season_tiles.cpp"
