#pragma once

// A provider for the benchmarks: generated "player_api.php" answers served on
// 127.0.0.1 from a thread of its own, and an action source straight over the
// program's HTTP client.

#include "catalog/provider_action_source.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <httplib.h>

#include <chrono>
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

inline QByteArray categories(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i ? "," : "") + QByteArray("{\"category_id\":\"") + QByteArray::number(i + 1) +
               "\",\"category_name\":\"Group " + QByteArray::number(i + 1) + "\",\"parent_id\":0}";
    }
    return out + "]";
}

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

// Answers categories and full lists; a live list asked with "category_id"
// holds that category's channels alone.
class LoopbackProvider {
public:
    explicit LoopbackProvider(const ProviderSizes& sizes)
        : m_sizes(sizes), m_live(streams(sizes.channels, sizes.liveCategories, "Channel").toStdString()),
          m_movies(streams(sizes.movies, sizes.vodCategories, "Movie").toStdString()),
          m_series(streams(sizes.series, sizes.seriesCategories, "Series").toStdString()),
          m_liveCategories(categories(sizes.liveCategories).toStdString()),
          m_vodCategories(categories(sizes.vodCategories).toStdString()),
          m_seriesCategories(sizes.series ? categories(sizes.seriesCategories).toStdString() : "[]") {
        m_server.Get("/player_api.php", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(answer(request), "application/json");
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

private:
    std::string answer(const httplib::Request& request) const {
        const std::string action = request.get_param_value("action");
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
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace kvio::bench
