/*
 * Drives a MainScreenState without a window: start() hands it a fake clock, a line restore and a
 * catalogue that answer from Scripted values, and hooks that write into a Recorded. A test sets
 * answers and options first, calls start(), then moves time with advance(), opens held gates and
 * reads the counters. The state makes its catalogue through scriptedCatalogMaker, which leaves the
 * test a plain pointer to it. On the way out the fixture opens the gates before it drops the
 * state, so waiting coroutines are released while the objects they use still exist.
 */
#pragma once

// A main screen state over a scripted catalogue: the repository underneath is
// real (over a line with nothing behind it), the start-up answers are the
// test's, and the hooks record what the screen would have done.

#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "core/async_state.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "lines/line_session.h"
#include "player/keep_awake_service.h"
#include "screens/home/home_feed.h"
#include "screens/main/main_screen_state.h"
#include "support/blank_catalog_line.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

#include <memory>
#include <optional>

namespace kvio::test {

// One scripted answer: given now, or held until the test opens the gate.
template <typename T> class Scripted {
public:
    T value{};
    // Wins over holding: a failing script throws at once and adds no gate.
    bool failing = false;
    // With failing: a plain error of this text in place of a catalogue failure.
    QString errorText;
    bool holding = false;
    int calls = 0;
    // One gate per held call, so several callers can wait together and one open() answers them
    // all.
    std::vector<AsyncStatePtr<T>> gates;

    // The flags are read when the call is made, so changing value or failing later does not alter
    // a call already waiting; that takes open() or openFailing(). A throw here reaches the caller
    // when it awaits the task. Failed and held calls are counted too.
    QCoro::Task<T> run() {
        ++calls;
        if (failing) {
            if (!errorText.isEmpty()) {
                throw std::runtime_error(errorText.toStdString());
            }
            throw CatalogFailure(QStringLiteral("server"), 500);
        }
        if (holding) {
            auto gate = makeAsyncState<T>();
            gates.push_back(gate);
            co_return co_await awaitState(gate);
        }
        T copy = value;
        co_return copy;
    }
    // Also becomes the standing answer: with two calls held, open(x) gives x to both, and a third
    // call gets x without waiting unless failing is set.
    void open(T answer) {
        value = answer;
        holding = false;
        // The list is emptied before the first gate is answered, so a resumed caller that enters
        // run() again cannot change the vector being walked.
        for (auto& gate : std::exchange(gates, {})) {
            gate->setValue(answer);
        }
    }
    // Fails just the calls now waiting. value and failing stay as they were, and later calls are
    // answered from them.
    void openFailing() {
        holding = false;
        for (auto& gate : std::exchange(gates, {})) {
            gate->setError(std::make_exception_ptr(CatalogFailure(QStringLiteral("server"), 500)));
        }
    }
};

// Ids are strings counted from 1 in the order given: {"News", "Sport"} become "1" and "2". Each
// list starts again at 1, so an id is unique only within its own list.
inline RowList categoriesNamed(const QStringList& names) {
    auto list = std::make_shared<RowVector>();
    int id = 0;
    for (const QString& name : names) {
        list->append(makeRow({{"category_id", QString::number(++id)}, {"category_name", name}}));
    }
    return list;
}

// Overrides answer from the fields below and note that they were asked, while repository() is
// still a real CatalogRepository that other code can read and write.
class ScriptedCatalog final : public MainCatalog {
public:
    ScriptedCatalog() : ScriptedCatalog(std::make_shared<BlankCatalogLine>(), CatalogRepositoryLinks{}, nullptr) {}
    // A repository over a real line whose requests go to links.actionSource,
    // which actions owns; the start-up answers stay scripted.
    ScriptedCatalog(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links,
                    std::unique_ptr<ProviderActionSource> actions)
        : MainCatalog(std::make_unique<CatalogRepository>(std::move(line), links), std::move(actions)) {
        // The other constructor delegates here, so both start with the same answers; configure or
        // the test may replace them.
        cache.value = CacheFreshness{true, true, false};
        prep.value = LivePrep::ready;
        manual.value = true;
    }

    Scripted<CacheFreshness> cache;
    Scripted<LivePrep> prep;
    Scripted<bool> manual;
    Scripted<RowList> items;
    // The live phase initLiveDataFromCache leaves.
    QString livePhase = QStringLiteral("ready");
    RowList live = categoriesNamed({"News", "Sport"});
    RowList vod = categoriesNamed({"Drama"});
    RowList series = categoriesNamed({"Shows"});
    bool liveStale = false;
    bool vodStale = false;
    int starts = 0;
    int initLive = 0;
    int backgroundRefreshes = 0;
    int resumeRefreshes = 0;
    QStringList itemRequests;

