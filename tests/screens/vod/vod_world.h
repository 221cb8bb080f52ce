/*
 * Gives VOD tab tests a complete tab whose answers they preset and whose calls they read back. The
 * constructor loads the catalogue and the favourites; open() then builds the window, the page and
 * the section from inputs() and hooks(). Until open() has run, body is null, so section(),
 * replace() and loaded() must come after it. The lambdas given to the section capture this: they
 * record what the tab asked in the world's fields and answer from other fields, so a world must
 * stay at one address for as long as its section lives.
 */
#pragma once

// A Movies or Series tab over its inputs: a real catalogue over a provider on
// loopback (or one whose answers the test releases), real favourites of a
// line, the tab's body as a route of a real root, driven by real keys.

#include "catalog/catalog_sort.h"
#include "catalog/catalog_test_line.h"
#include "core/parental_store.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "screens/browse/browse_rows.h"
#include "screens/main/item_screens.h"
#include "screens/vod/vod_tab_body.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace kvio::test {

inline UiRow vodCategory(const QString& id, const QString& title) {
    return UiRow{{"id", id}, {"title", title}, {"type", "category"}, {"isLive", false}};
}

// n movies of category, ids from first on, named "Title <id>".
inline QByteArray movieRows(int first, int n, const QString& category, bool series = false) {
    // Gives objects joined by commas without the outer brackets, so that bulk() can put two runs
    // in one array. With n = 0 the result is empty, and joining it to another run with a comma
    // would break the JSON.
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        const QByteArray id = QByteArray::number(first + i);
        if (!out.isEmpty()) {
            out += ',';
        }
        // The id drives the rating, but added and year restart with each call. In movieRows(100,
        // 5, "1") the row 103 gets rating 3.5, added 1700000003 and year 1993; row 203 of a second
        // run gets the same three values, so a sort on them meets ties.
        out += "{\"" + QByteArray(series ? "series_id" : "stream_id") + "\":" + id + ",\"name\":\"Title " + id +
               "\",\"category_id\":\"" + category.toUtf8() + "\",\"" + QByteArray(series ? "cover" : "stream_icon") +
               "\":\"\",\"rating\":\"" + QByteArray::number((first + i) % 10) + ".5\",\"added\":\"" +
               QByteArray::number(1700000000 + i) + "\",\"container_extension\":\"mkv\",\"year\":\"" +
               QByteArray::number(1990 + (i % 30)) + "\"}";
    }
    return out;
}

// Ids start at 900, clear of the 100s and 200s that bulk() uses, so a favourite from here cannot
// be taken for a catalogue title.
inline UiRow vodFavoritesItem(const QString& type, int count, bool refresh = false) {
    UiRows content;
    for (int i = 0; i < count; ++i) {
        content.append(UiRow{{"id", QString::number(900 + i)},
                             {"stream_id", QString::number(900 + i)},
                             {"name", QStringLiteral("Fav %1").arg(i)}});
    }
    UiRow item{{"id", "favorites_" + type},
               {"title", QStringLiteral("Favorites (%1)").arg(count)},
               {"type", "favorites"},
               {"content", QVariant::fromValue(content)}};
    // The key is left out altogether when no refresh is wanted, rather than set to false.
    if (refresh) {
        item.insert("refresh", true);
    }
    return item;
}

struct VodWorld {
    // A reference, so the spec passed to the constructor must outlive the world.
    const VodTabSpec& kind;
    CatalogFixture catalog;
    GatedSource gated;
    // Declared before favorites, which keeps working with its address, so it is destroyed after
    // it.
    LineSession line{LineServices{}};
    std::unique_ptr<FavoritesManager> favorites;
    FakeClock clock;
    std::unique_ptr<RootWindow> root;
    QWidget* page = nullptr;
    VodTabBody* body = nullptr;
    UiRows categories;
    QList<UiRow> opened;
    int leaves = 0;
    // Holds only the ids that were locked when the tab asked; a question about an open category
    // leaves no trace here.
    QStringList unlockAsked;
    bool pinAnswer = true;
    QStringList toasts;
    QList<nlohmann::ordered_json> history;
    QList<QVariantMap> details;
    // Stays empty unless a test sets it, and chooseSort then answers with no choice.
    std::optional<CatalogSort> sortAnswer;
    // While set, the sort question stays open until it is finished.
    std::shared_ptr<QPromise<void>> sortGate;
    bool confirmAnswer = true;
    QStringList confirmTitles;

