// Provider answers made to exhaust memory, taken as the catalogue takes a bulk
// list: requested over the line's servers, then decoded. Each must end soon,
// and an answer past a limit as "too_large" (the server answered: not
// "offline"). Their peak memory is measured in bench_catalog_limits.
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_failure.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_limits.h"
#include "lines/line_session.h"
#include "lines/provider_actions.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "support/fake_provider.h"
#include "support/test_env.h"
#include "support/zlib_pack.h"

#include <httplib.h>

#include <thread>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

enum class Shape { gzipBomb, longField, manySmallObjects, endlessChunks };

std::string answerOf(Shape shape) {
    switch (shape) {
    case Shape::gzipBomb:
        // 200 MiB of "[0,0,0,...]" in about 200 KB.
        return gzipped("[" + QByteArray("0,").repeated(100 * 1024 * 1024) + "0]").toStdString();
    case Shape::longField:
        return "[{\"stream_id\":1,\"name\":\"" + std::string(100'000'000, 'x') + "\"},{\"stream_id\":2}]";
    case Shape::manySmallObjects: {
        std::string out = "[";
        out.reserve(51'000'000);
        for (int i = 0; i < 1'170'000; ++i) {
            out += (i ? "," : "") + std::string("{\"stream_id\":") + std::to_string(1000000 + i) + ",\"name\":\"C" +
                   std::to_string(i % 100000) + "\",\"x\":1}";
        }
        return out + "]";
    }
    case Shape::endlessChunks:
        return std::string(1024 * 1024, '0');
    }
    return {};
}

// Serves one answer for every action, from a thread of its own.
class HostileProvider {
public:
    explicit HostileProvider(Shape shape) : m_answer(answerOf(shape)) {
        m_server.Get("/player_api.php", [this, shape](const httplib::Request&, httplib::Response& res) {
            if (shape == Shape::endlessChunks) {
                res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                    return sink.write(m_answer.data(), m_answer.size());
                });
                return;
            }
            if (shape == Shape::gzipBomb) {
                res.set_header("Content-Encoding", "gzip");
            }
            // Of known length: the bytes go out as they are.
            res.set_content_provider(m_answer.size(), "application/json",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(m_answer.data() + offset, length);
                                     });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~HostileProvider() {
        m_server.stop();
        m_thread.join();
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    std::string m_answer;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

struct Decoded {
    QString outcome; // "rows N" or the failure's text
    RowList rows;
};

QCoro::Task<Decoded> fetchAndDecode(LineProviderActions& actions) {
    try {
        HttpResponse response = co_await actions.requestProviderAction(QStringLiteral("get_live_streams"), {}, 50s);
        DecodedCatalog decoded = co_await decodeCatalogJson(std::move(response.body));
        co_return Decoded{QStringLiteral("rows %1").arg(decoded.list ? decoded.list->size() : -1), decoded.list};
    } catch (...) {
        co_return Decoded{catalogFailureOf(std::current_exception()).toString(), nullptr};
    }
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class ProviderAnswerLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { startFreshLineRun(); }

    void hostileAnswersAreBounded_data() {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("gzip bomb of 104 M zeros") << Shape::gzipBomb << "CatalogFailure(too_large)";
        // The field is cut, the rows kept.
        QTest::newRow("one 100 MB text field") << Shape::longField << "rows 2";
        QTest::newRow("1.17 M small objects in 50 MB") << Shape::manySmallObjects << "rows 1170000";
        // Compressed by the server as it goes: its encoded bytes grow a
        // thousandth as fast as the body, which ends at the cap all the same.
        QTest::newRow("endless chunked body") << Shape::endlessChunks << "CatalogFailure(too_large)";
    }
    void hostileAnswersAreBounded() {
        QFETCH(Shape, shape);
        QFETCH(QString, outcome);
        HostileProvider provider(shape);
        LineSession session(testLineServices());
        session.fillLineSession(provider.origin(), {provider.origin()}, QStringLiteral("ann"), QStringLiteral("pw"),
                                QDateTime::currentDateTime(), std::nullopt);
        LineProviderActions actions(session, createHttpClient());

        const auto result = startTask(fetchAndDecode(actions));
        // Refused (or read) in seconds, not minutes: the bound is far above
        // what it takes on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(result->done, 240000);
        QVERIFY2(result->value, qPrintable(result->error));
        QCOMPARE(result->value->outcome, outcome);
        if (shape == Shape::longField) {
            const RowList& rows = result->value->rows;
            QCOMPARE(rows->at(0)->value(u"name").text().size(), kMaxTextFieldBytes);
            QCOMPARE(rows->at(1)->value(u"stream_id").toInteger(), 2);
        }
    }

    // An answer over the body cap or a decoding limit came from a server that
    // answered: its own kind, not "offline".
    void answersPastALimitAreTooLarge() {
        QCOMPARE(catalogFailureOf(std::make_exception_ptr(HttpBodyTooLargeError(kCatalogListBodyCap))).kind(),
                 QStringLiteral("too_large"));
        QCOMPARE(catalogFailureOf(std::make_exception_ptr(CatalogTooLargeError(QStringLiteral("rows")))).kind(),
                 QStringLiteral("too_large"));
        QCOMPARE(providerAnswerCapOf(QStringLiteral("get_vod_streams")), kCatalogListBodyCap);
    }
};

KVIO_TEST_MAIN(ProviderAnswerLimitsTest)
#include "test_provider_answer_limits.moc"
