/*
 * Turns catalogue rows into Home items and decides which rows of the page can be seen and focused.
 * A pass over a catalogue list picks its newest rows, converts them to JSON items and remembers
 * the result per kind until the list changes. The shelves built from such items are merged over
 * the current ones, so a failed reload can keep old items as stale. Each view of a shelf then goes
 * through the parental filter before the page asks whether to show or focus it.
 */
#include "screens/home/home_rows.h"

#include "catalog/catalog_scope.h"
#include "catalog/row_reads.h"
#include "core/number_text.h"
#include "core/parental_store.h"
#include "core/worker_task.h"

#include <QJsonArray>

#include <algorithm>
#include <vector>

namespace kvio {

HomeShelf shelfFromItems(HomeItems items) {
    if (items.isEmpty()) {
        return {ShelfState::empty, {}, std::nullopt, false};
    }
    return HomeShelf::readyRow(std::move(items));
}

// Works in three steps: no fresh row means no change, a failure over existing items is turned into
// a stale row or dropped, and a result equal to the current row is dropped too.
std::optional<HomeShelf> mergeShelf(const std::optional<HomeShelf>& fresh, const HomeShelf& current,
                                    bool keepOnError) {
    if (!fresh) {
        return std::nullopt;
    }
    HomeShelf next = *fresh;
    if (next.state == ShelfState::error && current.hasItems()) {
        if (keepOnError) {
            return std::nullopt;
        }
        // Keeps the old items and takes the new reason. A second failure with the same reason then
        // builds a row equal to the current one, so the check below reports no change.
        next = HomeShelf{ShelfState::ready, current.items, fresh->reason, true};
    }
    if (next == current) {
        return std::nullopt;
    }
    return next;
}

QString homeValueText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return numberText(value.toDouble());
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Null, arrays and objects end here and read as empty text.
    return {};
}

QJsonValue rowField(const CatalogRow& row, QStringView key) {
    CatalogField value = row.find(key);
    return value ? value->toJson() : QJsonValue();
}

QString rowFieldText(const CatalogRow& row, QStringView key) {
    CatalogField value = row.find(key);
    return value ? value->toText() : QString();
}

std::optional<QJsonValue> firstPresentField(const CatalogRow& row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        CatalogField value = row.find(QString::fromLatin1(key));
        // A false or 0 counts as present; null and empty text let the search go on to the next
        // key.
        if (value && !value->isNull() && !(value->isText() && value->text().isEmpty())) {
            return value->toJson();
        }
    }
    return std::nullopt;
}

QString homeItemCategory(const HomeItem& item) {
    return homeValueText(item.value(QStringLiteral("category_id")));
}

namespace {

// A field the row lacks stays out of the item, while a field present with null is copied as null.
void copyField(HomeItem& item, const CatalogRow& row, const char* key) {
    if (row.contains(QString::fromLatin1(key))) {
        item.insert(QLatin1String(key), rowField(row, QString::fromLatin1(key)));
    }
}

void copyCategoryIds(HomeItem& item, const CatalogRow& row) {
    // Anything but an array is left out, so readers of category_ids never meet a single number or
    // text there.
    if (const QJsonValue ids = rowField(row, u"category_ids"); ids.isArray()) {
        item.insert(QStringLiteral("category_ids"), ids);
    }
}

} // namespace

HomeItem homeItemBase(bool series, const CatalogRow& row, const QString& title, const QString& image) {
    HomeItem item;
    const QJsonValue id = rowField(row, series ? u"series_id" : u"stream_id");
    item.insert(QStringLiteral("type"), series ? QStringLiteral("series") : QStringLiteral("movie"));
    // The same id is stored under each spelling that readers may ask for, including serie_id
    // beside series_id. A missing id is stored as null under all of them.
    for (const char* key : series ? std::initializer_list<const char*>{"serie_id", "series_id", "id"}
                                  : std::initializer_list<const char*>{"stream_id", "id"}) {
        item.insert(QLatin1String(key), id);
    }
    item.insert(QStringLiteral("title"), title);
    copyField(item, row, "name");
    // One image goes under three keys, the middle one being the catalogue's own name for it: cover
    // for a series, stream_icon for a movie.
    for (const char* key : {"image", series ? "cover" : "stream_icon", "icon"}) {
        item.insert(QLatin1String(key), image);
    }
    if (series) {
        item.insert(QStringLiteral("release_date"),
                    firstPresentField(row, {"releaseDate", "release_date"}).value_or(QJsonValue()));
    } else {
        // A movie without a container extension, or with an empty one, is taken as mp4.
        item.insert(QStringLiteral("container"),
                    firstPresentField(row, {"container_extension"}).value_or(QStringLiteral("mp4")));
    }
    return item;
}

