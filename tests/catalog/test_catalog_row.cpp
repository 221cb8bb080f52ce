/*
 * Checks that catalog values and rows give back exactly what was put into them, in loose form and
 * in packed form. Values are built from texts, numbers, flags and JSON, then read after their
 * source, their list or a copy has changed. Rows reach packed form by two roads, takeCompact on a
 * row filled with set and take on a PackedRowBuilder, and the same reads are made on the results.
 * Slots ending in _data fill a table, and Qt Test runs the slot of the same name once for each of
 * its rows.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_limits.h"
#include "catalog/catalog_row.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtConcurrent>
#include <QtTest>

using namespace kvio;

class CatalogRowTest : public QObject {
    Q_OBJECT

private slots:
    // Each source gives QString a different kind of buffer, since code that keeps a text without
    // copying it may depend on who owns the characters and where they begin.
    void textsKeepTheirValue_data() {
        QTest::addColumn<int>("source");
        QTest::newRow("allocated text") << 0;
        QTest::newRow("literal") << 1;
        QTest::newRow("raw data") << 2;
        // Prepending can leave a QString's first character away from the start of its allocation,
        // so a value that assumed otherwise would read the wrong place.
        QTest::newRow("text grown at its front") << 3;
        QTest::newRow("empty") << 4;
    }
    void textsKeepTheirValue() {
        QFETCH(int, source);
        static const char16_t raw[] = u"raw characters";
        QString text;
        switch (source) {
        case 0:
            text = QString::fromUtf8("Évasion (1994)");
            break;
        case 1:
            text = QStringLiteral("literal text");
            break;
        case 2:
            // The length is 14 characters and leaves out the terminating zero. This QString does
            // not own the array, which is static and so outlasts it.
            text = QString::fromRawData(reinterpret_cast<const QChar*>(raw), 14);
            break;
        case 3:
            text = QString::fromUtf8("tail");
            text.prepend(QString(300, QLatin1Char('p')));
            break;
        default:
            break;
        }
        // Built from pointer and length to get characters of its own; a plain copy would share the
        // buffer that is about to be changed.
        const QString expected(text.constData(), text.size());
        CatalogValue value(text);
        // The source changes or goes away; the value keeps what it was given.
        if (!text.isEmpty()) {
            text[0] = QLatin1Char('#');
        }
        // Writing, growing and clearing are three different ways for a text to leave its buffer,
        // and the value has to survive each of them.
        text.append(QStringLiteral(" and more"));
        text.clear();
        QCOMPARE(value.text(), expected);
        QVERIFY(value.isText());

        // The copy is made before the move, and value is not read again afterwards.
        CatalogValue copy = value;
        CatalogValue moved = std::move(value);
        QCOMPARE(copy.text(), expected);
        QCOMPARE(moved.text(), expected);
        QVERIFY(copy == moved);
        // Growing a text that was read out of one value must not reach the other value, even if
        // they share characters.
        QString read = copy.text();
        read.append(QLatin1Char('!'));
        QCOMPARE(moved.text(), expected);
        // Overwriting copy with a number ends its hold on the text; moved must still have it,
        // which fails if the characters were released once too often.
        copy = CatalogValue(3);
        QCOMPARE(moved.toText(), expected);
    }

    void valuesOfEveryKind() {
        QCOMPARE(CatalogValue(true).toText(), QStringLiteral("true"));
        QCOMPARE(CatalogValue(42).toText(), QStringLiteral("42"));
        QCOMPARE(CatalogValue(2.5).toText(), QStringLiteral("2.5"));
        // Numbers read as a person writes them: no binary noise, ids as digits.
        QCOMPARE(CatalogValue(5.7).toText(), QStringLiteral("5.7"));
        QCOMPARE(CatalogValue(0.1).toText(), QStringLiteral("0.1"));
        QCOMPARE(CatalogValue(100000000.0).toText(), QStringLiteral("100000000"));
        QVERIFY(CatalogValue().isNull());
        // Equality takes the kind into account: the number 1 and the text "1" print alike but are
        // different values.
        QVERIFY(!(CatalogValue(1) == CatalogValue("1")));
        const CatalogValue nested = CatalogValue::fromJson(QJsonArray{1, "two", QJsonObject{{"k", 3}}});
        // A nested array is of the JSON kind, and text() on it gives an empty string instead of a
        // serialised form.
        QVERIFY(nested.isJson());
        QVERIFY(nested.text().isEmpty());
        QCOMPARE(nested.toJson().toArray().at(2).toObject().value("k").toInt(), 3);
        QVERIFY(nested == CatalogValue::fromJson(QJsonArray{1, "two", QJsonObject{{"k", 3}}}));
    }

    void rowsDecodedInAWorkerOutliveIt() {
        // Shared characters are counted across threads: rows made on a worker
        // and read, copied and dropped here stay intact.
        const QByteArray body = "[{\"a\":\"shared\",\"b\":[1,2],\"c\":\"a longer text value\"},"
                                "{\"a\":\"shared\",\"b\":[1,2],\"c\":\"a longer text value\"}]";
        // result() blocks until the worker has finished, so the rows are complete before this
        // thread touches them. The lambda holds its own reference to the bytes.
        RowList rows = QtConcurrent::run([body] { return decodeCatalogBytes(body, {}).list; }).result();
        QCOMPARE(rows->size(), 2);
        // One value comes from each row, a text and an array, and both are taken before the list
        // is let go.
        const CatalogValue kept = rows->at(1)->value(u"a");
        const CatalogValue nested = rows->at(0)->value(u"b");
        rows.reset();
        QCOMPARE(kept.text(), QStringLiteral("shared"));
        QCOMPARE(nested.toJson().toArray().size(), 2);
    }

    void packedTextsReadBack_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("EN: The Last Horizon 12 (2019)");
        // Ends with U+00FF, the last Latin-1 character, and U+00A0, so the upper edge of the
        // one-byte range is covered.
        QTest::newRow("latin-1 accents") << QString::fromUtf8("FR: Le Ch\xC3\xA2teau de la Rivi\xC3\xA8re \xC3\xBF\xC2\xA0");
        QTest::newRow("cyrillic") << QString::fromUtf8("RU: \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 7");
        QTest::newRow("arabic") << QString::fromUtf8("AR: \xD8\xA7\xD9\x84\xD8\xB1\xD8\xB3\xD8\xA7\xD9\x84\xD8\xA9");
        QTest::newRow("cjk") << QString::fromUtf8("\xE5\x8D\xA7\xE8\x99\x8E\xE8\x97\x8F\xE9\xBE\x99\xE5\x8D\x83\xE3\x81\xA8");
        QTest::newRow("cjk among ascii") << QString::fromUtf8("CN: \xE5\x8D\xA7\xE8\x99\x8E (2009) [4K] HD");
        QTest::newRow("surrogate pair") << QString::fromUtf8("Film \xF0\x9F\x8E\xAC night");
        // Half of a pair alone is legal in a QString but cannot be written as UTF-8, so a packed
        // form that went through UTF-8 would change it.
        QTest::newRow("lone high surrogate") << (QStringLiteral("cut ") + QChar(0xD83C));
        QTest::newRow("lone low surrogate") << (QChar(0xDFAC) + QStringLiteral(" start"));
        QTest::newRow("digits") << QStringLiteral("1600000037");
        QTest::newRow("zero") << QStringLiteral("0");
        // A text of digits stored as a number would come back as 7; the leading zeros have to
        // survive.
        QTest::newRow("leading zero") << QStringLiteral("007");
        // 4294967295 is 2^32 - 1, the last value an unsigned 32-bit number can hold. The next row
        // is one higher and would wrap to 0 if it were squeezed into 32 bits.
        QTest::newRow("largest 32-bit digits") << QStringLiteral("4294967295");
        QTest::newRow("digits past 32 bits") << QStringLiteral("4294967296");
        QTest::newRow("negative number text") << QStringLiteral("-5");
        // QString::fromUtf8 drops a leading byte order mark, so this text fails the round trip
        // that guards the builder step at the end of the test. It is checked only in rows made of
        // values.
        QTest::newRow("byte order mark first") << (QChar(0xFEFF) + QStringLiteral("Film \xE9"));
        QTest::newRow("long latin-1") << QString(5000, QChar(0xE9));
        // The count is in UTF-16 units; in UTF-8 each of these characters takes three bytes.
        QTest::newRow("cjk at the field limit") << QString(kMaxTextFieldBytes, QChar(0x5343));
        // One repeat is five characters of one to four UTF-8 bytes. The last needs a surrogate
        // pair, so a repeat is six UTF-16 units, hence the division by 6.
        QTest::newRow("mixed at the field limit")
            << QString::fromUtf8("a\xC3\xA9\xD0\x96\xE5\x8D\xA7\xF0\x9F\x8E\xAC").repeated(kMaxTextFieldBytes / 6);
    }
    void packedTextsReadBack() {
        // A text reads back exactly from a packed row, whichever form it was
        // stored in, from a row made of values and from UTF-8 bytes, after
        // the row was changed and in a copy of it.
        QFETCH(QString, text);
        CatalogRow loose;
        loose.set(u"before", CatalogValue(QStringLiteral("x")));
        loose.set(u"v", CatalogValue(text));
        loose.set(u"n", CatalogValue(2.5));
        // takeCompact moves the fields into the packed row and leaves the source with none.
        CatalogRow packed = loose.takeCompact();
        QVERIFY(packed.isPacked());
        QCOMPARE(loose.size(), 0);
        // Reads v through every accessor used here, and its neighbours too, so a wrong length or
        // offset in v shows up in the fields around it. The check macros return from the lambda
        // only; the test goes on after a failure.
        const auto check = [&](const CatalogRow& row) {
            const CatalogField field = row.find(u"v");
            QVERIFY(field);
            QVERIFY(field->isText());
            QVERIFY(!field->isJson() && !field->isNumber() && !field->isNull());
            QCOMPARE(field->text(), text);
            QCOMPARE(field->toText(), text);
            QCOMPARE(row.value(u"v").text(), text);
            QCOMPARE(field->toJson(), QJsonValue(text));
            QCOMPARE(row.value(u"before").text(), QStringLiteral("x"));
            QCOMPARE(row.value(u"n").toNumber(), 2.5);
            // The scratch stays alive until the view has been turned into a string.
            TextScratch scratch;
            QCOMPARE(field.textView(scratch).toString(), text);
            // A field of one row can be handed straight to another builder, under another key,
            // without first becoming a CatalogValue.
            PackedRowBuilder other;
            other.addField(rowKeyId(u"w"), field);
            QCOMPARE(other.take().value(u"w").text(), text);
        };
        check(packed);
        // The same fields in a row on which takeCompact is not called must pass the same checks.
        CatalogRow values;
        values.set(u"before", CatalogValue(QStringLiteral("x")));
        values.set(u"v", CatalogValue(text));
        values.set(u"n", CatalogValue(2.5));
        check(values);

        // Adds one field and replaces another in a row that is already packed. It has to stay
        // packed, and v keeps index 1 because the replaced field stays in its place.
        packed.set(u"display", CatalogValue(text));
        packed.set(u"before", CatalogValue(QStringLiteral("x")));
        QVERIFY(packed.isPacked());
        QCOMPARE(packed.value(u"display").text(), text);
        QCOMPARE(packed.keyAt(1), QStringLiteral("v"));
        check(packed);
        // Copied before the removal, so that the removal in one row is shown not to disturb the
        // other.
        const CatalogRow copy = packed;
        packed.remove(u"display");
        QVERIFY(!packed.contains(u"display"));
        check(packed);
        check(copy);

        // A lone surrogate has no UTF-8 form; the strict reader never meets one.
        if (QString::fromUtf8(text.toUtf8()) == text) {
            PackedRowBuilder builder;
            builder.add(rowKeyId(u"before"), CatalogValue(QStringLiteral("x")));
            const QByteArray utf8 = text.toUtf8();
            // The returned length is in UTF-16 units, not bytes: "Film 🎬 night" is 15 bytes of
            // UTF-8 but gives 13.
            QCOMPARE(builder.addUtf8Text(rowKeyId(u"v"), std::string_view(utf8.constData(), size_t(utf8.size()))),
                     text.size());
            builder.add(rowKeyId(u"n"), CatalogValue(2.5));
            check(builder.take());
        }
    }

    void linksOfAListReadBack() {
        // Links of one list that share a folder read back whole, as do the
        // ones that share none, after their row is changed and copied.
        PackedRowBuilder builder;
        // All rows are kept until the builder has made the last one, so a later row that spoiled
        // an earlier one would be noticed.
        std::vector<CatalogRow> rows;
        // Every third link, starting with i = 2, has a folder of its own; the others share one.
        // The two kinds alternate, so the builder meets a shared folder again after a different
        // one.
        const auto link = [](int i) {
            return i % 3 == 2 ? QStringLiteral("http://img.test/own/%1/poster.jpg").arg(i)
                              : QStringLiteral("https://image.test/t/p/w600_and_h900/%1.jpg").arg(i);
        };
        for (int i = 0; i < 40; ++i) {
            const QByteArray bytes = link(i).toUtf8();
            builder.addUtf8Text(rowKeyId(u"stream_icon"), std::string_view(bytes.constData(), size_t(bytes.size())));
            builder.add(rowKeyId(u"stream_id"), CatalogValue(i));
            // take hands over the finished row, and the same builder then starts the next.
            rows.push_back(builder.take());
        }
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(rows[size_t(i)].value(u"stream_icon").text(), link(i));
            // Adding a field changes the row's storage; the link must still read whole from it and
            // from a copy made afterwards.
            rows[size_t(i)].set(u"display", CatalogValue(QStringLiteral("x")));
            const CatalogRow copy = rows[size_t(i)];
            QCOMPARE(copy.find(u"stream_icon")->toText(), link(i));
            TextScratch scratch;
            QCOMPARE(copy.find(u"stream_icon").textView(scratch).toString(), link(i));
            QCOMPARE(copy.value(u"stream_id").toInteger(), i);
        }
    }

    void packedValuesOfEveryKind() {
        CatalogRow loose;
        loose.set(u"null", CatalogValue());
        loose.set(u"yes", CatalogValue(true));
        loose.set(u"no", CatalogValue(false));
        // The lowest 32-bit integer, written as a subtraction because 2147483648 does not fit an
        // int and negating it would not give an int literal.
        loose.set(u"int", CatalogValue(-2147483647 - 1));
        // 2^31 is one past the largest int. It is still expected to count as an integer and to
        // print as plain digits.
        loose.set(u"big", CatalogValue(2147483648.0));
        // -0.0 compares equal to 0.0, so only the sign bit, read below, can tell whether the sign
        // was lost.
        loose.set(u"minus zero", CatalogValue(-0.0));
        loose.set(u"fraction", CatalogValue(7.25));
        loose.set(u"nested", CatalogValue::fromJson(QJsonArray{1, "two"}));
        // Taken before takeCompact, which empties the row.
        const QJsonObject json = loose.toJson();
        const CatalogRow packed = loose.takeCompact();
        QVERIFY(packed.find(u"null")->isNull());
        QVERIFY(packed.find(u"yes")->toBool() && packed.find(u"yes")->isBool());
        QVERIFY(!packed.find(u"no")->toBool() && packed.find(u"no")->isBool());
        QCOMPARE(packed.find(u"int")->toInteger(), qint64(-2147483647 - 1));
        QVERIFY(packed.find(u"big")->isInteger());
        QCOMPARE(packed.find(u"big")->toText(), QStringLiteral("2147483648"));
        QVERIFY(std::signbit(packed.find(u"minus zero")->toNumber()));
        QVERIFY(!packed.find(u"fraction")->isInteger());
        QCOMPARE(packed.find(u"fraction")->toText(), QStringLiteral("7.25"));
        QVERIFY(packed.find(u"nested")->isJson());
        QCOMPARE(packed.find(u"nested")->toJson(), QJsonValue(QJsonArray{1, "two"}));
        // An unknown key gives a field that tests false, unlike the null value above, which is
        // present.
        QVERIFY(!packed.find(u"absent"));
        QCOMPARE(packed.toJson(), json);
    }

    void setReplacesAndRemoveDrops() {
        // Replacing name keeps its index and adds nothing, so two fields plus display make three,
        // and removing id leaves two.
        RowPtr row = makeRow({{"id", 1}, {"name", "x"}});
        row->set(u"name", CatalogValue("y"));
        row->set(u"display", CatalogValue("Y"));
        QCOMPARE(row->size(), 3);
        QCOMPARE(row->keyAt(1), QStringLiteral("name"));
        QCOMPARE(row->value(u"name").text(), QStringLiteral("y"));
        row->remove(u"id");
        QCOMPARE(row->size(), 2);
        QVERIFY(!row->contains(u"id"));
        QCOMPARE(row->toJson(), (QJsonObject{{"name", "y"}, {"display", "Y"}}));
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// itself.
KVIO_TEST_MAIN(CatalogRowTest)
#include "test_catalog_row.moc"