    QCoro::Task<> startCatalogRepository() override {
        ++starts;
        co_return;
    }
    QCoro::Task<CacheFreshness> checkCatalogCache() override { return cache.run(); }
    // Writes livePhase into both load states of the real repository, so code that reads the phase
    // there sees what the test chose.
    QCoro::Task<> initLiveDataFromCache() override {
        ++initLive;
        repository()->setLoadState(QStringLiteral("categories"), livePhase);
        repository()->setLoadState(QStringLiteral("live"), livePhase);
        co_return;
    }
    QCoro::Task<LivePrep> prepareLiveSection() override { return prep.run(); }
    // Copies: co_return of a member would move it out.
    QString categoriesError;
    QCoro::Task<RowList> loadLiveCategories() override {
        if (!categoriesError.isEmpty()) {
            throw std::runtime_error(categoriesError.toStdString());
        }
        RowList copy = live;
        co_return copy;
    }
    QCoro::Task<RowList> loadVodCategories() override {
        RowList copy = vod;
        co_return copy;
    }
    QCoro::Task<RowList> loadSeriesCategories() override {
        RowList copy = series;
        co_return copy;
    }
    // The request is noted before the answer is run, so held and failing loads are listed as well.
    // The type goes first because ids repeat between lists: "1" is both News and Drama.
    QCoro::Task<RowList> loadCategoryItems(QString id, QString type) override {
        itemRequests << type + ":" + id;
        return items.run();
    }
    // Counted apart from refreshCatalogInBackground(), so a test can tell which of the two was
    // asked for.
    QCoro::Task<> refreshInBackground() override {
        ++backgroundRefreshes;
        co_return;
    }
    QCoro::Task<> refreshCatalogInBackground() override {
        ++resumeRefreshes;
        co_return;
    }
    QCoro::Task<bool> refreshCatalogManually() override { return manual.run(); }
    QStringList ensuredLists;
    QCoro::Task<> ensureListForType(QString type) override {
        ensuredLists << type;
        co_return;
    }
    bool liveListsNeedRefresh() const override { return liveStale; }
    bool vodListsNeedRefresh() const override { return vodStale; }
    QJsonObject movieInfo;
    QJsonObject seriesInfo;
    QStringList infoRequests;
    QCoro::Task<QJsonObject> fetchMovieInfo(QString id) override {
        infoRequests << "movie:" + id;
        QJsonObject copy = movieInfo;
        co_return copy;
    }
    QCoro::Task<QJsonObject> fetchSeriesInfo(QString id) override {
        infoRequests << "series:" + id;
        QJsonObject copy = seriesInfo;
        co_return copy;
    }
    QString liveStreamAddress(const QString& id) const override { return "http://line.test/u/p/" + id; }
};

// The catalogue factory of a state: made catalogues are scripted by configure
// and left in *made for the test.
inline std::function<std::unique_ptr<MainCatalog>(LineSession&)>
scriptedCatalogMaker(ScriptedCatalog** made, const std::function<void(ScriptedCatalog&)>* configure) {
    // Both pointers are kept, not what they point at, so they must outlive the factory, and
    // configure may still be assigned after the factory is built. It runs before the catalogue is
    // handed over, so the first call already meets the test's answers. *made does not own the
    // catalogue.
    return [made, configure](LineSession&) {
        auto catalog = std::make_unique<ScriptedCatalog>();
        *made = catalog.get();
        if (*configure) {
            (*configure)(*catalog);
        }
        return catalog;
    };
}

// The one server serves as both the current address and the whole server list.
inline void fillSignedInLine(LineSession& line, const QString& server, const QString& user, const QString& password) {
    line.fillLineSession(server, {server}, user, password, QDateTime::currentDateTime(), std::nullopt);
    line.signedIn = true;
}

// Holds both directions: what the hooks were asked to do, and the answers they give back, such as
// pinAnswer, inboxPending, onTop and registered, which a test may change at any time.
struct Recorded {
    QStringList focused;
    std::optional<QString> currentKey;
    QSet<QString> registered;
    QStringList toasts;
    QStringList pinMessages;
    bool pinAnswer = false;
    int accountChecks = 0;
    int noticeShows = 0;
    int inboxShows = 0;
    bool inboxPending = false;
    bool onTop = true;
    int liveReloads = 0;
    int updateChecks = 0;
    int helpOpened = 0;
    // Backdrops asked for, and the overlay's state at that moment.
    QStringList precached;
    // Overwritten by each precache call, so it tells about the last one.
    bool overlayShownAtPrecache = false;
};

// A state over a ScriptedCatalog, its line restored as the test says.
struct MainStateFixture {
    FakeClock clock;
    Recorded rec;
    Scripted<bool> restore;
    ScriptedCatalog* catalog = nullptr;
    std::unique_ptr<MainScreenState> state;
    QString server = QStringLiteral("http://line-a.test");
    QString user = QStringLiteral("viewer");
    QString password = QStringLiteral("pw-1");
    LineSession* playedLine = nullptr;

