#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kvio {

// The name a season is shown under: its own name, "detail.specials" for
// season 0, "detail.season" with its number, else its key.
QString seasonLabel(const QVariantMap& season);

// How much of a season the provider has: a percentage when its total is
// known and not below what is there (an incomplete season never shows 0 % or
// 100 %), and "detail.episodes_of" with "?" for an unknown total.
struct SeasonAvailability {
    std::optional<int> percent;
    QString text;
};
SeasonAvailability seasonAvailability(const QVariantMap& season);

// An ISO date or date-time as year-month-day; any other text unchanged.
QString formatEpisodeDate(const QString& text);

// The neighbours of episode tile index in a grid of columns over count
// tiles; seasonKey is the selected season's tile ("" on compact layouts,
// which have none).
struct EpisodeNeighbours {
    std::optional<QString> left, right, up, down;
};
EpisodeNeighbours episodeNeighbours(int index, int columns, int count, const QString& seasonKey);
QString episodeKey(int index);
QString seasonKey(int index);

} // namespace kvio
