/*
 * Small painted widgets for sheets and information screens: a hint bar, a framed panel, an error
 * panel and a poster box. Apart from the framed panel, which lays out a child, they draw their
 * content by hand, so each sizeHint has to add up the same pieces that paintEvent places. The hint
 * bar and the framed panel measure with uiScaleOf, while the error panel uses fixed pixels and the
 * poster box the size it was given.
 */
#include "ui_kit/card_panels.h"

#include "core/ui_texts.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/poster_image.h"

#include <QLayout>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
struct Hint {
    QString key;
    QString text;
};

QFont chipFont(const QWidget* w) {
    return kitFont(scaled(w, 22), QFont::Bold);
}
KvTextStyle hintStyle(const QWidget* w) {
    return {kitFont(scaled(w, 22)), palette::kTextBody, 1.2};
}
double hintWidth(const QWidget* w, const Hint& hint) {
    const double s = uiScaleOf(w);
    // The chip is the key text plus 28 units of inner room, then come a gap of 12 and the text.
    // paintEvent splits the width by the same figures, so change them together.
    return textWidth(hint.key, chipFont(w)) + 28 * s + 12 * s + textWidth(hint.text, hintStyle(w).font);
}
} // namespace

SheetHintBar::SheetHintBar(QString backHint, QWidget* parent) : QWidget(parent), m_backHint(std::move(backHint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QStringList SheetHintBar::texts() const {
    // The order matters: sizeHint and paintEvent read entries 0 and 1 as the first chip and its
    // text, and 2 and 3 as the second pair.
    return {translate(u"common.ok"), translate(u"hint.select"), translate(u"hint.back"), m_backHint};
}

QSize SheetHintBar::sizeHint() const {
    const double s = uiScaleOf(this);
    const double h = scaled(this, 22) * 1.2 + 8 * s + 2;
    // Two rows are needed when both hints and a gap of 24 units exceed the width; a width of zero
    // counts as one row. At scale 1 with a 22 pixel font, h is 26.4 + 8 + 2 = 36.4, so one row
    // asks for 37 pixels and two ask for 72.8 + 8, rounded up to 81.
    const bool wraps = width() > 0 && width() < hintWidth(this, {texts()[0], texts()[1]}) + 24 * s +
                                                    hintWidth(this, {texts()[2], texts()[3]});
    return {int(std::ceil(2 * h * 10)), int(std::ceil(wraps ? 2 * h + 8 * s : h))};
}

void SheetHintBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const QStringList t = texts();
    const Hint hints[] = {{t[0], t[1]}, {t[2], t[3]}};
    const double h = scaled(this, 22) * 1.2 + 8 * s;
    // The same test as in sizeHint; if the two differed, a second row could be painted outside the
    // height that was asked for.
    const bool wraps = width() < hintWidth(this, hints[0]) + 24 * s + hintWidth(this, hints[1]);
    for (int i = 0; i < 2; ++i) {
        const double w = std::min<double>(width(), hintWidth(this, hints[i]));
        // On one row the second hint is pushed to the right edge: in a bar 600 wide, a hint of 200
        // starts at 400. Wrapped hints both start at 0.
        const double x = wraps || i == 0 ? 0 : width() - w;
        const double y = wraps ? i * (h + 8 * s) : 0;
        const double chip = textWidth(hints[i].key, chipFont(this)) + 28 * s;
        const QRectF chipBox(x + 0.5, y + 0.5, chip, h);
        p.setPen(QPen(palette::kTextBody, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(chipBox, 10 * s, 10 * s);
        p.setFont(chipFont(this));
        p.setPen(palette::kWhite);
        p.drawText(chipBox, Qt::AlignCenter, hints[i].key);
        drawStyledText(p, QRectF(x + chip + 12 * s, y, std::max(1.0, w - chip - 12 * s), h), hints[i].text,
                       hintStyle(this), Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
}

CardPanel::CardPanel(QWidget* child, std::optional<double> padding, QWidget* parent)
    : QWidget(parent), m_padding(padding) {
    fillWith(this, child);
}

void CardPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done on show rather than in the constructor because the scale depends on the window the
    // panel ends up in. A padding passed in is taken as plain pixels, and only the default of 34
    // is scaled. layout() exists even for a null child, since fillWith creates it first.
    const int pad = int(std::lround(m_padding.value_or(34 * uiScaleOf(this))));
    layout()->setContentsMargins(pad, pad, pad, pad);
}

void CardPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = 14 * uiScaleOf(this);
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(palette::kSurface);
    // The half pixel inset centres the 1 pixel border on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

BuildErrorPanel::BuildErrorPanel(QWidget* parent) : QWidget(parent) {
    setLayoutDirection(Qt::LeftToRight);
}

QSize BuildErrorPanel::sizeHint() const {
    return {int(std::ceil(8 + 20 + 8 + textWidth(translate(u"common.error"), kitFont(14)) + 8)), 8 + 20 + 8};
}

void BuildErrorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette::kSurface);
    const QString text = translate(u"common.error");
    const double w = 20 + 8 + textWidth(text, kitFont(14));
    // Icon, gap and text are centred as one block, but start no further left than 8. With a width
    // of 200 and a text of 52, w is 80 and x is 60, so the text begins at 88.
    const double x = std::max(8.0, (width() - w) / 2);
    drawKitIcon(p, KitIcon::error, QRectF(x, height() / 2.0 - 10, 20, 20), palette::kError);
    p.setFont(kitFont(14));
    p.setPen(palette::kTextBody);
    p.drawText(QRectF(x + 28, 0, width() - x - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

PosterWithFallback::PosterWithFallback(std::optional<QString> url, double width, double height, QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_width(width), m_height(height) {}

QSize PosterWithFallback::sizeHint() const {
    return {int(std::ceil(m_width)), int(std::ceil(m_height))};
}

double PosterWithFallback::fallbackIconSize() const {
    // A box 60 high gets an icon of 37.2; one 20 high would get 12.4 and is raised to 14, and one
    // 100 high is capped at 48.
    return std::clamp(0.62 * m_height, 14.0, 48.0);
}

int PosterWithFallback::decodeWidth() const {
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    // Asks for device pixels, so a box 120 wide at a ratio of 1.5 requests 180.
    return std::clamp(int(std::lround(ratio * m_width)), 16, 1024);
}

void PosterWithFallback::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show without an image source leaves m_requested unset, so a later show tries again. Once a
    // load has started it is not repeated, even if it brings no image.
    if (m_requested || !m_url || m_url->isEmpty() || !posterImageSource()) {
        return;
    }
    m_requested = true;
    // The answer may come after the widget is gone, so the callback checks self first.
    QPointer<PosterWithFallback> self(this);
    posterImageSource()->loadImage(*m_url, decodeWidth(), this, [self](QImage image) {
        if (self) {
            self->m_image = std::move(image);
            self->update();
        }
    });
}

void PosterWithFallback::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        // Keeps the proportions and centres the rest: a 200 by 300 image in a 100 by 100 box
        // becomes about 67 by 100, with some 17 pixels free on each side.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), m_image);
        return;
    }
    const double d = fallbackIconSize();
    drawKitIcon(p, KitIcon::movie, QRectF((width() - d) / 2, (height() - d) / 2, d, d), QColor(0x80, 0x80, 0x80));
}

} // namespace kvio

#include "moc_card_panels.cpp"
