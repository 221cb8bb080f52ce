/*
 * Orders catalogue rows by a mode and keeps the ordered lists. The sorting works on indices: keys
 * are taken from the rows, the indices are sorted by them, and a new list of the same row pointers
 * is built in that order. sortedView sorts short lists on the calling thread; longer ones go
 * through a worker, and a detached coroutine puts the result in the cache before the callback
 * runs. A cache belongs to one list object and refuses results for another. The mode chosen per
 * category is process-wide and is forgotten when the catalogue scope changes.
 */
#include "catalog/catalog_sort.h"

#include "catalog/catalog_items.h"
#include "catalog/diacritic_fold.h"
#include "catalog/row_reads.h"
#include "core/detached.h"
#include "core/worker_task.h"

#include <QCoroFuture>
#include <QHash>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvio {

namespace {

// The sort key is computed once per row; the lower-case title that breaks a
// tie only when two keys are equal (rare), so most rows never allocate it.
struct TitleKey {
    QString key;
    QString title;
};

// The keys of one sort laid out in one buffer; each entry also holds the
// four code units that follow the prefix all keys share, packed so that
// comparing the numbers compares those units, which settles most comparisons
// without touching the texts.
struct PackedKey {
    std::uint64_t head;
    std::uint32_t offset;
    std::uint32_t length;
    // Position in the list given to titleOrder: it leads back to the title for a tie and is the
    // last tie-breaker.
    int index;
};

// Empty keys go last in both directions; then key, then tie text, then index.
QList<int> titleOrder(const std::vector<TitleKey>& keys, bool descending) {
    size_t units = 0;
    for (const TitleKey& k : keys) {
        units += size_t(k.key.size());
    }
    std::vector<char16_t> buffer;
    buffer.reserve(units);
    std::vector<PackedKey> packed;
    packed.reserve(keys.size());
    std::vector<int> empty;
    QStringView first;
    // Length of the prefix common to the keys seen so far; -1 until the first key that is not
    // empty.
    qsizetype shared = -1;
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i].key;
        if (key.isEmpty()) {
            empty.push_back(int(i));
            continue;
        }
        if (shared < 0) {
            first = key;
            shared = key.size();
        } else {
            // The prefix can only shrink, so comparing with the first key is enough. For "rocky",
            // "rocky two" and "rope" it goes 5, 5, 2.
            qsizetype same = 0;
            const qsizetype most = std::min(shared, key.size());
            while (same < most && first[same] == key[same]) {
                ++same;
            }
            shared = same;
        }
        // The offset is the buffer's size before this key's units are appended, so the entry has
        // to be pushed first.
        packed.push_back({0, std::uint32_t(buffer.size()), std::uint32_t(key.size()), int(i)});
        buffer.insert(buffer.end(), key.utf16(), key.utf16() + key.size());
    }
    const size_t from = size_t(std::max<qsizetype>(shared, 0));
    for (PackedKey& k : packed) {
        std::uint64_t head = 0;
        for (size_t u = 0; u < 4; ++u) {
            // Units past a key's end count as zero, so a shorter key sorts before its extensions.
            // With a shared prefix of 2, "rocky" packs c, k, y, 0 and "rope" packs p, e, 0, 0. The
            // first unit lands in the highest bits, which makes the numeric order the text order.
            head = (head << 16) | (from + u < k.length ? buffer[k.offset + from + u] : 0);
        }
        k.head = head;
    }
    const auto textOf = [&](const PackedKey& k) { return QStringView(buffer.data() + k.offset, qsizetype(k.length)); };
    std::sort(packed.begin(), packed.end(), [&](const PackedKey& x, const PackedKey& y) {
        int c = 0;
        if (x.head != y.head) {
            c = x.head < y.head ? -1 : 1;
        } else {
            // A zero unit inside a key ties with the end of a shorter one: the texts decide.
            c = textOf(x).compare(textOf(y));
            if (c == 0) {
                c = QStringView(keys[size_t(x.index)].title.toLower())
                        .compare(QStringView(keys[size_t(y.index)].title.toLower()));
            }
        }
        // Only the text result is turned round. Rows equal in key and title keep their list order
        // in both directions, and the index makes the order total, so the unstable std::sort gives
        // a repeatable result.
        if (descending) {
            c = -c;
        }
        return c != 0 ? c < 0 : x.index < y.index;
    });
    QList<int> order;
    order.reserve(qsizetype(keys.size()));
    for (const PackedKey& k : packed) {
        order.push_back(k.index);
    }
    order.append(QList<int>(empty.begin(), empty.end()));
    return order;
}

