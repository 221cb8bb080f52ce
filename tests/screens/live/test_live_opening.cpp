/*
 * Drives the opening of live channels in the player and the toggling of favourites, and collects
 * toasts, history entries and opened pages as evidence. An opening goes from a channel row through
 * the preview state to the live player's builder, which PlayerStage replaces with one that records
 * the arguments and returns a blank page. Popping that page ends the opening, so the opening tests
 * pop and settle before they check the closed state. A favourite toggle shows its result before
 * the store has answered, and is taken back if the store fails.
 */
#include "catalog/stream_addresses.h"
#include "core/event_logger.h"
#include "core/key_value_store.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_world.h"
#include "support/fake_playback_line.h"
#include "ui_kit/app_navigator.h"

#include <QDir>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A navigator with a page holding the tab, and the live player's pages the
// tab pushes (each keeps the arguments it was opened with).
struct PlayerStage {
    AppNavigator navigator;
    QWidget* host = new QWidget;
    QList<LivePlayerArgs> opened;

    PlayerStage() {
        navigator.resize(1280, 720);
        navigator.pushRoute(host);
        // The builder is set globally and captures this stage, so a test needs its stage alive for
        // as long as it opens players.
        setLivePlayerScreenBuilder([this](const LivePlayerArgs& args) {
            opened << args;
            return new QWidget;
        });
    }
    // Clears the global builder, which would otherwise keep a pointer to a destroyed stage. The
    // destructor's body runs before the members go, so the navigator and the list still exist at
    // that point.
    ~PlayerStage() { setLivePlayerScreenBuilder({}); }
};

// An ordered_json iterates in insertion order, so comparing this list checks the order of the keys
// as well as their names.
QStringList keysOf(const nlohmann::ordered_json& entry) {
    QStringList keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

} // namespace

class LiveOpeningTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        playerEnvironment().audioOutput = QStringLiteral("null");
    }
    void init() { resetLiveWorld(); }

    void fullScreenLendsThePreviewAndFollowsTheZapBack() {
        ScopedFakeClock appTime;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{"http://127.0.0.1:9"}));
        QList<std::pair<QString, EventData>> events;
        resetEventLoggerForTests();
        // Only playback events are kept, since those are searched for the password at the end of
        // the test.
        installEventSink([&events](const QString& category, const QString& name, const EventData& data) {
            if (category == QLatin1String("playback")) {
                events.append({name, data});
            }
        });
        PlayerStage stage;
        LiveWorld world;
        LiveSection& section = world.open();
        section.setHostWidget(stage.host);
        // The rows for category "1" are answered after the section has opened. Three channels
        // counted from 100 get the ids 100, 101 and 102.
        world.rows.answer("1", channelsFrom(100, 3));
        world.settle();

        // Two openings are started back to back, as a double press would do. The second finishes
        // at once without pushing a page, while the first is checked for completion only after the
        // player's page is popped.
        auto first = startTask(section.previewState().openLiveFullScreen(section.channelState().channels()[0]));
        auto second = startTask(section.previewState().openLiveFullScreen(section.channelState().channels()[0]));
        QVERIFY(second->done);
        QCOMPARE(stage.opened.size(), 1);
        const LivePlayerArgs& args = stage.opened[0];
        const QString url = section.channelState().channels()[0].value("streamUrl").toString();
        QCOMPARE(args.item.value("streamUrl").toString(), url);
        QCOMPARE(args.streamUrl, url);
        QCOMPARE(args.categories, world.categories);
        QCOMPARE(args.initialCategoryId, QStringLiteral("1"));
        QVERIFY(bool(args.loadCategoryRows));
        // These are pointer comparisons: the player works on the section's own catalogue and
        // favourites objects, not on copies.
        QCOMPARE(args.catalog, world.catalog.repo.get());
        QCOMPARE(args.favorites, world.favorites.get());
        // The preview is lent, not rebuilt: the player gets the very object the section holds, so
        // what the player does to its session is visible to the section afterwards.
        QVERIFY(args.preview && args.preview == section.previewState().previewPlayer());
        QVERIFY(section.previewState().fullPlayerOpen());
        QCOMPARE(section.previewState().currentChannelId(), std::optional<QString>("100"));
        QCOMPARE(world.history.size(), 1);
        QCOMPARE(keysOf(world.history[0]), (QStringList{"type", "title", "image", "stream_id", "container"}));
        // The id is stored in the history as a string, not as a number.
        QCOMPARE(world.history[0]["stream_id"], "100");
        QCOMPARE(world.history[0]["container"], "ts");

        // The player zaps to the third channel on the lent session, then closes.
        const QString third = section.channelState().channels()[2].value("streamUrl").toString();
        // The page on the stack is a blank widget, so the zap is made directly on the lent
        // session. The session's stream is then all that tells the section about the change: the
        // third address leads back to index 2 and id 102.
        startTask(args.preview->session()->playSessionStream(third));
        stage.navigator.pop();
        world.settle();
        QVERIFY(first->done);
        QVERIFY(!section.previewState().fullPlayerOpen());
        QCOMPARE(section.previewState().currentChannelId(), std::optional<QString>("102"));
        QCOMPARE(section.channelState().channelList().selectedIndex(), 2);
        QCOMPARE(section.channelState().focusedChannel()->value("id").toString(), QStringLiteral("102"));

        // A second opening on the channel already previewed plays on without a new start.
        const int generation = section.previewState().previewPlayer()->session()->generation();
        startTask(section.previewState().openLiveFullScreen(section.channelState().channels()[2], true));
        QCOMPARE(stage.opened.size(), 2);
        QCOMPARE(section.previewState().previewPlayer()->session()->generation(), generation);
        stage.navigator.pop();
        world.settle();

        // Nothing the session reported carries the line's password.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 15000);
        for (const auto& [name, data] : events) {
            for (const auto& [key, value] : data) {
                QVERIFY2(!value.toString().contains("s3cret"), qPrintable(name + " " + key));
            }
        }
        installEventSink({});
    }

    void aPlayerWithoutPreviewOpensOnceAndNeedsAnAddress() {
        PlayerStage stage;
        LiveWorld world;
        LiveSection& section = world.open();
        section.setHostWidget(stage.host);

        // This row has neither an address nor an id to build one from, so the call ends with a
        // toast and opens nothing.
        section.previewState().openChannelWithoutPreview(UiRow{{"title", "Nowhere"}});
        QCOMPARE(world.toasts, QStringList{translate(u"player.no_url")});
        // Here an address is present but is not accepted for a preview: a second toast appears,
        // and neither a preview channel nor a player is left behind.
        section.previewState().startLivePreview(UiRow{{"title", "Nowhere"}, {"streamUrl", "rtmp://x"}});
        QCOMPARE(world.toasts.size(), 2);
        QVERIFY(!section.previewState().previewChannel() && !section.previewState().previewPlayer());

        world.catalog.line->signedIn = false;
        // A row with only an id needs its address built from the line's endpoint. Signed out, that
        // gives a different message from the missing address above.
        section.previewState().openChannelWithoutPreview(UiRow{{"id", "77"}});
        QCOMPARE(world.toasts.last(), translate(u"live.not_signed_in"));
        QVERIFY(stage.opened.isEmpty());

        world.catalog.line->signedIn = true;
        section.previewState().openChannelWithoutPreview(UiRow{{"id", "77"}, {"title", "Seventy-seven"}});
        // The second call comes while the first opening is still under way and is dropped: one
        // page and one history entry for two calls.
        section.previewState().openChannelWithoutPreview(UiRow{{"id", "77"}, {"title", "Seventy-seven"}});
        QCOMPARE(stage.opened.size(), 1);
        QVERIFY(!stage.opened[0].preview);
        QCOMPARE(stage.opened[0].streamUrl, liveStreamUrl(world.catalog.repo->currentEndpoint(), "77"));
        // The row names no category, so the player starts in the one selected in the section.
        QCOMPARE(stage.opened[0].initialCategoryId, QStringLiteral("1"));
        QVERIFY(section.previewState().openingChannel());
        QCOMPARE(world.history.size(), 1);
        stage.navigator.pop();
        world.settle();
        QVERIFY(!section.previewState().openingChannel());
        // Opening this way never made a preview player, not even after the return from the page.
        QVERIFY(!section.previewState().previewPlayer());
    }

    void favouritesFlipAtOnceAndBackWhenTheStoreRefuses() {
        LiveWorld world;
        QList<ConfirmDialogRequest> asked;
        // Records each question and answers yes, so the removal below goes ahead. The answer "no"
        // is not exercised here.
        world.hooks.confirm = [&asked](ConfirmDialogRequest request) -> QCoro::Task<bool> {
            asked << request;
            co_return true;
        };
        LiveSection& section = world.open();
        const UiRow five{{"id", "55"}, {"title", "Five"}};

        auto added = startTask(section.favoritesState().toggleLiveChannelFavorite(five));
        // Read straight after the start, before the test waits for the task, so this sees the
        // early flip and not the stored result.
        QVERIFY(section.favoritesState().favoriteIds().contains("55"));
        QTRY_VERIFY(added->done);
        QCOMPARE(world.toasts.last(), translate(u"fav.added_toast"));
        QTRY_VERIFY(section.favoritesState().favoriteIds().contains("55"));

        // The long press asks first; a favourite is removed after a dangerous question.
        auto removed = startTask(section.favoritesState().askToggleLiveFavorite(five));
        QTRY_VERIFY(removed->done);
        QCOMPARE(asked.size(), 1);
        // The dialog's id is built from the channel's id, 55 giving fav_live_55, and its message
        // is the channel's title.
        QCOMPARE(asked[0].id, QStringLiteral("fav_live_55"));
        QCOMPARE(asked[0].title, translate(u"fav.remove_q"));
        QCOMPARE(asked[0].message, std::optional<QString>("Five"));
        QVERIFY(asked[0].danger);
        QVERIFY(!section.favoritesState().favoriteIds().contains("55"));

        // No id: no question, and the heart's toggle says the channel is not valid.
        await(section.favoritesState().askToggleLiveFavorite(UiRow{{"title", "No id"}}));
        QCOMPARE(asked.size(), 1);
        await(section.favoritesState().toggleLiveChannelFavorite(UiRow{{"title", "No id"}}));
        QCOMPARE(world.toasts.last(), translate(u"live.bad_channel"));

        // A store that cannot write: the heart fills, then empties again.
        const QString part = KeyValueStore::filePath() + QStringLiteral(".part");
        // A directory now holds the name of the store's file with ".part" added, so no file of
        // that name can be opened for writing and the save fails.
        QVERIFY(QDir().mkpath(part));
        QList<bool> hearts;
        // Each change signal adds the heart's state at that moment. The expected list is exactly
        // true then false, so a missing flip or an extra signal fails the comparison.
        connect(&section.context().rowState(), &ChannelRowState::favoriteIdsChanged, this,
                [&] { hearts << section.favoritesState().favoriteIds().contains("56"); });
        auto refused =
            startTask(section.favoritesState().toggleLiveChannelFavorite(UiRow{{"id", "56"}, {"title", "Six"}}));
        QTRY_VERIFY(refused->done);
        QCOMPARE(hearts, (QList<bool>{true, false}));
        QVERIFY(!section.favoritesState().favoriteIds().contains("56"));
        QCOMPARE(world.toasts.last(), translate(u"fav.update_failed"));
        // The directory has to go again so that later writes are not blocked too. rmdir removes
        // only an empty directory, so this also shows that nothing was written into it.
        QVERIFY(QDir().rmdir(part));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveOpeningTest)
#include "test_live_opening.moc"
