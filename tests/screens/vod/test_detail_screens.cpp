/*
 * Drives the movie and series detail screens through a real navigator, with a scripted provider
 * behind the catalog and recorders in place of the player and the outside opener. A test scripts
 * the provider's answer and fills the openers first, then opens a screen, which asks for its
 * details by itself, and finally checks header, focus, toasts and recorded requests. Where timing
 * matters a fake clock holds the answer back, so the state before it can be inspected. Screens
 * borrow the catalog and the favourites through plain pointers, so the window that holds them has
 * to go first.
 */
#include "catalog/catalog_test_line.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "screens/vod/detail_header.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/detail_page_parts.h"
#include "screens/vod/movie_detail_screen.h"
#include "screens/vod/movie_detail_state.h"
#include "screens/vod/season_tiles.h"
#include "screens/vod/series_detail_screen.h"
#include "screens/vod/series_detail_state.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/toast.h"
#include "ui_kit/kit_test_helpers.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Every address the program asked to open outside, answering as told.
class RecordingOpener final : public AddressOpener {
public:
    QStringList opened;
    int acceptFrom = -1; // the call index that succeeds; -1: none
    bool openAddress(const QUrl& address) override {
        opened << address.toString(QUrl::FullyEncoded);
        // The address is appended before this check, so size minus one is the index of the current
        // call. With acceptFrom at 1, the first call compares 0 >= 1 and is refused, and the
        // second compares 1 >= 1 and succeeds.
        return acceptFrom >= 0 && opened.size() - 1 >= acceptFrom;
    }
};

// The player as the screens hand it the item: a plain page pushed above.
struct RecordingPlayer {
    QList<VodPlayRequest> requests;
    bool refuse = false;
    void install(DetailOpeners& openers) {
        // The lambda captures this, so the recorder must stay alive and in place for as long as a
        // screen may still press Play.
        openers.player = [this](QWidget* from, const VodPlayRequest& request) -> RouteView* {
            requests << request;
            if (refuse) {
                return nullptr;
            }
            // The page goes onto the navigator that holds the calling screen, so a single pop
            // there brings the detail page back.
            return navigatorOf(from)->pushRoute(new QWidget(), QStringLiteral("VodPlayerScreen"));
        };
    }
};

// No toast reads as an empty string, which lets a test compare with QString() to check that
// nothing was announced.
QString toastText() {
    ToastView* toast = currentToast();
    return toast ? toast->request().text : QString();
}

// Season 2 is missing from the seasons list and exists only as a key of episodes, so two seasons
// come out only if both places are read. The full queue is 8 + 1 = 9 episodes. Episode 101 alone
// names a container, which shows in the addresses as .mkv against .mp4 for the others. The name
// carries a prefix and a bracket tag for the title cleaning.
const QByteArray kSeries = R"({"info":{"name":"FR - The Show [MULTI-SUB]","genre":"Drama","youtube_trailer":"t1"},
    "seasons":[{"season_number":1,"name":"Season 1","episode_count":8}],
    "episodes":{"1":[{"id":"101","episode_num":1,"title":"One","container_extension":"mkv"},
                     {"id":"102","episode_num":2},{"id":"103","episode_num":3},{"id":"104","episode_num":4},
                     {"id":"105","episode_num":5},{"id":"106","episode_num":6},{"id":"107","episode_num":7},
                     {"id":"108","episode_num":8}],
                "2":[{"id":"201","episode_num":1}]}})";

} // namespace

class DetailScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RootWindow> m_root;
    // Lent to the screens as a plain pointer by movieArgs() and seriesArgs(), as is the favourites
    // manager below, so neither may be reset while a page is open.
    std::unique_ptr<CatalogFixture> m_catalog;
    std::unique_ptr<FavoritesManager> m_favorites;
    // What the screens opened next get to open above themselves.
    DetailOpeners m_openers;

    CatalogRepository& catalog() { return *m_catalog->repo; }

    // Pushes the new screen above the root route, so one open page means two routes. The openers
    // are handed over in the constructor, which is why tests fill m_openers before they call this.
    // The returned pointer is for use while the route is on the stack; do not touch it after a
    // pop.
    template <typename Screen, typename Args> Screen* open(Args args) {
        auto* screen = new Screen(std::move(args), m_openers);
        m_root->navigator.pushRoute(screen, QStringLiteral("detail"));
        pump();
        return screen;
    }
    // The id travels apart from the item, so an item without a stream_id still opens a playable
    // page. playNow is switched on by the one test that needs it.
    MovieDetailArgs movieArgs(QVariantMap item, QString id = QStringLiteral("7")) {
        return MovieDetailArgs{std::move(id), std::move(item), &catalog(), m_favorites.get(), false};
    }
    SeriesDetailArgs seriesArgs(QVariantMap item = {{"name", "Opener show"}}) {
        return SeriesDetailArgs{QStringLiteral("5"), std::move(item), &catalog(), m_favorites.get()};
    }
    // Waits at least 6 x 10 ms of real time. It serves checks that something did not happen or has
    // stopped changing, where QTRY_ macros have no condition to wait for.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            pump();
            QTest::qWait(10); // a round of the loop: the page's short timers run
        }
    }

