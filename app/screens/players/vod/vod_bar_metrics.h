#pragma once

#include "ui_kit/layout_scale.h"

#include <QMarginsF>
#include <QSizeF>

namespace kvio {

// The sizes of the players' control bar for one screen size, in logical
// pixels (design sizes of 1920x1080 times the UI scale, with floors).
struct VodBarMetrics {
    QSizeF screen{1920, 1080};
    double scale = 1;
    bool compact = false;
    bool shortScreen = false;
    QMarginsF edgeInsets;
    double backButtonSize = 68;
    double seekButtonSize = 84;
    double playButtonSize = 108;
    double timelineHeight = 72;
    double actionPaddingH = 24;
    double actionIconSize = 34;
    double actionGap = 12;
    double actionSpacing = 16;
    double focusBorderWidth = 5;
    KvTextStyle labelStyle;
    KvTextStyle timeStyle;
};

VodBarMetrics vodBarMetricsOf(QSizeF screen);

} // namespace kvio
