/*
 * Fetches the curated Home list of a playlist, keeps it for offline use and turns its entries into
 * rows of the user's own catalogue. A load makes a client for the signed-in line, takes the list
 * from the memo or the service, loads the catalogue lists it needs and matches entries to rows by
 * id. The memo and the last match live in a state object kept in a slot of the repository. The
 * coroutines hold the repository through QPointer, as it can go away while they wait.
 */
#include "screens/home/curated_home.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/async_state.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "library/favorites_manager.h"
#include "service/service_api_client.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <any>

namespace kvio {

namespace {

// Added to the clock's elapsed milliseconds when a fetch ends. A failure is kept for a shorter
// time, so the stored list that stands in for the answer is soon tried against the service again.
constexpr Millis kMemoAfterSuccess{5 * 60 * 1000};
constexpr Millis kMemoAfterFailure{30 * 1000};

// A missing, non-string or empty value gives none, which lets matchedItem fall back to the
// catalogue's own text.
std::optional<QString> nonEmptyText(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

// Takes strings, numbers and booleans as ids; null, a missing value, an array or an object gives
// none, and parseCuratedItem then drops the entry.
std::optional<QString> idText(const QJsonValue& value) {
    if (!value.isString() && !value.isDouble() && !value.isBool()) {
        return std::nullopt;
    }
    return homeValueText(value);
}

// The curated memo and match cache of one repository.
struct CuratedHomeState {
    // Holds for one line scope: after a change of line the scope differs and the items are not
    // used. The expiry is on the scale of Clock::elapsedMs.
    struct Memo {
        CuratedItems items;
        qint64 expiresAt = 0;
        QString scope;
    };
    // A result together with the inputs it came from. It is reused while the item list is the same
    // object, the limit is equal and both catalogue lists still match their signatures.
    struct MatchCache {
        CuratedItems items;
        int limit = 0;
        CuratedMatch result;
        ListSignature movies;
        ListSignature series;
    };
    std::optional<Memo> memo;
    std::optional<MatchCache> match;
};

std::shared_ptr<CuratedHomeState> curatedStateOf(CatalogRepository& repository) {
    std::any& slot = repository.curatedHomeSlot();
    // The cast gives null when the slot is empty or holds another type; a new state then takes the
    // slot. The caller shares ownership, so the state outlives the repository if a coroutine still
    // holds it.
    if (auto* state = std::any_cast<std::shared_ptr<CuratedHomeState>>(&slot)) {
        return *state;
    }
    auto state = std::make_shared<CuratedHomeState>();
    slot = state;
    return state;
}

// The list is const because the memo, the match cache and running loads share it. Each call makes
// a new identity, so even equal entries miss the match cache.
CuratedItems shareItems(QList<CuratedHomeItem> items) {
    return std::make_shared<const QList<CuratedHomeItem>>(std::move(items));
}

QJsonValue optionalText(const std::optional<QString>& text) {
    // None becomes a JSON null, so the backdrop key is present either way.
    return text ? QJsonValue(*text) : QJsonValue();
}

// A catalogue row under the curated title and artwork.
HomeItem matchedItem(bool series, const CuratedHomeItem& curated, const CatalogRow& row) {
    // Curated artwork comes first, then the row's own image, which has a different field name for
    // series and movies.
    const QString image = curated.poster.value_or(rowFieldText(row, series ? u"cover" : u"stream_icon"));
    HomeItem out = homeItemBase(series, row, curated.title.value_or(rowFieldText(row, u"name")), image);
    out.insert(QStringLiteral("backdrop"), optionalText(curated.backdrop));
    const auto year = series ? firstPresentField(row, {"releaseDate", "release_date", "year"})
                             : firstPresentField(row, {"year", "added"});
    out.insert(QStringLiteral("year"), year.value_or(QString()));
    out.insert(QStringLiteral("category_id"), rowField(row, u"category_id"));
    return out;
}

// Rows by id text, only the wanted ids; a later row with the same id wins.
// Whole-number ids are compared as numbers first, so most rows cost no text.
QHash<QString, const CatalogRow*> indexRows(const RowList& rows, QStringView idName, const QSet<QString>& wanted) {
    // The values are plain pointers into the rows, so the index must not outlive the row list it
    // was built from.
    QHash<QString, const CatalogRow*> index;
    if (!rows || wanted.isEmpty()) {
        return index;
    }
    QSet<qint64> wantedNumbers;
    for (const QString& id : wanted) {
        bool ok = false;
        const qint64 n = id.toLongLong(&ok);
        // Only ids that survive the round trip count as numbers. "42" does; "007" reads as 7 and
        // prints as "7", so it must not match a row whose numeric id is 7 and stays a text id.
        if (ok && QString::number(n) == id) {
            wantedNumbers.insert(n);
        }
    }
    const RowKeyId idKey = rowKeyId(idName);
    for (const RowPtr& row : *rows) {
        CatalogField id = row ? row->find(idKey) : nullptr;
        if (!id) {
            continue;
        }
        if (id->isNumber() && id->isInteger()) {
            if (wantedNumbers.contains(id->toInteger())) {
                index.insert(QString::number(id->toInteger()), row.get());
            }
            // A whole-number id is settled by the number set alone; skipping the text comparison
            // here is what saves the conversion for unwanted rows.
            continue;
        }
        const QString text = id->toText();
        if (wanted.contains(text)) {
            index.insert(text, row.get());
        }
    }
    return index;
}

} // namespace

std::optional<CuratedHomeItem> parseCuratedItem(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue type = object.value(QStringLiteral("content_type"));
    // The comparison is exact and includes the JSON type, so "Movie" or a number is refused. Later
    // code relies on this: whatever is not "movie" is treated as a series.
    if (type != QJsonValue(QStringLiteral("movie")) && type != QJsonValue(QStringLiteral("series"))) {
        return std::nullopt;
    }
    const std::optional<QString> id = idText(object.value(QStringLiteral("content_id")));
    if (!id) {
        return std::nullopt;
    }
    CuratedHomeItem item;
    item.contentType = type.toString();
    item.contentId = *id;
    item.title = nonEmptyText(object.value(QStringLiteral("title")));
    // A missing artwork or one that is not an object reads as an empty object, which leaves poster
    // and backdrop at none without losing the entry.
    const QJsonObject artwork = object.value(QStringLiteral("artwork")).toObject();
    item.poster = nonEmptyText(artwork.value(QStringLiteral("poster")));
    item.backdrop = nonEmptyText(artwork.value(QStringLiteral("backdrop")));
    const QJsonValue order = object.value(QStringLiteral("display_order"));
    // A fraction is cut off, so 2.9 becomes 2. Missing or null keeps the default 0, while any
    // other type, such as the string "2", rejects the whole entry.
    if (order.isDouble()) {
        item.displayOrder = qint64(order.toDouble());
    } else if (!order.isUndefined() && !order.isNull()) {
        return std::nullopt;
    }
    // Only a literal false turns the check off; missing, null or 0 leaves it on.
    item.requiresCatalogCheck = object.value(QStringLiteral("requires_catalog_check")) != QJsonValue(false);
    return item;
}

QList<CuratedHomeItem> parseCuratedItems(const QJsonValue& items) {
    QList<CuratedHomeItem> out;
    for (const QJsonValue& value : items.toArray()) {
        // A bad entry is skipped on its own and the others keep their order, which later settles
        // ties in display order.
        if (auto item = parseCuratedItem(value)) {
            out.append(*item);
        }
    }
    return out;
}

// Uses the same keys as parseCuratedItem, so a stored entry reads back through the same parser.
// Absent texts are left out and come back as none.
QJsonObject curatedItemJson(const CuratedHomeItem& item) {
    QJsonObject out{{QStringLiteral("content_type"), item.contentType},
                    {QStringLiteral("content_id"), item.contentId}};
    if (item.title) {
        out.insert(QStringLiteral("title"), *item.title);
    }
    QJsonObject artwork;
    if (item.poster) {
        artwork.insert(QStringLiteral("poster"), *item.poster);
    }
    if (item.backdrop) {
        artwork.insert(QStringLiteral("backdrop"), *item.backdrop);
    }
    out.insert(QStringLiteral("artwork"), artwork);
    out.insert(QStringLiteral("display_order"), item.displayOrder);
    out.insert(QStringLiteral("requires_catalog_check"), item.requiresCatalogCheck);
    return out;
}

CuratedMatch matchCuratedItems(const QList<CuratedHomeItem>& items, const RowList& movieRows,
                               const RowList& seriesRows) {
    // Ids are gathered per kind because a movie and a series may carry the same id; looking in one
    // joint set would mix them up.
    QSet<QString> movieIds;
    QSet<QString> seriesIds;
    for (const CuratedHomeItem& item : items) {
        (item.contentType == QLatin1String("movie") ? movieIds : seriesIds).insert(item.contentId);
    }
    const auto movies = indexRows(movieRows, u"stream_id", movieIds);
    const auto series = indexRows(seriesRows, u"series_id", seriesIds);
    QList<CuratedHomeItem> ordered = items;
    // The sort must be stable: entries A, B and C with orders 2, 1 and 1 come out as B, C, A, with
    // B still before C.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CuratedHomeItem& a, const CuratedHomeItem& b) { return a.displayOrder < b.displayOrder; });
    CuratedMatch out;
    for (const CuratedHomeItem& item : ordered) {
        if (item.contentType == QLatin1String("movie")) {
            // The limit is tested per kind and counts matched rows, not entries. If the first 3 of
            // 20 movies have no row and the rest do, entries 4 to 18 fill the 15 places.
            if (const CatalogRow* row = movies.value(item.contentId); row && out.movies.size() < kCuratedMatchLimit) {
                out.movies.append(matchedItem(false, item, *row));
            }
        } else if (const CatalogRow* row = series.value(item.contentId);
                   row && out.series.size() < kCuratedMatchLimit) {
            out.series.append(matchedItem(true, item, *row));
        }
    }
    return out;
}

std::optional<CuratedHomeClient> createCuratedHomeClient(const CatalogRepository& repository,
                                                         const CuratedHomeLinks& links) {
    const std::shared_ptr<CatalogLine>& line = repository.lineSession();
    if (!links.api || !line || !line->isSignedIn()) {
        return std::nullopt;
    }
    CuratedHomeClient client;
    client.api = links.api;
    client.scope = line->lineScopeKey();
    const QString server = line->serverUrl();
    const QString host = server.isEmpty() ? QString() : hostOfUrl(server);
    const QString user = line->username();
    QPointer<PlaylistStore> playlists = links.playlists;
    // Captures copies of the host, the user name and the guarded playlist pointer, so the later
    // lookup does not reach back into the line or the repository.
    client.servicePlaylistId = [playlists, host, user]() { return findServicePlaylistId(playlists, host, user); };
    return client;
}

// A null result means nothing usable is stored; a stored empty array gives a list that is not null
// but empty. fetchCuratedHome needs the difference. The client is taken by value so that it lives
// in the coroutine across the wait.
QCoro::Task<CuratedItems> readStoredCuratedItems(CuratedHomeClient client) {
    const std::optional<QString> text = co_await client.store.readStoredString(curated_keys::kList + client.scope);
    if (!text) {
        co_return CuratedItems{};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray()) {
        co_return CuratedItems{};
    }
    co_return shareItems(parseCuratedItems(doc.array()));
}

namespace {
QCoro::Task<CuratedItems> storedCuratedItemsOrEmpty(CuratedHomeClient client) {
    CuratedItems items = co_await readStoredCuratedItems(std::move(client));
    // Replaces null by an empty list, so a failed fetch still hands its callers a list they can
    // read.
    co_return items ? items : shareItems({});
}
} // namespace

QCoro::Task<CuratedFetch> fetchCuratedHome(CuratedHomeClient client) {
    std::optional<QString> remoteId;
    if (client.servicePlaylistId) {
        remoteId = co_await client.servicePlaylistId();
    }
    // Only an id of the plain form goes into the request path; any other is none.
    const std::optional<QString> pathId = remoteId ? pathSafeId(*remoteId) : std::nullopt;
    if (!pathId || !client.api) {
        // Without a usable id or service client no request is made; the stored list is returned as
        // a failure, which also gives it the short memo time.
        co_return CuratedFetch{false, co_await storedCuratedItemsOrEmpty(client)};
    }
    const QString etagKey = curated_keys::kEtag + client.scope;
    const std::optional<QString> etag = co_await client.store.readStoredString(etagKey);
    CuratedItems stored;
    if (etag) {
        stored = co_await readStoredCuratedItems(client);
    }
    QMap<QString, QString> headers;
    // The tag is sent only when its list could be read. A 304 carries no body, so without the list
    // there would be nothing to show for it.
    if (etag && stored) {
        headers.insert(QStringLiteral("If-None-Match"), *etag);
    }
    debugLog(QStringLiteral("🏠 Curated Home: fetching"));
    QPointer<ServiceApiClient> api = client.api;
    const ApiResponse response =
        co_await api->apiGet(QStringLiteral("/v1/playlists/") + *pathId + QStringLiteral("/home"), headers);
    debugLog(QStringLiteral("🏠 Curated Home: App API answered %1").arg(response.status));
    // Unchanged on the service: the stored list counts as a fresh success and the store is left as
    // it is.
    if (response.status == 304 && stored) {
        co_return CuratedFetch{true, stored};
    }
    if (response.ok()) {
        QJsonValue items;
        if (response.body.is_object() && response.body.contains("items")) {
            // The value is wrapped in an object because QJsonDocument accepts only an object or an
            // array at the top, while "items" could be anything. Without "items" the value stays
            // null and parses to an empty list.
            const OrderedJson wrapped = OrderedJson::object({{"items", response.body["items"]}});
            items = QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump())).object().value("items");
        }
        CuratedItems parsed = shareItems(parseCuratedItems(items));
        QJsonArray list;
        for (const CuratedHomeItem& item : *parsed) {
            list.append(curatedItemJson(item));
        }
        // The list is written before its tag. If the work stops in between, an old tag beside the
        // new list merely costs a full answer next time; a new tag beside an old list would draw a
        // 304 and keep the old entries.
        co_await client.store.writeStoredString(curated_keys::kList + client.scope,
                                                QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        const QString answeredTag = response.headers.value(QStringLiteral("etag"));
        if (!answeredTag.isEmpty()) {
            co_await client.store.writeStoredString(etagKey, answeredTag);
        } else if (etag) {
            // The old tag belongs to the list just replaced, so it goes when the answer brings
            // none; the next request is then unconditional.
            co_await client.store.removeStoredValue(etagKey);
        }
        debugLog(QStringLiteral("🏠 Curated Home: %1 items kept for offline use").arg(parsed->size()));
        co_return CuratedFetch{true, parsed};
    }
    // Reuses the list already read for the tag, otherwise reads the store now.
    co_return CuratedFetch{false, stored ? stored : co_await storedCuratedItemsOrEmpty(client)};
}

namespace {
QCoro::Task<> loadListQuietly(QPointer<CatalogRepository> repository, bool wanted, bool movieList) {
    if (!wanted || !repository) {
        co_return;
    }
    try {
        co_await (movieList ? repository->loadMovieList() : repository->loadSeriesList());
    } catch (...) {
        // The match runs over whatever list the repository holds now.
        logDroppedFailure(QStringLiteral("Curated Home: catalogue list"));
    }
}
} // namespace

QCoro::Task<CuratedMatch> matchCuratedRows(QPointer<CatalogRepository> repository, CuratedItems items) {
    if (!repository || !items) {
        co_return CuratedMatch{};
    }
    const bool wantsMovies = std::any_of(items->begin(), items->end(), [](const CuratedHomeItem& item) {
        return item.contentType == QLatin1String("movie");
    });
    const bool wantsSeries = std::any_of(items->begin(), items->end(), [](const CuratedHomeItem& item) {
        return item.contentType == QLatin1String("series");
    });
    // Both lists load together; a failure of either only leaves its list as it is.
    QCoro::Task<> movies = loadListQuietly(repository, wantsMovies, true);
    // A QCoro task starts running when it is called, so this load begins while the first one
    // waits. Awaiting the first before this line would run them one after the other.
    QCoro::Task<> series = loadListQuietly(repository, wantsSeries, false);
    co_await std::move(movies);
    co_await std::move(series);
    // The repository may have been deleted during the loads, so the pointer is tested again before
    // use.
    if (!repository) {
        co_return CuratedMatch{};
    }
    const RowList movieRows = repository->listFor(catalog_actions::kVodStreams);
    const RowList seriesRows = repository->listFor(catalog_actions::kSeries);
    auto state = curatedStateOf(*repository);
    // Items are compared by pointer, which is cheap and hits as long as the memo hands out the
    // same list. A new fetch makes a new list and so a new match.
    if (state->match && state->match->items == items && state->match->limit == kCuratedMatchLimit &&
        state->match->movies.matches(movieRows) && state->match->series.matches(seriesRows)) {
        // A copy: co_return would move the cached result out.
        CuratedMatch cached = state->match->result;
        co_return cached;
    }
    CuratedMatch result = matchCuratedItems(*items, movieRows, seriesRows);
    state->match = CuratedHomeState::MatchCache{items, kCuratedMatchLimit, result, ListSignature::of(movieRows),
                                                ListSignature::of(seriesRows)};
    debugLog(QStringLiteral("🏠 Curated Home: %1 movies and %2 series match the catalog")
                 .arg(result.movies.size())
                 .arg(result.series.size()));
    co_return result;
}

QCoro::Task<CuratedMatch> loadCuratedRows(QPointer<CatalogRepository> repository, CuratedHomeLinks links, bool force) {
    if (!repository) {
        co_return CuratedMatch{};
    }
    std::optional<CuratedHomeClient> client = createCuratedHomeClient(*repository, links);
    if (!client) {
        co_return CuratedMatch{};
    }
    Clock& clock = links.clock ? *links.clock : appClock();
    // Held apart from the repository: a fetch that outlives it still ends cleanly.
    auto state = curatedStateOf(*repository);
    CuratedItems items;
    // The memo serves only the same scope and only before its expiry; at the exact millisecond a
    // new fetch starts. With force it is passed over here but still renewed below.
    if (!force && state->memo && state->memo->scope == client->scope && state->memo->expiresAt > clock.elapsedMs()) {
        items = state->memo->items;
    } else {
        const CuratedFetch fetched = co_await fetchCuratedHome(*client);
        const Millis keep = fetched.ok ? kMemoAfterSuccess : kMemoAfterFailure;
        // The time runs from the end of the fetch. Ending at 10000 ms, a success is kept until
        // 310000 and a failure until 40000.
        state->memo = CuratedHomeState::Memo{fetched.items, clock.elapsedMs() + keep.count(), client->scope};
        items = fetched.items;
    }
    co_return co_await matchCuratedRows(repository, items);
}

QCoro::Task<std::optional<CuratedMatch>> loadStoredCuratedRows(QPointer<CatalogRepository> repository,
                                                               CuratedHomeLinks links) {
    if (!repository) {
        co_return std::nullopt;
    }
    std::optional<CuratedHomeClient> client = createCuratedHomeClient(*repository, links);
    if (!client) {
        co_return std::nullopt;
    }
    auto state = curatedStateOf(*repository);
    // The expiry is not looked at: an outdated memo still serves to show something at once.
    CuratedItems items = state->memo && state->memo->scope == client->scope
                             ? state->memo->items
                             : co_await storedCuratedItemsOrEmpty(*client);
    if (!items || items->isEmpty()) {
        // None means there is no entry to match; a list whose entries find no row gives an empty
        // match instead.
        co_return std::nullopt;
    }
    co_return co_await matchCuratedRows(repository, items);
}

HomeItems flattenCuratedRows(const CuratedMatch& match) {
    HomeItems out;
    for (const HomeItems* list : {&match.movies, &match.series}) {
        for (const HomeItem& item : *list) {
            // 3 movies and 4 series give 3 movies and 2 series; 5 or more movies leave no place
            // for a series.
            if (out.size() < 5) {
                out.append(item);
            }
        }
    }
    return out;
}

} // namespace kvio
