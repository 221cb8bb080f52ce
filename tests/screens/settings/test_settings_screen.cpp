// The settings page's rail, rows and option sheets, with real keys.

#include "screens/settings/settings_world.h"

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

// Each test builds its own SettingsWorld, moves through the page and checks the focused key, the
// screen's state or the stored setting. Keys are numbered from 0: set_rail_N for a section,
// set_row_N for an action row of the shown section, opt_N for an option in a sheet. A set_row
// number therefore means something else in each section.
class TestSettingsScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestEnvironment(); }
    // Runs before every test and every data row. The focus registry is shared by the whole process
    // and the keys repeat from test to test, so a leftover entry could answer a lookup meant for
    // the new page.
    void init() { focusRegistry().resetForTests(); }

    // Down walks the rail and the body follows at each step; OK goes to the
    // first action row, Left comes back to the shown section's entry.
    void railWalk() {
        SettingsWorld w;
        w.open();
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_0"));
        // There are seven sections, 0 to 6. Focus and selectedSection are compared at each step,
        // so the body may not lag behind the rail.
        for (int i = 1; i < 7; ++i) {
            w.key(Qt::Key_Down);
            QCOMPARE(focusedKey(), QStringLiteral("set_rail_%1").arg(i));
            QCOMPARE(w.screen->state().selectedSection, i);
        }
        // The rail does not wrap: Down on the last entry stays on 6. Four steps up from there give
        // 6 - 4 = 2.
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_6"));
        w.key(Qt::Key_Up, 4);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_2"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_2"));
        w.ok();
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.audio_lang"));
        w.key(Qt::Key_Down, 2);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_2"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_2"));
        // Left goes from row 2 to rail entry 2 because section 2 is shown. The return target is
        // the section, whatever row was focused.
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_2"));
        // Without a playlist, Up from the first row stays.
        w.ok();
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
    }

    // With an active playlist its name is the header button, reached from
    // the first row with Up; Down goes back to it.
    void playlistButton() {
        SettingsWorld w;
        w.addPlaylist(QStringLiteral("Family TV"));
        w.open();
        // The name reaches the state some time after opening, so the test waits for it. Pressing
        // Up earlier could find no header button and leave the focus on the first row.
        QTRY_COMPARE(w.screen->state().playlistName, QStringLiteral("Family TV"));
        w.settle();
        w.ok();
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("set_playlist"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
    }

    // Information rows carry no number: the first action row of Storage is
    // the clearing of images, and the rows after a running refresh move up.
    void numberingSkipsInformationAndTheRunningRefresh() {
        SettingsWorld w;
        // The gate holds the refresh open: the coroutine stays suspended until setValue, which
        // lets the test look at the page while the refresh runs. The lambda's capture lives in the
        // closure and not in the coroutine frame, so the closure has to outlive the suspended
        // call.
        auto gate = makeAsyncState<bool>();
        w.args.refreshContentManually = [gate]() -> QCoro::Task<bool> { co_return co_await awaitState(gate); };
        w.open();
        w.toSection(5);
        w.ok();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.clear_images"));
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_2")), translate(u"settings.clear_history"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_1"));
        w.ok();
        QVERIFY(w.screen->state().refreshing);
        // At rest the action rows are images 0, refresh 1, history 2. The running refresh loses
        // its number, so history moves from 2 to 1 and key 2 disappears.
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_1")), translate(u"settings.clear_history"));
        QVERIFY(!focusRegistry().hasFocusKey(QStringLiteral("set_row_2")));
        // The refresh row is still in the section, showing the loading text. It is looked up by
        // title because it has no number now.
        QCOMPARE(w.valueOf(5, translate(u"settings.refresh_catalog")), translate(u"common.loading"));
        gate->setValue(true);
        w.settle();
        QVERIFY(!w.screen->state().refreshing);
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_2")), translate(u"settings.clear_history"));
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.cleared"));
    }

    // Below the window's minimum, compact and narrow: the sections as a
    // list; back from a section returns to its entry, back again leaves.
    void stackedLayout() {
        SettingsWorld w;
        w.open({640, 480});
        QVERIFY(w.screen->isStacked());
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_0"));
        w.key(Qt::Key_Down, 3);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_3"));
        // In the stacked layout Right does not enter a section; OK is what opens it.
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("set_rail_3"));
        w.ok();
        QCOMPARE(w.screen->state().openSection, 3);
        QTRY_COMPARE(focusedKey(), QStringLiteral("set_row_0"));
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.pin_set"));
        w.key(Qt::Key_Escape);
        // An empty openSection means that the list of sections is showing. Only from there does
        // the next Escape close the page, after which the test waits for w.screen to become null.
        QCOMPARE(w.screen->state().openSection, std::nullopt);
        QTRY_COMPARE(focusedKey(), QStringLiteral("set_rail_3"));
        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!w.screen);
    }

    // One row is one visit to a sheet. "stored" is written before the page opens, "marked" is the
    // option expected to be selected, "choose" is the option picked, and "written" is what the
    // store must hold afterwards. An empty "shown" skips the check of the row's value.
    void sheetsMarkAndWrite_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("marked");  // -1: none
        QTest::addColumn<int>("choose");  // -1: back
        QTest::addColumn<QJsonValue>("written");
        QTest::addColumn<QString>("shown");
        // A stored 20 matches no option, so nothing is marked, and picking option 2 stores 32.
        QTest::newRow("subtitle size 20 marks nothing")
            << 2 << "settings.subtitle_size" << "subtitle_size" << QJsonValue(20) << -1 << 2 << QJsonValue(32.0)
            << "settings.size.large";
        // A default QJsonValue is JSON null, so picking option 0 must replace "fr" with null and
        // not with an empty string.
        QTest::newRow("no preference writes none")
            << 2 << "settings.audio_lang" << "audio_language" << QJsonValue("fr") << 2 << 0 << QJsonValue()
            << "settings.none";
        QTest::newRow("back writes nothing")
            << 2 << "settings.subtitle_lang" << "subtitle_language" << QJsonValue("de") << 5 << -1 << QJsonValue("de")
            << "";
        // The stored 30 marks option 3, and option 0 stores the JSON number 5, not a text.
        QTest::newRow("seek step as a number") << 1 << "settings.seek_step" << "seek_step" << QJsonValue(30) << 3 << 0
                                               << QJsonValue(5.0) << "";
        // The row shows none as Home; the sheet marks the stored none as nothing.
        QTest::newRow("start page none counts as home")
            << 0 << "settings.start_on" << "start_page" << QJsonValue(QJsonValue::Null) << -1 << 2 << QJsonValue("movies")
            << "nav.movies";
    }

    // Stores the value, finds the row by its title, opens its sheet, checks focus and marks, then
    // picks an option or backs out. The setting is read from the store at the end, so the check
    // does not depend on what the page shows.
    void sheetsMarkAndWrite() {
        QFETCH(int, section);
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(int, marked);
        QFETCH(int, choose);
        QFETCH(QJsonValue, written);
        QFETCH(QString, shown);
        SettingsWorld w;
        await(writeSetting(key, stored));
        w.open();
        w.toSection(section);
        w.ok();
        int k = 0;
        // The data gives a title and not a number, so the rows are tried from 0 upwards. The limit
        // of 8 ends the loop with a failure when the title is not in the section.
        while (w.rowTitle(QStringLiteral("set_row_%1").arg(k)) != translate(title)) {
            QVERIFY(k < 8);
            ++k;
        }
        focusByKey(QStringLiteral("set_row_%1").arg(k));
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("choose_") + key);
        // Focus starts on the marked option, or on the first one when nothing is marked: max(-1,
        // 0) gives opt_0.
        QCOMPARE(focusedKey(), QStringLiteral("opt_%1").arg(std::max(marked, 0)));
        // The options are numbered without gaps, so the first missing key ends the loop. With
        // marked at -1 the comparison is false for each option, which demands that none is
        // selected.
        for (int i = 0; focusRegistry().hasFocusKey(QStringLiteral("opt_%1").arg(i)); ++i) {
            auto* row = qobject_cast<SheetRow*>(focusRegistry().findFocusEntry(QStringLiteral("opt_%1").arg(i)));
            QVERIFY(row);
            QCOMPARE(row->config().selected, i == marked);
        }
        if (choose < 0) {
            w.key(Qt::Key_Escape);
        } else {
            focusByKey(QStringLiteral("opt_%1").arg(choose));
            w.ok();
        }
        QCOMPARE(currentModalId(), std::nullopt);
        QCOMPARE(readSetting(key), written.isUndefined() ? QJsonValue(QJsonValue::Null) : written);
        if (!shown.isEmpty()) {
            QCOMPARE(w.rowValue(QStringLiteral("set_row_%1").arg(k)), translate(shown));
        }
    }

    // Choosing the option already in force still writes it (the key becomes
    // the user's choice).
    void anEqualChoiceIsWritten() {
        SettingsWorld w;
        // The key must start out as not chosen, otherwise the same check at the end would prove
        // nothing.
        QVERIFY(!SettingsStore::instance().isChosen(QStringLiteral("decoder")));
        w.open();
        w.toSection(1);
        w.ok();
        focusByKey(QStringLiteral("set_row_5"));
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_5")), translate(u"settings.decoder"));
        w.ok();
        // Focus on opt_0 shows that this option is already in force, so the next OK picks the
        // value the setting has anyway.
        QCOMPARE(focusedKey(), QStringLiteral("opt_0"));
        w.ok();
        QVERIFY(SettingsStore::instance().isChosen(QStringLiteral("decoder")));
        QCOMPARE(readSetting(QStringLiteral("decoder")), QJsonValue("auto"));
    }

    // A switch row writes its new value at once.
    void switchRow() {
        SettingsWorld w;
        w.open();
        w.ok();
        w.key(Qt::Key_Down, 2);
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_2")), translate(u"settings.continue_watching"));
        w.ok();
        // The switch was on, so one OK stores false. No sheet opens and the focus stays on the
        // same row.
        QCOMPARE(readSetting(QStringLiteral("continue_watching")), QJsonValue(false));
        QCOMPARE(focusedKey(), QStringLiteral("set_row_2"));
        auto* row = qobject_cast<SettingsListRow*>(focusRegistry().findFocusEntry(QStringLiteral("set_row_2")));
        QCOMPARE(row->config().switchOn, false);
    }

    // The DNS sheet changes the user's choice only, never a setting.
    void dnsSheet() {
        SettingsWorld w;
        w.open();
        w.toSection(4);
        w.ok();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"net.resolver"));
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("choose_dns_mode"));
        // Without a user choice the sheet opens on option 0, the entry for following the default.
        // Option 4 is the system resolver.
        QCOMPARE(focusedKey(), QStringLiteral("opt_0"));
        focusByKey(QStringLiteral("opt_4"));
        w.ok();
        QCOMPARE(w.dns.userMode(), DnsMode::system);
        QCOMPARE(w.rowValue(QStringLiteral("set_row_0")), translate(u"net.mode.system"));
        // The effective mode is not automatic: no order and no fallback rows.
        const SettingsSectionSpec built = w.screen->sectionContents(4);
        QVERIFY(!w.rowOf(built, translate(u"net.order")));
        QVERIFY(!w.rowOf(built, translate(u"net.fallback")));
        // The sheet marks the user's choice; "Follow the default" clears it.
        w.ok();
        QCOMPARE(focusedKey(), QStringLiteral("opt_4"));
        focusByKey(QStringLiteral("opt_0"));
        w.ok();
        QCOMPARE(w.dns.userMode(), std::nullopt);
        const SettingsSectionSpec automatic = w.screen->sectionContents(4);
        QCOMPARE(w.rowOf(automatic, translate(u"net.order"))->value, QStringLiteral("Cloudflare → Google"));
        QCOMPARE(w.rowOf(automatic, translate(u"net.fallback"))->value, translate(u"net.fallback_on"));
        QCOMPARE(w.rowOf(automatic, translate(u"net.default"))->value,
                 translate(u"net.mode.automatic") + QStringLiteral(" · ") + translate(u"net.source.built_in"));
        // Neither pick may leave a trace in the settings store. This needs a store in which no
        // setting was chosen before the test.
        for (const QString& key : SettingsStore::settingKeys()) {
            QVERIFY(!SettingsStore::instance().isChosen(key));
        }
    }

    // A server policy without user overrides: "Set by your provider." and no action.
    void managedPolicy() {
        SettingsWorld w;
        // The policy is applied before the page opens, and the call must report success.
        // user_override is false, which is what takes the action away from the resolver row.
        QVERIFY(await(w.dns.applyServerDnsPolicy(QJsonObject{{"mode", "google"},
                                                              {"priority", QJsonArray{"google", "cloudflare"}},
                                                              {"system_fallback", false},
                                                              {"user_override", false},
                                                              {"revision", 3}})));
        w.open();
        const SettingsSectionSpec built = w.screen->sectionContents(4);
        const SettingRowSpec* resolver = w.rowOf(built, translate(u"net.resolver"));
        QVERIFY(resolver);
        QCOMPARE(resolver->subtitle, translate(u"net.managed"));
        QVERIFY(!resolver->action);
        QCOMPARE(resolver->value, QStringLiteral("Google"));
        QCOMPARE(w.rowOf(built, translate(u"net.default"))->value,
                 QStringLiteral("Google · ") + translate(u"net.source.provider"));
        // The policy lists two resolvers, but its mode is "google" and not automatic, so the order
        // row stays away.
        QVERIFY(!w.rowOf(built, translate(u"net.order")));
        await(w.dns.applyServerDnsPolicy(QJsonValue()));
    }

    // Two languages, two sizes and seven sections make 28 rows.
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("section");
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                for (int section = 0; section < 7; ++section) {
                    const QString what = QStringLiteral("settings_%1").arg(SettingsScreen::sectionNames().at(section));
                    QTest::newRow(qPrintable(galleryShotName(language, size, qPrintable(what))))
                        << QString::fromLatin1(language) << size << section;
                }
            }
        }
    }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(int, section);
        // Written before the page opens, so that its texts are in this language when the shot is
        // taken. The last line of the test puts null back, so the language does not carry over.
        await(writeSetting(QStringLiteral("ui_language"), language));
        SettingsWorld w;
        w.addPlaylist(QStringLiteral("Family TV"));
        // 5 * 1048576 + 300000 is 5542880 bytes, about 5.29 MiB, so the shown cache size is not a
        // whole number.
        w.cache.size = 5 * 1048576 + 300000;
        w.open(size);
        QTRY_VERIFY(w.screen->state().playlistName);
        w.toSection(section);
        w.ok();
        w.settle();
        const QString what = QStringLiteral("settings_%1").arg(SettingsScreen::sectionNames().at(section));
        QVERIFY(saveShot(w.root->navigator, "screens_settings", language, size, qPrintable(what)));
        // The sheet's shot has no section in its name, so it is taken for one section only, once
        // per language and size. OK opens the audio language sheet because that is row 0 here.
        if (section == 2) {
            w.ok();
            QTRY_COMPARE(currentModalId(), QStringLiteral("choose_audio_language"));
            // Moves the test's clock on by a second before the shot, so that shorter changes timed
            // by it are over.
            w.clock->advance(1s);
            w.settle();
            QVERIFY(saveShot(w.root->navigator, "screens_settings", language, size, "settings_sheet"));
            w.key(Qt::Key_Escape);
        }
        await(writeSetting(QStringLiteral("ui_language"), QJsonValue()));
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
