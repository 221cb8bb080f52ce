// The Live tab plugged into a real main screen: its body on tab 1, the
// screen's entry focus landing in the category panel, and search's
// category selection reaching the section.

#include "screens/main/main_screen_window.h"

#include "screens/live/live_tab_body.h"

using namespace kvio;
using namespace kvio::test;

// Both the focus check and the category check go through the screen's own objects: the body comes
// from tabBody(1) and the category choice goes through sections(), so the wiring is tested along
// with the section.
class LiveOnMainScreenTest : public QObject {
    Q_OBJECT

private slots:
    void theLiveTabIsPluggedIn() {
        resetMainStateWorld();
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) { c.live = categoriesNamed({"News", "Sport", "Kids"}); };
        installLiveSections(w.sections);
        w.open();
        QVERIFY(focusByKey(QStringLiteral("tab_1")));
        w.changeTab(1);
        auto* body = qobject_cast<LiveTabBody*>(w.screen->tabBody(1));
        QVERIFY(body);
        QVERIFY(body->section().isOpen());
        LiveSection& section = body->section();
        // 200 ms after the switch the selected category's row has the focus.
        const int selected =
            int(std::find_if(section.categoryState().categories().begin(), section.categoryState().categories().end(),
                             [&](const UiRow& row) {
                                 // The optional is tested before it is dereferenced, because
                                 // reading an empty one is undefined behaviour.
                                 return section.channelState().selectedCategoryId() &&
                                        row.value("id").toString() == *section.channelState().selectedCategoryId();
                             }) -
                section.categoryState().categories().begin());
        // The focus key carries the row's position, not the category's id. If no row matched, the
        // index equals the list's size, one past the last row's position.
        QCOMPARE(focusedKey(), QStringLiteral("live_cat_%1").arg(selected));

        // The id is looked up by title, so the test does not depend on how categoriesNamed numbers
        // its rows.
        QString sportId;
        for (const UiRow& row : section.categoryState().categories()) {
            if (row.value("title").toString() == QLatin1String("Sport")) {
                sportId = row.value("id").toString();
            }
        }
        QVERIFY(!sportId.isEmpty());
        // An unset hook ends the test here, before the next line would call it.
        QVERIFY(w.screen->sections().selectLiveCategory);
        w.screen->sections().selectLiveCategory(body, sportId, QStringLiteral("Sport"));
        w.settle();
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>(sportId));
        QVERIFY(w.screen->sections().refreshSelectedLiveCategory);
    }
};

KVIO_WIDGET_TEST_MAIN(LiveOnMainScreenTest)
#include "test_live_on_main_screen.moc"
