/*
 * Answers the screens' questions about the catalogue from the bulk lists, the per-category live
 * cache and the cached provider answers, and loads what is missing. Results that are costly to
 * derive, such as counts, category names and search items, are memoised beside a signature of the
 * list they came from, so a replaced list makes them stale without an explicit reset. The
 * coroutines take a watch from the context before their first wait and test it before touching
 * members again, because the object may be gone by then. Series details have their own refresh
 * path, which also drops answers that belong to an earlier scope or line.
 */
#include "catalog/catalog_queries.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_sort.h"
#include "catalog/live_category_cache.h"
#include "catalog/provider_action_cache.h"
#include "catalog/rows_by_id.h"
#include "catalog/stream_addresses.h"
#include "core/detached.h"
#include "core/worker_task.h"

#include <QJsonArray>

#include <algorithm>
#include <vector>

namespace kvio {

namespace a = catalog_actions;
using catalog_log::debugLine;
using catalog_log::typeNameOf;

namespace {

// One shared empty list stands for "nothing", so callers can dereference the result without a null
// test.
const RowList& noRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

QString categoryActionOfSection(const QString& section) {
    if (section == QLatin1String("live")) {
        return a::kLiveCategories;
    }
    if (section == QLatin1String("series")) {
        return a::kSeriesCategories;
    }
    return a::kVodCategories;
}

// Gives the conditional in refreshSeriesInfo a task of the same type as the real refresh when
// there is nothing left to ask.
QCoro::Task<std::optional<QJsonObject>> noInfo() {
    co_return std::nullopt;
}

RowList shared(RowVector rows) {
    return std::make_shared<const RowVector>(std::move(rows));
}

} // namespace

// The scan stops once as many ids are found as were asked for, so an empty set reads no rows. A
// repeated id replaces the earlier row while the scan still runs: for ids 7 and 9, the rows 7, 7,
// 9 give the second 7, but 7, 9, 7 stop at the 9 and keep the first.
QHash<QString, RowPtr> rowsWithIds(const RowVector& list, QStringView idField, const QSet<QString>& ids) {
    const RowKeyId idKey = rowKeyId(idField);
    // Whole-number ids (nearly all of them) are matched as numbers: no text is
    // made for each of the list's rows.
    QSet<qint64> numbers;
    for (const QString& id : ids) {
        bool ok = false;
        // The number must print back to the same text. "42" goes into the number set; "042" parses
        // as 42 but does not, so an integer field 42 will not match it, while a text field "042"
        // still can by the text comparison below.
        if (const qint64 n = id.toLongLong(&ok); ok && QString::number(n) == id) {
            numbers.insert(n);
        }
    }
    RowsById answer;
    for (const RowPtr& row : list) {
        if (answer.size() >= ids.size()) {
            break;
        }
        CatalogField value = row ? row->find(idKey) : nullptr;
        if (!value) {
            continue;
        }
        // Integers outside the set are dropped before any text is made; values of other kinds go
        // on to the text comparison.
        if (value->isInteger() && !numbers.contains(value->toInteger())) {
            continue;
        }
        const QString id = value->toText();
        if (ids.contains(id)) {
            answer.insert(id, row);
        }
    }
    return answer;
}

// The pending request and the remembered answer of a series both use this key, so the two must
// keep the same form.
QString seriesInfoCacheKey(const QString& seriesId) {
    return QStringLiteral("get_series_info?series_id=") + seriesId;
}

CatalogQueries::CatalogQueries(const CatalogContext& context, ProviderActionCache& actions, BulkLists& lists,
                               LiveCategoryCache& liveCache, const CategoryIndexes& indexes)
    : m_context(context), m_actions(actions), m_lists(lists), m_liveCache(liveCache), m_indexes(indexes) {}

int CatalogQueries::countSectionTitles(const QString& type) const {
    return int(m_lists.listForType(type)->size());
}

QCoro::Task<RowList> CatalogQueries::loadMovieList() {
    const CatalogWatch alive = m_context.watch();
    co_await m_lists.ensureBulkList(a::kVodStreams);
    // The watch is tested before m_lists is read, since this object may have ended during the
    // wait.
    co_return alive ? m_lists.listFor(a::kVodStreams) : noRows();
}

QCoro::Task<RowList> CatalogQueries::loadSeriesList() {
    const CatalogWatch alive = m_context.watch();
    co_await m_lists.ensureBulkList(a::kSeries);
    co_return alive ? m_lists.listFor(a::kSeries) : noRows();
}

// Null means that no list is cached under the action, which callers tell apart from a cached list
// that is empty.
RowList CatalogQueries::cachedCategoryList(const QString& action) const {
    const auto cached = m_actions.cachedResponse(action);
    return cached && cached->isList() ? cached->list : nullptr;
}

// A cached list with rows is returned without a request; an empty one is not trusted as final and
// the provider is asked again.
QCoro::Task<RowList> CatalogQueries::loadCategoryList(QString action) {
    const CatalogWatch alive = m_context.watch();
    const RowList cached = cachedCategoryList(action);
    if (cached && !cached->isEmpty()) {
        co_return cached;
    }
    const ActionAnswer outcome = co_await m_actions.fetchActionOutcome(action, {}, false);
    if (!alive) {
        co_return noRows();
    }
    if (outcome.answer.isList()) {
        // Only a real answer is stored: a failure's fallback would pass for a
        // fresh empty list for a day.
        if (!outcome.failure && (!outcome.answer.list->isEmpty() || !cached)) {
            m_actions.rememberResponse(action, outcome.answer);
        }
        // At this point the cached list is either null or empty, as one with rows has already been
        // returned. A fresh empty answer therefore gives way to the cached empty list, and the
        // fallback of a failure is handed out but not stored.
        co_return outcome.answer.list->isEmpty() && cached ? cached : outcome.answer.list;
    }
    co_return cached ? cached : noRows();
}

QCoro::Task<RowList> CatalogQueries::loadLiveCategories() {
    return loadCategoryList(a::kLiveCategories);
}

QCoro::Task<RowList> CatalogQueries::loadVodCategories() {
    return loadCategoryList(a::kVodCategories);
}

QCoro::Task<RowList> CatalogQueries::loadSeriesCategories() {
    return loadCategoryList(a::kSeriesCategories);
}

// Tries three sources, cheapest first: the memo for this very list, the counts of an index already
// built for it, then a pass over the rows. Whichever supplies the counts, they are kept with the
// list's signature for the next call.
QHash<QString, int> CatalogQueries::categoryItemCounts(const QString& type) {
    const RowList rows = m_lists.listForType(type);
    if (const auto it = m_categoryCountsMemo.find(type);
        it != m_categoryCountsMemo.end() && it->second.signature.matches(rows)) {
        return it->second.counts;
    }
    if (const CategoryIndexPtr index = m_indexes.knownIndexFor(type, rows)) {
        // Counted by the worker that indexed the list.
        m_categoryCountsMemo[type] = Counts{ListSignature::of(rows), index->counts};
        return index->counts;
    }
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    QHash<QString, int> counts;
    for (const RowPtr& row : *rows) {
        if (!row) {
            // A null row is counted under the empty key, while a row with an absent or null
            // category goes under "null". Rows with categories 5, 5 and none give 5: 2 and null:
            // 1.
            counts[QString()] += 1;
            continue;
        }
        CatalogField id = row->find(categoryKey);
        counts[id && !id->isNull() ? id->toText() : QStringLiteral("null")] += 1;
    }
    m_categoryCountsMemo[type] = Counts{ListSignature::of(rows), counts};
    return counts;
}

// The two built-in categories ask whether the whole live list has rows. For other ids only the
// category cache is consulted, so a category that is not cached answers false even when the full
// list holds its channels.
bool CatalogQueries::hasLiveCategoryRows(const QString& categoryId) const {
    if (categoryId == QLatin1String("__all__") || categoryId == QLatin1String("__recent__")) {
        return !m_lists.listFor(a::kLiveStreams)->isEmpty();
    }
    const RowList rows = m_liveCache.cachedLiveCategoryChannels(categoryId);
    return rows && !rows->isEmpty();
}

// Episodes take their names from the series categories, and types other than live, series and
// episode use the movie ones. Nothing is fetched: without a cached category list the answer is
// empty.
QStringList CatalogQueries::categoryNamesOfItem(const QString& type, const CatalogRow& row) {
    const QString action = type == QLatin1String("series") || type == QLatin1String("episode") ? a::kSeriesCategories
                           : type == QLatin1String("live")                                    ? a::kLiveCategories
                                                                                              : a::kVodCategories;
    const RowList categories = cachedCategoryList(action);
    if (!categories || categories->isEmpty()) {
        return {};
    }
    auto memo = m_categoryNamesMemo.find(action);
    // The id-to-name table is rebuilt only when the category list has changed, so asking for many
    // items in a row costs one pass over the categories.
    if (memo == m_categoryNamesMemo.end() || !memo->second.signature.matches(categories)) {
        QHash<QString, QString> names;
        for (const RowPtr& category : *categories) {
            if (!category) {
                continue;
            }
            const QString id = category->value(u"category_id").toText().trimmed();
            const QString name = category->value(u"category_name").toText().trimmed();
            // The first usable name of an id is kept; blank names and the text "null" are skipped,
            // so a later entry with the same id can still supply one.
            if (!id.isEmpty() && !name.isEmpty() && name != QLatin1String("null") && !names.contains(id)) {
                names.insert(id, name);
            }
        }
        memo = m_categoryNamesMemo.insert_or_assign(action, Names{ListSignature::of(categories), names}).first;
    }
    // Ids are gathered in display order without repeats: the "category_ids" array first, then the
    // single "category_id". An array of 4 and 9 with a single id 4 gives 4, 9.
    QStringList ids;
    const auto addId = [&ids](const QString& text) {
        const QString id = text.trimmed();
        if (!id.isEmpty() && id != QLatin1String("null") && !ids.contains(id)) {
            ids.push_back(id);
        }
    };
    if (CatalogField many = row.find(u"category_ids"); many && many->isJson()) {
        const QJsonValue list = many->toJson();
        if (list.isArray()) {
            for (const QJsonValue& element : list.toArray()) {
                addId(CatalogValue::fromJson(element).toText());
            }
        }
    }
    addId(row.value(u"category_id").toText());
    QStringList answer;
    for (const QString& id : ids) {
        const auto name = memo->second.names.constFind(id);
        // Names are compared as well as ids, because two ids can carry the same name; it is then
        // listed once, at its first place.
        if (name != memo->second.names.constEnd() && !answer.contains(*name)) {
            answer.push_back(*name);
        }
    }
    return answer;
}

// Finds the item's row in its bulk list, reads the category id from it, then looks the name up in
// the cached categories. An episode, a missing id, an item not in the list or a row without a
// category gives an empty answer.
ResolvedFavoriteCategory CatalogQueries::resolveFavoriteCategory(const QString& type,
                                                                  const std::optional<QString>& id) const {
    if (type == QLatin1String("episode") || !id) {
        return {};
    }
    const RowList rows = type == QLatin1String("live")  ? m_lists.listFor(a::kLiveStreams)
                         : type == QLatin1String("vod") ? m_lists.listFor(a::kVodStreams)
                                                        : m_lists.listFor(a::kSeries);
    const RowKeyId idKey = rowKeyId(type == QLatin1String("series") ? u"series_id" : u"stream_id");
    const auto found = std::find_if(rows->begin(), rows->end(), [&](const RowPtr& row) {
        CatalogField value = row ? row->find(idKey) : nullptr;
        return value && value->toText() == *id;
    });
    if (found == rows->end()) {
        return {};
    }
    CatalogField category = (*found)->find(u"category_id");
    if (!category || category->isNull()) {
        return {};
    }
    // The id is kept even if no name turns up below, so a caller can receive a category id with no
    // name.
    ResolvedFavoriteCategory answer{category->toText(), std::nullopt};
    const QString action = type == QLatin1String("live")  ? a::kLiveCategories
                           : type == QLatin1String("vod") ? a::kVodCategories
                                                          : a::kSeriesCategories;
    if (const RowList categories = cachedCategoryList(action)) {
        for (const RowPtr& row : *categories) {
            if (row && row->value(u"category_id").toText() == *answer.categoryId) {
                if (CatalogField name = row->find(u"category_name"); name && !name->isNull()) {
                    answer.categoryName = name->toText();
                }
                // The first category with this id decides, whether or not it has a name.
                break;
            }
        }
    }
    return answer;
}

// No value means the type is unknown or its list has no rows yet; an empty map means the list was
// searched and none of the ids are in it. Callers need this difference to tell "not loaded" from
// "not there".
std::optional<RowsById> CatalogQueries::catalogueRowsByIds(const QString& type, const QSet<QString>& ids) const {
    RowList rows;
    if (type == QLatin1String("live")) {
        rows = m_lists.listFor(a::kLiveStreams);
    } else if (type == QLatin1String("vod")) {
        rows = m_lists.listFor(a::kVodStreams);
    } else if (type == QLatin1String("series")) {
        rows = m_lists.listFor(a::kSeries);
    }
    if (!rows || rows->isEmpty()) {
        return std::nullopt;
    }
    return rowsWithIds(*rows, type == QLatin1String("series") ? u"series_id" : u"stream_id", ids);
}

// Searches live channels only: the full list first, then the cached categories, so a row of the
// full list wins over a cached copy. Both are linear scans that make text of the ids, which suits
// a single lookup; for many ids use catalogueRowsByIds.
RowPtr CatalogQueries::findCatalogRecord(const QString& streamId) const {
    const auto idOf = [](const CatalogRow& row) {
        CatalogField value = row.find(u"stream_id");
        // The "id" field is used only when "stream_id" is absent; a "stream_id" that is present
        // but null does not fall back to it.
        return value ? value->toText() : row.value(u"id").toText();
    };
    for (const RowPtr& row : *m_lists.listFor(a::kLiveStreams)) {
        if (row && idOf(*row) == streamId) {
            return row;
        }
    }
    const CategoryChannelCache& cache = m_liveCache.categoryChannelCache();
    for (const QString& categoryId : cache.categoryIds()) {
        for (const RowPtr& row : *cache.find(categoryId)->rows) {
            if (row && idOf(*row) == streamId) {
                return row;
            }
        }
    }
    return nullptr;
}

namespace {

// Makes the search overlay's item of a row: a copy that shares the row's
// texts, with its category's name, its title and, for channels, its address.
class SearchItemMaker {
public:
    // Builds the name table once for a whole list. A null category list leaves it empty, and a
    // category whose name is not text is left out; in both cases the items get the
    // unknown-category label.
    SearchItemMaker(const CatalogContext& context, const RowList& categories, bool live)
        : m_context(context), m_live(live) {
        if (!categories) {
            return;
        }
        for (const RowPtr& category : *categories) {
            if (!category) {
                continue;
            }
            CatalogField name = category->find(u"category_name");
            if (name && name->isText()) {
                m_names.insert(category->value(u"category_id").toText(), name->text());
            }
        }
    }

