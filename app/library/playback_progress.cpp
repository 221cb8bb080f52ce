/*
 * Keeps watch positions as one JSON map in the key-value store and combines them with history
 * entries. Saving and clearing rewrite the whole map through a shared queue, while loading reads
 * it directly; all three log failures and do not throw them on. The remaining functions work on
 * maps and entries passed in: they find where an entry can be resumed, build the newest-first
 * continue-watching list, filter history by scope and fill in missing categories from catalogue
 * rows.
 */
#include "library/playback_progress.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/json_members.h"
#include "core/key_value_store.h"
#include "core/serial_queue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace kvio {

namespace {

// One queue serves all store instances, because save and clear each read the whole map, change one
// key and write everything back. If two of them overlapped, the later write would drop the earlier
// one's change.
SerialQueue& progressChain() {
    static SerialQueue chain;
    return chain;
}

// A number as its integer value, anything else as decimal text.
std::optional<qint64> wholeNumberOf(const OrderedJson& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_number()) {
        // Fractions are cut towards zero, so 12.9 gives 12. In text they are refused: " 42 " gives
        // 42, but "12.5" gives none.
        return value.is_number_float() ? qint64(value.get<double>()) : value.get<qint64>();
    }
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump());
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The number 42 and the string "42" give the same text, so ids match however they were stored.
// Null gives an empty string, which callers treat as no id.
QString textForm(const OrderedJson& value) {
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

bool isLiveType(const OrderedJson& entry) {
    const OrderedJson type = json_members::member(entry, "type");
    return type == "live" || type == "channel";
}

// Absent, empty or unparseable text, and JSON that is not an object, all count as an empty map.
// The next save or clear then overwrites what was stored.
QCoro::Task<OrderedJson> readMap() {
    const auto stored = co_await KeyValueStore().readStoredString(PlaybackProgressStore::storageKey());
    if (!stored || stored->isEmpty()) {
        co_return OrderedJson::object();
    }
    OrderedJson map = OrderedJson::parse(stored->toStdString(), nullptr, false);
    if (!map.is_object()) {
        co_return OrderedJson::object();
    }
    co_return map;
}

// The map is taken by reference, so it must live until the write completes; both callers await
// this directly on a local variable.
QCoro::Task<> writeMap(const OrderedJson& map) {
    co_await KeyValueStore().writeStoredString(PlaybackProgressStore::storageKey(),
                                               QString::fromStdString(map.dump()));
}

} // namespace

// Hours appear only when needed, and only then are minutes padded: 65 gives 1:05 and 3725 gives
// 1:02:05. Negative input shows as 0:00.
QString formatPlaybackDuration(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h == 0) {
        return QStringLiteral("%1:%2").arg(m).arg(ss);
    }
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
}

QString PlaybackProgress::toString() const {
    return QStringLiteral("PlaybackProgress(videoId: ") + videoId + QStringLiteral(", position: ") +
           formatPlaybackDuration(position) + QStringLiteral(", duration: ") + formatPlaybackDuration(duration) +
           QStringLiteral(", lastWatched: ") + lastWatched.toString(Qt::ISODateWithMs) + QLatin1Char(')');
}

QString PlaybackProgressStore::storageKey() {
    return QStringLiteral("playback_progress");
}

QCoro::Task<> PlaybackProgressStore::savePlaybackProgress(QString key, qint64 position, qint64 duration) const {
    try {
        co_await progressChain().enqueue<void>([key, position, duration]() -> QCoro::Task<> {
            // The map is read inside the queued task, not before it, so the change is applied to
            // the result of the tasks that ran earlier.
            OrderedJson map = co_await readMap();
            OrderedJson value = OrderedJson::object();
            value["position"] = position;
            value["duration"] = duration;
            value["lastWatched"] =
                appClock().now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
            map[key.toStdString()] = value;
            co_await writeMap(map);
        });
        debugLog(QStringLiteral("\U0001F4BE Progress saved: ") + key + QStringLiteral(" @ ") +
                 formatPlaybackDuration(position) + QStringLiteral(" / ") + formatPlaybackDuration(duration));
    } catch (...) {
        debugLog(QStringLiteral("\u274C Failed to save progress: ") + errorText(std::current_exception()));
    }
}

