/*
 * Keeps one scope's favourites as an ordered record list and an outbox of changes, both cached in
 * memory and mirrored as JSON text in the key-value store. Reads wait for the shared first load
 * and then look straight at the caches. Changes take their turn on the write chain, edit records
 * and outbox together, and finish in afterChange, which saves, tells the listener and starts a
 * sync. Records may also be filled in from the catalogue, either when a favourite is stored or
 * once per key when a list is shown.
 */
#include "library/favorites_store.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "core/worker_task.h"
#include "library/favorites_sync.h"

#include <algorithm>

namespace kvio {

namespace {

// Records and queued changes above which a save is encoded off the loop.
constexpr qsizetype kWorkerEncodeRecords = 256;

// Gives no value for absent text and for text that is not wholly a 64-bit decimal number: "12"
// gives 12, "12a" gives nothing rather than 0.
std::optional<qint64> integerOf(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Parsing runs with exceptions off, so damaged text yields a discarded value that fails the
// is_array checks in loadCaches. Damaged and absent texts therefore both load as an empty
// collection.
OrderedJson parseStored(const std::optional<QString>& text) {
    if (!text) {
        return nullptr;
    }
    return OrderedJson::parse(text->toStdString(), nullptr, false);
}

} // namespace

// The pointer leads into the record vector. A later put can overwrite or move what it points at
// and a removal shifts it, so callers copy the record before they change the collection.
const StoredFavorite* FavoriteItems::find(const QString& key) const {
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_records[*it];
}

void FavoriteItems::put(const StoredFavorite& record) {
    const QString key = record.key();
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        // The key is unchanged, so overwriting in place keeps the index valid and the record's
        // position stable.
        m_records[*it] = record;
        return;
    }
    // The size before the append is the position the new record is about to take, so the index
    // entry must be made first.
    m_index.insert(key, m_records.size());
    m_records.push_back(record);
}

bool FavoriteItems::remove(const QString& key) {
    return removeKeys({key}) > 0;
}

// Returns 0 without touching the index when no record matched, since no position moved.
qsizetype FavoriteItems::removeKeys(const QSet<QString>& keys) {
    const size_t before = m_records.size();
    std::erase_if(m_records, [&](const StoredFavorite& r) { return keys.contains(r.key()); });
    if (m_records.size() == before) {
        return 0;
    }
    // Erasing shifts the records behind the gap, so the old positions are wrong and the index is
    // built again from the vector.
    m_index.clear();
    for (size_t i = 0; i < m_records.size(); ++i) {
        m_index.insert(m_records[i].key(), i);
    }
    return qsizetype(before - m_records.size());
}

// One above the highest order present, or 1 when there are no records: orders 1 and 4 give 5.
// Removing the record with the highest order makes that number available again.
qint64 FavoriteItems::nextOrder() const {
    qint64 highest = 0;
    for (const auto& record : m_records) {
        highest = std::max(highest, record.order);
    }
    return highest + 1;
}

// Whether streamName is present decides the branch, not whether it has usable text. A stream name
// that cleans to nothing leads to the placeholder, and serieTitle is not tried.
QString FavoriteItem::title() const {
    if (streamName) {
        if (auto text = cleanDisplayText(OrderedJson(streamName->toStdString()))) {
            return *text;
        }
    } else if (serieTitle) {
        if (auto text = cleanDisplayText(OrderedJson(serieTitle->toStdString()))) {
            return *text;
        }
    }
    return translate(u"fav.title_unavailable");
}

std::optional<QString> FavoriteItem::image() const {
    return streamIcon ? streamIcon : serieCover;
}

// The order number goes out as "id". Optional members without a value are left out instead of
// written as null, and contentId, year and rating are not part of this form.
OrderedJson FavoriteItem::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = order;
    out["type"] = type.toStdString();
    out["subscription_type"] = subscriptionType.toStdString();
    auto text = [&](const char* key, const std::optional<QString>& v) {
        if (v) {
            out[key] = v->toStdString();
        }
    };
    auto number = [&](const char* key, const std::optional<qint64>& v) {
        if (v) {
            out[key] = *v;
        }
    };
    number("category_id", categoryId);
    text("category_name", categoryName);
    number("stream_id", streamId);
    text("stream_name", streamName);
    text("stream_icon", streamIcon);
    number("serie_id", serieId);
    text("serie_title", serieTitle);
    text("serie_cover", serieCover);
    out["added_at"] = addedAt.toStdString();
    return out;
}