HomeItem homeMovieItem(const CatalogRow& row) {
    HomeItem item = homeItemBase(false, row, rowFieldText(row, u"name"), rowFieldText(row, u"stream_icon"));
    item.insert(QStringLiteral("year"), firstPresentField(row, {"year"}).value_or(QString()));
    copyField(item, row, "rating");
    copyField(item, row, "category_id");
    copyCategoryIds(item, row);
    return item;
}

HomeItem homeSeriesItem(const CatalogRow& row) {
    HomeItem item = homeItemBase(true, row, rowFieldText(row, u"name"), rowFieldText(row, u"cover"));
    // Stays null unless backdrop_path is an array with at least one entry, whose first entry is
    // then taken as text.
    QJsonValue backdrop;
    if (const QJsonValue paths = rowField(row, u"backdrop_path"); paths.isArray() && !paths.toArray().isEmpty()) {
        backdrop = homeValueText(paths.toArray().first());
    }
    item.insert(QStringLiteral("backdrop"), backdrop);
    // The release date is preferred, so this field can hold a full date such as "2021-05-04" and
    // not just a year.
    item.insert(QStringLiteral("year"),
                firstPresentField(row, {"releaseDate", "release_date", "year"}).value_or(QString()));
    copyField(item, row, "rating");
    copyField(item, row, "category_id");
    copyCategoryIds(item, row);
    return item;
}