    void append(RowVector& items, const RowPtr& row) {
        if (!row) {
            return;
        }
        // Room for the fields set below: one allocation per item, not a copy and a regrowth.
        auto item = std::make_shared<CatalogRow>();
        item->reserve(row->size() + 3);
        *item = *row;
        // A row without a category id looks up the empty text, which normally misses and ends in
        // the unknown-category label.
        const auto name = m_names.constFind(textOf(*row, m_categoryId));
        item->set(m_categoryName, name == m_names.constEnd() ? m_unknownCategory : *name);
        CatalogField given = row->find(m_name);
        if (!given || given->isNull()) {
            given = row->find(m_title);
        }
        // The title is overwritten by "name" when that is set. A null name with title "B" gives
        // "B", and a row with neither gives "Unknown".
        item->set(m_title, given && !given->isNull() ? *given : CatalogValue(m_unknown));
        if (m_live) {
            const QString streamId = textOf(*row, m_streamId);
            if (!streamId.isEmpty()) {
                if (!m_endpoint) {
                    // The endpoint is read at the first channel that needs it and then reused, so
                    // all addresses of one list are built from the same server and account, even
                    // if the list is made over several turns of the loop.
                    m_endpoint = m_context.currentEndpoint();
                }
                item->set(m_streamUrl, liveStreamUrl(*m_endpoint, streamId));
            }
        }
        items.push_back(std::move(item));
    }

private:
    static QString textOf(const CatalogRow& row, RowKeyId key) {
        CatalogField value = row.find(key);
        return value ? value->toText() : QString();
    }

