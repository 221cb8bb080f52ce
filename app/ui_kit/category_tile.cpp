/*
 * Paints a category label as a bordered, half transparent tile with a symbol of four squares
 * before the text. The config supplies the font size and paddings, from which the size hints and
 * paintEvent derive the same positions, so a change to one has to be made in the other. The
 * translated text is built once in the constructor and serves for measuring, painting and the
 * accessible name.
 */
#include "ui_kit/category_tile.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

QFont tileFont(const CategoryTileConfig& config) {
    return kitFont(config.fontSize, 600);
}

// Four small rounded squares: the category symbol.
void paintCategoryIcon(QPainter& p, const QRectF& box, const QColor& color) {
    const double gap = box.width() * 0.14;
    // Two cells and the gap fill the box exactly: a width of 100 gives a gap of 14 and cells of
    // 43.
    const double cell = (box.width() - gap) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            p.drawRoundedRect(QRectF(box.left() + col * (cell + gap), box.top() + row * (cell + gap), cell, cell),
                              cell * 0.25, cell * 0.25);
        }
    }
}

} // namespace

CategoryTile::CategoryTile(CategoryTileConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)),
      m_text(translate(u"home.category", {{QStringLiteral("name"), m_config.name}})) {
    setObjectName(m_config.viewKey);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(m_text);
    // The tile may shrink below its hint, down to minimumSizeHint, but a layout does not stretch
    // it wider; the height stays fixed.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

double CategoryTile::iconSize() const {
    return 1.15 * m_config.fontSize * m_config.textScale;
}

QSize CategoryTile::sizeHint() const {
    const double lineHeight = std::max(iconSize(), m_config.fontSize * 1.2);
    const double width =
        2 * m_config.paddingH + iconSize() + 0.6 * m_config.paddingH + textWidth(m_text, tileFont(m_config)) + 2;
    return QSize(int(std::ceil(width)), int(std::ceil(lineHeight + 2 * m_config.paddingV)));
}

QSize CategoryTile::minimumSizeHint() const {
    // Leaves some room for shortened text: with an icon of 23 and a paddingH of 10 the minimum is
    // 89, of which paintEvent gives the text 40.
    return QSize(int(std::ceil(2 * m_config.paddingH + iconSize() * 3)), sizeHint().height());
}

void CategoryTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border grows with the font, 2 pixels at size 24, and stays between 1 and 3.
    const double border = std::clamp(m_config.fontSize / 12, 1.0, 3.0);
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor fill = palette::kSurface;
    fill.setAlphaF(0.6);
    p.setPen(QPen(palette::kAccent, border));
    p.setBrush(fill);
    // Capped at half the height, where the ends become full half circles.
    const double radius = std::min(0.6 * m_config.paddingH, box.height() / 2);
    p.drawRoundedRect(box, radius, radius);
    const double icon = iconSize();
    const QRectF iconBox(m_config.paddingH, (height() - icon) / 2, icon, icon);
    paintCategoryIcon(p, iconBox.adjusted(icon * 0.1, icon * 0.1, -icon * 0.1, -icon * 0.1), palette::kAccent);
    const double left = iconBox.right() + 0.6 * m_config.paddingH;
    KvTextStyle style{tileFont(m_config), palette::kWhite, 1.2};
    // A tile narrower than its paddings and icon would give the text a negative width, hence the
    // floor of 0.
    drawStyledText(p, QRectF(left, 0, std::max(0.0, width() - left - m_config.paddingH), height()), m_text, style,
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
}

} // namespace kvio

#include "moc_category_tile.cpp"
