/*
 * Feeds small JSON answers and hand-made maps to the functions behind the series and movie pages,
 * and compares what comes back: season groups, labels, percentages, focus keys, play queues and
 * addresses. Most series tests take one path: the text is parsed, normalised, grouped into
 * seasons, and one field of each record is then flattened into a string list. Table tests pair a
 * `_data` function with a slot of the same name, which QtTest runs once per row. The slots share
 * no members; the settings store is the common state, and its language is set before the first
 * test.
 */
#include "catalog/stream_addresses.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/episode_queue.h"
#include "screens/vod/play_item.h"
#include "screens/vod/season_episodes.h"
#include "screens/vod/series_detail_state.h"
#include "screens/vod/series_info.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Text that does not parse, or whose top level is an array, gives an empty map here, because
// QJsonDocument::object() then returns an empty object. A typo in a row's JSON therefore shows up
// as missing seasons, not as a parse error.
QVariantMap mapOf(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// Both arguments of buildSeasonList come from the normalised map, so a row exercises normalising
// and grouping together. An answer without "seasons" passes an invalid QVariant as the provider's
// list.
QVariantList seasonsOf(const QByteArray& answer) {
    const QVariantMap normalised = normaliseSeriesInfo(mapOf(answer));
    return buildSeasonList(episodeGroupsOf(normalised), normalised.value("seasons"));
}

// A null or missing number becomes "-", which keeps a season without a number apart from season 0,
// shown as "0".
QStringList numbersOf(const QVariantList& seasons) {
    QStringList out;
    for (const QVariant& season : seasons) {
        const QVariant n = season.toMap().value("season_number");
        out << (n.isNull() ? QStringLiteral("-") : n.toString());
    }
    return out;
}

// Values are compared as text, so an integer count of 2 matches "2". A null or absent field reads
// "-", while an empty string stays empty, so rows can tell the two apart.
QStringList column(const QVariantList& list, const char* key) {
    QStringList out;
    for (const QVariant& entry : list) {
        const QVariant value = entry.toMap().value(key);
        out << (value.isNull() ? QStringLiteral("-") : value.toString());
    }
    return out;
}

} // namespace

class SeriesInfoTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the other slots. The expected texts, such as "Specials" and
    // "8/10 eps", are the English ones.
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    // Every shape providers send for "episodes" becomes season groups.
    void episodeShapes_data() {
        // The two lists run in parallel: the first count belongs to the first key, in the order
        // the season list has them.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("counts");
        // The order of keys in the text does not survive mapOf, since a QVariantMap sorts its
        // keys; the expected order is that of the seasons.
        QTest::newRow("map of lists") << QByteArray(R"({"episodes":{"2":[{"id":3}],"1":[{"id":1},{"id":2}]}})")
                                      << QStringList{"1", "2"} << QStringList{"2", "1"};
        // A lone episode object where a list is expected counts as one episode of season 1.
        QTest::newRow("map holding one map") << QByteArray(R"({"episodes":{"1":{"id":7}}})") << QStringList{"1"}
                                             << QStringList{"1"};
        // "2" and 2 name the same season. An episode with no season, or with one that is no
        // number, falls into season 1, so each group gets two.
        QTest::newRow("flat list by own season")
            << QByteArray(R"({"episodes":[{"id":1,"season":"2"},{"id":2},{"id":3,"season":2},{"id":4,"season":"x"}]})")
            << QStringList{"1", "2"} << QStringList{"2", "2"};
        // Without keys the position names the season, counted from 0. The empty third list makes
        // no season 2, and the fourth goes to season 5, not 3, because its episode says so.
        QTest::newRow("list of lists by position")
            << QByteArray(R"({"episodes":[[{"id":1}],[{"id":2},{"id":3}],[],[{"id":4,"season":5}]]})")
            << QStringList{"0", "1", "5"} << QStringList{"1", "2", "1"};
        QTest::newRow("null") << QByteArray(R"({"episodes":null})") << QStringList{} << QStringList{};
        QTest::newRow("absent") << QByteArray(R"({"info":{}})") << QStringList{} << QStringList{};
        QTest::newRow("number") << QByteArray(R"({"episodes":4})") << QStringList{} << QStringList{};
        // Inside a list the number and the string are dropped and the object kept. A whole season
        // that is plain text leaves no group behind, not even an empty one.
        QTest::newRow("entries of the wrong type skipped")
            << QByteArray(R"({"episodes":{"1":[1,"x",{"id":1}],"2":"text"}})") << QStringList{"1"} << QStringList{"1"};
    }
    void episodeShapes() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, counts);
        const QVariantList seasons = seasonsOf(answer);
        QCOMPARE(column(seasons, "key"), keys);
        QCOMPARE(column(seasons, "episode_count"), counts);
        const QVariantMap normalised = normaliseSeriesInfo(mapOf(answer));
        // Normalising neither adds nor removes the key: the "absent" row stays without it, and the
        // "null" and "number" rows keep it although they yield no seasons.
        QCOMPARE(normalised.contains("episodes"), mapOf(answer).contains("episodes"));
    }

    void seasonNumbersAndOrder_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("numbers");
        // The number is found inside the key whatever word stands before it, and leading zeros do
        // not count: "S03" is 3, "01" is 1 and "00" is 0, which sorts first.
        QTest::newRow("key forms") << QByteArray(R"({"episodes":{"Season 2":[{"id":1}],"S03":[{"id":2}],
            "saison 4":[{"id":3}],"01":[{"id":4}],"00":[{"id":5}]}})")
                                   << QStringList{"0", "1", "2", "3", "4"};
        // "Specials" holds no digits, so the number comes from its episode's own season, 0.
        QTest::newRow("specials by episode season")
            << QByteArray(R"({"episodes":{"Specials":[{"id":1,"season":0}],"1":[{"id":2}]}})") << QStringList{"0", "1"};
        // Neither key has digits; the episode of "Bonus" has no season and that of "Extras" has an
        // unusable one. Both stay unnumbered and sort after season 2.
        QTest::newRow("unnumbered last")
            << QByteArray(R"({"episodes":{"Bonus":[{"id":1}],"2":[{"id":2}],"Extras":[{"id":3,"season":"x"}]}})")
            << QStringList{"2", "-", "-"};
    }
    void seasonNumbersAndOrder() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, numbers);
        QCOMPARE(numbersOf(seasonsOf(answer)), numbers);
    }

    void episodesPlayInNumberOrder() {
        // The text "1" sorts as a number, 2.7 lands between 1 and 3, and the episode without a
        // number goes last although it stands second in the input.
        const QVariantList seasons = seasonsOf(
            R"({"episodes":{"1":[{"id":"c","episode_num":3},{"id":"x"},{"id":"a","episode_num":"1"},{"id":"b","episode_num":2.7}]}})");
        QCOMPARE(column(seasons.first().toMap().value("episodes").toList(), "id"), QStringList({"a", "b", "c", "x"}));
    }

    void normalisedFields() {
        const QVariantMap n = normaliseSeriesInfo(mapOf(R"({"info":{"name":5,"rating":"7.5","backdrop_path":"  "},
            "series_data":{"backdrop_path":["a"," ",null,"b"]},"seasons":[{"season_number":"2","name":7},3],
            "episodes":{"1":[{"id":11,"episode_num":" 4 ","info":{"video":[],"duration_secs":"90"}}]}})"));
        const QVariantMap info = n.value("info").toMap();
        // QVariants holding a number and a string do not compare equal, so this also checks that
        // the name is now a string.
        QCOMPARE(info.value("name"), QVariant("5"));
        // Left as it was, the blank string would convert to a list of one entry; an empty list
        // shows that it was discarded.
        QCOMPARE(info.value("backdrop_path").toStringList(), QStringList());
        // The blank and the null are dropped and the rest keep their order.
        QCOMPARE(n.value("series_data").toMap().value("backdrop_path").toStringList(), QStringList({"a", "b"}));
        const QVariantList seasons = n.value("seasons").toList();
        // The bare 3 is no season record and is left out.
        QCOMPARE(seasons.size(), 1);
        QCOMPARE(seasons.first().toMap().value("season_number").toLongLong(), 2);
        QCOMPARE(seasons.first().toMap().value("name"), QVariant("7"));
        const QVariantMap episode = n.value("episodes").toMap().value("1").toList().first().toMap();
        QCOMPARE(episode.value("id"), QVariant("11"));
        // Blanks around a number in text do not stop it from being read.
        QCOMPARE(episode.value("episode_num").toLongLong(), 4);
        const QVariantMap episodeInfo = episode.value("info").toMap();
        // The empty array sent for "video" turns into a map, and "audio", which the answer lacks,
        // is there as a map too, so both can be read in the same way.
        QCOMPARE(episodeInfo.value("video").typeId(), QMetaType::QVariantMap);
        QCOMPARE(episodeInfo.value("audio").typeId(), QMetaType::QVariantMap);
        QCOMPARE(episodeInfo.value("duration_secs").toLongLong(), 90);
        // An "info" of the wrong shape is an empty map, not a failure.
        QCOMPARE(normaliseSeriesInfo(mapOf(R"({"info":[1]})")).value("info").toMap(), QVariantMap());
    }

    // Provider season records: names, and totals only while they agree with the episodes.
    void providerSeasons_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("totals");
        // Eight episodes, so a provider count of 9 or 10 means some are missing, while 6
        // contradicts what is there.
        const QByteArray eight = R"([{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6},{"id":7},{"id":8}])";
        // "Season 2" says no more than the number does, so the name stays empty and the label can
        // be built from the number. The count of 1 agrees with the one episode and is kept.
        QTest::newRow("generic name not copied")
            << QByteArray(R"({"seasons":[{"season_number":2,"name":"Season 2","episode_count":1}],
                "episodes":{"2":[{"id":1}]}})") << QStringList{"-"} << QStringList{"1"};
        // Text beyond the number makes the name worth keeping. The record gives no count, so there
        // is no total.
        QTest::newRow("specific name copied")
            << QByteArray(R"({"seasons":[{"season_number":2,"name":"Season 2: The Return"}],"episodes":{"2":[{"id":1}]}})")
            << QStringList{"Season 2: The Return"} << QStringList{"-"};
        // The name "Specials" does not carry the record's number, 2, so the whole record is passed
        // over, even its count, which would have matched.
        QTest::newRow("record not naming its number ignored")
            << QByteArray(R"({"seasons":[{"season_number":2,"name":"Specials","episode_count":1}],
                "episodes":{"2":[{"id":1}]}})") << QStringList{"-"} << QStringList{"-"};
        // 10 is more than the 8 present, which is a plausible total for an incomplete season.
        QTest::newRow("incomplete season") << QByteArray(R"({"seasons":[{"season_number":1,"name":"S1","episode_count":10}],
                "episodes":{"1":)" + eight + "}}")
                                           << QStringList{"S1"} << QStringList{"10"};
        // 6 is less than the 8 present, so the count is dropped; the name does not depend on it
        // and stays.
        QTest::newRow("more than counted: no totals")
            << QByteArray(R"({"seasons":[{"season_number":1,"name":"S1","episode_count":6}],"episodes":{"1":)" + eight +
                          "}}")
            << QStringList{"S1"} << QStringList{"-"};
        // Two records for one season cost it the total even though both say 9; the name is still
        // taken.
        QTest::newRow("duplicate records: no totals")
            << QByteArray(R"({"seasons":[{"season_number":1,"name":"1","episode_count":9},
                {"season_number":1,"name":"1","episode_count":9}],"episodes":{"1":)" + eight + "}}")
            << QStringList{"1"} << QStringList{"-"};
        // Incomplete plus an uncounted regular season spoils the totals; uncounted specials do not.
        QTest::newRow("uncounted regular season")
            << QByteArray(R"({"seasons":[{"season_number":1,"name":"S1","episode_count":9}],
                "episodes":{"1":)" + eight + R"(,"2":[{"id":9}]}})")
            << QStringList{"S1", "-"} << QStringList{"-", "-"};
        QTest::newRow("uncounted specials")
            << QByteArray(R"({"seasons":[{"season_number":1,"name":"S1","episode_count":9}],
                "episodes":{"0":[{"id":9}],"1":)" + eight + "}}")
            << QStringList{"-", "S1"} << QStringList{"-", "9"};
        QTest::newRow("no provider list") << QByteArray(R"({"episodes":{"1":[{"id":1}]}})") << QStringList{"-"}
                                          << QStringList{"-"};
    }
    void providerSeasons() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, names);
        QFETCH(QStringList, totals);
        const QVariantList seasons = seasonsOf(answer);
        QCOMPARE(column(seasons, "name"), names);
        QCOMPARE(column(seasons, "episode_total"), totals);
    }

    void availability_data() {
        QTest::addColumn<int>("available");
        QTest::addColumn<QVariant>("total");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::addColumn<QString>("text");
        QTest::newRow("8/10") << 8 << QVariant(10) << 80 << "8/10 eps";
        QTest::newRow("1/3") << 1 << QVariant(3) << 33 << "1/3 eps";
        QTest::newRow("2/3") << 2 << QVariant(3) << 67 << "2/3 eps";
        // 1/8 is 12.5 %, which becomes 13.
        QTest::newRow("1/8 rounds half up") << 1 << QVariant(8) << 13 << "1/8 eps";
        // 99.5 % would round to 100, but with one episode missing it stops at 99.
        QTest::newRow("199/200 held below 100") << 199 << QVariant(200) << 99 << "199/200 eps";
        // A total sent as text counts like a number.
        QTest::newRow("10/10") << 10 << QVariant("10") << 100 << "10/10 eps";
        // 0.1 % would round to 0, but one episode is there, so it shows 1.
        QTest::newRow("1/1000 held above 0") << 1 << QVariant(1000) << 1 << "1/1000 eps";
        // More episodes than the total means the total is wrong: no percentage, and "?" takes its
        // place in the text.
        QTest::newRow("more than total") << 12 << QVariant(10) << -1 << "12/? eps";
        QTest::newRow("no total") << 3 << QVariant() << -1 << "3/? eps";
        // A total of 0 is treated like no total, so there is no division by it.
        QTest::newRow("total 0") << 3 << QVariant(0) << -1 << "3/? eps";
    }
    void availability() {
        QFETCH(int, available);
        QFETCH(QVariant, total);
        QFETCH(int, percent);
        QFETCH(QString, text);
        QVariantList episodes;
        // The map below carries no "episode_count", so the available number can only come from the
        // length of this list.
        for (int i = 0; i < available; ++i) {
            episodes << QVariantMap{{"id", i}};
        }
        const SeasonAvailability got = seasonAvailability({{"episodes", episodes}, {"episode_total", total}});
        QCOMPARE(got.percent.value_or(-1), percent);
        QCOMPARE(got.text, text);
    }

    void labels() {
        QCOMPARE(seasonLabel({{"season_number", 0}}), QString("Specials"));
        // A name of its own, trimmed, wins over the standard word for season 0.
        QCOMPARE(seasonLabel({{"season_number", 0}, {"name", " Extras "}}), QString("Extras"));
        QCOMPARE(seasonLabel({{"season_number", 3}}), QString("Season 3"));
        // With neither number nor name, the key the provider used is the label.
        QCOMPARE(seasonLabel({{"season_number", QVariant()}, {"key", "Bonus"}}), QString("Bonus"));
    }

    void episodeDates_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("date") << "2024-03-09" << "2024-03-09";
        QTest::newRow("date-time") << "2024-03-09T21:15:00Z" << "2024-03-09";
        QTest::newRow("blank separator") << "2024-03-09 21:15:00" << "2024-03-09";
        // Text that is not in the full two-digit form is shown as it came, not padded.
        QTest::newRow("one-digit month") << "2024-3-9" << "2024-3-9";
        // The blank here does not cut the text, unlike in the date-time row: only what follows a
        // full date is removed.
        QTest::newRow("words") << "Spring 2024" << "Spring 2024";
    }
    void episodeDates() {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(formatEpisodeDate(raw), shown);
    }

    // The 3-column grid of 7 episodes.
    void episodeGridNeighbours() {
        // The rows are 0-2, 3-5 and 6 alone, so 5 ends a full row while 6 is both the first of its
        // row and the last of all.
        const QString season = "season_1";
        const EpisodeNeighbours five = episodeNeighbours(5, 3, 7, season);
        QVERIFY(!five.right);
        QCOMPARE(five.left, std::optional<QString>("episode_4"));
        const EpisodeNeighbours six = episodeNeighbours(6, 3, 7, season);
        QVERIFY(!six.right && !six.down);
        // From the first column, left leaves the grid for the season.
        QCOMPARE(six.left, std::optional(season));
        QCOMPARE(six.up, std::optional<QString>("episode_3"));
        QCOMPARE(episodeNeighbours(3, 3, 7, season).down, std::optional<QString>("episode_6"));
        // 4 + 3 = 7 is past the last index, 6, so down goes nowhere instead of sliding to the
        // nearest episode.
        QVERIFY(!episodeNeighbours(4, 3, 7, season).down);
        // The top row has no episode above it, so up leads to the season as well.
        QCOMPARE(episodeNeighbours(1, 3, 7, season).up, std::optional(season));
        // Compact layouts have no season tiles.
        QVERIFY(!episodeNeighbours(0, 2, 7, QString()).left);
    }

    void focusRepair_data() {
        // The inputs are the key that last had the focus, the number of seasons, the index of the
        // selected season and the number of its episodes after the change.
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("seasons");
        QTest::addColumn<int>("season");
        QTest::addColumn<int>("episodes");
        QTest::addColumn<QString>("target"); // "" for no move
        // Five episodes end at index 4, the nearest one left to the lost 7.
        QTest::newRow("episode beyond the new end") << "episode_7" << 2 << 1 << 5 << "episode_4";
        QTest::newRow("episode still there") << "episode_3" << 2 << 1 << 5 << "";
        // With no episode left, the focus goes back to the selected season, index 1.
        QTest::newRow("season lost its episodes") << "episode_7" << 2 << 1 << 0 << "season_1";
        QTest::newRow("no seasons") << "episode_7" << 0 << 0 << 0 << "series_watch_btn";
        QTest::newRow("retry notice goes") << "series_refresh_retry" << 1 << 0 << 3 << "series_watch_btn";
        // The focus follows the selection: season_2 still exists among three, but index 0 is the
        // selected one.
        QTest::newRow("season moved") << "season_2" << 3 << 0 << 3 << "season_0";
        QTest::newRow("same season") << "season_0" << 3 << 0 << 3 << "";
        QTest::newRow("other key") << "series_favorite_btn" << 3 << 0 << 3 << "";
    }
    void focusRepair() {
        QFETCH(QString, last);
        QFETCH(int, seasons);
        QFETCH(int, season);
        QFETCH(int, episodes);
        QFETCH(QString, target);
        // No move comes back as an empty optional, which value_or turns into the empty string used
        // in the rows.
        QCOMPARE(repairedFocusKey(last, seasons, season, episodes).value_or(QString()), target);
    }

    void episodeAddresses_data() {
        QTest::addColumn<QVariantMap>("episode");
        QTest::addColumn<QString>("tail");
        QTest::newRow("extension") << QVariantMap{{"id", "77"}, {"container_extension", "mkv"}} << "/77.mkv";
        // A missing extension means mp4, while an empty one, in the last row, means none, and then
        // the dot is left out too.
        QTest::newRow("none: mp4") << QVariantMap{{"id", "77"}} << "/77.mp4";
        QTest::newRow("leading dot") << QVariantMap{{"id", "77"}, {"container_extension", ".mkv"}} << "/77.mkv";
        QTest::newRow("empty: no extension") << QVariantMap{{"id", "77"}, {"container_extension", ""}} << "/77";
    }
    void episodeAddresses() {
        QFETCH(QVariantMap, episode);
        QFETCH(QString, tail);
        // The name and password hold a slash, a blank, "#" and "?", each of which would change the
        // address's structure if it were not escaped.
        const XtreamEndpoint endpoint{"http://127.0.0.1:9", "me/you", "p w#?"};
        // The endpoint is captured by value, so the callback keeps its own copy.
        EpisodeSource source{{}, {}, "5", [endpoint](const QString& id, const QString& ext) {
                                 return seriesEpisodeUrl(endpoint, id, ext);
                             }};
        const QString url = buildEpisodeEntry(episode, source).url;
        // The slash in the name must become %2F, or the name would split into two path segments.
        QCOMPARE(url, "http://127.0.0.1:9/series/me%2Fyou/p%20w%23%3F" + tail);
    }

    // The queue holds every season in display order, specials first.
    void episodeQueue() {
        const QVariantList seasons = seasonsOf(R"({"info":{"name":"Show"},"episodes":{
            "1":[{"id":"a1","episode_num":1},{"id":"a2","episode_num":2}],
            "2":[{"id":"b1","episode_num":1,"title":"Pilot","season":2},{"id":"","episode_num":2},{"id":"a1","episode_num":3}],
            "0":[{"id":"s1","episode_num":1}]}})");
        const QVariantList queue = buildEpisodeQueue(seasons);
        // Six episodes give five entries: the one with an empty id is left out, while the second
        // "a1" stays, as repeated ids are not merged.
        QCOMPARE(column(queue, "id"), QStringList({"s1", "a1", "a2", "b1", "a1"}));
        QCOMPARE(episodeQueueIndex(queue, "b1"), 3);
        // Two episodes with one id: the first is played.
        QCOMPARE(episodeQueueIndex(queue, "a1"), 1);
        QCOMPARE(episodeQueueIndex(queue, "zz"), -1);
        // Both the series details and the item carry a name, so the check below shows which one
        // wins.
        EpisodeSource source{normaliseSeriesInfo(mapOf(R"({"info":{"name":"Show - 2020","cover":"c.png"}})")),
                             {{"name", "Item name"}}, "5", [](const QString& id, const QString&) { return id; }};
        const PlayItem item = buildEpisodeEntry(queue.at(3).toMap(), source).item;
        QCOMPARE(item.value("series_id"), QVariant("5"));
        QCOMPARE(item.value("name"), QVariant("Show - 2020"));
        // The season was sent as the number 2, and the play item holds it as text.
        QCOMPARE(item.value("season"), QVariant("2"));
        QCOMPARE(item.value("episode"), QVariant("1"));
        QCOMPARE(item.value("episode_title"), QVariant("Pilot"));
        QCOMPARE(item.value("stream_icon"), QVariant("c.png"));
        QCOMPARE(item.value("isLive"), QVariant(false));
        // Without season or number the fields are empty.
        const PlayItem bare = buildEpisodeEntry({{"id", "x"}}, EpisodeSource{}).item;
        // Compared with an empty string, not an invalid QVariant: the field holds text even when
        // nothing is known.
        QCOMPARE(bare.value("season"), QVariant(""));
        QCOMPARE(bare.value("episode"), QVariant(""));
        // With no name in the details or the item, a fixed word stands in.
        QCOMPARE(bare.value("name"), QVariant("Series"));
    }

    void moviePlayTargets_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        // The id inside "movie_data" wins over the one beside it, 9 over 3, and the details' name
        // over the item's.
        QTest::newRow("details first")
            << QByteArray(R"({"movie_data":{"stream_id":9,"container_extension":"mkv","name":"Dune"},"stream_id":3})")
            << QByteArray(R"({"name":"Dune 2021"})") << "9" << "mkv" << "Dune";
        // Each field falls back by itself: the id and name come from the details, the container
        // from the item.
        QTest::newRow("item's container") << QByteArray(R"({"stream_id":3,"info":{"name":"Heat"}})")
                                          << QByteArray(R"({"container_extension":"avi"})") << "3" << "avi" << "Heat";
        // "42" is the id the slot passes as its last argument; mp4 is the default container.
        QTest::newRow("no id: the opener's") << QByteArray("{}") << QByteArray("{}") << "42" << "mp4" << "";
        // An extension that is present but empty is kept, so mp4 replaces only a missing one.
        QTest::newRow("empty extension stays") << QByteArray(R"({"container_extension":""})") << QByteArray("{}")
                                               << "42" << "" << "";
        QTest::newRow("nameless details: the item's name")
            << QByteArray(R"({"info":{"plot":"p"},"movie_data":{"stream_id":7}})") << QByteArray(R"({"name":"Alien"})")
            << "7" << "mp4" << "Alien";
        // The item's title is used when it has no name either.
        QTest::newRow("nameless details: the item's title")
            << QByteArray(R"({"movie_data":{"stream_id":7}})") << QByteArray(R"({"title":"Ran"})") << "7" << "mp4"
            << "Ran";
    }
    void moviePlayTargets() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, item);
        QFETCH(QString, id);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        const MoviePlayTarget target = moviePlayTarget(mapOf(data), mapOf(item), "42");
        QCOMPARE(target.streamId, id);
        QCOMPARE(target.extension, extension);
        QCOMPARE(target.item.value("name").toString(), name);
        // Name and title are set to the same text, whichever source it came from.
        QCOMPARE(target.item.value("title").toString(), name);
        QCOMPARE(target.item.value("id"), QVariant(id));
        // A "movie_data" of the wrong shape is an error here, unlike a misshapen "info" in a
        // series answer, which becomes an empty map.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, moviePlayTarget(mapOf(R"({"movie_data":[1]})"), {}, "1"));
    }

    // The trailer id never changes the address's shape.
    void trailerAddresses() {
        // Put in unescaped, "&" would start a second query parameter and "#" a fragment.
        const QString id = "ab&v=x#y/z";
        const QUrl watch(trailerWatchAddress(id));
        QCOMPARE(watch.scheme(), QString("https"));
        QCOMPARE(watch.host(), QString("www.youtube.com"));
        QCOMPARE(watch.path(), QString("/watch"));
        QVERIFY(watch.fragment().isEmpty());
        const QUrlQuery query(watch);
        QCOMPARE(query.queryItems().size(), 1);
        // Full decoding gives back the exact id, so escaping lost nothing.
        QCOMPARE(query.queryItemValue("v", QUrl::FullyDecoded), id);
        QCOMPARE(trailerAppAddress(id), QString("vnd.youtube:ab%26v%3Dx%23y%2Fz"));
    }
};

// Defines main() for the class. The moc include after it is needed because a Q_OBJECT class
// declared in a .cpp file has its generated code compiled in the same unit.
QTEST_MAIN(SeriesInfoTest)
#include "test_series_info.moc"
