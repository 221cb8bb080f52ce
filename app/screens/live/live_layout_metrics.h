#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

class QWidget;

namespace kvio {

// The sizes of the Live tab's wide arrangement and of the live player's
// channel sidebar, for one layout pass: design sizes times the scale on
// scaled screens, fixed sizes on compact ones.
class LiveLayoutMetrics {
public:
    // textScale: the screen's text scaler (1: none).
    LiveLayoutMetrics(bool scaledLayout, double scale, double textScale = 1.0, QFont baseFont = {});

    bool scaledLayout;
    double scale;
    double textScale;

    double scaleText(double size) const { return size * textScale; }
    double scaledLineHeight(double size) const;
    double linesHeight(double size, int lines) const;

    double channelRowRadius, channelRowPadH, channelRowPadV, channelRowMarginV, channelFocusBorder;
    double channelNumberSize, channelNumberWidth, channelGap, channelLogoWidth, channelLogoHeight;
    double channelNameSize, channelIconSize, channelBadgeSize, programmeGap, programmeTitleSize;
    double programmeTimeSize, programmeBarHeight, channelTextHeight, channelRowExtent;
    double channelListBottomPad, channelListEndPad, columnGap, frameTopPad, frameBottomPad, headerGap;
    double headerTitleSize, headerHeight, headerCountSize, sectionGap, previewButtonSize, previewNameSize;
    double previewTitleRowHeight, previewLogoWidth, previewLogoHeight, previewBadgeSize, previewOverlayInset;
    double previewOverlayTextSize, previewOverlayPadH, previewOverlayPadV, guideGap, guideCardPadV;
    double guideCardRadius, guideLabelSize, guideTimeSize, guideNowTitleSize, guideNextTitleSize;
    double guideTimeLeftSize, guideDescriptionSize, guideBarHeight, guideLineGap, nowCardBaseHeight;
    double nextCardHeight, sidebarPad, sidebarGap, sidebarRadius, sidebarTitleSize, sidebarHeaderHeight;

    // The width of "00:00 – 00:00" at programmeTimeSize in tabular figures,
    // rounded up, plus 2; measured once.
    double programmeTimeWidth() const;

private:
    double pick(double scaledSize, double compactSize) const { return scaledLayout ? scaledSize : compactSize; }
    QFont m_baseFont;
    mutable std::optional<double> m_programmeTimeWidth;
};

LiveLayoutMetrics liveLayoutMetricsOf(QSizeF view);
LiveLayoutMetrics liveLayoutMetricsOf(const QWidget* widget);

// The three column widths of the wide Live arrangement.
struct LiveColumns {
    double categories = 0;
    double channels = 0;
    double preview = 0;
    QString toString() const;
};

// The first of "stream_icon", "icon", "streamIcon", "logo" whose value is a
// text starting with "http" (exact case).
std::optional<QString> channelLogoUrl(const QVariantMap& channel);

} // namespace kvio
