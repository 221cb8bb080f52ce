/*
 * Checks which video output the policy settles on after good and bad runs, and where the picture
 * and the subtitles are placed. startRun() plays a program start: it puts a record into the key
 * value store, resets the policy and starts it, and the tests then read the policy, its guard and
 * the record written back. Reported failures reach the tests through an event sink and a Qt
 * message handler, whose lists init() empties before each test. The placement tests need no such
 * start; one of them runs a real player engine, the others only do arithmetic.
 */
#include "core/event_logger.h"
#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "player/mpv_player.h"
#include "player/player_engine.h"
#include "player/video_output_policy.h"
#include "player/video_surface.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {
// Outside the class because a Qt message handler is a plain function and cannot capture the test
// object.
QStringList g_debugLines;
// Keeps only debug lines that begin with KVIO_. It takes the place of the handler before it and
// passes nothing on, so other messages do not show while these tests run.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && message.startsWith(QLatin1String("KVIO_"))) {
        g_debugLines.append(message);
    }
}

// A missing value and text that is no JSON object both come back as an empty object, so the checks
// on single fields read them as absent.
QJsonObject storedGuard() {
    const auto text = await(KeyValueStore().readStoredString(SurfaceViewGuard::kStorageKey));
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}
} // namespace

class TestVideoOutput : public QObject {
    Q_OBJECT

    QStringList m_failures;
    // One instance serves all the tests here, which is why startRun() resets it before starting
    // it.
    VideoOutputPolicy& policy() { return VideoOutputPolicy::instance(); }

    // A run's start: the guard loaded from what the last run stored.
    void startRun(const std::optional<QString>& stored) {
        KeyValueStore store;
        // No value means that no run came before. The key is then removed, or the record of the
        // row before would be loaded instead.
        if (stored) {
            await(store.writeStoredString(SurfaceViewGuard::kStorageKey, *stored));
        } else {
            await(store.removeStoredValue(SurfaceViewGuard::kStorageKey));
        }
        // The record has to be in the store before this point, because starting the policy is what
        // loads it.
        policy().resetForTests();
        await(policy().startVideoOutputPolicy(SettingsStore::instance()));
        // Waits until the guard's own writes are done, so that storedGuard() reads the rewritten
        // record and not the one put in above.
        await(policy().guard()->flush());
    }

private slots:
    void initTestCase() {
        qInstallMessageHandler(captureDebug);
        playerEnvironment().audioOutput = QStringLiteral("null");
    }

    void init() {
        SettingsStore::instance().resetForTests();
        g_debugLines.clear();
        m_failures.clear();
        resetEventLoggerForTests();
        installEventSink([this](const QString& category, const QString& name, const EventData& data) {
            // Only the reason of a failed surface is kept, one entry for each event, so the length
            // of the list also tells how often a failure was reported.
            if (category == QLatin1String("player") && name == QLatin1String("surface_failed")) {
                for (const auto& [key, value] : data) {
                    if (key == QLatin1String("reason")) {
                        m_failures << value.toString();
                    }
                }
            }
        });
    }

