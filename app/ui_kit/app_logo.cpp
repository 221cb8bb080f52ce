/*
 * Draws the logo from proportions of a single side length, the requested size times the UI scale,
 * so tile, play mark and text grow together. sizeHint and paintEvent each work out that side
 * afresh, and their font and gap factors must agree or the text no longer fits the hinted width.
 */
#include "ui_kit/app_logo.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {
const QString kFirstPart = QStringLiteral("Kestr");
const QString kSecondPart = QStringLiteral("ivio");
} // namespace

AppLogo::AppLogo(double size, bool wordMark, QWidget* parent) : QWidget(parent), m_size(size), m_wordMark(wordMark) {
    setFocusPolicy(Qt::NoFocus);
}

QSize AppLogo::sizeHint() const {
    const double side = m_size * uiScaleOf(this);
    double width = side;
    if (m_wordMark) {
        const QFont font = kitFont(0.68 * side, QFont::Bold);
        width += 0.25 * side + textWidth(kFirstPart + kSecondPart, font);
    }
    // Rounded up so that a fractional width or height is not cut off. With size 96 at scale 1 the
    // width is 96 + 24 plus the text.
    return QSize(int(std::ceil(width)), int(std::ceil(side)));
}

void AppLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = m_size * uiScaleOf(this);
    // The tile keeps its side whatever the widget's size: it sits at the left edge, centred
    // vertically. A side of 96 in a height of 120 starts at y = 12.
    const QRectF mark(0, (height() - side) / 2, side, side);
    QLinearGradient gradient(mark.topLeft(), mark.bottomRight());
    gradient.setColorAt(0, QColor(0xFF, 0xD3, 0x6E));
    gradient.setColorAt(1, QColor(0xD9, 0xA8, 0x3A));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(mark, side * 0.24, side * 0.24);
    // A play mark cut into the tile.
    QPainterPath play;
    play.moveTo(mark.left() + side * 0.38, mark.top() + side * 0.28);
    play.lineTo(mark.left() + side * 0.74, mark.top() + side * 0.5);
    play.lineTo(mark.left() + side * 0.38, mark.top() + side * 0.72);
    play.closeSubpath();
    p.setBrush(palette::kPageBackground);
    p.drawPath(play);
    if (!m_wordMark) {
        return;
    }
    const QFont font = kitFont(0.68 * side, QFont::Bold);
    p.setFont(font);
    // For a side of 96 the text starts at x = 96 + 24 = 120.
    double x = mark.right() + 0.25 * side;
    p.setPen(palette::kAccent);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, kFirstPart);
    // The second part begins where the first one's measured width ends, which needs the same font
    // as the one painted with.
    x += textWidth(kFirstPart, font);
    p.setPen(palette::kWhite);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, kSecondPart);
}

// The page has no parent, so the caller takes ownership; the layout and logo go with it.
QWidget* createPlainLogoPage() {
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, palette::kPageBackground);
    page->setPalette(p);
    auto* layout = new QVBoxLayout(page);
    // Equal stretches above and below keep the logo centred vertically.
    layout->addStretch();
    layout->addWidget(new AppLogo(96, true, page), 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

} // namespace kvio

#include "moc_app_logo.cpp"
