/*
 * Works out how a label fits a given width and paints it that way. fitLabelText returns a
 * FittedText that depends only on its arguments, and paintFittedText turns it into a scaled single
 * line or into wrapped text of up to two lines. FittedLabel stores just the text and style, so the
 * fit is worked out again at each paint.
 */
#include "ui_kit/fitted_label.h"

#include "ui_kit/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace kvio {

namespace {
// The half pixel of slack absorbs rounding. The width is checked too because word wrap does not
// break a long word, which then sticks out of the rectangle.
bool fitsTwoLines(const QString& text, const QFont& font, double width) {
    QFontMetricsF metrics(font);
    const QRectF bound = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text);
    return bound.width() <= width + 0.5 && bound.height() <= 2 * metrics.lineSpacing() + 0.5;
}
} // namespace

FittedText fitLabelText(const QString& text, const QFont& font, double available) {
    FittedText out;
    const double size = font.pixelSize() > 0 ? font.pixelSize() : (font.pointSizeF() > 0 ? font.pointSizeF() : 14);
    out.fontSize = size;
    if (!std::isfinite(available)) {
        return out;
    }
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const double full = textWidth(text, font);
    double widest = 0;
    for (const auto& word : words) {
        widest = std::max(widest, textWidth(word, font));
    }
    // Two lines need at least two words, each narrow enough alone. A single word 200 wide in 150
    // is drawn at 150 / 200 = 0.75.
    if (full <= available || words.size() <= 1 || widest > available) {
        out.lines = 1;
        out.scale = full > available && full > 0 ? available / full : 1.0;
        return out;
    }
    out.lines = 2;
    // Stays in force when none of the factors fits.
    out.fontSize = size * 0.8;
    for (double factor : {1.0, 0.92, 0.86, 0.8}) {
        QFont f = font;
        f.setPixelSize(std::max(1, int(std::floor(size * factor))));
        if (fitsTwoLines(text, f, available)) {
            out.fontSize = size * factor;
            break;
        }
    }
    return out;
}

void paintFittedText(QPainter& p, const QRectF& box, const QString& text, const KvTextStyle& style) {
    const FittedText fit = fitLabelText(text, style.font, box.width());
    p.save();
    p.setPen(style.color);
    if (fit.lines == 1) {
        p.setFont(style.font);
        p.translate(box.center());
        p.scale(fit.scale, fit.scale);
        const double w = textWidth(text, style.font) + 2;
        // The box height is divided by the scale because the painter is already scaled: at 0.5, a
        // box 40 high is 80 in painter units.
        p.drawText(QRectF(-w / 2, -box.height() / 2 / fit.scale, w, box.height() / fit.scale), Qt::AlignCenter, text);
    } else {
        KvTextStyle twoLines = style.withSize(fit.fontSize);
        drawStyledText(p, box, text, twoLines, Qt::AlignCenter, 2);
    }
    p.restore();
}

FittedLabel::FittedLabel(QString text, KvTextStyle style, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)) {}

void FittedLabel::setText(const QString& text) {
    m_text = text;
    update();
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFittedText(p, rect(), m_text, m_style);
}

} // namespace kvio

#include "moc_fitted_label.cpp"