namespace {

// The integer a field reads as, through its text form ("12" and 12 alike).
std::optional<qint64> integerOf(const CatalogRow& row, RowKeyId key) {
    CatalogField value = row.find(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->isNumber()) {
        if (value->isInteger()) {
            return value->toInteger();
        }
        return std::nullopt; // "12.5" does not read as an integer
    }
    if (!value->isText()) {
        return std::nullopt;
    }
    bool ok = false;
    const QString text = value->text();
    // The whole trimmed text must be a number: " 12 " gives 12, while "12.5" and "" give no value.
    const qint64 n = QStringView(text).trimmed().toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// An id counts unless it is missing, null or empty text. A numeric 0 passes here, although
// homeItemKey later finds it unusable.
bool hasId(const CatalogRow& row, RowKeyId key) {
    CatalogField id = row.find(key);
    if (!id || id->isNull()) {
        return false;
    }
    return !id->isText() || !id->text().isEmpty();
}

// Points into the list being read and owns nothing, so the list must outlive the entry.
struct Dated {
    qint64 stamp;
    const CatalogRow* row;
};

// The newest rows seen so far of one pass over a list, fed row by row.
class LatestPicker {
public:
    // The field keys are looked up once here, so the pass over a long list does not look them up
    // again for each row.
    explicit LatestPicker(const QString& kind)
        : m_series(kind == QLatin1String("series")), m_idKey(rowKeyId(m_series ? u"series_id" : u"stream_id")),
          m_stampKey(rowKeyId(m_series ? u"last_modified" : u"added")), m_addedKey(rowKeyId(u"added")) {
        // One place more than the limit, because take inserts a row before it drops the oldest.
        m_dated.reserve(kLatestRowLimit + 1);
    }

    // Keeps m_dated sorted from newest to oldest with at most kLatestRowLimit entries, so a long
    // list needs no full sort. Rows without an id are skipped.
    void take(const RowPtr& row) {
        if (!row || !hasId(*row, m_idKey)) {
            return;
        }
        std::optional<qint64> stamp = integerOf(*row, m_stampKey);
        // A series whose last_modified is no integer falls back to added. A last_modified of 0 is
        // an integer, so it does not fall back and the row counts as undated.
        if (!stamp && m_stampKey != m_addedKey) {
            stamp = integerOf(*row, m_addedKey);
        }
        // Undated rows are kept in list order, up to the limit, to fill places the dated rows
        // leave free.
        if (!stamp || *stamp < 1) {
            if (m_undated.size() < size_t(kLatestRowLimit)) {
                m_undated.push_back(row.get());
            }
            return;
        }
        // With 20 rows held and an oldest stamp of 100, a row stamped 100 is dropped here. One
        // stamped 101 is inserted before the last entry, and the row stamped 100 falls off.
        if (m_dated.size() >= size_t(kLatestRowLimit) && *stamp <= m_dated.back().stamp) {
            return;
        }
        // After every entry at least as new: equal stamps keep catalogue order.
        const auto at = std::upper_bound(m_dated.begin(), m_dated.end(), *stamp,
                                         [](qint64 s, const Dated& d) { return s > d.stamp; });
        m_dated.insert(at, Dated{*stamp, row.get()});
        if (m_dated.size() > size_t(kLatestRowLimit)) {
            m_dated.pop_back();
        }
    }

    // The rows taken must still be alive.
    HomeItems items() const {
        HomeItems out;
        const auto add = [&](const CatalogRow& row) {
            // Dated rows are added first, so 15 dated and 20 undated rows give all 15 and then the
            // first 5 undated. Rows that were not picked are never converted.
            if (out.size() < kLatestRowLimit) {
                out.append(m_series ? homeSeriesItem(row) : homeMovieItem(row));
            }
        };
        for (const Dated& d : m_dated) {
            add(*d.row);
        }
        for (const CatalogRow* row : m_undated) {
            add(*row);
        }
        return out;
    }

private:
    bool m_series;
    RowKeyId m_idKey;
    RowKeyId m_stampKey;
    RowKeyId m_addedKey;
    std::vector<Dated> m_dated;
    std::vector<const CatalogRow*> m_undated;
};

} // namespace

HomeItems pickLatestItems(const RowList& list, const QString& kind) {
    LatestPicker picker(kind);
    // A null list gives no items.
    if (list) {
        for (const RowPtr& row : *list) {
            picker.take(row);
        }
    }
    return picker.items();
}

namespace {
// The result of one pass, with the limit and the list signature it holds for.
struct LatestMemo {
    int limit = 0;
    HomeItems items;
    ListSignature signature;
};
// One map for the whole process without a lock. The code here reads and writes it outside the
// function handed to the worker.
QHash<QString, LatestMemo>& latestMemo() {
    static QHash<QString, LatestMemo> memo;
    return memo;
}

std::optional<HomeItems> rememberedLatest(const RowList& list, const QString& kind) {
    const auto& memo = latestMemo();
    const auto it = memo.constFind(kind);
    // An entry counts only when both the limit and the list signature still fit; otherwise the
    // caller makes a new pass, which replaces it.
    if (it != memo.constEnd() && it->limit == kLatestRowLimit && it->signature.matches(list)) {
        return it->items;
    }
    return std::nullopt;
}
} // namespace

HomeItems latestItemsOf(const RowList& list, const QString& kind) {
    if (std::optional<HomeItems> known = rememberedLatest(list, kind)) {
        return *known;
    }
    HomeItems items = pickLatestItems(list, kind);
    latestMemo().insert(kind, LatestMemo{kLatestRowLimit, items, ListSignature::of(list)});
    return items;
}

// The list and kind are taken by value, since a coroutine may go on after the caller's own
// variables are gone.
QCoro::Task<HomeItems> latestItemsInWorker(RowList list, QString kind) {
    if (std::optional<HomeItems> known = rememberedLatest(list, kind)) {
        co_return *known;
    }
    // Taken before the pass: the memo belongs to the list as it was read.
    const ListSignature signature = ListSignature::of(list);
    HomeItems items;
    // A null or short list is read right here without a worker, so the items come without a wait
    // for one.
    if (!list || list->size() <= kLatestRowsOnCaller) {
        items = pickLatestItems(list, kind);
    } else {
        // The rows stay alive in list, held here until the items are made.
        const LatestPicker picker = co_await runInWorker([list, kind, reading = std::make_shared<RowReadsInWorker>()] {
            LatestPicker picker(kind);
            for (const RowPtr& row : *list) {
                picker.take(row);
            }
            return picker;
        });
        // The worker only picks the rows. The picked ones, at most 20, are made into items here
        // after the wait.
        items = picker.items();
    }
    latestMemo().insert(kind, LatestMemo{kLatestRowLimit, items, signature});
    co_return items;
}

void resetLatestRowMemo() {
    latestMemo().clear();
}

namespace {
// Text that names an item: not empty, "0" or "null".
std::optional<QString> usableId(const QJsonValue& value) {
    // A boolean would read as the text "true" or "false", so it is taken as no id.
    const QString text = value.isBool() ? QString() : homeValueText(value);
    if (text.isEmpty() || text == QLatin1String("0") || text == QLatin1String("null")) {
        return std::nullopt;
    }
    return text;
}
} // namespace

QString homeItemKey(const HomeItem& item) {
    const QJsonValue typeValue = item.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("movie");
    std::optional<QString> id;
    // A series tries its own ids before the shared ones: series_id 0 with serie_id "45" gives
    // "series:45". An item with no usable id still gets a key, such as "movie:".
    if (type == QLatin1String("series")) {
        id = usableId(item.value(QStringLiteral("series_id")));
        if (!id) {
            id = usableId(item.value(QStringLiteral("serie_id")));
        }
    }
    if (!id) {
        id = usableId(item.value(QStringLiteral("stream_id")));
    }
    if (!id) {
        id = usableId(item.value(QStringLiteral("id")));
    }
    return type + QLatin1Char(':') + id.value_or(QString());
}

QString parentalKindOf(const HomeItem& item) {
    const QString type = item.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("series") || type == QLatin1String("live")) {
        return type;
    }
    // A missing or unknown type is judged as a movie, so its category is still checked against the
    // locks.
    return QStringLiteral("movie");
}

