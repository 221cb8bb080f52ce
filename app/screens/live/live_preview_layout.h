#pragma once

#include "screens/live/live_layout_metrics.h"

#include <QDateTime>
#include <QString>

namespace kvio {

// How the preview column shares its height: the video box, the lines of
// programme description the now card may show, and whether it must scroll.
struct PreviewLayout {
    double videoHeight = 0;
    int descriptionLines = 0;
    bool scroll = false;
    bool operator==(const PreviewLayout& other) const = default;
};

// The title row, the next card and the three gaps around them.
double previewFixedHeight(const LiveLayoutMetrics& metrics);
// The now card with lines of description (compact layouts never show one).
double nowCardHeight(const LiveLayoutMetrics& metrics, int lines);
// Height h and width w of the column's content: a full 16:9 picture with two
// description lines, one, none; else a shrunk picture; else a scrolling column.
PreviewLayout computePreviewLayout(const LiveLayoutMetrics& metrics, double h, double w);

// Whether the full-screen button has room for its label beside a channel
// name of nameWidth in a title row rowWidth wide (scaled layouts only).
bool fullScreenLabelFits(const LiveLayoutMetrics& metrics, double rowWidth, double nameWidth, double labelWidth);

// Whole minutes left until stop, rounded up; 0 once it is past.
int guideMinutesLeft(const QDateTime& now, const QDateTime& stop);

} // namespace kvio