// Highest number first, NaN last, equal keys in list order: {5, NaN, 7, 5} gives 2, 0, 3, 1.
QList<int> numberOrder(const std::vector<double>& keys) {
    QList<int> order(qsizetype(keys.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const double x = keys[size_t(a)];
        const double y = keys[size_t(b)];
        const bool xm = std::isnan(x);
        const bool ym = std::isnan(y);
        // NaN compares false with everything, so it is settled before the values are compared;
        // otherwise the comparison would break the strict ordering std::sort requires.
        if (xm != ym) {
            return !xm;
        }
        if (xm || x == y) {
            return a < b;
        }
        return x > y;
    });
    return order;
}

// Copies the shared pointers, not the rows, so both lists show later changes to a row. Each index
// must be valid for the list.
RowList rowsInOrder(const RowList& list, const QList<int>& order) {
    RowVector rows;
    rows.reserve(order.size());
    for (int i : order) {
        rows.push_back(list->at(i));
    }
    return std::make_shared<const RowVector>(std::move(rows));
}

// The worker reads the rows itself (a pass over every row is too long for the
// UI thread on a large list); it holds the list and a RowReadsInWorker taken
// on the UI thread, released once it has read them.
struct SortJob {
    CatalogSort mode;
    RowList list;
    std::shared_ptr<RowReadsInWorker> reading;
};

// Works out title keys from the "title" field each time and neither reads nor writes the rows'
// memo fields, unlike sortOrder. A null row counts as one with an empty title.
QList<int> runSortJob(SortJob& job) {
    if (job.mode != CatalogSort::az && job.mode != CatalogSort::za) {
        std::vector<double> keys = numericSortKeys(*job.list, job.mode);
        // The keys hold all that the sort needs, so the guard is given up before sorting and not
        // after it.
        job.reading.reset();
        return numberOrder(keys);
    }
    static const RowKeyId titleId = rowKeyId(u"title");
    std::vector<TitleKey> keys;
    keys.reserve(size_t(job.list->size()));
    for (const RowPtr& row : *job.list) {
        CatalogField title = row ? row->find(titleId) : nullptr;
        const QString cleaned = cleanTitle(title ? title->toText() : QString());
        keys.push_back({titleSortKey(cleaned), cleaned});
    }
    job.reading.reset();
    return titleOrder(keys, job.mode == CatalogSort::za);
}

// The scope field names the scope the stored choices belong to, currentScope the one set last.
// They differ from a scope change until the next read or write of a mode.
struct SortModes {
    QString scope;
    QString currentScope;
    QMap<QString, CatalogSort> byCategory;
};
SortModes& sortModes() {
    static SortModes modes;
    return modes;
}

} // namespace

