// The live player's channel list over a real catalogue on loopback, real
// favourites of a line and a channel loader the test answers.

#include "catalog/stream_addresses.h"
#include "core/key_value_store.h"
#include "core/ui_texts.h"
#include "library/favorite_records.h"
#include "screens/live/live_world.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_channel_sidebar.h"
#include "screens/players/live/live_sidebar_layer.h"
#include "ui_kit/kit_test_helpers.h"

#include <QDir>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The fixture behind each test: a catalogue, a favourites manager and a loader whose answers the
// test gives by hand, with a clock that moves only when told. The members the list uses are
// declared before it so that they outlive it. The recording lists come after it and would be
// destroyed first, which is why the destructor drops the list itself.
struct ListWorld {
    FakeClock clock;
    CatalogFixture catalog;
    LineSession line{LineServices{}};
    std::unique_ptr<FavoritesManager> favorites;
    RowsWire rows;
    // The favourites row comes first on purpose: code that picks a default category has to skip it
    // to reach "1".
    UiRows categories{favoritesCategoryRow("live"), liveCategory("1", "News"), liveCategory("2", "Sport")};
    std::unique_ptr<LivePlayerChannelList> list;
    QList<ToastRequest> toasts;
    // The stream address of every switch, and the focus key it asked for.
    QStringList played;
    QList<LiveFocusKey> playedFocus;
    QList<LiveFocusKey> reselected;

    // The stream answer is registered before openLoaded(), which needs it to load the catalogue.
    // The line then takes the catalogue's server and user, so favourites and stream addresses
    // belong to the same account.
    ListWorld() {
        FocusRegistry::instance().resetForTests();
        catalog.provider.answer("get_live_streams", 200, bulkLiveStreams());
        catalog.openLoaded();
        line.serverUrl = catalog.line->server;
        line.username = catalog.line->user;
        favorites = std::make_unique<FavoritesManager>(&line, nullptr, nullptr);
    }

    // Builds the list and hooks up the recorders but does not start it; the test calls start() for
    // the delayed first load, or loadFavoriteChannels() to load at once. The returned reference is
    // valid until the next open() or the end of the world.
    LivePlayerChannelList& open(const QVariantMap& channel, const QString& categoryId) {
        LivePlayerChannelListInputs in;
        in.channel = channel;
        in.streamUrl = channel.value("streamUrl").toString();
        in.categories = categories;
        in.categoryId = categoryId;
        in.loadCategoryChannels = rows.loader();
        in.favorites = favorites.get();
        in.catalogue = catalog.repo.get();
        list = std::make_unique<LivePlayerChannelList>(in, &clock);
        list->setToastHook([this](const ToastRequest& request) { toasts << request; });
        // The address is read from the list inside the handler, so the list must already hold the
        // new channel when it emits the signal.
        QObject::connect(list.get(), &LivePlayerChannelList::channelSwitched, list.get(), [this](LiveFocusKey key) {
            played << list->streamUrl();
            playedFocus << key;
        });
        // Kept apart from the switches, so a test can tell a repeated choice of the playing
        // channel from a real change.
        QObject::connect(list.get(), &LivePlayerChannelList::playingChannelChosen, list.get(),
                         [this](LiveFocusKey key) { reselected << key; });
        return *list;
    }

    // Opened on channel `first` of five channels of "1" (ids 10..14), list loaded.
    LivePlayerChannelList& openOnFive(int first) {
        const UiRows five = channelsFrom(10, 5);
        // A negative index opens channel 99, which is not among ids 10 to 14, to cover a player
        // whose channel is missing from its category.
        const QVariantMap channel = first >= 0 ? five[first] : channelsFrom(99, 1)[0];
        LivePlayerChannelList& l = open(channel, "1");
        l.start();
        // The loader is asked only once this delay has passed, so the answer has to come after it.
        advance(LivePlayerChannelList::kFirstLoadDelay);
        rows.answer("1", five);
        settle();
        return l;
    }

    // Alternates between queued events and clock work that is already due, since either can queue
    // more of the other. Six rounds cover such chains, and advancing by zero uses up none of the
    // delays under test.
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
    static QString urlOf(int id) { return channelsFrom(id, 1)[0].value("streamUrl").toString(); }

    // Closes and destroys the list while the clock, loader and favourites still exist, then runs
    // what is left in the queue before they go too.
    ~ListWorld() {
        if (list) {
            list->close();
        }
        list.reset();
        settle();
    }
};

} // namespace

