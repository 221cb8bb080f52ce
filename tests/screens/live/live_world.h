#pragma once

// A Live section over its inputs: a real catalogue over a provider on
// loopback, real favourites of a line, and a channel loader the test answers
// category by category, in any order.

#include "catalog/catalog_sort.h"
#include "catalog/catalog_test_line.h"
#include "core/async_state.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "screens/live/live_section.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace kvio::test {

// The browsing tabs' shared part of the one main screen the tests' sections
// stand in for: the panel's hidden flag survives the sections made over it.
inline const std::shared_ptr<BrowseTabsShared>& testBrowseTabs() {
    static const std::shared_ptr<BrowseTabsShared> tabs = std::make_shared<BrowseTabsShared>();
    return tabs;
}
inline bool categoriesHidden() {
    return testBrowseTabs()->categoriesHidden();
}
inline bool toggleCategoriesHidden() {
    return testBrowseTabs()->toggleCategoriesHidden();
}

inline UiRow liveCategory(const QString& id, const QString& title) {
    return UiRow{{"id", id}, {"title", title}, {"type", "category"}, {"isLive", true}};
}

// n channels with ids from first on, each with a stream address on loopback.
inline UiRows channelsFrom(int first, int n, const QString& base = QStringLiteral("http://127.0.0.1:9")) {
    UiRows rows;
    for (int i = 0; i < n; ++i) {
        const QString id = QString::number(first + i);
        rows.append(UiRow{{"id", id},
                          {"title", "Channel " + id},
                          {"icon", "http://img.test/" + id + ".png"},
                          {"isLive", true},
                          {"streamUrl", base + "/live/alice/s3cret/" + id + ".ts"}});
    }
    return rows;
}

// A channel playing the clip of a MediaOrigin at `origin`.
inline UiRow mediaClipChannel(const QString& origin, const QString& id) {
    return UiRow{{"id", id}, {"title", "Clip " + id}, {"streamUrl", origin + "/live/alice/s3cret/" + id + "/clip.ts"}};
}

inline UiRow favoritesItem(int count, bool refresh = false) {
    UiRows content;
    for (int i = 0; i < count; ++i) {
        content.append(UiRow{{"id", QString::number(900 + i)}, {"title", QStringLiteral("Fav %1").arg(i)}});
    }
    UiRow item{{"id", "favorites_live"},
               {"title", QStringLiteral("Favorites (%1)").arg(count)},
               {"type", "favorites"},
               {"content", QVariant::fromValue(content)}};
    if (refresh) {
        item.insert("refresh", true);
    }
    return item;
}

// The bulk live list of the provider: three channels in "1", two in "2".
inline QByteArray bulkLiveStreams() {
    return R"([{"stream_id":100,"name":"A","category_id":"1"},{"stream_id":101,"name":"B","category_id":"1"},)"
           R"({"stream_id":102,"name":"C","category_id":"1"},{"stream_id":200,"name":"D","category_id":"2"},)"
           R"({"stream_id":201,"name":"E","category_id":"2"}])";
}

struct RowsWire {
    QStringList asked;
    QHash<QString, QList<AsyncStatePtr<UiRows>>> gates;

    LiveCategoryRowsLoader loader() {
        return [this](QString id) {
            asked << id;
            auto gate = makeAsyncState<UiRows>();
            gates[id].append(gate);
            return wait(gate);
        };
    }
    static QCoro::Task<UiRows> wait(AsyncStatePtr<UiRows> gate) { co_return co_await awaitState(gate); }
    int waiting(const QString& id) const { return int(gates.value(id).size()); }
    // Answers the oldest waiting load of the category.
    void answer(const QString& id, const UiRows& rows) { gates[id].takeFirst()->setValue(rows); }
    void answerNewest(const QString& id, const UiRows& rows) { gates[id].takeLast()->setValue(rows); }
    void fail(const QString& id) {
        gates[id].takeFirst()->setError(std::make_exception_ptr(CatalogFailure(QStringLiteral("server"), 500)));
    }
    ~RowsWire() {
        for (auto& list : gates) {
            for (auto& gate : list) {
                gate->setValue(UiRows{});
            }
        }
    }
};

struct LiveWorld {
    FakeClock clock;
    CatalogFixture catalog;
    LineSession line{LineServices{}};
    std::unique_ptr<FavoritesManager> favorites;
    RowsWire rows;
    QList<UiRow> opened;
    int leaves = 0;
    QStringList toasts;
    QList<nlohmann::ordered_json> history;
    LiveSectionHooks hooks;
    // The full-screen player's screen the inputs carry (empty: the stand-in page).
    LivePlayerBuilder livePlayer;
    std::unique_ptr<LiveSection> section;
    UiRows categories{favoritesCategoryRow("live"), liveCategory("1", "News"), liveCategory("2", "Sport"),
                      liveCategory("3", "World News"), liveCategory("4", "Kids")};

    LiveWorld() {
        FocusRegistry::instance().resetForTests();
        catalog.provider.answer("get_live_streams", 200, bulkLiveStreams());
        catalog.provider.answer("get_short_epg", 200, R"({"epg_listings":[]})");
        catalog.openLoaded();
        line.serverUrl = catalog.line->server;
        line.username = catalog.line->user;
        favorites = std::make_unique<FavoritesManager>(&line, nullptr, nullptr);
        hooks.toast = [this](const QString& text, KvToastTone) { toasts << text; };
        hooks.recordHistory = [this](nlohmann::ordered_json entry) { history << std::move(entry); };
    }

    LiveSectionInputs inputs(std::optional<UiRow> selected = std::nullopt) {
        LiveSectionInputs in;
        in.sectionCategories = categories;
        in.loadCategoryRows = rows.loader();
        in.catalogue = catalog.repo.get();
        in.favorites = favorites.get();
        in.openCategory = [this](UiRow category) { opened << category; };
        in.selectedItem = std::move(selected);
        in.leaveFavorites = [this] { ++leaves; };
        in.browseTabs = testBrowseTabs();
        in.livePlayer = livePlayer;
        return in;
    }

    LiveSection& open(std::optional<UiRow> selected = std::nullopt) {
        section = std::make_unique<LiveSection>(inputs(std::move(selected)), hooks, &clock);
        section->firstShown();
        settle();
        return *section;
    }

    // Brings the bulk live list into memory; the catalogue's own follow-up
    // (its file written on a worker, then its change broadcast) ends first.
    void loadBulkLive() {
        QSignalSpy changes(catalog.repo.get(), &CatalogRepository::catalogChanged);
        await(catalog.repo->loadCategoryItems("1", "live"));
        for (int quiet = 0, round = 0; quiet < 4 && round < 100; ++round) {
            const qsizetype before = changes.size();
            QTest::qWait(25); // quiet means unchanged over real time: the worker writes on its own thread
            quiet = changes.size() == before ? quiet + 1 : 0;
        }
    }

    void settle() {
        for (int i = 0; i < 6; ++i) {
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void advance(Millis step) {
        clock.advance(step);
        settle();
    }
    // The catalogue's last load failed: the refresh banner shows.
    void failLastLoad() {
        catalog.repo->setLastFailureNotifier(CatalogFailure(QStringLiteral("server"), 500));
        settle();
    }
    QString pendingFocus() const { return FocusRegistry::instance().pendingKey().value_or(QString()); }

    ~LiveWorld() {
        if (section) {
            section->close();
        }
        section.reset();
        settle();
    }
};

inline void resetLiveWorld() {
    ParentalStore::instance().resetForTests();
    setCurrentCatalogScope({});
}

} // namespace kvio::test
