#pragma once

#include "catalog/catalog_row.h"
#include "core/async_state.h"
#include "core/clock.h"
#include "screens/search/search_index.h"
#include "ui_kit/focus_list_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// What the result area shows: the query it answers, its items in result
// order, and whether an index is still being built for it.
struct SearchResultGroup {
    QString query;
    RowVector results;
    bool loading = false;
};

// What the main screen hands the overlay: the section ("live", "vod" or
// "series"; "movie" and "movies" name movies too), its searchable items
// (without locked categories; empty while loading) and what to do with
// results, a close and a chosen item.
struct SearchOverlayArgs {
    QString section;
    RowList items;
    std::function<void(const RowVector& results)> onResults;
    std::function<void()> onClose;
    std::function<void(RowPtr item)> onSelect;
};

// The overlay's state, driven without a window: the query text, its 300 ms
// debounce, the index of the current items (built once per list object and
// shared by the searches that wait for it), the query over it (on a worker
// for a big section: only the newest query's answer is shown), the 10 s slow
// mark for items that do not arrive, and the result rows' selection.
class SearchScreenState : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kDebounce{300};
    static constexpr Millis kSlowMark{10000};

    struct Hooks {
        Clock* clock = nullptr; // the app clock when null
        // The focus registry's by default.
        std::function<std::optional<QString>()> lastFocusedKey;
        std::function<void(const QString& key)> focusKey;
        // prepareSearchIndex by default.
        std::function<QCoro::Task<SearchIndex>(RowList items, bool clean)> prepareIndex;
        // querySearchIndex by default.
        std::function<QCoro::Task<RowVector>(SearchIndex index, RowList items, QString query)> queryIndex;
    };

    SearchScreenState(SearchOverlayArgs args, Hooks hooks, QObject* parent = nullptr);
    ~SearchScreenState() override;

    static bool isSearchFocusKey(const QString& key);
    static QString resultKey(int index);

    // Remembers the focus to return to and arms the slow mark for empty items.
    void open();
    void dispose();

    const QString& section() const { return m_args.section; }
    bool isLiveSection() const { return m_args.section == QLatin1String("live"); }
    const RowList& items() const { return m_args.items; }
    int itemCount() const { return m_args.items ? int(m_args.items->size()) : 0; }
    // The main screen's items after a redraw; the same list object changes nothing.
    void setItems(RowList items);

    QString text() const { return m_text; }
    // A change of the query field's text.
    void setText(const QString& text);
    const SearchResultGroup& results() const { return m_results; }
    bool slow() const { return m_slow; }
    bool isDebouncePending() const { return m_debounce && m_debounce->isActive(); }
    QString lastQuery() const { return m_lastQuery; }
    int sequence() const { return m_sequence; }
    int indexBuilds() const { return m_indexBuilds; }
    std::optional<QString> returnFocusKey() const { return m_returnFocusKey; }
    FocusListController& listController() { return m_list; }

    QCoro::Task<> runSearchQuery();
    QCoro::Task<> submitSearch();
    void dismissSearch();
    // OK on result row i.
    void chooseResult(int index);

signals:
    // A new (or equal, after the slow mark) result group was published.
    void resultsChanged();

private:
    void publish(SearchResultGroup group);
    void cancelDebounce();
    void armSlowMark();
    void cancelSlowMark();
    void focus(const QString& key);
    QCoro::Task<SearchIndex> indexFor(RowList list);

    SearchOverlayArgs m_args;
    Hooks m_hooks;
    Clock* m_clock;
    FocusListController m_list;
    SearchResultGroup m_results;
    QString m_text;
    QString m_lastQuery;
    int m_sequence = 0;
    int m_indexBuilds = 0;
    bool m_slow = false;
    bool m_closed = false;
    std::unique_ptr<ClockTimer> m_debounce;
    std::unique_ptr<ClockTimer> m_slowTimer;
    std::optional<SearchIndex> m_cachedIndex;
    RowList m_cachedList;
    RowList m_pendingList;
    AsyncStatePtr<SearchIndex> m_pendingBuild;
    std::optional<QString> m_returnFocusKey;
};

} // namespace kvio