// Does not wait for the queue, so a save still in progress may be missing from the result. A
// failed read gives an empty object.
QCoro::Task<OrderedJson> PlaybackProgressStore::loadPlaybackProgress() const {
    try {
        co_return co_await readMap();
    } catch (...) {
        debugLog(QStringLiteral("\u274C Failed to load progress data: ") + errorText(std::current_exception()));
    }
    co_return OrderedJson::object();
}

QCoro::Task<> PlaybackProgressStore::clearPlaybackProgress(QString key) const {
    try {
        co_await progressChain().enqueue<void>([key]() -> QCoro::Task<> {
            OrderedJson map = co_await readMap();
            // Erasing an absent key does nothing, but the map is still written back.
            map.erase(key.toStdString());
            co_await writeMap(map);
        });
        debugLog(QStringLiteral("\U0001F5D1\uFE0F Progress cleared: ") + key);
    } catch (...) {
        debugLog(QStringLiteral("\u274C Failed to clear progress: ") + errorText(std::current_exception()));
    }
}

std::optional<PlaybackProgress> playbackProgressOf(const OrderedJson& map, const QString& key) {
    const OrderedJson value = json_members::member(map, key.toStdString().c_str());
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto position = wholeNumberOf(json_members::member(value, "position"));
    const auto duration = wholeNumberOf(json_members::member(value, "duration"));
    if (!position || !duration) {
        return std::nullopt;
    }
    PlaybackProgress progress;
    progress.videoId = key;
    progress.position = *position;
    progress.duration = *duration;
    // An unreadable date leaves lastWatched invalid without rejecting the record; only position
    // and duration are required.
    progress.lastWatched =
        QDateTime::fromString(textForm(json_members::member(value, "lastWatched")), Qt::ISODateWithMs);
    return progress;
}

// Must give the same key the progress was saved under. An entry with episode_id 77, season 1 and
// episode 3 gives "77_s1e3"; if any of the three is missing, stream_id is used alone.
QString progressKeyOfHistoryEntry(const OrderedJson& entry) {
    const QString episodeId = textForm(json_members::member(entry, "episode_id"));
    const OrderedJson season = json_members::member(entry, "season");
    const OrderedJson episode = json_members::member(entry, "episode");
    if (!episodeId.isEmpty() && entry.contains("season") && entry.contains("episode")) {
        return episodeId + QStringLiteral("_s") + textForm(season) + QLatin1Char('e') + textForm(episode);
    }
    return textForm(json_members::member(entry, "stream_id"));
}

std::optional<std::pair<qint64, qint64>> historyResumePoint(const OrderedJson& entry, const OrderedJson& progress) {
    std::optional<qint64> position = wholeNumberOf(json_members::member(entry, "position"));
    std::optional<qint64> duration = wholeNumberOf(json_members::member(entry, "duration"));
    // The entry's own numbers win when both are present and the duration is at least 1. Otherwise
    // a saved record replaces both together, so a position is never paired with a duration from
    // the other source.
    if (!position || !duration || *duration < 1) {
        const OrderedJson saved =
            json_members::member(progress, progressKeyOfHistoryEntry(entry).toStdString().c_str());
        if (saved.is_object()) {
            position = wholeNumberOf(json_members::member(saved, "position"));
            duration = wholeNumberOf(json_members::member(saved, "duration"));
        }
    }
    // An unstarted or nearly finished item has no resume point: 2850 of 3000 seconds is exactly
    // 0.95 and is dropped, while 2849 is kept.
    if (!position || !duration || *duration <= 0 || *position <= 0 || double(*position) / double(*duration) >= 0.95) {
        return std::nullopt;
    }
    return std::pair(*position, *duration);
}

