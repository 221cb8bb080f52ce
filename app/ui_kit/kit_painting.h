#pragma once

#include "ui_kit/layout_scale.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace kvio {

// Shared drawing helpers of the kit's controls.
enum class KitIcon {
    none,
    back,
    chevron,
    check,
    navigate,
    select,
    radio,
    radioFilled,
    movie,
    live,
    series,
    search,
    settings,
    error
};

void drawKitIcon(QPainter& painter, KitIcon icon, const QRectF& box, const QColor& color, bool mirrored = false);
// Text in style, within box, aligned; at most maxLines with an ellipsis; plain text always.
void drawStyledText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style,
                    Qt::Alignment alignment, int maxLines = 1);
// The height maxLines of text take at width in style (at most).
double styledTextHeight(const QString& text, const KvTextStyle& style, double width, int maxLines);
double textWidth(const QString& text, const QFont& font);

} // namespace kvio