void replaceOutboxOp(QList<FavoriteOpPtr>& outbox, FavoriteOpPtr op) {
    replaceOutboxOps(outbox, {std::move(op)});
}

// The new operations go to the end, so a queue of put A, delete B given delete A becomes delete B,
// delete A. The replaced put A loses its place as an object too: a sync that has already sent it
// no longer finds it by pointer and leaves delete A queued. Keys must differ within ops, because
// the list is appended as it is.
void replaceOutboxOps(QList<FavoriteOpPtr>& outbox, const QList<FavoriteOpPtr>& ops) {
    if (ops.isEmpty()) {
        return;
    }
    QSet<QString> keys;
    for (const auto& op : ops) {
        keys.insert(op->fav.key());
    }
    outbox.removeIf([&](const FavoriteOpPtr& queued) { return keys.contains(queued->fav.key()); });
    outbox.append(ops);
}

OrderedJson favoriteOpToJson(const FavoriteOp& op) {
    OrderedJson out = OrderedJson::object();
    out["op"] = op.op.toStdString();
    out["fav"] = storedFavoriteToJson(op.fav);
    // Written only when set; loadCaches reads a missing "bare" as false.
    if (op.bare) {
        out["bare"] = true;
    }
    return out;
}

// The constructor is private, which rules out make_shared. Creating the store here puts it under a
// shared pointer from the start, as shared_from_this in the methods requires.
std::shared_ptr<FavoritesStore> FavoritesStore::initFavoritesStore(std::optional<FavoritesSyncBinding> binding,
                                                                   QString scope) {
    return std::shared_ptr<FavoritesStore>(new FavoritesStore(std::move(binding), std::move(scope)));
}

FavoritesStore::FavoritesStore(std::optional<FavoritesSyncBinding> binding, QString scope)
    : m_scope(std::move(scope)), m_binding(std::move(binding)) {}

FavoritesStore::~FavoritesStore() = default;

// The scope ends each of the four keys, so stores of different scopes do not read or overwrite
// each other's texts.
QString FavoritesStore::itemsKey() const {
    return QStringLiteral("kvio_fav_items_v1:") + m_scope;
}
QString FavoritesStore::outboxKey() const {
    return QStringLiteral("kvio_fav_outbox_v1:") + m_scope;
}
// Holds the service revision as decimal text; the sync sends it as "since".
QString FavoritesStore::revisionKey() const {
    return QStringLiteral("kvio_fav_rev_v1:") + m_scope;
}
// Holds the playlist id and the service's scope joined by "|". The sync compares it to notice that
// a stored revision belongs to something else.
QString FavoritesStore::markerKey() const {
    return QStringLiteral("kvio_fav_srv_v1:") + m_scope;
}

// Both collections are read once, by one load that every early caller joins:
// two separate first reads could each install a cache, the later one
// replacing changes already made to the earlier.
QCoro::Task<> FavoritesStore::ensureLoaded() {
    auto keep = shared_from_this();
    // Checked again after the shared load, so a caller goes on only when both caches exist and may
    // be dereferenced.
    while (!m_items || !m_outbox) {
        co_await m_firstLoad.join([this] { return loadCaches(); });
    }
}

