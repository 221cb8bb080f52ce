/*
 * Checks the pure functions that turn loosely typed provider JSON into favourites. Values flow
 * from single cleaners (content ids, placeholders, display text, web addresses) through pickers
 * that search several JSON maps, into builders that yield a FavoriteTarget, and from there into
 * the stored record with its JSON form, merge and ordering rules. The data-driven tests pass JSON
 * source text, so the type of a value is tested along with its content. The tests share no state
 * and can run in any order.
 */
#include "catalog/catalog_row.h"
#include "library/favorite_records.h"
#include "support/test_env.h"

using namespace kvio;
using namespace kvio::test;

namespace {
// Fixtures are written with single quotes (moc reads no raw strings).
QString q(const char* text) {
    // Decoding as UTF-8 keeps accented fixtures such as Amélie intact. Each single quote is
    // replaced, so a fixture cannot hold an apostrophe inside a text.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
OrderedJson j(const char* text) {
    return OrderedJson::parse(q(text).toStdString());
}
// Folds a missing value into a visible marker, so that one QCOMPARE on text covers both cases and
// a failure prints something readable.
QString opt(const std::optional<QString>& v) {
    return v.value_or(QStringLiteral("<none>"));
}
} // namespace


class FavoriteRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void contentIds_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("id");
        // A real without a fraction must give the same id as the integer, or a provider sending
        // 12.0 and then 12 would yield two favourites for one item.
        QTest::newRow("real without fraction") << "12.0" << "12";
        QTest::newRow("real with fraction") << "12.5" << "12.5";
        QTest::newRow("integer") << "42" << "42";
        QTest::newRow("blanks trimmed") << "\"  ab-1 \"" << "ab-1";
        // Trimming covers more than ASCII blanks: U+00A0 on both sides goes as well.
        QTest::newRow("non-breaking space trimmed") << "\"\u00a0x9\u00a0\"" << "x9";
        // A lone zero means no id, as text or number and with or without blanks. The test is on
        // the trimmed text, not its numeric value, so "00" further down remains a usable id.
        QTest::newRow("zero") << "\"0\"" << "<none>";
        QTest::newRow("zero with blanks") << "\" 0 \"" << "<none>";
        QTest::newRow("number zero") << "0" << "<none>";
        QTest::newRow("two zeros") << "\"00\"" << "00";
        QTest::newRow("placeholder") << "\"N/A\"" << "<none>";
        // Blanks are dropped at the ends but refuse the whole id when they stand inside it.
        QTest::newRow("inner blank") << "\"a b\"" << "<none>";
        // The length limit is inclusive: 64 characters pass and 65 are refused, not cut.
        QTest::newRow("64 characters") << QString("\"%1\"").arg(QString(64, 'a')) << QString(64, 'a');
        QTest::newRow("65 characters") << QString("\"%1\"").arg(QString(65, 'a')) << "<none>";
        QTest::newRow("boolean") << "true" << "<none>";
        QTest::newRow("null") << "null" << "<none>";
        // A slash refuses the id, while the colon and point of the next row are accepted.
        QTest::newRow("slash") << "\"a/b\"" << "<none>";
        QTest::newRow("colon and point") << "\"s:1.2\"" << "s:1.2";
    }
    void contentIds() {
        QFETCH(QString, json);
        QFETCH(QString, id);
        QCOMPARE(opt(normalizeContentId(OrderedJson::parse(json.toStdString()))), id);
    }

    // A placeholder is a text that stands for a missing title or value. The rows fix that blanks
    // and case are ignored, that both English and French wordings count, and that null and empty
    // text count too.
    void placeholders_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("unknown movie, any case, blanks") << "\"  UnKnown Movie \"" << true;
        // The whole text has to match. One added letter makes it a real title, so a prefix or
        // substring search would fail here.
        QTest::newRow("one more letter") << "\"unknown movies\"" << false;
        QTest::newRow("empty") << "\"\"" << true;
        QTest::newRow("null value") << "null" << true;
        QTest::newRow("dash") << "\"--\"" << true;
        QTest::newRow("title unavailable, English") << "\"title unavailable\"" << true;
        QTest::newRow("untitled, French") << "\"Sans titre\"" << true;
        // The capital Î has to match its small form, which an ASCII-only case fold would miss.
        QTest::newRow("channel, French") << "\"CHAÎNE\"" << true;
        QTest::newRow("unknown, French") << "\"inconnu\"" << true;
        QTest::newRow("a real title") << "\"Arrival\"" << false;
        // A number is not a placeholder, which lets a film titled 2049 keep its name in
        // cleanDisplayText.
        QTest::newRow("number") << "7" << false;
    }
    void placeholders() {
        QFETCH(QString, json);
        QFETCH(bool, placeholder);
        QCOMPARE(isPlaceholderText(OrderedJson::parse(json.toStdString())), placeholder);
    }

    // Numbers become text and booleans are refused, so a stray true cannot turn into a title.
    // Placeholders are refused here too.
    void displayTextAndWebUrls() {
        QCOMPARE(opt(cleanDisplayText(j("\"  Dune \""))), QStringLiteral("Dune"));
        QCOMPARE(opt(cleanDisplayText(j("2049"))), QStringLiteral("2049"));
        QCOMPARE(opt(cleanDisplayText(j("true"))), QStringLiteral("<none>"));
        QCOMPARE(opt(cleanDisplayText(j("\"n/a\""))), QStringLiteral("<none>"));
        QCOMPARE(opt(readWebUrl(j("\" https://x.test/a.png \""))), QStringLiteral("https://x.test/a.png"));
        QCOMPARE(opt(readWebUrl(j("\"HTTP://x.test/a.png\""))), QStringLiteral("<none>"));
        QCOMPARE(opt(readWebUrl(j("\"ftp://x.test\""))), QStringLiteral("<none>"));
    }

    void pickers() {
        const OrderedJson ratedCommaFive = j("{'rating': '7,5'}");
        // A decimal comma is read as a point, so '7,5' gives 7.5.
        QCOMPARE(pickRatingOutOf10({&ratedCommaFive}), std::optional<double>(7.5));
        const OrderedJson zeroAndFiveBased = j("{'rating': '0', 'rating_5based': 4}");
        // A rating of zero means unrated, so the search goes on to the five-based value and
        // doubles it: 4 * 2 = 8.0.
        QCOMPARE(pickRatingOutOf10({&zeroAndFiveBased}), std::optional<double>(8.0));
        const OrderedJson eleven = j("{'rating': 11}");
        const OrderedJson six = j("{'rating': '6'}");
        // 11 lies above the scale and is skipped, not clamped to 10. The null map is passed over
        // and the third map gives 6.0. With 11 alone the result is none.
        QCOMPARE(pickRatingOutOf10({&eleven, nullptr, &six}), std::optional<double>(6.0));
        QCOMPARE(pickRatingOutOf10({&eleven}), std::nullopt);

        // Key-major: a later key of the list in a later map loses to an earlier key.
        const OrderedJson iconOnly = j("{'icon': 'http://a.test/icon.png'}");
        const OrderedJson imageOnly = j("{'movie_image': 'http://b.test/poster.png'}");
        // The first map has just icon, the last key of the list. movie_image is looked up in both
        // maps before icon gets its turn, so the second map wins.
        QCOMPARE(opt(pickFirstWebUrl({&iconOnly, &imageOnly}, {"movie_image", "stream_icon", "icon"})),
                 QStringLiteral("http://b.test/poster.png"));
        const OrderedJson capitals = j("{'movie_image': 'HTTPS://b.test/p.png', 'icon': 'https://c.test/i.png'}");
        // A key that is present but unusable does not end the search: the capital scheme is
        // refused and icon is taken.
        QCOMPARE(opt(pickFirstWebUrl({&capitals}, {"movie_image", "icon"})), QStringLiteral("https://c.test/i.png"));

        const OrderedJson titles = j("{'name': 'Amélie', 'o_name': 'AMÉLIE', 'original_title': 'Le Fabuleux Destin'}");
        QCOMPARE(opt(pickDisplayTitle({&titles})), QStringLiteral("Amélie"));
        // o_name differs from the display title in case alone, so it adds nothing and the search
        // moves on to original_title.
        QCOMPARE(opt(pickOriginalTitle({&titles})), QStringLiteral("Le Fabuleux Destin"));
        const OrderedJson placeholderName = j("{'name': 'Unknown', 'title': 'Heat'}");
        QCOMPARE(opt(pickDisplayTitle({nullptr, &placeholderName})), QStringLiteral("Heat"));

        const OrderedJson years = j("{'year': 'soon', 'releaseDate': '1999-03-31'}");
        // 'soon' holds no year, so the picker falls through to the date and keeps its first four
        // digits.
        QCOMPARE(opt(pickReleaseYear({&years})), QStringLiteral("1999"));
        const OrderedJson seconds = j("{'release_date': 1000000000}");
        // A bare number of this size is read as Unix seconds: 1000000000 falls in September 2001.
        QCOMPARE(opt(pickReleaseYear({&seconds})), QStringLiteral("2001"));
        const OrderedJson present = j("{'stream_id': 'N/A', 'id': 9}");
        // A placeholder counts as absent. The value found comes back as JSON with its type kept,
        // so the result is the number 9 and not the text "9".
        QCOMPARE(pickFirstPresentValue({&present}, {"stream_id", "id"}), std::optional<OrderedJson>(OrderedJson(9)));
    }

    // Each builder gets overlapping sources with different values, so every expected field shows
    // which source wins.
    void builders() {
        const OrderedJson movieRow = j("{'stream_id': 101, 'name': 'Heat', 'stream_icon': 'http://p.test/heat.png',"
            "'category_id': '7', 'rating_5based': 4.5, 'year': '1995'}");
        const OrderedJson movieData = j("{'stream_id': '202', 'name': 'Heat, 1995'}");
        const OrderedJson info = j("{'name': 'Heat', 'o_name': 'Heat', 'original_title': 'Chaleur',"
            "'movie_image': 'https://img.test/heat.jpg', 'releasedate': '1995-12-15', 'rating': '8.3'}");
        // The arguments are the list row, an explicit id, the movie data and the info block. Id
        // 202 comes from the movie data over the row's 101, while poster and rating come from
        // info: 8.3 beats the row's 4.5 * 2 = 9.0.
        FavoriteTarget movie = favoriteTargetFromMovie(movieRow, std::nullopt, &movieData, &info);
        QCOMPARE(movie.type, QStringLiteral("vod"));
        QCOMPARE(movie.contentId, QStringLiteral("202"));
        QCOMPARE(opt(movie.name), QStringLiteral("Heat"));
        QCOMPARE(opt(movie.originalName), QStringLiteral("Chaleur"));
        QCOMPARE(opt(movie.iconUrl), QStringLiteral("https://img.test/heat.jpg"));
        QCOMPARE(opt(movie.categoryId), QStringLiteral("7"));
        QCOMPARE(opt(movie.year), QStringLiteral("1995"));
        QCOMPARE(movie.rating, std::optional<double>(8.3));
        // An explicit id beats the row's own 101 and is trimmed like the others.
        QCOMPARE(favoriteTargetFromMovie(movieRow, OrderedJson("  55 ")).contentId, QStringLiteral("55"));
        QCOMPARE(favoriteTargetFromMovie(movieRow).rating, std::optional<double>(9.0));

        const OrderedJson seriesRow = j("{'series_id': 9, 'name': 'Dark', 'cover': 'http://c.test/dark.png',"
            "'category_id': 3, 'releaseDate': '2017-12-01'}");
        FavoriteTarget series = favoriteTargetFromSeries(seriesRow);
        QCOMPARE(series.type, QStringLiteral("series"));
        QCOMPARE(series.contentId, QStringLiteral("9"));
        QCOMPARE(opt(series.iconUrl), QStringLiteral("http://c.test/dark.png"));
        QCOMPARE(opt(series.categoryId), QStringLiteral("3"));
        QCOMPARE(opt(series.year), QStringLiteral("2017"));

        const OrderedJson episodeRow = j("{'id': '5501', 'title': 'Secrets', 'category_id': '3',"
            "'info': {'movie_image': 'http://e.test/e1.jpg', 'rating': 7, 'releasedate': '2017-12-01'}}");
        // Poster and rating are found in the nested info object. The plain rating 7 is already out
        // of ten and is not doubled.
        FavoriteTarget episode = favoriteTargetFromEpisode(episodeRow);
        QCOMPARE(episode.type, QStringLiteral("episode"));
        QCOMPARE(episode.contentId, QStringLiteral("5501"));
        QCOMPARE(opt(episode.name), QStringLiteral("Secrets"));
        QCOMPARE(opt(episode.iconUrl), QStringLiteral("http://e.test/e1.jpg"));
        // The row does carry a category_id, yet an episode target leaves it out. The series id is
        // none as well, since this row names no series.
        QCOMPARE(episode.categoryId, std::nullopt);
        QCOMPARE(episode.seriesId, std::nullopt);
        QCOMPARE(episode.rating, std::optional<double>(7.0));

        const OrderedJson channelRow = j("{'streamId': 12, 'stream_name': 'News 24', 'logo': 'https://l.test/n.png',"
            "'category_id': '1'}");
        FavoriteTarget channel = favoriteTargetFromChannel(channelRow);
        QCOMPARE(channel.type, QStringLiteral("live"));
        QCOMPARE(channel.contentId, QStringLiteral("12"));
        QCOMPARE(opt(channel.name), QStringLiteral("News 24"));
        QCOMPARE(opt(channel.iconUrl), QStringLiteral("https://l.test/n.png"));
        QCOMPARE(channel.year, std::nullopt);

        // Types are the stored names, where a film is vod. The text movie gets the episode
        // builder, so callers must pass the stored name.
        QCOMPARE(favoriteTargetFromRow(QStringLiteral("movie"), movieRow).type, QStringLiteral("episode"));
        // A row without an id still gives a target, with an empty content id. Callers have to
        // check it with isValidFavoriteKey.
        QCOMPARE(favoriteTargetFromChannel(j("{'name': 'No id'}")).contentId, QString());
    }

    // Ties the builders to real catalogue rows: catalogRowJson must expose the keys they look for,
    // or names and ids would come out empty.
    void catalogueRowsFeedTheBuilders() {
        RowPtr row = makeRow({{"stream_id", 77}, {"name", "Cartoons"}, {"stream_icon", "http://i.test/c.png"}});
        const FavoriteTarget target = favoriteTargetFromRow(QStringLiteral("live"), catalogRowJson(*row));
        QCOMPARE(target.contentId, QStringLiteral("77"));
        QCOMPARE(opt(target.name), QStringLiteral("Cartoons"));
    }

    void validKeys() {
        FavoriteTarget t{.type = QStringLiteral("vod"), .contentId = QStringLiteral("12")};
        QVERIFY(isValidFavoriteKey(t));
        QCOMPARE(favoriteKey(t), QStringLiteral("vod:12"));
        t.contentId = QString();
        QVERIFY(!isValidFavoriteKey(t));
        // The key check does not trim. An id has to be normalized beforehand, so "12 " is invalid
        // although "12" passes.
        t.contentId = QStringLiteral("12 ");
        QVERIFY(!isValidFavoriteKey(t));
        t = {.type = QStringLiteral("movie"), .contentId = QStringLiteral("12")};
        QVERIFY(!isValidFavoriteKey(t));
    }

    // Writes a record, pins its exact text, then reads it back and expects equality.
    void storedFormRoundTrip() {
        StoredFavorite r;
        r.order = 3;
        r.type = QStringLiteral("episode");
        r.contentId = QStringLiteral("88");
        r.seriesId = QStringLiteral("9");
        r.name = QStringLiteral("Pilot");
        r.iconUrl = QStringLiteral("http://i.test/p.png");
        r.year = QStringLiteral("2001");
        r.rating = 7.5;
        r.addedAt = QStringLiteral("2026-03-14T12:00:00.000Z");
        const OrderedJson json = storedFavoriteToJson(r);
        // Comparing the dump also fixes the key order and that unset fields, such as the category
        // name, are left out instead of written as null. The order number is stored under id.
        QCOMPARE(QString::fromStdString(json.dump()),
                 q("{'id':3,'type':'episode','content_id':'88','series_id':'9','name':'Pilot',"
                                "'icon':'http://i.test/p.png','year':'2001','rating':7.5,"
                                "'added_at':'2026-03-14T12:00:00.000Z'}"));
        const auto back = storedFavoriteFromJson(json);
        QVERIFY(back);
        QVERIFY(storedFavoritesEqual(*back, r));
        QCOMPARE(back->key(), QStringLiteral("episode:88"));
    }

    // Splits the fields in two groups: a wrong type in id, type, rating or added_at rejects the
    // whole record, while a bad year, icon or name merely drops that field.
    void storedObjectsThatCannotBeRead_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("readable");
        QTest::newRow("no id") << q("{'type':'vod','content_id':'1'}") << false;
        QTest::newRow("id a text") << q("{'id':'1','type':'vod','content_id':'1'}") << false;
        QTest::newRow("type a number") << q("{'id':1,'type':2,'content_id':'1'}") << false;
        QTest::newRow("rating a text") << q("{'id':1,'type':'vod','content_id':'1','rating':'7'}") << false;
        QTest::newRow("added_at a number") << q("{'id':1,'type':'vod','content_id':'1','added_at':5}") << false;
        QTest::newRow("not an object") << "[1]" << false;
        QTest::newRow("unusable fields become none")
            << q("{'id':1,'type':'vod','content_id':'1','year':1999,'icon':'ftp://x','name':4}") << true;
    }
    void storedObjectsThatCannotBeRead() {
        QFETCH(QString, json);
        QFETCH(bool, readable);
        const auto record = storedFavoriteFromJson(OrderedJson::parse(json.toStdString()));
        QCOMPARE(record.has_value(), readable);
        // One row is readable, and these checks describe it. A further readable row with a year,
        // icon or added_at would fail here. A missing added_at reads as empty text.
        if (record) {
            QCOMPARE(record->year, std::nullopt);
            QCOMPARE(record->iconUrl, std::nullopt);
            QCOMPARE(record->addedAt, QString());
        }
    }

    void realIdAndNumericContentId() {
        const auto record = storedFavoriteFromJson(j("{'id': 5.9, 'type': 'vod', 'content_id': 42}"));
        QVERIFY(record);
        // The fraction is cut off, not rounded: 5.9 becomes 5.
        QCOMPARE(record->order, 5);
        QCOMPARE(record->contentId, QStringLiteral("42"));
        const auto missing = storedFavoriteFromJson(j("{'id': 1, 'type': 'vod'}"));
        QVERIFY(missing);
        // A missing content_id does not reject the record but reads as the text null.
        // normalizeContentId turns that down, so the record loads without a usable id.
        QCOMPARE(missing->contentId, QStringLiteral("null"));
        QVERIFY(!normalizeContentId(missing->contentId));
    }

    // Sets the two ways of combining a record with a target side by side. Merging lets the target
    // win, filling lets the record win, and both keep a value that just one side has.
    void copiesMergesAndFills() {
        StoredFavorite r;
        r.order = 1;
        r.type = QStringLiteral("vod");
        r.contentId = QStringLiteral("1");
        r.name = QStringLiteral("Old");
        r.categoryName = QStringLiteral("Drama");
        FavoriteTarget t{.type = QStringLiteral("vod"),
                         .contentId = QStringLiteral("1"),
                         .name = QStringLiteral("New"),
                         .iconUrl = QStringLiteral("http://i.test/n.png"),
                         .rating = 6.0};
        const StoredFavorite merged = mergeFavoriteTarget(r, t);
        QCOMPARE(opt(merged.name), QStringLiteral("New"));
        QCOMPARE(opt(merged.categoryName), QStringLiteral("Drama"));
        QVERIFY(!favoriteSyncFieldsEqual(r, merged));
        const StoredFavorite filled = fillStoredFavoriteFrom(r, t);
        QCOMPARE(opt(filled.name), QStringLiteral("Old"));
        QCOMPARE(opt(filled.iconUrl), QStringLiteral("http://i.test/n.png"));
        QVERIFY(storedFavoriteNeedsDetails(filled)); // no year for a movie
        StoredFavorite rated = r;
        rated.rating = 9.0;
        // A rating is not among the fields compared for the sync, though it does count for full
        // equality.
        QVERIFY(favoriteSyncFieldsEqual(r, rated));
        QVERIFY(!storedFavoritesEqual(r, rated));

        // The next order is the highest one plus 1, and at least 1: an empty list gives 1, orders
        // 3 and 7 give 8, and -4 alone gives 1 instead of -3.
        QCOMPARE(nextFavoriteOrder({}), 1);
        StoredFavorite a = r, b = r, c = r;
        a.order = 3;
        b.order = 7;
        QCOMPARE(nextFavoriteOrder({a, b}), 8);
        c.order = -4;
        QCOMPARE(nextFavoriteOrder({c}), 1);
    }
};

// The class with Q_OBJECT lives in this .cpp, so its moc output has to be included after it or the
// build fails at link time.
KVIO_TEST_MAIN(FavoriteRecordsTest)
#include "test_favorite_records.moc"
