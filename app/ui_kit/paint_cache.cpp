/*
 * Paints a widget's content into a transparent pixmap at device resolution and copies that out
 * until the key, pixel size or ratio differs. Font and layout direction are not compared, so a
 * change of them needs a new key or clear().
 */
#include "ui_kit/paint_cache.h"

#include <QPainter>
#include <QWidget>

namespace kvio {

void PaintCache::draw(QPainter& painter, const QWidget& widget, std::size_t key,
                      const std::function<void(QPainter&)>& paint) {
    const qreal ratio = widget.devicePixelRatioF();
    // 200 x 50 at ratio 1.5 gives 300 x 75 pixels.
    const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
    if (m_picture.isNull() || m_key != key || m_picture.size() != pixels ||
        !qFuzzyCompare(m_picture.devicePixelRatio(), ratio)) {
        m_picture = QPixmap(pixels);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter picture(&m_picture);
        picture.setLayoutDirection(widget.layoutDirection());
        picture.setFont(widget.font());
        picture.setRenderHint(QPainter::Antialiasing);
        paint(picture);
        m_key = key;
    }
    painter.drawPixmap(QPoint(0, 0), m_picture);
}

} // namespace kvio
