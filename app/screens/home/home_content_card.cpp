/*
 * Paints one card of a Home row and provides the address check, image loading and cropping that
 * the banner and the backdrop use too. On the first show the card asks artKind which picture it
 * needs and requests it. The answer sets m_image or m_imageFailed and drops m_cache, so the next
 * paintTile draws the card again through paintCard. The focus ring is painted over the cached card
 * and is not part of it.
 */
#include "screens/home/home_content_card.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/marquee_text.h"
#include "ui_kit/poster_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace kvio {

bool isHttpAddress(const QString& url) {
    return url.startsWith(u"http://") || url.startsWith(u"https://");
}

// Without an image source, an http address or a context, this returns without calling done, so a
// caller must not count on an answer.
void loadHomeImage(const QString& url, double width, QWidget* context, std::function<void(QImage)> done) {
    PosterImageSource* source = posterImageSource();
    if (!source || !isHttpAddress(url) || !context) {
        return;
    }
    source->loadImage(url, posterDecodeWidth(width, context->devicePixelRatioF()), context, std::move(done));
}

// Fills the box and crops what sticks out evenly on both sides. A 200 by 100 image in a 300 by 100
// box is scaled by 1.5, so its middle 200 by 66.7 is shown. The check above the division also
// keeps out images and boxes without a size.
void paintCovering(QPainter& p, const QRectF& box, const QImage& image) {
    if (image.isNull() || box.isEmpty()) {
        return;
    }
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    p.drawImage(box, image, source);
}

namespace {

// A missing or unknown type gets the movie icon.
KitIcon iconOfType(const QString& type) {
    if (type == u"series" || type == u"episode") {
        return KitIcon::series;
    }
    return type == u"live" ? KitIcon::live : KitIcon::movie;
}

// A cheap blur: the picture shrunk to a few pixels and drawn large again.
QImage blurredOf(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    return image.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(240, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The triangle reaches further right than left, which puts its centre of mass close to the
// circle's centre. A radius of 20 gives r = 9, from 5.4 left of the centre to 9 right of it.
void paintPlayBadge(QPainter& p, const QPointF& centre, double radius) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette::kAccent);
    p.drawEllipse(centre, radius, radius);
    QPainterPath triangle;
    const double r = radius * 0.45;
    triangle.moveTo(centre.x() - r * 0.6, centre.y() - r);
    triangle.lineTo(centre.x() + r, centre.y());
    triangle.lineTo(centre.x() - r * 0.6, centre.y() + r);
    triangle.closeSubpath();
    p.setBrush(palette::kOnAccent);
    p.drawPath(triangle);
}

} // namespace

// The base class is initialised before the members, so focusKey is read before config is moved
// from.
HomeContentCard::HomeContentCard(HomeContentCardConfig config, QWidget* parent)
    : FocusTile(config.focusKey, parent), m_config(std::move(config)) {
    m_title = homeItemTitle(m_config.item);
    m_year = homeItemYear(m_config.item);
    setOnSelect(m_config.onSelect);
    setOnFocus(m_config.onFocus);
    setOnDirection(m_config.onDirection);
    if (m_config.onLongPress) {
        setOnLongPress(m_config.onLongPress);
    }
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_title);
    // From here on the marquee draws the title, and paintCard leaves its place empty.
    if (m_config.metrics.titleLines > 1) {
        // Poster titles scroll while the card is focused when they are longer than their lines.
        const auto& m = m_config.metrics;
        m_marquee = new MarqueeText(m_title, titleStyle(), this);
        m_marquee->setMaxLines(m.titleLines);
        m_marquee->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The same place and height that paintCard works out for the title; both have to change
        // together, or the meta line would not sit right below it.
        m_marquee->setGeometry(QRectF(0, m.artHeight + m.innerGap + m.captionPadding, m.artWidth,
                                      m.titleSize * 1.25 * m.textScale * m.titleLines)
                                   .toAlignedRect());
    }
    const QSize hint = sizeHint();
    resize(hint);
}

KvTextStyle HomeContentCard::titleStyle() const {
    return bodyTextStyle(this)
        .withSize(m_config.metrics.titleSize)
        .withWeight(QFont::DemiBold)
        .withColor(palette::kWhite);
}

