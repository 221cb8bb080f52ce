/*
 * Holds the painted pieces of a detail page: the shaded backdrop, the fact chips with the layout
 * that wraps them, and the poster. Backdrop and poster ignore a URL they already have. The
 * backdrop loads its picture asynchronously and paints its plain background until one arrives,
 * while the poster leaves loading to a child image that it sizes and clips. The wrapping layout
 * measures and places with one routine, so its heights agree with its positions.
 */
#include "screens/vod/detail_page_parts.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/poster_image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

double detailScale(const QWidget* widget) {
    const QSizeF view = viewSizeOf(widget);
    if (isCompactLayout(view)) {
        return 1.0;
    }
    // Wide layouts enlarge the interface scale by half, held between 1 and 3: a scale of 0.5 gives
    // 1, 1 gives 1.5 and 2.5 gives 3.
    return std::clamp(uiScaleOf(view) * 1.5, 1.0, 3.0);
}

DetailBackdrop::DetailBackdrop(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DetailBackdrop::setUrl(const QString& url) {
    if (url == m_url) {
        return;
    }
    m_url = url;
    m_image = QImage();
    // Each change of URL takes a new number, and a picture is accepted only if its number is still
    // the current one. A slow answer for the first URL therefore cannot replace the picture of the
    // second. Clearing the URL raises the number too, so a load under way is dropped.
    const int generation = ++m_generation;
    update();
    PosterImageSource* source = posterImageSource();
    if (url.isEmpty() || !source) {
        return;
    }
    QPointer self(this);
    source->loadImage(url, 1280, this, [self, generation](QImage image) {
        if (self && generation == self->m_generation) {
            self->m_image = std::move(image);
            self->update();
        }
    });
}

void DetailBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    p.fillRect(box, palette::kPageBackground);
    if (!m_image.isNull()) {
        // The picture is enlarged until it covers the box, then centred, with the excess cut off.
        // A 1000 x 500 picture in an 800 x 600 box becomes 1200 x 600 and is drawn from x = -200.
        const QSizeF size = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                           size.height()),
                    m_image);
    }
    // The shade lets 28 percent of the picture through at the top, 6 percent in the middle and
    // nothing at the bottom, so the picture's lower edge blends into the page.
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    QColor c = palette::kPageBackground;
    c.setAlphaF(0.72f);
    shade.setColorAt(0, c);
    c.setAlphaF(0.94f);
    shade.setColorAt(0.5, c);
    c.setAlphaF(1.0f);
    shade.setColorAt(1, c);
    p.fillRect(box, shade);
}

FactChip::FactChip(QString text, double scale, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_scale(scale) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FactChip::sizeHint() const {
    const QFont font = kitFont(12.5 * m_scale, QFont::DemiBold);
    // The 24 is the 12 of padding on either side that paintEvent() takes off again; the extra 2
    // covers the half-pixel inset of the border and rounding, so the text is not cut short.
    const double w = textWidth(m_text, font) + 24 * m_scale + 2;
    const double h = std::ceil(12.5 * m_scale * 1.3) + 10 * m_scale;
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void FactChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette::kSurface;
    fill.setAlphaF(0.85f);
    QColor border = palette::kAccent;
    border.setAlphaF(0.7f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The radius stops at half the height, which gives round ends: at scale 1 the chip is 27 high,
    // the inset box 26 and the radius 13.
    const double radius = std::min(20.0 * m_scale, box.height() / 2);
    p.drawRoundedRect(box, radius, radius);
    const KvTextStyle style{kitFont(12.5 * m_scale, QFont::DemiBold), palette::kWhite, 0};
    drawStyledText(p, box.adjusted(12 * m_scale, 0, -12 * m_scale, 0), m_text, style, Qt::AlignCenter, 1);
}

WrapLayout::WrapLayout(int horizontalGap, int verticalGap, QWidget* parent)
    : QLayout(parent), m_hGap(horizontalGap), m_vGap(verticalGap) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    clear();
}

void WrapLayout::setGaps(int horizontal, int vertical) {
    m_hGap = horizontal;
    m_vGap = vertical;
    invalidate();
}

void WrapLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* WrapLayout::takeAt(int index) {
    // An index out of range gives null, which is also how clear() finds the end of the list.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void WrapLayout::clear() {
    // Each item leaves the list before its widget is deleted, because Qt tells the layout about
    // the removed child and the layout would otherwise still find the item and delete it a second
    // time.
    while (QLayoutItem* item = takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

int WrapLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) {
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

QSize WrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        width += item->sizeHint().width() + (width ? m_hGap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
    // Lines first, so that each can be centred as a whole.
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Line> lines(1);
    for (QLayoutItem* item : m_items) {
        // Items whose widget is hidden take no room. New widgets count as hidden until show() is
        // called on them.
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), std::max(1, rect.width()));
        Line& line = lines.last();
        // Widths 100, 100 and 100 with a gap of 8 in a width of 250: two fill 208, the third would
        // reach 316 and starts a new line. Centred, the lines begin at 21 and 75. A line's first
        // item is accepted at any width, as it was already capped to the rectangle.
        if (!line.items.isEmpty() && line.width + m_hGap + width > rect.width()) {
            lines.append(Line{});
        }
        Line& current = lines.last();
        current.width += (current.items.isEmpty() ? 0 : m_hGap) + width;
        current.height = std::max(current.height, hint.height());
        current.items.append(item);
    }
    int y = rect.y();
    int total = 0;
    for (const Line& line : lines) {
        if (line.items.isEmpty()) {
            continue;
        }
        int x = rect.x() + (m_centred ? std::max(0, (rect.width() - line.width) / 2) : 0);
        for (QLayoutItem* item : line.items) {
            const QSize hint = item->sizeHint();
            const int width = std::min(hint.width(), std::max(1, rect.width()));
            if (apply) {
                item->setGeometry(QRect(x, y, width, line.height));
            }
            x += width + m_hGap;
        }
        y += line.height + m_vGap;
        // The gap after the last line is taken off again: two lines of 27 with a gap of 8 give 70
        // - 8 = 62. Without items the total stays 0.
        total = y - m_vGap - rect.y();
    }
    return total;
}

DetailPoster::DetailPoster(QString elementKey, QString placeholderText, QWidget* parent)
    : QWidget(parent), m_placeholder(std::move(placeholderText)) {
    setObjectName(elementKey);
    m_image = new PosterImage(QString(), m_placeholder, KitIcon::movie, this);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DetailPoster::setUrl(const QString& url) {
    if (url != m_url) {
        m_url = url;
        m_image->setUrl(url);
    }
}

void DetailPoster::resizeEvent(QResizeEvent*) {
    m_image->setGeometry(rect());
    QPainterPath path;
    // Small posters get smaller corners: a width of 80 gives 10, and from 112 on it is 14.
    // paintEvent() uses the same formula, and the two must stay equal for the clipped image to
    // match the panel behind it.
    const double radius = std::min(14.0, width() / 8.0);
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // The child image paints over this widget, so its corners have to be cut by a mask. The mask
    // is made for one size and is therefore rebuilt on each resize.
    m_image->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void DetailPoster::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(14.0, width() / 8.0);
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(palette::kSurface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace kvio

#include "moc_detail_page_parts.cpp"