HistoryEntries continueWatchingEntries(const HistoryEntries& history, const OrderedJson& progress) {
    struct Candidate {
        qint64 time;
        qsizetype index;
        OrderedJson entry;
    };
    QList<Candidate> candidates;
    for (qsizetype i = 0; i < history.size(); ++i) {
        const OrderedJson& entry = history[i];
        if (isLiveType(entry)) {
            continue;
        }
        const auto point = historyResumePoint(entry, progress);
        if (!point) {
            continue;
        }
        const OrderedJson playedAt = json_members::member(entry, "played_at");
        const OrderedJson watchedAt = json_members::member(entry, "watchedAt");
        // The dereferences hold because wholeNumberOf returns a value for every JSON number.
        // Entries with neither time as a number get 0 and sort behind those with a positive time.
        const qint64 time = playedAt.is_number()    ? *wholeNumberOf(playedAt)
                            : watchedAt.is_number() ? *wholeNumberOf(watchedAt)
                                                    : 0;
        // The copy carries the chosen point, so the caller sees the right position even when it
        // came from the progress map; the history itself stays unchanged.
        OrderedJson copy = entry;
        copy["position"] = point->first;
        copy["duration"] = point->second;
        candidates.push_back({time, i, std::move(copy)});
    }
    // Newest first; the stable sort keeps history order among equal times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
    HistoryEntries out;
    for (auto& candidate : candidates) {
        out.push_back(std::move(candidate.entry));
    }
    return out;
}

HistoryEntries historyEntriesOfScope(const HistoryEntries& entries, const QString& scope, bool includeUnscoped) {
    HistoryEntries out;
    const OrderedJson wanted(scope.toStdString());
    for (const auto& entry : entries) {
        if (isLiveType(entry)) {
            continue;
        }
        // A scope member that is null or not a string still counts as scoped and matches nothing,
        // so includeUnscoped does not let it through.
        const bool scoped = entry.is_object() && entry.contains("scope");
        if ((scoped && entry["scope"] == wanted) || (!scoped && includeUnscoped)) {
            out.push_back(entry);
        }
    }
    return out;
}

HistoryEntries& fillHistoryCategories(HistoryEntries& entries, const CatalogueRowLookup& lookup) {
    if (!lookup) {
        return entries;
    }
    // Each type gets its own pass, so its ids are collected first and fetched with a single
    // lookup.
    for (const char* type : {"movie", "series"}) {
        const bool series = QLatin1String(type) == QLatin1String("series");
        auto typeOf = [](const OrderedJson& entry) {
            const OrderedJson t = json_members::member(entry, "type");
            // An entry without a type is treated as a movie.
            return t.is_null() ? QStringLiteral("movie") : textForm(t);
        };
        auto idOf = [series](const OrderedJson& entry) {
            if (series && entry.contains("serie_id") && !json_members::member(entry, "serie_id").is_null()) {
                return textForm(json_members::member(entry, "serie_id"));
            }
            return textForm(json_members::member(entry, "stream_id"));
        };
        auto needsCategory = [&](const OrderedJson& entry) {
            return typeOf(entry) == QLatin1String(type) &&
                   textForm(json_members::member(entry, "category_id")).isEmpty();
        };
        QSet<QString> ids;
        for (const auto& entry : entries) {
            if (needsCategory(entry)) {
                ids.insert(idOf(entry));
            }
        }
        // Entries without an id would otherwise ask the lookup for an empty one.
        ids.remove(QString());
        if (ids.isEmpty()) {
            continue;
        }
        std::optional<QHash<QString, RowPtr>> rows;
        try {
            rows = lookup(series ? QStringLiteral("series") : QStringLiteral("vod"), ids);
        } catch (...) {
            // A lookup that throws or returns none skips this type only; the other pass still
            // runs.
            rows.reset();
        }
        if (!rows) {
            continue;
        }
        for (auto& entry : entries) {
            if (!needsCategory(entry)) {
                continue;
            }
            // An id missing from the result gives a null pointer, and the entry stays as it was.
            const RowPtr row = rows->value(idOf(entry));
            if (!row) {
                continue;
            }
            if (CatalogField category = row->find(u"category_id"); category && !category->isNull()) {
                entry["category_id"] = category->toText().toStdString();
            }
            if (CatalogField list = row->find(u"category_ids"); list && list->isJson()) {
                const QByteArray text = QJsonDocument(list->toJson().toArray()).toJson(QJsonDocument::Compact);
                const OrderedJson parsed = OrderedJson::parse(text.toStdString(), nullptr, false);
                // toArray turns a non-array value into an empty array, so the original is checked
                // too; otherwise such a value would be stored as an empty list.
                if (parsed.is_array() && list->toJson().isArray()) {
                    entry["category_ids"] = parsed;
                }
            }
        }
    }
    return entries;
}

} // namespace kvio
