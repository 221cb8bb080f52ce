#pragma once

// A line and an action source for catalogue tests: one plain GET per action
// to a scripted loopback server, answered by action name.

#include "catalog/catalog_files.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/provider_action_source.h"
#include "lines/line_session.h"
#include "net/http_client.h"
#include "support/scripted_http_server.h"
#include "core/async_state.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace kvio::test {

class TestLine final : public CatalogLine {
public:
    QString server = QStringLiteral("http://127.0.0.1:9/");
    QString user = QStringLiteral("alice");
    QString pass = QStringLiteral("s3cret/pass");
    QString preferred;
    bool signedIn = true;
    QString keyOverride;
    std::optional<QJsonObject> info;

    QString lineScopeKey() const override {
        return keyOverride.isEmpty() ? lineScopeKeyFor(server, user) : keyOverride;
    }
    bool isSignedIn() const override { return signedIn; }
    QString serverUrl() const override { return server; }
    QString username() const override { return user; }
    QString password() const override { return pass; }
    QString currentLineOrigin() const override { return preferred.isEmpty() ? server : preferred; }
    std::optional<QJsonObject> serverInfo() const override { return info; }
};

// The provider: each action's reply comes from its script (a 404 when none).
class ProviderScript {
public:
    using Reply = std::function<ScriptedReply(const QUrlQuery& query)>;

    ProviderScript()
        : m_server([this](const ReceivedRequest& request) {
              const QUrlQuery query(QUrl(QString::fromUtf8(request.target)).query());
              const QString action = query.queryItemValue(QStringLiteral("action"));
              m_counts[action] += 1;
              const auto it = m_replies.constFind(action);
              return it == m_replies.constEnd() ? ScriptedReply{httpResponse(404, "")} : (*it)(query);
          }) {
        m_server.listen();
    }

    void answer(const QString& action, Reply reply) { m_replies.insert(action, std::move(reply)); }
    void answer(const QString& action, int status, const QByteArray& body) {
        answer(action, [status, body](const QUrlQuery&) { return ScriptedReply{httpResponse(status, body)}; });
    }
    // Never answers: the client runs into its time-out.
    void hang(const QString& action) {
        answer(action, [](const QUrlQuery&) { return ScriptedReply{}; });
    }
    int requests(const QString& action) const { return m_counts.value(action); }
    QString url() const { return m_server.url(QStringLiteral("")); }

private:
    ScriptedHttpServer m_server;
    QHash<QString, Reply> m_replies;
    QHash<QString, int> m_counts;
};

// One GET of player_api.php per action, each limited to the attempt time-out.
class LoopbackActionSource final : public ProviderActionSource {
public:
    explicit LoopbackActionSource(QString base) : m_base(std::move(base)) {}

    QCoro::Task<HttpResponse> requestProviderAction(QString action, ProviderParams params,
                                                    std::chrono::milliseconds attemptTimeout) override {
        QUrl url(m_base + QStringLiteral("/player_api.php"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("username"), QStringLiteral("alice"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("pw"));
        query.addQueryItem(QStringLiteral("action"), action);
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            query.addQueryItem(it.key(), it.value());
        }
        url.setQuery(query);
        HttpRequest request;
        request.url = url;
        request.headTimeout = attemptTimeout;
        request.bodyTimeout = attemptTimeout;
        request.overallTimeout = attemptTimeout;
        co_return co_await m_client.send(std::move(request));
    }

private:
    QString m_base;
    HttpClient m_client;
};

// Answers each action when the test opens its gate; records the order of the requests.
class GatedSource final : public ProviderActionSource {
public:
    QStringList asked;
    QHash<QString, AsyncStatePtr<HttpResponse>> gates;