QCoro::Task<> FavoritesStore::loadCaches() {
    auto keep = shared_from_this();
    if (!m_items) {
        const OrderedJson stored = parseStored(co_await m_kv.readStoredString(itemsKey()));
        FavoriteItems items;
        if (stored.is_array()) {
            for (const auto& element : stored) {
                auto record = storedFavoriteFromJson(element);
                // A record that cannot be read or has no usable content id is skipped. Because a
                // save writes the whole cache, such an entry also disappears from storage at the
                // next save. Of two records with the same key, the later one wins at the earlier
                // one's place.
                if (record && normalizeContentId(record->contentId)) {
                    items.put(*record);
                }
            }
        }
        // Tested a second time because the read above suspends: a cache installed meanwhile may
        // already hold changes and must not be replaced.
        if (!m_items) {
            m_items = std::move(items);
        }
    }
    if (!m_outbox) {
        const OrderedJson stored = parseStored(co_await m_kv.readStoredString(outboxKey()));
        QList<FavoriteOpPtr> outbox;
        if (stored.is_array()) {
            for (const auto& element : stored) {
                if (!element.is_object() || !element.contains("op") || !element["op"].is_string() ||
                    !element.contains("fav") || !element["fav"].is_object()) {
                    continue;
                }
                auto fav = storedFavoriteFromJson(element["fav"]);
                if (!fav) {
                    continue;
                }
                auto op = std::make_shared<FavoriteOp>();
                op->op = QString::fromStdString(element["op"].get<std::string>());
                // Only a put needs a usable content id here. A delete with an odd id stays queued,
                // so the removal still reaches the service.
                if (op->op == QLatin1String("put") && !normalizeContentId(fav->contentId)) {
                    continue;
                }
                op->fav = *fav;
                // Anything but a boolean true counts as not bare, which also covers entries
                // written without the member.
                op->bare = element.contains("bare") && element["bare"].is_boolean() && element["bare"].get<bool>();
                outbox.push_back(std::move(op));
            }
        }
        if (!m_outbox) {
            m_outbox = std::move(outbox);
        }
    }
}

QCoro::Task<FavoriteItems> FavoritesStore::loadStoredFavorites() {
    auto keep = shared_from_this();
    co_await ensureLoaded();
    // A copy: co_return of a non-const lvalue would move the cache out.
    const FavoriteItems items = *m_items;
    co_return items;
}

// The result is a snapshot. The sync can hold it across network waits while the outbox itself
// changes, and still match entries because both lists share the same operation pointers.
QCoro::Task<QList<FavoriteOpPtr>> FavoritesStore::loadFavoritesOutbox() {
    auto keep = shared_from_this();
    co_await ensureLoaded();
    const QList<FavoriteOpPtr> outbox = *m_outbox;
    co_return outbox;
}

// Call this after a load: a cache that is not there is written as an empty array over the stored
// text.
QCoro::Task<> FavoritesStore::saveFavoritesStore() {
    auto keep = shared_from_this();
    std::vector<StoredFavorite> records = m_items ? m_items->records() : std::vector<StoredFavorite>();
    QList<FavoriteOpPtr> ops = m_outbox ? *m_outbox : QList<FavoriteOpPtr>();
    // Records and operations count together: 200 records with 56 operations make 256 and are
    // encoded here, one more sends the work to a worker.
    const bool large = qsizetype(records.size()) + ops.size() > kWorkerEncodeRecords;
    const auto encode = [records = std::move(records), ops = std::move(ops)] {
        OrderedJson items = OrderedJson::array();
        for (const auto& record : records) {
            items.push_back(storedFavoriteToJson(record));
        }
        OrderedJson outbox = OrderedJson::array();
        for (const auto& op : ops) {
            outbox.push_back(favoriteOpToJson(*op));
        }
        return std::pair(QString::fromStdString(items.dump()), QString::fromStdString(outbox.dump()));
    };
    // A large collection is encoded in a worker from the copies taken above
    // (the texts are shared); the chain holds later changes back meanwhile.
    const auto [itemsText, outboxText] = large ? co_await runInWorker(encode) : encode();
    // Items and outbox go out in one call and come from the same moment, so a stored favourite and
    // its queued change belong together.
    co_await m_kv.writeStoredStrings({{itemsKey(), itemsText}, {outboxKey(), outboxText}});
}

