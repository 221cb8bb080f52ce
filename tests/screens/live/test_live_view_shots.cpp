/*
 * Puts the Live views into chosen states and saves pictures of them. Each test writes the
 * language, opens a section in a fresh LiveWorld, scripts the provider's answers, builds a
 * LiveViewsWindow and shoots it once the state has arrived. Two clocks are involved: the world's
 * own clock is advanced by hand for the guide delay, while replies and focus animations take real
 * time. The checks cover reaching the state and saving the picture; how it looks is left to the
 * viewer.
 */
#include "screens/live/live_views_window.h"
#include "support/screen_shots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Titles and descriptions travel as base64 of UTF-8 and times as strings of epoch seconds, the
// form the guide decoder reads.
QJsonObject listing(const QString& title, const QDateTime& start, const QDateTime& stop, const QString& about = {}) {
    return QJsonObject{{"title", QString::fromLatin1(title.toUtf8().toBase64())},
                       {"description", QString::fromLatin1(about.toUtf8().toBase64())},
                       {"start_timestamp", QString::number(start.toSecsSinceEpoch())},
                       {"stop_timestamp", QString::number(stop.toSecsSinceEpoch())}};
}

void answerGuides(LiveWorld& world) {
    // The time is taken once and copied into the handler, so the listings stay put when a test
    // later advances the clock.
    const QDateTime now = world.clock.now();
    world.catalog.provider.answer("get_short_epg", [now](const QUrlQuery& query) {
        QJsonArray listings;
        // Stream 1003 gets a valid reply with an empty list, which gives the second wide picture
        // its unavailable guide. Other streams have a programme 15 minutes into its 40, with 25
        // left.
        if (query.queryItemValue("stream_id") != QLatin1String("1003")) {
            listings = {listing("Evening news with a rather long title", now.addSecs(-900), now.addSecs(1500),
                                "Headlines from home and abroad, then sport and the weather for tomorrow, "
                                "with the regional news at the half hour."),
                        listing("Weather", now.addSecs(1500), now.addSecs(1800))};
        }
        return ScriptedReply{httpResponse(200, QJsonDocument(QJsonObject{{"epg_listings", listings}}).toJson())};
    });
}

} // namespace

// Pictures of the Live views for a person to look at, in both languages
// at both reference sizes, and of the grid at the narrow widths.
class LiveViewShotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    void init() { resetLiveWorld(); }
    // The tests write a language per row and don't restore it, so English is put back once at the
    // end.
    void cleanupTestCase() { await(SettingsStore::instance().writeSetting("ui_language", "en")); }

    void wideArrangement_data() { addShotRows("live-wide"); }
    void wideArrangement() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Written before the section and views are built, so their texts start out in the row's
        // language.
        await(SettingsStore::instance().writeSetting("ui_language", language));
        LiveWorld world;
        answerGuides(world);
        LiveSection& section = world.open();
        world.rows.answer("1", channelsFrom(1000, 1250));
        // Fails a load after the channels were answered, which puts the refresh banner beside a
        // filled list.
        world.failLastLoad();
        LiveViewsWindow w;
        w.buildWide(section, size);
        QVERIFY(w.show());
        // Row 2 has a stream with listings; row 3 below is the one answered without.
        section.channelState().channelList().selectListIndex(2);
        pump();
        // The guide request waits until the selection has rested for this long. Moving the world's
        // clock passes the delay without real waiting; the reply itself is then polled for.
        world.advance(LiveSection::kGuideSettle);
        // Each poll settles the world so that a reply that has come in reaches the strip. After 10
        // seconds the test fails rather than saving a picture without a guide.
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return w.preview->guideStrip()->pair().has_value();
            },
            10000));
        pump();
        QVERIFY(saveShot(w.window, "screens_live-shots", language, size, "live-wide"));
        // The guide with nothing to say, on another channel.
        section.channelState().channelList().selectListIndex(3);
        pump();
        world.advance(LiveSection::kGuideSettle);
        // Waits for the unavailable notice itself, since a missing pair alone would also be true
        // before the reply.
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return w.preview->guideStrip()->showsUnavailable();
            },
            10000));
        pump();
        QVERIFY(saveShot(w.window, "screens_live-shots", language, size, "live-wide-noguide"));
    }

    void gridAndStates_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("state");
        for (const char* language : {"en", "fr"}) {
            // The widths fall on both sides of the 600 limit: 560 has the chip bar, 620 the panel
            // beside the grid. With two languages and four states this makes 16 rows, named like
            // "en-560x700-live-grid".
            for (QSize size : {QSize(560, 700), QSize(620, 700)}) {
                for (const char* state : {"grid", "loading", "empty", "error"}) {
                    const QString name = QStringLiteral("%1-%2x%3-live-%4")
                                             .arg(QLatin1String(language))
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(QLatin1String(state));
                    QTest::newRow(qPrintable(name)) << QString::fromLatin1(language) << size << QString::fromLatin1(state);
                }
            }
        }
    }
    void gridAndStates() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, state);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        LiveWorld world;
        LiveSection& section = world.open();
        // The "loading" state has no branch: its request is simply left unanswered. "empty" is a
        // successful answer with no channels, distinct from the failed request of "error".
        if (state == QLatin1String("grid")) {
            world.rows.answer("1", channelsFrom(1000, 40));
            world.catalog.repo->setLastFailureNotifier(CatalogFailure(QStringLiteral("server"), 500));
        } else if (state == QLatin1String("empty")) {
            world.rows.answer("1", {});
        } else if (state == QLatin1String("error")) {
            world.rows.fail("1");
        }
        world.settle();
        LiveViewsWindow w;
        w.buildGrid(section, size);
        QVERIFY(w.show());
        // Only this state has channel tiles to focus.
        if (state == QLatin1String("grid")) {
            w.grid->focusTile(5);
            // The tile's focus look animates in.
            QTest::qWait(300);
        }
        pump();
        const QString what = QStringLiteral("live-") + state;
        QVERIFY(saveShot(w.window, "screens_live-shots", language, size, qPrintable(what)));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveViewShotsTest)
#include "test_live_view_shots.moc"
