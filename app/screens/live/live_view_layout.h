#pragma once

#include "screens/live/live_layout_metrics.h"

#include <QSizeF>
#include <QString>

#include <optional>

namespace kvio {

class LiveSection;

LiveColumns computeLiveColumns(bool panelWanted, bool scaledLayout, double gap, double budget, double width);

// Which body the Live tab shows for its width: the chip bar over a grid
// (narrow), the panel beside a grid (medium), or panel, list and preview
// column (wide).
enum class LiveArrangement { narrow, medium, wide };

struct LiveBodyLayout {
    LiveArrangement arrangement = LiveArrangement::wide;
    // Set in the wide arrangement only; categories is 0 without the panel.
    LiveColumns columns;
    double columnGap = 0;
    double topInset = 0;
    double bottomInset = 0;
};

// The layout rule of the tab for the available size: sets the section's
// narrow flag, panel width, grid columns and preview flag; in the wide
// arrangement the panel width becomes the one the column split shows.
LiveBodyLayout layoutLiveSectionBody(LiveSection& section, QSizeF available, const LiveLayoutMetrics& metrics,
                                     bool shortScreen);

// "12 channels", "1 channel"; none while loading or without channels.
std::optional<QString> liveChannelCountText(const LiveSection& section);
// "k / n" of the list's position, digits grouped in the UI's language.
QString livePositionText(int index, int count);

// The refresh banner shows: the last live preparation failed and a loaded,
// non-empty category is on screen.
bool liveRefreshBannerShown(const LiveSection& section);
// Where Up leaves the first row of the list or of the grid.
inline const QString kLiveCategoriesToggleKey = QStringLiteral("live_categories_toggle");
QString liveFirstRowUpKey(const LiveSection& section);
// Where Down leaves the banner: the list's row, clamped to the channels.
QString liveRefreshDownKey(LiveSection& section);
// "live_cat_" + the selected category's place when the panel shows it.
std::optional<QString> liveSelectedCategoryKey(const LiveSection& section);

} // namespace kvio
