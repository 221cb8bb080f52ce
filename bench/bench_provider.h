#pragma once

// A provider for the benchmarks: generated "player_api.php" answers served on
// 127.0.0.1 from a thread of its own, and an action source straight over the
// program's HTTP client.

#include "catalog/catalog_line.h"
#include "catalog/provider_action_source.h"
#include "lines/provider_actions.h"
#include "net/http_client.h"
#include "support/zlib_pack.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kvio::bench {

// count streams spread over categories 1..categories; with onlyCategory, that
// category's streams alone.
inline QByteArray streams(int count, int categories, const char* kind, int onlyCategory = -1) {
    QByteArray out = "[";
    out.reserve(qsizetype(count) * 300);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const int category = i % categories + 1;
        if (onlyCategory >= 0 && category != onlyCategory) {
            continue;
        }
        out += (first ? "" : ",") + QByteArray("{\"num\":") + QByteArray::number(i + 1) + ",\"name\":\"" + kind + " " +
               QByteArray::number(i) + "\",\"stream_id\":" + QByteArray::number(1000 + i) +
               ",\"series_id\":" + QByteArray::number(1000 + i) + ",\"stream_icon\":\"http://img.example.test/" +
               QByteArray::number(i) + ".png\",\"added\":\"" + QByteArray::number(1600000000 + i * 7) +
               "\",\"category_id\":\"" + QByteArray::number(category) + "\",\"category_ids\":[" +
               QByteArray::number(category) + "]}";
        first = false;
    }
    return out + "]";
}

// A poster as providers serve them: a 300x450 JPEG.
inline QByteArray posterJpeg() {
    QImage image(300, 450, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 300, 450);
    gradient.setColorAt(0, QColor(40, 60, 120));
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("POSTER"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The bytes as a gzip stream, as a panel sends an answer it compresses.
inline std::string gzipped(const std::string& bytes) {
    return kvio::test::gzipped(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

inline QByteArray categories(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i ? "," : "") + QByteArray("{\"category_id\":\"") + QByteArray::number(i + 1) +
               "\",\"category_name\":\"Group " + QByteArray::number(i + 1) + "\",\"parent_id\":0}";
    }
    return out + "]";
}

// A signed-in line on the benchmark's provider.
class BenchLine final : public CatalogLine {
public:
    explicit BenchLine(QString server) : m_server(std::move(server)) {}
    QString lineScopeKey() const override { return QStringLiteral("0123456789abcdef"); }
    bool isSignedIn() const override { return true; }
    QString serverUrl() const override { return m_server; }
    QString username() const override { return QStringLiteral("bench"); }
    QString password() const override { return QStringLiteral("pw"); }
    QString currentLineOrigin() const override { return m_server; }

private:
    QString m_server;
};

// Ticks every intervalMs and keeps the longest gap between ticks: how long the loop was blocked.
class LoopWatch {
public:
    explicit LoopWatch(int intervalMs = 2) {
        m_timer.setInterval(intervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, (now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return m_longest;
    }
    // The longest gap so far, while it runs.
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

class BenchSource final : public ProviderActionSource {
public:
    explicit BenchSource(QString base) : m_base(std::move(base)) {}
    QCoro::Task<HttpResponse> requestProviderAction(QString action, ProviderParams params,
                                                    std::chrono::milliseconds timeout) override {
        QUrl url(m_base + QStringLiteral("/player_api.php"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("action"), action);
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            query.addQueryItem(it.key(), it.value());
        }
        url.setQuery(query);
        HttpRequest request;
        request.url = url;
        // As the line's own requests ask.
        request.maxBodyBytes = providerAnswerCapOf(action);
        request.headers.set("Accept-Encoding", "gzip, deflate");
        request.headTimeout = timeout;
        request.bodyTimeout = timeout;
        co_return co_await m_client.send(std::move(request));
    }

private:
    QString m_base;
    HttpClient m_client;
};

struct ProviderSizes {
    int channels = 0;
    int liveCategories = 1;
    int movies = 0;
    int vodCategories = 1;
    int series = 0;
    int seriesCategories = 1;
};

// Answers the account check, categories and full lists; a live list asked
// with "category_id" holds that category's channels alone. The full movie and
// live lists can be given instead of generated, and sent gzip-compressed to a
// client that accepts it.
class LoopbackProvider {
public:
    explicit LoopbackProvider(const ProviderSizes& sizes, std::optional<std::string> movies = std::nullopt,
                              std::optional<std::string> live = std::nullopt)
        : m_sizes(sizes),
          m_live(live ? std::move(*live) : streams(sizes.channels, sizes.liveCategories, "Channel").toStdString()),
          m_movies(movies ? std::move(*movies) : streams(sizes.movies, sizes.vodCategories, "Movie").toStdString()),
          m_series(streams(sizes.series, sizes.seriesCategories, "Series").toStdString()),
          m_liveCategories(categories(sizes.liveCategories).toStdString()),
          m_vodCategories(categories(sizes.vodCategories).toStdString()),
          m_seriesCategories(sizes.series ? categories(sizes.seriesCategories).toStdString() : "[]") {
        m_server.Get("/player_api.php", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string action = request.get_param_value("action");
            const bool packed = m_gzip && request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
            const std::string* list = action == "get_vod_streams"                                       ? &m_moviesGz
                                      : action == "get_live_streams" && !request.has_param("category_id") ? &m_liveGz
                                      : action == "get_series"                                         ? &m_seriesGz
                                                                                                       : nullptr;
            // With a charset the server library leaves the type uncompressed
            // (it would gzip a bare "application/json" for any client that
            // accepts it): plain stays plain, and gzip is packed once.
            const char* type = "application/json; charset=UTF-8";
            if (packed && list) {
                response.set_header("Content-Encoding", "gzip");
                response.set_content(*list, type);
                return;
            }
            response.set_content(answer(request), type);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~LoopbackProvider() {
        m_server.stop();
        m_thread.join();
    }
    LoopbackProvider(const LoopbackProvider&) = delete;
    LoopbackProvider& operator=(const LoopbackProvider&) = delete;

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int port() const { return m_port; }

    // From now on the full lists go out gzip-compressed where accepted. Call
    // before the first request.
    void serveGzip() {
        m_moviesGz = gzipped(m_movies);
        m_liveGz = gzipped(m_live);
        m_seriesGz = gzipped(m_series);
        m_gzip = true;
    }

private:
    std::string answer(const httplib::Request& request) const {
        const std::string action = request.get_param_value("action");
        if (action.empty()) {
            return R"({"user_info":{"auth":1,"status":"Active","username":"bench","exp_date":null},)"
                   R"("server_info":{"url":"127.0.0.1","timezone":"UTC"}})";
        }
        if (action == "get_live_categories") {
            return m_liveCategories;
        }
        if (action == "get_vod_categories") {
            return m_vodCategories;
        }
        if (action == "get_series_categories") {
            return m_seriesCategories;
        }
        if (action == "get_vod_streams") {
            return m_movies;
        }
        if (action == "get_series") {
            return m_series;
        }
        if (action == "get_live_streams") {
            const std::string category = request.get_param_value("category_id");
            return category.empty() ? m_live
                                    : streams(m_sizes.channels, m_sizes.liveCategories, "Channel", std::stoi(category))
                                          .toStdString();
        }
        return "[]";
    }

    ProviderSizes m_sizes;
    std::string m_live, m_movies, m_series, m_liveCategories, m_vodCategories, m_seriesCategories;
    std::string m_moviesGz, m_liveGz, m_seriesGz;
    bool m_gzip = false;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace kvio::bench