    const CatalogContext& m_context;
    const bool m_live;
    QHash<QString, QString> m_names;
    std::optional<XtreamEndpoint> m_endpoint;
    const RowKeyId m_categoryId = rowKeyId(u"category_id");
    const RowKeyId m_categoryName = rowKeyId(u"category_name");
    const RowKeyId m_name = rowKeyId(u"name");
    const RowKeyId m_title = rowKeyId(u"title");
    const RowKeyId m_streamId = rowKeyId(u"stream_id");
    const RowKeyId m_streamUrl = rowKeyId(u"streamUrl");
    const QString m_unknownCategory = QStringLiteral("Unknown Category");
    const QString m_unknown = QStringLiteral("Unknown");
};

bool isSearchSection(const QString& section) {
    return section == QLatin1String("live") || section == QLatin1String("vod") || section == QLatin1String("series");
}

} // namespace

// The section is the name the search memo is filed under: "movie" and "movies" become "vod", so
// the aliases share one entry. An unknown type returns null and leaves the section as it was.
RowList CatalogQueries::sectionRows(const QString& type, QString* section) const {
    if (type == QLatin1String("live")) {
        *section = QStringLiteral("live");
        return m_lists.listFor(a::kLiveStreams);
    }
    if (type == QLatin1String("vod") || type == QLatin1String("movie") || type == QLatin1String("movies")) {
        *section = QStringLiteral("vod");
        return m_lists.listFor(a::kVodStreams);
    }
    if (type == QLatin1String("series")) {
        *section = QStringLiteral("series");
        return m_lists.listFor(a::kSeries);
    }
    return nullptr;
}

// A remembered list holds only while both its rows and its category list are the same. Categories
// are compared by pointer, so newly stored ones force a rebuild and the items pick up the new
// names; null on both sides also counts as equal.
RowList CatalogQueries::knownSearchList(const QString& section, const RowList& rows) const {
    const RowList categories = cachedCategoryList(categoryActionOfSection(section));
    const auto it = m_searchListMemo.find(section);
    if (it != m_searchListMemo.end() && it->second.signature.matches(rows) &&
        it->second.categories.get() == categories.get()) {
        return it->second.items;
    }
    return nullptr;
}

void CatalogQueries::rememberSearchList(const QString& section, SearchList list) {
    auto& slot = m_searchListMemo[section];
    // The list replaced is freed off the event loop when nothing else holds it.
    releaseInWorker(std::exchange(slot.items, list.items));
    // The old items have already been swapped out of the slot, so this assignment cannot drop
    // their last reference on the event loop.
    slot = std::move(list);
}

// Answers at once, without waiting. A list of up to kSearchSlice rows is built here in full; a
// longer one starts a background build, and the caller may get older items or none and has to ask
// again later.
RowList CatalogQueries::pickSectionList(const QString& type) {
    QString section;
    const RowList rows = sectionRows(type, &section);
    if (!rows) {
        return noRows();
    }
    if (RowList known = knownSearchList(section, rows)) {
        return known;
    }
    if (rows->size() > kSearchSlice) {
        // Made in pieces on later turns of the loop; until then the list made
        // before answers, if there is one.
        startQuietly(searchListFor(section, rows));
        const auto it = m_searchListMemo.find(section);
        return it != m_searchListMemo.end() ? it->second.items : noRows();
    }
    const RowList categories = cachedCategoryList(categoryActionOfSection(section));
    RowList items = buildSearchItems(rows, section);
    rememberSearchList(section, SearchList{categories, items, ListSignature::of(rows)});
    return items;
}

// Returns items made for the given rows, sharing a build that is already running for the section.
QCoro::Task<RowList> CatalogQueries::searchListFor(QString section, RowList rows) {
    const CatalogWatch alive = m_context.watch();
    // A run started for another list is joined, then the list asked again.
    for (int round = 0; round < 2; ++round) {
        if (RowList known = knownSearchList(section, rows)) {
            co_return known;
        }
        RowList made = co_await m_searchBuilds[section].join(
            [this, section, rows]() { return buildSearchListInPieces(section, rows); });
        if (!alive) {
            co_return noRows();
        }
        // The first round's result is not returned directly, since the joined run may have been
        // for other rows. If a build for list A was running when B was asked for, round 0 waits
        // for A, round 1 misses in the memo and starts B. If the run was for B, round 1 finds it
        // in the memo.
        if (round == 1 && made) {
            co_return made;
        }
    }
    RowList known = knownSearchList(section, rows);
    // Reached when the second join gave nothing and the memo still has no match; the items are
    // then built in one go and not remembered.
    co_return known ? known : buildSearchItems(rows, section);
}

// Does the same work as buildSearchItems, but yields between slices so that a long list does not
// block the event loop.
QCoro::Task<RowList> CatalogQueries::buildSearchListInPieces(QString section, RowList rows) {
    const CatalogWatch alive = m_context.watch();
    // Taken before the first piece: a list installed meanwhile makes this one stale.
    const ListSignature signature = ListSignature::of(rows);
    // Kept together with the finished list, so categories that arrive during the build make the
    // memo entry miss at the next lookup.
    const RowList categories = cachedCategoryList(categoryActionOfSection(section));
    SearchItemMaker maker(m_context, categories, section == QLatin1String("live"));
    RowVector items;
    items.reserve(rows->size());
    // The second callback stops the work once the context has gone; a partial list is then
    // discarded instead of being remembered.
    const bool whole = co_await forEachInPieces(
        rows->size(), kSearchSlice, [&](qsizetype i) { maker.append(items, rows->at(i)); },
        [&alive] { return bool(alive); });
    if (!whole) {
        co_return noRows();
    }
    RowList made = shared(std::move(items));
    // Stored before returning, because searchListFor looks in the memo after the join to see
    // whether the result fits its rows.
    rememberSearchList(section, SearchList{categories, made, signature});
    co_return made;
}

// A section outside live, vod and series gets its rows back unchanged. For the three, null rows
// are skipped, so the result can be shorter than the input and positions need not line up.
RowList CatalogQueries::buildSearchItems(const RowList& rows, const QString& section) const {
    if (!isSearchSection(section)) {
        return rows;
    }
    SearchItemMaker maker(m_context, cachedCategoryList(categoryActionOfSection(section)),
                          section == QLatin1String("live"));
    RowVector items;
    items.reserve(rows->size());
    for (const RowPtr& row : *rows) {
        maker.append(items, row);
    }
    return shared(std::move(items));
}

QCoro::Task<RowList> CatalogQueries::loadForSearch(QString action, QString section, QString what) {
    const CatalogWatch alive = m_context.watch();
    const RowList rows = m_lists.listFor(action);
    if (rows->isEmpty()) {
        debugLine(QStringLiteral("Loading %1 for search...").arg(what));
        co_await m_lists.ensureBulkList(action);
        if (!alive) {
            co_return noRows();
        }
    } else {
        debugLine(QStringLiteral("Returning %1 %2 from cache").arg(rows->size()).arg(what));
    }
    // The list is read again because the snapshot taken above is the empty one from before the
    // load.
    co_return co_await searchListFor(section, m_lists.listFor(action));
}

QCoro::Task<RowList> CatalogQueries::loadLiveForSearch() {
    return loadForSearch(a::kLiveStreams, QStringLiteral("live"), QStringLiteral("live streams"));
}

QCoro::Task<RowList> CatalogQueries::loadMoviesForSearch() {
    return loadForSearch(a::kVodStreams, QStringLiteral("vod"), QStringLiteral("movies"));
}

QCoro::Task<RowList> CatalogQueries::loadSeriesForSearch() {
    return loadForSearch(a::kSeries, QStringLiteral("series"), QStringLiteral("series"));
}

// A list or any other answer that is not an object becomes an empty object, so callers cannot tell
// a malformed answer from one without details.
QCoro::Task<QJsonObject> CatalogQueries::fetchMovieInfo(QString vodId) {
    const DecodedCatalog answer =
        co_await m_actions.fetchAction(QStringLiteral("get_vod_info"), {{QStringLiteral("vod_id"), vodId}}, true);
    co_return !answer.isList() && answer.value.isObject() ? answer.value.toObject() : QJsonObject();
}

QCoro::Task<QJsonObject> CatalogQueries::fetchSeriesInfo(QString seriesId) {
    const DecodedCatalog answer = co_await m_actions.fetchAction(QStringLiteral("get_series_info"),
                                                                 {{QStringLiteral("series_id"), seriesId}}, true);
    co_return !answer.isList() && answer.value.isObject() ? answer.value.toObject() : QJsonObject();
}

// Callers asking for the same series at the same time share one request, keyed by its cache key.
// The starting function tests the watch itself, so no request begins after the context has ended.
QCoro::Task<std::optional<QJsonObject>> CatalogQueries::refreshSeriesInfo(QString seriesId) {
    const CatalogWatch alive = m_context.watch();
    auto& pending = m_pendingRequests[seriesInfoCacheKey(seriesId)];
    co_return co_await pending.join(
        [alive, this, seriesId]() { return alive ? refreshSeriesInfoOnce(seriesId) : noInfo(); });
}

// Asks the provider directly instead of going through fetchAction. There are three outcomes: the
// object on success, no value when the answer no longer concerns anyone, and a thrown
// CatalogFailure when the refresh failed.
QCoro::Task<std::optional<QJsonObject>> CatalogQueries::refreshSeriesInfoOnce(QString seriesId) {
    const CatalogWatch alive = m_context.watch();
    // Read before the request and passed along when storing, so the cache receives the generation
    // the request began in, not the one current when the answer arrives.
    const int generation = m_actions.infoGeneration();
    const QString scope = catalogScope();
    const auto lineKey = [this]() { return m_context.line ? m_context.line->lineScopeKey() : QString(); };
    const QString line = lineKey();
    const auto obsolete = [&]() {
        // The watch comes first because the tests after it use members. A changed scope or line
        // means the answer describes a series of another catalogue, where the same id may name
        // something else.
        return !alive || m_context.disposed || catalogScope() != scope || lineKey() != line;
    };
    if (m_context.disposed) {
        co_return std::nullopt;
    }
    DecodedCatalog answer;
    try {
        const QByteArray body =
            co_await requestProviderBody(m_context.links.actionSource, QStringLiteral("get_series_info"),
                                         {{QStringLiteral("series_id"), seriesId}}, Millis(25000));
        if (!alive) {
            co_return std::nullopt;
        }
        answer = co_await decodeCatalogJson(body);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A failure from a line that has since been left is dropped quietly, so it is not reported
        // against the current one.
        if (obsolete()) {
            co_return std::nullopt;
        }
        debugLine(QStringLiteral("Series details not refreshed: ") + typeNameOf(error));
        throw catalogFailureOf(error);
    }
    if (obsolete()) {
        co_return std::nullopt;
    }
    // A reply that decodes but is not an object counts as a failed refresh and is not stored, so
    // details remembered earlier are not replaced by it.
    if (answer.isList() || !answer.value.isObject()) {
        throw CatalogFailure(QStringLiteral("format"));
    }
    m_actions.rememberResponse(seriesInfoCacheKey(seriesId), answer, generation);
    co_return answer.value.toObject();
}

} // namespace kvio
