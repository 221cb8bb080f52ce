// The live player's guide panel, all programmes by day and the catch-up
// list, over the real player: a catalogue whose provider on loopback answers
// the channel's guide, real keys offscreen, the screen clock fixed, the
// device's time zone at UTC+2, and for the replays a provider whose
// timeshift path serves a clip to a real libmpv.

#include "core/ui_texts.h"
#include "screens/players/live/live_guide_layer.h"
#include "screens/players/live/live_guide_panels.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/replay_world.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/toast.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>

#include <ctime>

namespace kvio::test {

namespace {

// 21:10 on the device (UTC+2), Saturday 14 March.
const QDateTime kNow(QDate(2026, 3, 14), QTime(19, 10), Qt::UTC);

// Takes a day of March 2026 with the time in UTC. The device runs two hours ahead, so utc(14, 19)
// is 21:00 on the device, and anything from 22:00 UTC on falls on the device's next day.
QDateTime utc(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC);
}

// Encodes the UTF-8 bytes, so a title with characters outside Latin-1 keeps them; the encoded
// result is plain ASCII, which makes fromLatin1 lossless here.
QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// One guide entry as a test states it, with its start in UTC and an hour's length unless told
// otherwise. An empty hasArchive leaves the field out of the reply, which is a different case from
// 0, the entry that says it is not kept.
struct Listing {
    QString id;
    QString title;
    QDateTime start;
    qint64 seconds = 3600;
    std::optional<int> hasArchive;
};

// The provider's entry: base64 texts, epoch times and the wall-clock texts
// on a provider running offsetMinutes ahead of UTC.
QJsonObject listingJson(const Listing& l, int offsetMinutes) {
    // The epoch times go out as strings, not JSON numbers. They stay the true instant whatever
    // offsetMinutes is; only the wall-clock texts below move with it.
    QJsonObject o{{"id", l.id},
                  {"title", base64(l.title)},
                  {"description", base64(QStringLiteral("About ") + l.title)},
                  {"start_timestamp", QString::number(l.start.toSecsSinceEpoch())},
                  {"stop_timestamp", QString::number(l.start.addSecs(l.seconds).toSecsSinceEpoch())}};
    // Shifts the UTC time and prints it without a zone. With an offset of 60, 20:00 UTC becomes
    // the text 21:00:00, while the epoch field of the same entry still means 20:00 UTC.
    const auto wall = [offsetMinutes](const QDateTime& t) {
        return t.addSecs(offsetMinutes * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    o.insert("start", wall(l.start));
    o.insert("end", wall(l.start.addSecs(l.seconds)));
    // Tests the optional and not its value, so a 0 is written too. Testing the value would turn
    // "not kept" into "not said" and change which programmes can be replayed.
    if (l.hasArchive) {
        o.insert("has_archive", *l.hasArchive);
    }
    return o;
}

// Builds the whole reply body. An empty list gives a valid guide with no programmes, which is not
// the same as the failed reply the tests make with status 500.
QByteArray guideBody(const QList<Listing>& listings, int offsetMinutes = 0) {
    QJsonArray list;
    for (const Listing& l : listings) {
        list.append(listingJson(l, offsetMinutes));
    }
    return QJsonDocument(QJsonObject{{"epg_listings", list}}).toJson(QJsonDocument::Compact);
}

// Yesterday to tomorrow: two past programmes, one that cannot be replayed,
// the running one, the next two and one tomorrow.
QList<Listing> threeDays(std::optional<int> lateFilmArchive = 1) {
    // On the device these run at 22:00 on the 13th; at 19:00, 20:00, 21:00, 22:00 and 23:00 on the
    // 14th; and at 21:00 on the 15th. That makes one, five and one programmes per day. Many counts
    // and card indexes in the tests rest on this, so adding or moving an entry changes them.
    return {{"1", "Late film", utc(13, 20), 3600, lateFilmArchive},   {"2", "Quiz", utc(14, 17), 3600, std::nullopt},
            {"3", "Sport", utc(14, 18), 3600, 0},      {"4", "Evening news", utc(14, 19), 3600, std::nullopt},
            {"5", "Weather", utc(14, 20), 1800, std::nullopt}, {"6", "Talk", utc(14, 21), 3600, std::nullopt},
            {"7", "Morning", utc(15, 19), 3600, std::nullopt}};
}

// A channel with id 10, the id that comes back in the guide request and at the end of the replay
// path. With days at 0 neither archive field is present, which is how a channel without catch-up
// looks here.
UiRow catchUpChannel(const QString& origin, int days) {
    UiRow channel = clipChannel(origin, QStringLiteral("10"));
    if (days > 0) {
        channel.insert("tv_archive", 1);
        channel.insert("tv_archive_duration", days);
    }
    return channel;
}

// Built on the first call and shared by the tests that replay. It outlives each test, so its
// request log and counters carry over from one to the next; initTestCase starts it and
// cleanupTestCase stops it.
ReplayServers& servers() {
    static ReplayServers s;
    return s;
}

} // namespace

// The player over a provider that answers the guide.
struct GuideWorld {
    PlayerWorld world;
    // Null until open() has run, and null again once the screen is destroyed. The helpers below
    // use it unchecked, so a test must call open() before panels(), loaded() or shown().
    QPointer<LivePlayerScreen> screen;

    explicit GuideWorld(QSize size = QSize(1280, 720)) : world(size) {}
    // Sets what the provider says to guide requests from here on and loads nothing itself. Call it
    // before open() for the first load, or again later to change what a reload or a retry gets.
    void answerGuide(QByteArray body, int status = 200) {
        world.live.catalog.provider.answer(QStringLiteral("get_simple_data_table"), status, body);
    }
    LivePlayerScreen& open(const UiRow& channel) {
        screen = &world.open(world.args(channel));
        // Fixes the screen's time at kNow. With the machine's own time, which of the March 2026
        // programmes are past, running or ahead would depend on the day the test runs.
        screen->state().setLivePlayerClock([] { return kNow; });
        world.started();
        return *screen;
    }
    LiveGuidePanels& panels() { return screen->guidePanels(); }
    // Waits until no guide load is under way, turning the app's loop on each poll so the answer
    // can arrive. It is true after a failed load as well, so a test that cares asks guideFailed();
    // false means ten seconds went by.
    bool loaded() {
        return QTest::qWaitFor(
            [this] {
                world.settle();
                return !panels().guideLoading();
            },
            10000);
    }
    QString focus() const { return world.focusName(); }
    // Puts the focus on the key directly instead of walking there, then presses OK. A failed
    // QVERIFY2 returns only from this helper, so the calling test runs on and its later checks may
    // fail as a result.
    void focusAndPress(const QString& key) {
        QVERIFY2(focusByKey(key), qPrintable(key));
        world.settle();
        world.key(Qt::Key_Return);
    }
    void openGuidePanel() {
        focusAndPress(QStringLiteral("epg_more_button"));
        QVERIFY(panels().guidePanelOpen());
        // The focus moves into the panel only after this delay, so the clock is taken past it
        // here. Without the step, a test that reads focus() right after opening would still see
        // the old place.
        world.advance(LiveGuidePanels::kOpenFocusDelay);
    }
    // Searches the whole guide layer, where the panels' widgets live together. isVisible() is
    // false for a widget with a hidden parent, so cards of a closed or covered panel drop out.
    // Tests index the result as programmes in order of time.
    template <typename T> QList<T*> shown() const {
        QList<T*> out;
        for (T* item : screen->layers().guide->findChildren<T*>()) {
            if (item->isVisible()) {
                out << item;
            }
        }
        return out;
    }
    QStringList keysShown(const QString& prefix) const {
        QStringList keys;
        for (FocusTile* tile : shown<FocusTile>()) {
            if (tile->focusKey().startsWith(prefix)) {
                keys << tile->focusKey();
            }
        }
        // Sorted as text, so a key ending in 10 comes before one ending in 2. That is fine for
        // counting or for a handful of keys, but the result is not in screen order once there are
        // more than ten.
        keys.sort();
        return keys;
    }
    // Gives an empty string when no toast is up, so comparing with an expected message fails
    // cleanly instead of reaching through a null pointer.
    QString toast() const {
        ToastView* toast = currentToast();
        return toast ? toast->request().text : QString();
    }
};

// Each test builds its own GuideWorld, so players and focus start afresh. The clip origin, the
// replay servers, the toast, the time zone and the language setting are shared by the whole run. A
// test that changes one of them must put it back.
class LiveGuidePanelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;

private slots:
    void initTestCase() {
        // The device's clock at UTC+2 all year.
        qputenv("TZ", "XYZ-2");
        // POSIX counts zones westwards, so the -2 means two hours ahead of UTC, and with no summer
        // name there is no clock change. tzset makes the C library read the new value; it has to
        // come before the player turns any time into local time.
        tzset();
        startPlayerTests(m_origin);
        servers().start();
    }
    void cleanupTestCase() {
        servers().stop();
    }
    void init() {
        // The toast belongs to the app and not to a GuideWorld, so one left by the previous test
        // could otherwise be read by g.toast() as this test's own.
        hideToast();
    }
    // Loads the world's fake loader ended as it went resume here, before the next test or the exit.
    void cleanup() { flushEvents(); }

    // ---- guide panel ----

    void guidePanelShowsNowAndNext() {
        GuideWorld g;
        g.answerGuide(guideBody(threeDays()));
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.loaded());
        QCOMPARE(screen.layers().overlay->isVisible(), true);

        g.openGuidePanel();
        QCOMPARE(g.focus(), QStringLiteral("epg_program_0"));
        QVERIFY(!screen.layers().overlay->isVisible());
        const QList<ProgrammeCard*> cards = g.shown<ProgrammeCard>();
        // Seven programmes are in the guide, but this panel starts at the running one: Evening
        // news, Weather, Talk and Morning. Late film, Quiz and Sport have ended and are left out.
        QCOMPARE(cards.size(), 4);
        QList<EpgStatus> statuses;
        for (ProgrammeCard* card : cards) {
            statuses << card->status();
        }
        QCOMPARE(statuses, (QList<EpgStatus>{EpgStatus::live, EpgStatus::upNext, EpgStatus::upcoming,
                                             EpgStatus::upcoming}));
        // Running ten minutes of an hour; times in the device's zone.
        QCOMPARE(*cards[0]->progress(), 600.0 / 3600.0);
        QVERIFY(cards[0]->texts().contains(QStringLiteral("21:00 – 22:00")));
        // 600 of 3600 seconds is 16.67 percent; the text cuts the fraction off and does not round
        // to 17.
        QVERIFY(cards[0]->texts().contains(QStringLiteral("Progress 16%")));
        QVERIFY(cards[0]->texts().contains(QStringLiteral("Evening news")));
        QVERIFY(!cards[1]->progress());

        // Down, then OK on the next programme: not started yet.
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("epg_program_1"));
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.toast(), translate(u"epg.not_started"));
        QVERIFY(g.panels().guidePanelOpen());

        // Up twice reaches the buttons; left and right walk them; no neighbour keeps the focus.
        g.world.key(Qt::Key_Up);
        // The first Up goes from the second card to the first, and this one leaves the cards for
        // the row of buttons.
        g.world.key(Qt::Key_Up);
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_button"));
        g.world.key(Qt::Key_Left);
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_button"));
        g.world.key(Qt::Key_Right);
        g.world.key(Qt::Key_Right);
        QCOMPARE(g.focus(), QStringLiteral("epg_close_button"));
        // Down from the buttons enters the list at its first card, not at the second one, where
        // the focus was before.
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("epg_program_0"));

        // OK on the live card: back to the picture, the guide button focused.
        g.world.key(Qt::Key_Return);
        QVERIFY(!g.panels().guidePanelOpen());
        QCOMPARE(g.focus(), QStringLiteral("epg_more_button"));
        QVERIFY(screen.layers().overlay->isVisible());
        QVERIFY(!screen.layers().guide->isVisible());
    }

    void replayButtonLabel_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("label");
        QTest::newRow("no catch-up") << 0 << "Replay";
        QTest::newRow("one day") << 1 << "Replay · 1 day";
        QTest::newRow("a week") << 7 << "Replay · 7 days";
    }
    void replayButtonLabel() {
        QFETCH(int, days);
        QFETCH(QString, label);
        GuideWorld g;
        g.answerGuide(guideBody({{"4", "Evening news", utc(14, 19), 3600, std::nullopt}}));
        g.open(catchUpChannel(m_origin->base(), days));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        QString shown;
        // Looks the button up by its focus key, so its place in the row does not matter. If it is
        // not visible, the label stays empty and the comparison below fails.
        for (GuidePanelButton* button : g.shown<GuidePanelButton>()) {
            if (button->focusKey() == u"replay_button") {
                shown = button->label();
            }
        }
        QCOMPARE(shown, label);
    }

    void emptyAndFailedGuides() {
        GuideWorld g;
        g.answerGuide("oops", 500);
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.loaded());
        // A first failure: no guide, the message, the focus on close.
        QVERIFY(g.panels().guideFailed());
        g.openGuidePanel();
        QCOMPARE(g.focus(), QStringLiteral("epg_close_button"));
        // Nothing to show is told in two parts, joined by a line break: that there is no data, and
        // that this channel has no guide.
        QCOMPARE(screen.layers().guide->shownMessage(),
                 translate(u"epg.no_data") + QLatin1Char('\n') + translate(u"epg.none_channel"));
        g.world.key(Qt::Key_Return);
        QVERIFY(!g.panels().guidePanelOpen());

        // A guide arrives; a reload that fails keeps it and shows no failure.
        g.answerGuide(guideBody(threeDays()));
        // Calls the load directly, so the reload runs with the panel closed. The count below is of
        // the programmes held, all seven, and not of the four the guide panel would show.
        screen.guidePanels().loadLivePlayerGuide();
        QVERIFY(g.loaded());
        QVERIFY(!g.panels().guideFailed());
        QCOMPARE(g.panels().liveGuide().programmes.size(), 7);
        g.answerGuide("oops", 500);
        // Only the app's clock jumps. The screen's clock still says kNow, so the jump does not
        // make the running programme end.
        g.world.advance(Millis(31 * 60 * 1000)); // past the guide table's own half hour
        screen.guidePanels().loadLivePlayerGuide();
        QVERIFY(g.loaded());
        QVERIFY(!g.panels().guideFailed());
        QCOMPARE(g.panels().liveGuide().programmes.size(), 7);
    }

    void answerAfterSwitchIsDropped() {
        GuideWorld g;
        // Answers by channel: 10 gets "Old" after 300 ms and any other gets "New" at once. The
        // switch to channel 11 below therefore has its own guide before the answer for the channel
        // it left comes in.
        g.world.live.catalog.provider.answer(QStringLiteral("get_simple_data_table"), [](const QUrlQuery& query) {
            // The first channel's guide comes late.
            const bool first = query.queryItemValue(QStringLiteral("stream_id")) == u"10";
            return ScriptedReply{httpResponse(200, guideBody({{first ? "4" : "9", first ? "Old" : "New", utc(14, 19),
                                                               3600, std::nullopt}})),
                                 false, std::chrono::milliseconds(first ? 300 : 0)};
        });
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        g.world.answerChannels(clipChannels(m_origin->base(), 10, 3));
        screen.state().channelList()->switchLiveChannelBy(1, QStringLiteral("live_ctl_ch_up"));
        g.world.settle();
        QCOMPARE(screen.state().channel().value("id").toString(), QStringLiteral("11"));
        QVERIFY(g.loaded());
        // The clock and the real wait both go past the 300 ms delay, so the late answer is due
        // whichever of the two it is timed by. A shorter wait could let the test pass merely
        // because the old answer had not come yet.
        g.world.advance(Millis(400));
        QTest::qWait(400); // proving a negative: the late answer has reached the player by now
        g.world.settle();
        QCOMPARE(g.panels().liveGuide().programmes.size(), 1);
        QCOMPARE(g.panels().liveGuide().programmes[0]->title, QStringLiteral("New"));
        QCOMPARE(screen.state().guide().channelId, std::optional<QString>(QStringLiteral("11")));
    }

    // ---- all programmes ----

    void allProgrammesOpensOnClosestDay_data() {
        // The second column is the index of the tab expected to be chosen, counted from the
        // earliest day in the guide. For 13, 14 and 15 March it is 1, the 14th, which is today by
        // kNow.
        QTest::addColumn<QList<int>>("days");
        QTest::addColumn<int>("shown");
        QTest::newRow("yesterday to tomorrow: today") << QList<int>{13, 14, 15} << 1;
        QTest::newRow("all past: the last day") << QList<int>{11, 12} << 1;
        QTest::newRow("all ahead: the first day") << QList<int>{16, 17} << 0;
    }
    void allProgrammesOpensOnClosestDay() {
        QFETCH(QList<int>, days);
        QFETCH(int, shown);
        QList<Listing> listings;
        for (int day : days) {
            listings << Listing{QString::number(day), QStringLiteral("Show %1").arg(day), utc(day, 12), 3600,
                                std::nullopt};
        }
        // One programme more on the first day.
        listings << Listing{QStringLiteral("x"), QStringLiteral("Extra"), utc(days[0], 14), 3600, std::nullopt};
        // The extra programme gives the first day two cards and every other day one, so the number
        // of cards tells which day is really shown, apart from which tab has the focus. It starts
        // two hours after that day's show and so comes last.
        GuideWorld g;
        g.answerGuide(guideBody(listings));
        g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        QVERIFY(g.panels().allProgrammesOpen());
        QCOMPARE(g.focus(), QStringLiteral("day_tab_%1").arg(shown));
        QCOMPARE(g.keysShown(QStringLiteral("day_tab_")).size(), days.size());
        const QList<ProgrammeCard*> cards = g.shown<ProgrammeCard>();
        QCOMPARE(cards.size(), shown == 0 ? 2 : 1);
        QCOMPARE(cards.last()->programme()->title, shown == 0 ? QStringLiteral("Extra")
                                                              : QStringLiteral("Show %1").arg(days[shown]));
        // The tab of a day with one programme says so.
        QCOMPARE(g.keysShown(QStringLiteral("all_epg_program_")).size(), cards.size());
    }

    void allProgrammesBrowsesDaysAndBack() {
        GuideWorld g;
        // The late film comes without an archive field and the channel has no catch-up, so no
        // programme here can be replayed, and OK on a past one has to end in a message.
        g.answerGuide(guideBody(threeDays(std::nullopt)));
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        QCOMPARE(g.focus(), QStringLiteral("day_tab_1"));
        // The five of 14 March: Quiz, Sport, Evening news, Weather and Talk. Unlike the guide
        // panel, this list keeps those that have ended.
        QCOMPARE(g.shown<ProgrammeCard>().size(), 5);
        // A tab walked to but not chosen still leads down to the shown day's
        // cards: today's at the programme on now.
        g.world.key(Qt::Key_Left);
        QCOMPARE(g.focus(), QStringLiteral("day_tab_0"));
        QCOMPARE(g.shown<ProgrammeCard>().size(), 5);
        g.world.key(Qt::Key_Down);
        // Card keys count within the shown day. Number 2 today is Evening news, the running one,
        // and number 0 is Quiz; after tomorrow is chosen, number 0 is Morning.
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_2"));
        QCOMPARE(g.shown<ProgrammeCard>().size(), 5);
        g.world.key(Qt::Key_Up);
        g.world.key(Qt::Key_Up);
        g.world.key(Qt::Key_Up);
        // Two Ups pass Sport and Quiz and the third reaches the tabs. It lands on the tab of the
        // shown day, not on tab 0, from which the focus went down.
        QCOMPARE(g.focus(), QStringLiteral("day_tab_1"));
        // Tomorrow: its card from the top.
        g.world.key(Qt::Key_Right);
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.focus(), QStringLiteral("day_tab_2"));
        QCOMPARE(g.shown<ProgrammeCard>().size(), 1);
        QCOMPARE(screen.layers().guide->programmeList()->verticalScrollBar()->value(), 0);
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_0"));
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.toast(), translate(u"epg.not_started"));
        // Back to today: OK on a past programme of a channel without catch-up.
        g.world.key(Qt::Key_Up);
        // Up leads from tomorrow's card to its tab, Left only moves onto today's tab, and the OK
        // after it makes today the shown day again.
        g.world.key(Qt::Key_Left);
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.focus(), QStringLiteral("day_tab_1"));
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_2"));
        g.world.key(Qt::Key_Up);
        g.world.key(Qt::Key_Up);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_0"));
        g.world.key(Qt::Key_Return);
        // Quiz has ended and the channel keeps no archive, so the message differs from the one for
        // a programme that has not begun.
        QCOMPARE(g.toast(), translate(u"epg.no_replay_programme"));
        // Back closes this panel and hands the focus to its button.
        g.world.key(Qt::Key_Escape);
        QVERIFY(!g.panels().allProgrammesOpen());
        QVERIFY(g.panels().guidePanelOpen());
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_button"));
        // OK on the live card from all programmes closes both panels at once.
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_2"));
        QCOMPARE(g.shown<ProgrammeCard>()[2]->status(), EpgStatus::live);
        g.world.key(Qt::Key_Return);
        // Back closes one panel at a time, as checked above, but choosing the live programme means
        // going to the picture, so the guide panel underneath must close as well.
        QVERIFY(!g.panels().allProgrammesOpen());
        QVERIFY(!g.panels().guidePanelOpen());
        QCOMPARE(g.focus(), QStringLiteral("epg_more_button"));
    }

    // A full day: today's list opens with the programme on now at its top,
    // also when today is chosen again from another day; other days from the
    // top. Moving onto a tab changes nothing, OK chooses it.
    void todayOpensAtTheProgrammeOnNow() {
        QList<Listing> listings;
        // The last slot, number 43, starts at 21:36 UTC, 23:36 on the device. One more would start
        // at 00:06 the next day and land under tomorrow's tab, so 44 is the most that today can
        // hold.
        for (int i = 0; i < 44; ++i) {
            listings << Listing{QString::number(i), QStringLiteral("Slot %1").arg(i), utc(14, 0, 6).addSecs(i * 1800),
                                1800, std::nullopt};
        }
        listings << Listing{QStringLiteral("t"), QStringLiteral("Tomorrow"), utc(15, 9), 3600, std::nullopt};
        // A small window, so the 44 cards cannot fit and the list has to scroll to bring the
        // running one to the top.
        GuideWorld g(QSize(960, 600));
        g.answerGuide(guideBody(listings));
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        QCOMPARE(g.focus(), QStringLiteral("day_tab_0"));
        // On the device (UTC+2) the half hours run from 02:06 to 00:06;
        // 21:10 lies in the one from 21:06.
        const QString onNow = QStringLiteral("all_epg_program_38");
        // Finds the card whose upper edge lies within the top half card of the visible list. Cards
        // scrolled past have a negative y and are skipped, and a small gap above the card is
        // accepted. Gives an empty string when no card fits.
        const auto topOfList = [&] {
            QScrollArea* list = screen.layers().guide->programmeList();
            for (ProgrammeCard* card : g.shown<ProgrammeCard>()) {
                const int y = card->mapTo(list->viewport(), QPoint(0, 0)).y();
                if (y >= 0 && y < card->height() / 2) {
                    return card->focusKey();
                }
            }
            return QString();
        };
        // Retried, because the scroll position may be reached only after the list has been laid
        // out. Slot 38 starts 19 hours after the first, at 21:06 on the device.
        QTRY_COMPARE(topOfList(), onNow);
        QCOMPARE(g.shown<ProgrammeCard>()[38]->status(), EpgStatus::live);
        g.world.key(Qt::Key_Right);
        QCOMPARE(g.focus(), QStringLiteral("day_tab_1"));
        // Still today's 44 cards: the focus is on tomorrow's tab, but tomorrow is shown only after
        // the OK that follows.
        QCOMPARE(g.shown<ProgrammeCard>().size(), 44);
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.shown<ProgrammeCard>().size(), 1);
        QCOMPARE(screen.layers().guide->programmeList()->verticalScrollBar()->value(), 0);
        g.world.key(Qt::Key_Left);
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.shown<ProgrammeCard>().size(), 44);
        QTRY_COMPARE(topOfList(), onNow);
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), onNow);
    }

    void allProgrammesLoadingThenFailing() {
        GuideWorld g;
        // The first load is still under way when the panel opens, and then fails.
        g.world.live.catalog.provider.answer(QStringLiteral("get_simple_data_table"), [](const QUrlQuery&) {
            // The delay keeps the load under way while both panels are opened and checked; the
            // clock is moved on by the same 2000 ms further down to let the failure in.
            return ScriptedReply{httpResponse(500, "oops"), false, std::chrono::milliseconds(2000)};
        });
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 0));
        QVERIFY(g.panels().guideLoading());
        g.openGuidePanel();
        QCOMPARE(screen.layers().guide->shownMessage(), translate(u"epg.loading"));
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        QVERIFY(g.panels().allProgrammesOpen());
        // With no days known there are no tabs to focus, so the focus waits on the close button
        // until the load ends.
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_close"));
        QCOMPARE(screen.layers().guide->shownMessage(), translate(u"epg.loading"));
        g.world.advance(Millis(2000));
        QVERIFY(g.loaded());
        g.world.settle();
        QVERIFY(g.panels().guideFailed());
        // No key was pressed in between: the failure itself moves the focus from close to retry,
        // so the next OK loads again instead of leaving the panel.
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_retry"));
        QCOMPARE(screen.layers().guide->shownMessage(), translate(u"epg.failed"));
        // Retry with a guide: the focus moves on to today's tab.
        g.answerGuide(guideBody(threeDays()));
        g.world.key(Qt::Key_Return);
        QVERIFY(g.loaded());
        g.world.settle();
        QCOMPARE(g.focus(), QStringLiteral("day_tab_1"));
        QCOMPARE(screen.layers().guide->shownMessage(), QString());
    }

    // ---- replay list ----

    void replayListDaysAndMessages_data() {
        QTest::addColumn<int>("archiveDays");
        QTest::addColumn<QByteArray>("body");
        // The tabs are today and each day of the archive, so 7 days give 8 tabs and 3 give 4. A
        // channel without catch-up has no tabs at all, not just today's.
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("message");
        QTest::newRow("a week") << 7 << guideBody(threeDays()) << 8 << "";
        // Quiz has ended, so there would be something to list; the message is about the channel,
        // which keeps no archive.
        QTest::newRow("no catch-up") << 0 << guideBody({{"2", "Quiz", utc(14, 17), 3600, std::nullopt}}) << 0
                                     << translate(u"replay.no_catchup");
        // Sport ended at 21:00 on the device, ten minutes ago, but is marked as not kept. The
        // channel has catch-up, so the tabs are there and only the programme is out of reach.
        QTest::newRow("past ones not kept") << 3 << guideBody({{"3", "Sport", utc(14, 18), 3600, 0}}) << 4
                                            << translate(u"replay.unavailable");
        // Talk starts at 23:00 on the device, so today has no ended programme yet, which gets a
        // different message from one that ended and was not kept.
        QTest::newRow("nothing ended today") << 3 << guideBody({{"6", "Talk", utc(14, 21), 3600, std::nullopt}})
                                             << 4 << translate(u"replay.day_empty");
    }
    void replayListDaysAndMessages() {
        QFETCH(int, archiveDays);
        QFETCH(QByteArray, body);
        QFETCH(int, tabs);
        QFETCH(QString, message);
        GuideWorld g;
        g.answerGuide(body);
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), archiveDays));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("replay_button"));
        QVERIFY(g.panels().replayListOpen());
        QCOMPARE(g.keysShown(QStringLiteral("replay_day_")).size(), tabs);
        QCOMPARE(screen.layers().guide->shownMessage(), message);
        QCOMPARE(g.focus(), tabs > 0 ? QStringLiteral("replay_day_0") : QStringLiteral("replay_close"));
        if (archiveDays == 7) {
            // Today first: its programmes that ended and can be replayed (Sport is not kept).
            QCOMPARE(g.keysShown(QStringLiteral("replay_row_")), (QStringList{"replay_row_0"}));
            // Yesterday holds the late film.
            g.world.key(Qt::Key_Right);
            g.world.key(Qt::Key_Return);
            QCOMPARE(g.focus(), QStringLiteral("replay_day_1"));
            QCOMPARE(g.keysShown(QStringLiteral("replay_row_")).size(), 1);
        }
        // Back closes the list and gives the focus back to the button.
        g.world.key(Qt::Key_Escape);
        QVERIFY(!g.panels().replayListOpen());
        QVERIFY(g.panels().guidePanelOpen());
        QCOMPARE(g.focus(), QStringLiteral("replay_button"));
    }

    void replayFromCardOpensItsDayAndRow() {
        GuideWorld g;
        g.answerGuide(guideBody(threeDays()));
        g.open(catchUpChannel(m_origin->base(), 7));
        QVERIFY(g.loaded());
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        // Yesterday's late film: a replayable card.
        g.world.key(Qt::Key_Left);
        // All programmes opens on today's tab; the Left before this moved onto yesterday's and
        // this OK chooses it, so that number 0 below is the late film and not Quiz.
        g.world.key(Qt::Key_Return);
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_0"));
        g.world.key(Qt::Key_Return);
        QVERIFY(g.panels().replayListOpen());
        // Opened from a card, the list chooses that card's day and puts the focus on its row.
        // Opened from a button, as further down, it starts on today's tab.
        QCOMPARE(g.focus(), QStringLiteral("replay_row_0"));
        QCOMPARE(g.panels().replayReturnKey(), QStringLiteral("all_epg_program_0"));
        QVERIFY(g.panels().selectedReplayKey().has_value());
        // A second opening changes the day and key but pauses nothing again.
        const bool paused = g.panels().pausedForReplay();
        // Opened again while already open, with another key to return to. The later key replaces
        // the card's, so Back ends on the button and not on the late film.
        g.panels().openReplayList(QStringLiteral("all_epgs_replay"));
        g.world.settle();
        QCOMPARE(g.panels().pausedForReplay(), paused);
        QCOMPARE(g.focus(), QStringLiteral("replay_day_0"));
        g.world.key(Qt::Key_Escape);
        QVERIFY(g.panels().allProgrammesOpen());
        QCOMPARE(g.focus(), QStringLiteral("all_epgs_replay"));
    }

    void replayRoundTripPausesTheLivePicture() {
        ReplayServers& s = servers();
        GuideWorld g;
        // Replay addresses are made from the line's server and login, so these have to point at
        // the provider that serves the timeshift path before a replay starts.
        g.world.live.catalog.line->server = s.provider->origin(0);
        g.world.live.catalog.line->user = QStringLiteral("alice");
        g.world.live.catalog.line->pass = QStringLiteral("s3cret");
        g.answerGuide(guideBody(threeDays()));
        LivePlayerScreen& screen = g.open(catchUpChannel(m_origin->base(), 7));
        QVERIFY(g.loaded());
        QVERIFY(waitForPhase(g.world, screen, LivePlaybackPhase::playing));
        // The live engine is held through the whole round trip, so the checks below show that this
        // same engine is paused and plays on, not that a new one was started.
        PlayerEngine* live = screen.state().playback().engine();
        QVERIFY(live);
        // Waits for either state, moving the app's clock 10 ms on each poll. Playing and pausing
        // reach the engine's state some time after they are asked for, so a single look could come
        // too early.
        const auto livePlays = [&](bool playing) {
            return QTest::qWaitFor(
                [&] {
                    g.world.advance(Millis(10));
                    return live->state().playing == playing;
                },
                10000);
        };
        QVERIFY(livePlays(true));

        // The list pauses the live picture.
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("replay_button"));
        QVERIFY(g.panels().pausedForReplay());
        QVERIFY(livePlays(false));
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("replay_row_0"));

        // The replay plays the timeshift clip over the live player.
        g.world.key(Qt::Key_Return);
        // A guarded pointer, because leaving the replay may delete the page while the loop below
        // still asks whether it is visible.
        QPointer<QWidget> page = g.panels().replayPage();
        auto* replay = qobject_cast<ReplayPlayerScreen*>(page.data());
        QVERIFY(replay);
        QVERIFY(QTest::qWaitFor(
            [&] {
                g.world.advance(Millis(10));
                return replay->state().playback().playing();
            },
            20000));
        QVERIFY(!live->state().playing);
        QVERIFY(g.world.window.fullScreen);
        // Taken once the replay is on screen. Comparing with it after the replay is left shows
        // that leaving made no window call at all, not even a pair that leaves full screen and
        // enters it again.
        const QStringList windowCalls = g.world.window.calls;

        // Back leaves the replay: the live picture plays behind the list, the row just watched focused.
        for (int i = 0; i < 3 && page && page->isVisible(); ++i) {
            // Back is pressed only while the page is visible. One press too many would reach the
            // list behind it and close it, and the checks that it is still open would fail.
            g.world.key(Qt::Key_Escape);
            g.world.advance(Millis(100));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                g.world.settle();
                return g.focus() == u"replay_row_0";
            },
            5000));
        QVERIFY(g.panels().replayListOpen());
        // The pause is given back on leaving the replay, although the list is still open. The flag
        // must be clear by now, or closing the list would resume a second time.
        QVERIFY(!g.panels().pausedForReplay());
        QVERIFY(livePlays(true));
        // The live player under it stays full screen.
        QVERIFY(g.world.window.fullScreen);
        QCOMPARE(g.world.window.calls, windowCalls);
        // Closing the list owes no second resume.
        g.world.key(Qt::Key_Escape);
        QVERIFY(!g.panels().replayListOpen());
        QCOMPARE(g.focus(), QStringLiteral("replay_button"));
        QVERIFY(live->state().playing);
    }

    // ---- pictures ----

    void shots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("what");
        for (const char* what : {"guide", "all_programmes", "replay_list", "guide_failed", "replay_empty"}) {
            for (const char* language : {"en", "fr"}) {
                for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                    // Five views in two languages and two sizes make 20 rows, each named after its
                    // picture, so a failing row can be matched to its file.
                    QTest::newRow(qPrintable(galleryShotName(language, size, what)))
                        << QString::fromLatin1(language) << size << QString::fromLatin1(what);
                }
            }
        }
    }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, what);
        // Written before the player is built, so that its widgets take their texts in this
        // language from the start.
        await(SettingsStore::instance().writeSetting("ui_language", language));
        GuideWorld g(size);
        QList<Listing> listings = threeDays();
        // Goes between Sport and Evening news, at 20:30 to 21:00 on the device. Marked as kept, it
        // shows up in the replay list too, so its long title is seen in both kinds of list.
        listings.insert(3, Listing{"3b", "A programme whose title runs long enough to wrap over two lines of the card",
                                   utc(14, 18, 30), 1800, 1});
        if (what == u"guide_failed") {
            g.answerGuide("oops", 500);
        } else {
            g.answerGuide(guideBody(listings));
        }
        // The empty list comes from a channel without catch-up, not from an empty guide: the
        // programmes are the same as in the other pictures.
        UiRow channel = catchUpChannel(m_origin->base(), what == u"replay_empty" ? 0 : 7);
        channel.insert("title", QStringLiteral("Clip Info 24 — a channel with a long name"));
        g.open(channel);
        QVERIFY(g.loaded());
        g.openGuidePanel();
        if (what == u"all_programmes" || what == u"guide_failed") {
            g.focusAndPress(QStringLiteral("all_epgs_button"));
            // Returns at once if no load is under way; if opening the panel after a failure has
            // started one, the picture waits for its result and does not catch the loading
            // message.
            QVERIFY(g.loaded());
            g.world.settle();
            g.world.key(Qt::Key_Down);
            g.world.key(Qt::Key_Down);
        } else if (what == u"replay_list" || what == u"replay_empty") {
            g.focusAndPress(QStringLiteral("replay_button"));
            g.world.key(Qt::Key_Down);
        }
        g.world.advance(Millis(300));
        QVERIFY(saveShot(g.world.navigator, "screens_players_guide", language, size, qPrintable(what)));
        // The setting outlives the test, and others compare with English texts such as "Progress
        // 16%", so the language goes back to English after each picture.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }

    void replayAddresses_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("path");
        // The path asks for whole minutes rounded up, so 44:30 becomes 45 and the end is not cut
        // off. The card shows the end as 22:44, with the seconds dropped. The start in the path is
        // the provider's wall clock: 20:00 UTC plus 60 minutes is 21-00.
        QTest::newRow("44 min 30 s, provider at +60") << qint64(44 * 60 + 30) << 60 << "22:00 – 22:44"
                                                      << "/timeshift/alice/s3cret/45/2026-03-13:21-00/10.ts";
        // Half a minute still asks for 1 minute, never 0, though the card's start and end read the
        // same.
        QTest::newRow("30 s, provider at UTC") << qint64(30) << 0 << "22:00 – 22:00"
                                               << "/timeshift/alice/s3cret/1/2026-03-13:20-00/10.ts";
    }
    void replayAddresses() {
        QFETCH(qint64, seconds);
        QFETCH(int, offset);
        QFETCH(QString, card);
        QFETCH(QString, path);
        ReplayServers& s = servers();
        GuideWorld g;
        // The line the catalogue addresses streams on is the provider's.
        g.world.live.catalog.line->server = s.provider->origin(0);
        g.world.live.catalog.line->user = QStringLiteral("alice");
        g.world.live.catalog.line->pass = QStringLiteral("s3cret");
        // The offset comes from comparing the two times and not from the zone's name. In the
        // second row the name still says Paris, an hour ahead in mid-March, but time_now equals
        // UTC, and 0 is expected.
        g.world.live.catalog.line->info = QJsonObject{{"timezone", "Europe/Paris"},
                                                      {"time_now", kNow.addSecs(offset * 60).toString(
                                                                       QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                                                      {"timestamp_now", kNow.toSecsSinceEpoch()}};
        g.answerGuide(guideBody({{"8", "Match", utc(13, 20), seconds, 1}}, offset));
        g.open(catchUpChannel(m_origin->base(), 7));
        QVERIFY(g.loaded());
        QCOMPARE(g.panels().serverClockOfLine().offsetMinutes, std::optional<int>(offset));
        g.openGuidePanel();
        g.focusAndPress(QStringLiteral("all_epgs_button"));
        // The only programme is yesterday's, so its day is the one shown, and Down leads straight
        // to its card.
        g.world.key(Qt::Key_Down);
        QCOMPARE(g.focus(), QStringLiteral("all_epg_program_0"));
        QVERIFY(g.shown<ProgrammeCard>()[0]->texts().contains(card));
        g.world.key(Qt::Key_Return);
        QCOMPARE(g.focus(), QStringLiteral("replay_row_0"));
        // The servers are shared, so earlier tests and the earlier row have already been counted;
        // only a rise above this number belongs to this replay.
        const int before = s.provider->timeshiftRequests();
        g.world.key(Qt::Key_Return);
        QVERIFY(g.panels().replayPage());
        QVERIFY(QTest::qWaitFor(
            [&] {
                g.world.advance(Millis(10));
                return s.provider->timeshiftRequests() > before;
            },
            20000));
        // The log may hold requests of earlier tests as well, so the path is looked for among all
        // of them. The two rows ask for different paths, so one cannot pass on the other's
        // request.
        QStringList paths;
        for (const ProviderRequest& request : s.provider->requests(0)) {
            paths << request.path;
        }
        QVERIFY2(paths.contains(path), qPrintable(paths.join(QLatin1Char(' '))));
    }
};

} // namespace kvio::test

// Stands outside the namespace, hence the full name. Qt Test runs the slots in the order they are
// declared, with initTestCase first, so the time zone is set and the servers are up before the
// first GuideWorld.
QTEST_MAIN(kvio::test::LiveGuidePanelsTest)
#include "test_live_guide_panels.moc"