    void guardLoadsTheLastRunsRecord_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("deaths");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("published");
        // The record is of build 19 while the tests expect 20, so its deaths, its showing flag and
        // its failure are all dropped.
        QTest::newRow("another build starts afresh")
            << "{\"build\":19,\"deaths\":5,\"showing\":true,\"failed\":\"x\"}" << 0 << ""
            << "";
        // A record still marked as showing means the run ended with the surface up and counts as
        // one more death: 1 + 1 = 2. That reaches the limit and is published, while the guard's
        // own failure stays empty.
        QTest::newRow("this build ended while showing") << "{\"build\":20,\"deaths\":1,\"showing\":true}" << 2 << ""
                                                        << "stopped_on_surface_view";
        // Here the count goes from 0 to 1, which publishes nothing.
        QTest::newRow("one death is below the limit") << "{\"build\":20,\"deaths\":0,\"showing\":true}" << 1 << ""
                                                      << "";
        QTest::newRow("recorded failure")
            << "{\"build\":20,\"deaths\":0,\"showing\":false,\"failed\":\"decoder_lost\"}" << 0 << "decoder_lost"
            << "decoder_lost";
        QTest::newRow("empty failure text") << "{\"build\":20,\"deaths\":0,\"failed\":\"\"}" << 0 << ""
                                            << "";
        // A count that is not whole is read as 0; it is neither rounded nor cut to 1.
        QTest::newRow("fractional deaths") << "{\"build\":20,\"deaths\":1.5}" << 0 << ""
                                           << "";
        QTest::newRow("no JSON object") << "[1,2" << 0 << ""
                                        << "";
        QTest::newRow("nothing stored") << "" << 0 << ""
                                        << "";
    }
    void guardLoadsTheLastRunsRecord() {
        QFETCH(QString, stored);
        QFETCH(int, deaths);
        QFETCH(QString, failed);
        QFETCH(QString, published);
        // An empty text in the table stands for nothing stored, not for an empty record.
        startRun(stored.isEmpty() ? std::nullopt : std::optional<QString>(stored));
        const SurfaceViewGuard* guard = policy().guard();
        QCOMPARE(guard->deaths(), deaths);
        QCOMPARE(guard->failed().value_or(QString()), failed);
        // The flag is cleared once it has been counted. If it stayed set, the next start would
        // count the same death again.
        QVERIFY(!guard->showing());
        QCOMPARE(policy().publishedFailure().value_or(QString()), published);
        // Exactly one event when something is published and none otherwise; a second report of the
        // same failure would fail here.
        QCOMPARE(m_failures, published.isEmpty() ? QStringList() : QStringList{published});
        if (!published.isEmpty()) {
            QVERIFY(g_debugLines.contains(
                QStringLiteral("KVIO_EXO surface_view_failed reason=%1: the texture from now on").arg(published)));
        }
        // Rewritten as this build's record; a report of a stop is not stored as a failure.
        const QJsonObject record = storedGuard();
        QCOMPARE(record.value("build").toInt(), 20);
        QCOMPARE(record.value("deaths").toInt(), deaths);
        QCOMPARE(record.value("showing").toBool(), false);
        QCOMPARE(record.value("failed").toString(), failed);
        // toString() gives an empty text for a missing key too, so this checks that the key is
        // left out when there is no failure.
        QCOMPARE(record.contains("failed"), !failed.isEmpty());
    }

    void aFailureIsReportedOncePerRunAndStored() {
        startRun(std::nullopt);
        policy().reportSurfaceViewFailure(QStringLiteral("surface_lost"));
        // A second report in the same run, even with another reason, changes neither the event
        // list nor the stored text: the first reason stands.
        policy().reportSurfaceViewFailure(QStringLiteral("other"));
        await(policy().guard()->flush());
        QCOMPARE(m_failures, QStringList{"surface_lost"});
        QCOMPARE(policy().publishedFailure(), std::optional<QString>(QStringLiteral("surface_lost")));
        QCOMPARE(storedGuard().value("failed").toString(), QStringLiteral("surface_lost"));
    }

    void changingTheSettingStartsAfresh() {
        // Both kinds of failure at once: the deaths rise from 1 to 2 and a failure text is stored.
        // The change of the setting has to clear both.
        startRun(QStringLiteral("{\"build\":20,\"deaths\":1,\"showing\":true,\"failed\":\"surface_lost\"}"));
        QVERIFY(policy().publishedFailure());
        // There is no new start after this write, so the policy must follow the change by itself
        // within the run.
        await(SettingsStore::instance().writeSetting(QStringLiteral("video_output"), QStringLiteral("texture")));
        QCOMPARE(policy().publishedFailure(), std::nullopt);
        QCOMPARE(policy().guard()->deaths(), 0);
        QCOMPARE(policy().guard()->failed(), std::nullopt);
        QCOMPARE(policy().effectiveMode(), ExoSurfaceMode::texture);
        // Clearing the guard in memory is not enough: without the same change in the store, the
        // next start would bring the failure back.
        await(policy().guard()->flush());
        QCOMPARE(storedGuard().value("deaths").toInt(), 0);
        QVERIFY(!storedGuard().contains("failed"));
    }

    void settingTexts_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("read");
        QTest::addColumn<ExoSurfaceMode>("mode");
        QTest::newRow("texture") << QJsonValue("texture") << "texture" << ExoSurfaceMode::texture;
        QTest::newRow("surface view") << QJsonValue("surface_view") << "surface_view" << ExoSurfaceMode::surfaceView;
        // The texts are matched with their case, so a capital letter makes a known word an unknown
        // one, which reads as auto.
        QTest::newRow("capital letters") << QJsonValue("Texture") << "auto" << ExoSurfaceMode::auto_;
        QTest::newRow("unknown") << QJsonValue("overlay") << "auto" << ExoSurfaceMode::auto_;
    }
    void settingTexts() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, read);
        QFETCH(ExoSurfaceMode, mode);
        startRun(std::nullopt);
        try {
            await(SettingsStore::instance().writeSetting(QStringLiteral("video_output"), value));
        } catch (...) {
            // The store may refuse a text it does not know; the reading below still holds.
        }
        QCOMPARE(readVideoOutputSetting(SettingsStore::instance()), read);
        QCOMPARE(policy().effectiveMode(), mode);
    }

    void withoutAUserChoiceTheModeIsAuto() {
        // A stored value the user never chose on this device.
        KeyValueStore store;
        // Written straight under the store's keys and not through writeSetting(), which would
        // count as the user's choice.
        await(store.writeStoredString(QStringLiteral("kvio_settings_v1"),
                                      QStringLiteral("{\"video_output\":\"texture\"}")));
        await(store.writeStoredString(QStringLiteral("kvio_settings_chosen_v1"), QStringLiteral("[]")));
        // Drops the settings held in memory, so that loadSettings() has to take them from the two
        // texts just stored.
        SettingsStore::instance().resetForTests();
        await(SettingsStore::instance().loadSettings());
        // The stored value did load, so the auto mode below comes from the missing choice and not
        // from a failed read.
        QCOMPARE(readVideoOutputSetting(SettingsStore::instance()), QStringLiteral("texture"));
        startRun(std::nullopt);
        QCOMPARE(policy().effectiveMode(), ExoSurfaceMode::auto_);
    }

    void subtitlePadding_data() {
        QTest::addColumn<int>("inset");
        QTest::addColumn<int>("bottom");
        // The bottom padding is the inset plus 8 but at least 24: an inset of 0 is raised to 24,
        // 16 gives just 24, and 40 gives 48.
        QTest::newRow("0") << 0 << 24;
        QTest::newRow("16") << 16 << 24;
        QTest::newRow("40") << 40 << 48;
    }
    void subtitlePadding() {
        QFETCH(int, inset);
        QFETCH(int, bottom);
        QCOMPARE(subtitlePaddingFor(inset), QMargins(16, 0, 16, bottom));
    }

    void surfacePaddingMovesOverTwoHundredMilliseconds() {
        auto engine = createPlayerEngine(playerEnvironment());
        // Made without a parent, so the pointer owns the view, and it must be let go before the
        // engine is disposed.
        std::unique_ptr<QWidget> view(engine->videoView(Qt::KeepAspectRatio, 0));
        auto* surface = dynamic_cast<SoftwareVideoSurface*>(view.get());
        QVERIFY(surface); // offscreen: no OpenGL
        view->resize(640, 360);
        view->show();
        QCOMPARE(surface->subtitlePadding().bottom(), 24);
        // libmpv's margin is in pixels of a 720 line picture: 24 px of 360 is 48.
        QVERIFY(QTest::qWaitFor([&] { return await(engine->player()->propertyText("sub-margin-y")) == QStringLiteral("48"); },
                                2000));
        surface->setSubtitleInset(100, surface);
        // It moves there over time rather than jumping.
        QCOMPARE(surface->subtitlePadding().bottom(), 24);
        // The inset of 100 plus 8 is the end of the movement. The time allowed is far longer than
        // the movement, for slow machines.
        QVERIFY(QTest::qWaitFor([&] { return surface->subtitlePadding().bottom() == 108; }, 2000));
        // 108 px of a 360 px high view is 216 of 720 lines. It is read once without waiting, so
        // the player must have its margin by the time the padding reads its last value.
        QCOMPARE(await(engine->player()->propertyText("sub-margin-y")), std::optional<QString>(QStringLiteral("216")));
        view.reset();
        await(engine->dispose());
    }

    void pictureRectFollowsFitAndZoom_data() {
        QTest::addColumn<int>("fit");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QRect>("target");
        // The smaller ratio counts: 320/160 is 2 and 180/120 is 1.5, so the picture becomes 240 x
        // 180 with 40 px left on either side.
        QTest::newRow("fit") << int(Qt::KeepAspectRatio) << 1.0 << QRect(40, 0, 240, 180);
        // The larger ratio counts: times 2 gives 320 x 240, which is 60 px too high, so 30 px are
        // cut at the top and 30 at the bottom.
        QTest::newRow("fill") << int(Qt::KeepAspectRatioByExpanding) << 1.0 << QRect(0, -30, 320, 240);
        QTest::newRow("stretch") << int(Qt::IgnoreAspectRatio) << 1.0 << QRect(0, 0, 320, 180);
        // Zoom applies to the fitted 240 x 180 and keeps its centre: 480 x 360 starts at (320 -
        // 480) / 2 = -80 and (180 - 360) / 2 = -90.
        QTest::newRow("zoomed") << int(Qt::KeepAspectRatio) << 2.0 << QRect(-80, -90, 480, 360);
    }
    void pictureRectFollowsFitAndZoom() {
        QFETCH(int, fit);
        QFETCH(double, zoom);
        QFETCH(QRect, target);
        VideoSurfaceState state(nullptr, Qt::AspectRatioMode(fit), 0, zoom);
        QCOMPARE(state.pictureRect(QSize(160, 120), QRect(0, 0, 320, 180)), target);
    }

    // Natural size: as large as the picture is, only ever scaled down.
    void pictureRectAtNaturalSize_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("target");
        // The scale is held at 1 although the box has room for 1.5, and the picture is centred:
        // (320 - 160) / 2 = 80 and (180 - 120) / 2 = 30.
        QTest::newRow("smaller than the box") << QSize(160, 120) << QRect(80, 30, 160, 120);
        QTest::newRow("as large as the box") << QSize(320, 180) << QRect(0, 0, 320, 180);
        // The width decides: 320/640 is 0.5, so the height becomes 120 and 30 px stay free above
        // and below.
        QTest::newRow("wider than the box") << QSize(640, 240) << QRect(0, 30, 320, 120);
        QTest::newRow("taller than the box") << QSize(200, 360) << QRect(110, 0, 100, 180);
    }
    void pictureRectAtNaturalSize() {
        QFETCH(QSize, picture);
        QFETCH(QRect, target);
        // A fit that would stretch the picture over the whole box, so the expected rectangles also
        // show that natural size sets the fit aside.
        VideoSurfaceState state(nullptr, Qt::IgnoreAspectRatio, 0, 1.0);
        state.setNaturalSize(true);
        QCOMPARE(state.pictureRect(picture, QRect(0, 0, 320, 180)), target);
    }
};

KVIO_WIDGET_TEST_MAIN(TestVideoOutput)
#include "test_video_output.moc"
