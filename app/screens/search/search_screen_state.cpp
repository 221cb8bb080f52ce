/*
 * Holds the search overlay's state: it turns the typed text into a published result group and
 * hands focus and selection back to the caller. Text changes wait for a debounce and then run a
 * query, which first gets an index for the current item list and then searches it. Both steps are
 * coroutines, so after each wait the code checks that the object still exists, is open, and still
 * has the same list and query number. The index is cached per list pointer, and replacing the
 * items discards it. Closing copies what it needs into locals first, because the close callback
 * may destroy this object.
 */
#include "screens/search/search_screen_state.h"

#include "core/detached.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"

#include <QPointer>

namespace kvio {

namespace {

// Stands in for a null list, so m_args.items can be dereferenced without a check. Sharing one
// instance also makes a second null in a row compare equal in setItems.
const RowList& noItems() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

// The build runs on its own: the searches waiting for it may all be gone.
QCoro::Task<> buildInto(AsyncStatePtr<SearchIndex> state, RowList list, bool clean,
                        std::function<QCoro::Task<SearchIndex>(RowList, bool)> prepare) {
    try {
        state->setValue(co_await (prepare ? prepare(std::move(list), clean) : prepareSearchIndex(std::move(list), clean)));
    } catch (...) {
        // Handed to the waiting searches, which build the index on the spot.
        state->setError(std::current_exception());
    }
}

} // namespace

SearchScreenState::SearchScreenState(SearchOverlayArgs args, Hooks hooks, QObject* parent)
    : QObject(parent), m_args(std::move(args)), m_hooks(std::move(hooks)),
      m_clock(m_hooks.clock ? m_hooks.clock : &appClock()), m_list(&SearchScreenState::resultKey) {
    if (!m_args.items) {
        m_args.items = noItems();
    }
}

SearchScreenState::~SearchScreenState() {
    dispose();
}

bool SearchScreenState::isSearchFocusKey(const QString& key) {
    return key == QLatin1String("search_back") || key == QLatin1String("search_field") ||
           key.startsWith(QLatin1String("search_result_"));
}

// Index 4 gives "search_result_4". The prefix has to match the one tested in isSearchFocusKey, or
// a result row could be remembered as the place to return focus to.
QString SearchScreenState::resultKey(int index) {
    return QStringLiteral("search_result_") + QString::number(index);
}

void SearchScreenState::open() {
    const std::optional<QString> last =
        m_hooks.lastFocusedKey ? m_hooks.lastFocusedKey() : FocusRegistry::instance().lastFocusedKey();
    // Keys of the overlay's own controls are skipped, since they can't take focus once it has
    // closed.
    if (last && !last->isEmpty() && !isSearchFocusKey(*last)) {
        m_returnFocusKey = last;
    }
    if (itemCount() == 0) {
        armSlowMark();
    }
}

void SearchScreenState::dispose() {
    m_closed = true;
    m_debounce.reset();
    m_slowTimer.reset();
}

void SearchScreenState::setItems(RowList items) {
    if (!items) {
        items = noItems();
    }
    // Compares pointers, not contents: a new list with equal rows still drops the index and
    // repeats the search.
    if (items == m_args.items) {
        return;
    }
    const bool wasEmpty = itemCount() == 0;
    m_args.items = std::move(items);
    m_cachedIndex.reset();
    m_cachedList.reset();
    m_pendingBuild.reset();
    m_pendingList.reset();
    if (itemCount() == 0) {
        // Going from empty to empty leaves the running slow timer alone, so repeated empty updates
        // don't postpone the mark.
        if (!wasEmpty) {
            armSlowMark();
        }
    } else {
        cancelSlowMark();
    }
    if (!m_lastQuery.isEmpty()) {
        startDetached(runSearchQuery());
    } else {
        // The start panel counts the items.
        emit resultsChanged();
    }
}

void SearchScreenState::setText(const QString& text) {
    m_text = text;
    if (text.trimmed() == m_lastQuery) {
        return;
    }
    // The callback reads m_text when it fires, so the search uses the latest text.
    m_debounce = m_clock->after(kDebounce, [this] { startDetached(runSearchQuery()); });
}

void SearchScreenState::cancelDebounce() {
    if (m_debounce) {
        m_debounce->stop();
    }
}

void SearchScreenState::publish(SearchResultGroup group) {
    m_results = std::move(group);
    emit resultsChanged();
}

void SearchScreenState::armSlowMark() {
    m_slowTimer.reset();
    m_slow = false;
    m_slowTimer = m_clock->after(kSlowMark, [this] {
        if (m_closed || itemCount() != 0) {
            return;
        }
        m_slow = true;
        // publish takes its group by value, so passing m_results hands over a copy; the call only
        // announces the new m_slow.
        publish(m_results);
    });
}

void SearchScreenState::cancelSlowMark() {
    m_slowTimer.reset();
    m_slow = false;
}

void SearchScreenState::focus(const QString& key) {
    if (m_hooks.focusKey) {
        m_hooks.focusKey(key);
    } else {
        FocusRegistry::instance().focusByKey(key);
    }
}

QCoro::Task<SearchIndex> SearchScreenState::indexFor(RowList list) {
    // Searches for the same list share one build: if "a" and "ab" both arrive while it runs,
    // m_indexBuilds rises by one, not two.
    if (!m_pendingBuild || m_pendingList != list) {
        m_pendingList = list;
        m_pendingBuild = makeAsyncState<SearchIndex>();
        ++m_indexBuilds;
        startDetached(buildInto(m_pendingBuild, list, !isLiveSection(), m_hooks.prepareIndex));
    }
    // The local copy keeps the shared state alive if setItems resets the member during the wait.
    // The clean flag is also read beforehand, so nothing after the wait touches this object.
    const AsyncStatePtr<SearchIndex> build = m_pendingBuild;
    const bool clean = !isLiveSection();
    std::optional<SearchIndex> index;
    try {
        index = co_await awaitState(build);
    } catch (...) {
        // A failed worker build changes nothing: the index is built here instead.
        logDroppedFailure(QStringLiteral("Search index build failed"));
    }
    if (!index) {
        index = buildSearchIndex(list, clean);
    }
    co_return std::move(*index);
}

QCoro::Task<> SearchScreenState::runSearchQuery() {
    QPointer self(this);
    // Stopped, not destroyed: this may run inside the debounce timer's callback.
    cancelDebounce();
    const QString query = m_text.trimmed();
    m_lastQuery = query;
    // Taken before the empty check, so clearing the field also outdates searches still under way.
    const int number = ++m_sequence;
    if (query.isEmpty()) {
        publish({});
        if (m_args.onResults) {
            m_args.onResults({});
        }
        co_return;
    }
    const RowList list = m_args.items;
    if (!m_cachedIndex || m_cachedList != list) {
        auto waiting = indexFor(list);
        // The previous results stay in the group, marked as loading, until the new ones arrive.
        publish({query, m_results.results, true});
        SearchIndex index = co_await std::move(waiting);
        // self must be tested first, as the other conditions read members of an object that may be
        // gone.
        if (!self || m_closed || m_args.items != list) {
            co_return;
        }
        // Stored even when this query is outdated, because the index depends on the list alone. If
        // query 1 resumes after query 2 has started, it caches the index and then stops at the
        // number check.
        m_cachedIndex = std::move(index);
        m_cachedList = list;
        if (m_pendingList == list) {
            m_pendingBuild.reset();
            m_pendingList.reset();
        }
        if (m_sequence != number) {
            co_return;
        }
    }
    // A copy, since setItems may reset the cached index while the query runs.
    const SearchIndex index = *m_cachedIndex;
    RowVector results =
        co_await (m_hooks.queryIndex ? m_hooks.queryIndex(index, list, query) : querySearchIndex(index, list, query));
    // A newer query, other items or a close while this one ran: its answer is not wanted.
    if (!self || m_closed || m_args.items != list || m_sequence != number) {
        co_return;
    }
    m_list.resetListSelection();
    publish({query, results, false});
    if (m_args.onResults) {
        m_args.onResults(results);
    }
}

QCoro::Task<> SearchScreenState::submitSearch() {
    QPointer self(this);
    co_await runSearchQuery();
    if (!self || m_closed) {
        co_return;
    }
    if (!m_results.results.isEmpty()) {
        afterFrame(this, [this] { m_list.selectListIndex(0); });
    } else {
        focus(QStringLiteral("search_field"));
    }
}

// Focus goes back only after onClose has run, and from here on only the local copies are used.
void SearchScreenState::dismissSearch() {
    cancelDebounce();
    // onClose may take this overlay away.
    const auto onClose = m_args.onClose;
    const std::optional<QString> returnKey = m_returnFocusKey;
    const auto focusHook = m_hooks.focusKey;
    if (onClose) {
        onClose();
    }
    if (returnKey) {
        if (focusHook) {
            focusHook(*returnKey);
        } else {
            FocusRegistry::instance().focusByKey(*returnKey);
        }
    }
}

void SearchScreenState::chooseResult(int index) {
    if (index < 0 || index >= m_results.results.size()) {
        return;
    }
    // Fetched before dismissSearch, after which neither m_results nor m_args may be touched.
    // onSelect therefore runs last, with the overlay already dismissed.
    const RowPtr item = m_results.results.at(index);
    const auto onSelect = m_args.onSelect;
    dismissSearch();
    if (onSelect) {
        onSelect(item);
    }
}

} // namespace kvio

#include "moc_search_screen_state.cpp"
