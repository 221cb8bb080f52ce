/*
 * Renders the kit's dialogs, choice sheet, toast, PIN pad, poster grid and device panel to PNG
 * files, one per language, size and scene. Each data row builds a navigator with a base screen,
 * opens the scene's modal on top if it has one, waits for the look to settle and grabs the whole
 * navigator. Modal calls are started as tasks and left unanswered, because waiting for an answer
 * would block before the shot. Afterwards the row hides the toast and pops back to the base route,
 * so nothing it opened reaches the next row.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/choice_sheet.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/pin_flows.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/toast.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

using namespace kvio;
using namespace kvio::test;

namespace {

// Waits for the write, so the screens built afterwards already see the new language or motion
// setting.
void setSetting(const QString& key, QJsonValue value) {
    await(SettingsStore::instance().writeSetting(key, std::move(value)));
}

// Builds ten made-up titles that cover the awkward cases as well: one name is empty and one is too
// long for a single line.
QList<QVariantMap> galleryItems() {
    const char* names[] = {"Northern Lights",
                           "The Long Road Home",
                           "",
                           "Midnight Harbour",
                           "Paper Kites",
                           "A Very Long Title That Does Not Fit On One Line",
                           "Ember",
                           "Salt and Stone",
                           "Glass Garden",
                           "Quiet Hours"};
    QList<QVariantMap> items;
    // The bound has to match the length of names, which is a plain array without a range check.
    // Years run from 2010 to 2019.
    for (int i = 0; i < 10; ++i) {
        QVariantMap item{{QStringLiteral("name"), QString::fromUtf8(names[i])}, {QStringLiteral("year"), 2010 + i}};
        // Items 2, 5 and 8 get no rating, so the grid is also drawn for entries lacking one. The
        // others rise by 0.35 per index, for example 6.35 for item 1 and 9.15 for item 9.
        if (i % 3 != 2) {
            item.insert(QStringLiteral("rating"), 6.0 + i * 0.35);
        }
        items.append(item);
    }
    return items;
}

// The grid scene: a poster grid of two rows under a sort button.
QWidget* gridScene(FocusGridController* controller) {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    // Has no action, as only its look and its focus key matter here. The grid names that same key
    // as its upKey, so the two strings must stay equal.
    auto* sort = new FocusButton({.focusKey = QStringLiteral("movies_sort"),
                                  .label = translate(u"sort.button", {{QStringLiteral("name"), translate(u"sort.az")}}),
                                  .tone = KvTone::secondary});
    layout->addWidget(sort, 0, Qt::AlignLeft);
    // Ten items in five columns fill exactly two rows. The layout stretch of 1 gives the grid the
    // height that the sort button, with 0, does not claim.
    layout->addWidget(new ContentGrid({.controller = controller,
                                       .items = galleryItems(),
                                       .columns = 5,
                                       .upKey = QStringLiteral("movies_sort"),
                                       .posterBuilder = [](const QVariantMap& item, int) -> QWidget* {
                                           return new PosterPlaceholder(displayTitleOf(item), KitIcon::movie);
                                       },
                                       .badgeBuilder = [](const QVariantMap& item) -> QWidget* {
                                           // Only the item from 2011, the second one, gets a
                                           // badge. Returning nullptr stands for no badge on the
                                           // others.
                                           return item.value(QStringLiteral("year")).toInt() == 2011
                                                      ? new LiveBadge(16, true)
                                                      : nullptr;
                                       }}),
                      1);
    return page;
}

// Ends at once and only serves to give the panel buttons an action.
QCoro::Task<> nothing() {
    co_return;
}

// Builds a panel page whose buttons name each other as neighbours by key: the first two point up
// to the back button and sideways to one another, and the back button points down to the first.
// Renaming a key means changing it wherever it is named as a neighbour.
QWidget* panelScene() {
    auto* body = new QWidget();
    auto* row = new QHBoxLayout(body);
    row->setSpacing(12);
    row->addWidget(new PanelButton({.key = QStringLiteral("btn_dev_key"),
                                    .label = translate(u"dev.show_key"),
                                    .icon = KitIcon::search,
                                    .action = nothing,
                                    .up = QStringLiteral("btn_dev_back"),
                                    .right = QStringLiteral("btn_dev_recover"),
                                    .autofocus = true}));
    row->addWidget(new PanelButton({.key = QStringLiteral("btn_dev_recover"),
                                    .label = translate(u"dev.recover"),
                                    .action = nothing,
                                    .up = QStringLiteral("btn_dev_back"),
                                    .left = QStringLiteral("btn_dev_key")}));
    row->addWidget(new PanelButton({.key = QStringLiteral("btn_dev_register"),
                                    .label = translate(u"dev.register"),
                                    .action = nothing,
                                    .primary = true}));
    // The busy look is set through the config, so it can be drawn without an action actually
    // running.
    row->addWidget(new PanelButton({.key = QStringLiteral("btn_dev_signout"),
                                    .label = translate(u"dev.remove_tv"),
                                    .action = nothing,
                                    .busy = true}));
    row->addWidget(new PanelBadge(QStringLiteral("MAC"), palette::kAccent), 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The extra column with a stretch below the row keeps the buttons at the top of the page and
    // not spread over its height.
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    v->addWidget(body);
    v->addStretch(1);
    auto* page = new PanelPage(
        {.title = translate(u"pl.this_device"),
         .subtitle = translate(u"dev.sub"),
         .body = column,
         .backButton = new PanelBackButton(
             {.focusKey = QStringLiteral("btn_dev_back"), .action = [] {}, .downKey = QStringLiteral("btn_dev_key")})});
    return new PanelPageFrame(page);
}

} // namespace

// Each row creates its own navigator and screen in render(); only the output folder is kept
// between rows.
class GalleryModalsTest : public QObject {
    Q_OBJECT

    QString m_folder;

private slots:
    void initTestCase() {
        m_folder = galleryFolder();
        // Shortens the animations for the whole run, which is why a wait of 20 ms in render() is
        // enough before the shot.
        setSetting(QStringLiteral("reduce_motion"), true);
        installInputModeTracker();
    }
    void cleanupTestCase() { setSetting(QStringLiteral("reduce_motion"), false); }

    void render_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("scene");
        // Two languages, two sizes and seven scenes give 28 rows, each named after the values that
        // also form its file name.
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                for (const char* scene : {"confirm", "ok", "sheet", "toast", "pin", "grid", "panel"}) {
                    const QString name = galleryShotName(language, size, scene);
                    QTest::newRow(qPrintable(name))
                        << QString::fromLatin1(language) << size << QString::fromLatin1(scene);
                }
            }
        }
    }
    void render() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, scene);
        FocusRegistry::instance().resetForTests();
        // The sheet scene never picks an option, so a sheet left pending by an earlier row is
        // dropped before this row opens anything.
        dismissPendingChoiceSheets();
        // Set before the screens and dialogs are created, since their texts are translated at that
        // moment.
        setSetting(QStringLiteral("ui_language"), language);
        InputModeTracker::instance().setKeyboardNavigation(true);

        AppNavigator navigator;
        // Each row has a new navigator, so the shared key is pointed at it before a route is
        // pushed or a modal opened.
        appNavigatorKey().attach(&navigator);
        navigator.setFixedSize(size);
        FocusGridController controller(QStringLiteral("movies"));
        // Only the panel scene has its own base screen; the modal and toast scenes are drawn over
        // the poster grid.
        QWidget* screen = scene == QStringLiteral("grid")    ? gridScene(&controller)
                          : scene == QStringLiteral("panel") ? panelScene()
                                                             : gridScene(&controller);
        navigator.pushRoute(screen, QStringLiteral("/"));
        QVERIFY(showActive(navigator, size));
        pump();

        // Declared outside the branches so that the outcome of a started task is still held while
        // the shot is taken and the routes are popped. The values are not read, as only the
        // picture matters.
        std::shared_ptr<Outcome<bool>> answer;
        std::shared_ptr<Outcome<std::optional<QVariant>>> choice;
        if (scene == QStringLiteral("confirm")) {
            // startTask() is used and not await(), because nobody answers the dialog and the test
            // has to go on while it is open.
            answer = startTask(showConfirmDialog(screen, {.confirmLabel = translate(u"pl.remove_confirm"),
                                                          .id = QStringLiteral("remove"),
                                                          .title = translate(u"dev.remove_title"),
                                                          .message = translate(u"dev.remove_message"),
                                                          .danger = true}));
        } else if (scene == QStringLiteral("ok")) {
            answer = startTask(showOkDialog(screen, QStringLiteral("info"), translate(u"exit.title"),
                                            translate(u"pin.locked_message")));
        } else if (scene == QStringLiteral("sheet")) {
            const ChoiceOptions options{{QStringLiteral("recent"), translate(u"sort.recent")},
                                        {QStringLiteral("az"), translate(u"sort.az")},
                                        {QStringLiteral("za"), translate(u"sort.za")},
                                        {QStringLiteral("year"), translate(u"sort.year")},
                                        {QStringLiteral("rating"), translate(u"sort.rating")}};
            // The key "az" is passed as the current choice, so the sheet is drawn with one of its
            // five options already chosen.
            choice = startTask(showChoiceSheet(screen, translate(u"sort.title"), options, QStringLiteral("az"),
                                               QStringLiteral("sort")));
        } else if (scene == QStringLiteral("pin")) {
            // The modal queue calls the builder with the close callback, which is handed on to the
            // PIN pad so that the pad can end its own modal.
            auto builder = [](ModalClose close) {
                return buildPinPadDialog(translate(u"pin.enter"), translate(u"pin.locked_message"),
                                         translate(u"pin.wrong"), close);
            };
            startTask(showQueuedModal(screen, builder, QStringLiteral("pin_pad")));
        } else if (scene == QStringLiteral("toast")) {
            showToast(translate(u"pin.wrong"), KvToastTone::error);
        } else if (scene == QStringLiteral("grid")) {
            // The grid scene opens nothing on top; instead a grid cell is focused, so the shot
            // shows the focused look.
            QVERIFY(focusByKey(QStringLiteral("movies_content_1")));
        }
        // The first pump lets the started task put its modal on screen, the wait covers its
        // shortened animation, and the second pump handles what that animation leaves behind.
        pump();
        QTest::qWait(20); // the shortened (reduced-motion) animations end on real time
        pump();

        // Grabs the navigator and not just the base screen, so that what was opened on top is in
        // the picture.
        const QImage shot = navigator.grab().toImage();
        const QString path = QStringLiteral("%1/%2-%3x%4-%5.png")
                                 .arg(m_folder, language)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(scene);
        QVERIFY(shot.save(path));
        QCOMPARE(shot.size(), size * shot.devicePixelRatio());
        // Hides the toast, then pops down to the base route; the loop does nothing when only that
        // one is left. The last pump lets the closing work run while the navigator still exists.
        hideToast();
        while (navigator.routes().size() > 1) {
            navigator.pop();
        }
        pump();
    }
};

// The moc include has to stay below the class, because the generated code refers to its full
// definition.
KVIO_WIDGET_TEST_MAIN(GalleryModalsTest)
#include "test_gallery_modals.moc"
