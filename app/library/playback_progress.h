#pragma once

#include "library/catalogue_functions.h"
#include "library/watch_history_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace kvio {

// "5:07" below one hour, "1:02:03" from one hour on.
QString formatPlaybackDuration(qint64 seconds);

// Where the user stopped a movie or an episode.
struct PlaybackProgress {
    QString videoId;
    qint64 position = 0;
    qint64 duration = 0;
    QDateTime lastWatched;

    QString toString() const;
};

// Resume positions by progress key under "playback_progress", one JSON object.
// Saves and clears run on one process-wide chain, so the player's periodic
// saves and Home's clears started together all land.
class PlaybackProgressStore {
public:
    static QString storageKey();

    // Failures are only logged.
    QCoro::Task<> savePlaybackProgress(QString key, qint64 position, qint64 duration) const;
    // Empty when missing or unreadable.
    QCoro::Task<OrderedJson> loadPlaybackProgress() const;
    QCoro::Task<> clearPlaybackProgress(QString key) const;
};

// The saved progress of a key in a loaded map, or none.
std::optional<PlaybackProgress> playbackProgressOf(const OrderedJson& map, const QString& key);

// Continue watching, over lists already loaded.
QString progressKeyOfHistoryEntry(const OrderedJson& entry);
std::optional<std::pair<qint64, qint64>> historyResumePoint(const OrderedJson& entry, const OrderedJson& progress);
HistoryEntries continueWatchingEntries(const HistoryEntries& history, const OrderedJson& progress);
HistoryEntries historyEntriesOfScope(const HistoryEntries& entries, const QString& scope, bool includeUnscoped);

// Adds missing category ids from the catalogue, one question per type.
HistoryEntries& fillHistoryCategories(HistoryEntries& entries, const CatalogueRowLookup& lookup);

} // namespace kvio
