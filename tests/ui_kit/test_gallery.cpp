/*
 * Renders one page holding the kit's controls to PNG files, once for each mix of language, window
 * size and focused control. Each data row resets the focus registry, sets the language, shows a
 * window of fixed size and only then builds the page, because texts and scaled sizes are read
 * during construction. The row then focuses one control, lets the look settle, grabs the window
 * and saves the image under a name made from the row's values. The checks cover the save, the
 * pixel size and one background pixel; the finer look of the controls is not asserted.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/marquee_text.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/selection_tick.h"
#include "ui_kit/toggle_switch.h"
#include "ui_kit/tv_form_field.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {

// Takes the value as QJsonValue, so the same helper writes both the bool and the string settings
// used here, and waits until the write is done.
void setSetting(const QString& key, QJsonValue value) {
    await(SettingsStore::instance().writeSetting(key, std::move(value)));
}

// A coroutine that ends at once. Passing it as the action makes a button an enabled one, while a
// press would have no effect on the page.
QCoro::Task<> nothing() {
    co_return;
}

// Controls size themselves from the window they stand in, so they are made
// inside it.
template <typename W> W* sized(W* w) {
    // Hands back the same pointer with its concrete type, so a call can stand inside addWidget()
    // without a cast.
    return w;
}

// Every control of the kit on one settings-like page, built for the window
// size at hand (sizes follow the 1920 x 1080 design).
QWidget* galleryPage(QWidget* window) {
    // The scale is taken from the window because the body below has no parent yet. Lengths are
    // multiplied by it and cut to whole pixels, so a gap of 14 at a scale of 0.5 becomes 7.
    const double s = uiScaleOf(window);
    auto* body = new QWidget();
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(int(40 * s));

    auto* menu = new QVBoxLayout();
    menu->setSpacing(int(14 * s));
    // The tile starts as a child of the window, so it has a window to read while it is
    // constructed. It moves to the body once this column is added to the body's layout.
    auto tile = [&](MenuTileConfig config) {
        auto* t = new MenuTile(std::move(config), window);
        menu->addWidget(sized(t));
    };
    tile({.focusKey = QStringLiteral("gal_language"),
          .title = translate(u"settings.language"),
          .icon = KitIcon::settings,
          .value = translate(u"common.device_language"),
          .onSelect = [] {},
          .chevron = true});
    // This tile and the next show the two toggle states, on and off. Neither asks for a chevron.
    tile({.focusKey = QStringLiteral("gal_motion"),
          .title = translate(u"settings.reduce_motion"),
          .toggle = true,
          .onSelect = [] {}});
    tile({.focusKey = QStringLiteral("gal_continue"),
          .title = translate(u"settings.continue_watching"),
          .subtitle = translate(u"settings.continue_watching_sub"),
          .toggle = false,
          .onSelect = [] {}});
    tile({.focusKey = QStringLiteral("gal_playback"),
          .title = translate(u"settings.playback"),
          .subtitle = translate(u"settings.playback_sub"),
          .icon = KitIcon::movie,
          .onSelect = [] {},
          .chevron = true,
          .largeIcon = true});
    tile({.focusKey = QStringLiteral("gal_pin_off"),
          .title = translate(u"settings.pin_off"),
          .icon = KitIcon::error,
          .onSelect = [] {},
          .danger = true});
    // The stretch takes up the spare height, so the tiles stay packed at the top.
    menu->addStretch();
    // The factors 5 here and 6 for the side column share the width as 5/11 and 6/11.
    columns->addLayout(menu, 5);

    auto* side = new QVBoxLayout();
    side->setSpacing(int(24 * s));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(int(20 * s));
    // These buttons are created without a parent and get one from the layout, unlike the tiles,
    // which are given the window.
    auto button = [&](FocusButtonConfig config) { buttons->addWidget(sized(new FocusButton(std::move(config)))); };
    button({.focusKey = QStringLiteral("gal_ok"),
            .label = translate(u"common.ok"),
            .icon = KitIcon::check,
            .action = nothing});
    button({.focusKey = QStringLiteral("gal_cancel"),
            .label = translate(u"common.cancel"),
            .action = nothing,
            .tone = KvTone::secondary});
    button({.focusKey = QStringLiteral("gal_retry"),
            .label = translate(u"common.retry"),
            .action = nothing,
            .tone = KvTone::quiet});
    buttons->addStretch();
    side->addLayout(buttons);

    auto* more = new QHBoxLayout();
    more->setSpacing(int(20 * s));
    more->addWidget(sized(new FocusButton({.focusKey = QStringLiteral("gal_clear"),
                                           .label = translate(u"settings.clear_images"),
                                           .action = nothing,
                                           .tone = KvTone::danger})));
    // Shows the disabled look: no action is set, which is what disables a FocusButton.
    more->addWidget(sized(
        new FocusButton({.focusKey = QStringLiteral("gal_disabled"), .label = translate(u"login.sign_in_button")})));
    more->addStretch();
    side->addLayout(more);

    auto* icons = new QHBoxLayout();
    icons->setSpacing(int(24 * s));
    icons->addWidget(new DetailBackButton(QStringLiteral("gal_back"), nothing));
    icons->addWidget(
        new FocusIconButton(QStringLiteral("gal_search"), KitIcon::search, QStringLiteral("Search"), nothing));
    icons->addWidget(new SelectionTick(44 * s, true));
    icons->addWidget(new SelectionTick(44 * s, false));
    auto* toggle = new ToggleSwitch(true);
    // The switch gets a fixed size, so the row layout cannot stretch it. toSize() rounds to the
    // nearest pixel, whereas the int() casts around it cut the fraction off.
    toggle->setFixedSize(ToggleSwitch::designSize(s).toSize());
    icons->addWidget(toggle);
    icons->addStretch();
    side->addLayout(icons);

    // Its focus key is one of the four that render() visits, and the only one there that belongs
    // to a text field.
    auto* user = new TvFormField({.focusKey = QStringLiteral("gal_user"),
                                  .label = translate(u"login.username"),
                                  .hint = translate(u"login.username"),
                                  .icon = KitIcon::search});
    side->addWidget(sized(user));
    auto* password = new TvFormField(
        {.focusKey = QStringLiteral("gal_password"), .label = translate(u"login.password"), .obscure = true});
    // Filled in so that the obscured form of a text is drawn and not just an empty field.
    password->setText(QStringLiteral("secret-pass"));
    side->addWidget(sized(password));

    auto* posters = new QHBoxLayout();
    posters->setSpacing(int(20 * s));
    // One size serves all three posters, 140 x 190 in design units, so they line up whatever each
    // of them draws.
    const QSize poster(int(140 * s), int(190 * s));
    auto* p1 = new PosterPlaceholder(translate(u"home.kind_movie"), KitIcon::movie);
    p1->setFixedSize(poster);
    auto* p2 = new PosterImage(QString(), translate(u"home.kind_series"), KitIcon::series);
    p2->setFixedSize(poster);
    auto* p3 = new PosterPlaceholder(QString(), KitIcon::live);
    p3->setFixedSize(poster);
    posters->addWidget(p1);
    posters->addWidget(p2);
    posters->addWidget(p3);
    posters->addStretch();
    side->addLayout(posters);

    auto* marquee = new MarqueeText(translate(u"home.stale_offline"), captionTextStyle(window));
    side->addWidget(sized(marquee));
    side->addStretch();
    columns->addLayout(side, 6);
    return body;
}

} // namespace

// Holds the target folder for the whole run and one data-driven test. Since the window and page
// are local to render(), each shot starts from newly built widgets.
class GalleryTest : public QObject {
    Q_OBJECT

    QString m_folder;

private slots:
    void initTestCase() {
        m_folder = galleryFolder();
        // Paint-only animations jump, so every shot shows its final look.
        setSetting(QStringLiteral("reduce_motion"), true);
        // Installed before the first row, since render() sets the mode on the tracker directly.
        installInputModeTracker();
    }
    // Puts the setting back to false, so the value chosen for the shots does not outlast this
    // class.
    void cleanupTestCase() { setSetting(QStringLiteral("reduce_motion"), false); }

    void render_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("focusKey");
        // Two languages, two sizes and four keys give 16 rows. The row name comes from the same
        // three values as the file name, so a failed row can be matched to its image.
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                for (const char* key : {"gal_language", "gal_ok", "gal_cancel", "gal_user"}) {
                    const QString name = galleryShotName(language, size, key);
                    QTest::newRow(qPrintable(name))
                        << QString::fromLatin1(language) << size << QString::fromLatin1(key);
                }
            }
        }
    }
    void render() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, focusKey);
        // The same focus keys are registered again by each row's page, so entries of the previous
        // page have to go first.
        FocusRegistry::instance().resetForTests();
        // Must come before the page is built: translate() is called while the widgets are created,
        // and they are given finished strings.
        setSetting(QStringLiteral("ui_language"), language);
        // No key is pressed in this test, so keyboard steering is switched on by hand; the key
        // hints depend on it.
        InputModeTracker::instance().setKeyboardNavigation(true);

        QWidget window;
        window.setFixedSize(size);
        // Shown at its final size before galleryPage() runs, because the page takes its scale from
        // this window.
        QVERIFY(showActive(window, size));
        ScreenFrameConfig config;
        config.title = translate(u"settings.title");
        config.subtitle = translate(u"settings.general_sub");
        config.headerAction = new FocusButton({.focusKey = QStringLiteral("gal_save"),
                                               .label = translate(u"common.save"),
                                               .action = nothing,
                                               .tone = KvTone::secondary});
        config.body = galleryPage(&window);
        config.keyHints = {{translate(u"hint.key_ok"), translate(u"hint.select")},
                           {translate(u"hint.key_ok_long"), translate(u"hint.options")},
                           {translate(u"hint.key_back"), translate(u"hint.back")}};
        auto* frame = new ScreenFrame(config, &window);
        frame->setGeometry(window.rect());
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        frame->show();
        flushEvents();
        if (focusKey == QStringLiteral("gal_user")) {
            // Text fields are reached through their own node, not focusByKey(). The check comes
            // first because the next line dereferences the result, and a failed QVERIFY leaves the
            // function.
            QVERIFY(formFieldNode(focusKey));
            formFieldNode(focusKey)->setFocus();
        } else {
            QVERIFY(focusByKey(focusKey));
        }
        flushEvents();
        QTest::qWait(20); // the focus look starts on real time

        const QImage shot = window.grab().toImage();
        // The two-argument arg() fills %1 and %2 in one step, and each later call fills the lowest
        // place left. A row may give <folder>/en-1920x1080-gal_ok.png.
        const QString path = QStringLiteral("%1/%2-%3x%4-%5.png")
                                 .arg(m_folder, language)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(focusKey);
        QVERIFY(shot.save(path));
        // The grab is in device pixels: a 960 x 600 window at a ratio of 2 must give an image of
        // 1920 x 1200.
        QCOMPARE(shot.size(), size * shot.devicePixelRatio());
        // The page is the dark theme's background, not a blank grab.
        QCOMPARE(shot.pixelColor(2, 2), palette::kPageBackground);
    }
};

// The generated moc code follows here because the test class is declared in this .cpp file.
KVIO_WIDGET_TEST_MAIN(GalleryTest)
#include "test_gallery.moc"
