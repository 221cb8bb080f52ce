/*
 * Holds the rules behind the favourites tabs: their order, the sorting and wording of items, the
 * target of an arrow key and the column count. The functions keep no state and touch no widget;
 * current time, column count and item count come in as arguments. The screen uses the results for
 * its lists, focus moves and layout.
 */
#include "screens/library/favorites_texts.h"

#include "core/ui_texts.h"
#include "ui_kit/content_grid.h"

#include <algorithm>
#include <cmath>

namespace kvio {

// The position in this list is the tab index used throughout the screen, which treats index 0 as
// live, so the order must not change.
const QList<FavoritesTab>& favoritesTabs() {
    static const QList<FavoritesTab> tabs{
        {QStringLiteral("live"), QStringLiteral("fav.tab_live"), QStringLiteral("fav.empty_live"),
         QStringLiteral("fav.tap_live"), KitIcon::live},
        {QStringLiteral("vod"), QStringLiteral("fav.tab_movies"), QStringLiteral("fav.empty_movies"),
         QStringLiteral("fav.tap_movies"), KitIcon::movie},
        {QStringLiteral("series"), QStringLiteral("fav.tab_series"), QStringLiteral("fav.empty_series"),
         QStringLiteral("fav.tap_series"), KitIcon::series},
    };
    return tabs;
}

void sortFavoritesForDisplay(QList<FavoriteItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const FavoriteItem& a, const FavoriteItem& b) {
        // Comparing as text matches time order only while the values share one layout with the
        // largest unit first. Empty values sort last.
        const int byTime = QString::compare(a.addedAt, b.addedAt);
        if (byTime != 0) {
            return byTime > 0;
        }
        return a.order > b.order;
    });
}

QList<FavoriteItem> favoritesInDisplayOrder(const QList<FavoriteGroup>& groups) {
    QList<FavoriteItem> items;
    for (const FavoriteGroup& group : groups) {
        items.append(group.items);
    }
    sortFavoritesForDisplay(items);
    return items;
}

// A blank year or a rating of 0 is left out together with its separator; with neither, the line is
// empty.
QString favoriteMetaLine(const FavoriteItem& item) {
    QStringList parts;
    if (item.year && !item.year->trimmed().isEmpty()) {
        parts << item.year->trimmed();
    }
    if (item.rating && *item.rating > 0) {
        parts << QStringLiteral("★ ") + oneDecimal(*item.rating);
    }
    return parts.join(QStringLiteral("  •  "));
}

QString favoriteAddedText(const QString& addedAt, const QDateTime& now) {
    QString text = addedAt.trimmed();
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        moment = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!moment.isValid()) {
        return {};
    }
    const QDate day = moment.toLocalTime().date();
    // Counts calendar days, not 24-hour spans: 23:50 to 00:10 is already yesterday. A moment in
    // the future gives a negative count and reads as today.
    const qint64 days = day.daysTo(now.toLocalTime().date());
    if (days < 1) {
        return translate(u"fav.added_today");
    }
    if (days == 1) {
        return translate(u"fav.added_yesterday");
    }
    if (days < 7) {
        return translate(u"fav.added_days", {{QStringLiteral("n"), QString::number(days)}});
    }
    const QStringList months = translate(u"fav.months").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A translation without exactly 12 month words falls back to the month number, which also
    // keeps at() in range.
    const QString month = months.size() == 12 ? months.at(day.month() - 1) : QString::number(day.month());
    const QString date = QStringLiteral("%1 %2 %3").arg(day.day()).arg(month).arg(day.year());
    return translate(u"fav.added", {{QStringLiteral("date"), date}});
}

// With 6 columns and 14 items, down from 9 aims at 15 and is cut to the last card, 13; down from
// 12 is consumed because it is in the last row. Up from 3 leaves for the tabs.
FavoritesMove moveFavoritesFocus(int i, const QString& direction, int columns, int count) {
    using Kind = FavoritesMove::Kind;
    const int c = std::max(1, columns);
    const int n = count;
    if (direction == u"up") {
        return i < c ? FavoritesMove{Kind::toTab} : FavoritesMove{Kind::toItem, i - c};
    }
    if (direction == u"down") {
        if (n <= 0 || i / c == (n - 1) / c) {
            return {Kind::consumed};
        }
        return {Kind::toItem, std::min(i + c, n - 1)};
    }
    if (direction == u"left") {
        return i % c == 0 ? FavoritesMove{Kind::consumed} : FavoritesMove{Kind::toItem, i - 1};
    }
    if (direction == u"right") {
        return i % c == c - 1 || i + 1 >= n ? FavoritesMove{Kind::consumed} : FavoritesMove{Kind::toItem, i + 1};
    }
    return {};
}

int favoritesColumns(bool compact, bool liveTab, double availableWidth, double columnGap) {
    if (!compact) {
        return 6;
    }
    const double column = liveTab ? 150 : 120;
    // A row has one gap fewer than columns, so adding a gap lets each column count as a full step.
    // For 500 available and a gap of 10, live gets 510 / 150 = 3 columns and the other tabs 510 /
    // 120 = 4.
    return std::clamp(int(std::floor((availableWidth + columnGap) / column)), 2, 6);
}

} // namespace kvio