// Each test makes its own ListWorld, so lists, toasts and recorded switches never carry over from
// one test to the next.
class LivePlayerChannelListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    void init() { resetLiveWorld(); }

    // Each op is "+n", "-n" or "last"; the ids of the channels each switch played.
    void switching_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QList<int>>("played");
        QTest::addColumn<int>("index");
        // With five channels, 4 + 1 = 5 wraps to index 0, which is id 10.
        QTest::newRow("up on the last plays the first") << 4 << QStringList{"+1"} << QList<int>{10} << 0;
        QTest::newRow("down on the first plays the last") << 0 << QStringList{"-1"} << QList<int>{14} << 4;
        // A step may be longer than the list: 3 + 7 = 10, and 10 modulo 5 is 0.
        QTest::newRow("steps wrap over the length") << 3 << QStringList{"+7"} << QList<int>{10} << 0;
        QTest::newRow("last with no previous does nothing") << 2 << QStringList{"last"} << QList<int>{} << 2;
        // From index 1, "+1" plays index 2 (id 12) and remembers 1. Each "last" then swaps the
        // playing and the remembered index, giving 11, 12 and 11, and ending on index 1.
        QTest::newRow("last toggles two channels")
            << 1 << QStringList{"+1", "last", "last", "last"} << QList<int>{12, 11, 12, 11} << 1;
        // The unlisted channel is treated as index 0, so "+1" plays id 11 and "last" returns to id
        // 10, not to the unlisted channel 99.
        QTest::newRow("an unlisted first channel counts as the first")
            << -1 << QStringList{"+1", "last"} << QList<int>{11, 10} << 0;
        QTest::newRow("down from an unlisted channel plays the last")
            << -1 << QStringList{"-1"} << QList<int>{14} << 4;
    }
    void switching() {
        QFETCH(int, first);
        QFETCH(QStringList, ops);
        QFETCH(QList<int>, played);
        QFETCH(int, index);
        ListWorld world;
        LivePlayerChannelList& list = world.openOnFive(first);
        QCOMPARE(list.channels().size(), 5);
        // For the unlisted channel, -1 becomes 0, the index the list reports for it.
        QCOMPARE(list.channelIndex(), std::max(first, 0));
        for (const QString& op : ops) {
            if (op == QLatin1String("last")) {
                list.goToLastLiveChannel();
            } else {
                list.switchLiveChannelBy(op.toInt());
            }
        }
        QStringList expected;
        for (int id : played) {
            expected << ListWorld::urlOf(id);
        }
        // Comparing the whole sequence also catches a switch too many, or one where nothing should
        // happen.
        QCOMPARE(world.played, expected);
        QCOMPARE(list.channelIndex(), index);
        // The row without a previous channel plays nothing, and last() must not be called on an
        // empty list.
        if (!played.isEmpty()) {
            QCOMPARE(list.channel().value("id").toString(), QString::number(played.last()));
            QCOMPARE(list.streamUrl(), expected.last());
            QCOMPARE(world.playedFocus.last(), LiveFocusKey(QStringLiteral("sidebar_toggle")));
        }
        QVERIFY(world.reselected.isEmpty());
    }

    // First the loader answers with no channels: stepping either way and choosing index 0 must all
    // do nothing, with no wrap over a length of zero.
    void emptyListAndPlayingChannel() {
        ListWorld world;
        LivePlayerChannelList& list = world.open(channelsFrom(10, 1)[0], "1");
        list.start();
        world.advance(LivePlayerChannelList::kFirstLoadDelay);
        world.rows.answer("1", {});
        world.settle();
        list.switchLiveChannelBy(1);
        list.switchLiveChannelBy(-1);
        list.selectLiveChannelAt(0);
        QVERIFY(world.played.isEmpty());

        // Choosing the playing channel only says so, with the focus key asked for.
        list.reloadChannelsIfEmpty();
        // Checked without moving the clock: unlike the first load, this reload asks at once.
        QCOMPARE(world.rows.waiting("1"), 1);
        world.rows.answer("1", channelsFrom(10, 3));
        world.settle();
        // An explicit nullopt has to reach the signal as it is and not be replaced by a default
        // key.
        list.selectLiveChannelAt(0, std::nullopt);
        // Index 3 is one past the end of three channels and is ignored, so only the choice before
        // it is recorded.
        list.selectLiveChannelAt(3);
        QVERIFY(world.played.isEmpty());
        QCOMPARE(world.reselected, QList<LiveFocusKey>{std::nullopt});
        // Choosing the playing channel is no switch, so it leaves no channel to go back to.
        QVERIFY(!list.previousChannelIndex());
    }

    // Which category the player lists, its mode and the sidebar's title.
    void listedCategory_data() {
        QTest::addColumn<QString>("categoryId");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("favoritesMode");
        QTest::addColumn<QString>("title");
        QTest::newRow("a category") << "2" << "2" << false << "Sport";
        // The load falls back to "1", yet the title stays the general one and does not become
        // "News".
        QTest::newRow("none: the first real category") << "" << "1" << false << "section.live_channels";
        // An id that matches no category is still passed to the loader unchanged; only the title
        // falls back.
        QTest::newRow("an unknown category") << "9" << "9" << false << "section.live_channels";
        // An empty "asked" means the loader is never called, because favourites come from the
        // store.
        QTest::newRow("the favourites") << "favorites_live" << "" << true << "menu.favorites";
    }
    void listedCategory() {
        QFETCH(QString, categoryId);
        QFETCH(QString, asked);
        QFETCH(bool, favoritesMode);
        QFETCH(QString, title);
        ListWorld world;
        LivePlayerChannelList& list = world.open(channelsFrom(10, 1)[0], categoryId);
        list.start();
        // Stops one millisecond short of the delay to show that nothing is asked early; the next
        // millisecond triggers the request.
        world.advance(LivePlayerChannelList::kFirstLoadDelay - Millis(1));
        QVERIFY(world.rows.asked.isEmpty());
        world.advance(Millis(1));
        QCOMPARE(world.rows.asked, asked.isEmpty() ? QStringList{} : QStringList{asked});
        QCOMPARE(list.favoritesMode(), favoritesMode);
        // A dot marks the expected title as a text key to translate; a plain category name is
        // compared as it stands.
        QCOMPARE(list.sidebarTitle(), title.contains('.') ? translate(title) : title);
        QCOMPARE(list.sidebarInputs().title, list.sidebarTitle());
    }

    // An empty id resolves to the first category that is not the favourites row, here "7", and
    // stays empty when there is none.
    void emptyIdWithoutCategoriesAsksForIt() {
        QCOMPARE(resolveLiveCategoryId({}, ""), QString());
        QCOMPARE(resolveLiveCategoryId({favoritesCategoryRow("live")}, ""), QString());
        QCOMPARE(resolveLiveCategoryId({liveCategory("7", "A"), liveCategory("8", "B")}, ""), QStringLiteral("7"));
    }

    void favouritesAreChannelsOfTheStore() {
        ListWorld world;
        for (const char* id : {"101", "200"}) {
            const FavoriteTarget target = favoriteTargetFromChannel(
                OrderedJson{{"stream_id", id}, {"name", std::string("Fav ") + id}, {"category_id", "1"}});
            QVERIFY(await(world.favorites->addFavoriteItem(target)).ok);
        }
        // The opened channel gets the address the list will build for favourite 200, so that the
        // two can be matched.
        const QString url200 = liveStreamUrl(world.catalog.repo->currentEndpoint(), "200");
        LivePlayerChannelList& list = world.open(QVariantMap{{"id", "200"}, {"streamUrl", url200}}, "favorites_live");
        world.settle();
        // Loads directly, without start(), so there is no first delay to wait for.
        await(list.loadFavoriteChannels("favorites_live"));
        QVERIFY(list.favoritesMode());
        QVERIFY(world.rows.asked.isEmpty());
        QCOMPARE(list.channels().size(), 2);
        // Ids are gathered in a set because the order of favourites is not part of this test.
        QSet<QString> ids;
        for (const QVariantMap& channel : list.channels()) {
            const QString id = channel.value("id").toString();
            ids << id;
            // The key set is compared exactly, so a field added to or dropped from a favourite's
            // row fails here.
            QCOMPARE(QSet<QString>(channel.keyBegin(), channel.keyEnd()),
                     (QSet<QString>{"id", "stream_id", "title", "name", "icon", "stream_icon", "isLive", "streamUrl",
                                    "isFavorite"}));
            QCOMPARE(channel.value("stream_id").toString(), id);
            QCOMPARE(channel.value("title").toString(), "Fav " + id);
            QCOMPARE(channel.value("name").toString(), "Fav " + id);
            QCOMPARE(channel.value("streamUrl").toString(),
                     liveStreamUrl(world.catalog.repo->currentEndpoint(), id));
            QVERIFY(channel.value("isLive").toBool() && channel.value("isFavorite").toBool());
        }
        QCOMPARE(ids, (QSet<QString>{"101", "200"}));
        // Found by its stream address.
        QCOMPARE(list.channels().at(list.channelIndex()).value("id").toString(), QStringLiteral("200"));
    }

    void theAnswerArrivingLastWins() {
        ListWorld world;
        LivePlayerChannelList& list = world.open(channelsFrom(10, 1)[0], "1");
        // Both loads are started without waiting, so two requests are open together and can be
        // answered in reverse order.
        auto older = startTask(list.loadFavoriteChannels("1"));
        auto newer = startTask(list.loadFavoriteChannels("2"));
        QVERIFY(list.channelsLoading());
        world.rows.answer("2", channelsFrom(20, 2));
        world.settle();
        QCOMPARE(list.channels().size(), 2);
        // The older request is answered second and still replaces the two channels of "2" with its
        // own four: the order of arrival counts, not the order of asking.
        world.rows.answer("1", channelsFrom(10, 4));
        world.settle();
        QVERIFY(older->done && newer->done);
        QCOMPARE(list.channels().size(), 4);
        QCOMPARE(list.channels().first().value("id").toString(), QStringLiteral("10"));

        // Once closed, an answer changes nothing.
        auto late = startTask(list.loadFavoriteChannels("2"));
        // Closing with a load still open: the task must finish all the same, the four channels are
        // gone and the late one is not added.
        list.close();
        world.rows.answer("2", channelsFrom(30, 1));
        world.settle();
        QVERIFY(late->done);
        QVERIFY(list.channels().isEmpty());
    }

    void aFailedLoadEmptiesTheList() {
        ListWorld world;
        LivePlayerChannelList& list = world.open(channelsFrom(10, 1)[0], "1");
        auto first = startTask(list.loadFavoriteChannels("1"));
        // Three channels are listed first, so the empty list after the failure shows that old rows
        // are cleared and not merely never filled.
        world.rows.answer("1", channelsFrom(10, 3));
        world.settle();
        auto failing = startTask(list.loadFavoriteChannels("1"));
        world.rows.fail("1");
        world.settle();
        // The failure is dealt with inside the load: the task ends without an error, and the user
        // learns of it from a single toast.
        QVERIFY(failing->done && failing->error.isEmpty());
        QVERIFY(list.channels().isEmpty());
        QVERIFY(!list.channelsLoading());
        QCOMPARE(world.toasts.size(), 1);
        QCOMPARE(world.toasts[0].text, translate(u"section.error_loading"));
        QCOMPARE(world.toasts[0].tone, KvToastTone::error);
        QCOMPARE(world.toasts[0].placement, KvToastPlacement::bottom);
    }

    void favouriteToggle() {
        ListWorld world;
        // This channel has a "stream_id" but no "id", so the favourite has to be keyed by "56"
        // from that field.
        LivePlayerChannelList& list = world.open(UiRow{{"stream_id", "56"}, {"name", "Six"}, {"streamUrl", "x"}}, "1");
        list.start();
        world.settle();
        QVERIFY(!list.isPlayingFavorite());

        auto added = startTask(list.toggleLiveFavorite());
        // Checked before the task is awaited: the mark changes at once, ahead of the store's
        // confirmation.
        QVERIFY(list.isPlayingFavorite());
        QTRY_VERIFY(added->done);
        world.settle();
        QVERIFY(list.isPlayingFavorite());
        QCOMPARE(world.toasts.last().text, translate(u"fav.toast_added", {{"name", "Six"}}));
        QCOMPARE(world.toasts.last().tone, KvToastTone::info);
        QCOMPARE(world.toasts.last().icon, KitIcon::heart);
        QCOMPARE(world.toasts.last().placement, KvToastPlacement::middle);
        // The store's change reaches the ids through the favourites' notifier too.
        QVERIFY(await(world.favorites->idsOfFavoriteType("live")).contains("56"));

        // A store that cannot write: the mark flips, then comes back.
        const QString part = KeyValueStore::filePath() + QStringLiteral(".part");
        // A directory at the path of the store's partial file keeps that file from being opened
        // for writing, so the save fails.
        QVERIFY(QDir().mkpath(part));
        QList<bool> marks;
        // Records the mark at each change, because the end state alone would look as if nothing
        // had happened: the expected course is false, then true again.
        connect(&list, &LivePlayerChannelList::favoriteIdsChanged, this, [&] { marks << list.isPlayingFavorite(); });
        auto refused = startTask(list.toggleLiveFavorite());
        QTRY_VERIFY(refused->done);
        world.settle();
        // Removed before the results are compared, so a failed comparison does not leave it
        // behind; the removal further down also needs a store that can write.
        QVERIFY(QDir().rmdir(part));
        QCOMPARE(marks, (QList<bool>{false, true}));
        QVERIFY(list.isPlayingFavorite());
        QCOMPARE(world.toasts.last().text, translate(u"fav.update_failed"));
        QCOMPARE(world.toasts.last().icon, KitIcon::error);
        QCOMPARE(world.toasts.last().tone, KvToastTone::error);

        auto removed = startTask(list.toggleLiveFavorite());
        QTRY_VERIFY(removed->done);
        world.settle();
        QVERIFY(!list.isPlayingFavorite());
        QCOMPARE(world.toasts.last().text, translate(u"fav.toast_removed", {{"name", "Six"}}));
        QCOMPARE(world.toasts.last().icon, KitIcon::heartOutline);
    }

    // With neither "id" nor "stream_id" there is nothing to store: the toggle ends with one error
    // toast and the favourite ids never change, not even for a moment.
    void aChannelWithoutIdIsNoFavourite() {
        ListWorld world;
        LivePlayerChannelList& list = world.open(UiRow{{"name", "No id"}, {"streamUrl", "x"}}, "1");
        bool changed = false;
        connect(&list, &LivePlayerChannelList::favoriteIdsChanged, this, [&] { changed = true; });
        await(list.toggleLiveFavorite());
        QVERIFY(!changed);
        QCOMPARE(world.toasts.size(), 1);
        QCOMPARE(world.toasts[0].text, translate(u"live.bad_channel"));
        QCOMPARE(world.toasts[0].icon, KitIcon::error);
        QCOMPARE(world.toasts[0].tone, KvToastTone::error);
    }

    // The sidebar built from the list: its rows ask the provider for their guide, OK on a row plays it.
    void theSidebarChoosesFromTheList() {
        ListWorld world;
        // Registered before the sidebar exists, since its rows start asking for their guide once
        // it is shown.
        world.catalog.provider.answer("get_short_epg", 200, R"({"epg_listings":[]})");
        LivePlayerChannelList& list = world.openOnFive(1);
        QWidget window;
        QVERIFY(showActive(window, QSize(1920, 1080)));
        // Declared after the window so that it is destroyed first; a deleted child widget leaves
        // its parent, so the window does not delete it again.
        auto layer = std::make_unique<LiveSidebarLayer>(list.sidebarInputs(), list.channel(), &world.clock, &window);
        world.settle();
        // Focus starts on the playing channel's row, index 1. Down moves to index 2, and Return
        // plays id 12 and leaves 1 as the previous index.
        QCOMPARE(focusedKey(), QStringLiteral("sidebar_channel_1"));
        QTRY_VERIFY(world.catalog.provider.requests("get_short_epg") > 0);
        click(Qt::Key_Down);
        world.settle();
        click(Qt::Key_Return);
        world.settle();
        QCOMPARE(world.played, QStringList{ListWorld::urlOf(12)});
        QCOMPARE(world.playedFocus, QList<LiveFocusKey>{QStringLiteral("sidebar_toggle")});
        QCOMPARE(list.previousChannelIndex(), std::optional<int>(1));
    }

    void favouriteIdsFollowTheStore() {
        ListWorld world;
        LivePlayerChannelList& list = world.open(channelsFrom(10, 1)[0], "1");
        list.start();
        world.settle();
        QVERIFY(list.favoriteIds().isEmpty());
        // The counter is compared only as growing, since one change in the store may raise it more
        // than once.
        const int before = list.favoritesGeneration();
        const FavoriteTarget target =
            favoriteTargetFromChannel(OrderedJson{{"stream_id", "10"}, {"name", "Ten"}, {"category_id", "1"}});
        // The favourite is added through the manager and not through the list, so the list can
        // learn of it only from the store's notice, which may come later; hence the retrying
        // check.
        QVERIFY(await(world.favorites->addFavoriteItem(target)).ok);
        QTRY_COMPARE(list.favoriteIds(), QSet<QString>{"10"});
        QVERIFY(list.favoritesGeneration() > before);
        QVERIFY(list.isPlayingFavorite());
        QCOMPARE(list.sidebarInputs().favoriteIds, QSet<QString>{"10"});
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so its generated moc source has to be
// included after the class.
KVIO_WIDGET_TEST_MAIN(LivePlayerChannelListTest)
#include "test_live_player_channel_list.moc"