// Runs inside a write chain operation. The save comes first, so the listener hears only of saved
// changes and a save that throws gives neither notice nor sync. The sync is started but not
// awaited: it queues operations of its own on the chain, which could not begin until this one has
// ended.
QCoro::Task<> FavoritesStore::afterChange() {
    co_await saveFavoritesStore();
    notifyFavoritesChanged();
    startQuietly(requestFavoritesSync(shared_from_this()));
}

void FavoritesStore::notifyFavoritesChanged() {
    if (!m_changed) {
        return;
    }
    try {
        // Called through a copy, so a listener that sets another callback does not destroy the
        // function that is running.
        auto callback = m_changed;
        callback();
    } catch (...) {
        // The change is saved; a listener that fails only misses this notice.
        logDroppedFailure(QStringLiteral("Favourites listener failed"));
    }
}

// No value means the lookup is not set or threw, while a hash lacking an id means the catalogue
// has no such row. enrichFavoritesOnce depends on the difference: only the second case marks an id
// as done.
std::optional<QHash<QString, RowPtr>> FavoritesStore::lookupCatalogueRows(const QString& type,
                                                                         const QSet<QString>& ids) const {
    if (!m_lookup) {
        return std::nullopt;
    }
    try {
        return m_lookup(type, ids);
    } catch (...) {
        return std::nullopt;
    }
}

// Adds a favourite or merges new details into the stored one. An invalid target gives no value; a
// target that changes nothing gives the stored item without a save, notice or sync.
QCoro::Task<std::optional<FavoriteItem>> FavoritesStore::storeFavoritePut(FavoriteTarget target) {
    auto keep = shared_from_this();
    co_return co_await runInWriteChain<std::optional<FavoriteItem>>(
        [this, target]() -> QCoro::Task<std::optional<FavoriteItem>> {
            if (!isValidFavoriteKey(target)) {
                co_return std::nullopt;
            }
            co_await ensureLoaded();
            const QString key = favoriteKey(target);
            const StoredFavorite* found = m_items->find(key);
            // A copy, because m_items->put below overwrites the found record in place. Through the
            // pointer, the later comparison would set the new record against itself and queue
            // nothing.
            const std::optional<StoredFavorite> existing = found ? std::optional(*found) : std::nullopt;
            StoredFavorite base;
            if (existing) {
                base = *existing;
            } else {
                // Only a new favourite gets a fresh order and time; a known one enters the merge
                // with those it has.
                base.order = m_items->nextOrder();
                base.type = target.type;
                base.contentId = target.contentId;
                base.addedAt = utcTimestampNow();
            }
            StoredFavorite record = mergeFavoriteTarget(base, target);
            // Episodes are not looked up in the catalogue, neither here nor in
            // enrichFavoritesOnce.
            if (storedFavoriteNeedsDetails(record) && target.type != QLatin1String("episode")) {
                const auto rows = lookupCatalogueRows(target.type, {target.contentId});
                if (rows) {
                    const RowPtr row = rows->value(target.contentId);
                    if (row) {
                        record = fillStoredFavoriteFrom(record,
                                                        favoriteTargetFromRow(target.type, catalogRowJson(*row)));
                    }
                }
            }
            if (!record.categoryName && m_resolver) {
                const auto category = m_resolver(target.type, target.contentId);
                if (category) {
                    // Without a category id, both id and name come from the resolver. With one,
                    // the name is taken only for the same id: a record in "7" does not take the
                    // name the resolver gives for "9".
                    if (!record.categoryId) {
                        record.categoryId = category->first;
                        record.categoryName = category->second;
                    } else if (*record.categoryId == category->first) {
                        record.categoryName = category->second;
                    }
                }
            }
            if (existing && storedFavoritesEqual(*existing, record)) {
                co_return favoriteItemOf(*existing);
            }
            m_items->put(record);
            // A difference outside the compared sync fields is saved locally and shown, but queues
            // nothing for the service.
            if (!existing || !favoriteSyncFieldsEqual(*existing, record)) {
                replaceOutboxOp(*m_outbox, std::make_shared<FavoriteOp>(FavoriteOp{QStringLiteral("put"), record}));
            }
            co_await afterChange();
            co_return favoriteItemOf(record);
        });
}

