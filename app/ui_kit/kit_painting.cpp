/*
 * Holds the kit's shared drawing code: tile backgrounds, broken and elided text, line icons and
 * the timing of spinners. Both text painters get their lines from breakLines(), as does the height
 * measurement, so measured and painted text agree; the cached painter keeps the shaped lines
 * between calls. Icons are described in fractions of a square and scaled to the box they are
 * given. The painting functions save the painter's state and restore it, while the two icon
 * helpers leave that to drawKitIcon().
 */
#include "ui_kit/kit_painting.h"
#include "ui_kit/styled_text_cache.h"

#include "ui_kit/kit_palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kvio {

TileDecoration tileDecoration(const QWidget* view, bool focused, bool selected, double radius) {
    const double scale = uiScaleOf(view);
    TileDecoration d;
    // Selection wins over focus for the fill, while focus wins for the border, so a tile that is
    // both shows the accent fill inside a white border.
    d.fill = selected ? palette::kAccent : focused ? palette::kSurfaceFocused : palette::kSurface;
    d.radius = radius * scale;
    if (focused) {
        d.border = palette::kWhite;
        // The focus border follows the scale within limits: scale 1 gives 3.5, scale 0.5 gives
        // 1.75 and is raised to 2, scale 2 gives 7 and is cut to 6.
        d.borderWidth = std::clamp(3.5 * scale, 2.0, 6.0);
    } else {
        d.border = selected ? palette::kAccent : palette::kBorder;
        d.borderWidth = 1;
    }
    return d;
}

void paintDecoration(QPainter& p, const QRectF& box, const TileDecoration& d) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path moves in by half the border to keep the stroke
    // inside the box. The radius shrinks by the same half: with radius 12 and border 4 the path
    // has radius 10 and the outer edge still has 12.
    const double half = d.borderWidth / 2;
    const QRectF inner = box.adjusted(half, half, -half, -half);
    p.setPen(d.borderWidth > 0 ? QPen(d.border, d.borderWidth) : Qt::NoPen);
    p.setBrush(d.fill);
    p.drawRoundedRect(inner, std::max(0.0, d.radius - half), std::max(0.0, d.radius - half));
    p.restore();
}

