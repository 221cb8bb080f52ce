#pragma once

#include "catalog/catalog_row.h"
#include "core/clock.h"
#include "screens/search/search_overlay.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kvio {

class AppNavigator;
class MainScreenState;

// What the main screen lends its search besides its state.
struct MainSearchLinks {
    // The Live tab's selection of a category by id and title; empty while
    // there is no Live section.
    std::function<void(const QString& id, const QString& title)> selectLiveCategory;
    // Where detail screens are pushed; the host's navigator when null.
    AppNavigator* navigator = nullptr;
    // Told after the overlay closed, whatever closed it.
    std::function<void()> onClosed;
    // A section's search list ("live", "vod", "series"); the catalogue's
    // loads by default.
    std::function<QCoro::Task<RowList>(QString section)> loadSearchList;
    // The kit's toast by default.
    std::function<void(const QString& text, KvToastTone tone)> toast;
    // The focus registry's by default.
    std::function<void(const QString& key)> focusKey;
};

// The search section of a main screen tab: "live", "vod", "series"; "" on Home.
QString searchSectionOfTab(int tab);

// The main screen's side of search: which items the overlay gets (memoised
// per catalogue list, section and parental lock), loading a missing list,
// closing, and opening a chosen result on the tab it was found on. One per
// main screen state (it lives as long as the state); an overlay per opening.
class MainSearch : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kCategoryDelay{500};

    // The one of this state, made on first use.
    static MainSearch* of(MainScreenState& state);

    // Opens the overlay over host for tab (nothing on Home); one open for
    // another tab closes first, one open for this tab stays.
    SearchOverlay* open(QWidget* host, int tab, MainSearchLinks links);
    bool isOpen() const { return m_overlay != nullptr; }
    SearchOverlay* overlay() const { return m_overlay; }

    // The overlay's items for this draw.
    RowList searchDataForCurrentTab();
    // Hands the overlay the items of this draw, and starts the section's load
    // when the catalogue holds no list for it (once per opening, never while
    // one runs).
    void redraw();
    void closeSearchOverlay();
    void openSearchResult(RowPtr item);
    QCoro::Task<> loadSearchData(QString section);

    // Loads started since the state was made.
    int loadsStarted() const { return m_loadsStarted; }

private:
    struct SearchMemo {
        RowList source;
        bool locksInForce = false;
        RowList filtered;
        QString section;
    };

    explicit MainSearch(MainScreenState& state);
    void closeOverlay();
    void toast(const QString& text, KvToastTone tone);
    void openMovieResult(const RowPtr& item);
    void openSeriesResult(const RowPtr& item);
    void selectLiveResultCategory(const RowPtr& item);
    void navigateToResultCategory(const RowPtr& item);
    void afterDelay(const RowPtr& item);
    AppNavigator* navigator() const;

    MainScreenState& m_state;
    MainSearchLinks m_links;
    QPointer<QWidget> m_host;
    QPointer<SearchOverlay> m_overlay;
    int m_tab = 0;
    std::optional<SearchMemo> m_searchMemo;
    // Sections asked for during this opening, and those loading now.
    QSet<QString> m_requested;
    QSet<QString> m_loading;
    int m_loadsStarted = 0;
    // The section this draw found empty and may load.
    QString m_loadWanted;
    std::vector<std::unique_ptr<ClockTimer>> m_delays;
};

// The main screen's search button, S and ContextMenu keys: opens the overlay
// for tab over host (nothing on Home, tab 0). The overlay is a child of host
// and fills it; it closes itself (Back, a result, a tab change).
SearchOverlay* openMainSearch(MainScreenState& state, QWidget* host, int tab, MainSearchLinks links);

class MainScreen;
// The main screen's search button and S key: the overlay over the screen's
// search layer, search marked open until it closes.
void openMainScreenSearch(MainScreen& screen, int tab);

} // namespace kvio
