/*
 * Brings a store and the service level with each other. A request joins the sync already running;
 * a sync works in passes, each sending one batch of queued changes or, with none queued, fetching
 * what changed since the stored revision. Network waits happen outside the store's write chain, so
 * favourites can change meanwhile; answers are applied on the chain, and sent operations are
 * recognised by pointer, so a newer change to the same favourite stays queued. Failure with
 * changes still queued sets a retry timer with growing delays, while status 403 or 404 stops
 * syncing for that playlist until a resume.
 */
#include "library/favorites_sync.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/event_logger.h"
#include "core/origin_text.h"

#include <QHash>
#include <QRegularExpression>

namespace kvio {

namespace {

// Items of other types in an answer are skipped.
const QSet<QString>& contentTypes() {
    static const QSet<QString> types = {QStringLiteral("live"), QStringLiteral("vod"), QStringLiteral("series"),
                                        QStringLiteral("episode")};
    return types;
}

// The id is inserted as it is, so callers pass one that went through pathSafeId. Id "p1", tail
// "/favorites" and revision 12 give "/v1/playlists/p1/favorites?since=12".
QString pathOf(const QString& playlistId, const char* tail, qint64 rev) {
    return QStringLiteral("/v1/playlists/") + playlistId + QLatin1String(tail) + QStringLiteral("?since=") +
           QString::number(rev);
}

// Returns a reference into the object, or to one shared null when the object is no object or lacks
// the key. The object must outlive the result, so do not pass a temporary.
const OrderedJson& memberOrNull(const OrderedJson& object, const char* key) {
    static const OrderedJson null;
    if (!object.is_object()) {
        return null;
    }
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

struct Refusals {
    QHash<int, bool> fatalByIndex; // index -> the refusal is fatal
};

// Reads which operations a 422 answer refuses, by their index in the batch just sent. "ops.3.name"
// marks operation 3 as refused but not fatally; "ops.3.content_id" marks it fatal. Other keys and
// indexes beyond the batch are ignored, and an empty result makes the caller treat the answer as
// unparsable.
Refusals parseRefusals(const OrderedJson& body, qsizetype pending) {
    static const QRegularExpression keyForm(QStringLiteral("^ops\\.(\\d+)\\.([a-z_]+)"));
    Refusals out;
    const OrderedJson& errors = memberOrNull(body, "errors");
    if (!errors.is_object()) {
        return out;
    }
    for (auto it = errors.begin(); it != errors.end(); ++it) {
        const auto match = keyForm.match(QString::fromStdString(it.key()));
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const int index = match.captured(1).toInt(&ok);
        if (!ok || index >= pending) {
            continue;
        }
        const QString field = match.captured(2);
        // These three say what the operation is and which favourite it concerns, so sending it
        // bare would not remove the refused field.
        const bool fatal = field == QLatin1String("op") || field == QLatin1String("content_type") ||
                           field == QLatin1String("content_id");
        // One fatal field is enough, whatever order the errors come in.
        out.fatalByIndex[index] = out.fatalByIndex.value(index, false) || fatal;
    }
    return out;
}

// kept is the next batch to send, in the old order; the two counts go to the log.
struct Settled422 {
    QList<FavoriteOpPtr> kept;
    qint64 dropped = 0;
    qint64 stripped = 0;
};

// Decides what becomes of each operation after a 422: unrefused ones are kept, a put refused for a
// lesser field is kept once more without its descriptive fields, and the rest are dropped. Must
// run on the write chain, as it edits the outbox. The favourites themselves stay in the local list
// even when their operation is dropped.
QCoro::Task<Settled422> settleRefusedOps(FavoritesStorePtr store, QList<FavoriteOpPtr> pending, Refusals refusals,
                                         bool unparsable, bool lastTry) {
    co_await store->loadFavoritesOutbox();
    QList<FavoriteOpPtr>& outbox = store->outbox();
    Settled422 out;
    for (int i = 0; i < pending.size(); ++i) {
        const FavoriteOpPtr& op = pending[i];
        // An unparsable answer points at no operation, so none passes here and the entire batch is
        // dropped.
        if (!unparsable && !refusals.fatalByIndex.contains(i)) {
            out.kept.push_back(op);
            continue;
        }
        // Found by pointer. The result is -1 when the user has changed this favourite since the
        // send; the newer operation then stays in the outbox for a later pass.
        const qsizetype at = outbox.indexOf(op);
        const bool fieldRefusal = !unparsable && !refusals.fatalByIndex.value(i);
        // An operation that is already bare is not stripped again but dropped, so it can be kept
        // only once after a refusal.
        if (fieldRefusal && !lastTry && !op->bare && op->op == QLatin1String("put") && at >= 0) {
            // Queued operations are shared and const, so a new object takes the old one's place.
            // The same pointer goes into kept; otherwise applyFavoritesAnswer would not recognise
            // the operation as sent and would leave it queued.
            auto bare = std::make_shared<FavoriteOp>(FavoriteOp{op->op, op->fav, true});
            outbox[at] = bare;
            out.kept.push_back(bare);
            ++out.stripped;
            continue;
        }
        if (at >= 0) {
            outbox.removeAt(at);
        }
        ++out.dropped;
    }
    // Saved before the next request, so drops and bare marks hold even if that request fails.
    co_await store->saveFavoritesStore();
    co_return out;
}

// Merges a successful answer into the store and tells whether the visible items changed; a shorter
// outbox alone does not count. Must run on the write chain, after which the caller sends the
// notice.
QCoro::Task<bool> applyFavoritesAnswer(FavoritesStorePtr store, OrderedJson body, QList<FavoriteOpPtr> sent) {
    co_await store->loadFavoritesOutbox();
    QList<FavoriteOpPtr>& outbox = store->outbox();
    FavoriteItems& items = store->items();
    const QSet<FavoriteOpPtr> sentSet(sent.begin(), sent.end());
    // Compares pointers, not contents: an operation queued during the request stays, even if it
    // equals a sent one.
    outbox.removeIf([&](const FavoriteOpPtr& op) { return sentSet.contains(op); });
    // A favourite with a change still queued is left as it is locally, both for items and for
    // deletions, until the service has received that change.
    QSet<QString> pendingKeys;
    for (const auto& op : outbox) {
        pendingKeys.insert(op->fav.key());
    }
    bool changed = false;
    const OrderedJson& answerItems = memberOrNull(body, "items");
    if (answerItems.is_array()) {
        for (const auto& element : answerItems) {
            if (!element.is_object()) {
                continue;
            }
            const OrderedJson& typeValue = memberOrNull(element, "content_type");
            if (!typeValue.is_string()) {
                continue;
            }
            const QString type = QString::fromStdString(typeValue.get<std::string>());
            const auto id = normalizeContentId(memberOrNull(element, "content_id"));
            if (!contentTypes().contains(type) || !id) {
                continue;
            }
            const QString key = type + QLatin1Char(':') + *id;
            if (pendingKeys.contains(key)) {
                continue;
            }
            const StoredFavorite* found = items.find(key);
            const std::optional<StoredFavorite> existing = found ? std::optional(*found) : std::nullopt;
            std::optional<FavoriteCategory> resolved;
            if (!existing && store->hasCategoryResolver()) {
                try {
                    resolved = store->categoryResolver()(type, *id);
                } catch (...) {
                    // The favourite is kept without a category, as when none is found.
                    logDroppedFailure(QStringLiteral("Favourite category not resolved"));
                }
            }
            StoredFavorite r;
            // Each new item is put before the next one is numbered, so several new items in one
            // answer get consecutive orders.
            r.order = existing ? existing->order : items.nextOrder();
            r.type = type;
            r.contentId = *id;
            // A field the answer lacks, or that cannot be read, keeps its stored value, so an
            // answer can replace a detail but not clear it.
            auto keepOr = [](std::optional<QString> fresh, const std::optional<QString>& old) {
                return fresh ? fresh : old;
            };
            r.seriesId = keepOr(normalizeContentId(memberOrNull(element, "series_id")),
                                existing ? existing->seriesId : std::nullopt);
            r.name = keepOr(cleanDisplayText(memberOrNull(element, "name")), existing ? existing->name : std::nullopt);
            r.originalName = keepOr(cleanDisplayText(memberOrNull(element, "original_name")),
                                    existing ? existing->originalName : std::nullopt);
            r.iconUrl = keepOr(readWebUrl(memberOrNull(element, "icon_url")),
                               existing ? existing->iconUrl : std::nullopt);
            r.categoryId = keepOr(normalizeContentId(memberOrNull(element, "category_id")),
                                  existing ? existing->categoryId
                                           : (resolved ? std::optional(resolved->first) : std::nullopt));
            r.categoryName = existing ? existing->categoryName : (resolved ? resolved->second : std::nullopt);
            // The answer's items are not read for these two. The record is built afresh, so they
            // must be carried over or a sync would erase them.
            if (existing) {
                r.year = existing->year;
                r.rating = existing->rating;
            }
            r.addedAt = existing ? existing->addedAt : utcTimestampNow();
            // Without this check an answer that repeats known items would cause a change notice
            // each time.
            if (existing && storedFavoritesEqual(*existing, r)) {
                continue;
            }
            items.put(r);
            changed = true;
        }
    }
    const OrderedJson& deleted = memberOrNull(body, "deleted");
    if (deleted.is_array()) {
        QSet<QString> gone;
        for (const auto& element : deleted) {
            if (!element.is_object()) {
                continue;
            }
            const QString key = jsonTextForm(memberOrNull(element, "content_type")) + QLatin1Char(':') +
                                jsonTextForm(memberOrNull(element, "content_id"));
            // Only keys present locally are collected, so malformed or unknown entries change
            // nothing.
            if (!pendingKeys.contains(key) && items.find(key)) {
                gone.insert(key);
            }
        }
        if (items.removeKeys(gone) > 0) {
            changed = true;
        }
    }
    const OrderedJson& revision = memberOrNull(body, "revision");
    // Without a number the stored revision stays, and the next request asks from the same point
    // again.
    if (revision.is_number()) {
        co_await store->keyValueStore().writeStoredString(store->revisionKey(),
                                                          QString::number(qint64(revision.get<double>())));
    }
    co_await store->saveFavoritesStore();
    co_return changed;
}

// No value for a missing or non-numeric revision, so the caller skips the comparison instead of
// taking it as 0. A floating-point number loses its fraction.
std::optional<qint64> revisionOf(const OrderedJson& body) {
    const OrderedJson& revision = memberOrNull(body, "revision");
    if (!revision.is_number()) {
        return std::nullopt;
    }
    return revision.is_number_float() ? qint64(revision.get<double>()) : revision.get<qint64>();
}

} // namespace

// Trims a text and limits it to 255 characters for the service. Text that is absent or blank gives
// no value, and the field is then left out of the request.
std::optional<QString> wireText(const std::optional<QString>& value) {
    if (!value) {
        return std::nullopt;
    }
    const QString text = trimText(*value);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Counted in whole code points, because cutting UTF-16 units could split a surrogate pair. A
    // name of 300 emoji takes 600 units and is cut to its first 255 emoji.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= 255) {
        return text;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 255);
}

OrderedJson favoriteWireOp(const FavoriteOp& op) {
    OrderedJson out = OrderedJson::object();
    out["op"] = op.op.toStdString();
    out["content_type"] = op.fav.type.toStdString();
    out["content_id"] = op.fav.contentId.toStdString();
    // Sent for deletes and bare puts as well, unlike the descriptive fields below.
    if (op.fav.seriesId) {
        if (auto series = normalizeContentId(*op.fav.seriesId)) {
            out["series_id"] = series->toStdString();
        }
    }
    if (op.op == QLatin1String("put") && !op.bare) {
        if (auto name = wireText(op.fav.name)) {
            out["name"] = name->toStdString();
        }
        if (auto original = wireText(op.fav.originalName)) {
            out["original_name"] = original->toStdString();
        }
        // An address longer than 1024 units is left out rather than cut, as a shortened one would
        // lead somewhere else.
        if (op.fav.iconUrl && op.fav.iconUrl->size() <= 1024) {
            out["icon_url"] = op.fav.iconUrl->toStdString();
        }
        if (op.fav.categoryId) {
            if (auto category = normalizeContentId(*op.fav.categoryId)) {
                out["category_id"] = category->toStdString();
            }
        }
    }
    return out;
}

// The same scope, revision and operations give the same key, so a batch repeated after a lost
// answer can be recognised as the same request. Any change to the batch gives another key. The
// result is "fav-" and the first 40 hex digits of the hash.
QString favoritesIdempotencyKey(const QString& scope, qint64 rev, const std::string& opsText) {
    const QByteArray text =
        (scope + QLatin1Char('|') + QString::number(rev) + QLatin1Char('|')).toUtf8() + QByteArray::fromStdString(opsText);
    return QStringLiteral("fav-") + sha256Hex(text).toLower().left(40);
}

void cancelFavoritesRetry(FavoritesStore& store) {
    store.retryTimer.reset();
}

// Callers that come while a sync runs share its result. An operation they have just queued is
// usually picked up by a later pass of that sync.
QCoro::Task<bool> requestFavoritesSync(FavoritesStorePtr store, bool resume) {
    if (resume) {
        store->stoppedPlaylistId.reset();
    }
    co_return co_await store->runningSync.join([store] { return syncFavoritesWithRetry(store); });
}

QCoro::Task<bool> syncFavoritesWithRetry(FavoritesStorePtr store) {
    const bool ok = co_await syncFavoritesRounds(store);
    // The timer of an earlier failure is dropped after any run, so at most one is waiting.
    cancelFavoritesRetry(*store);
    if (ok) {
        store->attempt = 0;
        co_return true;
    }
    // Only queued changes are worth a timed retry; a failed fetch with an empty outbox waits for
    // the next request.
    if (store->binding() && !store->stoppedPlaylistId && !(co_await store->loadFavoritesOutbox()).isEmpty()) {
        // Failures in a row wait 15, 30, 60 and 120 seconds, then 300 seconds each time. Success
        // sets the count back to 0.
        const int step = std::min(store->attempt, int(FavoritesStore::kBackoffSteps.size()) - 1);
        // The store owns the timer, so a strong pointer in its callback would be a cycle that
        // keeps a dropped store alive.
        std::weak_ptr<FavoritesStore> weak = store;
        store->retryTimer = appClock().after(FavoritesStore::kBackoffSteps[size_t(step)], [weak] {
            auto alive = weak.lock();
            if (!alive) {
                return;
            }
            alive->retryTimer.reset();
            startQuietly(requestFavoritesSync(alive));
        });
        store->attempt += 1;
    }
    co_return false;
}

// Repeats while changes remain, at most 8 passes: 1200 queued operations go as 500, 500 and 200.
// The first pass runs even with an empty outbox, which makes it a plain fetch. Changes left after
// the eighth pass stay queued for the next request.
QCoro::Task<bool> syncFavoritesRounds(FavoritesStorePtr store) {
    bool ok = false;
    int passes = 0;
    do {
        ok = co_await syncFavoritesOnce(store);
        ++passes;
    } while (ok && store->hasQueuedOps() && passes < 8);
    co_return ok;
}

// One exchange with the service. full marks the repeat from revision 0 and prevents a second
// repeat.
QCoro::Task<bool> syncFavoritesOnce(FavoritesStorePtr store, bool full) {
    const auto binding = store->binding();
    if (!binding || !binding->api || !binding->findPlaylistId) {
        co_return false;
    }
    const std::optional<QString> found = co_await binding->findPlaylistId();
    // Only a plain id goes into the request path.
    const std::optional<QString> playlistId = found ? pathSafeId(*found) : std::nullopt;
    // The client is tested again because it may have been destroyed during the wait above. A
    // stopped playlist ends here without a request, while another playlist id goes on.
    if (!playlistId || playlistId == store->stoppedPlaylistId || !binding->api) {
        co_return false;
    }
    KeyValueStore& kv = store->keyValueStore();
    bool revOk = false;
    const qint64 storedRev = (co_await kv.readStoredString(store->revisionKey())).value_or(QString()).toLongLong(&revOk);
    // A missing or unreadable revision counts as 0.
    const qint64 rev = revOk ? storedRev : 0;
    const QList<FavoriteOpPtr> outbox = co_await store->loadFavoritesOutbox();
    // Takes the oldest operations first; the rest wait for the next pass.
    const QList<FavoriteOpPtr> ops = outbox.mid(0, FavoritesStore::kBatchLimit);

    ApiResponse answer;
    QList<FavoriteOpPtr> sent;
    if (!ops.isEmpty()) {
        std::tie(answer, sent) = co_await sendFavoriteOps(store, *binding, *playlistId, rev, ops);
    } else {
        if (!binding->api) {
            co_return false;
        }
        answer = co_await binding->api->apiGet(pathOf(*playlistId, "/favorites", rev));
    }
    if (answer.status == 403 || answer.status == 404) {
        // The outbox is kept. The stop lives only in this store object and is lifted by a request
        // with resume.
        store->stoppedPlaylistId = *playlistId;
        logEvent(QStringLiteral("ui"), QStringLiteral("fav_sync_stopped"), {{QStringLiteral("status"), answer.status}});
        co_return false;
    }
    if (!answer.ok()) {
        co_return false;
    }
    // Counted for the log only: rejected operations were sent too, so they leave the outbox with
    // the others.
    qint64 rejected = 0;
    const OrderedJson& results = memberOrNull(answer.body, "results");
    if (results.is_array()) {
        for (const auto& result : results) {
            const OrderedJson& status = memberOrNull(result, "status");
            if (status.is_string() && status.get<std::string>() == "rejected") {
                ++rejected;
            }
        }
    }
    if (rejected > 0) {
        logEvent(QStringLiteral("ui"), QStringLiteral("fav_sync_rejected"), {{QStringLiteral("count"), rejected}});
    }
    const OrderedJson body = answer.body;
    // The operation holds its own copies of the answer and the sent list, as it may wait behind
    // other changes.
    const bool changed = co_await store->runInWriteChain<bool>(
        [store, body, sent] { return applyFavoritesAnswer(store, body, sent); });
    if (changed) {
        store->notifyFavoritesChanged();
    }
    const OrderedJson& scopeValue = memberOrNull(answer.body, "scope");
    const QString marker =
        *playlistId + QLatin1Char('|') + (scopeValue.is_string() ? QString::fromStdString(scopeValue.get<std::string>()) : QString());
    const std::optional<QString> previous = co_await kv.readStoredString(store->markerKey());
    const auto serviceRev = revisionOf(answer.body);
    // A full repeat is needed when the stored revision does not belong to this marker, or when the
    // service is behind it: asked since 40, an answer with revision 12 means its count began anew.
    // After a request from 0 there is nothing more to fetch.
    const bool needsFull = rev > 0 && ((previous && *previous != marker) || (serviceRev && *serviceRev < rev));
    // Written before the repeat, so the repeat finds an equal marker.
    co_await kv.writeStoredString(store->markerKey(), marker);
    if (!needsFull || full) {
        co_return true;
    }
    // Replaces the revision that applying the answer has just stored; the repeat reads this 0 and
    // asks for everything.
    co_await kv.writeStoredString(store->revisionKey(), QStringLiteral("0"));
    co_return co_await syncFavoritesOnce(store, true);
}

// Sends a batch until it gets an answer other than 422, removing or reducing the refused
// operations in between. Returns the answer with the operations it covers, which are those the
// caller may take out of the outbox. The loop ends because each refusal drops an operation or
// makes one bare, and a bare one is dropped at its next refusal.
QCoro::Task<std::pair<ApiResponse, QList<FavoriteOpPtr>>> sendFavoriteOps(FavoritesStorePtr store,
                                                                           FavoritesSyncBinding binding,
                                                                           QString playlistId, qint64 rev,
                                                                           QList<FavoriteOpPtr> ops) {
    QList<FavoriteOpPtr> pending = ops;
    int send = 0;
    while (!pending.isEmpty()) {
        if (!binding.api) {
            co_return std::pair(ApiResponse::failure(QStringLiteral("connection")), pending);
        }
        OrderedJson wire = OrderedJson::array();
        for (const auto& op : pending) {
            wire.push_back(favoriteWireOp(*op));
        }
        const std::string opsText = wire.dump();
        ApiRequestOptions options;
        options.body = OrderedJson{{"ops", wire}};
        // Computed anew for each send, so a batch changed after a refusal does not reuse the key
        // of the refused one.
        options.idempotencyKey = favoritesIdempotencyKey(store->scope(), rev, opsText);
        ApiResponse answer = co_await binding.api->apiRequest(
            QStringLiteral("POST"), pathOf(playlistId, "/favorites/batch", rev), options);
        if (answer.status != 422) {
            co_return std::pair(std::move(answer), pending);
        }
        const Refusals refusals = parseRefusals(answer.body, pending.size());
        const bool unparsable = refusals.fatalByIndex.isEmpty();
        // From the fourth refusal on, refused puts are dropped at once instead of being sent bare.
        const bool lastTry = send >= 3;
        const Settled422 settled = co_await store->runInWriteChain<Settled422>(
            [store, pending, refusals, unparsable, lastTry] {
                return settleRefusedOps(store, pending, refusals, unparsable, lastTry);
            });
        logEvent(QStringLiteral("ui"), QStringLiteral("fav_sync_refused"),
                 {{QStringLiteral("dropped"), settled.dropped},
                  {QStringLiteral("stripped"), settled.stripped},
                  {QStringLiteral("attempt"), qint64(send)}});
        pending = settled.kept;
        ++send;
    }
    if (!binding.api) {
        co_return std::pair(ApiResponse::failure(QStringLiteral("connection")), pending);
    }
    // No operation is left to send, so a plain fetch gives the caller an answer to apply; the
    // returned list is empty here.
    ApiResponse delta = co_await binding.api->apiGet(pathOf(playlistId, "/favorites", rev));
    co_return std::pair(std::move(delta), pending);
}

} // namespace kvio
