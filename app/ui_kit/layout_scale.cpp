/*
 * Turns a window's size into pixel sizes: the view is classed as compact or wide, and that class
 * picks the formula for scales, lengths and screen padding. The text styles send a design size
 * through scaled and then kitFont, so a style holds the pixels of the view it was built for and
 * must be built again after a resize.
 */
#include "ui_kit/layout_scale.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_palette.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kvio {

QSizeF viewSizeOf(const QWidget* widget) {
    if (!widget) {
        return QSizeF(1920, 1080);
    }
    return QSizeF(widget->window()->size());
}

bool isCompactLayout(QSizeF view) {
    return std::min(view.width(), view.height()) < 520 || view.width() < 900;
}

bool isShortScreen(QSizeF view) {
    return view.height() < 500;
}

namespace {
double wideScale(QSizeF view) {
    // The tighter axis decides, so that a design fits both ways: 1600 x 1200 gives min(0.83, 1.11)
    // = 0.83.
    return std::clamp(std::min(view.width() / 1920, view.height() / 1080), 0.3, 2.4);
}
} // namespace

double uiScaleOf(QSizeF view) {
    if (isCompactLayout(view)) {
        return std::clamp(view.height() / 680, 0.5, 0.62);
    }
    return wideScale(view);
}

// Compact views use a line instead of a plain factor: at height 384 a design size of 54 gives
// 22.58, and 0 still gives 8. Sizes scaled one by one therefore don't add up to their scaled sum.
double scaled(QSizeF view, double x) {
    if (!isCompactLayout(view)) {
        return x * uiScaleOf(view);
    }
    // Small sizes shrink less than large ones on small screens.
    return (0.27 * x + 8) * std::clamp(view.height() / 384, 0.94, 1.08);
}

QMarginsF screenEdgePadding(QSizeF view, QMarginsF system) {
    double h;
    double v;
    if (isCompactLayout(view)) {
        h = 16;
        v = isShortScreen(view) ? 8 : 12;
    } else {
        h = std::max(24.0, 0.03 * view.width());
        v = 20;
    }
    return QMarginsF(h + system.left(), v + system.top(), h + system.right(), v + system.bottom());
}

QMarginsF safeAreaInsets(QSizeF view, QMarginsF system) {
    // Both sides take the larger system inset, which keeps the content centred: at width 1920,
    // insets of 0 and 40 give 97.6 on each side.
    const double side = std::max(system.left(), system.right()) + std::max(24.0, 0.03 * view.width());
    return QMarginsF(side, system.top() + 26 * wideScale(view), side, system.bottom());
}

KvTextStyle KvTextStyle::withWeight(int weight) const {
    auto copy = *this;
    copy.font.setWeight(QFont::Weight(weight));
    return copy;
}

KvTextStyle spacedTextStyle(double pixelSize, int weight, QColor color) {
    return KvTextStyle{kitFont(pixelSize, weight), std::move(color), 1.2};
}

KvTextStyle KvTextStyle::withSize(double pixelSize) const {
    auto copy = *this;
    copy.font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return copy;
}

QFont kitFont(double pixelSize, int weight) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // QFont accepts only pixel sizes above zero, hence the floor of 1 after rounding.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Weight(weight));
    return font;
}

KvTextStyle titleTextStyle(QSizeF view) {
    return {kitFont(scaled(view, 32), QFont::Bold), palette::kWhite, 0};
}
KvTextStyle headlineStyle(QSizeF view) {
    return {kitFont(scaled(view, 54), QFont::Bold), palette::kWhite, 0};
}
KvTextStyle headingTextStyle(QSizeF view) {
    return {kitFont(scaled(view, 26)), palette::kWhite, 1.35};
}
KvTextStyle bodyTextStyle(QSizeF view) {
    return {kitFont(scaled(view, 24)), palette::kTextBody, 1.35};
}
KvTextStyle captionTextStyle(QSizeF view) {
    return {kitFont(scaled(view, 21)), palette::kTextCaption, 1.3};
}

FormFactor deviceFormFactor(const QWidget*) {
    return FormFactor::desktop;
}
bool isTelevision(const QWidget* widget) {
    return deviceFormFactor(widget) != FormFactor::desktop;
}

QString groupThousands(qint64 n) {
    // Adding 1 before negating keeps the lowest qint64 from overflowing; the unsigned 1 then
    // restores the magnitude: -5 becomes 4, then 5.
    const QString digits = QString::number(n < 0 ? -(n + 1) + 1ULL : quint64(n));
    const QString separator = uiLanguage() == QStringLiteral("fr") ? QString(QChar(0x202F)) : QStringLiteral(",");
    QString out;
    // The leading group takes the one to three digits left over: 1234567 has seven, so "1" comes
    // first, then "234" and "567".
    const int first = int(digits.size() % 3 == 0 ? 3 : digits.size() % 3);
    out += digits.left(first);
    for (int i = first; i < digits.size(); i += 3) {
        out += separator + digits.mid(i, 3);
    }
    return n < 0 ? QStringLiteral("-") + out : out;
}

} // namespace kvio