// Builds a key that compares well unit by unit: lower-case words with single blanks between them
// and digit runs padded to 12 places. "Rocky 2 (1979)" becomes "rocky 000000000002 000000001979".
// A title of punctuation alone gives an empty key, which titleOrder puts last.
QString titleSortKey(const QString& title) {
    // Plain ASCII titles (most) are lowered a character at a time, without a copy.
    const bool ascii = std::all_of(title.begin(), title.end(), [](QChar c) { return c.unicode() < 128; });
    const QString lower = ascii ? title : title.toLower();
    QString key;
    key.reserve(lower.size() + 8);
    bool separatorPending = false;
    qsizetype runStart = -1;

    // A blank goes between words only; it is never written first or last.
    const auto beforeWrite = [&] {
        if (separatorPending && !key.isEmpty()) {
            key += QLatin1Char(' ');
        }
        separatorPending = false;
    };
    // Writes the digit run that ends before the given position, if one is open. Padding makes text
    // order follow number order: 9 and 10 become 000000000009 and 000000000010. Runs of 12 digits
    // or more go in unchanged.
    const auto endRun = [&](qsizetype end) {
        if (runStart < 0) {
            return;
        }
        beforeWrite();
        const qsizetype length = end - runStart;
        if (length < 12) {
            key.resize(key.size() + 12 - length, QLatin1Char('0'));
        }
        key += QStringView(lower).mid(runStart, length);
        runStart = -1;
    };

    for (qsizetype i = 0; i < lower.size(); ++i) {
        QChar c = lower[i];
        // For an ASCII title, lower is still the title as given, so capitals are turned here.
        if (ascii && c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + (u'a' - u'A'));
        }
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            if (runStart < 0) {
                runStart = i;
            }
            continue;
        }
        // Any other character closes the run before it is handled itself, so the digits land ahead
        // of it.
        endRun(i);
        if (u >= u'a' && u <= u'z') {
            beforeWrite();
            key += c;
        } else if (u > 127) {
            // The fold is asked first, so its replacement wins over the character's category and
            // may write several letters for one.
            const QLatin1StringView replacement = diacriticFold(u);
            const auto category = c.category();
            if (!replacement.isEmpty()) {
                beforeWrite();
                key += replacement;
            } else if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
                       category == QChar::Mark_Enclosing) {
                // Combining accents are dropped without splitting the word.
            } else if (c.isLetterOrNumber()) {
                beforeWrite();
                key += c;
            } else {
                // QChar does not count half a surrogate pair as a letter, so characters beyond the
                // 16-bit range, emoji among them, separate words unless the fold replaces them.
                separatorPending = true;
            }
        } else {
            separatorPending = true;
        }
    }
    // A title that ends in digits still has its run open here.
    endRun(lower.size());
    return key;
}

// Modes other than recent and year read the rating.
std::vector<double> numericSortKeys(const RowVector& rows, CatalogSort mode) {
    const RowKeyId keyId = rowKeyId(mode == CatalogSort::recent ? u"added"
                                    : mode == CatalogSort::year ? u"year"
                                                                : u"rating");
    std::vector<double> keys;
    keys.reserve(size_t(rows.size()));
    for (const RowPtr& row : rows) {
        double key = std::nan("");
        if (row) {
            if (CatalogField v = row->find(keyId)) {
                // A rating may have a fraction; a year or an added time must be whole. A number
                // held as text, such as "1999", is not converted and gives NaN, as do a missing
                // field and a null row.
                const bool usable = mode == CatalogSort::rating ? v->isNumber() : v->isInteger();
                if (usable) {
                    key = v->toNumber();
                }
            }
        }
        keys.push_back(key);
    }
    return keys;
}

// Gives indices and leaves the list as it is, but the title modes may store a sort key in the
// rows, so later sorts can reuse it.
QList<int> sortOrder(const RowVector& rows, CatalogSort mode) {
    if (mode == CatalogSort::provider) {
        QList<int> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        return order;
    }
    if (mode == CatalogSort::az || mode == CatalogSort::za) {
        static const RowKeyId sortKeyId = rowKeyId(u"sortKey");
        std::vector<TitleKey> keys;
        keys.reserve(size_t(rows.size()));
        for (const RowPtr& row : rows) {
            if (!row) {
                // The empty key sends a null row to the end and keeps the keys in step with the
                // row indices.
                keys.push_back({});
                continue;
            }
            // The title first: its memo may grow the row's fields.
            QString title = displayTitle(row.get());
            CatalogField memo = row->find(sortKeyId);
            QString key;
            if (memo && memo->isText()) {
                key = memo->text();
            } else {
                key = titleSortKey(title);
                // While memos are not allowed the key is still used for this sort, only not kept
                // in the row.
                if (rowMemosAllowed()) {
                    row->set(sortKeyId, key);
                }
            }
            keys.push_back({std::move(key), std::move(title)});
        }
        return titleOrder(keys, mode == CatalogSort::za);
    }
    return numberOrder(numericSortKeys(rows, mode));
}

// Provider mode hands back the same list object, so comparisons by identity still hold.
RowList sortList(const RowList& list, CatalogSort mode) {
    if (mode == CatalogSort::provider || !list) {
        return list;
    }
    return rowsInOrder(list, sortOrder(*list, mode));
}

