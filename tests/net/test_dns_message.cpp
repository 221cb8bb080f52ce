/*
 * Checks the code that builds DNS queries and the code that reads DNS answers against literal
 * bytes and built messages, with no network involved. Queries are compared byte for byte, and bad
 * names by the text of the DnsFormatError they raise. Answers come from DnsMessageBuilder, go
 * through parseDohAnswer and are compared field by field. The malformed cases start from a valid
 * message or a bare header and damage it at a chosen place, so the error text tells which check
 * stopped the parser.
 */
#include "net/dns_message.h"
#include "support/dns_wire.h"
#include "support/test_env.h"

using namespace kvio;
using namespace kvio::test;

namespace {
using B = DnsMessageBuilder;

// Returns the message of the DnsFormatError that the call throws, or an empty string when nothing
// is thrown, so a missing error fails the comparison with the expected text. Other exception types
// pass through to the caller.
QString formatErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DnsFormatError& e) {
        return e.message();
    }
    return {};
}

QStringList texts(const QList<QHostAddress>& addresses) {
    QStringList out;
    for (const auto& a : addresses) {
        out.append(a.toString());
    }
    return out;
}

// Builds an answer in which start.example leads through the given number of CNAME records to one A
// record. With links = 2 the records are start.example to c1.example, c1.example to c2.example,
// then the address of c2.example. The limit on followed steps can thus be tested on both sides.
QByteArray cnameChain(int links) {
    B builder;
    builder.question(QStringLiteral("start.example"), B::kA);
    QString owner = QStringLiteral("start.example");
    for (int i = 1; i <= links; ++i) {
        const QString target = QStringLiteral("c%1.example").arg(i);
        builder.cname(owner, target, 300);
        owner = target;
    }
    builder.address(owner, QStringLiteral("192.0.2.9"), 300);
    return builder.build();
}
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row and gets its columns with QFETCH, so
// column names and types must agree in both.
class DnsMessageTest : public QObject {
    Q_OBJECT

private slots:
    void queryBytes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("a aaaa") << "a" << int(DnsRecordType::aaaa)
                                << QByteArray::fromHex("00000100000100000000000001610000"
                                                       "1c0001");
        // The expected bytes hold the name in lower case and end it with a single zero byte, so
        // neither the capitals nor the trailing dot reach the wire.
        QTest::newRow("capitals and trailing dot") << "WWW.Example.COM." << int(DnsRecordType::a)
                                                   << QByteArray::fromHex("000001000001000000000000"
                                                                          "03777777076578616d706c6503636f6d00"
                                                                          "00010001");
        QTest::newRow("underscore and hyphen") << "_svc.my-host" << int(DnsRecordType::a)
                                               << QByteArray::fromHex("000001000001000000000000"
                                                                      "045f737663076d792d686f737400"
                                                                      "00010001");
    }
    void queryBytes() {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QByteArray, expected);
        // Both sides are turned into spaced hex so that a failure prints readable bytes.
        QCOMPARE(buildDnsQuery(name, DnsRecordType(type)).toHex(' '), expected.toHex(' '));
    }

    void rejectedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        const QString label63(63, QLatin1Char('a'));
        QTest::newRow("empty") << ""
                               << "bad name length";
        // The error is about length and not about a label, which fits a trailing dot being dropped
        // before the length is checked, leaving an empty name.
        QTest::newRow("only a dot") << "."
                                    << "bad name length";
        // Three labels of 63, one of 62 and three dots give 189 + 62 + 3 = 254 characters, one
        // above the limit, while each label by itself is short enough.
        QTest::newRow("254 characters") << QStringList{label63, label63, label63, QString(62, QLatin1Char('b'))}.join(
                                               '.')
                                        << "bad name length";
        // The whole name has 68 characters, well within the name limit, so the label check has to
        // catch it.
        QTest::newRow("64-character label") << QString(64, QLatin1Char('a')) + ".com"
                                            << "bad label";
        QTest::newRow("empty label") << "a..com"
                                     << "bad label";
        QTest::newRow("leading hyphen") << "-a.com"
                                        << "bad label";
        QTest::newRow("trailing hyphen") << "a-.com"
                                         << "bad label";
        QTest::newRow("space") << "a b.com"
                               << "bad label";
        // Letters outside ASCII are refused, not converted to an encoded form.
        QTest::newRow("non-ascii") << QString::fromUtf8("caf\u00e9.com") << "bad label";
        // One trailing dot is allowed, but the second leaves an empty last label.
        QTest::newRow("two trailing dots") << "a.com.."
                                           << "bad label";
    }
    void rejectedNames() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QCOMPARE(formatErrorOf([&] { buildDnsQuery(name, DnsRecordType::a); }), error);
    }

    void longestNameIsAccepted() {
        const QString label63(63, QLatin1Char('a'));
        // One character less than the rejected case: 189 + 61 + 3 = 253.
        const QString name = QStringList{label63, label63, label63, QString(61, QLatin1Char('b'))}.join('.');
        QCOMPARE(name.size(), 253);
        const QByteArray query = buildDnsQuery(name, DnsRecordType::a);
        // On the wire each label takes one length byte more, so 3 * 64 + 62 = 254, and the closing
        // zero byte makes 255. Around it stand the 12-byte header and 4 bytes for type and class.
        QCOMPARE(query.size(), 12 + 255 + 4);
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rcode");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<qint64>("negativeTtl"); // -1: none
        const QString host = QStringLiteral("host.example");
        // The addresses keep the order of the message and are not sorted; the lifetime is the
        // smaller of 300 and 120.
        QTest::newRow("two A in order")
            << B().question(host, B::kA).address(host, "192.0.2.2", 300).address(host, "192.0.2.1", 120).build()
            << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.2", "192.0.2.1"} << qint64(120) << qint64(-1);
        QTest::newRow("AAAA") << B().question(host, B::kAaaa).address(host, "2001:db8::5", 60).build()
                              << int(DnsRecordType::aaaa) << 0 << QStringList{"2001:db8::5"} << qint64(60)
                              << qint64(-1);
        QTest::newRow("question and owners compared without case")
            << B().question("HOST.Example.", B::kA).address("Host.EXAMPLE", "192.0.2.3", 30).build()
            << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.3"} << qint64(30) << qint64(-1);
        // The three records before the last differ from the question in class or type. They carry
        // a ttl of 10, so the expected 500 also proves that skipped records do not shorten the
        // lifetime.
        QTest::newRow("class CH and other types skipped")
            << B().question(host, B::kA)
                   .answer(host, B::kA, 10, QByteArray::fromHex("c0000201"), 3)
                   .answer(host, 16, 10, QByteArray("\x03txt", 4))
                   .answer(host, B::kAaaa, 10, QByteArray(16, '\1'))
                   .address(host, "192.0.2.4", 500)
                   .build()
            << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.4"} << qint64(500) << qint64(-1);
        // The address follows host to alias.example to final.example, and the lifetime is the
        // smallest of 40, 900 and 600. The A record placed directly on host must not show up,
        // because host has a CNAME.
        QTest::newRow("cname chain takes the smallest ttl")
            << B().question(host, B::kA)
                   .cname(host, "alias.example", 40)
                   .cname("alias.example", "final.example", 900)
                   .address("final.example", "192.0.2.5", 600)
                   .address(host, "192.0.2.99", 600)
                   .build()
            << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.5"} << qint64(40) << qint64(-1);
        // Eight steps is the longest chain that still gives an address; the next row has one more
        // and gives none, without raising a format error.
        QTest::newRow("eight cname steps are followed")
            << cnameChain(8) << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.9"} << qint64(300) << qint64(-1);
        QTest::newRow("nine cname steps are too many")
            << cnameChain(9) << int(DnsRecordType::a) << 0 << QStringList{} << qint64(0) << qint64(-1);
        // The two names point at each other. Parsing has to end with an empty result instead of
        // circling.
        QTest::newRow("cname loop stops")
            << B().question(host, B::kA).cname(host, "x.example", 5).cname("x.example", host, 5).build()
            << int(DnsRecordType::a) << 0 << QStringList{} << qint64(0) << qint64(-1);
        QTest::newRow("nxdomain without soa") << B(3).question(host, B::kA).build() << int(DnsRecordType::a) << 3
                                              << QStringList{} << qint64(0) << qint64(-1);
        // The negative lifetime is the smaller of the SOA record's own ttl and its minimum field:
        // 30 from 30 and 900 here, 1 from 900 and 1 in the next row. The parser returns that 1 as
        // it is; the resolver tests show the lower bound being applied later.
        QTest::newRow("nxdomain soa: record ttl smaller")
            << B(3).question(host, B::kA).soa("example", 30, 900).build() << int(DnsRecordType::a) << 3 << QStringList{}
            << qint64(0) << qint64(30);
        QTest::newRow("nxdomain soa: minimum smaller")
            << B(3).question(host, B::kA).soa("example", 900, 1).build() << int(DnsRecordType::a) << 3 << QStringList{}
            << qint64(0) << qint64(1);
        // The first SOA gives 100 and the second min(7, 200) = 7, so a parser that stopped at the
        // first record would fail here.
        QTest::newRow("second soa counts")
            << B().question(host, B::kA).soa("example", 100, 100).soa("example", 7, 200).build()
            << int(DnsRecordType::a) << 0 << QStringList{} << qint64(0) << qint64(7);
        QTest::newRow("servfail keeps rcode") << B(2).question(host, B::kA).build() << int(DnsRecordType::a) << 2
                                              << QStringList{} << qint64(0) << qint64(-1);
        // With the top bit cleared, 0x80000010 becomes 0x10, which is 16 seconds.
        QTest::newRow("ttl top bit cleared")
            << B().question(host, B::kA).address(host, "192.0.2.6", 0x80000010u).build() << int(DnsRecordType::a) << 0
            << QStringList{"192.0.2.6"} << qint64(16) << qint64(-1);
        // A compressed owner name pointing back at the question.
        QTest::newRow("compressed owner")
            << B().question(host, B::kA)
                   .raw(QByteArray::fromHex("c00c000100010000003c0004c0000207"))
                   .build()
                   .replace(7, 1, "\x01")
            << int(DnsRecordType::a) << 0 << QStringList{"192.0.2.7"} << qint64(60) << qint64(-1);
    }
    void answers() {
        QFETCH(QByteArray, message);
        QFETCH(int, type);
        QFETCH(int, rcode);
        QFETCH(QStringList, addresses);
        QFETCH(qint64, ttl);
        QFETCH(qint64, negativeTtl);
        // The CNAME chain rows ask for start.example and the others for host.example. Labels stand
        // as plain text in the message, so searching for "start" tells them apart without another
        // column.
        const QString queried = type == int(DnsRecordType::a) && message.contains("start")
                                    ? QStringLiteral("start.example")
                                    : QStringLiteral("host.example");
        const DohAnswer answer = parseDohAnswer(message, queried, DnsRecordType(type));
        QCOMPARE(answer.rcode, rcode);
        QCOMPARE(texts(answer.addresses), addresses);
        QCOMPARE(answer.ttl, ttl);
        // An absent negative lifetime is mapped to -1, the value the table uses for none.
        QCOMPARE(answer.negativeTtl.value_or(-1), negativeTtl);
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("error");
        const QString host = QStringLiteral("host.example");
        // A complete answer with one A record. The rows for cut messages shorten it from the end.
        const QByteArray good = B().question(host, B::kA).address(host, "192.0.2.1", 60).build();
        // One byte less than the 12-byte header.
        QTest::newRow("short message") << good.left(11) << "short message";
        // The top bit of the first flag byte marks a response, and 0x01 leaves it clear.
        QTest::newRow("not a response") << B().flags(0x01, 0x80).question(host, B::kA).build() << "not a response";
        QTest::newRow("other name") << B().question("other.example", B::kA).build() << "answer to another question";
        QTest::newRow("other type") << B().question(host, B::kAaaa).build() << "answer to another question";
        // Removes the two class bytes, so the question's name and type are still readable.
        QTest::newRow("question cut") << B().question(host, B::kA).build().chopped(2) << "short question";
        QTest::newRow("five-byte address")
            << B().question(host, B::kA).answer(host, B::kA, 60, QByteArray(5, '\1')).build() << "bad address length";
        // Removes the 4 address bytes and the last 4 of the 10 bytes between the owner name and
        // the data.
        QTest::newRow("record header cut") << good.chopped(8) << "short record";
        // The record announces 4 data bytes but 3 are left.
        QTest::newRow("record data cut") << good.chopped(1) << "short record data";
        QByteArray pointerLoop = B().build();
        // Byte 5 is the low byte of the question count. Setting it to 1 makes the parser expect a
        // question at offset 12, directly behind the header; the following cases use the same step
        // and then append their own broken name.
        pointerLoop[5] = 1;
        // The pointer targets offset 12, which is where it stands itself. It must be refused, or
        // following it would not end.
        pointerLoop.append(QByteArray::fromHex("c00c00010001"));
        QTest::newRow("pointer to itself") << pointerLoop << "bad pointer";
        QByteArray pointerCut = B().build();
        pointerCut[5] = 1;
        pointerCut.append('\xc0');
        QTest::newRow("pointer without second byte") << pointerCut << "bad pointer";
        QByteArray outOfRange = B().build();
        outOfRange[5] = 1;
        // The pointer is complete but targets offset 255 in a message of 14 bytes.
        outOfRange.append(QByteArray::fromHex("c0ff"));
        QTest::newRow("pointer past the end") << outOfRange << "name out of range";
        QByteArray missingName = B().build();
        missingName[5] = 1;
        QTest::newRow("no question bytes") << missingName << "name out of range";
        QByteArray reserved = B().build();
        reserved[5] = 1;
        // The top bits 01 of 0x40 mean neither a plain label length nor a pointer.
        reserved.append(QByteArray::fromHex("4061"));
        QTest::newRow("reserved label bits") << reserved << "bad label";
        QByteArray labelCut = B().build();
        labelCut[5] = 1;
        // The label claims 5 bytes and the message ends after one.
        labelCut.append(QByteArray::fromHex("0561"));
        QTest::newRow("label past the end") << labelCut << "bad label";
        QByteArray manyLabels = B().build();
        manyLabels[5] = 1;
        // 128 labels of two bytes plus the closing zero are 257 bytes, above the 255 a name may
        // take on the wire; 127 labels would just fit.
        for (int i = 0; i < 128; ++i) {
            manyLabels.append(QByteArray::fromHex("0161"));
        }
        manyLabels.append(QByteArray::fromHex("0000010001"));
        QTest::newRow("128 labels") << manyLabels << "name too long";
        // After its two names an SOA record holds five 32-bit numbers, 20 bytes in all; 19 is one
        // short.
        QTest::newRow("short soa") << B().question(host, B::kA)
                                          .authority("example", 6, 60,
                                                     B::name("a") + B::name("b") + QByteArray(19, '\0'))
                                          .build()
                                   << "short SOA";
    }
    void malformed() {
        QFETCH(QByteArray, message);
        QFETCH(QString, error);
        // The queried name has a trailing dot while the messages carry none. The rows that fail in
        // a record get past the question check, so the dot does not count in the comparison.
        QCOMPARE(formatErrorOf([&] { parseDohAnswer(message, QStringLiteral("host.example."), DnsRecordType::a); }),
                 error);
    }

    void readNameFollowsPointers() {
        // "b" then a pointer to "a.example" at offset 0.
        const QByteArray message = B::name("a.example") + QByteArray::fromHex("0162c000");
        // The first name takes 11 bytes, so the second one starts at offset 11.
        const DnsName name = readDnsName(message, 11);
        QCOMPARE(name.name, QStringLiteral("b.a.example"));
        // The end lies behind the two pointer bytes, 11 + 2 + 2 = 15, and not behind the place
        // pointed to; a parser going on from there would read the wrong bytes.
        QCOMPARE(name.end, 15);
        QCOMPARE(readDnsName(B::name(""), 0).name, QString());
    }
};

KVIO_TEST_MAIN(DnsMessageTest)
#include "test_dns_message.moc"
