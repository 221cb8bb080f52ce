// The Live tab's own keys and its entry focus, over a real section (a real
// catalogue on loopback) and the tab's real views, with real key events in an
// active window. The tab bar's entry sits beside the tab; keys the tab leaves
// reach the window, as they would reach the main screen.

#include "live_world.h"

#include "screens/browse/category_search_field.h"
#include "screens/live/live_tab_body.h"
#include "screens/live/live_tab_keys.h"
#include "ui_kit/kit_test_helpers.h"

#include <QKeyEvent>
#include <QLineEdit>

using namespace kvio;
using namespace kvio::test;

namespace {

// The window around the tab: it records the keys that travel out of it.
class Host final : public QWidget {
public:
    QList<QPair<int, Qt::KeyboardModifiers>> passed;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        passed.append({event->key(), event->modifiers()});
    }
};

struct TabWindow {
    LiveWorld world;
    Host host;
    FocusTile* tab = new FocusTile(QStringLiteral("tab_1"), &host);
    LiveTabBody* body = nullptr;

    explicit TabWindow(int bodyWidth = 1600, QSize window = QSize(1920, 1080)) {
        tab->setFocusPolicy(Qt::StrongFocus);
        tab->setGeometry(0, 0, 120, 40);
        body = new LiveTabBody(std::make_unique<LiveSection>(world.inputs(), world.hooks, &world.clock), &host);
        body->setGeometry(0, 50, bodyWidth, window.height() - 50);
        QVERIFY(showActive(host, window));
        tab->setFocus();
        world.settle();
    }
    LiveSection& section() { return body->section(); }
    void answerFirstCategory(int channels) {
        world.rows.answer(QStringLiteral("1"), channelsFrom(100, channels));
        world.settle();
    }
    int positionOf(const QString& id) {
        const UiRows& list = section().categoryState().categories();
        for (int i = 0; i < list.size(); ++i) {
            if (list[i].value(QStringLiteral("id")).toString() == id) {
                return i;
            }
        }
        return -1;
    }
    QLineEdit* input() const { return body->categorySearchInput(); }
    void startTyping() {
        QVERIFY(focusByKey(QStringLiteral("live_search")));
        world.settle();
        key(Qt::Key_Return);
        QVERIFY(input() && input()->hasFocus());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), k, modifiers);
        world.settle();
    }
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        world.settle();
    }
    // The keys that left the tab, modifiers themselves aside.
    QList<int> passedKeys() const {
        QList<int> keys;
        for (const auto& entry : host.passed) {
            if (entry.first != Qt::Key_Control && entry.first != Qt::Key_Alt && entry.first != Qt::Key_Meta) {
                keys << entry.first;
            }
        }
        return keys;
    }
};

} // namespace

class LiveTabKeysTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        resetLiveWorld();
        if (categoriesHidden()) {
            toggleCategoriesHidden();
        }
    }

    // Typing in the category search: text goes to the input alone; a
    // letter held with Control, Alt or Meta types nothing and passes on.
    void typing_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passedOn");
        QTest::newRow("letters") << int(Qt::NoModifier) << "wor" << "wor" << false;
        QTest::newRow("digits and space") << int(Qt::NoModifier) << "4 k" << "4 k" << false;
        QTest::newRow("s types") << int(Qt::NoModifier) << "s" << "s" << false;
        QTest::newRow("Control+S") << int(Qt::ControlModifier) << "s" << "" << true;
        QTest::newRow("Alt+S") << int(Qt::AltModifier) << "s" << "" << true;
        QTest::newRow("Meta+S") << int(Qt::MetaModifier) << "s" << "" << true;
    }
    void typing() {
        QFETCH(int, modifiers);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(bool, passedOn);
        TabWindow w;
        w.answerFirstCategory(3);
        w.startTyping();
        w.host.passed.clear();
        if (modifiers == Qt::NoModifier) {
            w.type(typed);
        } else {
            w.key(Qt::Key_S, Qt::KeyboardModifiers(modifiers));
        }
        QCOMPARE(w.input()->text(), text);
        QCOMPARE(w.section().categoryState().categorySearchText(), text);
        QVERIFY(w.input()->hasFocus());
        QCOMPARE(w.passedKeys(), passedOn ? QList<int>{Qt::Key_S} : QList<int>{});
        w.world.advance(LiveTabKeys::kSearchFocusDelay * 2);
        QCOMPARE(w.input()->text(), text);
        if (text == QLatin1String("wor")) {
            QCOMPARE(w.section().categoryState().categories().size(), 1);
        }
    }

    // Keys that leave the search input, after "news" was typed.
    void search_keys_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inInput");
        QTest::addColumn<bool>("passedOn");
        QTest::newRow("Escape clears and leaves")
            << "news" << int(Qt::Key_Escape) << "live_search" << "" << false << false;
        QTest::newRow("Back leaves, keeps the text")
            << "news" << int(Qt::Key_Back) << "live_search" << "news" << false << false;
        QTest::newRow("Down: the first row") << "news" << int(Qt::Key_Down) << "live_cat_0" << "news" << false << false;
        // Nothing special: the key travels on to the main screen.
        QTest::newRow("Down without categories")
            << "zzz" << int(Qt::Key_Down) << "live_search" << "zzz" << true << true;
        QTest::newRow("Up: the tab bar") << "news" << int(Qt::Key_Up) << "tab_1" << "news" << false << false;
        // Select is the remote's OK: no keyboard to raise here, the input keeps the focus.
        QTest::newRow("Select stays in the input")
            << "news" << int(Qt::Key_Select) << "live_search" << "news" << true << false;
        QTest::newRow("Left stays in the input")
            << "news" << int(Qt::Key_Left) << "live_search" << "news" << true << false;
    }
    void search_keys() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(QString, text);
        QFETCH(bool, inInput);
        QFETCH(bool, passedOn);
        TabWindow w;
        w.answerFirstCategory(3);
        const qsizetype all = w.section().categoryState().categories().size();
        w.startTyping();
        w.type(typed);
        QVERIFY(w.section().categoryState().categories().size() < all);
        w.host.passed.clear();
        w.key(Qt::Key(key));
        QCOMPARE(focusedKey(), focus);
        QCOMPARE(w.input()->hasFocus(), inInput);
        QCOMPARE(w.input()->text(), text);
        QCOMPARE(w.section().categoryState().categorySearchText(), text);
        if (text.isEmpty()) {
            QCOMPARE(w.section().categoryState().categories().size(), all);
        }
        QCOMPARE(w.passedKeys(), passedOn ? QList<int>{key} : QList<int>{});
    }

    // S in the tab outside the input and the category rail (whose rows type
    // into the search): the input takes the focus 100 ms later, and no s is typed.
    void s_focuses_the_search() {
        TabWindow w;
        w.answerFirstCategory(3);
        QVERIFY(focusByKey(QStringLiteral("live_stream_1")));
        w.world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_1"));
        w.key(Qt::Key_S);
        w.world.advance(LiveTabKeys::kSearchFocusDelay - Millis(1));
        QVERIFY(!w.input()->hasFocus());
        w.world.advance(Millis(1));
        QVERIFY(w.input()->hasFocus());
        QCOMPARE(w.input()->text(), QString());
        QVERIFY(w.host.passed.isEmpty());
    }

    // Right on the selected category row.
    void right_on_a_category_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("pending");
        QTest::newRow("preview, channels") << 1600 << 3 << false << "live_stream_0" << "";
        QTest::newRow("preview, none: stays") << 1600 << 0 << false << "live_cat_2" << "";
        QTest::newRow("grid, channels") << 620 << 3 << false << "live_stream_0" << "";
        QTest::newRow("grid, none: stays") << 620 << 0 << false << "live_cat_2" << "";
        QTest::newRow("failed: the retry") << 1600 << 0 << true << "live_retry" << "";
    }
    void right_on_a_category() {
        QFETCH(int, width);
        QFETCH(int, channels);
        QFETCH(bool, failed);
        QFETCH(QString, focus);
        QFETCH(QString, pending);
        TabWindow w(width);
        QCOMPARE(w.section().context().previewLayout(), width >= 640);
        if (failed) {
            w.world.rows.fail(QStringLiteral("1"));
            w.world.settle();
        } else {
            w.answerFirstCategory(channels);
        }
        const int selected = w.positionOf(QStringLiteral("1"));
        QCOMPARE(selected, 2);
        w.section().categoryState().focusLiveCategoryList();
        w.world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("live_cat_2"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), focus);
        QCOMPARE(w.world.pendingFocus(), pending);
    }

    // Escape leaves the channels for the selected category, and the tab
    // for its tab bar entry; the browser back key is left to the app.
    void back_keys_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("passedOn");
        const QSize tall(1920, 1080);
        QTest::newRow("channel row, Escape") << tall << "live_stream_1" << int(Qt::Key_Escape) << "live_cat_2" << false;
        QTest::newRow("category row, Escape") << tall << "live_cat_3" << int(Qt::Key_Escape) << "tab_1" << false;
        QTest::newRow("channel row, browser back")
            << tall << "live_stream_1" << int(Qt::Key_Back) << "live_stream_1" << true;
        QTest::newRow("panel hidden, Escape") << QSize(1200, 480) << "live_stream_1" << int(Qt::Key_Escape) << "tab_1"
                                              << false;
    }
    void back_keys() {
        QFETCH(QSize, window);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(bool, passedOn);
        if (window.height() < 500) {
            toggleCategoriesHidden();
        }
        TabWindow w(window.width(), window);
        w.answerFirstCategory(3);
        QCOMPARE(w.section().panelWidth() > 0, window.height() >= 500);
        QVERIFY(focusByKey(from));
        w.world.settle();
        w.host.passed.clear();
        w.key(Qt::Key(key));
        QCOMPARE(focusedKey(), focus);
        QCOMPARE(w.passedKeys(), passedOn ? QList<int>{key} : QList<int>{});
    }

    // On a short screen the categories toggle is reached by Up from the
    // first channel, shows the panel again with OK, and leads on by key.
    void the_categories_toggle_is_reached_by_keys() {
        toggleCategoriesHidden(); // the panel starts hidden
        TabWindow w(1200, QSize(1200, 480));
        w.answerFirstCategory(3);
        QCOMPARE(w.section().panelWidth(), 0.0);
        QVERIFY(focusByKey(QStringLiteral("live_stream_1")));
        w.world.settle();
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_categories_toggle"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Return);
        w.world.settle();
        QVERIFY(w.section().panelWidth() > 0);
        QCOMPARE(focusedKey(), QStringLiteral("live_categories_toggle"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("live_cat_2"));
        QVERIFY(focusByKey(QStringLiteral("live_categories_toggle")));
        w.world.settle();
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("tab_1"));
        toggleCategoriesHidden(); // as other tests expect it
    }

    // OK previews the row; the focus stays on it, so Escape still steps out.
    void ok_keeps_the_focus_on_the_row() {
        TabWindow w;
        w.answerFirstCategory(3);
        QVERIFY(focusByKey(QStringLiteral("live_stream_1")));
        w.world.settle();
        w.key(Qt::Key_Return);
        w.world.advance(Millis(500));
        QVERIFY(w.section().previewState().previewChannel().has_value());
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_1"));
        w.key(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("live_cat_2"));
    }

    // What the main screen's switch to the tab focuses.
    void entry_focus_data() {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("focus");
        QTest::newRow("the selected category") << true << 3 << true << "live_cat_2";
        QTest::newRow("no panel: the channel") << false << 3 << true << "live_stream_0";
        QTest::newRow("no panel, no channels") << false << 0 << false << "tab_1";
    }
    void entry_focus() {
        QFETCH(bool, panel);
        QFETCH(int, channels);
        QFETCH(bool, answer);
        QFETCH(QString, focus);
        if (!panel) {
            toggleCategoriesHidden();
        }
        const QSize window = panel ? QSize(1920, 1080) : QSize(1200, 480);
        TabWindow w(window.width(), window);
        w.answerFirstCategory(channels);
        w.tab->setFocus();
        w.world.settle();
        QCOMPARE(w.body->focusLiveSectionEntry(), answer);
        w.world.settle();
        if (!answer) {
            // The main screen falls back to the category list's focus.
            QVERIFY(focusLiveTabCategoryList(w.body));
            w.world.settle();
        }
        QCOMPARE(focusedKey(), focus);
    }
};

KVIO_WIDGET_TEST_MAIN(LiveTabKeysTest)
#include "test_live_tab_keys.moc"
