// The flows behind the settings rows: PIN dialogs on the fake clock, the
// storage actions over a recording cache and real files, the watch history
// and the manual update check.

#include "screens/settings/settings_actions.h"
#include "screens/settings/settings_world.h"

#include "core/key_value_store.h"
#include "library/watch_history_service.h"
#include "support/update_world.h"
#include "screens/settings/update_check_texts.h"
#include "support/test_signer.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

QString keypadTitle(PinKeypad* pad) {
    return pad ? pad->title() : QString();
}

void writeFile(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

} // namespace

class TestSettingsActions : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

private slots:
    void initTestCase() {
        prepareTestEnvironment();
        m_signer = std::make_unique<TestSigner>();
    }
    void init() { focusRegistry().resetForTests(); }

    void cacheSizes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(-1) << "…";
        QTest::newRow("0") << qint64(0) << "0 KB";
        QTest::newRow("1535 rounds to 1") << qint64(1535) << "1 KB";
        QTest::newRow("1536 rounds to 2") << qint64(1536) << "2 KB";
        QTest::newRow("just under a MiB") << qint64(1048575) << "1024 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1.25 MiB") << qint64(1310720) << "1.3 MB";
        QTest::newRow("1 GiB") << qint64(1073741824) << "1.00 GB";
        QTest::newRow("2.5 GiB") << qint64(2684354560) << "2.50 GB";
    }
    void cacheSizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatCacheSize(bytes < 0 ? std::nullopt : std::optional(bytes)), text);
    }

    void sinceLastCheck_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("n");
        QTest::newRow("ahead") << qint64(-300) << "time.just_now" << 0;
        QTest::newRow("59 s") << qint64(59) << "time.just_now" << 0;
        QTest::newRow("60 s") << qint64(60) << "time.minutes" << 1;
        QTest::newRow("59 min") << qint64(59 * 60 + 59) << "time.minutes" << 59;
        QTest::newRow("60 min") << qint64(3600) << "time.hours" << 1;
        QTest::newRow("23 h") << qint64(23 * 3600 + 3599) << "time.hours" << 23;
        QTest::newRow("25 h") << qint64(25 * 3600) << "time.days" << 1;
    }
    void sinceLastCheck() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, key);
        QFETCH(int, n);
        const QDateTime now(QDate(2026, 5, 1), QTime(12, 0));
        const QString expected =
            n ? translate(key, {{QStringLiteral("n"), QString::number(n)}}) : translate(key);
        QCOMPARE(formatSinceLastCheck(now.addSecs(-secondsAgo), now), expected);
        QCOMPARE(updateChannelText(), translate(u"settings.channel.sideload"));
    }

    // First PIN: the two entries differ once, then match; the PIN is saved
    // and "PIN saved" shows.
    void setAFirstPin() {
        SettingsWorld w;
        w.open();
        w.toSection(3);
        w.ok();
        w.ok();
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.new"));
        QVERIFY(w.typePin(QStringLiteral("1234")));
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.confirm"));
        QVERIFY(w.typePin(QStringLiteral("4321")));
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.new"));
        QCOMPARE(w.keypad()->errorText(), translate(u"pin.mismatch"));
        QVERIFY(w.typePin(QStringLiteral("1234")));
        QVERIFY(!w.keypad()->showsError());
        QVERIFY(w.typePin(QStringLiteral("1234")));
        QTRY_COMPARE(currentModalId(), QStringLiteral("pin_saved"));
        QVERIFY(ParentalStore::instance().hasPin());
        w.ok();
        QCOMPARE(currentModalId(), std::nullopt);
        // No playlist in use: the locked categories only inform, so the
        // change of PIN is the first action row.
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.pin_change"));
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_1")), translate(u"settings.pin_off"));
    }

    // "PIN saved" closes onto the rows of a set PIN, not onto the header's
    // playlist button (whose next OK would open My playlists), whichever the
    // window's size.
    void focusAfterPinSavedIsOnTheNewRows_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("960x600") << QSize(960, 600);
    }
    void focusAfterPinSavedIsOnTheNewRows() {
        QFETCH(QSize, size);
        SettingsWorld w;
        w.addPlaylist(QStringLiteral("Home line"));
        w.open(size);
        w.toSection(3);
        w.ok();
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        w.ok();
        QVERIFY(w.typePin(QStringLiteral("1234")));
        QVERIFY(w.typePin(QStringLiteral("1234")));
        QTRY_COMPARE(currentModalId(), QStringLiteral("pin_saved"));
        w.ok();
        QTRY_COMPARE(currentModalId(), std::nullopt);
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        QCOMPARE(w.rowTitle(focusedKey()), translate(u"settings.pin_change"));
    }

    // Changing: a wrong current PIN asks again; the fifth failure throttles,
    // and a right PIN typed during the wait is refused; a cancel ends it all.
    void changeThePinAndTheThrottle() {
        SettingsWorld w;
        QCOMPARE(await(ParentalStore::instance().setParentalPin(QStringLiteral("1111"), std::nullopt)), PinCheck::ok);
        ParentalStore::instance().forgetUnlock();
        w.open();
        w.toSection(3);
        w.ok();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.pin_change"));
        w.ok();
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.current"));
        for (int i = 0; i < 5; ++i) {
            QVERIFY(w.typePin(QStringLiteral("9999")));
        }
        const QString waitMinute = translate(u"pin.wait", {{QStringLiteral("time"), QStringLiteral("1 min 00 s")}});
        QCOMPARE(w.keypad()->errorText(), waitMinute);
        // The right PIN during the wait is refused too (the wait counts down, the
        // keypad's short submit delay included).
        w.clock->advance(10s);
        QVERIFY(w.typePin(QStringLiteral("1111")));
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.current"));
        QCOMPARE(w.keypad()->errorText(), translate(u"pin.wait", {{QStringLiteral("time"), QStringLiteral("49 s")}}));
        // After the wait the right PIN passes; then a new pair is saved.
        w.clock->advance(51s);
        QVERIFY(w.typePin(QStringLiteral("1111")));
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.new"));
        QVERIFY(w.typePin(QStringLiteral("2222")));
        QVERIFY(w.typePin(QStringLiteral("2222")));
        QTRY_COMPARE(currentModalId(), QStringLiteral("pin_saved"));
        w.ok();
        QCOMPARE(await(ParentalStore::instance().verifyParentalPin(QStringLiteral("2222"))), PinCheck::ok);

        // A wrong current PIN: "Wrong PIN." and the same question; cancel keeps the PIN.
        ParentalStore::instance().forgetUnlock();
        focusByKey(QStringLiteral("set_row_0"));
        w.settle();
        QCOMPARE(currentModalId(), std::nullopt);
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("pin_pad"));
        QVERIFY(w.typePin(QStringLiteral("0000")));
        QCOMPARE(w.keypad()->errorText(), translate(u"pin.wrong"));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        QCOMPARE(await(ParentalStore::instance().verifyParentalPin(QStringLiteral("2222"))), PinCheck::ok);
    }

    // Turning off asks first, then for the PIN; a wrong one asks again.
    void turnParentalControlsOff() {
        SettingsWorld w;
        QCOMPARE(await(ParentalStore::instance().setParentalPin(QStringLiteral("1111"), std::nullopt)), PinCheck::ok);
        w.open();
        w.toSection(3);
        w.ok();
        focusByKey(QStringLiteral("set_row_1"));
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_1")), translate(u"settings.pin_off"));
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("pin_off"));
        // Cancel holds the focus: nothing changes.
        w.ok();
        QVERIFY(ParentalStore::instance().hasPin());
        w.ok();
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("pin_off_ok"));
        w.ok();
        QCOMPARE(keypadTitle(w.keypad()), translate(u"pin.current"));
        QVERIFY(w.typePin(QStringLiteral("1212")));
        QCOMPARE(w.keypad()->errorText(), translate(u"pin.wrong"));
        QVERIFY(w.typePin(QStringLiteral("1111")));
        QTRY_VERIFY(!ParentalStore::instance().hasPin());
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.pin_set"));
    }

    // The locked categories open after the PIN (at once within its grace)
    // with the scope in force; without a scope the row has no action.
    void lockedCategoriesRow() {
        SettingsWorld w;
        QCOMPARE(await(ParentalStore::instance().setParentalPin(QStringLiteral("1111"), std::nullopt)), PinCheck::ok);
        w.open();
        const SettingsSectionSpec noScope = w.screen->sectionContents(3);
        QVERIFY(!noScope.rows.first().action);
        QCOMPARE(noScope.rows.first().subtitle, translate(u"settings.parental_need_playlist"));
        QCOMPARE(noScope.rows.first().value, translate(u"settings.locked_count", {{QStringLiteral("n"), "0"}}));
        setCurrentCatalogScope(QStringLiteral("p:5"));
        await(ParentalStore::instance().setCategoryLock(QStringLiteral("p:5"), QStringLiteral("live"), "1", true));
        w.args.liveCategories = {{{QStringLiteral("category_id"), "1"}, {QStringLiteral("category_name"), "News"}}};
        w.open();
        w.toSection(3);
        QCOMPARE(w.valueOf(3, translate(u"settings.locked_categories")),
                 translate(u"settings.locked_count", {{QStringLiteral("n"), "1"}}));
        w.ok();
        w.ok();
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/settings/locked_categories"));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/settings"));
    }

    // Through the cache store: freed bytes, an empty cache, a failure.
    void clearImagesThroughTheStore() {
        SettingsWorld w;
        w.cache.size = 3 * 1048576;
        w.cache.freed = 3 * 1048576;
        w.open();
        QCOMPARE(w.screen->state().imageCacheBytes, 3 * 1048576);
        await(w.screen->clearImages());
        QCOMPARE(w.cache.clears, 1);
        QCOMPARE(w.screen->state().imageCacheBytes, 0);
        QCOMPARE(w.screen->state().storageNote,
                 translate(u"settings.cleared_bytes", {{QStringLiteral("size"), QStringLiteral("3.0 MB")}}));
        w.cache.freed = 0;
        await(w.screen->clearImages());
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.cleared_nothing"));
        w.cache.failing = true;
        await(w.screen->clearImages());
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.clear_failed"));
        QVERIFY(!w.screen->state().clearingImages);
    }

    // Without a store the download folder in the temporary folder is measured
    // (links not followed) and nothing in it is deleted.
    void withoutACacheStore() {
        SettingsWorld w;
        w.withCache = false;
        const QString folder = QDir(w.temporaryFolder).filePath(QStringLiteral("libCachedImageData"));
        w.open();
        QCOMPARE(w.screen->state().imageCacheBytes, 0);
        writeFile(folder + QStringLiteral("/a.img"), 1000);
        writeFile(folder + QStringLiteral("/sub/b.img"), 3000);
        const QString outside = freshFolder(QStringLiteral("settings_outside"));
        writeFile(outside + QStringLiteral("/big.img"), 50000);
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/link")));
        await(w.screen->clearImages());
        QCOMPARE(w.screen->state().imageCacheBytes, 4000);
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.cleared"));
        QVERIFY(QFile::exists(folder + QStringLiteral("/sub/b.img")));
        QCOMPARE(folderFileBytes(folder + QStringLiteral("/missing")), 0);
    }

    // A store that failed to open: the download folder is measured, and
    // clearing empties the download cache and says so, not that the cache
    // was already empty.
    void aStoreThatFailedToOpenFallsBackToTheFolder() {
        SettingsWorld w;
        w.cache.open = false;
        w.cache.size = 0;
        const QString folder = QDir(w.temporaryFolder).filePath(QStringLiteral("libCachedImageData"));
        writeFile(folder + QStringLiteral("/a.img"), 2000);
        writeFile(folder + QStringLiteral("/sub/b.img"), 500);
        w.cache.onEmptyDownloads = [folder] { QFile::remove(folder + QStringLiteral("/a.img")); };
        w.open();
        QCOMPARE(w.screen->state().imageCacheBytes, 2500);
        await(w.screen->clearImages());
        QCOMPARE(w.cache.clears, 0);
        QCOMPARE(w.cache.downloadClears, 1);
        QCOMPARE(w.screen->state().imageCacheBytes, 500);
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.cleared"));
        QVERIFY(!w.screen->state().clearingImages);
    }

    // A failed refresh (the main screen's toast tells it) leaves the note clear.
    void aFailedRefreshLeavesNoNote() {
        SettingsWorld w;
        bool answer = false;
        w.args.refreshContentManually = [&answer]() -> QCoro::Task<bool> { co_return answer; };
        w.open();
        await(w.screen->refreshCatalogue());
        QCOMPARE(w.screen->state().storageNote, std::nullopt);
        answer = true;
        await(w.screen->refreshCatalogue());
        QCOMPARE(w.screen->state().storageNote, translate(u"settings.cleared"));
        // A refresh that throws clears its flag and passes the error on.
        w.args.refreshContentManually = []() -> QCoro::Task<bool> {
            throw std::runtime_error("boom");
            co_return true;
        };
        w.open();
        QVERIFY(!failureOf(w.screen->refreshCatalogue()).isEmpty());
        QVERIFY(!w.screen->state().refreshing);
        QCOMPARE(w.screen->state().storageNote, std::nullopt);
    }

    void clearHistory_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("playlists");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("no scope: all") << QString() << 1 << QStringList{};
        QTest::newRow("scope, one playlist") << "p:1" << 1 << QStringList{"other"};
        QTest::newRow("scope, two playlists") << "p:1" << 2 << QStringList{"unscoped", "other"};
    }
    void clearHistory() {
        QFETCH(QString, scope);
        QFETCH(int, playlists);
        QFETCH(QStringList, kept);
        SettingsWorld w;
        for (int i = 0; i < playlists; ++i) {
            w.addPlaylist(QStringLiteral("List %1").arg(i));
        }
        await(KeyValueStore().writeStoredString(
            WatchHistoryService::storageKey(),
            QStringLiteral("[{\"id\":\"mine\",\"type\":\"movie\",\"scope\":\"p:1\"},"
                           "{\"id\":\"unscoped\",\"type\":\"movie\"},"
                           "{\"id\":\"other\",\"type\":\"movie\",\"scope\":\"p:2\"}]")));
        setCurrentCatalogScope(scope);
        w.open();
        w.toSection(5);
        w.ok();
        focusByKey(QStringLiteral("set_row_2"));
        w.settle();
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("clear_history"));
        w.key(Qt::Key_Right);
        w.ok();
        QTRY_COMPARE(w.screen->state().storageNote, translate(u"settings.cleared"));
        QStringList ids;
        for (const auto& entry : await(WatchHistoryService().loadWatchHistory())) {
            ids << QString::fromStdString(entry.value("id", std::string()));
        }
        QCOMPARE(ids, kept);
    }

    // Without a manager: "not in this build" in the status row, no last-check line.
    void updatesWithoutAManager() {
        SettingsWorld w;
        w.open();
        w.toSection(6);
        w.ok();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"settings.check_updates"));
        w.ok();
        QCOMPARE(w.screen->state().lastCheckReport->result, ManualCheckResult::notInBuild);
        const SettingsSectionSpec built = w.screen->sectionContents(6);
        QCOMPARE(built.rows.size(), 4);
        QCOMPARE(built.rows.at(2).title, describeUpdateCheckResult({.result = ManualCheckResult::notInBuild}));
        QCOMPARE(built.rows.at(2).color, QColor(0xF5, 0xA6, 0x23));
        QCOMPARE(built.rows.at(3).subtitle, std::nullopt);
        QCOMPARE(built.rows.at(0).value, QStringLiteral("1.5.14 (20)"));
    }

    // tooSoon keeps the status row and shows its words under the check row;
    // an available update that goes takes the focus back to the first row.
    void reportsReplaceTheRows() {
        SettingsWorld w;
        w.open();
        w.toSection(6);
        w.ok();
        ManualCheckReport available{.result = ManualCheckResult::available, .decision = UpdateDecision{}};
        available.decision->decision = QStringLiteral("optional");
        w.screen->applyManualCheckReport(available);
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_1")), translate(u"settings.update_show"));
        focusByKey(QStringLiteral("set_row_1"));
        w.settle();
        w.screen->applyManualCheckReport({.result = ManualCheckResult::tooSoon});
        w.settle();
        QCOMPARE(w.screen->state().lastCheckReport->result, ManualCheckResult::available);
        QCOMPARE(w.screen->sectionContents(6).rows.at(3).subtitle,
                 describeUpdateCheckResult({.result = ManualCheckResult::tooSoon}));
        QCOMPARE(focusedKey(), QStringLiteral("set_row_1"));
        w.screen->applyManualCheckReport({.result = ManualCheckResult::upToDate});
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("set_row_0"));
        QVERIFY(!focusRegistry().hasFocusKey(QStringLiteral("set_row_1")));
        QCOMPARE(w.screen->sectionContents(6).rows.at(2).color, QColor(0x59, 0xD1, 0x8C));
        w.screen->applyManualCheckReport({.result = ManualCheckResult::unreachable});
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_0")), translate(u"common.retry"));
    }

    // With the real manager over the fake service: up to date, and the last
    // check line follows.
    void checkWithTheRealManager() {
        UpdateWorld updates(*m_signer);
        updates.updates.payload = updatePayload(QDateTime::currentSecsSinceEpoch());
        SettingsWorld w;
        w.args.updateManager = updates.manager.get();
        w.open();
        w.toSection(6);
        w.ok();
        w.ok();
        QTRY_VERIFY(w.screen->state().lastCheckReport);
        QCOMPARE(w.screen->state().lastCheckReport->result, ManualCheckResult::upToDate);
        QTRY_VERIFY(w.screen->state().lastCheckAt);
        QCOMPARE(w.screen->sectionContents(6).rows.at(3).subtitle,
                 translate(u"settings.last_check", {{QStringLiteral("when"), translate(u"time.just_now")}}));
        QCOMPARE(updates.updates.checks().size(), 1);
    }

    // The row and the network page's button share one reset: the choice goes
    // and the page rebuilds.
    void resetFromTheRow() {
        SettingsWorld w;
        await(w.dns.setUserDnsChoice(DnsMode::cloudflare));
        w.open();
        w.toSection(4);
        w.ok();
        focusByKey(QStringLiteral("set_row_2"));
        w.settle();
        QCOMPARE(w.rowTitle(QStringLiteral("set_row_2")), translate(u"net.reset"));
        w.ok();
        QCOMPARE(currentModalId(), QStringLiteral("net_reset"));
        w.key(Qt::Key_Right);
        w.ok();
        QTRY_COMPARE(w.dns.userMode(), std::nullopt);
        QTRY_COMPARE(w.rowValue(QStringLiteral("set_row_0")), translate(u"net.mode.automatic"));
    }
};

QTEST_MAIN(TestSettingsActions)
#include "test_settings_actions.moc"