// The list must not be null. It is taken by value so that it outlives the suspension. 5000 rows
// are still sorted on the calling thread, 5001 go to the worker.
QCoro::Task<QList<int>> sortOrderInBackground(RowList list, CatalogSort mode) {
    if (mode == CatalogSort::provider || list->size() <= kBackgroundSortThreshold) {
        co_return sortOrder(*list, mode);
    }
    // The read guard is made before the job is queued, so it also covers the time the job waits
    // for a thread.
    SortJob job{mode, list, std::make_shared<RowReadsInWorker>()};
    co_return co_await QtConcurrent::run(&workerPool(), [job = std::move(job)]() mutable { return runSortJob(job); });
}

SortedViewCache::SortedViewCache() : m_state(std::make_shared<State>()) {}

bool SortedViewCache::isPending(CatalogSort mode) const {
    return m_state->pending.contains(mode);
}

RowList SortedViewCache::list() const {
    return m_state->list;
}

namespace {
// Holds the cache's state only weakly, so a running sort does not keep a discarded cache alive.
QCoro::Task<> finishBackgroundSort(std::weak_ptr<void> weakState, RowList list, CatalogSort mode,
                                   std::function<void()> onReady, std::function<void(const RowList&, RowList)> store) {
    RowList sorted;
    try {
        const QList<int> order = co_await sortOrderInBackground(list, mode);
        sorted = rowsInOrder(list, order);
    } catch (...) {
        sorted.reset();
    }
    if (weakState.expired()) {
        co_return;
    }
    // Null here means the background sort threw; the list is then sorted on this thread, so the
    // mode does not stay pending.
    if (!sorted) {
        sorted = sortList(list, mode);
    }
    store(list, sorted);
    // Runs after the store, so a callback that calls sortedView again finds the result.
    if (onReady) {
        onReady();
    }
}
} // namespace

RowList sortedView(SortedViewCache& cache, const RowList& list, CatalogSort mode, std::function<void()> onReady) {
    if (mode == CatalogSort::provider) {
        return list;
    }
    auto& state = *cache.m_state;
    // Lists are compared by identity, not content. A sort still running for the old list is not
    // stopped; its store call sees the other list and does nothing.
    if (state.list != list) {
        state.list = list;
        state.results.clear();
        state.pending.clear();
    }
    if (auto it = state.results.constFind(mode); it != state.results.constEnd()) {
        return *it;
    }
    if (list && list->size() > kBackgroundSortThreshold) {
        if (!state.pending.contains(mode)) {
            // Marked before the start, so further calls return null without a second sort. Only
            // the call that starts the sort has its onReady run.
            state.pending.insert(mode);
            std::weak_ptr<SortedViewCache::State> weak = cache.m_state;
            auto store = [weak, mode](const RowList& forList, RowList sorted) {
                auto s = weak.lock();
                if (!s || s->list != forList) {
                    return;
                }
                s->pending.remove(mode);
                s->results.insert(mode, std::move(sorted));
            };
            auto guarded = [weak, list, onReady] {
                auto s = weak.lock();
                if (s && s->list == list && onReady) {
                    onReady();
                }
            };
            startDetached(finishBackgroundSort(cache.m_state, list, mode, guarded, store));
        }
        return nullptr;
    }
    RowList sorted = sortList(list, mode);
    state.results.insert(mode, sorted);
    return sorted;
}

// Drops the views of the other modes even when the list is the same one.
void seedSortedView(SortedViewCache& cache, const RowList& list, CatalogSort mode, RowList sorted) {
    auto& state = *cache.m_state;
    state.list = list;
    state.results.clear();
    state.pending.clear();
    state.results.insert(mode, std::move(sorted));
}

void setCurrentCatalogScope(const QString& scope) {
    sortModes().currentScope = scope;
}

QString currentCatalogScope() {
    return sortModes().currentScope;
}

// Runs before each read or write of a mode, since setting the scope clears nothing itself. Going
// from A to B and back to A with no read or write between keeps A's choices.
void resetSortModesOnScopeChange() {
    auto& modes = sortModes();
    if (modes.currentScope != modes.scope) {
        modes.scope = modes.currentScope;
        modes.byCategory.clear();
    }
}

CatalogSort sortModeFor(const QString& categoryKey) {
    resetSortModesOnScopeChange();
    return sortModes().byCategory.value(categoryKey, CatalogSort::provider);
}

void setSortModeFor(const QString& categoryKey, CatalogSort mode) {
    resetSortModesOnScopeChange();
    sortModes().byCategory.insert(categoryKey, mode);
}

} // namespace kvio