    // The item screens the state opens (empty: the stand-in pages).
    ItemScreenBuilders itemScreens;
    // Sets the catalogue's answers when the state makes it.
    std::function<void(ScriptedCatalog&)> configure;
    // Changes the recording hooks before the state is made.
    std::function<void(MainScreenHooks&)> adjustHooks;

    MainStateFixture() { restore.value = true; }

    // Set itemScreens, playedLine, configure and adjustHooks before this call. The hooks capture
    // this, so the fixture must stay where it is while the state lives.
    void start() {
        MainScreenLinks links;
        links.makeHomeFeed = makeHomeFeed;
        links.clock = &clock;
        links.playedLine = playedLine;
        links.restoreLine = [this](LineSession& line) { return restoreInto(&line); };
        links.makeCatalog = scriptedCatalogMaker(&catalog, &configure);
        links.itemScreens = itemScreens;
        MainScreenHooks hooks;
        hooks.routeCurrent = [this] { return rec.onTop; };
        hooks.currentFocusKey = [this] { return rec.currentKey; };
        hooks.hasFocusKey = [this](const QString& key) { return rec.registered.contains(key); };
        // The key becomes current even when it is not in registered; that set only feeds
        // hasFocusKey.
        hooks.focusByKey = [this](const QString& key) {
            rec.focused << key;
            rec.currentKey = key;
        };
        hooks.toast = [this](const QString& text, KvToastTone) { rec.toasts << text; };
        // A coroutine lambda reaches its captures through the closure, which may go before the
        // coroutine does. These hooks never suspend, so they are done before the call returns; a
        // hook that waits needs another home for its captures, as restoreInto() has.
        hooks.askPin = [this](QString message) -> QCoro::Task<bool> {
            rec.pinMessages << message;
            co_return rec.pinAnswer;
        };
        hooks.checkAccountStatus = [this]() -> QCoro::Task<> {
            ++rec.accountChecks;
            co_return;
        };
        hooks.showPendingNotices = [this]() -> QCoro::Task<> {
            ++rec.noticeShows;
            co_return;
        };
        hooks.presentInboxEvents = [this]() -> QCoro::Task<> {
            ++rec.inboxShows;
            co_return;
        };
        hooks.inboxPending = [this] { return rec.inboxPending; };
        hooks.refreshSelectedLiveCategory = [this] { ++rec.liveReloads; };
        hooks.checkForUpdateOnHome = [this] { ++rec.updateChecks; };
        hooks.openHelp = [this] { ++rec.helpOpened; };
        hooks.precacheArtwork = [this](QString url) -> QCoro::Task<> {
            rec.precached << url;
            rec.overlayShownAtPrecache = state->startup().overlayShown();
            co_return;
        };
        // Runs after the defaults are in place, so a test can replace one hook or wrap it and keep
        // the recording.
        if (adjustHooks) {
            adjustHooks(hooks);
        }
        state = std::make_unique<MainScreenState>(std::move(links), std::move(hooks));
        // Separate from construction because the precache hook reads state, which is assigned only
        // once the constructor has returned.
        state->start();
        settle();
    }
    // Runs posted work and zero-time timers.
    void settle() {
        // Several rounds, since flushed work may set a zero-time timer and that timer may post
        // more work.
        for (int i = 0; i < 5; ++i) {
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void advance(Millis step) {
        clock.advance(step);
        settle();
    }
    // Releases held calls first: a restore still waiting gets false and leaves its line untouched.
    // catalog is null when the state never made one.
    ~MainStateFixture() {
        restore.open(false);
        if (catalog) {
            catalog->prep.open(LivePrep::failed);
            catalog->cache.open({});
            catalog->manual.open(false);
            catalog->items.open({});
        }
        state.reset();
        flushEvents();
    }

private:
    QCoro::Task<bool> restoreInto(LineSession* line) {
        // Copied before the wait, so a test that changes the fixture's account while the restore
        // is held still gets the line as it was when asked for.
        const QString server = this->server;
        const QString user = this->user;
        const QString password = this->password;
        const bool ok = co_await restore.run();
        if (ok) {
            fillSignedInLine(*line, server, user, password);
        }
        co_return ok;
    }
};

// These are shared by the whole process, so call this before each test or settings and scope leak
// from one into the next.
inline void resetMainStateWorld() {
    SettingsStore::instance().resetForTests();
    ParentalStore::instance().resetForTests();
    KeepAwakeService::instance().resetForTests();
    setCurrentCatalogScope({});
}

} // namespace kvio::test
