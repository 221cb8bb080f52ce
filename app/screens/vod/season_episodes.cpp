/*
 * Works out the texts and the focus movement for seasons and their episodes from plain maps and
 * numbers, without any state. Season maps become a label and an availability text with an optional
 * percentage, and episode dates are brought to one form. The grid part answers with keys built by
 * episodeKey and seasonKey, the same functions that the tiles take their focus keys from, so both
 * sides must keep using them.
 */
#include "screens/vod/season_episodes.h"

#include "core/ui_texts.h"
#include "screens/vod/series_info.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kvio {

QString seasonLabel(const QVariantMap& season) {
    const QString name = seriesTextOf(season.value(QStringLiteral("name"))).value_or(QString()).trimmed();
    if (!name.isEmpty()) {
        return name;
    }
    // Zero is a valid number here and means the specials, so it is tested apart from a missing
    // number, for which the season's key is shown.
    const auto number = wholeNumberOf(season.value(QStringLiteral("season_number")));
    if (number && *number == 0) {
        return translate(u"detail.specials");
    }
    if (number) {
        return translate(u"detail.season", {{QStringLiteral("n"), QString::number(*number)}});
    }
    return seriesTextOf(season.value(QStringLiteral("key"))).value_or(QString());
}

SeasonAvailability seasonAvailability(const QVariantMap& season) {
    const QVariant episodes = season.value(QStringLiteral("episodes"));
    // A list of episodes outranks "episode_count", even an empty list, which counts as 0. The
    // count is read just when no list is there.
    const qint64 available = episodes.typeId() == QMetaType::QVariantList
                                 ? episodes.toList().size()
                                 : wholeNumberOf(season.value(QStringLiteral("episode_count"))).value_or(0);
    const auto total = wholeNumberOf(season.value(QStringLiteral("episode_total")));
    SeasonAvailability out;
    // A total of 0 or one below the available count cannot be right and is treated as unknown: 12
    // episodes with a total of 10 show "?" and no percentage.
    if (total && *total > 0 && *total >= available) {
        if (available == *total) {
            out.percent = 100;
        } else {
            const double share = std::round(double(available) * 100.0 / double(*total));
            // Rounding alone could reach the ends: 199 of 200 is 99.5 and rounds to 100, 1 of 300
            // rounds to 0. The clamp turns these into 99 and 1, so 100 is left to complete
            // seasons.
            out.percent = std::clamp(int(share), 1, 99);
        }
        out.text = translate(u"detail.episodes_of",
                             {{QStringLiteral("n"), QString::number(available)},
                              {QStringLiteral("total"), QString::number(*total)}});
        return out;
    }
    out.text = translate(u"detail.episodes_of",
                         {{QStringLiteral("n"), QString::number(available)}, {QStringLiteral("total"), QStringLiteral("?")}});
    return out;
}

QString formatEpisodeDate(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        date = QDateTime::fromString(text, Qt::ISODateWithMs).date();
    }
    if (!date.isValid()) {
        date = QDateTime::fromString(text, Qt::ISODate).date();
    }
    if (!date.isValid()) {
        // "2024-01-05 20:00:00": a date-time with a blank for the "T".
        const QString withT = QString(text).replace(10, 1, u'T');
        if (text.size() > 10 && text.at(10) == u' ') {
            date = QDateTime::fromString(withT, Qt::ISODate).date();
        }
    }
    // A text that none of the attempts could read is shown as the provider wrote it.
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : text;
}

QString episodeKey(int index) {
    return QStringLiteral("episode_") + QString::number(index);
}

QString seasonKey(int index) {
    return QStringLiteral("season_") + QString::number(index);
}

EpisodeNeighbours episodeNeighbours(int index, int columns, int count, const QString& seasonTile) {
    // A column count of 0 would divide by zero in the next two lines; it is taken as one column.
    const int c = std::max(1, columns);
    const int column = index % c;
    const int row = index / c;
    // Without a season tile this is no neighbour at all, rather than a neighbour with an empty
    // key.
    const auto season = seasonTile.isEmpty() ? std::optional<QString>() : std::optional<QString>(seasonTile);
    EpisodeNeighbours n;
    n.left = column == 0 ? season : std::optional<QString>(episodeKey(index - 1));
    // With 3 columns and 8 tiles, tile 4 has 3 on its left, 5 on its right, 1 above and 7 below.
    // Tile 7 is the last one and has no right neighbour although its row has room.
    if (column < c - 1 && index < count - 1) {
        n.right = episodeKey(index + 1);
    }
    n.up = row == 0 ? season : std::optional<QString>(episodeKey(index - c));
    // There must be a tile exactly one row down. In the same grid tile 5 would lead to 8, which
    // does not exist, so it has no lower neighbour.
    if (index + c < count) {
        n.down = episodeKey(index + c);
    }
    return n;
}

} // namespace kvio