QColor mixColors(const QColor& a, const QColor& b, double t) {
    // Clamping keeps each channel between those of a and b; fromRgbF() expects values from 0 to 1.
    // Alpha is mixed like the colours.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

double textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

namespace {
// The result of breaking a text: the rows to paint, already trimmed and elided, and the height
// each row takes.
struct Lines {
    QList<QString> texts;
    double lineHeight = 0;
};

// Lets QTextLayout find the break positions first, then cuts the rows out of the original text, so
// that the last permitted row can be rebuilt from all the text that remains.
Lines breakLines(const QString& text, const KvTextStyle& style, double width, int maxLines) {
    Lines out;
    QFontMetricsF metrics(style.font);
    // A positive style line height is a multiple of the pixel size, so 20 pixels at 1.2 give rows
    // of 24; otherwise the font's own spacing is used.
    out.lineHeight = style.lineHeight > 0 ? style.pixelSize() * style.lineHeight : metrics.lineSpacing();
    QTextLayout layout(text, style.font);
    QTextOption option;
    // A single row is not wrapped, because eliding shortens it instead. With more rows, a word too
    // long for the width may break anywhere.
    option.setWrapMode(maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // A text measured to fit exactly must not break on rounding.
        line.setLineWidth(width + 1);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    for (int i = 0; i < ranges.size() && i < maxLines; ++i) {
        QString part = text.mid(ranges[i].first, ranges[i].second);
        // When text is left over, the last permitted row takes everything to the end, so that
        // eliding has something to cut and shows the ellipsis. With four ranges and maxLines 2,
        // row 0 keeps its own range and row 1 gets the text from range 1 onward.
        if (i == maxLines - 1 && i + 1 < ranges.size()) {
            part = text.mid(ranges[i].first);
        }
        if (i == maxLines - 1 || maxLines == 1) {
            part = metrics.elidedText(part.trimmed(), Qt::ElideRight, width);
        }
        // Spaces left at a break would shift rows that are centred or aligned right.
        out.texts.append(part.trimmed());
    }
    // At least one row is returned, so the height is never counted as zero rows, and an empty
    // m_lines in the cache can only mean that nothing has been drawn yet.
    if (out.texts.isEmpty()) {
        out.texts.append(QString());
    }
    return out;
}
} // namespace

double styledTextHeight(const QString& text, const KvTextStyle& style, double width, int maxLines) {
    // maxLines is passed on as it is; a value of 0 yields the single empty row and so the height
    // of one line.
    const Lines lines = breakLines(text, style, width, maxLines);
    return lines.lineHeight * lines.texts.size();
}

void StyledTextCache::draw(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style,
                           Qt::Alignment alignment, int maxLines) {
    // Clamped before the comparison below, so 0 and 1 count as the same request and don't cause a
    // rebuild.
    maxLines = std::max(1, maxLines);
    // Only what affects breaking or shaping is compared. Colour, alignment and the box's position
    // and height are applied on each draw, so they may change without a rebuild. A new input to
    // breakLines() must be added both here and to the values stored below.
    if (m_lines.isEmpty() || text != m_text || style.font != m_font || style.lineHeight != m_styleLineHeight ||
        box.width() != m_width || maxLines != m_maxLines) {
        const Lines lines = breakLines(text, style, box.width(), maxLines);
        m_text = text;
        m_font = style.font;
        m_styleLineHeight = style.lineHeight;
        m_width = box.width();
        m_maxLines = maxLines;
        m_lineHeight = lines.lineHeight;
        m_lines.clear();
        for (const QString& line : lines.texts) {
            QStaticText shaped(line);
            // Outside text (a provider's title) is never read as markup.
            shaped.setTextFormat(Qt::PlainText);
            shaped.setPerformanceHint(QStaticText::AggressiveCaching);
            // Shaped with the same font the painter uses below, so that line.size() gives the
            // right width for alignment and drawing need not lay the text out again.
            shaped.prepare(QTransform(), style.font);
            m_lines.append(shaped);
        }
    }
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QFontMetricsF metrics(style.font);
    const double total = m_lineHeight * m_lines.size();
    double y = box.top();
    if (alignment & Qt::AlignVCenter) {
        // The block of rows is centred as a whole: two rows of 24 in a box 100 high start 26 below
        // its top. A block taller than the box starts above it, since nothing clips here.
        y = box.center().y() - total / 2;
    } else if (alignment & Qt::AlignBottom) {
        y = box.bottom() - total;
    }
    // Where drawText puts a line centred in its row.
    const double inset = (m_lineHeight - metrics.height()) / 2;
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    for (const QStaticText& line : std::as_const(m_lines)) {
        const double w = line.size().width();
        double x = box.left();
        if (horizontal & Qt::AlignRight) {
            x = box.right() - w;
        } else if (horizontal & Qt::AlignHCenter) {
            x = box.left() + (box.width() - w) / 2;
        }
        painter.drawStaticText(QPointF(x, y + inset), line);
        y += m_lineHeight;
    }
    painter.restore();
}

void drawStyledText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style,
                    Qt::Alignment alignment, int maxLines) {
    // Breaks the text again on every call and keeps nothing, which suits text drawn rarely;
    // StyledTextCache::draw() does the same placement with kept lines.
    const Lines lines = breakLines(text, style, box.width(), std::max(1, maxLines));
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    const double total = lines.lineHeight * lines.texts.size();
    double y = box.top();
    if (alignment & Qt::AlignVCenter) {
        y = box.center().y() - total / 2;
    } else if (alignment & Qt::AlignBottom) {
        y = box.bottom() - total;
    }
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    for (const auto& line : lines.texts) {
        // The vertical part of the alignment is already in y, so each row is only centred within
        // its own height.
        painter.drawText(QRectF(box.left(), y, box.width(), lines.lineHeight), int(horizontal | Qt::AlignVCenter),
                         line);
        y += lines.lineHeight;
    }
    painter.restore();
}

namespace {

// A screen's frame with the mode's sign inside.
void drawAspectIcon(QPainter& painter, KitIcon icon, const QRectF& r, const QColor& color) {
    const double w = r.width();
    QPen pen = painter.pen();
    pen.setWidthF(std::max(1.5, w * 0.08));
    painter.setPen(pen);
    // For a square 100 wide the frame is 88 by 60, wider than high like a screen, and the inner
    // area below comes to 56 by 36.
    const QRectF frame = r.adjusted(w * 0.06, w * 0.2, -w * 0.06, -w * 0.2);
    painter.drawRoundedRect(frame, w * 0.06, w * 0.06);
    const QRectF inner = frame.adjusted(w * 0.16, w * 0.12, -w * 0.16, -w * 0.12);
    switch (icon) {
    case KitIcon::aspectStretch:
        painter.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
        painter.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.left() + w * 0.1, inner.top()));
        painter.drawLine(QPointF(inner.right(), inner.center().y()), QPointF(inner.right() - w * 0.1, inner.top()));
        break;
    case KitIcon::aspectFit:
        // In that example the picture is narrowed to 36 by 36, leaving empty bars at both sides of
        // the frame.
        painter.drawRect(inner.adjusted(w * 0.1, 0, -w * 0.1, 0));
        break;
    case KitIcon::aspectFill:
        painter.setBrush(color);
        painter.drawRect(inner);
        break;
    case KitIcon::aspectOriginal: {
        QFont font = painter.font();
        // At least 6 pixels, so small icons keep a usable font size: a width of 100 gives 28,
        // while 16 gives 4 and is raised to 6.
        font.setPixelSize(std::max(6, int(std::lround(w * 0.28))));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(frame, Qt::AlignCenter, QStringLiteral("1:1"));
        break;
    }
    default: {
        // A magnifier: zoom.
        const double side = std::min(inner.width(), inner.height()) * 0.9;
        const QRectF lens(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
        painter.drawEllipse(lens);
        // The corner of the bounding box lies about 1.4 radii from the centre, so the line reaches
        // past the rim and reads as a handle.
        painter.drawLine(lens.center(), lens.bottomRight());
        break;
    }
    }
}

// A loudspeaker, with sound waves when on and a cross when off.
void drawSoundIcon(QPainter& painter, bool on, const QRectF& r, const QColor& color) {
    const double s = r.width();
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    QPainterPath speaker;
    speaker.moveTo(at(0.12, 0.38));
    speaker.lineTo(at(0.28, 0.38));
    speaker.lineTo(at(0.48, 0.2));
    speaker.lineTo(at(0.48, 0.8));
    speaker.lineTo(at(0.28, 0.62));
    speaker.lineTo(at(0.12, 0.62));
    speaker.closeSubpath();
    painter.setBrush(color);
    painter.drawPath(speaker);
    painter.setBrush(Qt::NoBrush);
    if (on) {
        // Qt counts arcs in sixteenths of a degree from three o'clock, so -50 with a span of 100
        // opens evenly to the right. The second arc is larger and forms the outer wave.
        painter.drawArc(QRectF(at(0.42, 0.32), at(0.7, 0.68)), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(at(0.42, 0.16), at(0.9, 0.84)), -50 * 16, 100 * 16);
    } else {
        painter.drawLine(at(0.62, 0.36), at(0.88, 0.64));
        painter.drawLine(at(0.88, 0.36), at(0.62, 0.64));
    }
}

} // namespace