    // gatedAnswers: the provider's answers wait for gated.open.
    explicit VodWorld(const VodTabSpec& s = VodTabSpec::movies(), bool gatedAnswers = false) : kind(s) {
        // The registry is one per process, so entries of an earlier world would otherwise still be
        // there when this one takes its keys.
        FocusRegistry::instance().resetForTests();
        if (gatedAnswers) {
            // Must be set before openLoaded(), so that the catalogue is opened with the gated
            // source already in place.
            catalog.links.actionSource = &gated;
        }
        catalog.openLoaded();
        // Favourites belong to a line, so this session takes the server and user of the
        // catalogue's own line before the manager receives it.
        line.serverUrl = catalog.line->server;
        line.username = catalog.line->user;
        favorites = std::make_unique<FavoritesManager>(&line, nullptr, nullptr);
        categories = UiRows{favoritesCategoryRow(kind.sectionType), vodCategory("1", "Drama"),
                            vodCategory("2", "Comedy"), vodCategory("3", "Drama Classics")};
    }

    const QString listAction() const {
        return kind.series ? QStringLiteral("get_series") : QStringLiteral("get_vod_streams");
    }
    // The bulk list: five titles in "1" from 100, three in "2" from 200, none in "3".
    QByteArray bulk() const {
        return "[" + movieRows(100, 5, "1", kind.series) + "," + movieRows(200, 3, "2", kind.series) + "]";
    }
    // The parameter hides the member of the same name. The reply is set for the action of this
    // tab's kind, so a movies world does not answer get_series.
    void answerBulk(const QByteArray& body) { catalog.provider.answer(listAction(), 200, body); }

    // Reads the fields afresh on each call: a test that changes categories sees the change at its
    // next open() or replace().
    VodSectionInputs inputs(std::optional<UiRow> selected = std::nullopt, bool favoritesLoading = false) {
        VodSectionInputs in;
        in.sectionCategories = categories;
        in.selectedItem = std::move(selected);
        in.favoritesLoading = favoritesLoading;
        in.catalogue = catalog.repo.get();
        in.favorites = favorites.get();
        in.openCategory = [this](UiRow category) { opened << category; };
        in.leaveFavorites = [this] { ++leaves; };
        in.unlockCategory = [this](QString id) -> QCoro::Task<bool> {
            // The lock is looked up at the moment of the question, so a test can lock a category
            // after the tab is open. An unlocked id answers true even with pinAnswer false; a
            // locked one is noted and answers pinAnswer.
            const bool locked =
                ParentalStore::instance().isLockedNow(catalogScope(), kind.lockSection, id);
            if (locked) {
                unlockAsked << id;
            }
            co_return !locked || pinAnswer;
        };
        in.openDetail = [this](const QVariantMap& item, const QString& id) -> RouteView* {
            // The item is noted first, then the real detail screen is opened on this root's
            // navigator, which is why root must exist by then.
            details << item;
            if (kind.series) {
                return openSeriesDetailScreen(&root->navigator, {id, item, catalog.repo.get(), favorites.get()}, {});
            }
            return openMovieDetailScreen(&root->navigator, {id, item, catalog.repo.get(), favorites.get(), false},
                                         {});
        };
        in.browseTabs = tabs();
        return in;
    }
    static const std::shared_ptr<BrowseTabsShared>& tabs() {
        // One object for the whole process, so what the tabs share lives on from one world to the
        // next; resetVodWorld() does not clear it.
        static const std::shared_ptr<BrowseTabsShared> shared = std::make_shared<BrowseTabsShared>();
        return shared;
    }

    VodSectionHooks hooks() {
        VodSectionHooks h;
        h.toast = [this](const QString& text, KvToastTone) { toasts << text; };
        h.toggledToast = [this](bool added, std::optional<QString> name) {
            // Both outcomes land in toasts as one text, such as "added:Title 100"; without a name
            // the part after the colon is empty.
            toasts << QStringLiteral("%1:%2").arg(added ? "added" : "removed", name.value_or(QString()));
        };
        h.confirm = [this](ConfirmDialogRequest request) -> QCoro::Task<bool> {
            confirmTitles << request.title;
            co_return confirmAnswer;
        };
        h.recordHistory = [this](nlohmann::ordered_json entry) { history << std::move(entry); };
        h.chooseSort = [this](CatalogSort) -> QCoro::Task<std::optional<CatalogSort>> {
            // The local copy keeps the promise alive while the question waits, even if the test
            // clears sortGate meanwhile. sortAnswer is read after the wait, so it may be set while
            // the question is still open.
            if (const std::shared_ptr<QPromise<void>> gate = sortGate) {
                co_await gate->future();
            }
            co_return sortAnswer;
        };
        return h;
    }

