/*
 * Checks how a movie's title, fact chips, quality, codec, cast, plot and category names are picked
 * from three loosely filled maps: info, data and item. Rows write the maps as JSON and name the
 * expected result. Several maps often hold rival values, so the result shows which place won,
 * while null, empty or wrongly typed values show when the search goes on and when it stops. The
 * texts follow the language setting, which starts as English and is switched and restored by the
 * last test.
 */
#include "screens/vod/movie_facts.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_repository.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "support/blank_catalog_line.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Text that does not parse, or parses to something other than an object, gives an empty map. A
// slip in a row's JSON therefore shows up as missing data and not as an error.
QVariantMap mapFromJson(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// The three maps of the detail screen, each written as JSON; an empty info
// text stands for no info map at all.
MovieMaps movieMaps(const QByteArray& info, const QByteArray& data, const QByteArray& item) {
    MovieMaps maps;
    // Empty text and "{}" are different cases: the first leaves the optional unset, the second
    // gives a map that is present but empty.
    if (!info.isEmpty()) {
        maps.info = mapFromJson(info);
    }
    maps.data = mapFromJson(data);
    maps.item = mapFromJson(item);
    return maps;
}

// The names must match the variables in fetchedMaps(), because QFETCH looks a column up by the
// name of its variable.
void addMapColumns() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("item");
}

// QFETCH reads the row being run, so this works only inside a test whose _data function called
// addMapColumns().
MovieMaps fetchedMaps() {
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, item);
    return movieMaps(info, data, item);
}

// The rating chip starts with a star and a space, followed by the number with one decimal.
const QString kStar = QStringLiteral("\u2605 ");

} // namespace

class MovieFactsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        // The repository gets a blank line and no links; the category lists are placed straight
        // into its cache, so the names are found without asking a provider.
        m_catalog = std::make_unique<CatalogRepository>(std::make_shared<BlankCatalogLine>(), CatalogRepositoryLinks{});
        m_catalog->rememberResponse("get_vod_categories",
                                    {decodeCatalogBytes(R"([{"category_id":"3","category_name":"Action"},
            {"category_id":"5","category_name":"Drama"}])",
                                                        {})
                                         .list,
                                     {}});
        // Id 5 is in both lists under different names, Drama and Soaps, and id 9 is in this one
        // only. A movie lookup that read the series list would give itself away.
        m_catalog->rememberResponse("get_series_categories",
                                    {decodeCatalogBytes(R"([{"category_id":"5","category_name":"Soaps"},
            {"category_id":"9","category_name":"Cartoons"}])",
                                                        {})
                                         .list,
                                     {}});
    }
    void cleanupTestCase() {
        m_catalog->dispose();
        m_catalog.reset();
    }

    // The title as the provider gave it, from the first place that has one.
    void displayTitle_data() {
        addMapColumns();
        QTest::addColumn<QString>("title");
        QTest::newRow("info name first") << QByteArray(R"({"name":"A","o_name":"B","title":"C"})")
                                         << QByteArray(R"({"movie_data":{"name":"D"}})")
                                         << QByteArray(R"({"title":"E","name":"F"})") << "A";
        // An empty string ends the search and is returned as it is, while the null in the next row
        // counts as absent and lets o_name in.
        QTest::newRow("empty name is a title")
            << QByteArray(R"({"name":"","o_name":"B"})") << QByteArray("{}") << QByteArray(R"({"title":"E"})") << "";
        QTest::newRow("null name skipped")
            << QByteArray(R"({"name":null,"o_name":"B"})") << QByteArray("{}") << QByteArray("{}") << "B";
        QTest::newRow("info title") << QByteArray(R"({"title":"C"})") << QByteArray("{}") << QByteArray("{}") << "C";
        QTest::newRow("movie_data name") << QByteArray() << QByteArray(R"({"movie_data":{"name":"D"}})")
                                         << QByteArray(R"({"title":"E"})") << "D";
        // Text in place of the movie_data map is passed over, and the search reaches the item,
        // where title comes before name.
        QTest::newRow("movie_data not a map") << QByteArray("{}") << QByteArray(R"({"movie_data":"D"})")
                                              << QByteArray(R"({"title":"E","name":"F"})") << "E";
        QTest::newRow("item name") << QByteArray() << QByteArray("{}") << QByteArray(R"({"name":"F"})") << "F";
        // A number is accepted as a title and turned into text, which a film named after a year
        // needs.
        QTest::newRow("number as text") << QByteArray(R"({"name":1917})") << QByteArray("{}") << QByteArray("{}")
                                        << "1917";
        QTest::newRow("none anywhere") << QByteArray() << QByteArray("{}") << QByteArray("{}") << "Untitled";
    }
    void displayTitle() {
        QFETCH(QString, title);
        QCOMPARE(movieDisplayTitle(fetchedMaps()), title);
    }

    // The cleaned header title and every chip a bare title gives (year,
    // prefix tag, quality from the title, subtitle tag).
    void titleRules_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<QStringList>("facts");
        QTest::newRow("prefix, year, sub tag") << "FR - The Movie - 2019 [MULTI-SUB]"
                                               << "The Movie" << QStringList{"2019", "FR", "MULTI-SUB"};
        // The first part is dropped whatever it says, which leaves the year as the title. "Movie"
        // gives no chip of its own, because it is not in upper case.
        QTest::newRow("only the prefix is dropped") << "Movie - 2019"
                                                    << "2019" << QStringList{"2019"};
        // Bracket text leaves the title in any case, but becomes a chip only when it contains
        // "sub"; VOSTFR does not.
        QTest::newRow("tag without sub") << "The Movie [VOSTFR]"
                                         << "The Movie" << QStringList{};
        // Both brackets are cut from the title, yet only the first is looked at for a chip, so the
        // Multi-Sub in the second is not shown.
        QTest::newRow("first brackets only") << "The Movie [VOSTFR] [Multi-Sub]"
                                             << "The Movie" << QStringList{};
        QTest::newRow("sub in any case") << "The Movie [Multi-Sub]"
                                         << "The Movie" << QStringList{"Multi-Sub"};
        // The long prefix is removed like the others but yields no chip, unlike the two-character
        // FR, EN and 4K.
        QTest::newRow("prefix of six") << "VOSTFR - The Movie"
                                       << "The Movie" << QStringList{};
        // One prefix gives two chips: the tag itself, and the quality label that is read from the
        // whole title.
        QTest::newRow("digits are upper case") << "4K - The Movie"
                                               << "The Movie" << QStringList{"4K", "4K UHD"};
        QTest::newRow("lower-case prefix") << "fr - Film"
                                           << "Film" << QStringList{};
        // Only the first part and the closing year go; separators between the remaining parts
        // stay.
        QTest::newRow("later parts kept") << "EN - Part One - Part Two - 2001"
                                          << "Part One - Part Two" << QStringList{"2001", "EN"};
        // HDR contains HD, which is enough for the 720p label. The outer blanks are trimmed.
        QTest::newRow("no separator") << "  Plain [HDR]  "
                                      << "Plain" << QStringList{"720p HD"};
    }
    void titleRules() {
        QFETCH(QString, title);
        QFETCH(QString, cleaned);
        QFETCH(QStringList, facts);
        // The item has nothing but a title and there is no info map, so every chip has to come
        // from that one string.
        const MovieMaps maps{std::nullopt, {}, QVariantMap{{"title", title}}};
        // The display title stays untouched, outer blanks included; removing them is left to
        // cleanedMovieTitle().
        QCOMPARE(movieDisplayTitle(maps), title);
        QCOMPARE(cleanedMovieTitle(maps), cleaned);
        QCOMPARE(movieFacts(maps), facts);
    }

    void allFactsInOrder() {
        // 5700 seconds are 95 minutes, shown as 1 h 35. The item carries a rival title and rating
        // to show that info wins, and the expected list fixes the order of the chips.
        const MovieMaps maps = movieMaps(
            R"({"name":"FR - Film [MULTI-SUB]","releasedate":"2019-05-01","genre":"Drama","duration_secs":5700,
                "rating":7.5,"video":{"width":1920,"height":1080},"audio":{"codec_name":"eac3"}})",
            "{}", R"({"title":"Other","rating":3})");
        QCOMPARE(movieFacts(maps),
                 (QStringList{"2019", "Drama", "1 h 35", kStar + "7.5", "FR", "1080p FHD", "MULTI-SUB", "EAC3"}));
    }

    // One fact at a time beside an untitled item: what shows, and what is
    // left out as empty or unknown.
    void singleFacts_data() {
        addMapColumns();
        QTest::addColumn<QStringList>("facts");
        const QByteArray none;
        const QByteArray empty("{}");
        QTest::newRow("genre N/A") << QByteArray(R"({"genre":"N/A"})") << empty << empty << QStringList{};
        QTest::newRow("genre of blanks") << QByteArray(R"({"genre":"   "})") << empty << empty << QStringList{};
        // The comparison uses the text as given, so " N/A " with blanks is not recognised and is
        // shown with them, while a text of blanks alone is dropped.
        QTest::newRow("N/A compared untrimmed")
            << QByteArray(R"({"genre":" N/A "})") << empty << empty << QStringList{" N/A "};
        // The codec is put into upper case before the check, so "n/a" becomes "N/A" and is left
        // out.
        QTest::newRow("codec n/a upper-cased")
            << QByteArray(R"({"audio":{"codec_name":"n/a"}})") << empty << empty << QStringList{};
        QTest::newRow("duration from info") << QByteArray(R"({"duration":"45 min"})") << empty
                                            << QByteArray(R"({"duration":"90 min"})") << QStringList{"45 min"};
        // The item's 90 minutes are not used as a fallback when the info map is absent.
        QTest::newRow("no duration without info")
            << none << empty << QByteArray(R"({"duration":"90 min"})") << QStringList{};
        // Rating: info's rating with its five-point one, then imdb, then the item's own.
        QTest::newRow("rating with a comma")
            << QByteArray(R"({"rating":"7,5"})") << empty << empty << QStringList{kStar + "7.5"};
        // A rating above ten is read as out of a hundred: 75 / 10 = 7.5.
        QTest::newRow("rating of 100") << QByteArray(R"({"rating":75})") << empty << empty
                                       << QStringList{kStar + "7.5"};
        // Zero means not rated, so the five-point value steps in and is doubled: 4 x 2 = 8.0.
        QTest::newRow("five-point rating")
            << QByteArray(R"({"rating":0,"rating_5based":4})") << empty << empty << QStringList{kStar + "8.0"};
        // The empty rating is skipped, and of "6.4/10" only the number in front counts.
        QTest::newRow("imdb rating") << QByteArray(R"({"rating":"","imdb_rating":"6.4/10"})") << empty << empty
                                     << QStringList{kStar + "6.4"};
        QTest::newRow("item rating") << QByteArray(R"({"genre":""})") << empty << QByteArray(R"({"rating":6})")
                                     << QStringList{kStar + "6.0"};
        // Info's "abc" cannot be read, so the item's number is used as it stands: 65 stays 65.0,
        // although the same kind of value in info would be divided by ten.
        QTest::newRow("item rating not normalised") << QByteArray(R"({"rating":"abc"})") << empty
                                                    << QByteArray(R"({"rating":65})") << QStringList{kStar + "65.0"};
        // Text is not accepted for the item's rating, while info's "7,5" above is.
        QTest::newRow("item rating as text") << none << empty << QByteArray(R"({"rating":"6"})") << QStringList{};
        // Year: info, then movie_data, then the item, each with its title as the last resort.
        QTest::newRow("year camel case") << QByteArray(R"({"releaseDate":"2004-01-02"})") << empty
                                         << QByteArray(R"({"year":1999})") << QStringList{"2004"};
        // 1850 is rejected as a year, and the search goes on to the next map in place of giving
        // up.
        QTest::newRow("year out of range")
            << QByteArray(R"({"year":1850})") << empty << QByteArray(R"({"year":1999})") << QStringList{"1999"};
        QTest::newRow("year from movie_data")
            << QByteArray(R"({"genre":""})") << QByteArray(R"({"movie_data":{"release_date":"2001-02-03"}})")
            << QByteArray(R"({"year":1999})") << QStringList{"2001"};
        // A title is tried before the next map is, so 2005 from info's name beats the item's
        // explicit 1999. The j delimiter is needed because the text contains a bracket followed by
        // a quote, which would end a plain raw string.
        QTest::newRow("year in the info name") << QByteArray(R"j({"name":"Film (2005)"})j") << empty
                                               << QByteArray(R"({"year":1999})") << QStringList{"2005"};
        // The list holds a number that looks like a year, but only a map is searched, so the
        // item's 1999 is used.
        QTest::newRow("movie_data not a map") << none << QByteArray(R"({"movie_data":[2001]})")
                                              << QByteArray(R"({"year":"1999"})") << QStringList{"1999"};
    }
    void singleFacts() {
        QFETCH(QStringList, facts);
        QCOMPARE(movieFacts(fetchedMaps()), facts);
    }

    void quality_data() {
        addMapColumns();
        QTest::addColumn<QString>("label");
        const QByteArray empty("{}");
        // The name always says 4K, so a 4K UHD label on a row without a 2160 stream means the
        // stream was ignored and the title decided.
        const auto video = [](const char* stream) {
            return QByteArray(R"({"name":"Film 4K","video":)") + stream + "}";
        };
        QTest::newRow("2160") << video(R"({"width":3840,"height":2160})") << empty << empty << "4K UHD";
        QTest::newRow("1440") << video(R"({"width":2560,"height":"1440"})") << empty << empty << "1440p QHD";
        QTest::newRow("1080") << video(R"({"width":1920,"height":1080})") << empty << empty << "1080p FHD";
        // The steps are minimum heights with no rounding: 1079 misses 1080 and falls to 720p HD,
        // as 400 below misses 480 and becomes 360p.
        QTest::newRow("1079") << video(R"({"width":1918,"height":1079})") << empty << empty << "720p HD";
        QTest::newRow("480") << video(R"({"width":640,"height":480})") << empty << empty << "480p SD";
        QTest::newRow("400") << video(R"({"width":600,"height":400})") << empty << empty << "360p";
        QTest::newRow("360") << video(R"({"width":480,"height":360})") << empty << empty << "360p";
        QTest::newRow("300") << video(R"({"width":400,"height":300})") << empty << empty << "Low quality";
        // The stream still counts as found, so an unreadable height ends in the lowest step and
        // does not fall back to the 4K in the title.
        QTest::newRow("height unreadable")
            << video(R"({"width":1920,"height":"tall"})") << empty << empty << "Low quality";
        // The width only has to be present, even as empty text. In the next row it is missing, the
        // stream is not used and the title gives 4K UHD.
        QTest::newRow("width empty text") << video(R"({"width":"","height":1080})") << empty << empty << "1080p FHD";
        QTest::newRow("height without width") << video(R"({"height":480})") << empty << empty << "4K UHD";
        // A video of the wrong type stops the search with no label at all, while the null in the
        // next row counts as absent and lets the title decide.
        QTest::newRow("video not a map") << video(R"("1080p")") << empty << empty << "";
        QTest::newRow("video null") << video("null") << empty << empty << "4K UHD";
        // The search goes from info's video to the one under movie_data, and only then to the info
        // nested inside info: here 1080 beats the nested 720.
        QTest::newRow("movie_data video")
            << QByteArray(R"({"info":{"video":{"width":1,"height":720}}})")
            << QByteArray(R"({"movie_data":{"info":{"video":{"width":1,"height":1080}}}})") << empty << "1080p FHD";
        QTest::newRow("info before movie_data")
            << QByteArray(R"({"video":{"width":1,"height":2160}})")
            << QByteArray(R"({"movie_data":{"info":{"video":{"width":1,"height":1080}}}})") << empty << "4K UHD";
        QTest::newRow("info's own info video") << QByteArray(R"({"info":{"video":{"width":1,"height":720}}})")
                                               << QByteArray(R"({"movie_data":{"name":"4K"}})") << empty << "720p HD";
        // Text in place of movie_data's info ends the search at the second place, so the nested
        // 720 stream is never reached and the label stays empty.
        QTest::newRow("movie_data info not a map") << QByteArray(R"({"info":{"video":{"width":1,"height":720}}})")
                                                   << QByteArray(R"({"movie_data":{"info":"x"}})") << empty << "";
        // From the title when no stream says it; UHD and FHD before HD.
        QTest::newRow("title HDR") << QByteArray(R"({"name":"Film HDR"})") << empty << empty << "720p HD";
        // "uhd" and "FHD" both contain HD, so a check for HD made first would label them 720p.
        // Letter case does not matter.
        QTest::newRow("title UHD") << QByteArray(R"({"name":"Film uhd"})") << empty << empty << "4K UHD";
        QTest::newRow("title FHD") << QByteArray() << empty << QByteArray(R"({"title":"Film FHD"})") << "1080p FHD";
        QTest::newRow("title 1080") << QByteArray() << empty << QByteArray(R"({"title":"Film.1080p"})") << "1080p FHD";
        QTest::newRow("title 480") << QByteArray() << empty << QByteArray(R"({"title":"Film 480"})") << "480p SD";
        QTest::newRow("title plain") << QByteArray() << empty << QByteArray(R"({"title":"Film"})") << "";
    }
    void quality() {
        QFETCH(QString, label);
        QCOMPARE(movieQualityLabel(fetchedMaps()), label);
    }

    void audioCodec_data() {
        addMapColumns();
        QTest::addColumn<QString>("codec");
        // The second choice in most of these rows, so AC3 in a result means that info's own audio
        // gave no codec and that movie_data was asked before the info nested inside info.
        const QByteArray inData(R"({"movie_data":{"info":{"audio":{"codec_name":"ac3"}}}})");
        QTest::newRow("info audio") << QByteArray(
                                           R"({"audio":{"codec_name":"aac"},"info":{"audio":{"codec_name":"dts"}}})")
                                    << inData << QByteArray("{}") << "AAC";
        QTest::newRow("movie_data audio")
            << QByteArray(R"({"info":{"audio":{"codec_name":"dts"}}})") << inData << QByteArray("{}") << "AC3";
        QTest::newRow("info's own info audio") << QByteArray(R"({"info":{"audio":{"codec_name":"dts"}}})")
                                               << QByteArray("{}") << QByteArray("{}") << "DTS";
        // A map without a codec name does not end the search, while audio that is not a map, in
        // the next row, does and leaves the codec empty.
        QTest::newRow("audio without codec")
            << QByteArray(R"({"audio":{"channels":2}})") << inData << QByteArray("{}") << "AC3";
        QTest::newRow("audio not a map") << QByteArray(R"({"audio":"aac"})") << inData << QByteArray("{}") << "";
        QTest::newRow("no info") << QByteArray() << inData << QByteArray("{}") << "AC3";
        QTest::newRow("none") << QByteArray() << QByteArray("{}") << QByteArray("{}") << "";
    }
    void audioCodec() {
        QFETCH(QString, codec);
        QCOMPARE(movieAudioCodec(fetchedMaps()), codec);
    }

    void castAndPlot_data() {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QString>("cast");
        QTest::addColumn<QString>("plot");
        const QString hundred(100, u'x');
        const QByteArray longCast = "{\"cast\":\"" + hundred.toLatin1() + "y\"}";
        // Exactly 100 characters pass unchanged. With 101, the next row, the first 100 are kept
        // and three dots added, so the result is 103 long.
        QTest::newRow("cast of 100") << ("{\"cast\":\"" + hundred.toLatin1() + "\"}") << hundred << "";
        QTest::newRow("cast of 101") << longCast << hundred + "..."
                                     << "";
        // The second names for both fields: actors stands in for cast and description for plot,
        // which also loses its outer blanks.
        QTest::newRow("actors") << QByteArray(R"({"actors":"A, B","description":" Told. "})") << "A, B"
                                << "Told.";
        // As with titles, an empty text is an answer and blocks the second name; the null in the
        // next row does not.
        QTest::newRow("empty cast kept") << QByteArray(R"({"cast":"","actors":"A","plot":"","description":"D"})") << ""
                                         << "";
        QTest::newRow("null cast skipped")
            << QByteArray(R"({"cast":null,"actors":"A","plot":null,"description":"D"})") << "A"
            << "D";
        QTest::newRow("plot trimmed") << QByteArray(R"({"plot":"  Story\n"})") << ""
                                      << "Story";
        QTest::newRow("no info") << QByteArray() << ""
                                 << "";
    }
    void castAndPlot() {
        QFETCH(QByteArray, info);
        QFETCH(QString, cast);
        QFETCH(QString, plot);
        // The other two maps carry a cast and a plot in every row, and neither may be used:
        // without an info map both results are empty.
        const MovieMaps maps = movieMaps(info, R"({"cast":"D","plot":"D"})", R"({"cast":"T","plot":"T"})");
        QCOMPARE(movieCastText(maps), cast);
        QCOMPARE(moviePlot(maps), plot);
    }

    // Names from the cached movie categories: the item's ids, else those of
    // the details answer's movie_data.
    void categoryNames_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("names");
        QTest::newRow("item id") << QByteArray(R"({"movie_data":{"category_id":"3"}})")
                                 << QByteArray(R"({"category_id":"5"})") << "Drama";
        // Numbers match the ids stored as text, and the repeated 3 is shown once, so [3,5,3] gives
        // two names in order of first appearance.
        QTest::newRow("item ids") << QByteArray("{}") << QByteArray(R"({"category_ids":[3,5,3]})")
                                  << "Action  ·  Drama";
        QTest::newRow("movie_data id") << QByteArray(R"({"movie_data":{"category_id":"5"}})") << QByteArray("{}")
                                       << "Drama";
        // What counts is whether a name was found, not whether an id was given: 77 is unknown, so
        // movie_data's 3 is tried next.
        QTest::newRow("unknown item id") << QByteArray(R"({"movie_data":{"category_ids":["3"]}})")
                                         << QByteArray(R"({"category_id":"77"})") << "Action";
        // The category_id beside movie_data is not read; only one inside it would count.
        QTest::newRow("movie_data not a map")
            << QByteArray(R"({"movie_data":"5","category_id":"5"})") << QByteArray("{}") << "";
        QTest::newRow("series category id") << QByteArray("{}") << QByteArray(R"({"category_id":"9"})") << "";
    }
    void categoryNames() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, item);
        QFETCH(QString, names);
        const MovieMaps maps = movieMaps({}, data, item);
        QCOMPARE(movieCategoryNames(maps, m_catalog.get()), names);
        // A null repository is allowed and simply gives no names.
        QCOMPARE(movieCategoryNames(maps, nullptr), QString());
        // Without a cached category list there are no names to show.
        CatalogRepository bare(std::make_shared<BlankCatalogLine>(), {});
        QCOMPARE(movieCategoryNames(maps, &bare), QString());
    }

    void frenchTexts() {
        // The setting is switched while the test runs, and the calls below must pick up the new
        // language with nothing rebuilt.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("fr")));
        // A height of 240 is under the lowest named step of 360, which gives the one quality label
        // here that is a translated phrase.
        const MovieMaps low = movieMaps(R"({"video":{"width":1,"height":240}})", "{}", "{}");
        QCOMPARE(movieDisplayTitle(low), QStringLiteral("Sans titre"));
        QCOMPARE(movieQualityLabel(low), QStringLiteral("Basse qualité"));
        QCOMPARE(movieFacts(low), QStringList{"Basse qualité"});
        // The setting outlasts this test and the other tests expect English, so it is put back.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

private:
    // Filled once in initTestCase() and shared by the rows of categoryNames.
    std::unique_ptr<CatalogRepository> m_catalog;
};

KVIO_TEST_MAIN(MovieFactsTest)
#include "test_movie_facts.moc"