// The predicate runs when the operation's turn comes, not at the call, so it sees the results of
// changes queued before it. False means nothing matched and nothing was written.
QCoro::Task<bool> FavoritesStore::removeStoredFavoritesWhere(std::function<bool(const StoredFavorite&)> predicate) {
    auto keep = shared_from_this();
    co_return co_await runInWriteChain<bool>([this, predicate]() -> QCoro::Task<bool> {
        co_await ensureLoaded();
        QList<StoredFavorite> selected;
        for (const auto& record : m_items->records()) {
            if (predicate(record)) {
                selected.push_back(record);
            }
        }
        if (selected.isEmpty()) {
            co_return false;
        }
        QList<FavoriteOpPtr> deletes;
        QSet<QString> keys;
        for (const auto& record : selected) {
            keys.insert(record.key());
            // The delete carries the whole record, because the wire form takes type, content id
            // and series id from it after the item is gone.
            deletes.push_back(std::make_shared<FavoriteOp>(FavoriteOp{QStringLiteral("delete"), record}));
        }
        m_items->removeKeys(keys);
        replaceOutboxOps(*m_outbox, deletes);
        co_await afterChange();
        co_return true;
    });
}

// The lambda owns copies of both texts, since it may run after the caller's arguments are gone.
QCoro::Task<bool> FavoritesStore::removeStoredFavorite(QString type, QString contentId) {
    return removeStoredFavoritesWhere(
        [type, contentId](const StoredFavorite& r) { return r.type == type && r.contentId == contentId; });
}

QCoro::Task<bool> FavoritesStore::removeStoredFavoriteByOrder(qint64 order) {
    return removeStoredFavoritesWhere([order](const StoredFavorite& r) { return r.order == order; });
}

// Reads the cache outside the write chain, so a change counts as soon as it is made in memory,
// even while its save is still running.
QCoro::Task<bool> FavoritesStore::storeHasFavorite(QString type, QString contentId) {
    auto keep = shared_from_this();
    co_await ensureLoaded();
    co_return m_items->find(type + QLatin1Char(':') + contentId) != nullptr;
}

// Matches the type exactly: asking for "series" leaves out episodes, unlike groupStoredFavorites.
QCoro::Task<QSet<QString>> FavoritesStore::storeIdsOfType(QString type) {
    auto keep = shared_from_this();
    co_await ensureLoaded();
    QSet<QString> ids;
    for (const auto& record : m_items->records()) {
        if (record.type == type) {
            ids.insert(record.contentId);
        }
    }
    co_return ids;
}

// Fills in missing details from the catalogue. A key is tried once in the life of this store
// object, as m_enrichedKeys is not saved.
QCoro::Task<> FavoritesStore::enrichFavoritesOnce(QString type) {
    auto keep = shared_from_this();
    if (!m_lookup) {
        co_return;
    }
    co_await runInWriteChain<void>([this, type]() -> QCoro::Task<> {
        co_await ensureLoaded();
        QSet<QString> ids;
        for (const auto& record : m_items->records()) {
            if (record.type == QLatin1String("episode") || record.type != type ||
                !storedFavoriteNeedsDetails(record) || m_enrichedKeys.contains(record.key())) {
                continue;
            }
            ids.insert(record.contentId);
        }
        if (ids.isEmpty()) {
            co_return;
        }
        const auto rows = lookupCatalogueRows(type, ids);
        // The lookup gave no answer, so the keys stay unmarked and the next call tries them again.
        if (!rows) {
            co_return;
        }
        bool changed = false;
        QList<FavoriteOpPtr> puts;
        for (const QString& id : ids) {
            const QString key = type + QLatin1Char(':') + id;
            // Marked before the row is checked, so an id without a catalogue row is not looked up
            // at every listing.
            m_enrichedKeys.insert(key);
            const RowPtr row = rows->value(id);
            const StoredFavorite* found = m_items->find(key);
            if (!row || !found) {
                continue;
            }
            const StoredFavorite record = *found;
            const StoredFavorite filled = fillStoredFavoriteFrom(record, favoriteTargetFromRow(type, catalogRowJson(*row)));
            if (storedFavoritesEqual(filled, record)) {
                continue;
            }
            m_items->put(filled);
            if (!favoriteSyncFieldsEqual(filled, record)) {
                puts.push_back(std::make_shared<FavoriteOp>(FavoriteOp{QStringLiteral("put"), filled}));
            }
            changed = true;
        }
        // The ids come from a set, so the keys are distinct as replaceOutboxOps needs. The whole
        // batch then shares one save and one notice.
        replaceOutboxOps(*m_outbox, puts);
        if (changed) {
            co_await afterChange();
        }
    });
}

