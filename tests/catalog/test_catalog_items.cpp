/*
 * Pins down how raw provider rows become the app's movie and series items. The first tests feed
 * single values to the helpers for titles, years, ratings and times. The later ones pass whole
 * rows through normaliseMovieItem() and normaliseSeriesItem(), where those rules meet, and check
 * the resulting keys and their order. Providers send the same fact as number, text or placeholder,
 * so many cases are about which form wins and what counts as no value. No test here needs a
 * repository or a provider.
 */
#include "catalog/catalog_items.h"
#include "support/test_env.h"

#include <QDateTime>

// Lets CatalogValue travel through QVariant as a test data column, as ratingScales_data() needs.
// The macro specialises a Qt template and so has to stand outside every namespace.
Q_DECLARE_METATYPE(kvio::CatalogValue)

using namespace kvio;

namespace {
// A default value stands for a field the provider did not send.
CatalogValue none() {
    return {};
}
} // namespace

class CatalogItemsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanTitleStripsTagsYearsAndBrackets_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        // Both ends are cut: "FR: " goes from the front and "(2019)" from the back.
        QTest::newRow("country tag and year") << "FR: Le Film (2019)"
                                              << "Le Film";
        // Two capitals and a colon have the shape of a tag, but this pair is an exception, since
        // it may well be part of a real title. Before a pipe it gets no such protection, as the
        // last row shows.
        QTest::newRow("excluded pair is no tag") << "OK: Computer"
                                                 << "OK: Computer";
        QTest::newRow("pipe prefix") << "|EN| Movie"
                                     << "Movie";
        QTest::newRow("quality with dash") << "4K - Avatar"
                                           << "Avatar";
        // Tags joined by a slash go as one prefix.
        QTest::newRow("two tags and brackets") << "UK/VIP: Show [HD]"
                                               << "Show";
        // The year reaches the end of the title only once "[HD]" is gone, so both have to be
        // removed for this result.
        QTest::newRow("dash year and brackets") << "Movie - 2019 [HD]"
                                                << "Movie";
        // A prefix of digits alone may be the title's own number. "4K" above is taken as a tag
        // because it has a letter.
        QTest::newRow("digits only prefix kept") << "2012 - Movie"
                                                 << "2012 - Movie";
        // Stripping would leave an empty title, so the text is kept as it was.
        QTest::newRow("nothing would remain") << "[HD]"
                                              << "[HD]";
        QTest::newRow("colon with unknown word kept") << "ABCDE: Title"
                                                      << "ABCDE: Title";
        QTest::newRow("surrounding blanks") << "  Plain  "
                                            << "Plain";
        // The common tag shape is read by hand: it must give what the pattern gives.
        QTest::newRow("tab and blanks after the tag") << "EN:\t  Film"
                                                      << "Film";
        QTest::newRow("pipe after the tag") << "NF| Film"
                                            << "Film";
        // After a colon a blank is required. Without one the text is left whole.
        QTest::newRow("no blank after the colon") << "FR:Film"
                                                  << "FR:Film";
        QTest::newRow("six capitals are no tag") << "ABCDEF: Film"
                                                 << "ABCDEF: Film";
        QTest::newRow("digits only before a colon") << "2049: Film"
                                                    << "2049: Film";
        // Nothing follows the tag, so it stays as the title and only the outer blank is trimmed.
        QTest::newRow("only the tag") << "FR: "
                                      << "FR:";
        // The no-break space is skipped along with the plain blank. A hand-written check for ASCII
        // blanks alone would leave it in front of the title.
        QTest::newRow("no-break space after the blank") << QStringLiteral("FR: \u00A0Film") << "Film";
        QTest::newRow("excluded pair before a pipe") << "OK| Computer"
                                                     << "Computer";
    }
    void cleanTitleStripsTagsYearsAndBrackets() {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(cleanTitle(title), expected);
    }

    void yearsFromTitlesAndNumbers() {
        QCOMPARE(yearFromTitle(QStringLiteral("Movie (2019)")), std::optional<QString>(QStringLiteral("2019")));
        QCOMPARE(yearFromTitle(QStringLiteral("Movie - 2019 [HD]")), std::optional<QString>(QStringLiteral("2019")));
        // With two years in brackets the last one wins.
        QCOMPARE(yearFromTitle(QStringLiteral("Film (1999) (2020)")), std::optional<QString>(QStringLiteral("2020")));
        // A bare number at the end may belong to the title, so a year needs brackets or a dash
        // before it.
        QVERIFY(!yearFromTitle(QStringLiteral("Film 2020")).has_value());
        // The comma is read as the decimal point and reading stops at the slash, which gives 7.5.
        QCOMPARE(parseLeadingNumber(CatalogValue("7,5/10")), std::optional<double>(7.5));
        QVERIFY(!parseLeadingNumber(CatalogValue("N/A")).has_value());
        // A second point makes the whole text unreadable. It is not cut down to 8.1.
        QVERIFY(!parseLeadingNumber(CatalogValue("8.1.2")).has_value());
    }

    void movieYearRulesAndKeyOrder() {
        const int max = maxCatalogYear();
        // One year past the limit is refused, and the release date is tried next, giving 2001. The
        // row below shows that the limit itself is still accepted.
        auto tooLate = makeRow({{"year", max + 1}, {"releaseDate", "2001-02-03"}});
        QCOMPARE(normaliseMovieItem(tooLate.get())->value(u"year").toInteger(), 2001);
        auto atMax = makeRow({{"year", max}});
        QCOMPARE(normaliseMovieItem(atMax.get())->value(u"year").toInteger(), max);
        // The same row gives two answers: a series trusts its release date first, 2015, and a
        // movie its year field, 2016.
        auto both = makeRow({{"releaseDate", "2015-06-01"}, {"year", 2016}});
        QCOMPARE(normaliseSeriesItem(both.get())->value(u"year").toInteger(), 2015);
        QCOMPARE(normaliseMovieItem(both.get())->value(u"year").toInteger(), 2016);
        auto dateText = makeRow({{"year", "2019-05-01"}});
        QCOMPARE(normaliseMovieItem(dateText.get())->value(u"year").toInteger(), 2019);
        // A number far too large for a year is read as seconds since 1970. Noon on 1 July keeps
        // the expected year the same in every time zone.
        const qint64 in2020 = QDateTime(QDate(2020, 7, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
        auto epoch = makeRow({{"year", in2020}});
        QCOMPARE(normaliseMovieItem(epoch.get())->value(u"year").toInteger(), 2020);
        // The number 19 is too small for a year, so the search goes on to the title and finds
        // 1987.
        auto fromTitle = makeRow({{"year", 19}, {"name", "Old One (1987)"}});
        QCOMPARE(normaliseMovieItem(fromTitle.get())->value(u"year").toInteger(), 1987);
        auto noYear = makeRow({{"name", "Nothing"}});
        // No year is stored as null, not as 0, so that it cannot be taken for a real one.
        QVERIFY(normaliseMovieItem(noYear.get())->value(u"year").isNull());
    }

    void ratingScales_data() {
        QTest::addColumn<CatalogValue>("rating");
        QTest::addColumn<CatalogValue>("rating5");
        QTest::addColumn<double>("expected"); // -1: none
        QTest::newRow("ten scale") << CatalogValue(7.2) << none() << 7.2;
        // A rating of 0 means not rated, so the five-point value is used and doubled: 4.5 becomes
        // 9.0.
        QTest::newRow("zero falls to five scale") << CatalogValue(0) << CatalogValue(4.5) << 9.0;
        // Values above ten are taken as being out of a hundred: 85 / 10 = 8.5.
        QTest::newRow("hundred scale") << CatalogValue(85) << none() << 8.5;
        QTest::newRow("above hundred") << CatalogValue(150) << none() << -1.0;
        QTest::newRow("text with comma") << CatalogValue("6,4") << none() << 6.4;
        // Six is impossible on a five-point scale. It is refused, not doubled to 12.
        QTest::newRow("five scale above five") << none() << CatalogValue(6) << -1.0;
    }
    void ratingScales() {
        QFETCH(CatalogValue, rating);
        QFETCH(CatalogValue, rating5);
        QFETCH(double, expected);
        const auto got = normaliseRating(rating, rating5);
        // The data column holds a plain double and cannot say "no value", so a negative number
        // stands for it. No real rating is negative.
        if (expected < 0) {
            QVERIFY(!got.has_value());
        } else {
            QVERIFY(got.has_value());
            QCOMPARE(*got, expected);
        }
    }

    void addedTimes() {
        const qint64 seconds = 1700000000;
        // Milliseconds are recognised and divided down, and the remainder is dropped:
        // 1700000000999 becomes 1700000000, not the next second.
        QCOMPARE(normaliseAdded(CatalogValue(seconds * 1000 + 999)), std::optional<qint64>(seconds));
        QCOMPARE(normaliseAdded(CatalogValue(QString::number(seconds * 1000))), std::optional<qint64>(seconds));
        QCOMPARE(normaliseAdded(CatalogValue(QString::number(seconds))), std::optional<qint64>(seconds));
        // A date without a time is read as midnight in local time, so the expected value is built
        // in local time as well.
        QCOMPARE(normaliseAdded(CatalogValue("2024-01-15")),
                 std::optional<qint64>(QDateTime(QDate(2024, 1, 15), QTime(0, 0)).toSecsSinceEpoch()));
        QVERIFY(!normaliseAdded(CatalogValue("abc")).has_value());
        // The leading digits must not be salvaged as the number 20: the text has to be readable as
        // a whole.
        QVERIFY(!normaliseAdded(CatalogValue("20-xx")).has_value());
        QVERIFY(!normaliseAdded(CatalogValue(-5)).has_value());
    }

    void itemsHaveTheAppKeysInOrder_data() {
        QTest::addColumn<bool>("packed");
        QTest::newRow("row of values") << false;
        QTest::newRow("packed row") << true;
    }
    void itemsHaveTheAppKeysInOrder() {
        // A decoded list's rows are packed: the item reads the same from either form.
        QFETCH(bool, packed);
        // Both data rows run the same assertions. Only the storage of the row differs.
        const auto form = [packed](RowPtr row) {
            return packed ? std::make_shared<CatalogRow>(row->takeCompact()) : row;
        };
        // The row mixes usable fields with some that must not get through: a rating that is the
        // word "null", a plot that movies do not carry, and a category id.
        auto row = form(makeRow({{"stream_id", 42},
                                 {"name", " UK: The Film "},
                                 {"cover", "c.png"},
                                 {"rating", "null"},
                                 {"container_extension", "mkv"},
                                 {"plot", "kept out of movies"},
                                 {"category_id", "3"}}));
        // Confirms that the wanted form is really in use. Otherwise both data rows could test the
        // same one unnoticed.
        QCOMPARE(row->isPacked(), packed);
        auto movie = normaliseMovieItem(row.get());
        // Keys are gathered by position because their order is part of what is promised, not just
        // their presence.
        QStringList keys;
        for (int i = 0; i < movie->size(); ++i) {
            keys << movie->keyAt(i);
        }
        QCOMPARE(keys,
                 QStringList({"id", "title", "icon", "type", "year", "rating", "added", "container", "streamUrl"}));
        QCOMPARE(movie->value(u"id").text(), QStringLiteral("42"));
        // Only the outer blanks are trimmed. The tag stays in the item's title and is removed
        // later, when a title is made for display.
        QCOMPARE(movie->value(u"title").text(), QStringLiteral("UK: The Film"));
        QCOMPARE(movie->value(u"icon").text(), QStringLiteral("c.png"));
        QVERIFY(movie->value(u"rating").isNull());
        // The key is present with an empty text: making the item does not build the address.
        QCOMPARE(movie->value(u"streamUrl").text(), QString());

        // Texts kept as the row's bytes read back whole: non-Latin, long, a link.
        const QString title = QString::fromUtf8("\xE5\x8D\xA7\xE8\x99\x8E (2009) \xD0\x9C\xD0\xBE") + QString(400, QChar(0xE9));
        const QString poster = QStringLiteral("http://img.test/p/") + QString(300, QLatin1Char('x')) + ".jpg";
        // Tried in this order until one gives a usable value, so "cover" is reached only when
        // "poster" has none.
        const char* const posterKeys[] = {"poster", "cover"};
        // The poster text " null " counts as missing despite its blanks, so the cover is taken
        // instead.
        auto other = normaliseMovieItem(
            form(makeRow({{"stream_id", "007"}, {"name", title}, {"poster", " null "}, {"cover", poster},
                          {"rating", "8,5"}, {"added", "1700000000000"}}))
                .get(),
            posterKeys);
        // An id is text: read as a number, "007" would lose its zeros and match nothing any more.
        QCOMPARE(other->value(u"id").text(), QStringLiteral("007"));
        QCOMPARE(other->value(u"title").text(), title);
        QCOMPARE(other->value(u"icon").text(), poster);
        // The year is found although more text follows the brackets.
        QCOMPARE(other->value(u"year").toInteger(), 2009);
        QCOMPARE(other->value(u"rating").toNumber(), 8.5);
        QCOMPARE(other->value(u"added").toInteger(), 1700000000);
        QVERIFY(normaliseMovieItem(row.get(), posterKeys)->value(u"icon").text() == QStringLiteral("c.png"));
        // With neither key in the row the icon is null, not an empty text.
        QVERIFY(normaliseMovieItem(form(makeRow({{"name", "x"}})).get(), posterKeys)->value(u"icon").isNull());

        auto series = normaliseSeriesItem(
            makeRow({{"series_id", "s9"}, {"last_modified", "1700000001"}, {"added", "5"}, {"plot", " Story "}}).get());
        // For a series the time of the last change goes before the time it was added.
        QCOMPARE(series->value(u"added").toInteger(), 1700000001);
        QCOMPARE(series->value(u"plot").text(), QStringLiteral("Story"));
        // A null row is allowed and gives an item whose id is empty, so the result can be read
        // without a check.
        QCOMPARE(normaliseSeriesItem(nullptr)->value(u"id").text(), QString());
    }

    // The cleaned title is worked out once and kept for the row. A name set after the first call
    // does not show, so code that renames a row has to do it before the title is asked for.
    void displayTitleIsMemoised() {
        auto row = makeRow({{"name", "FR: Le Film (2019)"}});
        QCOMPARE(displayTitle(row.get()), QStringLiteral("Le Film"));
        row->set(u"name", CatalogValue("Changed"));
        QCOMPARE(displayTitle(row.get()), QStringLiteral("Le Film"));
    }
};

KVIO_TEST_MAIN(CatalogItemsTest)
#include "test_catalog_items.moc"