    QCoro::Task<HttpResponse> requestProviderAction(QString action, ProviderParams,
                                                    std::chrono::milliseconds) override {
        asked.push_back(action);
        auto gate = gates.value(action);
        if (!gate) {
            gate = makeAsyncState<HttpResponse>();
            gates.insert(action, gate);
        }
        co_return co_await awaitState(gate);
    }
    void open(const QString& action, QByteArray body) {
        HttpResponse response;
        response.status = 200;
        response.body = std::move(body);
        gates.value(action)->setValue(response);
    }
};

// A line of its own for each test, so no two tests share a catalogue folder.
inline std::shared_ptr<TestLine> freshLine() {
    static int n = 0;
    auto line = std::make_shared<TestLine>();
    line->user = QStringLiteral("viewer%1").arg(++n);
    return line;
}

// A refresh hook that refreshes nothing and judges staleness by the live
// data alone: the upkeep tick stays out of tests about other things.
class IdleRefresh final : public CatalogRefreshHook {
public:
    CatalogRepository* repo = nullptr;
    QCoro::Task<> refreshCatalogInBackground() override { co_return; }
    QCoro::Task<bool> liveListsNeedRefresh() override { co_return !repo || repo->isLiveDataStale(); }
};

// A provider on loopback, a line of its own and, once opened, its repository.
// Without ownRefresh the 15-minute upkeep tick finds an idle hook.
struct CatalogFixture {
    IdleRefresh idleRefresh;
    bool ownRefresh = false;
    ProviderScript provider;
    LoopbackActionSource source{provider.url()};
    std::shared_ptr<TestLine> line = freshLine();
    CatalogRepositoryLinks links;
    std::unique_ptr<CatalogRepository> repo;

    CatalogRepository& open() {
        if (!links.actionSource) {
            links.actionSource = &source;
        }
        if (!ownRefresh && !links.refresh) {
            links.refresh = &idleRefresh;
        }
        repo = std::make_unique<CatalogRepository>(line, links);
        idleRefresh.repo = repo.get();
        return *repo;
    }
    // A repository whose disk tiers have been read.
    CatalogRepository& openLoaded();
    QString folder() const { return catalogDirectory(line->lineScopeKey()); }
    QString file(const QString& name) const { return QDir(folder()).filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile out(file(name));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
    }
    QByteArray readFile(const QString& name) const {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    ~CatalogFixture() {
        if (repo) {
            repo->dispose();
        }
    }
};

// A get_*_streams answer of n generated rows, about 500 bytes each.
inline QByteArray generatedStreams(int count, int categories = 10) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"Channel " + QByteArray::number(i) +
               "\",\"stream_id\":" + QByteArray::number(1000 + i) + ",\"category_id\":\"" +
               QByteArray::number(i % categories + 1) + "\",\"stream_icon\":\"http://img.test/logo/" +
               QByteArray::number(i) + ".png\",\"plot\":\"A long description of programme number " +
               QByteArray::number(i) + " that goes on for a while so that the answer is big enough\",\"added\":\"" +
               QByteArray::number(1700000000 + i) + "\"}";
    }
    out += "]";
    return out;
}

// Channels spread over the categories 1..categories; with only, the rows of that
// category alone (a provider that honours "category_id"; empty: the whole list).
inline QByteArray liveChannels(int count, int categories, const QString& only = {}) {
    QByteArray out = "[";
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const QByteArray category = QByteArray::number(i % categories + 1);
        if (!only.isEmpty() && category != only.toUtf8()) {
            continue;
        }
        out += (first ? "" : ",") + QByteArray(R"({"stream_id":)") + QByteArray::number(1000 + i) +
               R"(,"name":"Channel )" + QByteArray::number(i) + R"(","category_id":")" + category +
               R"(","added":")" + QByteArray::number(1700000000 + i) + "\"}";
        first = false;
    }
    return out + "]";
}

inline QByteArray generatedCategories(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += "{\"category_id\":\"" + QByteArray::number(i + 1) + "\",\"category_name\":\"Group " +
               QByteArray::number(i + 1) + "\",\"parent_id\":0}";
    }
    out += "]";
    return out;
}

inline CatalogRepository& CatalogFixture::openLoaded() {
    open();
    kvio::test::await(repo->ensureDiskCacheLoaded());
    for (const QString& action :
         {QStringLiteral("get_live_streams"), QStringLiteral("get_vod_streams"), QStringLiteral("get_series")}) {
        kvio::test::await(repo->awaitDiskLoad(action));
    }
    return *repo;
}

} // namespace kvio::test