// Groups by category, newest first within a group. A request for "series" takes in episodes too
// and puts them in the group of their category beside the series.
QCoro::Task<QList<FavoriteGroup>> FavoritesStore::groupStoredFavorites(QString type) {
    auto keep = shared_from_this();
    // May save and notify before the list is returned; the marked keys keep a listener that lists
    // again from repeating this without end.
    co_await enrichFavoritesOnce(type);
    // Still needed, because the call above returns without loading when no lookup is set.
    co_await ensureLoaded();
    const bool series = type == QLatin1String("series");
    QList<QString> groupKeys;
    QHash<QString, QList<StoredFavorite>> grouped;
    for (const auto& record : m_items->records()) {
        const bool episode = record.type == QLatin1String("episode");
        if (record.type != type && !(series && episode)) {
            continue;
        }
        const QString groupType = episode ? QStringLiteral("series") : record.type;
        // A series in category "12" gets "series|12"; one without a category gets "series|".
        const QString key = groupType + QLatin1Char('|') + record.categoryId.value_or(QString());
        if (!grouped.contains(key)) {
            // The hash has no useful order, so the keys are kept in order of first appearance. The
            // stable sort by title below then leaves groups of equal title in that order.
            groupKeys.push_back(key);
        }
        grouped[key].push_back(record);
    }
    QList<FavoriteGroup> groups;
    for (const QString& key : groupKeys) {
        QList<StoredFavorite> records = grouped.value(key);
        // The times are compared as text; equal ones keep the order of the stored records.
        std::stable_sort(records.begin(), records.end(),
                         [](const StoredFavorite& a, const StoredFavorite& b) { return a.addedAt > b.addedAt; });
        FavoriteGroup group;
        // The category id is read back from the part after "|"; a missing or non-numeric one
        // becomes 0.
        group.categoryId = integerOf(key.section(QLatin1Char('|'), 1)).value_or(0);
        // A group exists only because a record was put in it, so first() has a record. It is the
        // newest one, and its category name titles the group.
        group.title = records.first().categoryName.value_or(translate(u"menu.favorites"));
        for (const auto& record : records) {
            group.items.push_back(favoriteItemOf(record));
        }
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const FavoriteGroup& a, const FavoriteGroup& b) { return a.title < b.title; });
    co_return groups;
}

// The type decides where the ids go: an episode with content id "301" and series id "45" gets
// streamId 301 and serieId 45, while a series with content id "45" gets only serieId 45. An id
// that is not a number leaves its numeric field empty, and contentId still holds the text.
FavoriteItem FavoritesStore::favoriteItemOf(const StoredFavorite& record) {
    FavoriteItem item;
    item.order = record.order;
    item.type = record.type;
    item.contentId = record.contentId;
    item.categoryName = record.categoryName;
    item.year = record.year;
    item.rating = record.rating;
    item.addedAt = record.addedAt;
    item.categoryId = integerOf(record.categoryId);
    if (record.type == QLatin1String("series")) {
        item.serieId = integerOf(record.contentId);
        item.serieTitle = record.name;
        item.serieCover = record.iconUrl;
    } else {
        item.streamId = integerOf(record.contentId);
        item.streamName = record.name;
        item.streamIcon = record.iconUrl;
        item.serieId = integerOf(record.seriesId);
    }
    return item;
}

} // namespace kvio
