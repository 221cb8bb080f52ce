#pragma once

#include <QPixmap>

#include <cstddef>
#include <functional>

class QPainter;
class QWidget;

namespace kvio {

// A widget's own painting kept as a picture while what it shows stays the
// same. Widgets over playing video are repainted with every frame; drawing
// their texts and shapes afresh each time holds the UI thread for nothing.
class PaintCache {
public:
    // Draws the picture painted for `key` at the widget's size, painting it
    // first with `paint` when the key, the size or the pixel ratio changed.
    void draw(QPainter& painter, const QWidget& widget, std::size_t key, const std::function<void(QPainter&)>& paint);
    void clear() { m_picture = QPixmap(); }

private:
    QPixmap m_picture;
    std::size_t m_key = 0;
};

} // namespace kvio
