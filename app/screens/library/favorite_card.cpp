/*
 * Sizes and paints the favourites grid: its cards, the chips that switch tabs and the message for
 * a tab without entries. Metrics are computed once per layout and handed to each card through
 * bind, which stores the item, works out the meta line and asks the poster source for a picture.
 * The picture arrives later through a callback that stores it and triggers a repaint, so painting
 * works from stored state and shows a type icon until then. A generation counter shared by bind
 * and the callback discards pictures that belong to an earlier binding. The height formula in the
 * metrics, the text styles and the painting code depend on the same factors and must change
 * together.
 */
#include "screens/library/favorite_card.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/route_wrapper.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// Ten points, 36 degrees apart, alternate between the outer and the inner radius. The angle starts
// at -90 degrees, which is straight up because y grows downwards. A 20 by 20 box gives radii of 10
// and 4.5.
QPainterPath starPath(const QRectF& box) {
    QPainterPath path;
    const QPointF c = box.center();
    const double outer = std::min(box.width(), box.height()) / 2;
    const double inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
        // The first point must be a move, since a line would start at the path's default origin
        // (0, 0).
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// The 1.25 line height is repeated in the cardHeight sum of favoritesGridMetrics; changing one
// alone makes the text miss its room.
KvTextStyle cardTitleStyle(const FavoritesGridMetrics& m, bool dimmed) {
    return {kitFont(m.titleSize, 600), dimmed ? palette::kTextCaption : palette::kWhite, 1.25};
}

// The 1.3 line height is likewise counted in cardHeight.
KvTextStyle cardMetaStyle(const FavoritesGridMetrics& m) {
    return {kitFont(m.metaSize), palette::kTextBody, 1.3};
}

} // namespace

// With scale 1, a wide layout, 1000 pixels and 4 columns, the three gaps take 72, so a card is 928
// / 4 = 232 wide. Its picture is then 348 high as a poster, or 130.5 on the live tab.
FavoritesGridMetrics favoritesGridMetrics(const QWidget* view, bool liveTab, double availableWidth) {
    FavoritesGridMetrics m;
    const double s = uiScaleOf(view);
    const bool compact = isCompactLayout(view);
    m.columnGap = (compact ? 12 : 24) * s;
    m.rowGap = (compact ? 16 : 32) * s;
    m.padding = (compact ? 6 : 12) * s;
    m.pictureGap = (compact ? 8 : 12) * s;
    m.columns = favoritesColumns(compact, liveTab, availableWidth, m.columnGap);
    // The floor of 1 keeps the width positive when the gaps use up all the space. The division
    // relies on at least one column.
    m.cardWidth = std::max(1.0, (availableWidth - (m.columns - 1) * m.columnGap) / m.columns);
    m.pictureHeight = liveTab ? m.cardWidth * 9 / 16 : m.cardWidth * 1.5;
    const double textScale = routeTextScale();
    m.titleSize = scaled(view, 26) * textScale;
    m.metaSize = scaled(view, 22) * textScale;
    // Adds up what paintTile stacks: picture, gap, one title line, a small gap, one meta line and
    // 2 spare pixels. For a 348 high poster with text sizes 26 and 22 at scale 1 that is 348 + 12
    // + 32.5 + 4 + 28.6 + 2 = 427.1.
    m.cardHeight = m.pictureHeight + m.pictureGap + 1.25 * m.titleSize + 4 * s + 1.3 * m.metaSize + 2;
    return m;
}

// Turns a card width into device pixels within 64 to 900, treating a ratio of zero or less as 1. A
// 232 wide card at ratio 1.5 asks for 348, and a 500 wide one at ratio 2 is capped at 900. The
// result is never 0, which bind relies on.
int favoriteDecodeWidth(double cardWidth, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    return std::clamp(int(std::lround(cardWidth * ratio)), 64, 900);
}

// Any type not listed, including an empty one, gets the series icon. The icon is centred in the
// box but not shrunk to it, so callers must pass a size that fits.
void paintFavouriteTypeBadge(QPainter& painter, const QRectF& box, const QString& type, double iconSize) {
    KitIcon icon = KitIcon::series;
    if (type == u"live") {
        icon = KitIcon::live;
    } else if (type == u"vod" || type == u"movie") {
        icon = KitIcon::movie;
    } else if (type == u"episode") {
        icon = KitIcon::play;
    }
    const QRectF iconBox(box.center().x() - iconSize / 2, box.center().y() - iconSize / 2, iconSize, iconSize);
    drawKitIcon(painter, icon, iconBox, palette::kTextCaption);
}