private slots:
    void initTestCase() {
        // The settings are loaded before the language is written, and English is fixed because
        // some checks compare literal texts such as "2 seasons".
        await(SettingsStore::instance().loadSettings());
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    void init() {
        m_root = std::make_unique<RootWindow>();
        m_catalog = std::make_unique<CatalogFixture>();
        m_catalog->openLoaded();
        setActiveCatalogLine(m_catalog->line);
        m_favorites = std::make_unique<FavoritesManager>(nullptr, nullptr, nullptr);
        // The current toast is reached without going through the window, so one left by an earlier
        // test could otherwise be read as this test's result.
        hideToast();
    }
    void cleanup() {
        // The order matters: the window and its screens go first, pending events run while the
        // catalog and the favourites still exist, and only then are those two freed.
        m_root.reset();
        pump();
        m_favorites.reset();
        m_catalog.reset();
        // Tests register the address of a local opener and lambdas that capture locals. Those are
        // dead by now, so both registrations are emptied before the next test can reach them.
        setPlatformServices({});
        m_openers = {};
    }

    // A details answer that is empty, not a map or an error leaves the opener's data.
    void movieKeepsTheOpenersData_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << 200 << QByteArray("{}");
        QTest::newRow("not a map") << 200 << QByteArray("[1,2]");
        QTest::newRow("server error") << 503 << QByteArray("busy");
    }
    void movieKeepsTheOpenersData() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_catalog->provider.answer("get_vod_info", status, body);
        auto* screen = open<MovieDetailScreen>(movieArgs({{"name", "EN - Opener - 2001"}, {"stream_id", 7}}));
        // Cleaning drops the "EN" prefix and the year from "EN - Opener - 2001". The same title is
        // compared again after the answer, which shows that the bad answer did not replace it.
        QCOMPARE(screen->header()->content().title, QString("Opener"));
        QTRY_COMPARE(m_catalog->provider.requests("get_vod_info"), 1);
        settle();
        QVERIFY(!screen->state().loading());
        QCOMPARE(screen->header()->content().title, QString("Opener"));
        // The opener's item has no trailer id and these answers bring none, so the button must
        // stay disabled.
        QVERIFY(!screen->trailerButton()->isActionEnabled());
        // Even the 503 passes without a toast, since the page still has the opener's data to show.
        QCOMPARE(toastText(), QString());
    }

    void movieFillsInFromTheAnswer() {
        m_catalog->provider.answer("get_vod_info", 200,
                                   R"({"info":{"name":"Full title","genre":"Drama","youtube_trailer":"abc",
                                       "plot":"A plot."},"movie_data":{"stream_id":7,"container_extension":"mkv"}})");
        // The opener gives only a name, so the genre, the plot and the enabled trailer button
        // checked below can come from nowhere but the answer.
        auto* screen = open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
        QTRY_COMPARE(screen->header()->content().title, QString("Full title"));
        QVERIFY(screen->header()->content().facts.contains("Drama"));
        QCOMPARE(screen->header()->content().plot, QString("A plot."));
        QVERIFY(screen->trailerButton()->isActionEnabled());
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
    }

    // playNow plays the opener's item at once; back from the player lands on Play.
    void movieAutoplayAndReturn() {
        RecordingPlayer player;
        player.install(m_openers);
        // The details never arrive, so the playback checked below must be built from the opener's
        // item alone.
        m_catalog->provider.hang("get_vod_info");
        MovieDetailArgs args = movieArgs({{"name", "Opener"}, {"container_extension", "mkv"}}, "42");
        args.playNow = true;
        auto* screen = open<MovieDetailScreen>(args);
        QTRY_COMPARE(player.requests.size(), 1);
        const VodPlayRequest request = player.requests.first();
        // The slash inside the password has to be escaped as %2F, or it would split the path into
        // one segment too many. The last segment joins the id and the item's container: 42 and mkv
        // give 42.mkv.
        QVERIFY(request.url.endsWith("/movie/" + m_catalog->line->user + "/s3cret%2Fpass/42.mkv"));
        // The opener's map had no stream_id, so the screen has to add its own id to the item it
        // hands to the player.
        QCOMPARE(request.item.value("stream_id"), QVariant("42"));
        // A movie plays alone, so its request has no queue; the series test expects one.
        QVERIFY(!request.queue);
        QCOMPARE(m_root->navigator.topRoute()->name(), QString("VodPlayerScreen"));
        m_root->navigator.pop();
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
        QVERIFY(screen->isVisible());
    }

    // Back from the player the page is built again: its header takes its
    // whole height at once (new fact chips included), so the button row is
    // never drawn a frame under the plot.
    void aRebuiltHeaderIsPlacedAtOnce() {
        RecordingPlayer player;
        player.install(m_openers);
        m_catalog->provider.answer("get_vod_info", 200,
                                   R"({"info":{"name":"Full title","genre":"Drama","rating":"7.5","releasedate":"2004",
                                       "plot":"A plot that takes a few lines. A plot that takes a few lines."},
                                       "movie_data":{"stream_id":7,"container_extension":"mkv"}})");
        auto* screen = open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
        QTRY_COMPARE(screen->header()->content().plot.isEmpty(), false);
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
        click(Qt::Key_Return);
        QTRY_COMPARE(player.requests.size(), 1);
        m_root->navigator.pop();
        // Emitting the signal by hand makes the page rebuild inside this call. The geometry read
        // next is therefore what a first frame would use, before any later layout pass could
        // correct it.
        emit screen->state().changed();
        // No event has run since the rebuild.
        const QRect placed = screen->header()->geometry();
        // The needed height depends on the width through text wrapping, so it is asked for at the
        // width actually given. The second comparison, after the loop has run, shows that nothing
        // moved the header afterwards.
        QCOMPARE(placed.height(), screen->header()->heightForWidth(placed.width()));
        settle();
        QCOMPARE(screen->header()->geometry(), placed);
    }

    void moviePlayWithoutPlayerFails() {
        m_catalog->provider.answer("get_vod_info", 200, "{}");
        // m_openers is left empty in this test, so Play has no player to call. The page must stay
        // open after the toast, hence the two routes counted at the end.
        open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
        click(Qt::Key_Return);
        QTRY_COMPARE(toastText(), translate(u"detail.play_failed"));
        QCOMPARE(m_root->navigator.routes().size(), 2);
    }

    // Trailer: the in-app page when it shows (back on the Trailer button when
    // it closes), else, or after a page that could not play it, the app
    // address, else the watch page, else a toast.
    void trailerChain_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("acceptFrom");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("failed");
        // The calls column counts the addresses tried. With acceptFrom at 0 the app address is
        // taken and the chain stops at 1; at 1 the watch page is needed too, so 2; at -1 both are
        // refused, so 2 and a toast. "closed" and "failed" both show a page and differ in the
        // result it closes with.
        QTest::newRow("page shown") << "closed" << -1 << 0 << false;
        QTest::newRow("page failed, app address") << "failed" << 0 << 1 << false;
        QTest::newRow("page failed, nothing opens") << "failed" << -1 << 2 << true;
        QTest::newRow("app address") << "none" << 0 << 1 << false;
        QTest::newRow("watch page") << "none" << 1 << 2 << false;
        QTest::newRow("nothing opens") << "none" << -1 << 2 << true;
    }
    void trailerChain() {
        QFETCH(QString, page);
        QFETCH(int, acceptFrom);
        QFETCH(int, calls);
        QFETCH(bool, failed);
        RecordingOpener opener;
        opener.acceptFrom = acceptFrom;
        setPlatformServices({nullptr, &opener, nullptr});
        QStringList pages;
        QPointer<RouteView> shown;
        m_openers.trailer = [&](QWidget* from, const QString& id, const QString& title) -> RouteView* {
            pages << id + u'|' + title;
            if (page == u"none") {
                return nullptr;
            }
            auto* content = new QWidget();
            // Without a focus policy the page might not take the focus in the way a real one does,
            // and the closing check on the Trailer button would prove nothing.
            content->setFocusPolicy(Qt::StrongFocus);
            shown = navigatorOf(from)->pushRoute(content, QStringLiteral("TrailerScreen"));
            return shown;
        };
        // The ampersand in the id and the tags in the name make it visible whether both reach the
        // page opener unaltered.
        m_catalog->provider.answer("get_vod_info", 200, R"({"info":{"name":"FR - Film [VOSTFR]","youtube_trailer":"x&y"}})");
        auto* screen = open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
        QTRY_VERIFY(screen->trailerButton()->isActionEnabled());
        screen->trailerButton()->setFocus();
        // The press is kept as a task because it lasts as long as the trailer page is open; its
        // done flag shows which side of that the code is on.
        auto pressed = startTask(screen->trailerButton()->press());
        pump();
        // The page gets the title before cleaning.
        QCOMPARE(pages, QStringList{"x&y|FR - Film [VOSTFR]"});
        // With a page on screen the press has to be still waiting. Removing the route hands it a
        // result: an empty one ends the chain, and trailerPageFailedResult() sends it on to the
        // outside addresses.
        if (shown) {
            QVERIFY(!pressed->done);
            shown->content()->setFocus();
            m_root->navigator.removeRoute(shown, page == u"failed" ? QVariant(trailerPageFailedResult()) : QVariant());
        }
        QTRY_VERIFY(pressed->done);
        QCOMPARE(opener.opened.size(), calls);
        if (calls >= 1) {
            QCOMPARE(opener.opened.at(0), trailerAppAddress("x&y"));
        }
        if (calls >= 2) {
            QCOMPARE(opener.opened.at(1), trailerWatchAddress("x&y"));
        }
        // Comparing two booleans checks both directions: the toast must appear in the rows marked
        // failed and must be absent in the others.
        QCOMPARE(toastText() == translate(u"detail.trailer_failed"), failed);
        // Where no page was pushed, nothing took the focus away, so its return is checked only for
        // the other rows.
        if (page != u"none") {
            QCOMPARE(focusedKey(), QStringLiteral("movie_trailer_btn"));
        }
    }

    // The mark flips at once; a refusal flips it back with an error toast.
    void favoriteToggle() {
        m_catalog->provider.answer("get_vod_info", 200, "{}");
        // An id of its own: the favourites store outlives the test run.
        const QString id = QString::number(QDateTime::currentMSecsSinceEpoch());
        auto* good = open<MovieDetailScreen>(movieArgs({{"name", "Kept"}}, id));
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
        auto task = startTask(good->state().toggleMovieFavorite());
        // Read with no wait in between, so the flip has to happen in the part of the task that
        // runs as soon as it starts. The later checks then confirm that the mark survives the end
        // of the task.
        QVERIFY(good->state().favorited());
        QTRY_VERIFY(task->done);
        QTRY_VERIFY(good->state().favorited());
        QCOMPARE(good->favoriteButton()->config().label, translate(u"detail.favorited"));
        QVERIFY(toastText().contains("Kept"));
        // Asks the manager and not the page, so a mark changed only in the page's own state would
        // not pass.
        QVERIFY(await(m_favorites->isFavorite("vod", id)));

        hideToast();
        auto* bad = open<MovieDetailScreen>(movieArgs({{"name", "Refused"}}, "not an id"));
        QList<bool> marks;
        // Connected after the page is open, so the list holds only changes from the toggle on. It
        // must be exactly true, then false: a missing early flip, a missing flip back or an extra
        // signal all fail.
        connect(&bad->state(), &MovieDetailState::changed, this, [&marks, bad] { marks << bad->state().favorited(); });
        auto refused = startTask(bad->state().toggleMovieFavorite());
        QTRY_VERIFY(refused->done);
        QCOMPARE(marks, QList<bool>({true, false}));
        QVERIFY(!bad->state().favorited());
        QCOMPARE(toastText(), translate(u"fav.update_failed"));
    }

    void backClosesOnce() {
        m_catalog->provider.answer("get_vod_info", 200, "{}");
        open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
        QTRY_COMPARE(focusedKey(), QString("movie_play_btn"));
        click(Qt::Key_Escape);
        QTRY_COMPARE(m_root->navigator.routes().size(), 1);
        // Only the root route is left by now, and a second Escape must not remove that one as
        // well.
        click(Qt::Key_Escape);
        pump();
        QCOMPARE(m_root->navigator.routes().size(), 1);
    }

    void seriesShowsSeasonsAndPlaysWithTheQueue() {
        RecordingPlayer player;
        player.install(m_openers);
        // The answer is due after 500 ms of this clock, which moves only when the test advances
        // it. The waiting state can thus be checked without racing against the reply.
        ScopedFakeClock clock;
        m_catalog->provider.answer("get_series_info", [](const QUrlQuery&) {
            return ScriptedReply{httpResponse(200, kSeries), false, Millis(500)};
        });
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        // Nothing is claimed before the answer: the seasons area waits.
        QTRY_COMPARE(m_catalog->provider.requests("get_series_info"), 1);
        QVERIFY(screen->state().seasonsPending());
        QVERIFY(screen->seasonsSpinner()->isVisibleTo(screen));
        QVERIFY(!screen->noEpisodesText()->isVisibleTo(screen));
        clock->advance(Millis(500));
        QTRY_COMPARE(screen->state().seasons().size(), 2);
        QCOMPARE(screen->header()->content().title, QString("The Show"));
        // The provider's seasons list names one season; the second is counted because episodes has
        // a key for it.
        QVERIFY(screen->header()->content().facts.contains("2 seasons"));
        QVERIFY(screen->header()->content().facts.contains("FR"));
        QVERIFY(screen->header()->content().facts.contains("MULTI-SUB"));
        QTRY_COMPARE(focusedKey(), QString("series_watch_btn"));
        // Down to the first season, right into its episodes, down a row, OK.
        click(Qt::Key_Down);
        QTRY_COMPARE(focusedKey(), QString("season_0"));
        click(Qt::Key_Right);
        QTRY_COMPARE(focusedKey(), QString("episode_0"));
        click(Qt::Key_Down);
        const int columns = screen->episodeColumns();
        // The number of columns follows from the layout, so it is read and not assumed. One row
        // down from episode 0 is the index equal to the column count: with 3 columns, episode_3.
        QTRY_COMPARE(focusedKey(), "episode_" + QString::number(columns));
        QCOMPARE(screen->state().selectedEpisode(), columns);
        click(Qt::Key_Return);
        QTRY_COMPARE(player.requests.size(), 1);
        const VodPlayRequest request = player.requests.first();
        QVERIFY(request.queue);
        // The queue runs across all seasons, 8 + 1 = 9. The index counts within that queue and
        // equals the episode's own index here only because the first season comes first.
        QCOMPARE(request.queue->size(), 9);
        QCOMPARE(request.index, columns);
        QCOMPARE(request.item.value("series_id"), QVariant("5"));
        // The chosen episode names no container, so its address falls back to mp4, while the first
        // of the queue keeps its own mkv.
        QVERIFY(request.url.endsWith("/" + request.item.value("id").toString() + ".mp4"));
        QCOMPARE(request.queue->first().url.right(8), QString("/101.mkv"));
        m_root->navigator.pop();
        pump();

        // A tap plays its episode without changing the selection.
        auto* tile = qobject_cast<EpisodeTile*>(screen->episodeGrid()->tileAt(1));
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        QTRY_COMPARE(player.requests.size(), 2);
        QCOMPARE(player.requests.last().index, 1);
        QCOMPARE(screen->state().selectedEpisode(), columns);
        m_root->navigator.pop();
        pump();
        // Focus to the second season: its episodes, from the first.
        focusByKey("season_0");
        pump();
        click(Qt::Key_Down);
        QTRY_COMPARE(screen->state().selectedSeason(), 1);
        // The index picked in the first season must not carry over, since the second season has a
        // single episode.
        QCOMPARE(screen->state().selectedEpisode(), 0);
        QCOMPARE(screen->state().selectedEpisodes().size(), 1);
    }

    // An empty map is still a successful answer. The page may therefore say that there are no
    // episodes and disable Watch, but must not show the refresh notice, which is for a load that
    // failed.
    void seriesEmptyAnswerHasNoEpisodes() {
        m_catalog->provider.answer("get_series_info", 200, "{}");
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QTRY_VERIFY(!screen->state().seasonsPending());
        settle();
        QVERIFY(screen->noEpisodesText()->isVisibleTo(screen));
        QVERIFY(!screen->watchButton()->isActionEnabled());
        QVERIFY(!screen->refreshNotice()->isVisibleTo(screen));
    }

    // A failed first load claims nothing and offers the retry, which then loads.
    void seriesFailedLoadOffersRetry() {
        m_catalog->provider.answer("get_series_info", 503, "busy");
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QTRY_VERIFY(screen->state().refreshFailed());
        settle();
        QVERIFY(!screen->state().seasonsPending());
        QVERIFY(!screen->noEpisodesText()->isVisibleTo(screen));
        QVERIFY(screen->refreshNotice()->isVisibleTo(screen));
        QCOMPARE(screen->header()->content().title, QString("Opener show"));
        // The good answer is in place before the retry is pressed, so the request sent by the
        // button is the one that gets it.
        m_catalog->provider.answer("get_series_info", 200, kSeries);
        QTRY_COMPARE(focusedKey(), QString("series_watch_btn"));
        click(Qt::Key_Down);
        QTRY_COMPARE(focusedKey(), QString("series_refresh_retry"));
        click(Qt::Key_Return);
        QTRY_COMPARE(screen->state().seasons().size(), 2);
        QVERIFY(!screen->state().refreshFailed());
        // The retry button held the focus when the load succeeded, so this checks that the focus
        // moves on to something useful.
        QTRY_COMPARE(focusedKey(), QString("series_watch_btn"));
    }

    // A refresh keeps the season by key, then number, then index, and repairs the focus.
    void seriesRefreshKeepsThePlace() {
        m_catalog->provider.answer("get_series_info", 200, kSeries);
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QTRY_COMPARE(screen->state().seasons().size(), 2);
        SeriesDetailState& state = screen->state();
        // Selection and keyboard focus are separate, so the test puts both on episode 7; the
        // refresh then has to repair each of them.
        state.setSelectedEpisode(7);
        QVERIFY(focusByKey("episode_7"));
        pump();
        QCOMPARE(focusedKey(), QString("episode_7"));
        state.applyRefreshedSeriesInfo(QJsonDocument::fromJson(R"({"episodes":{"1":[{"id":"a","episode_num":1},
            {"id":"b","episode_num":2},{"id":"c","episode_num":3},{"id":"d","episode_num":4},{"id":"e","episode_num":5}],
            "3":[{"id":"x"}]}})").object().toVariantMap());
        // Key "1" survives, now with five episodes. Index 7 no longer exists and is brought down
        // to the last one, 5 - 1 = 4, and the focus follows.
        QCOMPARE(state.selectedSeason(), 0);
        QCOMPARE(state.selectedEpisode(), 4);
        QTRY_COMPARE(focusedKey(), QString("episode_4"));
        // Renamed key, same number.
        state.applyRefreshedSeriesInfo(
            QJsonDocument::fromJson(R"({"episodes":{"S01":[{"id":"a"}],"0":[{"id":"z"}]}})").object().toVariantMap());
        // Key "1" is gone, but "S01" still means season 1. Season 0 now sorts ahead of it, so the
        // same season sits at index 1, and with one episode left the selection drops from 4 to 0.
        QCOMPARE(state.selectedSeason(), 1);
        QCOMPARE(state.selectedEpisode(), 0);
        QTRY_COMPARE(focusedKey(), QString("episode_0"));
        // No seasons at all: the watch button.
        state.applyRefreshedSeriesInfo(QVariantMap{{"episodes", QVariantMap()}});
        QTRY_COMPARE(focusedKey(), QString("series_watch_btn"));
        // Counts the three refreshes applied above; the first load is not part of it.
        QCOMPARE(state.loadGeneration(), 3);
    }

    // Two refreshes share one provider call; only the newer one applies.
    void seriesRefreshesShareOneCall() {
        ScopedFakeClock clock;
        m_catalog->provider.answer("get_series_info", [](const QUrlQuery&) {
            return ScriptedReply{httpResponse(200, kSeries), false, Millis(2000)};
        });
        // The answer is remembered first and the generation raised afterwards, which turns the
        // stored entry stale. In the other order it could count as fresh, and no refresh would
        // start.
        catalog().rememberResponse(seriesInfoCacheKey("5"),
                                   {nullptr, QJsonObject{{"info", QJsonObject{{"name", "Cached"}}}}}, 0);
        catalog().raiseInfoGeneration();
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        // The stale cached answer shows at once and a refresh starts.
        QCOMPARE(screen->header()->content().title, QString("Cached"));
        // The cached answer lists no episodes, yet having an answer at all is enough to end the
        // waiting state.
        QVERIFY(!screen->state().seasonsPending());
        auto second = startTask(screen->state().refreshSeriesDetails());
        QTRY_COMPARE(m_catalog->provider.requests("get_series_info"), 1);
        // The page's own refresh took generation 1 and the one started by hand took 2, while the
        // provider still sees a single request.
        QCOMPARE(screen->state().refreshGeneration(), 2);
        clock->advance(Millis(2000));
        QTRY_VERIFY(second->done);
        QCOMPARE(m_catalog->provider.requests("get_series_info"), 1);
        QCOMPARE(screen->state().seasons().size(), 2);
        // Both refreshes get the same reply, but the first finds its generation 1 overtaken by 2
        // and drops it, so the data is applied once.
        QCOMPARE(screen->state().loadGeneration(), 1);
    }

    // A long answer is prepared in a worker and applied in one update.
    void seriesLargeAnswerThroughTheWorker() {
        QByteArray episodes = "[";
        for (int i = 1; i <= 1200; ++i) {
            const QByteArray n = QByteArray::number(i);
            episodes += (i > 1 ? "," : "") + QByteArray("{\"id\":\"") + n + "\",\"episode_num\":" + n + "}";
        }
        m_catalog->provider.answer("get_series_info", 200, R"({"info":{"name":"Long"},"episodes":{"1":)" + episodes + "]}}");
        // Guards the test itself: if the threshold were raised to 1200 or more, the answer would
        // no longer take the worker path, and this line fails before the rest can pass for the
        // wrong reason.
        QVERIFY(countListedEpisodes(QJsonDocument::fromJson(R"({"episodes":{"1":)" + episodes + "]}}").object()) >
                kSeriesWorkerEpisodes);
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QTRY_COMPARE(screen->state().selectedEpisodes().size(), 1200);
        QCOMPARE(screen->header()->content().title, QString("Long"));
        QVERIFY(!screen->state().seasonsPending());
        // The grid binds the rows in view, not a tile per episode.
        QVERIFY(screen->episodeGrid()->boundCount() < 60);
    }

    void seriesClosedWhileLoadingChangesNothing() {
        ScopedFakeClock clock;
        m_catalog->provider.answer("get_series_info", [](const QUrlQuery&) {
            return ScriptedReply{httpResponse(200, kSeries), false, Millis(1000)};
        });
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QPointer<SeriesDetailState> state = &screen->state();
        QTRY_COMPARE(m_catalog->provider.requests("get_series_info"), 1);
        // Closed while the request is under way, so advancing the clock delivers the reply to a
        // state that no longer wants it. No seasons and no toast may come of it.
        state->close();
        clock->advance(Millis(1000));
        settle();
        QVERIFY(state->seasons().isEmpty());
        QCOMPARE(toastText(), QString());
    }

    void seriesWithoutLinePlayFails() {
        m_catalog->provider.answer("get_series_info", 200, kSeries);
        RecordingPlayer player;
        player.install(m_openers);
        auto* screen = open<SeriesDetailScreen>(seriesArgs());
        QTRY_COMPARE(screen->state().seasons().size(), 2);
        // Signing out only after the load keeps the episodes selectable, so playback gets as far
        // as needing the line. It must then stop with a toast, before the player is called.
        m_catalog->line->signedIn = false;
        screen->state().playSelectedEpisode();
        QCOMPARE(toastText(), translate(u"detail.play_failed"));
        QVERIFY(player.requests.isEmpty());
        // The line is still signed out here, yet the message is the one about the episode, so a
        // missing id is noticed ahead of the missing line.
        screen->state().playEpisode({{"title", "no id"}});
        QCOMPARE(toastText(), translate(u"detail.no_episode"));
    }

    // Looked at by hand: both pages, both languages, two sizes.
    void shots() {
        const QString folder = qEnvironmentVariable("KVIO_SHOTS");
        if (folder.isEmpty()) {
            QSKIP("set KVIO_SHOTS to a folder to save the pages");
        }
        m_catalog->provider.answer("get_series_info", 200, kSeries);
        m_catalog->provider.answer("get_vod_info", 200,
                                   R"({"info":{"name":"FR - The Movie - 2019 [MULTI-SUB]","genre":"Drama","rating":"7,5",
            "duration_secs":6000,"plot":"A long plot that goes on.","cast":"A, B, C","youtube_trailer":"t",
            "video":{"width":1920,"height":1080}}})");
        for (const char* language : {"en", "fr"}) {
            await(writeSetting(QStringLiteral("ui_language"), QString::fromLatin1(language)));
            for (const QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                // Resized before the pages are opened, so each is built at the size it is saved in
                // and not stretched afterwards.
                m_root->navigator.resize(size);
                auto* movie = open<MovieDetailScreen>(movieArgs({{"name", "Opener"}}));
                settle();
                movie->grab().save(QStringLiteral("%1/movie_%2_%3.png").arg(folder, language).arg(size.width()));
                m_root->navigator.pop();
                auto* series = open<SeriesDetailScreen>(seriesArgs());
                QTRY_COMPARE(series->state().seasons().size(), 2);
                settle();
                series->grab().save(QStringLiteral("%1/series_%2_%3.png").arg(folder, language).arg(size.width()));
                series->state().applyRefreshedSeriesInfo(QVariantMap());
                m_root->navigator.pop();
                pump();
            }
        }
        // The language is written once for the whole run and init() does not set it again, so it
        // has to be put back here.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

QTEST_MAIN(DetailScreensTest)
#include "test_detail_screens.moc"
