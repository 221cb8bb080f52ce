#include "screens/vod/series_info.h"

#include "catalog/catalog_repository.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kvio {

namespace {

bool isMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isNone(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

QVariant textVariant(const QVariant& value) {
    const auto text = seriesTextOf(value);
    return text ? QVariant(*text) : QVariant();
}

QVariant wholeVariant(const QVariant& value) {
    const auto number = wholeNumberOf(value);
    return number ? QVariant(*number) : QVariant();
}

void replaceWith(QVariantMap& map, std::initializer_list<const char*> keys, QVariant (*convert)(const QVariant&)) {
    for (const char* key : keys) {
        const auto it = map.find(QLatin1StringView(key));
        if (it != map.end()) {
            *it = convert(*it);
        }
    }
}

QVariantMap infoBlock(const QVariant& value) {
    if (!isMap(value)) {
        return {};
    }
    QVariantMap block = value.toMap();
    replaceWith(block,
                {"name", "title", "cover", "cover_big", "releaseDate", "release_date", "plot", "cast", "director",
                 "genre", "rating", "rating_5based", "youtube_trailer", "last_modified", "episode_run_time",
                 "category_id"},
                textVariant);
    const auto backdrop = block.find(QStringLiteral("backdrop_path"));
    if (backdrop != block.end()) {
        QStringList paths;
        if (isList(*backdrop)) {
            for (const QVariant& element : backdrop->toList()) {
                const auto text = seriesTextOf(element);
                if (text && !text->trimmed().isEmpty()) {
                    paths.append(*text);
                }
            }
        } else if (backdrop->typeId() == QMetaType::QString && !backdrop->toString().trimmed().isEmpty()) {
            paths.append(backdrop->toString());
        }
        *backdrop = paths;
    }
    return block;
}

QVariantMap seasonRecord(QVariantMap record) {
    replaceWith(record, {"season_number", "episode_count"}, wholeVariant);
    replaceWith(record, {"name", "air_date", "overview", "cover", "cover_big"}, textVariant);
    return record;
}

QVariantMap normalisedEpisode(QVariantMap episode) {
    episode.insert(QStringLiteral("id"), seriesTextOf(episode.value(QStringLiteral("id"))).value_or(QString()));
    replaceWith(episode, {"title", "container_extension", "added", "custom_sid", "direct_source"}, textVariant);
    replaceWith(episode, {"episode_num", "season"}, wholeVariant);
    const QVariant rawInfo = episode.value(QStringLiteral("info"));
    QVariantMap info = isMap(rawInfo) ? rawInfo.toMap() : QVariantMap();
    for (const char* key : {"video", "audio"}) {
        const QVariant stream = info.value(QLatin1StringView(key));
        info.insert(QLatin1StringView(key), isMap(stream) ? stream.toMap() : QVariantMap());
    }
    replaceWith(info, {"duration", "releasedate", "movie_image", "plot", "rating", "name"}, textVariant);
    replaceWith(info, {"duration_secs"}, wholeVariant);
    episode.insert(QStringLiteral("info"), info);
    return episode;
}

QVariantList normalisedEpisodes(const QVariant& value) {
    QVariantList out;
    if (isList(value)) {
        for (const QVariant& element : value.toList()) {
            if (isMap(element)) {
                out.append(normalisedEpisode(element.toMap()));
            }
        }
    } else if (isMap(value)) {
        out.append(normalisedEpisode(value.toMap()));
    }
    return out;
}

QVariantMap normalisedEpisodeMap(const QVariant& value) {
    QVariantMap out;
    if (isMap(value)) {
        const QVariantMap groups = value.toMap();
        for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
            if (isList(*it) || isMap(*it)) {
                out.insert(it.key(), normalisedEpisodes(*it));
            }
        }
    } else if (isList(value)) {
        const QVariantList elements = value.toList();
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QVariant& element = elements.at(i);
            QVariantList episodes = normalisedEpisodes(element);
            if (episodes.isEmpty()) {
                continue;
            }
            QString key;
            if (const auto season = wholeNumberOf(episodes.first().toMap().value(QStringLiteral("season")))) {
                key = QString::number(*season);
            } else {
                key = isList(element) ? QString::number(i) : QStringLiteral("1");
            }
            QVariantList group = out.value(key).toList();
            group.append(episodes);
            out.insert(key, group);
        }
    }
    return out;
}