// Splits the text at its first star character and paints a star shape there in the accent colour,
// with the text before and after it on one line. Text without a star may wrap to two lines. Later
// stars stay ordinary text.
void paintRatingStarText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style) {
    const int star = text.indexOf(QChar(0x2605));
    if (star < 0) {
        drawStyledText(painter, box, text.isEmpty() ? QStringLiteral(" ") : text, style, Qt::AlignLeft | Qt::AlignTop,
                       2);
        return;
    }
    const QString before = text.left(star);
    QString after = text.mid(star + 1);
    const double size = style.pixelSize();
    // A style without a line height falls back to 1.2. With size 22 and factor 1.3 the line is
    // 28.6 high, and the 22 pixel star box sits 3.3 below its top.
    const double lineHeight = size * (style.lineHeight > 0 ? style.lineHeight : 1.2);
    double x = box.left();
    const double beforeWidth = textWidth(before, style.font);
    drawStyledText(painter, QRectF(x, box.top(), std::min(beforeWidth + 1, box.width()), lineHeight), before, style,
                   Qt::AlignLeft | Qt::AlignTop, 1);
    x += beforeWidth;
    const QRectF starBox(x, box.top() + (lineHeight - size) / 2, size, size);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::kAccent);
    painter.drawPath(starPath(starBox.adjusted(size * 0.06, size * 0.06, -size * 0.06, -size * 0.06)));
    painter.restore();
    x += size;
    if (after.startsWith(QLatin1Char(' '))) {
        // Drawn text loses its leading space: the gap is kept by hand.
        x += textWidth(QStringLiteral(" "), style.font);
        after = after.mid(1);
    }
    // The remaining width is floored at zero for the case where the first part and the star
    // already fill the box.
    drawStyledText(painter, QRectF(x, box.top(), std::max(0.0, box.right() - x), lineHeight), after, style,
                   Qt::AlignLeft | Qt::AlignTop, 1);
}

// The focus key starts empty because it depends on the position, which is first known in bind.
FavoriteCard::FavoriteCard(QWidget* parent) : FocusTile(QString(), parent) {}

// May be called repeatedly on one card, for a new item or just for new metrics. The picture is
// dropped when the item, the tab kind or the address changes, and otherwise stays visible.
void FavoriteCard::bind(const FavoriteItem& item, int index, bool liveTab, const FavoritesGridMetrics& metrics,
                        const QDateTime& now) {
    // Must be compared before the members below are overwritten.
    const bool sameItem = m_item.type == item.type && m_item.contentId == item.contentId && m_live == liveTab;
    m_item = item;
    m_index = index;
    m_live = liveTab;
    m_metrics = metrics;
    // The focus key follows the position in the grid, while the object name follows the item.
    setFocusKey(QStringLiteral("fav_item_%1").arg(index));
    setObjectName(identityKey());
    m_meta = liveTab ? favoriteAddedText(item.addedAt, now) : favoriteMetaLine(item);
    const QString url = item.image().value_or(QString()).trimmed();
    if (!sameItem || url != m_imageUrl) {
        m_imageUrl = url;
        m_image = QImage();
        m_requested = false;
        // Zero differs from every decode width, so the check below is certain to start a new
        // request.
        m_requestedWidth = 0;
    }
    // A new layout may want the picture at another width: the shown one stays meanwhile.
    if (favoriteDecodeWidth(metrics.cardWidth, devicePixelRatioF()) != m_requestedWidth) {
        // Raised before the request so that callbacks of earlier loads no longer match. This also
        // holds when requestImage returns early, so the previous item's late picture cannot land
        // on this card.
        ++m_generation;
        requestImage();
    }
    update();
}

QString FavoriteCard::identityKey() const {
    // Both values go into a single arg call, so a percent sign in the type or id is not taken for
    // a placeholder. Type vod with id 12 gives fav_vod_12.
    return QStringLiteral("fav_%1_%2").arg(m_item.type, m_item.contentId);
}

QString FavoriteCard::pictureKey() const {
    return QStringLiteral("fav_picture_%1_%2").arg(m_item.type, m_item.contentId);
}

QString FavoriteCard::titleText() const {
    return m_item.title();
}

// Having either name is enough for the normal white title.
bool FavoriteCard::titleDimmed() const {
    return !m_item.streamName && !m_item.serieTitle;
}

// Matches the test in paintTile, so it stays true while a picture is loading.
bool FavoriteCard::showsTypeBadge() const {
    return m_image.isNull();
}

