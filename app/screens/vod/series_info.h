#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace kvio {

class CatalogRepository;

// get_series_info answers differ widely between providers: episodes as a map
// by season, a list of lists or a flat list; numbers as numbers or texts;
// season keys such as "01", "S02" or "Season 3". These turn an answer into
// maps of one shape and group its episodes into seasons.

// A value as text: none stays none, a text as it is, anything else its text form.
std::optional<QString> seriesTextOf(const QVariant& value);
// The text of a member that is there; none when the map has no such key.
std::optional<QString> presentSeriesText(const QVariantMap& map, const char* key);
// A value as a whole number: numbers truncated toward zero, texts trimmed and
// read as decimal; none when that fails.
std::optional<qint64> wholeNumberOf(const QVariant& value);

QVariantMap normaliseSeriesInfo(const QVariantMap& answer);

// The episode groups of a normalised answer by season key. Keys come in text
// order: a decoded JSON object has already lost the provider's order, and
// seasons are ordered by number afterwards.
using EpisodeGroups = QVariantMap;
EpisodeGroups episodeGroupsOf(const QVariantMap& normalised);

QVariantList buildSeasonList(const EpisodeGroups& groups, const QVariant& providerSeasons);
// Season number to the provider's episode total, given only when the
// provider's season list agrees with the episodes.
QMap<qint64, qint64> episodeTotals(const QVariantList& seasons, const QVariant& providerSeasons);
QVariantList sortEpisodes(const QVariantList& group);

// The information map of a normalised answer: "info", else "series_data", else the answer.
QVariantMap seriesInfoMapOf(const QVariantMap& normalised);

// The info cache's entry of a series, of any age, when it is a map.
std::optional<QJsonObject> cachedSeriesInfo(CatalogRepository& repository, const QString& seriesId);
// True when a refresh should replace what the cache holds: never before the
// first raise of the info generation; always without an entry; otherwise when
// the entry was stored under an older generation (or has aged out).
bool isSeriesInfoStale(CatalogRepository& repository, const QString& seriesId);

// An answer made ready for the screen: normalised, grouped and in seasons.
struct PreparedSeriesInfo {
    QVariantMap normalised;
    EpisodeGroups groups;
    QVariantList seasons;
};
PreparedSeriesInfo prepareSeriesInfo(const QVariantMap& answer);
// Answers with more episodes than this are prepared off the UI thread (a
// 10,000-episode answer takes longer than a frame budget allows).
constexpr int kSeriesWorkerEpisodes = 300;
// The number of episodes an answer lists, counted without decoding them.
int countListedEpisodes(const QJsonObject& answer);

// A short summary of an answer for the debug log: keys and counts only
// ("direct_source" and similar fields may carry credentials).
QString seriesInfoSummary(const QVariantMap& normalised, const QVariantList& seasons);

} // namespace kvio