// True when some run of digits in name reads as number.
bool nameMentions(const QVariant& name, qint64 number) {
    const auto text = seriesTextOf(name);
    if (!text) {
        return false;
    }
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (auto it = digits.globalMatch(*text); it.hasNext();) {
        bool ok = false;
        const qint64 value = it.next().captured().toLongLong(&ok);
        if (ok && value == number) {
            return true;
        }
    }
    return false;
}

std::optional<qint64> seasonNumberOfKey(const QString& key) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(?:season|saison|s)?\\s*0*(\\d+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(key);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString captured = match.captured(1);
    return wholeNumberOf(captured.isEmpty() ? QStringLiteral("0") : captured);
}

bool isGenericSeasonName(const QString& name) {
    static const QRegularExpression generic(
        QStringLiteral("^(season|saison|staffel|temporada|stagione|seizoen)\\s*\\d+$"),
        QRegularExpression::CaseInsensitiveOption);
    return generic.match(name).hasMatch();
}

QString jsonText(const QVariant& value) {
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

} // namespace

std::optional<QString> seriesTextOf(const QVariant& value) {
    if (isNone(value)) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    if (isMap(value) || isList(value)) {
        return jsonText(value);
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // Whole numbers decoded as reals read as they were written.
        const double real = value.toDouble();
        if (std::isfinite(real) && real == std::trunc(real) && std::abs(real) < 1e15) {
            return QString::number(qint64(real));
        }
    }
    return value.toString();
}

std::optional<QString> presentSeriesText(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1StringView(key));
    return it == map.constEnd() ? std::nullopt : seriesTextOf(*it);
}

std::optional<qint64> wholeNumberOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double real = value.toDouble();
        if (!std::isfinite(real) || std::abs(real) > 9e18) {
            return std::nullopt;
        }
        return qint64(std::trunc(real));
    }
    default:
        break;
    }
    if (value.typeId() == QMetaType::Bool) {
        return std::nullopt;
    }
    const QString text = seriesTextOf(value).value_or(QString()).trimmed();
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QVariantMap normaliseSeriesInfo(const QVariantMap& answer) {
    QVariantMap out = answer;
    if (out.contains(QStringLiteral("info"))) {
        out.insert(QStringLiteral("info"), infoBlock(out.value(QStringLiteral("info"))));
    }
    if (isMap(out.value(QStringLiteral("series_data")))) {
        out.insert(QStringLiteral("series_data"), infoBlock(out.value(QStringLiteral("series_data"))));
    }
    if (out.contains(QStringLiteral("seasons"))) {
        const QVariant seasons = out.value(QStringLiteral("seasons"));
        QVariantList records;
        if (isList(seasons)) {
            for (const QVariant& entry : seasons.toList()) {
                if (isMap(entry)) {
                    records.append(seasonRecord(entry.toMap()));
                }
            }
        }
        out.insert(QStringLiteral("seasons"), records);
    }
    if (out.contains(QStringLiteral("episodes"))) {
        out.insert(QStringLiteral("episodes"), normalisedEpisodeMap(out.value(QStringLiteral("episodes"))));
    }
    return out;
}

EpisodeGroups episodeGroupsOf(const QVariantMap& normalised) {
    EpisodeGroups groups;
    const QVariant episodes = normalised.value(QStringLiteral("episodes"));
    if (!isMap(episodes)) {
        return groups;
    }
    const QVariantMap byKey = episodes.toMap();
    for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it) {
        if (isList(*it)) {
            QVariantList maps;
            for (const QVariant& element : it->toList()) {
                if (isMap(element)) {
                    maps.append(element);
                }
            }
            groups.insert(it.key(), maps);
        } else if (isMap(*it)) {
            groups.insert(it.key(), QVariantList{*it});
        }
    }
    return groups;
}

