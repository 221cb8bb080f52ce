/*
 * Drives the now/next guide loader and its parsing helpers with a hand-moved clock and a provider
 * that answers on command. Requests go into the loader, which starts at most two fetches from the
 * event loop; GuideWire records them and holds each one open until a test answers or fails it.
 * That makes the order of starts, the reuse of answers and the effect of a reset visible step by
 * step. The later tests call the decoding, sorting, picking and formatting functions directly,
 * without a loader.
 */
#include "core/async_state.h"
#include "screens/live/now_next_loader.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace {

// The provider's short guide as the test answers it: every request waits
// for the test, which completes them in any order.
struct GuideWire {
    // Ids in the order the loader asked for them, repeats included, so its size counts the
    // fetches.
    QStringList asked;
    // Open requests by id, oldest first. An id can have two at once, as after a reset, when the
    // old request is still running and a new one starts.
    QHash<QString, QList<AsyncStatePtr<QJsonArray>>> gates;

    // The function keeps a pointer to this wire, so the wire must outlive the loader. The tests
    // declare it first, which destroys it last.
    GuideFetch fetch() {
        // The lambda is not a coroutine itself: it notes the request at once and returns the task
        // of awaitAnswer, so nothing reads its capture after a suspension.
        return [this](QString id) -> QCoro::Task<QJsonArray> {
            asked << id;
            auto gate = makeAsyncState<QJsonArray>();
            gates[id].append(gate);
            return awaitAnswer(gate);
        };
    }
    // Static and given the gate by value, so the suspended coroutine holds its own share of the
    // gate and needs nothing from the wire.
    static QCoro::Task<QJsonArray> awaitAnswer(AsyncStatePtr<QJsonArray> gate) { co_return co_await awaitState(gate); }
    void answer(const QString& id, const QJsonArray& listings) {
        // Completes the oldest open request for the id. One must be open, since takeFirst needs a
        // non-empty list; flushing the events then lets the loader store the answer and start its
        // next request.
        gates[id].takeFirst()->setValue(listings);
        flushEvents();
    }
    // Requests still waiting end with the test: nothing stays suspended.
    ~GuideWire() {
        for (auto& list : gates) {
            for (auto& gate : list) {
                gate->setValue(QJsonArray{});
            }
        }
        flushEvents();
    }
    void fail(const QString& id) {
        gates[id].takeFirst()->setError(std::make_exception_ptr(std::runtime_error("offline")));
        flushEvents();
    }
};

QJsonObject listing(const QString& title, const QDateTime& start, const QDateTime& stop) {
    return QJsonObject{{"title", QString::fromLatin1(title.toUtf8().toBase64())},
                       {"start_timestamp", QString::number(start.toSecsSinceEpoch())},
                       {"stop_timestamp", QString::number(stop.toSecsSinceEpoch())}};
}

QStringList ids(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) {
        out << QString::number(i);
    }
    return out;
}

NowNextProgramme programme(const QString& title, std::optional<QTime> start, std::optional<QTime> stop) {
    // The same day as in the picking and progress tests, which vary just the time of day. A
    // missing start or stop stays unset.
    const QDate day(2024, 5, 1);
    NowNextProgramme p;
    p.title = title;
    if (start) {
        p.start = QDateTime(day, *start);
    }
    if (stop) {
        p.stop = QDateTime(day, *stop);
    }
    return p;
}

} // namespace

// Needed for the programme list to travel through a test data column; it stands outside the
// namespaces, as the macro requires.
Q_DECLARE_METATYPE(kvio::NowNextProgrammes)

