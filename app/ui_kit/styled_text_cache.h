#pragma once

#include "ui_kit/kit_painting.h"

#include <QFont>
#include <QList>
#include <QStaticText>
#include <QString>

class QPainter;

namespace kvio {

// A styled text as drawStyledText draws it, its lines broken and shaped once
// and drawn again while the text, the style, the box's width and the line
// limit stay the same: a grid that scrolls repaints every tile in view at
// each move, and laying the same titles out again each time is most of that.
class StyledTextCache {
public:
    void draw(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style,
              Qt::Alignment alignment, int maxLines);

private:
    QString m_text;
    QFont m_font;
    double m_styleLineHeight = -1;
    double m_width = -1;
    int m_maxLines = 0;
    double m_lineHeight = 0;
    QList<QStaticText> m_lines;
};

} // namespace kvio