void drawKitIcon(QPainter& painter, KitIcon icon, const QRectF& box, const QColor& color, bool mirrored) {
    if (icon == KitIcon::none) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The icon takes the largest square centred in the box: a box of 40 by 30 gives a square of 30
    // with 5 free on each side.
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    if (mirrored) {
        // Flipping about the square's own centre keeps the icon in place; scaling alone would flip
        // it about the painter's origin.
        painter.translate(r.center());
        painter.scale(-1, 1);
        painter.translate(-r.center());
    }
    // The line width is a tenth of the size but at least 1.5. The round caps also matter for
    // drawPoint(), which gives the round dots of the error, help and info signs.
    QPen pen(color, std::max(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Maps fractions of the square to painter coordinates, with y growing downward: in a square of
    // 40 starting at x 10, an x of 0.5 lands at 30.
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    switch (icon) {
    case KitIcon::back: {
        QPainterPath path;
        path.moveTo(at(0.8, 0.5));
        path.lineTo(at(0.22, 0.5));
        // A second moveTo() starts a separate stroke in the same path, so the shaft and the arrow
        // head are painted together.
        path.moveTo(at(0.46, 0.25));
        path.lineTo(at(0.2, 0.5));
        path.lineTo(at(0.46, 0.75));
        painter.drawPath(path);
        break;
    }
    case KitIcon::chevron: {
        QPainterPath path;
        path.moveTo(at(0.38, 0.22));
        path.lineTo(at(0.66, 0.5));
        path.lineTo(at(0.38, 0.78));
        painter.drawPath(path);
        break;
    }
    case KitIcon::check: {
        QPainterPath path;
        path.moveTo(at(0.2, 0.52));
        path.lineTo(at(0.42, 0.74));
        path.lineTo(at(0.8, 0.3));
        painter.drawPath(path);
        break;
    }
    case KitIcon::navigate: {
        pen.setWidthF(std::max(1.2, s * 0.08));
        painter.setPen(pen);
        const double c = 0.5;
        for (int i = 0; i < 4; ++i) {
            painter.save();
            // One upward arrow head is drawn four times, turned by 90 degrees each time. With the
            // origin moved to the centre, the points are offsets from it and so don't go through
            // at().
            painter.translate(at(c, c));
            painter.rotate(90 * i);
            QPainterPath path;
            path.moveTo(QPointF(-0.1 * s, -0.2 * s));
            path.lineTo(QPointF(0, -0.32 * s));
            path.lineTo(QPointF(0.1 * s, -0.2 * s));
            painter.drawPath(path);
            painter.restore();
        }
        break;
    }
    case KitIcon::select:
        painter.drawEllipse(QRectF(at(0.3, 0.3), at(0.7, 0.7)));
        painter.setBrush(color);
        painter.drawEllipse(QRectF(at(0.42, 0.42), at(0.58, 0.58)));
        break;
    case KitIcon::radio:
    case KitIcon::radioFilled:
        painter.drawEllipse(QRectF(at(0.15, 0.15), at(0.85, 0.85)));
        // Both radio states share the ring, and the chosen one adds a dot. Without a pen the dot
        // keeps its exact size instead of growing by half a line width all round.
        if (icon == KitIcon::radioFilled) {
            painter.setBrush(color);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(at(0.32, 0.32), at(0.68, 0.68)));
        }
        break;
    case KitIcon::movie:
        painter.drawRoundedRect(QRectF(at(0.14, 0.24), at(0.86, 0.76)), s * 0.06, s * 0.06);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(QPolygonF({at(0.42, 0.36), at(0.64, 0.5), at(0.42, 0.64)}));
        break;
    case KitIcon::live:
        painter.drawRoundedRect(QRectF(at(0.12, 0.28), at(0.88, 0.8)), s * 0.06, s * 0.06);
        painter.drawLine(at(0.36, 0.12), at(0.5, 0.26));
        painter.drawLine(at(0.64, 0.12), at(0.5, 0.26));
        break;
    case KitIcon::series:
        painter.drawRoundedRect(QRectF(at(0.14, 0.3), at(0.76, 0.82)), s * 0.05, s * 0.05);
        painter.drawLine(at(0.26, 0.2), at(0.86, 0.2));
        painter.drawLine(at(0.86, 0.2), at(0.86, 0.7));
        break;
    case KitIcon::search:
        painter.drawEllipse(QRectF(at(0.18, 0.18), at(0.62, 0.62)));
        painter.drawLine(at(0.58, 0.58), at(0.82, 0.82));
        break;
    case KitIcon::settings: {
        painter.drawEllipse(QRectF(at(0.36, 0.36), at(0.64, 0.64)));
        // Eight short spokes, 45 degrees apart, run from 0.24 to 0.36 of the size from the centre,
        // clear of the ring's radius of 0.14.
        for (int i = 0; i < 8; ++i) {
            painter.save();
            painter.translate(at(0.5, 0.5));
            painter.rotate(45 * i);
            painter.drawLine(QPointF(0, -0.24 * s), QPointF(0, -0.36 * s));
            painter.restore();
        }
        break;
    }
    case KitIcon::error:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawLine(at(0.5, 0.3), at(0.5, 0.56));
        painter.drawPoint(at(0.5, 0.7));
        break;
    case KitIcon::heart:
    case KitIcon::heartOutline: {
        QPainterPath path;
        path.moveTo(at(0.5, 0.84));
        path.cubicTo(at(0.12, 0.58), at(0.04, 0.36), at(0.18, 0.22));
        path.cubicTo(at(0.3, 0.1), at(0.46, 0.16), at(0.5, 0.3));
        path.cubicTo(at(0.54, 0.16), at(0.7, 0.1), at(0.82, 0.22));
        path.cubicTo(at(0.96, 0.36), at(0.88, 0.58), at(0.5, 0.84));
        // The two hearts share one outline, and only this one is filled.
        if (icon == KitIcon::heart) {
            painter.setBrush(color);
        }
        painter.drawPath(path);
        break;
    }
    case KitIcon::refresh: {
        // An open circle whose end carries an arrow head.
        const QRectF ring(at(0.2, 0.2), at(0.8, 0.8));
        // The arc starts at 60 degrees and runs 280 counterclockwise to 340, leaving a gap of 80
        // at the upper right. The arrow head sits at the 60 degree end.
        painter.drawArc(ring, 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(at(0.52, 0.08));
        head.lineTo(at(0.68, 0.22));
        head.lineTo(at(0.5, 0.33));
        painter.drawPath(head);
        break;
    }
    case KitIcon::help: {
        painter.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        QPainterPath mark;
        mark.moveTo(at(0.37, 0.38));
        mark.cubicTo(at(0.37, 0.22), at(0.63, 0.22), at(0.63, 0.38));
        mark.cubicTo(at(0.63, 0.5), at(0.5, 0.48), at(0.5, 0.6));
        painter.drawPath(mark);
        painter.drawPoint(at(0.5, 0.74));
        break;
    }
    case KitIcon::play: {
        QPainterPath triangle;
        triangle.moveTo(at(0.3, 0.2));
        triangle.lineTo(at(0.8, 0.5));
        triangle.lineTo(at(0.3, 0.8));
        triangle.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(triangle);
        break;
    }
    case KitIcon::info: {
        painter.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        painter.drawLine(at(0.5, 0.45), at(0.5, 0.72));
        painter.drawPoint(at(0.5, 0.3));
        break;
    }
    case KitIcon::close: {
        painter.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        painter.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    }
    case KitIcon::sort: {
        // Three bars, each shorter than the one above.
        painter.drawLine(at(0.15, 0.28), at(0.85, 0.28));
        painter.drawLine(at(0.15, 0.5), at(0.65, 0.5));
        painter.drawLine(at(0.15, 0.72), at(0.45, 0.72));
        break;
    }
    // The aspect and sound helpers get the square r rather than the box, so they follow the same
    // size and mirroring as the other icons.
    case KitIcon::aspectStretch:
    case KitIcon::aspectFit:
    case KitIcon::aspectFill:
    case KitIcon::aspectOriginal:
    case KitIcon::aspectZoom:
        drawAspectIcon(painter, icon, r, color);
        break;
    case KitIcon::soundOn:
    case KitIcon::soundOff:
        drawSoundIcon(painter, icon == KitIcon::soundOn, r, color);
        break;
    case KitIcon::document: {
        QPainterPath page;
        page.moveTo(at(0.24, 0.1));
        page.lineTo(at(0.6, 0.1));
        page.lineTo(at(0.78, 0.28));
        page.lineTo(at(0.78, 0.9));
        page.lineTo(at(0.24, 0.9));
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawLine(at(0.36, 0.46), at(0.66, 0.46));
        painter.drawLine(at(0.36, 0.62), at(0.66, 0.62));
        painter.drawLine(at(0.36, 0.76), at(0.56, 0.76));
        break;
    }
    case KitIcon::shield: {
        QPainterPath path;
        path.moveTo(at(0.5, 0.08));
        path.lineTo(at(0.84, 0.22));
        path.cubicTo(at(0.84, 0.6), at(0.7, 0.8), at(0.5, 0.92));
        path.cubicTo(at(0.3, 0.8), at(0.16, 0.6), at(0.16, 0.22));
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case KitIcon::mail: {
        painter.drawRoundedRect(QRectF(at(0.1, 0.22), at(0.9, 0.78)), s * 0.06, s * 0.06);
        QPainterPath flap;
        flap.moveTo(at(0.12, 0.26));
        flap.lineTo(at(0.5, 0.54));
        flap.lineTo(at(0.88, 0.26));
        painter.drawPath(flap);
        break;
    }
    case KitIcon::phone: {
        painter.drawRoundedRect(QRectF(at(0.28, 0.08), at(0.72, 0.92)), s * 0.08, s * 0.08);
        painter.drawLine(at(0.44, 0.8), at(0.56, 0.8));
        break;
    }
    case KitIcon::chat: {
        QPainterPath bubble;
        bubble.addEllipse(QRectF(at(0.12, 0.14), at(0.88, 0.76)));
        painter.drawPath(bubble);
        // The tail is left open, so no line separates it from the bubble beyond the bubble's own
        // outline.
        QPainterPath tail;
        tail.moveTo(at(0.28, 0.68));
        tail.lineTo(at(0.16, 0.9));
        tail.lineTo(at(0.42, 0.75));
        painter.drawPath(tail);
        break;
    }
    case KitIcon::send: {
        QPainterPath plane;
        plane.moveTo(at(0.1, 0.46));
        plane.lineTo(at(0.9, 0.14));
        plane.lineTo(at(0.7, 0.86));
        plane.lineTo(at(0.46, 0.6));
        plane.closeSubpath();
        painter.drawPath(plane);
        painter.drawLine(at(0.46, 0.6), at(0.9, 0.14));
        break;
    }
    case KitIcon::link: {
        // The two links overlap between 0.44 and 0.56 of the width, which makes them look joined.
        painter.drawRoundedRect(QRectF(at(0.08, 0.36), at(0.56, 0.64)), s * 0.14, s * 0.14);
        painter.drawRoundedRect(QRectF(at(0.44, 0.36), at(0.92, 0.64)), s * 0.14, s * 0.14);
        break;
    }
    // The early return already covers this value; it is listed because the switch has no default.
    case KitIcon::none:
        break;
    }
    // Undoes the mirroring, pen, brush and font, including what the helpers changed. A case must
    // therefore leave by break, never by return.
    painter.restore();
}

// Prepares an endless turn from 0 to 360 degrees but doesn't start it; that is left to the caller.
// With the default linear easing and a period of 1200 ms, 300 ms is a quarter turn, or 90 degrees.
// Both ends are the same angle, so the restart of the loop doesn't show. The connection to turned
// ends when context is destroyed.
void setUpSpinner(QVariantAnimation& spinner, int periodMs, QObject* context, std::function<void(double)> turned) {
    spinner.setStartValue(0.0);
    spinner.setEndValue(360.0);
    spinner.setDuration(periodMs);
    spinner.setLoopCount(-1);
    QObject::connect(&spinner, &QVariantAnimation::valueChanged, context,
                     [turned = std::move(turned)](const QVariant& v) { turned(v.toDouble()); });
}

} // namespace kvio
