/*
 * Checks that a response parses to the same result however its bytes are split, and that malformed
 * or oversized input throws. The helper parse() feeds raw bytes to the parser in chosen pieces;
 * the parser's head sink builds a decoder for the announced coding, and body bytes then flow
 * through that decoder into the result. The tests vary the split and whether the connection closes
 * at the end, then compare the collected fields or expect a protocol error.
 */
#include "net/content_decoder.h"
#include "net/http_errors.h"
#include "net/http_response_parser.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

struct Parsed {
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray body; // decoded
    bool complete = false;
    bool keepAlive = false;
    qsizetype leftOver = 0;
};

// Parses the response fed in pieces of the given sizes (the rest in one piece).
Parsed parse(const QByteArray& raw, const QList<qsizetype>& pieces, bool closeAtEnd) {
    Parsed out;
    // Null until the head sink runs. The body sink uses it unchecked, which relies on the parser
    // reporting the head before any body bytes.
    std::unique_ptr<ContentDecoder> decoder;
    HttpResponseParser parser([&](QByteArrayView chunk) { decoder->feed(chunk); });
    parser.setHeadSink([&](const HttpResponseParser::Head& head) {
        decoder = std::make_unique<ContentDecoder>(*ContentDecoder::codingOf(head.headers.valueOr("Content-Encoding")),
                                                   [&](QByteArrayView chunk) { out.body.append(chunk); });
    });
    qsizetype at = 0;
    QList<qsizetype> sizes = pieces;
    // An oversized last entry takes whatever remains, since mid() stops at the end: a 60-byte
    // response with pieces {20} is fed as 20 and 40 bytes, and with {} in one go.
    sizes.append(raw.size());
    for (qsizetype size : sizes) {
        const QByteArray piece = raw.mid(at, size);
        at += piece.size();
        const qsizetype used = parser.feed(piece);
        // Bytes the parser did not take are counted, not fed again, so data after a finished
        // response shows up here.
        out.leftOver += piece.size() - used;
        if (at >= raw.size()) {
            break;
        }
    }
    if (closeAtEnd) {
        parser.feedEof();
    }
    // The decoder is missing if the head never ended, and an unfinished body has no end to check,
    // so finish() waits for a complete response.
    if (decoder && parser.isComplete()) {
        decoder->finish();
    }
    out.status = parser.head().status;
    out.reason = parser.head().reason;
    out.contentType = parser.head().headers.valueOr("content-type");
    out.complete = parser.isComplete();
    out.keepAlive = parser.keepAlive();
    return out;
}

} // namespace

class TestHttpResponseParser : public QObject {
    Q_OBJECT

private slots:
    void anySplitGivesTheSameResponse_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepAlive");
        const QByteArray text = QByteArray("abc").repeated(300);
        const QByteArray packed = gzipped(text);
        QTest::newRow("length") << httpResponse(200, "hello", {{"Content-Type", "text/plain"}}) << QByteArray("hello")
                                << true;
        // The gzip stream is split after 7 bytes across two chunks, so the decoder has to carry
        // its state from one chunk to the next.
        QTest::newRow("chunked gzip") << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n" +
                                             chunked({packed.left(7), packed.mid(7)})
                                      << text << true;
        QTest::newRow("folded case") << QByteArray("HTTP/1.1 200 OK\r\nCONTENT-TYPE:   text/plain  \r\n"
                                                   "content-length: 2\r\nConnection: close\r\n\r\nok")
                                     << QByteArray("ok") << false;
        QTest::newRow("http/1.0") << QByteArray(
                                         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx")
                                  << QByteArray("x") << false;
    }
    void anySplitGivesTheSameResponse() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepAlive);
        // Both ends are included: cut 0 feeds an empty piece first, and a cut at the full size
        // feeds everything at once.
        for (qsizetype cut = 0; cut <= raw.size(); ++cut) {
            const Parsed p = parse(raw, {cut}, false);
            QVERIFY2(p.complete, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(p.status, 200);
            // "HTTP/1.1 200 " is 13 characters, so what remains of the status line is the reason,
            // "OK".
            QCOMPARE(p.reason, raw.left(raw.indexOf("\r\n")).mid(13));
            QCOMPARE(p.contentType, QByteArray("text/plain"));
            QCOMPARE(p.body, body);
            QCOMPARE(p.keepAlive, keepAlive);
            QCOMPARE(p.leftOver, 0);
        }
        QList<qsizetype> ones(raw.size(), 1);
        QCOMPARE(parse(raw, ones, false).body, body);
    }

    void bytesAfterTheResponseAreLeftOver() {
        const Parsed p = parse(httpResponse(200, "a") + "HTTP/1.1 200 OK\r\n", {}, false);
        QVERIFY(p.complete);
        // "HTTP/1.1 200 OK" is 15 bytes and its CR LF makes 17.
        QCOMPARE(p.leftOver, qsizetype(17));
    }

    void bodyToTheClose() {
        const QByteArray raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it");
        // With neither a length nor chunks, only the close marks the end of the body, so the same
        // bytes stay incomplete until feedEof().
        const Parsed open = parse(raw, {}, false);
        QVERIFY(!open.complete);
        const Parsed closed = parse(raw, {}, true);
        QVERIFY(closed.complete);
        QCOMPARE(closed.body, QByteArray("all of it"));
        QVERIFY(!closed.keepAlive);
    }

    // Whatever the split, a chunk's data must end in CR LF.
    void chunkNotEndedByLineBreakFails_data() {
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("XX") << QByteArray("XX");
        QTest::newRow("CR X") << QByteArray("\rX");
        QTest::newRow("X LF") << QByteArray("X\n");
        QTest::newRow("LF CR") << QByteArray("\n\r");
    }
    void chunkNotEndedByLineBreakFails() {
        QFETCH(QByteArray, end);
        const QByteArray head("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The second chunk and the closing one are well formed, leaving the bytes after "hello" as
        // the one defect.
        const QByteArray raw = head + "5\r\nhello" + end + "5\r\nworld\r\n0\r\n\r\n";
        // The cuts start after the head and include the one between the two end bytes, where the
        // parser must remember the first while it waits for the second.
        for (qsizetype cut = head.size(); cut <= raw.size(); ++cut) {
            QVERIFY_THROWS_EXCEPTION(HttpProtocolError, parse(raw, {cut}, true));
        }
        QVERIFY_THROWS_EXCEPTION(HttpProtocolError, parse(raw, QList<qsizetype>(raw.size(), 1), true));
    }

    void headerFieldsTooLargeFail() {
        // The blank line is there, so the failure comes from the 204,800-byte value and not from a
        // head that never ends.
        const QByteArray raw = "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n";
        QVERIFY_THROWS_EXCEPTION(HttpProtocolError, parse(raw, {}, false));
    }
};

KVIO_TEST_MAIN(TestHttpResponseParser)
#include "test_http_response_parser.moc"
