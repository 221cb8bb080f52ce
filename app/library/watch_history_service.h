#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace kvio {

using OrderedJson = nlohmann::ordered_json;
using HistoryEntries = QList<OrderedJson>;

// What a player hands over when it records a playback.
struct PlaybackRecord {
    QString type;
    QString streamId;
    qint64 position = 0;
    qint64 duration = 0;
    std::optional<QString> title;
    std::optional<QString> image;
    std::optional<QString> backdrop;
    std::optional<QString> year;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    std::optional<QString> episodeTitle;
    std::optional<QString> episodeId;
    std::optional<QString> categoryId;
    std::optional<QString> container;
};

// What the user opened or played, newest first, at most 60 entries over all
// catalogue scopes, under "watch_history_v1". Every change reads, changes and
// writes the whole list on one process-wide chain, so changes started
// together all land.
class WatchHistoryService {
public:
    static constexpr int kLimit = 60;
    static QString storageKey();

    // Never fails: an unreadable list is empty.
    QCoro::Task<HistoryEntries> loadWatchHistory() const;
    // Failures are only logged.
    QCoro::Task<> record(OrderedJson item) const;
    QCoro::Task<> recordPlayback(PlaybackRecord playback) const;
    // Without a scope the whole list goes; failures reach the caller.
    QCoro::Task<> clearWatchHistory(bool includeUnscoped, std::optional<QString> scope) const;
    // One change of the whole list in the chain (Home's removal of an item);
    // failures reach the caller.
    QCoro::Task<> changeWatchHistory(std::function<HistoryEntries(HistoryEntries)> change) const;
    // The same, except that a stored text that is not a list is left alone:
    // false then, with nothing written. Store failures reach the caller.
    QCoro::Task<bool> changeStoredWatchHistory(std::function<HistoryEntries(HistoryEntries)> change) const;
};

// The name of an error's type, without its namespace, for a debug line.
QString errorTypeName(const std::exception_ptr& error);

} // namespace kvio