QVariantList buildSeasonList(const EpisodeGroups& groups, const QVariant& providerSeasons) {
    QHash<qint64, QVariantMap> metadata;
    if (isList(providerSeasons)) {
        for (const QVariant& entry : providerSeasons.toList()) {
            if (!isMap(entry)) {
                continue;
            }
            const QVariantMap record = entry.toMap();
            if (const auto number = wholeNumberOf(record.value(QStringLiteral("season_number")));
                number && !metadata.contains(*number)) {
                metadata.insert(*number, record);
            }
        }
    }
    struct Taken {
        std::optional<qint64> number;
        int position;
        QVariantMap entry;
    };
    std::vector<Taken> taken;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        const QVariantList episodes = it->toList();
        if (episodes.isEmpty()) {
            continue;
        }
        const QString key = it.key();
        const QVariantMap first = episodes.first().toMap();
        std::optional<qint64> number = seasonNumberOfKey(key);
        if (!number) {
            number = wholeNumberOf(first.value(QStringLiteral("season")));
        }
        QVariantMap entry;
        entry.insert(QStringLiteral("key"), key);
        entry.insert(QStringLiteral("season_number"), number ? QVariant(*number) : QVariant());
        entry.insert(QStringLiteral("episode_count"), episodes.size());
        entry.insert(QStringLiteral("episodes"), sortEpisodes(episodes));
        const QVariant firstInfo = first.value(QStringLiteral("info"));
        if (isMap(firstInfo)) {
            const QString date = seriesTextOf(firstInfo.toMap().value(QStringLiteral("releasedate"))).value_or(QString());
            if (!date.isEmpty()) {
                entry.insert(QStringLiteral("air_date"), date);
            }
        }
        if (number && metadata.contains(*number)) {
            const QVariantMap& record = metadata[*number];
            if (nameMentions(record.value(QStringLiteral("name")), *number)) {
                const QString name = seriesTextOf(record.value(QStringLiteral("name"))).value_or(QString()).trimmed();
                if (!name.isEmpty() && !isGenericSeasonName(name)) {
                    entry.insert(QStringLiteral("name"), name);
                }
                for (const char* field : {"overview", "air_date", "cover", "cover_big"}) {
                    const QString text = seriesTextOf(record.value(QLatin1StringView(field))).value_or(QString());
                    if (!text.trimmed().isEmpty()) {
                        entry.insert(QLatin1StringView(field), text);
                    }
                }
            }
        }
        taken.push_back({number, int(taken.size()), std::move(entry)});
    }
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
        if (a.number.has_value() != b.number.has_value()) {
            return a.number.has_value();
        }
        return a.number && *a.number < *b.number;
    });
    QVariantList seasons;
    seasons.reserve(qsizetype(taken.size()));
    for (Taken& t : taken) {
        seasons.append(std::move(t.entry));
    }
    const QMap<qint64, qint64> totals = episodeTotals(seasons, providerSeasons);
    for (QVariant& season : seasons) {
        QVariantMap entry = season.toMap();
        const auto number = wholeNumberOf(entry.value(QStringLiteral("season_number")));
        entry.insert(QStringLiteral("episode_total"),
                     number && totals.contains(*number) ? QVariant(totals.value(*number)) : QVariant());
        season = entry;
    }
    return seasons;
}

QMap<qint64, qint64> episodeTotals(const QVariantList& seasons, const QVariant& providerSeasons) {
    if (!isList(providerSeasons)) {
        return {};
    }
    QHash<qint64, QVariantMap> records;
    for (const QVariant& entry : providerSeasons.toList()) {
        if (!isMap(entry)) {
            continue;
        }
        const QVariantMap record = entry.toMap();
        const auto number = wholeNumberOf(record.value(QStringLiteral("season_number")));
        if (!number) {
            continue;
        }
        if (records.contains(*number)) {
            // Two records for one season: the list cannot be trusted.
            return {};
        }
        records.insert(*number, record);
    }
    QList<qint64> order;
    QHash<qint64, qint64> available;
    QSet<qint64> repeated;
    for (const QVariant& season : seasons) {
        const QVariantMap entry = season.toMap();
        const auto number = wholeNumberOf(entry.value(QStringLiteral("season_number")));
        if (!number) {
            continue;
        }
        if (available.contains(*number)) {
            repeated.insert(*number);
        } else {
            order.append(*number);
        }
        available[*number] += entry.value(QStringLiteral("episodes")).toList().size();
    }
    QMap<qint64, qint64> totals;
    bool incomplete = false;
    bool uncountedRegular = false;
    for (const qint64 number : std::as_const(order)) {
        const qint64 count = available.value(number);
        if (records.contains(number)) {
            const QVariantMap& record = records[number];
            if (!nameMentions(record.value(QStringLiteral("name")), number)) {
                return {};
            }
            const auto total = wholeNumberOf(record.value(QStringLiteral("episode_count")));
            if (total && *total > 0) {
                if (*total < count) {
                    return {};
                }
                if (*total > count) {
                    incomplete = true;
                }
                if (!repeated.contains(number)) {
                    totals.insert(number, *total);
                }
                continue;
            }
        }
        // Specials (season 0) are often left uncounted by providers that count
        // every regular season; they do not spoil the totals.
        if (number >= 1) {
            uncountedRegular = true;
        }
    }
    if (incomplete && uncountedRegular) {
        return {};
    }
    return totals;
}