// Does nothing without a web address or a poster source. The requested width then stays unchanged,
// so a later bind tries again.
void FavoriteCard::requestImage() {
    if (!m_imageUrl.startsWith(QStringLiteral("http")) || !posterImageSource()) {
        return;
    }
    m_requested = true;
    m_requestedWidth = favoriteDecodeWidth(m_metrics.cardWidth, devicePixelRatioF());
    // Copied by value, so the callback can compare its own number with the card's current one.
    const int generation = m_generation;
    QPointer<FavoriteCard> self(this);
    posterImageSource()->loadImage(m_imageUrl, m_requestedWidth, this,
                                   [self, generation](QImage image) {
                                       // The card may be gone when the picture arrives, so the
                                       // pointer is checked before the generation is read.
                                       if (!self || generation != self->m_generation) {
                                           return;
                                       }
                                       self->m_image = std::move(image);
                                       self->update();
                                   });
}

// Draws the clipped picture first, then the heart and focus ring over it, then the texts below.
void FavoriteCard::paintTile(QPainter& p, bool showFocus) {
    const FavoritesGridMetrics& m = m_metrics;
    const double s = uiScaleOf(this);
    const double radius = 14 * s;
    const QRectF picture(0, 0, width(), std::min<double>(m.pictureHeight, height()));
    QPainterPath clip;
    clip.addRoundedRect(picture, radius, radius);
    // The rounded clip applies to the background, picture and type icon. It has to be undone
    // before the texts, which lie outside it.
    p.save();
    p.setClipPath(clip);
    p.fillRect(picture, palette::kSurface);
    if (m_live) {
        // Insets a channel logo by 14 percent on each side; it is fitted whole, unlike a poster,
        // which is cropped.
        const QRectF logo(picture.left() + picture.width() * 0.14, picture.top() + picture.height() * 0.14,
                          picture.width() * 0.72, picture.height() * 0.72);
        if (!m_image.isNull()) {
            const QSizeF fitted = QSizeF(m_image.size()).scaled(logo.size(), Qt::KeepAspectRatio);
            const QRectF target(logo.center().x() - fitted.width() / 2, logo.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, m_image);
        } else {
            // For a 130.5 high picture the logo area is about 94 high, and 62 percent of that is
            // 58, which is capped at 48.
            paintFavouriteTypeBadge(p, logo, m_item.type, std::clamp(0.62 * logo.height(), 14.0, 48.0));
        }
    } else if (!m_image.isNull()) {
        // The poster fills the area, cut to its shape.
        const QSizeF filled = QSizeF(m_image.size()).scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
        // A square image in a 232 by 348 area grows to 348 by 348, starts at x = -58 and loses 58
        // pixels on either side to the clip.
        const QRectF target(picture.center().x() - filled.width() / 2, picture.center().y() - filled.height() / 2,
                            filled.width(), filled.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_image);
    } else {
        paintFavouriteTypeBadge(p, picture, m_item.type, (isCompactLayout(this) ? 28 : 64) * s);
    }
    p.restore();

    // The heart badge in the top-right corner.
    const double badge = std::max(18.0, 40 * s);
    // At scale 1 on a 232 wide card the 40 pixel badge spans x from 184 to 224, leaving 8 to the
    // edge.
    const QRectF heart(picture.right() - badge - 8 * s, picture.top() + 8 * s, badge, badge);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(heart);
    drawKitIcon(p, KitIcon::heart, heart.adjusted(badge * 0.22, badge * 0.22, -badge * 0.22, -badge * 0.22),
                palette::kAccent);

    if (showFocus) {
        const double ring = std::max(2.0, 4 * s);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette::kAccent, ring));
        // A stroke is centred on its outline, so moving it in by half its width keeps the whole
        // ring within the picture.
        p.drawRoundedRect(picture.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), radius, radius);
    }

    const KvTextStyle title = cardTitleStyle(m, titleDimmed());
    double y = picture.bottom() + m.pictureGap;
    // The cell counts one line of each: the title takes the meta line's room only without one.
    const int titleLines = m_meta.isEmpty() ? 2 : 1;
    // The measured height, not the counted one, places the meta line directly under the title.
    const double titleHeight = styledTextHeight(titleText(), title, width(), titleLines);
    drawStyledText(p, QRectF(0, y, width(), titleHeight), titleText(), title, Qt::AlignLeft | Qt::AlignTop,
                   titleLines);
    y += titleHeight + 4 * s;
    paintRatingStarText(p, QRectF(0, y, width(), std::max(0.0, height() - y + m.rowGap)), m_meta, cardMetaStyle(m));
}

// The index must be valid in favoritesTabs(), since sizing and painting look the tab up without a
// range check.
FavoritesTabChip::FavoritesTabChip(int index, QWidget* parent)
    : FocusTile(QStringLiteral("fav_tab_%1").arg(index), parent), m_index(index) {}

// The count is part of the chip's width, so going from 9 to 10 needs a new layout as well as a
// repaint.
void FavoritesTabChip::setState(int count, bool shown) {
    if (count != m_count || shown != m_shown) {
        m_count = count;
        m_shown = shown;
        updateGeometry();
        update();
    }
}

