#include "catalog/catalog_decoding.h"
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
    void textsKeepTheirValue_data() {
        QTest::addColumn<int>("source");
        QTest::newRow("allocated text") << 0;
        QTest::newRow("literal") << 1;
        QTest::newRow("raw data") << 2;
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
            text = QString::fromRawData(reinterpret_cast<const QChar*>(raw), 14);
            break;
        case 3:
            text = QString::fromUtf8("tail");
            text.prepend(QString(300, QLatin1Char('p')));
            break;
        default:
            break;
        }
        const QString expected(text.constData(), text.size());
        CatalogValue value(text);
        // The source changes or goes away; the value keeps what it was given.
        if (!text.isEmpty()) {
            text[0] = QLatin1Char('#');
        }
        text.append(QStringLiteral(" and more"));
        text.clear();
        QCOMPARE(value.text(), expected);
        QVERIFY(value.isText());

        CatalogValue copy = value;
        CatalogValue moved = std::move(value);
        QCOMPARE(copy.text(), expected);
        QCOMPARE(moved.text(), expected);
        QVERIFY(copy == moved);
        QString read = copy.text();
        read.append(QLatin1Char('!'));
        QCOMPARE(moved.text(), expected);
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
        QVERIFY(!(CatalogValue(1) == CatalogValue("1")));
        const CatalogValue nested = CatalogValue::fromJson(QJsonArray{1, "two", QJsonObject{{"k", 3}}});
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
        RowList rows = QtConcurrent::run([body] { return decodeCatalogBytes(body, {}).list; }).result();
        QCOMPARE(rows->size(), 2);
        const CatalogValue kept = rows->at(1)->value(u"a");
        const CatalogValue nested = rows->at(0)->value(u"b");
        rows.reset();
        QCOMPARE(kept.text(), QStringLiteral("shared"));
        QCOMPARE(nested.toJson().toArray().size(), 2);
    }

    void setReplacesAndRemoveDrops() {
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

KVIO_TEST_MAIN(CatalogRowTest)
#include "test_catalog_row.moc"