HomeShelf homeParentalView(const HomeShelf& shelf, const ParentalStore& parental, const QString& scope) {
    if (!parental.hasPin() || parental.isUnlockGraceActive() || scope.isEmpty() || shelf.items.isEmpty()) {
        return shelf;
    }
    HomeItems kept;
    for (const HomeItem& item : shelf.items) {
        if (!parental.isCategoryLocked(scope, parentalKindOf(item), homeItemCategory(item))) {
            kept.append(item);
        }
    }
    // Nothing was locked, so the shelf goes back as it is with its state, even when that is not
    // ready.
    if (kept.size() == shelf.items.size()) {
        return shelf;
    }
    // A row that lost every item becomes empty, and the page then leaves it out instead of showing
    // a bare title.
    const ShelfState state = kept.isEmpty() ? ShelfState::empty : shelf.state;
    return HomeShelf{state, std::move(kept), shelf.reason, shelf.stale};
}

const QStringList& homeRowIds() {
    static const QStringList ids{QStringLiteral("hero"), QStringLiteral("cw"), QStringLiteral("movies"),
                                 QStringLiteral("series")};
    return ids;
}

HomeShelf homeRowView(const HomeRows& rows, const QString& id, const ParentalStore& parental, const QString& scope) {
    // An id other than the first three gives the series row, so callers should pass ids from
    // homeRowIds.
    const HomeShelf& shelf = id == QLatin1String("hero")   ? rows.featured
                             : id == QLatin1String("cw")   ? rows.continueWatching
                             : id == QLatin1String("movies") ? rows.movies
                                                             : rows.series;
    return homeParentalView(shelf, parental, scope);
}

QStringList shownHomeRows(const HomeRows& rows, const ParentalStore& parental, const QString& scope) {
    QStringList out;
    for (const QString& id : homeRowIds()) {
        const HomeShelf view = homeRowView(rows, id, parental, scope);
        const bool hero = id == QLatin1String("hero");
        // A loading row is shown so that its placeholder keeps the place, and an empty row is left
        // out. A failed row shows its error box, except the hero, which is dropped.
        if (view.isLoading() || view.hasItems() || (!hero && view.state == ShelfState::error)) {
            out.append(id);
        }
    }
    return out;
}

QStringList focusableHomeRows(const HomeRows& rows, const ParentalStore& parental, const QString& scope) {
    QStringList out;
    for (const QString& id : homeRowIds()) {
        const HomeShelf view = homeRowView(rows, id, parental, scope);
        const bool hero = id == QLatin1String("hero");
        // Same as shownHomeRows but without loading rows, because a placeholder has nothing that
        // can take the focus.
        if (view.hasItems() || (!hero && view.state == ShelfState::error)) {
            out.append(id);
        }
    }
    return out;
}

HomeItems visibleFeaturedItems(const HomeRows& rows, const ParentalStore& parental, const QString& scope) {
    return homeParentalView(rows.featured, parental, scope).items;
}

} // namespace kvio
