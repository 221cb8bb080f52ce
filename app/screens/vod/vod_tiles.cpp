#include "screens/vod/vod_tiles.h"

#include "core/ui_texts.h"
#include "screens/vod/vod_section.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/poster_image.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

void paintTilePlaceholder(QPainter& p, const QRectF& box, bool series, double scale) {
    p.save();
    p.fillRect(box, QColor(0x24, 0x27, 0x2E));
    const QString label = translate(u"card.no_image");
    const KvTextStyle style{kitFont(10 * std::max(scale, 1.0), QFont::Bold), QColor(0x9A, 0xA0, 0xAB), 1.2};
    const double icon = 48 * std::max(scale, 1.0);
    const double gap = 8 * std::max(scale, 1.0);
    const double textH = std::ceil(style.pixelSize() * 1.2);
    const double textW = textWidth(label, style.font);
    const double needW = std::max(icon, textW);
    const double needH = icon + gap + textH;
    // Scaled down as a whole to fit a small tile.
    const double fit = std::min({1.0, box.width() * 0.9 / needW, box.height() * 0.9 / needH});
    // With the origin at the box centre, the block laid out around (0, 0) shrinks towards the
    // middle instead of sliding to a corner.
    p.translate(box.center());
    p.scale(fit, fit);
    const QRectF iconBox(-icon / 2, -needH / 2, icon, icon);
    drawKitIcon(p, series ? KitIcon::series : KitIcon::movie, iconBox, QColor(0x6B, 0x72, 0x7E));
    drawStyledText(p, QRectF(-needW / 2, -needH / 2 + icon + gap, needW, textH), label, style, Qt::AlignCenter, 1);
    p.restore();
}

QWidget* vodPosterFor(const QVariantMap& item, int decodeHeight, bool series) {
    // No parent is passed, so the caller has to give the widget an owner.
    auto* poster = new PosterImage(posterUrlOf(item, series), QString(), series ? KitIcon::series : KitIcon::movie);
    // Posters are 2:3: the width that gives the grid's height.
    poster->setDecodeWidth(std::max(16, int(std::lround(decodeHeight / 1.5))));
    // The callback keeps the series flag given here, while the UI scale is read again at each
    // paint.
    poster->setPlaceholderPainter([poster, series](QPainter& p, const QRectF& box) {
        paintTilePlaceholder(p, box, series, uiScaleOf(poster));
    });
    return poster;
}

bool rebindVodPoster(QWidget* poster, const QVariantMap& item, int decodeHeight, bool series) {
    auto* image = qobject_cast<PosterImage*>(poster);
    if (!image) {
        return false;
    }
    image->setDecodeWidth(std::max(16, int(std::lround(decodeHeight / 1.5))));
    image->setUrl(posterUrlOf(item, series));
    return true;
}

FavoriteBadge::FavoriteBadge(QWidget* parent) : QWidget(parent) {}

QSize FavoriteBadge::sizeHint() const {
    // Scale 1 gives 40 pixels; scale 0.4 would give 16 and is held at 20.
    const int d = int(std::lround(std::clamp(40 * uiScaleOf(this), 20.0, 80.0)));
    return {d, d};
}

void FavoriteBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = std::min(width(), height());
    QColor fill = palette::kSurface;
    fill.setAlphaF(0.82f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, d, d));
    const double heart = 0.6 * d;
    drawKitIcon(p, KitIcon::heart, QRectF((d - heart) / 2, (d - heart) / 2, heart, heart), palette::kAccent);
}

} // namespace kvio

#include "moc_vod_tiles.cpp"
