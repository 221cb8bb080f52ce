#pragma once

#include "catalog/catalog_row.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>

#include <optional>

namespace kvio {

struct FavoriteItem;

// How the main screen lays out its tabs for a window size.
enum class NavLayout { bottom, rail, top };
// top from 560 logical pixels wide, else bottom; rail is never chosen.
NavLayout chooseNavLayout(QSizeF window);

// The three forms of the main screen's top bar and what each shows at a size.
enum class TopBarForm { large, compact, slim };
struct TopBarShape {
    TopBarForm form = TopBarForm::large;
    bool wordMark = true;
    bool clock = true;
    // The playlists button with its label (else the round icon control).
    bool labelledPlaylists = false;
    // The wider gaps after the logo (and, on the compact bar, before the clock).
    bool wideGaps = false;
    double logoHeight = 54;
    bool operator==(const TopBarShape&) const = default;
};
TopBarShape topBarShapeOf(QSizeF window);

// The top bar clock's text: "13:40", or with the 12-hour clock "1:40 PM".
QString headerClockText(const QTime& time, bool twelveHour);

namespace top_bar_keys {
inline const QString kSearch = QStringLiteral("search_button");
inline const QString kPlaylists = QStringLiteral("btn_top_playlists");
inline const QString kAccount = QStringLiteral("account_button");
QString tab(int index);
} // namespace top_bar_keys

// The neighbour keys of a top-bar control (left, right, up, down); none lets
// the key pass on to the bar and the screen.
struct BarNeighbours {
    std::optional<QString> left, right, up, down;
    bool operator==(const BarNeighbours&) const = default;
};
BarNeighbours topBarNeighbours(const QString& key, bool onHome, bool bottomLayout);

// The categories of each id first, in the ids' order (ids that match no
// "category_id" are skipped), then the others in their old order. Either
// list empty: the categories as they are.
RowList reorderCategories(const RowList& categories, const QStringList& ids);

// The item map a favourite opens as: an episode opens its series, "live" a
// channel, "series" a series, anything else a movie.
QVariantMap favoriteItemToContent(const FavoriteItem& favorite);

// "time.just_now" under a minute, then minutes, hours, days.
QString formatTimeAgo(const QDateTime& moment, const QDateTime& now);

} // namespace kvio
