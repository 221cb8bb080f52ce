/*
 * Runs the live section over a real MainScreenState from a fixture, with the catalogue's channel
 * rows set by the test. The first test builds the section itself and forwards the state's change
 * signal into it; the other two build the tab body, which brings its own section made over the
 * same state. Category choices, favourites and the panel flag travel between section and state,
 * and the tests read both ends. The section has to be shown before its lists can be read, and the
 * tests settle the fixture before they check what a choice led to.
 */
#include "core/ui_texts.h"
#include "screens/live/live_section.h"
#include "screens/live/live_tab_body.h"
#include "support/favorite_targets.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"

#include "screens/main/main_state_fixture.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// The Live tab over the main screen's own state, wired as the main screen
// wires it: the inputs come from the state and follow its changes.
class LiveOnMainStateTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. The settings are loaded before the language is
    // written, and the texts compared later go through translate().
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() { resetMainStateWorld(); }

    void theTabBrowsesCategoriesAndFavouritesOfTheMainScreen() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(1);
        // One answer serves each category: both "1" and "2" show these two rows below. The ids 5
        // and 6 return as the last part of the stream addresses.
        auto items = std::make_shared<RowVector>();
        items->append(makeRow({{"stream_id", 5}, {"name", "Five"}}));
        items->append(makeRow({{"stream_id", 6}, {"name", "Six"}}));
        fx.catalog->items.value = items;

        LiveSectionHooks hooks;
        QStringList toasts;
        hooks.toast = [&toasts](const QString& text, KvToastTone) { toasts << text; };
        LiveSection section(liveSectionInputsOf(*fx.state), hooks, &fx.clock);
        // The section is the connection's context object, so the connection ends with it and the
        // lambda cannot run on a destroyed section.
        QObject::connect(fx.state.get(), &MainScreenState::changed, &section,
                         [&] { section.replaceInputs(liveSectionInputsOf(*fx.state)); });
        section.firstShown();
        fx.settle();
        // Two rows stand ahead of the catalogue's own categories: index 0 selects the favourites
        // and index 3 selects "2", so category "1" sits at index 2.
        QCOMPARE(section.categoryState().categories().size(), 4);
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("1"));
        QCOMPARE(fx.catalog->itemRequests, QStringList{"live:1"});
        QCOMPARE(section.channelState().channels().size(), 2);
        QCOMPARE(section.channelState().channels()[0].value("streamUrl").toString(),
                 QStringLiteral("http://line.test/u/p/5"));
        QCOMPARE(section.previewState().previewStreamUrl(section.channelState().channels()[1]),
                 std::optional<QString>("http://line.test/u/p/6"));

        // The favourites come back from the main screen as the tab's selected item.
        await(fx.state->favorites()->addFavoriteItem(target("live", "44", QString("Channel 44"))));
        // The new favourite reaches the section by way of the state's change signal and
        // replaceInputs, so the check polls instead of reading once.
        QTRY_VERIFY(section.favoritesState().favoriteIds().contains("44"));
        section.categoryState().onLiveCategoryRowSelected(0);
        fx.settle();
        QTRY_COMPARE(section.channelState().channels().size(), 1);
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("favorites_live"));
        QCOMPARE(section.channelState().channels()[0].value("streamUrl").toString(),
                 QStringLiteral("http://line.test/u/p/44"));
        // The favourites title carries the number of channels, here one, after the translated
        // name.
        QCOMPARE(section.channelState().selectedCategoryTitle(),
                 std::optional<QString>(translate(u"menu.favorites") + " (1)"));

        // Another category: the main screen drops its favourites selection.
        section.categoryState().onLiveCategoryRowSelected(3);
        fx.settle();
        QVERIFY(!fx.state->content().selectedCategory());
        // The visit to the favourites added no entry between the two requests, so their rows did
        // not come from a live category request.
        QCOMPARE(fx.catalog->itemRequests, (QStringList{"live:1", "live:2"}));
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("2"));
        QCOMPARE(section.channelState().channels().size(), 2);
        QVERIFY(toasts.isEmpty());
        section.close();
    }

    // The panel hidden on a short screen stays hidden when the main screen
    // builds the tab's body again, and the new body's chips take new keys.
    void aRebuiltBodyKeepsTheScreensPanelFlag() {
        MainStateFixture fx;
        fx.start();
        QWidget page;
        auto* first = new LiveTabBody(*fx.state, &page);
        // The key is copied out now because the first body is deleted before the comparison.
        const QString firstChip = first->section().chipKey(0);
        QVERIFY(!first->section().tabs().categoriesHidden());
        // The toggle returns the new state: false before the call, true for hidden after it.
        QVERIFY(first->section().tabs().toggleCategoriesHidden());
        delete first;
        auto* again = new LiveTabBody(*fx.state, &page);
        QVERIFY(again->section().tabs().categoriesHidden());
        QVERIFY(again->section().chipKey(0) != firstChip);
        // The flag lives in the state's browseTabs object, which each body's section shares
        // instead of owning a copy. That is why it outlives the deleted body, while the chip keys
        // do not.
        QCOMPARE(again->section().tabsShared(), fx.state->browseTabs());
        delete again;
    }

    void theBodyStartsWhenShownAndOpensThePlayersPage() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(1);
        auto items = std::make_shared<RowVector>();
        items->append(makeRow({{"stream_id", 5}, {"name", "Five"}}));
        fx.catalog->items.value = items;
        AppNavigator navigator;
        navigator.resize(1280, 720);
        auto* page = new QWidget;
        navigator.pushRoute(page);
        auto* body = new LiveTabBody(*fx.state, page);
        body->resize(1280, 720);
        // Building the body does not open its section. The navigator is still hidden here, and
        // showing it below is what starts the section.
        QVERIFY(!body->section().isOpen());
        navigator.show();
        fx.settle();
        QVERIFY(body->section().isOpen());
        QCOMPARE(body->section().channelState().channels().size(), 1);

        // The grid's OK: the plain page standing in for the live player, without a preview.
        body->section().previewState().openChannelWithoutPreview(body->section().channelState().channels()[0]);
        // The pushed page keeps its arguments as a map, so the test can read what the player would
        // receive without running one.
        const QVariantMap opened = standInScreenArguments(navigator.topRoute()->content());
        QCOMPARE(opened.value("screen").toString(), QStringLiteral("LivePlayerScreen"));
        QCOMPARE(opened.value("streamUrl").toString(), QStringLiteral("http://line.test/u/p/5"));
        QCOMPARE(opened.value("initialCategoryId").toString(), QStringLiteral("1"));
        QCOMPARE(opened.value("categoryCount").toInt(), 3);
        QVERIFY(!opened.value("hasPreview").toBool());
        navigator.pop();
        fx.settle();
        // The opening flag stays up while the player's page is on the stack and is checked only
        // after the pop has settled.
        QVERIFY(!body->section().previewState().openingChannel());

        // New inputs from the main screen reach the section.
        fx.state->content().applyCategoryLists(categoriesNamed({"News", "Sport", "Kids"}), {}, {});
        // The test built this body itself, so it also makes the update call. The inputs passed are
        // empty, yet three categories plus the two leading rows give five, so the lists are read
        // from the state.
        liveMainTabSection().update(body, TabBodyInputs{});
        QCOMPARE(body->section().categoryState().categories().size(), 5);
        QVERIFY(focusLiveTabCategoryList(body));
        // Index 2 is the first catalogue category after the two leading rows. With no pending key
        // left, the focus was really placed and not just asked for.
        QCOMPARE(FocusRegistry::instance().lastFocusedKey(), std::optional<QString>("live_cat_2"));
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::nullopt);
        // A widget that is not a live tab body is refused with false.
        QVERIFY(!focusLiveTabCategoryList(page));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveOnMainStateTest)
#include "test_live_on_main_state.moc"
