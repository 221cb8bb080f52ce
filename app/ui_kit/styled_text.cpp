/*
 * Measures and paints a wrapped text through styledTextHeight and drawStyledText, with the same
 * style and line limit for both. Setters that can change the size call updateGeometry so that a
 * layout asks for the height again; setAlignment just repaints.
 */
#include "ui_kit/styled_text.h"

#include "ui_kit/kit_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

StyledText::StyledText(QString text, KvTextStyle style, int maxLines, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)), m_maxLines(maxLines),
      m_alignment(alignment) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StyledText::setText(const QString& text) {
    if (text != m_text) {
        m_text = text;
        updateGeometry();
        update();
    }
}

void StyledText::setStyle(const KvTextStyle& style) {
    m_style = style;
    updateGeometry();
    update();
}

void StyledText::setMaxLines(int maxLines) {
    m_maxLines = maxLines;
    updateGeometry();
    update();
}

void StyledText::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

int StyledText::heightForWidth(int width) const {
    if (m_text.isEmpty()) {
        return 0;
    }
    return int(std::ceil(styledTextHeight(m_text, m_style, std::max(1, width), lineCount())));
}

QSize StyledText::sizeHint() const {
    // Asks for the width of the unwrapped text plus 2 spare pixels, at least 40: a text 100 wide
    // hints 102 and the height that goes with it.
    const int width = std::max(40, int(std::ceil(textWidth(m_text, m_style.font))) + 2);
    return {width, heightForWidth(width)};
}

QSize StyledText::minimumSizeHint() const {
    // A zero minimum lets a layout squeeze the text, which then wraps or is cut.
    return {0, 0};
}

void StyledText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawStyledText(p, rect(), m_text, m_style, m_alignment | Qt::AlignTop, lineCount());
}

} // namespace kvio

#include "moc_styled_text.cpp"
