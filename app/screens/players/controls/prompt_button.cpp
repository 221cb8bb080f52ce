/*
 * Paints a pill-shaped button whose fill, border and label colour depend on one focused flag;
 * PromptButton passes in its own state, and the free function also serves painters that have no
 * such button.
 */
#include "screens/players/controls/prompt_button.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <algorithm>

namespace kvio {

void paintPromptButton(QPainter& painter, const QRect& rect, bool focused, const QString& label,
                       const QWidget* scaleFrom) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1.5 leaves room for half the border, which is 3 wide at scale 1 and drawn
    // centred on the edge.
    const QRectF box = QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const double radius = box.height() / 2;
    if (focused) {
        painter.setPen(QPen(palette::kWhite, std::max(2.0, 3 * uiScaleOf(scaleFrom))));
        painter.setBrush(QColor(0xFF, 0xB3, 0x00));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 36));
    }
    painter.drawRoundedRect(box, radius, radius);
    const KvTextStyle style{kitFont(scaled(scaleFrom, 26), QFont::Bold),
                            focused ? QColor(0x1A, 0x1A, 0x1A) : palette::kWhite};
    drawStyledText(painter, box, label, style, Qt::AlignCenter);
}

void PromptButton::paintTile(QPainter& painter, bool showFocus) {
    paintPromptButton(painter, rect(), showFocus || hasFocus(), config().label, this);
}

} // namespace kvio

#include "moc_prompt_button.cpp"