QVariantList sortEpisodes(const QVariantList& group) {
    constexpr qint64 kUnnumbered = 1073741824;
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(group.size()));
    for (qsizetype i = 0; i < group.size(); ++i) {
        const auto number = wholeNumberOf(group.at(i).toMap().value(QStringLiteral("episode_num")));
        order.emplace_back(number.value_or(kUnnumbered), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QVariantList sorted;
    sorted.reserve(group.size());
    for (const auto& [number, index] : order) {
        sorted.append(group.at(index));
    }
    return sorted;
}

PreparedSeriesInfo prepareSeriesInfo(const QVariantMap& answer) {
    PreparedSeriesInfo prepared;
    prepared.normalised = normaliseSeriesInfo(answer);
    prepared.groups = episodeGroupsOf(prepared.normalised);
    prepared.seasons = buildSeasonList(prepared.groups, prepared.normalised.value(QStringLiteral("seasons")));
    return prepared;
}

int countListedEpisodes(const QJsonObject& answer) {
    const QJsonValue episodes = answer.value(QStringLiteral("episodes"));
    const auto countOf = [](const QJsonValue& value) {
        return value.isArray() ? int(value.toArray().size()) : (value.isObject() ? 1 : 0);
    };
    int count = 0;
    if (episodes.isObject()) {
        const QJsonObject groups = episodes.toObject();
        for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
            count += countOf(it.value());
        }
    } else if (episodes.isArray()) {
        for (const QJsonValue& element : episodes.toArray()) {
            count += element.isArray() ? int(element.toArray().size()) : 1;
        }
    }
    return count;
}

QVariantMap seriesInfoMapOf(const QVariantMap& normalised) {
    if (normalised.contains(QStringLiteral("info"))) {
        return normalised.value(QStringLiteral("info")).toMap();
    }
    if (normalised.contains(QStringLiteral("series_data"))) {
        return normalised.value(QStringLiteral("series_data")).toMap();
    }
    return normalised;
}

std::optional<QJsonObject> cachedSeriesInfo(CatalogRepository& repository, const QString& seriesId) {
    const auto cached = repository.readInfoCache(seriesInfoCacheKey(seriesId), false);
    if (!cached || cached->isList() || !cached->value.isObject()) {
        return std::nullopt;
    }
    return cached->value.toObject();
}

bool isSeriesInfoStale(CatalogRepository& repository, const QString& seriesId) {
    if (repository.infoGeneration() == 0) {
        return false;
    }
    return !repository.readInfoCache(seriesInfoCacheKey(seriesId), true);
}

QString seriesInfoSummary(const QVariantMap& normalised, const QVariantList& seasons) {
    const QVariantMap groups = normalised.value(QStringLiteral("episodes")).toMap();
    QStringList firstKeys;
    if (!seasons.isEmpty()) {
        const QVariantList episodes = seasons.first().toMap().value(QStringLiteral("episodes")).toList();
        if (!episodes.isEmpty()) {
            firstKeys = episodes.first().toMap().keys();
        }
    }
    return QStringLiteral("Series details: keys [%1], %2 seasons, %3 episode groups, first episode keys [%4]")
        .arg(normalised.keys().join(u','))
        .arg(seasons.size())
        .arg(groups.size())
        .arg(firstKeys.join(u','));
}

} // namespace kvio