// Adds the same pieces, in the same order and fonts, as paintTile lays out. At scale 1 padding,
// icon and gaps make 100 pixels, plus the two text widths. The height is 64 there and does not
// drop below 44.
QSize FavoritesTabChip::sizeHint() const {
    const double s = uiScaleOf(this);
    const FavoritesTab& tab = favoritesTabs().at(m_index);
    const QFont label = kitFont(scaled(this, 24), QFont::DemiBold);
    const QFont count = kitFont(scaled(this, 22), QFont::DemiBold);
    const double w = 24 * s + 28 * s + 12 * s + textWidth(translate(tab.label), label) + 12 * s +
                     textWidth(QString::number(m_count), count) + 24 * s;
    return {int(std::ceil(w)), int(std::ceil(std::max(44.0, 64 * s)))};
}

void FavoritesTabChip::paintTile(QPainter& p, bool showFocus) {
    const double s = uiScaleOf(this);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = box.height() / 2;
    QColor fill = palette::kSurface;
    QColor border = palette::kBorder;
    QColor label = palette::kWhite;
    QColor count = palette::kTextCaption;
    // Focus takes precedence: a chip that is both focused and shown is painted solid, and a shown
    // one without focus gets a faint fill.
    if (showFocus) {
        fill = palette::kAccent;
        border = palette::kAccent;
        label = palette::kOnAccent;
        count = palette::kOnAccent;
    } else if (m_shown) {
        fill = palette::kAccent;
        fill.setAlphaF(0.14);
        border = palette::kAccent;
        label = palette::kAccent;
        count = palette::kAccent;
    }
    p.setPen(QPen(border, std::max(1.0, 2 * s)));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    const FavoritesTab& tab = favoritesTabs().at(m_index);
    double x = box.left() + 24 * s;
    const double icon = 28 * s;
    drawKitIcon(p, tab.icon, QRectF(x, box.center().y() - icon / 2, icon, icon), label);
    x += icon + 12 * s;
    const KvTextStyle labelStyle{kitFont(scaled(this, 24), QFont::DemiBold), label, 0};
    const QString text = translate(tab.label);
    const double labelWidth = textWidth(text, labelStyle.font);
    drawStyledText(p, QRectF(x, box.top(), labelWidth + 2, box.height()), text, labelStyle,
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
    x += labelWidth + 12 * s;
    const KvTextStyle countStyle{kitFont(scaled(this, 22), QFont::DemiBold), count, 0};
    drawStyledText(p, QRectF(x, box.top(), std::max(0.0, box.right() - x), box.height()), QString::number(m_count),
                   countStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
}

FavoritesEmptyState::FavoritesEmptyState(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to whatever lies beneath the message.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FavoritesEmptyState::setTab(int tab) {
    // Clamping keeps the later lookups in range, so -1 becomes 0. It needs at least one tab in the
    // list.
    m_tab = std::clamp(tab, 0, int(favoritesTabs().size()) - 1);
    update();
}

QString FavoritesEmptyState::titleText() const {
    return translate(favoritesTabs().at(m_tab).empty);
}

QString FavoritesEmptyState::bodyText() const {
    return translate(favoritesTabs().at(m_tab).tap);
}

// Measures both texts first, because the block's total height decides where the icon starts.
void FavoritesEmptyState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const KvTextStyle title = titleTextStyle(this);
    const KvTextStyle body = bodyTextStyle(this);
    // Leaves a margin of 16 scaled pixels per side and caps the line length: at scale 1 a width of
    // 700 gives 668, and 1000 gives 900.
    const double w = std::min(double(width()) - 32 * s, 900 * s);
    const double icon = 96 * s;
    const double titleH = styledTextHeight(titleText(), title, w, 2);
    const double bodyH = styledTextHeight(bodyText(), body, w, 3);
    const double total = icon + 24 * s + titleH + 12 * s + bodyH;
    // Centres the block, but starts it at the top when it is taller than the widget, so the icon
    // and title stay visible first.
    double y = std::max(0.0, (height() - total) / 2);
    const double cx = width() / 2.0;
    drawKitIcon(p, favoritesTabs().at(m_tab).icon, QRectF(cx - icon / 2, y, icon, icon), palette::kTextCaption);
    y += icon + 24 * s;
    drawStyledText(p, QRectF(cx - w / 2, y, w, titleH), titleText(), title, Qt::AlignHCenter | Qt::AlignTop, 2);
    y += titleH + 12 * s;
    drawStyledText(p, QRectF(cx - w / 2, y, w, bodyH), bodyText(), body, Qt::AlignHCenter | Qt::AlignTop, 3);
}

} // namespace kvio

#include "moc_favorite_card.cpp"
