/*
 * Works out the sizes of the Live screens once, in the constructor, so that widgets which measure
 * and widgets which paint agree on the same numbers. pick() chooses between a design size times
 * the scale and a fixed compact size. Later sums read fields assigned earlier, so the order of the
 * assignments matters. The liveLayoutMetricsOf() overloads build an instance for a given view or
 * for the view a widget belongs to.
 */
#include "screens/live/live_layout_metrics.h"

#include "ui_kit/layout_scale.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace kvio {

// The flag, scale and text scale are set before the body runs because pick() and
// scaledLineHeight() read them there.
LiveLayoutMetrics::LiveLayoutMetrics(bool scaled, double s, double textScaleFactor, QFont baseFont)
    : scaledLayout(scaled), scale(s), textScale(textScaleFactor), m_baseFont(std::move(baseFont)) {
    channelRowRadius = pick(14 * s, 8);
    channelRowPadH = pick(16 * s, 8);
    channelRowPadV = pick(10 * s, 5);
    channelRowMarginV = pick(4 * s, 2.5);
    // The scaled border stays between 2 and 6 pixels: scale 0.25 would give 1 and becomes 2, scale
    // 2 would give 8 and becomes 6.
    channelFocusBorder = pick(std::clamp(4 * s, 2.0, 6.0), 2.5);
    channelNumberSize = pick(24 * s, 11.5);
    // Already includes the text scale, as channelIconSize does, unlike the plain text sizes, which
    // callers still pass through scaleText().
    channelNumberWidth = scaleText(channelNumberSize) * 2;
    channelGap = pick(16 * s, 8);
    channelLogoWidth = pick(120 * s, 50);
    channelLogoHeight = pick(76 * s, 34);
    channelNameSize = pick(30 * s, 13.5);
    channelIconSize = scaleText(channelNameSize) * 0.9;
    channelBadgeSize = pick(20 * s, 9);
    programmeGap = pick(0, 2);
    programmeTitleSize = pick(26 * s, 12);
    programmeTimeSize = pick(24 * s, 11);
    programmeBarHeight = pick(8 * s, 3);
    // Name, programme title, then the times or bar, whichever is taller. Compact at text scale 1:
    // 17 + 2 + 15 + 4 + 14 = 52.
    channelTextHeight = scaledLineHeight(channelNameSize) + programmeGap + scaledLineHeight(programmeTitleSize) +
                        2 * programmeGap + std::max(scaledLineHeight(programmeTimeSize), programmeBarHeight);
    // The content height is the larger of text and logo. In the compact case above, margins 5,
    // padding 10 and text 52 give 67.
    channelRowExtent =
        std::ceil(2 * channelRowMarginV + 2 * channelRowPadV + std::max(channelTextHeight, channelLogoHeight));
    channelListBottomPad = pick(12 * s, 6);
    channelListEndPad = pick(16 * s, 10);
    columnGap = pick(24 * s, 8);
    frameTopPad = pick(0, 4);
    frameBottomPad = pick(0, 4);
    headerGap = pick(16 * s, 4);
    headerTitleSize = pick(32 * s, 15);
    // The title's line height can raise the header above its base height, so larger text still
    // fits.
    headerHeight = pick(std::max(72 * s, scaledLineHeight(headerTitleSize) + 8 * s),
                        std::max(40.0, scaledLineHeight(headerTitleSize) + 4));
    headerCountSize = pick(24 * s, 12);
    sectionGap = pick(16 * s, 6);
    previewButtonSize = pick(56 * s, 40);
    previewNameSize = pick(36 * s, 15);
    previewTitleRowHeight = std::max(previewButtonSize, scaledLineHeight(previewNameSize));
    previewLogoWidth = pick(96 * s, 60);
    previewLogoHeight = pick(56 * s, 36);
    previewBadgeSize = pick(24 * s, 10);
    previewOverlayInset = pick(16 * s, 6);
    previewOverlayTextSize = pick(22 * s, 10);
    previewOverlayPadH = pick(12 * s, 6);
    previewOverlayPadV = pick(4 * s, 2);
    guideGap = pick(24 * s, 8);
    guideCardPadV = pick(20 * s, 6);
    guideCardRadius = pick(14 * s, 8);
    guideLabelSize = pick(24 * s, 11.5);
    guideTimeSize = pick(24 * s, 11);
    guideNowTitleSize = pick(30 * s, 13.5);
    guideNextTitleSize = pick(28 * s, 13.5);
    guideTimeLeftSize = pick(22 * s, 10.5);
    guideDescriptionSize = pick(24 * s, 11);
    guideBarHeight = pick(8 * s, 3);
    guideLineGap = pick(8 * s, 2);
    if (scaledLayout) {
        // Mirrors the vertical steps of GuideStrip::paintNowCard() without a description. At scale
        // 1 and text scale 1: 40 + 29 + 8 + 36 + 12 + 27 + 2 = 154.
        nowCardBaseHeight = 2 * guideCardPadV + scaledLineHeight(guideLabelSize) + guideLineGap +
                            scaledLineHeight(guideNowTitleSize) + 1.5 * guideLineGap +
                            std::max(scaledLineHeight(guideTimeLeftSize), guideBarHeight) + 2;
        nextCardHeight = 2 * guideCardPadV + scaledLineHeight(guideLabelSize) + guideLineGap +
                         scaledLineHeight(guideNextTitleSize) + 2;
    } else {
        // Compact cards have two rows, label with title and times with bar, so each row counts its
        // tallest part: 12 + 17 + 4 + 14 + 2 = 49 at text scale 1.
        nowCardBaseHeight = 2 * guideCardPadV +
                            std::max(scaledLineHeight(guideLabelSize), scaledLineHeight(guideNowTitleSize)) +
                            2 * guideLineGap + std::max(scaledLineHeight(guideTimeSize), guideBarHeight) + 2;
        nextCardHeight = 2 * guideCardPadV +
                         std::max({scaledLineHeight(guideLabelSize), scaledLineHeight(guideNextTitleSize),
                                   scaledLineHeight(guideTimeSize)}) +
                         2;
    }
    sidebarPad = pick(24 * s, 10);
    sidebarGap = pick(24 * s, 8);
    sidebarRadius = pick(28 * s, 14);
    sidebarTitleSize = pick(32 * s, 15);
    sidebarHeaderHeight = pick(std::max(64 * s, scaledLineHeight(sidebarTitleSize) + 8 * s),
                               std::max(40.0, scaledLineHeight(sidebarTitleSize) + 4));
}

