/*
 * Pure helpers for the main screen: they turn a window size into a tab layout and a top bar shape,
 * a control's key into its neighbours, and a category list, a favourite or a moment into the form
 * the screen shows. They keep no state and take the values they depend on as arguments, the
 * current time included; only the wording of relative times comes from the text tables. The bar
 * shape builds on the layout choice, so both switch at the same width.
 */
#include "screens/main/main_nav.h"

#include "core/ui_texts.h"
#include "library/favorites_store.h"
#include "ui_kit/layout_scale.h"

#include <QSet>

namespace kvio {

// Only the width counts: 559 gives bottom and 560 gives top, however tall the window is.
NavLayout chooseNavLayout(QSizeF window) {
    return window.width() >= 560 ? NavLayout::top : NavLayout::bottom;
}

TopBarShape topBarShapeOf(QSizeF window) {
    TopBarShape shape;
    const double width = window.width();
    // With the tabs in the bottom bar the top bar is slim. Returning here leaves wideGaps and
    // labelledPlaylists at their false defaults.
    if (chooseNavLayout(window) == NavLayout::bottom) {
        shape.form = TopBarForm::slim;
        shape.wordMark = true;
        shape.clock = false;
        shape.logoHeight = 46;
        return shape;
    }
    shape.form = isCompactLayout(window) ? TopBarForm::compact : TopBarForm::large;
    // The parts appear one by one as the width grows: 780 shows the word mark but no clock, and
    // 800 shows both.
    shape.wordMark = width >= 760;
    shape.clock = width >= 800;
    shape.wideGaps = width >= 1100;
    shape.labelledPlaylists = shape.form == TopBarForm::compact && width >= 1100;
    // Only a compact bar in a window lower than 500 gets the smaller logo.
    shape.logoHeight = shape.form == TopBarForm::compact && window.height() < 500 ? 48 : 54;
    return shape;
}

QString headerClockText(const QTime& time, bool twelveHour) {
    const QString minute = QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    if (!twelveHour) {
        return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(minute);
    }
    // Hours 0 and 12 both leave a remainder of 0 and are written as 12: 00:05 gives "12:05 AM",
    // 12:05 gives "12:05 PM" and 13:05 gives "1:05 PM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3").arg(hour).arg(minute, time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// topBarNeighbours recognises this prefix and cuts off its four characters to get the index back,
// so the two must change together.
QString top_bar_keys::tab(int index) {
    return QStringLiteral("tab_%1").arg(index);
}

// On Home the order is tabs, playlists, account; elsewhere search stands between the last tab and
// playlists. A control's own key marks an edge where the press goes no further, while down is left
// empty so that it passes on to the screen.
BarNeighbours topBarNeighbours(const QString& key, bool onHome, bool bottomLayout) {
    using namespace top_bar_keys;
    if (key.startsWith(QLatin1String("tab_"))) {
        const int index = key.mid(4).toInt();
        return {index > 0 ? tab(index - 1) : key, index < 3 ? tab(index + 1) : (onHome ? kPlaylists : kSearch), key,
                std::nullopt};
    }
    if (key == kSearch) {
        // In the bottom layout the tabs are not in this bar, so there is nothing to the left.
        return {bottomLayout ? std::nullopt : std::optional<QString>(tab(3)), kPlaylists, key, std::nullopt};
    }
    if (key == kPlaylists) {
        std::optional<QString> left;
        if (!onHome) {
            left = kSearch;
        } else if (!bottomLayout) {
            left = tab(3);
        }
        return {left, kAccount, key, std::nullopt};
    }
    if (key == kAccount) {
        return {kPlaylists, key, key, std::nullopt};
    }
    return {};
}

RowList reorderCategories(const RowList& categories, const QStringList& ids) {
    if (!categories || categories->isEmpty() || ids.isEmpty()) {
        return categories;
    }
    auto idOf = [](const RowPtr& row) { return row ? row->value(u"category_id").toText() : QString(); };
    QHash<QString, RowPtr> byId;
    for (const RowPtr& row : *categories) {
        const QString id = idOf(row);
        // The first row with an id wins; a null row never enters the lookup.
        if (row && !byId.contains(id)) {
            byId.insert(id, row);
        }
    }
    auto out = std::make_shared<RowVector>();
    QSet<QString> placed;
    for (const QString& id : ids) {
        // With categories 1, 2, 3, 4 and ids 3, 9, 3, 1, this loop places 3 and 1: 9 is unknown
        // and the second 3 is already placed. The next loop adds 2 and 4.
        if (byId.contains(id) && !placed.contains(id)) {
            placed.insert(id);
            out->append(byId.value(id));
        }
    }
    for (const RowPtr& row : *categories) {
        // Null rows are kept, in their old order among the rest.
        if (!row || !placed.contains(idOf(row))) {
            out->append(row);
        }
    }
    return out;
}

QVariantMap favoriteItemToContent(const FavoriteItem& favorite) {
    const QString title = favorite.title();
    const QString icon = favorite.image().value_or(QString());
    QVariantMap item{{QStringLiteral("title"), title}, {QStringLiteral("name"), title}};
    // The same id or image goes in under several keys, because readers of these maps look for
    // different names.
    auto setIds = [&item](std::initializer_list<const char*> keys, const QString& id) {
        for (const char* key : keys) {
            item.insert(QLatin1String(key), id);
        }
    };
    const QString type = favorite.type;
    if (type == QLatin1String("episode")) {
        item.insert(QStringLiteral("type"), QStringLiteral("series"));
        // An episode opens its series, so the series id is used and not the episode's own
        // contentId. It returns early, without year or category.
        setIds({"id", "serie_id", "series_id"}, favorite.serieId ? QString::number(*favorite.serieId) : QString());
        setIds({"icon", "cover"}, icon);
        return item;
    }
    if (type == QLatin1String("live")) {
        item.insert(QStringLiteral("type"), QStringLiteral("live"));
        setIds({"id", "stream_id"}, favorite.contentId);
        setIds({"icon", "stream_icon"}, icon);
    } else if (type == QLatin1String("series")) {
        item.insert(QStringLiteral("type"), QStringLiteral("series"));
        setIds({"id", "serie_id", "series_id"}, favorite.contentId);
        setIds({"icon", "cover"}, icon);
    } else {
        item.insert(QStringLiteral("type"), QStringLiteral("movie"));
        setIds({"id", "stream_id"}, favorite.contentId);
        setIds({"icon", "stream_icon"}, icon);
    }
    if (type != QLatin1String("live") && favorite.year) {
        item.insert(QStringLiteral("year"), *favorite.year);
    }
    if (favorite.categoryId) {
        item.insert(QStringLiteral("category_id"), QString::number(*favorite.categoryId));
    }
    return item;
}

QString formatTimeAgo(const QDateTime& moment, const QDateTime& now) {
    // A moment in the future counts as now, so a clock that runs behind gives "just now" and no
    // negative number.
    const qint64 seconds = std::max<qint64>(0, moment.secsTo(now));
    if (seconds < 60) {
        return translate(u"time.just_now");
    }
    if (seconds < 3600) {
        return translate(u"time.minutes", {{QStringLiteral("n"), QString::number(seconds / 60)}});
    }
    if (seconds < 86400) {
        return translate(u"time.hours", {{QStringLiteral("n"), QString::number(seconds / 3600)}});
    }
    // Divisions round down: 3599 seconds are 59 minutes, 86399 are 23 hours and 172800 are 2 days.
    return translate(u"time.days", {{QStringLiteral("n"), QString::number(seconds / 86400)}});
}

} // namespace kvio