    VodSection& open(QSize size = QSize(1920, 1080), std::optional<UiRow> selected = std::nullopt) {
        root = std::make_unique<RootWindow>();
        // Sized before the page is pushed, because the page and then the body take their size from
        // the navigator below.
        root->navigator.resize(size);
        page = new QWidget;
        // The main screen's dark page the tab stands on.
        QPalette dark = page->palette();
        dark.setColor(QPalette::Window, QColor(0x0B, 0x0D, 0x11));
        page->setPalette(dark);
        page->setAutoFillBackground(true);
        // The section gets the fake clock, so its time moves only when a test or settle() advances
        // it.
        auto section = std::make_unique<VodSection>(kind, inputs(std::move(selected)), hooks(), &clock);
        body = new VodTabBody(std::move(section), page);
        root->navigator.pushRoute(page, QStringLiteral("/vod"));
        page->resize(root->navigator.size());
        // The page has no layout, so the body would keep its default size without this.
        body->setGeometry(page->rect());
        settle();
        return body->section();
    }
    VodSection& section() { return body->section(); }
    void replace(std::optional<UiRow> selected, bool favoritesLoading = false) {
        section().replaceInputs(inputs(std::move(selected), favoritesLoading));
        settle();
    }
    void settle(int rounds = 8) {
        // Work finished in one round can queue more for the next, hence several rounds. Advancing
        // by zero gives the clock a turn without letting time pass, so settling does not trigger
        // longer delays.
        for (int i = 0; i < rounds; ++i) {
            pump();
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void key(Qt::Key k) {
        click(k);
        settle();
    }
    // Waits until the open category's load has ended.
    bool loaded() {
        (void)QTest::qWaitFor(
            [&] {
                // qWaitFor runs Qt's events but knows nothing of the fake clock, so the condition
                // has to settle the world itself.
                settle(2);
                return !section().loading();
            },
            15000);
        settle();
        // The state is read again after the last settling, which is why the result of the wait can
        // be dropped: after a timeout this still gives false.
        return !section().loading();
    }
    QStringList shownIds() {
        QStringList ids;
        const RowList list = section().displayedList();
        for (const RowPtr& row : *list) {
            ids << row->value(u"id").toText();
        }
        return ids;
    }
    // Lets the catalogue's own follow-up (its file written on a worker, then
    // its change broadcast) end.
    void quietCatalogue() {
        QSignalSpy changes(catalog.repo.get(), &CatalogRepository::catalogChanged);
        // Ends after four rounds in a row without a change, about 100 ms; one change sets the
        // count back to 0. The limit of 100 rounds stops the wait after some 2.5 s without
        // reporting a failure.
        for (int quiet = 0, round = 0; quiet < 4 && round < 100; ++round) {
            const qsizetype before = changes.size();
            QTest::qWait(25); // quiet means unchanged over real time: the worker writes on its own thread
            settle(2);
            quiet = changes.size() == before ? quiet + 1 : 0;
        }
    }
    ~VodWorld() {
        // Requests still held back get a 500, so that code waiting for them can finish. Gates
        // already answered are skipped, since a promise takes its result once.
        for (auto& gate : gated.gates) {
            if (!gate->isDone()) {
                HttpResponse response;
                response.status = 500;
                gate->setValue(response);
            }
        }
        // The window goes here, ahead of the members, because its widgets use the catalogue, the
        // favourites and the clock, and the events flushed next may still need them.
        root.reset();
        flushEvents();
    }
};

// Clears what outlives a world: parental locks, the current scope and the sort mode of both tabs.
// The VodWorld constructor does not do this, so tests call it themselves.
inline void resetVodWorld() {
    ParentalStore::instance().resetForTests();
    setCurrentCatalogScope({});
    setSortModeFor(QStringLiteral("vod"), CatalogSort::provider);
    setSortModeFor(QStringLiteral("series"), CatalogSort::provider);
}

} // namespace kvio::test
