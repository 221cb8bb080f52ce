/*
 * Feeds small and generated JSON to the catalog's array readers and to the decoding calls above
 * them, and checks which rows, texts and errors come out. Two readers are compared:
 * readJsonArrayTolerant, called strict in the test data, and readJsonArrayByElement; they must
 * agree on values, limits and sharing. A null list from the first means that the input is no
 * readable list, and decodeCatalogBytes then either returns a plain JSON value or throws.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_limits.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonObject>

using namespace kvio;
using namespace kvio::test;

class CatalogDecodingTest : public QObject {
    Q_OBJECT

    static RowList tolerant(const QByteArray& bytes) { return readJsonArrayTolerant(bytes, {}); }

private slots:
    // Qt Test runs this after each test function and data row, also after a failed one, so
    // low-memory mode cannot leak into the next test.
    void cleanup() { setLowMemoryMode(false); }

    // Blanks around and inside the brackets, a leading byte-order mark and stray commas are all
    // accepted as an empty list.
    void emptyArrays_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QByteArray("[]");
        QTest::newRow("blanks") << QByteArray(" \n[ \t ]\r\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[ ]");
        QTest::newRow("only commas") << QByteArray("[,,, ,]");
    }
    void emptyArrays() {
        QFETCH(QByteArray, bytes);
        RowList rows = tolerant(bytes);
        // The pointer is checked first, because null means unreadable input while a list of size 0
        // means a valid, empty one.
        QVERIFY(rows);
        QCOMPARE(rows->size(), 0);
    }

    void elementsAreCutAtTheRightPlace() {
        // The first name holds a comma, both closing brackets and escaped quotes. A reader that
        // looked for the end of an element without tracking texts would cut the map there. The
        // nested list and map test the depth, and the double comma is an element with nothing in
        // it.
        const QByteArray bytes =
            "[{\"name\":\"A, b] c} \\\"q\\\"\",\"stream_id\":1,\"tags\":[\"x\",{\"y\":[1]}]},,{\"name\":\"B\"},"
            " 5, \"text\", {\"n\":null,\"ok\":true,\"r\":-1.5e2}]";
        RowList rows = tolerant(bytes);
        QVERIFY(rows);
        // The number and the text between the maps are read, not kept.
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->at(0)->value(u"name").text(), QStringLiteral("A, b] c} \"q\""));
        QCOMPARE(rows->at(0)->value(u"stream_id").toInteger(), 1);
        // A nested list stays in its row as a JSON value and is not turned into further rows.
        QVERIFY(rows->at(0)->value(u"tags").isJson());
        QCOMPARE(rows->at(1)->value(u"name").text(), QStringLiteral("B"));
        // A null field is kept: the key is present and its value is null, which differs from a
        // missing key.
        QVERIFY(rows->at(2)->value(u"n").isNull() && rows->at(2)->contains(u"n"));
        QCOMPARE(rows->at(2)->value(u"ok").toBool(), true);
        QCOMPARE(rows->at(2)->value(u"r").toNumber(), -150.0);
        QCOMPARE(readJsonArrayByElement(bytes, {})->size(), 3);
        // Of five elements only the map becomes a row; the nested list is dropped just like the
        // number, the text and the null.
        QCOMPARE(decodeCatalogBytes("[1,[2],{\"a\":1},\"x\",null]", {}).list->size(), 1);
    }

    // The limit counts UTF-8 bytes of the decoded text, not characters. Plain letters are cut at
    // the limit itself, while two-byte letters leave half as many characters.
    void oneFieldHasALimit_data() {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("kept");
        const QByteArray ascii(kMaxTextFieldBytes + 10, 'a');
        QTest::newRow("plain text, strict") << true << "\"" + ascii + "\"" << QString(kMaxTextFieldBytes, 'a');
        QTest::newRow("plain text, element reader")
            << false << "\"" + ascii + "\"" << QString(kMaxTextFieldBytes, 'a');
        // Two bytes a character: cut before the character the limit falls in.
        const QByteArray accented = QString(kMaxTextFieldBytes, QChar(0xE9)).toUtf8();
        QTest::newRow("accented, strict") << true << "\"" + accented + "\"" << QString(kMaxTextFieldBytes / 2, QChar(0xE9));
        QTest::newRow("accented, element reader")
            << false << "\"" + accented + "\"" << QString(kMaxTextFieldBytes / 2, QChar(0xE9));
        // The escape takes two bytes in the input but one in the decoded text, so the limit minus
        // one letters fit after it.
        QTest::newRow("escaped, element reader")
            << false << "\"\\n" + ascii + "\"" << QStringLiteral("\n") + QString(kMaxTextFieldBytes - 1, 'a');
        // This list is two bytes per repeated element plus three, so about twice the limit. An
        // empty expected text marks the case where the field must be absent.
        const QByteArray nested = "[" + QByteArray("1,").repeated(kMaxTextFieldBytes) + "1]";
        QTest::newRow("nested list, strict") << true << nested << QString();
        QTest::newRow("nested list, element reader") << false << nested << QString();
    }
    void oneFieldHasALimit() {
        QFETCH(bool, strict);
        QFETCH(QByteArray, field);
        QFETCH(QString, kept);
        // The long field sits between two short ones. Reading the name correctly proves that the
        // reader skips the cut part and goes on at the right place.
        const QByteArray bytes = "[{\"stream_id\":1,\"f\":" + field + ",\"name\":\"A\"}]";
        // Large enough for the strict reader's check of its index.
        RowList rows = strict ? readJsonArrayTolerant(bytes, {}) : readJsonArrayByElement(bytes, {});
        QVERIFY(rows);
        const RowPtr& row = rows->at(0);
        QCOMPARE(row->value(u"stream_id").toInteger(), 1);
        QCOMPARE(row->value(u"name").text(), QStringLiteral("A"));
        if (kept.isEmpty()) {
            // A part of a list is no JSON: the field stays out.
            QVERIFY(!row->contains(u"f"));
        } else {
            QCOMPARE(row->value(u"f").text(), kept);
        }
    }

    void aListHasALimit_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tooLarge");
        // Repeating "0," as often as the limit allows and adding a last 0 gives one element more
        // than the limit. The next row repeats it once less and so meets the limit exactly.
        const QByteArray zeros = "[" + QByteArray("0,").repeated(kMaxListElements) + "0]";
        QTest::newRow("one element past the limit, none kept") << zeros << true;
        QTest::newRow("at the limit") << "[" + QByteArray("0,").repeated(kMaxListElements - 1) + "0]" << false;
        QTest::newRow("maps past the limit")
            << "[" + QByteArray("{},").repeated(kMaxListElements) + "{}]" << true;
        // The closing bracket is missing too, but the count is exceeded first, so the error is the
        // one for size and not the one for format.
        QTest::newRow("an unfinished list past the limit")
            << "[" + QByteArray("0,").repeated(kMaxListElements + 1) << true;
        // The input is an object, so the limit must also hold where no rows are read. The inner
        // list has twice the limit plus two elements.
        QTest::newRow("a map holding too much")
            << "{\"a\":[" + QByteArray("0,").repeated(2 * kMaxListElements + 1) + "0]}" << true;
    }
    void aListHasALimit() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tooLarge);
        if (tooLarge) {
            QVERIFY_THROWS_EXCEPTION(CatalogTooLargeError, decodeCatalogBytes(bytes, {}));
        } else {
            // Numbers count toward the limit but are not kept, so a list that is accepted still
            // has no rows.
            QCOMPARE(decodeCatalogBytes(bytes, {}).list->size(), 0);
        }
    }

    // Sorted keys would start with "alpha", as they do in a QJsonObject. Finding "zeta" first
    // shows that the row keeps the order of the input.
    void providerKeyOrderIsKept() {
        RowList rows = tolerant("[{\"zeta\":1,\"alpha\":2,\"mid\":3}]");
        QCOMPARE(rows->at(0)->keyAt(0), QStringLiteral("zeta"));
        QCOMPARE(rows->at(0)->keyAt(2), QStringLiteral("mid"));
    }

    void invalidUtf8BecomesReplacement() {
        // C3 opens a two-byte character but a blank follows, and FF never occurs in UTF-8. Such
        // bytes are replaced, and the row is not lost.
        RowList rows = tolerant(QByteArray("[{\"name\":\"Caf\xC3 \xFF\"}]"));
        QVERIFY(rows);
        QVERIFY(rows->at(0)->value(u"name").text().contains(QChar(0xFFFD)));
        // The last two escapes are the halves of a surrogate pair and have to come out as one
        // character.
        const QString escaped = tolerant("[{\"name\":\"\\u00e9\\ud83d\\ude00\"}]")->at(0)->value(u"name").text();
        QCOMPARE(escaped, QString::fromUtf8("é😀"));
    }

    void wholeInputPath() {
        // An object is valid input but no list, so it is returned in the value member and the list
        // stays unset.
        const DecodedCatalog object = decodeCatalogBytes("{\"user_info\":{\"auth\":1}}", {});
        QVERIFY(!object.isList());
        QCOMPARE(object.value.toObject().value("user_info").toObject().value("auth").toInt(), 1);
        // The same unfinished input gives a null list here and an exception in the next line: the
        // reader only reports that it cannot read a list, and decodeCatalogBytes decides that the
        // input is broken.
        QVERIFY(!tolerant("[{\"a\":1}"));
        QVERIFY_THROWS_EXCEPTION(CatalogFormatError, decodeCatalogBytes("[{\"a\":1}", {}));
        QVERIFY_THROWS_EXCEPTION(CatalogFormatError, decodeCatalogBytes("<html>", {}));
        // A malformed element sends the whole input to the strict reader.
        QVERIFY(!tolerant("[{\"a\":tru}]"));
        QVERIFY_THROWS_EXCEPTION(CatalogFormatError, decodeCatalogBytes("[{\"a\":tru}]", {}));
        QCOMPARE(decodeCatalogBytes("42", {}).value.toInt(), 42);
    }

    void shortTextsAreInterned_data() {
        QTest::addColumn<bool>("strict");
        QTest::newRow("strict reader") << true;
        QTest::newRow("element reader") << false;
    }
    void shortTextsAreInterned() {
        // Both readers share the same values: short texts, short nested lists
        // and a text equal to a nested list's JSON; escaped and multi-byte
        // texts share with their plain twins.
        QFETCH(bool, strict);
        // The texts in "a" and "b" have 12 and 13 characters and so stand on either side of the
        // longest length that is shared. Field "d" is a text in the first row and a real list in
        // the second, with the same characters.
        const QByteArray body = "[{\"a\":\"twelve chars\",\"b\":\"thirteen char\",\"c\":[1,2],\"d\":\"[1,2]\","
                                "\"e\":\"caf\\u00e9\",\"f\":\"a\\\"b\"},"
                                "{\"a\":\"twelve chars\",\"b\":\"thirteen char\",\"c\":[1,2],\"d\":[1,2],"
                                "\"e\":\"caf\\u00e9\",\"f\":\"a\\\"b\"}]";
        RowList rows = strict ? tolerant(body) : readJsonArrayByElement(body, {});
        QVERIFY(rows);
        // Equal characters are not enough: isSharedWith asks whether both strings use the same
        // storage. A false result for "b" therefore means two separate copies, as the texts
        // themselves are equal.
        const auto shared = [&](const char16_t* key) {
            const CatalogValue a = rows->at(0)->value(key);
            const CatalogValue b = rows->at(1)->value(key);
            const QString x = a.isJson() ? a.jsonText() : a.text();
            const QString y = b.isJson() ? b.jsonText() : b.text();
            return x == y && x.isSharedWith(y);
        };
        QVERIFY(shared(u"a"));
        QVERIFY(!shared(u"b"));
        QVERIFY(shared(u"c"));
        // The two values keep their different kinds even though they share one string.
        QVERIFY(rows->at(0)->value(u"d").isText());
        QVERIFY(rows->at(1)->value(u"d").isJson());
        QVERIFY(shared(u"d"));
        QCOMPARE(rows->at(0)->value(u"e").text(), QStringLiteral("caf\u00e9"));
        QVERIFY(shared(u"e"));
        QCOMPARE(rows->at(0)->value(u"f").text(), QStringLiteral("a\"b"));
        QVERIFY(shared(u"f"));
    }

    void panelShapedAnswers_data() {
        // One field's JSON value and the text it decodes to ("%1": the row's number).
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("escaped quote, slash and backslash")
            << QByteArray("\"A \\\"B\\\" %1 \\/ C\\\\D\\tE\"") << QStringLiteral("A \"B\" %1 / C\\D\tE") << false;
        QTest::newRow("\\u escapes") << QByteArray("\"L\\u00e9on et la F\\u00eate %1\"")
                                     << QStringLiteral("L\u00e9on et la F\u00eate %1") << false;
        QTest::newRow("surrogate pair") << QByteArray("\"Film %1 \\ud83c\\udfac\"")
                                        << QString::fromUtf8("Film %1 \xF0\x9F\x8E\xAC") << false;
        QTest::newRow("short, escaped") << QByteArray("\"\\u00e9%1\"") << QStringLiteral("\u00e9%1") << false;
        QTest::newRow("raw scripts") << QByteArray("\"\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C %1 \xD8\xA7\xD9\x84 \xE5\x8D\xA7\"")
                                     << QString::fromUtf8("\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C %1 \xD8\xA7\xD9\x84 \xE5\x8D\xA7")
                                     << false;
        QTest::newRow("short, multi-byte") << QByteArray("\"\xC3\xA9t\xC3\xA9 %1\"") << QString::fromUtf8("\xC3\xA9t\xC3\xA9 %1")
                                           << false;
        QTest::newRow("number as a text, unique") << QByteArray("\"16000%1\"") << QStringLiteral("16000%1") << false;
        QTest::newRow("decimal as a text, repeated") << QByteArray("\"7.5\"") << QStringLiteral("7.5") << false;
        // Null and the empty text both give an empty string, so only the isNull column tells them
        // apart.
        QTest::newRow("null") << QByteArray("null") << QString() << true;
        QTest::newRow("empty text") << QByteArray("\"\"") << QString() << false;
    }
    void panelShapedAnswers() {
        // Enough rows for a field whose values never repeat to stop being
        // shared: both readers still give the same texts, and repeated
        // values of other fields stay shared.
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QFETCH(bool, isNull);
        constexpr int kRows = 1500;
        QByteArray body = "[";
        for (int i = 0; i < kRows; ++i) {
            // The replacement works on a copy, because replace changes the array it is called on
            // and the pattern with "%1" is needed again for the next row.
            body += (i ? "," : "") + QByteArray("{\"num\":") + QByteArray::number(i) + ",\"v\":" +
                    QByteArray(json).replace("%1", QByteArray::number(i)) + ",\"stream_id\":\"" + QByteArray::number(i) +
                    "\",\"category_id\":\"3\"}";
        }
        body += "]";
        const RowList strict = tolerant(body);
        const RowList byElement = readJsonArrayByElement(body, {});
        QVERIFY(strict && byElement);
        QCOMPARE(strict->size(), kRows);
        for (int i = 0; i < kRows; ++i) {
            const CatalogValue v = strict->at(i)->value(u"v");
            QCOMPARE(v.isNull(), isNull);
            QVERIFY(strict->at(i)->contains(u"v"));
            QCOMPARE(v.text(), QString(text).replace(QLatin1String("%1"), QString::number(i)));
            QCOMPARE(strict->at(i)->value(u"stream_id").text(), QString::number(i));
            // Compares the whole row of both readers, so a difference in any field or in the key
            // order shows up here, not just one in "v".
            QCOMPARE(strict->at(i)->toJson(), byElement->at(i)->toJson());
        }
        const QString first = strict->first()->value(u"category_id").text();
        // The first and last rows are 1499 apart, with never-repeating ids in between. The
        // category must still share its storage.
        QVERIFY(first.isSharedWith(strict->last()->value(u"category_id").text()));
    }

    void lowMemoryLeavesHeavyFieldsOut() {
        const QByteArray bytes = "[{\"stream_id\":7,\"plot\":\"long story\",\"cast\":\"many\"}]";
        // The same set of heavy fields is passed in both modes; it takes effect only once
        // low-memory mode is on.
        DecodedCatalog normal = decodeCatalogBytes(bytes, heavyItemFields());
        QVERIFY(normal.list->at(0)->contains(u"plot"));
        setLowMemoryMode(true);
        DecodedCatalog low = decodeCatalogBytes(bytes, heavyItemFields());
        // Of the three fields only the id is left, since both "plot" and "cast" are heavy.
        QCOMPARE(low.list->at(0)->size(), 1);
        QCOMPARE(low.list->at(0)->value(u"stream_id").toInteger(), 7);
    }

    void bulkListsLeaveUnreadFieldsOut() {
        // A bulk list keeps the fields screens read, from the network and from
        // its file alike; order numbers, types, flags and other sites' ids go.
        const QByteArray bytes =
            "[{\"num\":1,\"name\":\"Film\",\"stream_type\":\"movie\",\"stream_id\":\"7\","
            "\"stream_icon\":\"http://i.test/7.jpg\",\"rating\":\"7.5\",\"rating_5based\":3.8,"
            "\"added\":\"1600000000\",\"is_adult\":\"0\",\"category_id\":\"3\",\"category_ids\":[3],"
            "\"container_extension\":\"mkv\",\"custom_sid\":null,\"direct_source\":\"http://h.test/m/7.mkv\","
            "\"tmdb\":\"603\",\"trailer\":\"abc\",\"plot\":\"story\",\"epg_channel_id\":\"a.b\"}]";
        const DecodedCatalog decoded = await(decodeBulkListJson(bytes));
        QVERIFY(decoded.list && decoded.index);
        const RowPtr row = decoded.list->at(0);
        QStringList kept;
        for (int i = 0; i < row->size(); ++i) {
            kept << row->keyAt(i);
        }
        // Of 18 keys 11 remain, in the order of the input. The comparison is exact, so a field
        // newly kept or dropped has to be changed here as well.
        QCOMPARE(kept, QStringList({"name", "stream_id", "stream_icon", "rating", "rating_5based", "added",
                                    "category_id", "category_ids", "container_extension", "plot", "epg_channel_id"}));
        QCOMPARE(row->value(u"stream_icon").text(), QStringLiteral("http://i.test/7.jpg"));
        // The category appears twice in the row, as a text and inside a list, but the index holds
        // the row only once.
        QCOMPARE(decoded.index->rowsOf(QStringLiteral("3"))->size(), 1);

        const QString path = freshFolder(QStringLiteral("bulk")) + QStringLiteral("/vod.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out what is still buffered, so the worker reads the complete file.
        file.close();
        const DecodedCatalog fromFile = await(decodeListFileInWorker(path));
        QVERIFY(fromFile.list);
        QCOMPARE(fromFile.list->at(0)->toJson(), row->toJson());
    }

    void ownTextsOfARow_data() {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<int>("length");
        QTest::newRow("strict reader") << true << 30;
        QTest::newRow("element reader") << false << 30;
        QTest::newRow("strict reader, long texts") << true << 140;
        QTest::newRow("element reader, long texts") << false << 140;
    }
    void ownTextsOfARow() {
        // The texts a row alone holds may share one storage: each still reads
        // back whole and ends in a zero, and a copy that is changed or outlives
        // its row leaves the other texts as they were.
        QFETCH(bool, strict);
        QFETCH(int, length);
        // Names the field and row and pads with "x" to the wanted length, so no two texts are
        // equal. At 30 and 140 characters they are also longer than the 12 that are shared between
        // rows.
        const auto text = [&](int row, const char* field) {
            return QStringLiteral("%1 %2 ").arg(QLatin1String(field)).arg(row).leftJustified(length, u'x');
        };
        const char* const fields[] = {"name", "stream_icon", "added", "plot"};
        QByteArray body = "[";
        for (int i = 0; i < 3; ++i) {
            body += i ? ",{" : "{";
            for (const char* field : fields) {
                body += "\"" + QByteArray(field) + "\":\"" + text(i, field).toUtf8() + "\",";
            }
            body += "\"category_id\":\"3\",\"rating\":\"7.5\"}";
        }
        body += "]";
        RowList rows = strict ? tolerant(body) : readJsonArrayByElement(body, {});
        QVERIFY(rows);
        QCOMPARE(rows->size(), 3);
        for (int i = 0; i < 3; ++i) {
            for (const char* field : fields) {
                const QString value = rows->at(i)->value(QString::fromLatin1(field)).text();
                QCOMPARE(value, text(i, field));
                // Reads one place past the last character. With several texts in one storage, each
                // needs its own closing zero there.
                QCOMPARE(value.utf16()[value.size()], u'\0');
            }
            QCOMPARE(rows->at(i)->value(u"category_id").text(), QStringLiteral("3"));
        }
        QString changed = rows->at(0)->value(u"name").text();
        // If the copy grew in place, the added character could overwrite the zero or the start of
        // a neighbouring text. The checks below cover the original and the fields that follow it.
        changed.append(QStringLiteral("!"));
        changed[0] = u'N';
        QCOMPARE(rows->at(0)->value(u"name").text(), text(0, "name"));
        QCOMPARE(rows->at(0)->value(u"stream_icon").text(), text(0, "stream_icon"));
        QCOMPARE(rows->at(0)->value(u"added").text(), text(0, "added"));

        QString outlives = rows->at(2)->value(u"added").text();
        // Drops the test's hold on the list while one of its texts is still in use; that text must
        // keep its storage alive by itself.
        rows.reset();
        QCOMPARE(outlives, text(2, "added"));
        outlives.append(QStringLiteral("more"));
        QCOMPARE(outlives, text(2, "added") + QStringLiteral("more"));
    }

    void largeInputsDecodeInTheBackground() {
        QByteArray bytes = "[";
        for (int i = 0; i < 20000; ++i) {
            // Every element ends in a comma, so the list closes with one before its bracket, which
            // the reader has to accept.
            bytes += QByteArray("{\"stream_id\":") + QByteArray::number(i) + ",\"name\":\"Channel number " +
                     QByteArray::number(i) + "\",\"category_id\":\"12\"},";
        }
        bytes += "]";
        // Makes sure that the input is large enough for the background path this test is about.
        QVERIFY(bytes.size() > kBackgroundDecodeBytes);
        DecodedCatalog decoded = await(decodeCatalogJson(bytes));
        QCOMPARE(decoded.list->size(), 20000);
        QCOMPARE(decoded.list->last()->value(u"name").text(), QStringLiteral("Channel number 19999"));

        const QString path = freshFolder(QStringLiteral("decode")) + QStringLiteral("/live.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(await(decodeFileInWorker(path))->size(), 20000);
        // A missing file is reported as a failure and not as an empty list, which a caller could
        // take for a real answer.
        QVERIFY(!failureOf(decodeFileInWorker(path + QStringLiteral(".missing"))).isEmpty());
    }

    void smallListFiles() {
        QCOMPARE(parseSmallListFile("[]").value().size(), 0);
        QVERIFY(!parseSmallListFile("{}").has_value());
        // This is a valid array and still gives no value, so an absent result does not mean that
        // the file is broken. Only the empty list above yields one here.
        QVERIFY(!parseSmallListFile("[1,2,3,4,5,6,7,8,9]").has_value());
        QVERIFY(!parseSmallListFile("[1,").has_value());
    }
};

KVIO_TEST_MAIN(CatalogDecodingTest)
#include "test_catalog_decoding.moc"
