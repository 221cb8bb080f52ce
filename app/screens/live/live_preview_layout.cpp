/*
 * Shares out the preview column's height between picture, title row and guide cards, and holds the
 * small calculations that the column, title row and guide strip have in common.
 */
#include "screens/live/live_preview_layout.h"

#include <algorithm>
#include <cmath>

namespace kvio {

double previewFixedHeight(const LiveLayoutMetrics& m) {
    return 3 * m.sectionGap + m.previewTitleRowHeight + m.nextCardHeight;
}

double nowCardHeight(const LiveLayoutMetrics& m, int lines) {
    if (lines < 1 || !m.scaledLayout) {
        return m.nowCardBaseHeight;
    }
    return m.nowCardBaseHeight + 1.5 * m.guideLineGap + m.linesHeight(24 * m.scale, lines);
}

PreviewLayout computePreviewLayout(const LiveLayoutMetrics& m, double h, double w) {
    const double fullVideo = w * 9 / 16;
    const double spare = h - previewFixedHeight(m);
    // Tries the most description lines first, so text is given up before the picture shrinks.
    for (int lines = m.scaledLayout ? 2 : 0; lines >= 0; --lines) {
        // The small slack keeps rounding from costing a line.
        if (spare + 0.01 >= nowCardHeight(m, lines) + fullVideo) {
            return {fullVideo, lines, false};
        }
    }
    const double rest = spare - nowCardHeight(m, 0);
    // A shrunk picture must keep 40 percent of h, for example 320 of 800, or 64 pixels on compact
    // screens; below that the column scrolls.
    if (rest >= (m.scaledLayout ? 0.4 * h : 64.0)) {
        return {rest, 0, false};
    }
    return {fullVideo, 0, true};
}

bool fullScreenLabelFits(const LiveLayoutMetrics& m, double rowWidth, double nameWidth, double labelWidth) {
    if (!m.scaledLayout) {
        return false;
    }
    const double s = m.scale;
    // Logo, two gaps, favourite button and button gap, as PreviewTitleRow::placeChildren() lays
    // them out: 196 * s in total.
    const double fixed = 96 * s + 16 * s + 16 * s + 56 * s + 0.75 * 16 * s;
    const double button = labelWidth + 0.5 * 56 * s + 1.9 * 24 * s;
    return nameWidth <= rowWidth - fixed - button;
}

int guideMinutesLeft(const QDateTime& now, const QDateTime& stop) {
    // Adding 59 rounds up: 60 seconds give 1 minute, 61 give 2.
    const qint64 seconds = now.secsTo(stop);
    return seconds > 0 ? int((seconds + 59) / 60) : 0;
}

} // namespace kvio
