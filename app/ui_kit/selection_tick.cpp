/*
 * Paints a round tick of a fixed size and repaints when its selected state flips. setSelected
 * stores the state and asks for an update; paintEvent derives the ring, fill and check from the
 * size and that state.
 */
#include "ui_kit/selection_tick.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

SelectionTick::SelectionTick(double size, bool selected, QWidget* parent)
    : QWidget(parent), m_size(size), m_selected(selected) {
    setFixedSize(sizeHint());
}

QSize SelectionTick::sizeHint() const {
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void SelectionTick::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void SelectionTick::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring grows with the size, between 1 and 3: size 56 gives 2, size 20 gives 1. The ellipse
    // is inset by half of it because the pen straddles the outline and would be cut at the
    // widget's edge.
    const double border = std::clamp(m_size / 28, 1.0, 3.0);
    const QRectF circle = QRectF(0, 0, m_size, m_size).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor borderColor = m_selected ? palette::kAccent : QColor(255, 255, 255, 217);
    p.setPen(QPen(borderColor, border));
    p.setBrush(m_selected ? palette::kAccent : QColor(0, 0, 0, 153));
    p.drawEllipse(circle);
    const double glyph = 0.6 * m_size;
    const QRectF glyphBox(circle.center().x() - glyph / 2, circle.center().y() - glyph / 2, glyph, glyph);
    drawKitIcon(p, KitIcon::check, glyphBox, m_selected ? palette::kOnAccent : palette::kWhite);
}

} // namespace kvio

#include "moc_selection_tick.cpp"