QSize HomeContentCard::sizeHint() const {
    return QSize(int(std::ceil(m_config.metrics.artWidth)), int(std::ceil(m_config.metrics.cardHeight())));
}

// The first key with any text wins, even if that text is no http address; artKind then falls back
// to the placeholder.
QString HomeContentCard::pictureUrl() const {
    for (const char* key : {"image", "stream_icon", "cover"}) {
        const QString url = homeText(m_config.item, key);
        if (!url.isEmpty()) {
            return url;
        }
    }
    return {};
}

QString HomeContentCard::backdropUrl() const {
    return homeText(m_config.item, "backdrop");
}

// Decides both what showEvent loads and how paintCard draws it. A failed load overrides everything
// else. A wide card prefers the backdrop and otherwise uses the poster over a blurred copy of
// itself; other cards know only poster or placeholder.
QString HomeContentCard::artKind() const {
    if (m_imageFailed) {
        return QStringLiteral("placeholder");
    }
    if (!m_config.wide) {
        return isHttpAddress(pictureUrl()) ? QStringLiteral("poster") : QStringLiteral("placeholder");
    }
    if (isHttpAddress(backdropUrl())) {
        return QStringLiteral("backdrop");
    }
    return isHttpAddress(pictureUrl()) ? QStringLiteral("blurred") : QStringLiteral("placeholder");
}

QString HomeContentCard::metaText() const {
    if (m_config.wide) {
        return m_config.leftText ? m_config.kindLabel + QStringLiteral("  •  ") + *m_config.leftText
                                 : m_config.kindLabel;
    }
    // Gives "2021  •  ★ 7.8" with both parts. Without a year it starts at the star, and with
    // neither it is empty.
    QString text = m_year;
    if (m_config.ratingText) {
        if (!text.isEmpty()) {
            text += m_config.compact ? QStringLiteral(" • ") : QStringLiteral("  •  ");
        }
        text += QStringLiteral("★ ") + *m_config.ratingText;
    }
    return text;
}

void HomeContentCard::showEvent(QShowEvent* event) {
    FocusTile::showEvent(event);
    // One request per card, made when it is first shown. Hiding and showing it again loads
    // nothing, even after a failure.
    if (m_requested) {
        return;
    }
    m_requested = true;
    const QString kind = artKind();
    if (kind == u"placeholder") {
        return;
    }
    const QString url = kind == u"backdrop" ? backdropUrl() : pictureUrl();
    QPointer<HomeContentCard> self(this);
    loadHomeImage(url, m_config.metrics.artWidth, this, [self, kind](QImage image) {
        if (!self) {
            return;
        }
        if (image.isNull()) {
            // A picture that cannot be had gets the placeholder, as a card without an address does.
            self->m_imageFailed = true;
            // The cached card was drawn without this result, so update() alone would show the old
            // picture again.
            self->m_cache = QPixmap();
            self->update();
            return;
        }
        self->m_image = image;
        // Made once on arrival, so that painting does not have to scale the picture each time.
        if (kind == u"blurred") {
            self->m_blurred = blurredOf(image);
        }
        self->m_cache = QPixmap();
        self->update();
    });
}

void HomeContentCard::paintTile(QPainter& p, bool showFocus) {
    // The card is drawn once into a picture (held keys repaint whole rows);
    // only the focus ring is drawn on every paint.
    const qreal ratio = devicePixelRatioF();
    // The pixmap is measured in device pixels: a card of 200 by 300 at ratio 1.5 needs 300 by 450.
    // A resize or a move to a screen with another ratio therefore renews it. The ratio is set
    // before painting so that paintCard can work in widget coordinates.
    if (m_cache.isNull() || m_cache.size() != size() * ratio) {
        m_cache = QPixmap(size() * ratio);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        paintCard(cachePainter);
    }
    p.drawPixmap(0, 0, m_cache);
    const auto& m = m_config.metrics;
    // Gets the scale back from the inner gap, with 12 standing for 1, so a gap of 18 gives 1.5.
    // paintCard does the same, which makes the ring follow the card's corners.
    const double s = m.innerGap / 12;
    const QRectF art(0, 0, m.artWidth, m.artHeight);
    const double radius = 14 * s;
    p.setRenderHint(QPainter::Antialiasing);
    if (showFocus) {
        const double ring = std::max(2.0, 4 * s);
        p.setPen(QPen(palette::kAccent, ring));
        p.setBrush(Qt::NoBrush);
        // Moved in by half the pen width, so the whole stroke stays inside the art.
        p.drawRoundedRect(art.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), radius, radius);
    }
}