class NowNextLoaderTest : public QObject {
    Q_OBJECT

private slots:
    void aPausedBurstKeepsTheNewest24AndServesTheNewestFirst() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        loader.setGuideLoaderPaused(true);
        for (const QString& id : ids(1, 30)) {
            loader.requestNowNext(id);
        }
        flushEvents();
        QVERIFY(wire.asked.isEmpty());
        // 30 requests against room for 24 push out the six oldest, 1 to 6. The queue lists the
        // oldest first and is served from its end.
        QCOMPARE(loader.queue(), ids(7, 30));
        loader.setGuideLoaderPaused(false);
        flushEvents();
        QCOMPARE(wire.asked, (QStringList{"30", "29"}));
        QCOMPARE(loader.inFlight(), 2);
        // The older answer first: each completion starts the next newest.
        wire.answer("29", {});
        QCOMPARE(wire.asked, (QStringList{"30", "29", "28"}));
        wire.answer("30", {});
        wire.answer("28", {});
        // Answering 30 starts 27 and answering 28 starts 26, so two requests stay in flight while
        // the queue lasts.
        QCOMPARE(wire.asked.mid(3, 2), (QStringList{"27", "26"}));
        // The ids pushed out are forgotten, not merely delayed: they are no longer pending, so a
        // row that still wants one has to ask again.
        for (const QString& id : ids(1, 6)) {
            QVERIFY(!wire.asked.contains(id));
            QVERIFY(!loader.isPending(id));
        }
    }

    void aPriorityRequestIsServedBeforeNewerOnesUnlessAlreadyRunning() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        loader.setGuideLoaderPaused(true);
        for (const QString& id : {"a", "b", "c"}) {
            loader.requestNowNext(id);
        }
        loader.requestNowNext("a", true);
        loader.setGuideLoaderPaused(false);
        flushEvents();
        // Without priority the newest two, c and b, would have started. The priority puts a first,
        // and the second place goes to the newest of the rest.
        QCOMPARE(wire.asked, (QStringList{"a", "c"}));

        // "c" runs: its priority does not jump the queue and is gone at the next pump.
        loader.requestNowNext("d");
        loader.requestNowNext("c", true);
        // With a done and c running, b and d wait. The priority on c neither fetches it twice nor
        // holds up the queue: d is the newest and starts, then b.
        wire.answer("a", {});
        QCOMPARE(wire.asked.last(), QStringLiteral("d"));
        wire.answer("c", {});
        QCOMPARE(wire.asked.last(), QStringLiteral("b"));
    }

    void answersAreReusedUntilTheirProgrammesEndAndForTenMinutes() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        const QDateTime now = clock.now();
        loader.requestNowNext("7");
        flushEvents();
        wire.answer("7", QJsonArray{listing("Now", now.addSecs(-600), now.addSecs(1800))});
        // The entry holds a programme with 30 minutes to run, so the repeated request below is met
        // from it without a fetch.
        QCOMPARE(loader.guideEntryFor("7")->programmes()->size(), 1);

        loader.requestNowNext("7");
        flushEvents();
        QCOMPARE(wire.asked.size(), 1);
        // Everything has ended and the last request is 31 minutes old.
        clock.advance(Millis(31 * 60 * 1000));
        loader.requestNowNext("7");
        flushEvents();
        QCOMPARE(wire.asked.size(), 2);

        // An empty answer is asked again only 10 minutes after its request.
        wire.answer("7", {});
        clock.advance(Millis(9 * 60 * 1000 + 59 * 1000));
        loader.requestNowNext("7");
        flushEvents();
        QCOMPARE(wire.asked.size(), 2);
        // This brings the age to exactly 10 minutes, which is already old enough; at 9:59 the
        // empty answer was still reused.
        clock.advance(Millis(1000));
        loader.requestNowNext("7");
        flushEvents();
        QCOMPARE(wire.asked.size(), 3);
        // A failed request reads as a channel without listings.
        wire.fail("7");
        // The programme list is present but empty, unlike an entry that has had no answer, whose
        // list is unset. The failure also gives its place in flight back.
        QCOMPARE(loader.guideEntryFor("7")->programmes()->size(), 0);
        QCOMPARE(loader.inFlight(), 0);
    }

    void aResetDropsTheAnswersOfBothRunningRequests() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        loader.requestNowNext("1");
        loader.requestNowNext("2");
        flushEvents();
        QCOMPARE(loader.inFlight(), 2);
        loader.resetNowNextLoader();
        // Queued again at once; they start once a running request ends.
        loader.requestNowNext("1");
        loader.requestNowNext("2");
        flushEvents();
        // A reset doesn't cancel the running fetches: they still fill both places, so the new
        // requests for the same ids have to queue.
        QCOMPARE(wire.asked.size(), 2);
        QCOMPARE(loader.queue(), (QStringList{"1", "2"}));
        const QDateTime now = clock.now();
        // This completes the fetch from before the reset. Its listings are dropped, but its place
        // is freed, and the newest queued id, 2 again, starts.
        wire.answer("2", QJsonArray{listing("Stale", now, now.addSecs(3600))});
        QVERIFY(!loader.guideEntryFor("2")->programmes());
        QCOMPARE(wire.asked.size(), 3);
        QCOMPARE(wire.asked.last(), QStringLiteral("2"));
        wire.answer("1", {});
        QCOMPARE(wire.asked.last(), QStringLiteral("1"));
        // The earlier gate for 2 is used up, so this answers the fetch made after the reset, and
        // its programme is kept.
        wire.answer("2", QJsonArray{listing("Fresh", now, now.addSecs(3600))});
        QCOMPARE(loader.guideEntryFor("2")->programmes()->value(0).title, QStringLiteral("Fresh"));
    }

    void aResetEvictsTheOldestEntriesWithoutListeners() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        // Stands for the rows on screen: listeners are registered under it, and an entry with a
        // listener must survive the trimming.
        QObject rows;
        for (int i = 0; i < 1600; ++i) {
            loader.guideEntryFor(QString::number(i));
            // Every eighth entry is shown by a row.
            if (i % 8 == 0) {
                loader.listen(QString::number(i), &rows, [] {});
            }
        }
        loader.resetNowNextLoader();
        // 1600 entries are cut to 1500 by the reset. 200 of them have listeners, leaving 1400
        // candidates for the 100 evictions.
        QCOMPARE(loader.entryCount(), 1500);
        int removed = 0;
        for (int i = 0; i < 1600; ++i) {
            const bool gone = !loader.hasEntry(QString::number(i));
            removed += gone;
            QVERIFY2(!(gone && i % 8 == 0), "an entry with a listener was evicted");
        }
        QCOMPARE(removed, 100);
        // The first 100 without listeners: 1..114 but for the shown 8, 16, ..., 112.
        QVERIFY(!loader.hasEntry("114"));
        QVERIFY(loader.hasEntry("115"));
    }

    void anAnswerBeyondTheRangeOfDatesStillEndsItsRequest() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        loader.requestNowNext("5");
        loader.requestNowNext("6");
        loader.requestNowNext("9");
        // Starts happen in the event loop, so all three ids are queued by now and the newest two,
        // 9 and 6, go out while 5 waits.
        flushEvents();
        wire.answer("9", QJsonArray{QJsonObject{{"title", "x"}, {"start_timestamp", "9000000000000"}}});
        // Unlike a failed request, this answer leaves the list unset. What matters is that its
        // place is released, or 5 would not start.
        QVERIFY(!loader.guideEntryFor("9")->programmes());
        QVERIFY(!loader.isPending("9"));
        QCOMPARE(wire.asked.last(), QStringLiteral("5"));
        // Withdrawing an id affects the queue alone: 5 is already running beside 6, so both still
        // count as in flight.
        loader.dequeueGuideRequest("5");
        QCOMPARE(loader.inFlight(), 2);
    }

    void aRowThatLeavesBeforeItsRequestStartsCausesNone() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        // Paused so that the row's request is still queued when the row goes; a fetch already
        // started would not be taken back.
        loader.setGuideLoaderPaused(true);
        {
            // The row's guide asks for its channel on construction and withdraws the request on
            // destruction, so the inner block is the row's whole life.
            ChannelRowGuide guide(&loader, "42", [] {});
            QVERIFY(loader.isPending("42"));
        }
        QVERIFY(!loader.isPending("42"));
        loader.setGuideLoaderPaused(false);
        flushEvents();
        QVERIFY(wire.asked.isEmpty());
    }

    void afterDisposeAnswersAndRequestsAreIgnored() {
        FakeClock clock;
        GuideWire wire;
        NowNextLoader loader(wire.fetch(), &clock);
        loader.requestNowNext("1");
        flushEvents();
        loader.disposeGuideStripLoader();
        // The fetch ends normally after the disposal, but its answer must not create an entry
        // again, and the request for 2 must not reach the wire.
        wire.answer("1", {});
        loader.requestNowNext("2");
        flushEvents();
        QCOMPARE(wire.asked, QStringList{"1"});
        QCOMPARE(loader.entryCount(), 0);
    }

    void decoding_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("base64") << QJsonValue("SGVsbG8=") << "Hello";
        // "News" is also valid base64, but its bytes 35 EC 2C are not UTF-8, so the text is taken
        // as written.
        QTest::newRow("not utf-8") << QJsonValue("News") << "News";
        QTest::newRow("blanks") << QJsonValue("  Evening ") << "Evening";
        // "Film" decodes to the bytes 16 29 66, which are valid UTF-8 but begin with a control
        // character. That marks it as plain text too.
        QTest::newRow("control characters") << QJsonValue("Film") << "Film";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
    }
    void decoding() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(decodeShortGuideText(value), text);
    }

    void times() {
        const QDateTime eight(QDate(2024, 5, 1), QTime(20, 0));
        // A timestamp of "0" counts as missing, and the time is read from the date text instead.
        QCOMPARE(parseGuideTime(QJsonValue("0"), QJsonValue("2024-05-01 20:00:00")), std::optional<QDateTime>(eight));
        QCOMPARE(parseGuideTime(QJsonValue(double(eight.toSecsSinceEpoch())), QJsonValue()),
                 std::optional<QDateTime>(eight));
        QVERIFY(!parseGuideTime(QJsonValue(), QJsonValue()));
        QVERIFY(!parseGuideTime(QJsonValue("soon"), QJsonValue("tonight")));
        // The input is out of order on purpose. Dated programmes come first by start, and those
        // without a start go to the end; even the bare number 7 yields an entry instead of
        // spoiling the list.
        const NowNextProgrammes sorted = parseNowNextListings(
            QJsonArray{QJsonObject{{"title", "none"}}, QJsonObject{{"title", "late"}, {"start", "2024-05-01 21:00"}},
                       QJsonObject{{"title", "early"}, {"start", "2024-05-01 20:00"}, {"end", "2024-05-01 21:00"}},
                       QJsonValue(7)});
        QCOMPARE(sorted.size(), 4);
        QCOMPARE(sorted[0].title, QStringLiteral("early"));
        QCOMPARE(sorted[0].stop, std::optional<QDateTime>(eight.addSecs(3600)));
        QCOMPARE(sorted[1].title, QStringLiteral("late"));
        QVERIFY(!sorted[2].start && !sorted[3].start);
    }

    void picking_data() {
        QTest::addColumn<NowNextProgrammes>("list");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("next");
        const auto t = [](int h, int m = 0) { return std::optional<QTime>(QTime(h, m)); };
        const NowNextProgrammes day{programme("A", t(10), t(11)), programme("B", t(11), t(12)),
                                    programme("C", t(12), t(13))};
        QTest::newRow("before the end") << day << QTime(10, 59, 59) << "A"
                                        << "B";
        // A programme covers its start but not its stop: at 11:00 A is over and B is on.
        QTest::newRow("at the boundary") << day << QTime(11, 0) << "B"
                                         << "C";
        // Both are running at 10:45 and B began later, so B is now. There is no next, because A
        // has already started.
        QTest::newRow("overlap: the later is now")
            << NowNextProgrammes{programme("A", t(10), t(12)), programme("B", t(10, 30), t(11))} << QTime(10, 45) << "B"
            << "";
        // A began at 10:00 but has no stop, so it can't be shown as running. B, still ahead, needs
        // no stop to be next.
        QTest::newRow("no stop: next, never now")
            << NowNextProgrammes{programme("A", t(10), std::nullopt), programme("B", t(11), std::nullopt)}
            << QTime(10, 30) << ""
            << "B";
        QTest::newRow("nothing left") << day << QTime(14, 0) << ""
                                      << "";
    }
    void picking() {
        QFETCH(NowNextProgrammes, list);
        QFETCH(QTime, at);
        QFETCH(QString, now);
        QFETCH(QString, next);
        const NowNextPair pair = pickNowNext(list, QDateTime(QDate(2024, 5, 1), at));
        QCOMPARE(pair.now ? pair.now->title : QString(), now);
        QCOMPARE(pair.next ? pair.next->title : QString(), next);
        QCOMPARE(pair.isEmpty(), now.isEmpty() && next.isEmpty());
    }

    void progressAndClock_data() {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("stop");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<double>("progress");
        // A programme of zero length gives 0 rather than a division by zero; times outside the
        // programme are clamped to 0 or 1.
        QTest::newRow("empty") << QTime(10, 0) << QTime(10, 0) << QTime(10, 0) << 0.0;
        QTest::newRow("half") << QTime(10, 0) << QTime(11, 0) << QTime(10, 30) << 0.5;
        QTest::newRow("after") << QTime(10, 0) << QTime(11, 0) << QTime(11, 30) << 1.0;
        QTest::newRow("before") << QTime(10, 0) << QTime(11, 0) << QTime(9, 0) << 0.0;
        // 45 of 90 minutes have passed, hence 0.5.
        QTest::newRow("20:45 of 20:00-21:30") << QTime(20, 0) << QTime(21, 30) << QTime(20, 45) << 0.5;
    }
    void progressAndClock() {
        QFETCH(QTime, start);
        QFETCH(QTime, stop);
        QFETCH(QTime, at);
        QFETCH(double, progress);
        const NowNextProgramme p = programme("P", start, stop);
        QCOMPARE(guideProgress(p, QDateTime(QDate(2024, 5, 1), at)), progress);
        // Without a stop there is no length to measure against, so the progress stays 0 at each of
        // the times in the rows.
        QVERIFY(guideProgress(programme("P", start, std::nullopt), QDateTime(QDate(2024, 5, 1), at)) == 0);
        QCOMPARE(formatGuideClock(QDateTime(QDate(2024, 5, 1), QTime(9, 5))), QStringLiteral("09:05"));
        QCOMPARE(formatGuideClock(std::nullopt), QString());
        QCOMPARE(guideTimeRange(programme("P", QTime(20, 0), QTime(21, 30))), QStringLiteral("20:00 \u2013 21:30"));
    }
};

KVIO_TEST_MAIN(NowNextLoaderTest)
#include "test_now_next_loader.moc"
