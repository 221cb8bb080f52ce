/*
 * Drives the process-wide SettingsStore through loading, migration, typed reads, saving and the
 * exchange with a settings service. The records beneath it are written and read directly through
 * KeyValueStore, so a test can plant an older or damaged state before loadSettings and check
 * afterwards what was really saved. The service is a scripted fake that records each patch it
 * receives. As the store is a singleton, init closes the key-value store, deletes its file and
 * resets the settings before each test, and a test then calls loadSettings before it reads or
 * writes a setting.
 */
#include "core/async_state.h"
#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {
QString json(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
// Gives an empty object both for a missing record and for text that is not a JSON object, so a
// check for an absent key passes in those cases too.
QJsonObject storedObject(const QString& key) {
    auto text = await(KeyValueStore().readStoredString(key));
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}
// Goes past SettingsStore straight to the saved record, so it has to run before loadSettings to
// have an effect on the test.
void store(const QString& key, const QString& value) {
    await(KeyValueStore().writeStoredString(key, value));
}

// A service that answers the settings calls from a script and records them.
class FakeSettingsApi final : public SettingsApi {
public:
    Reply getReply{200, {}};
    // Used up from the front, one per patch. Once the list is empty a patch gets a plain 200 with
    // an empty body, so a test scripts just the answers that differ.
    QList<Reply> patchReplies;
    QList<QJsonObject> patches;
    // While set and not done, answers to patches wait for it.
    AsyncStatePtr<void> gate;
    QCoro::Task<Reply> getSettings() override { co_return getReply; }
    QCoro::Task<Reply> patchSettings(QJsonObject body) override {
        // Recorded before the gate is awaited, so a test can see that a patch has arrived while
        // its answer is still held back.
        patches << body;
        if (gate) {
            co_await awaitState(AsyncStatePtr<void>(gate));
        }
        co_return patchReplies.isEmpty() ? Reply{200, {}} : patchReplies.takeFirst();
    }
};

// The service's answer when its aspect ratio moved on to version 6.
SettingsApi::Reply aspectRatioConflict() {
    return SettingsApi::Reply{
        409, QJsonObject{{QStringLiteral("conflicts"),
                          QJsonObject{{QStringLiteral("aspect_ratio"), QJsonObject{{QStringLiteral("version"), 6}}}}}}};
}

// Builds one setting in the form the service uses, the value together with its version, for the
// answers to a pull.
QJsonObject entry(const QJsonValue& value, double version) {
    QJsonObject o;
    o.insert(QStringLiteral("value"), value);
    o.insert(QStringLiteral("version"), version);
    return o;
}
} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The key-value store is closed first so that it no longer has the file in use when the
        // file is removed. The settings singleton outlives each test, so without the reset the
        // values and versions of one test would show up in the next.
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
        SettingsStore::instance().resetForTests();
    }

    void freshDeviceGetsDefaultsAndMigrationRecords() {
        auto& settings = SettingsStore::instance();
        // The spy has to exist before the load, or the signal sent during it would be missed. The
        // whole load, migration included, counts as one change.
        QSignalSpy changed(&settings, &SettingsStore::changedSignal);
        await(settings.loadSettings());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(readSetting(QStringLiteral("start_page")), QJsonValue(QStringLiteral("home")));
        // Null is the answer both for a known setting without a value and for a name that is no
        // setting at all.
        QVERIFY(readSetting(QStringLiteral("ui_language")).isNull());
        QVERIFY(readSetting(QStringLiteral("not_a_setting")).isNull());
        // Read from the saved record rather than from memory, which shows that the migration has
        // been written by the time loadSettings finishes.
        const QJsonObject values = storedObject(QStringLiteral("kvio_settings_v1"));
        QCOMPARE(values.value(QStringLiteral("live_aspect_ratio")).toString(), QStringLiteral("stretch"));
        QCOMPARE(values.value(QStringLiteral("live_aspect_v2")), QJsonValue(true));
        QVERIFY(await(KeyValueStore().readStoredString(QStringLiteral("kvio_settings_chosen_v1"))).has_value());
        QVERIFY(await(KeyValueStore().readStoredString(QStringLiteral("kvio_settings_versions_v1"))).has_value());
    }

    void olderStoreMigratesLiveAspect_data() {
        QTest::addColumn<bool>("userChoseLive");
        QTest::addColumn<QString>("expected");
        QTest::newRow("never chosen") << false << QStringLiteral("stretch");
        QTest::newRow("chosen by the user") << true << QStringLiteral("fill");
    }
    void olderStoreMigratesLiveAspect() {
        QFETCH(bool, userChoseLive);
        QFETCH(QString, expected);
        // Both rows start from an aspect_ratio of "fill" that the user chose. In the first nothing
        // is stored for live, and the result is "stretch", not a copy of "fill". In the second
        // live_aspect_ratio is stored as "fill" and also listed as chosen, and it stays "fill".
        QJsonObject values{{QStringLiteral("aspect_ratio"), QStringLiteral("fill")}};
        QJsonArray chosen{QStringLiteral("aspect_ratio")};
        if (userChoseLive) {
            values.insert(QStringLiteral("live_aspect_ratio"), QStringLiteral("fill"));
            chosen.append(QStringLiteral("live_aspect_ratio"));
        }
        store(QStringLiteral("kvio_settings_v1"), json(values));
        store(QStringLiteral("kvio_settings_chosen_v1"), QString::fromUtf8(QJsonDocument(chosen).toJson()));
        await(SettingsStore::instance().loadSettings());
        QCOMPARE(effectiveLiveAspectRatio(), expected);
        // The migration concerns the live value alone, so the general aspect ratio has to come
        // through unchanged.
        QCOMPARE(readSetting(QStringLiteral("aspect_ratio")).toString(), QStringLiteral("fill"));
    }

    void writeRejectsUnknownKeys() {
        await(SettingsStore::instance().loadSettings());
        QCOMPARE(failureOf(writeSetting(QStringLiteral("volume"), 3)), QStringLiteral("unknown setting volume"));
        // The error alone is not enough: the rejected value must not have slipped into the saved
        // record either.
        QVERIFY(!storedObject(QStringLiteral("kvio_settings_v1")).contains(QStringLiteral("volume")));
    }

    void writesPersistAcrossARestartAndNotifyBeforeSaving() {
        await(SettingsStore::instance().loadSettings());
        QSignalSpy changed(&SettingsStore::instance(), &SettingsStore::changedSignal);
        await(writeSetting(QStringLiteral("start_page"), QStringLiteral("live")));
        await(writeSetting(QStringLiteral("seek_step"), 30));
        QCOMPARE(changed.count(), 2);

        // Closing the store and resetting the singleton imitate a restart, so the values read
        // below have to come from the file and not from memory.
        await(KeyValueStore::closeProcessStore());
        SettingsStore::instance().resetForTests();
        await(SettingsStore::instance().loadSettings());
        QCOMPARE(readStartPage(), QStringLiteral("live"));
        QCOMPARE(readSeekStepSetting(), 30);
        QVERIFY(SettingsStore::instance().isChosen(QStringLiteral("start_page")));
        QCOMPARE(storedObject(QStringLiteral("kvio_settings_v1")).value(QStringLiteral("seek_step")).toInt(), 30);
    }

    // Each row writes a raw value under key, reads it back through the typed reader named in the
    // read column and compares the result as text, so that numbers, booleans and strings fit in
    // one table.
    void typedReadsFollowTheirRules_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");
        const QJsonValue none(QJsonValue::Null);
        // A step that is not allowed gives the default 10 and is not moved to a near one: 12 reads
        // as 10, while 60 is kept. The text "30" also reads as 10, because the value has to be a
        // number.
        QTest::newRow("seek step off the list") << "seek_step" << QJsonValue(12) << "seek"
                                                << "10";
        QTest::newRow("seek step allowed") << "seek_step" << QJsonValue(60) << "seek"
                                           << "60";
        QTest::newRow("seek step as text") << "seek_step" << QJsonValue("30") << "seek"
                                           << "10";
        // Sizes are limited to the range 14 to 40, so 57 reads as 40 and 3 as 14. A fraction is
        // cut off rather than rounded, 31.9 giving 31, and no value at all gives 24.
        QTest::newRow("subtitle size above") << "subtitle_size" << QJsonValue(57) << "subsize"
                                             << "40";
        QTest::newRow("subtitle size below") << "subtitle_size" << QJsonValue(3) << "subsize"
                                             << "14";
        QTest::newRow("subtitle size fraction dropped") << "subtitle_size" << QJsonValue(31.9) << "subsize"
                                                        << "31";
        QTest::newRow("subtitle size none") << "subtitle_size" << none << "subsize"
                                            << "24";
        // The text "24" is not a form the reader knows, and it still reads as the 24-hour clock;
        // "12h" is what turns that off.
        QTest::newRow("clock other text") << "time_format" << QJsonValue("24") << "clock24"
                                          << "true";
        QTest::newRow("clock 12h") << "time_format" << QJsonValue("12h") << "clock24"
                                   << "false";
        QTest::newRow("start page none") << "start_page" << none << "start"
                                         << "home";
        QTest::newRow("player engine other") << "player_engine" << QJsonValue("vlc") << "engine"
                                             << "native";
        QTest::newRow("autoplay none") << "autoplay_next" << none << "autoplay"
                                       << "true";
        QTest::newRow("autoplay off") << "autoplay_next" << QJsonValue(false) << "autoplay"
                                      << "false";
        QTest::newRow("live aspect unknown") << "live_aspect_ratio" << QJsonValue("wide") << "live"
                                             << "stretch";
        QTest::newRow("live aspect zoom") << "live_aspect_ratio" << QJsonValue("zoom") << "live"
                                          << "zoom";
        QTest::newRow("live aspect none") << "live_aspect_ratio" << none << "live"
                                          << "stretch";
        // The reader is given 300 ms and returns the duration to use: 0 when the setting is true,
        // the full 300 otherwise. The text "true" is not a boolean, so it leaves the 300 as it is.
        QTest::newRow("reduce motion on") << "reduce_motion" << QJsonValue(true) << "motion"
                                          << "0";
        QTest::newRow("reduce motion as text") << "reduce_motion" << QJsonValue("true") << "motion"
                                               << "300";
    }
    void typedReadsFollowTheirRules() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, read);
        QFETCH(QString, expected);
        await(SettingsStore::instance().loadSettings());
        // writeSetting checks the key but takes these odd values, so it is the typed readers that
        // have to cope with them.
        await(writeSetting(key, stored));
        // Stays empty if a row names an unknown reader. No row expects an empty text, so such a
        // slip makes the comparison fail.
        QString got;
        if (read == "seek")
            got = QString::number(readSeekStepSetting());
        if (read == "subsize")
            got = QString::number(subtitleFontSize());
        if (read == "clock24")
            got = uses24HourClock() ? "true" : "false";
        if (read == "start")
            got = readStartPage();
        if (read == "engine")
            got = playerEngineSetting();
        if (read == "autoplay")
            got = readAutoplayNextSetting() ? "true" : "false";
        if (read == "live")
            got = effectiveLiveAspectRatio();
        if (read == "motion")
            got = QString::number(reducedMotionDuration(std::chrono::milliseconds(300)).count());
        QCOMPARE(got, expected);
    }

    void valueOfTheWrongFormAtLoadCountsAsAbsent() {
        // A number stands where ui_language needs text, and a boolean where start_page does. Both
        // are dropped one by one, so the valid decoder value in the same record still loads.
        store(QStringLiteral("kvio_settings_v1"), json({{QStringLiteral("ui_language"), 5},
                                                        {QStringLiteral("start_page"), true},
                                                        {QStringLiteral("decoder"), QStringLiteral("software")}}));
        await(SettingsStore::instance().loadSettings());
        QVERIFY(readSetting(QStringLiteral("ui_language")).isNull());
        QCOMPARE(readStartPage(), QStringLiteral("home"));
        QCOMPARE(readDecoderSetting(), QStringLiteral("software"));
        QVERIFY(!readAudioLanguage().has_value());
    }

    void oneUnreadableRecordDoesNotCostTheOthers() {
        // The values record cannot be parsed, yet the chosen list and the versions are read on
        // their own and must survive it.
        store(QStringLiteral("kvio_settings_v1"), QStringLiteral("{broken"));
        store(QStringLiteral("kvio_settings_chosen_v1"), QStringLiteral("[\"start_page\"]"));
        // Versions are whole numbers: 7.9 loses its fraction on loading, and 7 is what gets saved
        // again.
        store(QStringLiteral("kvio_settings_versions_v1"), QStringLiteral("{\"start_page\": 7.9}"));
        await(SettingsStore::instance().loadSettings());
        QVERIFY(SettingsStore::instance().isChosen(QStringLiteral("start_page")));
        QCOMPARE(SettingsStore::instance().version(QStringLiteral("start_page")), std::optional<qint64>(7));
        // The migration's save kept them.
        QCOMPARE(storedObject(QStringLiteral("kvio_settings_versions_v1")).value(QStringLiteral("start_page")).toInt(),
                 7);
    }

    void pullAdoptsUnchosenKeysAndSendsChosenOnes() {
        ScopedFakeClock clock;
        auto& settings = SettingsStore::instance();
        await(settings.loadSettings());
        // These writes happen before a client is set, so the two keys are chosen by the user but
        // have not been sent when the pull begins.
        await(writeSetting(QStringLiteral("reduce_motion"), true));
        await(writeSetting(QStringLiteral("subtitle_language"), QStringLiteral("fr")));
        FakeSettingsApi api;
        // One entry for each case. start_page was not chosen, so "live" and version 4 are adopted.
        // reduce_motion was chosen, so the local true wins over false, but version 9 is kept for
        // the patch. ui_language holds a number and is ignored. time_format has no version and
        // counts as 0. seek_step is not synced and stays at 10.
        api.getReply.body = QJsonObject{
            {QStringLiteral("settings"),
             QJsonObject{{QStringLiteral("start_page"), entry(QStringLiteral("live"), 4)},
                         {QStringLiteral("reduce_motion"), entry(false, 9)},
                         {QStringLiteral("ui_language"), entry(12, 2)},
                         {QStringLiteral("time_format"), QJsonObject{{QStringLiteral("value"), QStringLiteral("12h")}}},
                         {QStringLiteral("seek_step"), entry(60, 1)}}}};
        settings.setApiClient(&api);
        QSignalSpy changed(&settings, &SettingsStore::changedSignal);
        await(settings.pullSettings());
        // Lets work that is due at once run without moving the time on. It has to come before the
        // client is removed, or the chosen settings would have nowhere to go.
        clock->advance(Millis(0));
        // The fake is local while the store lives on, so the pointer is cleared. This comes ahead
        // of the checks because a failing QCOMPARE returns from the test at once.
        settings.setApiClient(nullptr);

        // Two settings were adopted, start_page and time_format, but the pull announces them with
        // a single signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(readStartPage(), QStringLiteral("live"));
        QCOMPARE(settings.version(QStringLiteral("start_page")), std::optional<qint64>(4));
        QCOMPARE(settings.version(QStringLiteral("time_format")), std::optional<qint64>(0));
        QVERIFY(!uses24HourClock());
        QVERIFY(readSetting(QStringLiteral("ui_language")).isNull()); // wrong form, not adopted
        QCOMPARE(readSeekStepSetting(), 10);                          // not a synced key
        QCOMPARE(readSetting(QStringLiteral("reduce_motion")), QJsonValue(true));
        QCOMPARE(api.patches.size(), 1);
        const QJsonObject sent = api.patches.first();
        QCOMPARE(sent.value(QStringLiteral("settings")).toObject(),
                 (QJsonObject{{QStringLiteral("reduce_motion"), true},
                              {QStringLiteral("subtitle_language"), QStringLiteral("fr")}}));
        // subtitle_language was not in the service's answer, so there is no version to send along
        // with it.
        QCOMPARE(sent.value(QStringLiteral("versions")).toObject(),
                 (QJsonObject{{QStringLiteral("reduce_motion"), 9}}));
    }

    void pushResendsOnceOnConflict() {
        ScopedFakeClock clock;
        auto& settings = SettingsStore::instance();
        await(settings.loadSettings());
        FakeSettingsApi api;
        // Just the first patch is refused. The resend finds the list empty and gets the default
        // 200, which ends the exchange.
        api.patchReplies << aspectRatioConflict();
        settings.setApiClient(&api);
        await(writeSetting(QStringLiteral("aspect_ratio"), QStringLiteral("fill")));
        clock->advance(Millis(0));
        // Neither this null language nor the player engine below may reach the service, so the
        // count stays at two: the first send and its resend.
        await(writeSetting(QStringLiteral("ui_language"), QJsonValue(QJsonValue::Null)));
        await(writeSetting(QStringLiteral("player_engine"), QStringLiteral("mpv")));
        clock->advance(Millis(0));
        settings.setApiClient(nullptr);

        QCOMPARE(api.patches.size(), 2);
        QCOMPARE(settings.version(QStringLiteral("aspect_ratio")), std::optional<qint64>(6));
        const QJsonObject again = api.patches.at(1);
        QCOMPARE(again.value(QStringLiteral("settings")).toObject(),
                 (QJsonObject{{QStringLiteral("aspect_ratio"), QStringLiteral("fill")}}));
        // The resend carries version 6, taken from the conflict, with the user's own "fill"
        // unchanged.
        QCOMPARE(again.value(QStringLiteral("versions")).toObject(),
                 (QJsonObject{{QStringLiteral("aspect_ratio"), 6}}));
    }

    void clientTakenAwayDuringAPushEndsIt() {
        auto& settings = SettingsStore::instance();
        await(settings.loadSettings());
        FakeSettingsApi api;
        // Holds back the answer to the patch, so that the test decides what happens between the
        // request and its reply.
        api.gate = makeAsyncState<void>();
        api.patchReplies << aspectRatioConflict();
        settings.setApiClient(&api);
        await(writeSetting(QStringLiteral("aspect_ratio"), QStringLiteral("fill")));
        // Runs the event loop until the patch has been recorded. From then on the push is waiting
        // at the gate, and removing the client earlier would test a push that never started.
        QTRY_COMPARE(api.patches.size(), 1);
        // Sign-out takes the client while the conflicting answer is on its way.
        settings.setApiClient(nullptr);
        api.gate->setValue();
        flushEvents();
        // The conflict would normally cause a second patch, but there is no client left to send
        // it. The version it reported is still noted, so the store holds 6 afterwards.
        QCOMPARE(api.patches.size(), 1);
        QCOMPARE(settings.version(QStringLiteral("aspect_ratio")), std::optional<qint64>(6));
    }
};

KVIO_TEST_MAIN(SettingsStoreTest)
#include "test_settings_store.moc"