double LiveLayoutMetrics::scaledLineHeight(double size) const {
    return std::ceil(scaleText(size) * 1.2);
}

// Rounds the total instead of each line: two lines of size 24 need 62.4, so 63, where rounding
// each would give 64.
double LiveLayoutMetrics::linesHeight(double size, int lines) const {
    return std::ceil(scaleText(size) * 1.3 * lines);
}

// Measured on first use and kept, so a later change to programmeTimeSize or textScale would not
// show in the result.
double LiveLayoutMetrics::programmeTimeWidth() const {
    if (!m_programmeTimeWidth) {
        QFont font = m_baseFont;
        // QFont takes whole pixel sizes above zero, hence the rounding and the lower bound of 1.
        font.setPixelSize(std::max(1, int(std::lround(scaleText(programmeTimeSize)))));
        const QFontMetricsF metrics(font);
        m_programmeTimeWidth = std::ceil(metrics.horizontalAdvance(QStringLiteral("00:00 \u2013 00:00"))) + 2;
    }
    return *m_programmeTimeWidth;
}

LiveLayoutMetrics liveLayoutMetricsOf(QSizeF view) {
    // Text scale is fixed at 1 here, so scaleText() leaves sizes unchanged for metrics made this
    // way.
    return LiveLayoutMetrics(!isCompactLayout(view), uiScaleOf(view), 1.0, kitFont(12));
}

LiveLayoutMetrics liveLayoutMetricsOf(const QWidget* widget) {
    return liveLayoutMetricsOf(viewSizeOf(widget));
}

QString LiveColumns::toString() const {
    return QStringLiteral("LiveColumns(%1 / %2 / %3)")
        .arg(QString::number(categories, 'f', 1), QString::number(channels, 'f', 1), QString::number(preview, 'f', 1));
}

// A value that is not a string or lacks the prefix is passed over, not returned: with an empty
// "stream_icon" and a usable "logo", the logo is the result.
std::optional<QString> channelLogoUrl(const QVariantMap& channel) {
    for (const char* key : {"stream_icon", "icon", "streamIcon", "logo"}) {
        const QVariant value = channel.value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString();
            if (text.startsWith(QLatin1String("http"))) {
                return text;
            }
        }
    }
    return std::nullopt;
}

} // namespace kvio
