#pragma once

#include <QVariantMap>
#include <QWidget>

class QPainter;

namespace kvio {

// The tile's stand-in picture: a dark grey box with a grey movie or series
// icon and "NO IMAGE", scaled down to fit.
void paintTilePlaceholder(QPainter& painter, const QRectF& box, bool series, double scale);

// The poster of a title: its picture cropped to fill the tile, decoded at
// decodeHeight device pixels high; the stand-in when it has none or it fails.
QWidget* vodPosterFor(const QVariantMap& item, int decodeHeight, bool series);
// Shows the item on a poster vodPosterFor made (a pooled tile's); false for another widget.
bool rebindVodPoster(QWidget* poster, const QVariantMap& item, int decodeHeight, bool series);

// The favourite mark over a poster's corner: a heart in a round dark badge.
class FavoriteBadge final : public QWidget {
    Q_OBJECT

public:
    explicit FavoriteBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kvio
