/*
 * Starts a catalogue refresh while a keep-awake holder signals playback, and measures in fake
 * seconds when the live stream list is first requested. The holder acts through the
 * KeepAwakeService singleton, which the repository sees by way of KeepAwakePlayback. Time in the
 * refresh comes from the fake clock, while the requests to the loopback provider need real time,
 * so the loops advance both in small steps. The singleton is reset around each test so that no
 * holder carries over.
 */
#include "../catalog/catalog_test_line.h"
#include "catalog/catalog_repository.h"
#include "player/keep_awake_playback.h"
#include "player/keep_awake_service.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// The catalogue never downloads its large lists while a player keeps the screen awake.
class CatalogPlaybackTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        KeepAwakeService::instance().resetForTests();
        KeepAwakeService::instance().setWakeLockPlatform(nullptr);
    }
    void cleanup() { KeepAwakeService::instance().resetForTests(); }

    void playbackHoldsBackBulkSteps_data() {
        QTest::addColumn<int>("stopsAtSeconds");
        QTest::addColumn<int>("askedAtSeconds");
        // No pass of the loop has the number -1, so playback is not switched off in this row.
        QTest::newRow("playing throughout: at most 30 minutes") << -1 << 1800;
        QTest::newRow("stops after 5 minutes: within 2 s") << 300 << 302;
    }
    void playbackHoldsBackBulkSteps() {
        QFETCH(int, stopsAtSeconds);
        QFETCH(int, askedAtSeconds);
        ScopedFakeClock clock;
        CatalogFixture fx;
        KeepAwakePlayback playback;
        // Linked before openLoaded() builds the repository, so playback is known from the start.
        fx.links.playback = &playback;
        fx.provider.answer("get_live_streams", 200, generatedStreams(20));
        CatalogRepository& repo = fx.openLoaded();

        // The address of this variable identifies the holder; its value has no meaning.
        const int player = 0;
        KeepAwakeService& keepAwake = KeepAwakeService::instance();
        keepAwake.registerKeepAwakeHolder(&player);
        keepAwake.setKeepAwakeWanted(&player, true);
        QVERIFY(repo.isPlaybackActive());

        auto refresh = startTask(repo.refreshAllLists(false));
        int askedAt = -1;
        // Each pass stands for one fake second. The bound lies past 1800, so a refresh that waits
        // too long leaves askedAt at -1 and fails the comparison instead of looping on.
        for (int second = 0; second <= 1810 && askedAt < 0; ++second) {
            if (second == stopsAtSeconds) {
                keepAwake.setKeepAwakeWanted(&player, false);
            }
            QTest::qWait(1); // a poll step: the loopback requests run on real time
            // Checked before the clock moves. With playback stopped in pass 300, a request seen
            // after two more advances is recorded as 302.
            if (fx.provider.requests("get_live_streams") > 0) {
                askedAt = second;
                break;
            }
            clock->advance(Millis(1000));
        }
        QCOMPARE(askedAt, askedAtSeconds);
        // The category lists do not wait: only the bulk steps do.
        QCOMPARE(fx.provider.requests("get_vod_categories"), 1);
        keepAwake.releaseKeepAwake(&player);
        QVERIFY(!repo.isPlaybackActive());
        // The remaining steps also need both clocks; 200 passes limit the wait if the refresh does
        // not finish.
        for (int i = 0; i < 200 && !refresh->done; ++i) {
            QTest::qWait(1); // a poll step: the loopback requests run on real time
            clock->advance(Millis(1000));
        }
        QVERIFY(refresh->done);
    }
};

KVIO_TEST_MAIN(CatalogPlaybackTest)
#include "test_catalog_playback.moc"
