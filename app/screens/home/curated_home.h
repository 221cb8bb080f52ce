#pragma once

#include "catalog/catalog_row.h"
#include "core/clock.h"
#include "core/key_value_store.h"
#include "screens/home/home_rows.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class PlaylistStore;
class ServiceApiClient;

namespace curated_keys {
inline const QString kList = QStringLiteral("kvio_home_v1:");
inline const QString kEtag = QStringLiteral("kvio_home_etag_v1:");
} // namespace curated_keys

// One entry of the service's curated Home list for a playlist.
struct CuratedHomeItem {
    QString contentType; // "movie" or "series"
    QString contentId;
    std::optional<QString> title;
    std::optional<QString> poster;
    std::optional<QString> backdrop;
    qint64 displayOrder = 0;
    bool requiresCatalogCheck = true;

    bool operator==(const CuratedHomeItem& other) const = default;
};

// A list shared by the memo and the match cache, which compares lists by identity.
using CuratedItems = std::shared_ptr<const QList<CuratedHomeItem>>;

// None when the entry is not a curated item the app can show.
std::optional<CuratedHomeItem> parseCuratedItem(const QJsonValue& value);
// The parsable entries of an "items" value (anything but an array: none).
QList<CuratedHomeItem> parseCuratedItems(const QJsonValue& items);
// The stored form of an entry.
QJsonObject curatedItemJson(const CuratedHomeItem& item);

// The curated entries found in the catalogue, at most 15 of each kind.
struct CuratedMatch {
    HomeItems movies;
    HomeItems series;
    bool operator==(const CuratedMatch& other) const = default;
};

constexpr int kCuratedMatchLimit = 15;
CuratedMatch matchCuratedItems(const QList<CuratedHomeItem>& items, const RowList& movieRows,
                               const RowList& seriesRows);

// What the curated Home reaches besides the repository: the service client and
// the stored playlists. Either may be absent (no service).
struct CuratedHomeLinks {
    QPointer<ServiceApiClient> api;
    QPointer<PlaylistStore> playlists;
    Clock* clock = nullptr; // the app clock when null
};

// Made for each load: talks to the service for one line scope.
struct CuratedHomeClient {
    QPointer<ServiceApiClient> api;
    KeyValueStore store;
    QString scope; // the line scope key
    std::function<QCoro::Task<std::optional<QString>>()> servicePlaylistId;
};

// None without a service client or while the line is not signed in.
std::optional<CuratedHomeClient> createCuratedHomeClient(const CatalogRepository& repository,
                                                         const CuratedHomeLinks& links);

struct CuratedFetch {
    bool ok = false;
    CuratedItems items;
};
// The conditional GET of the playlist's curated list; service failures give
// ok false with the stored list (or an empty one).
QCoro::Task<CuratedFetch> fetchCuratedHome(CuratedHomeClient client);
QCoro::Task<CuratedItems> readStoredCuratedItems(CuratedHomeClient client);

// The matched rows, fetched through the repository's memo (5 min after a
// success, 30 s after a failure) unless force.
QCoro::Task<CuratedMatch> loadCuratedRows(QPointer<CatalogRepository> repository, CuratedHomeLinks links,
                                          bool force = false);
// The matched rows from the memo or the stored list, without a request; none
// when there is nothing to match.
QCoro::Task<std::optional<CuratedMatch>> loadStoredCuratedRows(QPointer<CatalogRepository> repository,
                                                               CuratedHomeLinks links);
QCoro::Task<CuratedMatch> matchCuratedRows(QPointer<CatalogRepository> repository, CuratedItems items);

// The featured row's share of a match: movies first, then series, 5 in all.
HomeItems flattenCuratedRows(const CuratedMatch& match);

} // namespace kvio