void HomeContentCard::paintCard(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& m = m_config.metrics;
    const double s = m.innerGap / 12;
    const QRectF art(0, 0, m.artWidth, m.artHeight);
    const double radius = 14 * s;
    QPainterPath clip;
    clip.addRoundedRect(art, radius, radius);
    p.save();
    p.setClipPath(clip);
    p.fillRect(art, palette::kSurface);
    const QString kind = artKind();
    double badgeLeft = art.left() + 18 * s;
    // While the picture is still loading only the surface shows; the placeholder is kept for cards
    // that will not get one.
    if (kind == u"placeholder" || m_image.isNull()) {
        if (kind == u"placeholder") {
            paintPosterPlaceholder(p, art, m_config.wide ? m_title : QString(),
                                   iconOfType(homeText(m_config.item, "type")), s, captionTextStyle(this));
        }
    } else if (kind == u"blurred") {
        paintCovering(p, art, m_blurred);
        p.fillRect(art, QColor(0, 0, 0, 130));
        // A 2:3 poster with a margin of 8 above and below: at scale 1 an art height of 180 gives
        // 164 by about 109.
        const double h = art.height() - 16 * s;
        const QRectF sharp(art.left() + 8 * s, art.top() + 8 * s, h * 2 / 3, h);
        QPainterPath sharpClip;
        sharpClip.addRoundedRect(sharp, 8 * s, 8 * s);
        p.save();
        // Intersecting keeps the card's own rounded corners. The restore below brings back the
        // wider clip, which the shade, badge and bar need.
        p.setClipPath(sharpClip, Qt::IntersectClip);
        paintCovering(p, sharp, m_image);
        p.restore();
        badgeLeft = sharp.right() + 14 * s;
    } else {
        paintCovering(p, art, m_image);
    }
    if (m_config.wide) {
        QLinearGradient shade(art.bottomLeft(), art.bottomLeft() - QPointF(0, art.height() * 0.5));
        shade.setColorAt(0, QColor(0, 0, 0, 170));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(art, shade);
        const double badge = 22 * s;
        // The badge's lower edge lies 22 * s above the art's, clear of the progress bar. On a
        // blurred card it stands to the right of the sharp poster.
        paintPlayBadge(p, QPointF(badgeLeft + badge, art.bottom() - 22 * s - badge), badge);
        if (m_config.progress) {
            const double bar = std::max(3.0, 6 * s);
            const QRectF track(art.left(), art.bottom() - bar, art.width(), bar);
            p.fillRect(track, QColor(255, 255, 255, 60));
            // Progress is a fraction of the width: 0.25 on a track of 320 fills 80.
            p.fillRect(QRectF(track.left(), track.top(), track.width() * *m_config.progress, bar), palette::kAccent);
        }
    }
    // Ends the clip to the art; the caption lies below it and would otherwise be cut away.
    p.restore();
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(art.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // Caption.
    const double t = m.textScale;
    KvTextStyle metaStyle = captionTextStyle(this).withSize(m.metaSize).withColor(palette::kTextBody);
    double y = art.bottom() + m.innerGap + m.captionPadding;
    const double titleHeight = m.titleSize * 1.25 * t * m.titleLines;
    if (!m_marquee) {
        drawStyledText(p, QRectF(0, y, width(), titleHeight), m_title, titleStyle(), Qt::AlignLeft | Qt::AlignTop,
                       m.titleLines);
    }
    // Moves on even when the marquee draws the title, so the meta line stays in its place.
    y += titleHeight + m.smallGap;
    const double line = m.metaSize * 1.25 * t;
    drawStyledText(p, QRectF(0, y, width(), line), metaText(), metaStyle, Qt::AlignLeft | Qt::AlignTop, 1);
    if (m.categoryLine) {
        y += line + m.smallGap;
        drawStyledText(p, QRectF(0, y, width(), line), m_config.categoryText, metaStyle.withColor(palette::kAccent),
                       Qt::AlignLeft | Qt::AlignTop, 1);
    }
}

} // namespace kvio

#include "moc_home_content_card.cpp"
