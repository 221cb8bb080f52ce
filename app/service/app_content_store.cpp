/*
 * Holds the help content in use: built-in at first, then the cached payload, then what the service
 * returns. refreshAppContent reads the cache before it asks, because the request carries the
 * cached tag, and it spaces its requests by the clock. New content is parsed, stored and then
 * published with valueChanged. Each coroutine that touches members after a wait first checks that
 * the store still exists.
 */
#include "service/app_content_store.h"

#include "service/service_api_client.h"

namespace kvio {

using Json = nlohmann::ordered_json;

AppContentStore::AppContentStore(ServiceApiClient* apiClient, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_value(builtInAppContent()) {}

std::unique_ptr<AppContentStore> initAppContentStore(ServiceApiClient* apiClient) {
    return std::make_unique<AppContentStore>(apiClient);
}

// The value is replaced before the signal, so a slot that reads it sees the new content.
void AppContentStore::publish(AppContent content) {
    m_value = std::move(content);
    emit valueChanged();
}

QCoro::Task<> AppContentStore::loadAppContentCache() {
    QPointer self(this);
    // A call made during the first read falls through to join it, rather than returning before the
    // cached tag is there.
    if (m_cacheLoaded && !m_cacheLoad.isRunning()) {
        co_return;
    }
    m_cacheLoaded = true;
    co_await m_cacheLoad.join([this] { return readCache(); });
}

QCoro::Task<> AppContentStore::readCache() {
    QPointer self(this);
    try {
        const std::optional<QString> text = co_await m_store.readStoredString(kStorageKey);
        // The store may have been destroyed during the read, so self is tested before any member
        // is used.
        if (!self || !text) {
            co_return;
        }
        // With exceptions off, broken JSON gives a discarded value, which the is_object test turns
        // away.
        const Json record = Json::parse(text->toStdString(), nullptr, false);
        if (!record.is_object()) {
            co_return;
        }
        const auto payload = record.find("payload");
        if (payload == record.end() || !payload->is_object()) {
            co_return;
        }
        std::optional<QDateTime> at;
        if (const auto stamp = record.find("at"); stamp != record.end() && stamp->is_string()) {
            const QDateTime parsed =
                QDateTime::fromString(QString::fromStdString(stamp->get<std::string>()), Qt::ISODateWithMs);
            if (parsed.isValid()) {
                at = parsed;
            }
        }
        AppContent content = withBuiltInFaq(parseAppContent(*payload, at));
        // The tag is taken only with a payload that parsed: with an unreadable
        // one the service would answer 304 for good and the built-in content stay.
        const auto etag = record.find("etag");
        m_etag = etag != record.end() && etag->is_string()
                     ? std::optional(QString::fromStdString(etag->get<std::string>()))
                     : std::nullopt;
        publish(std::move(content));
    } catch (...) {
        // An unreadable cache keeps the built-in content; the next fetch replaces it.
    }
}

QCoro::Task<bool> AppContentStore::refreshAppContent() {
    QPointer self(this);
    co_await loadAppContentCache();
    if (!self || !m_apiClient) {
        co_return false;
    }
    Clock& clock = appClock();
    // Spacing uses the elapsed clock; the date is only for the content and the cache record.
    const qint64 now = clock.elapsedMs();
    const QDateTime fetchedAt = clock.now();
    if (m_lastSuccess && now - *m_lastSuccess < kRefreshSpacing.count()) {
        co_return false;
    }
    // This spacing applies only until a first success; after that the test above governs.
    if (m_lastAttempt && !m_lastSuccess && now - *m_lastAttempt < kRetrySpacing.count()) {
        co_return false;
    }
    // Set before the request, so a second call made while the first one waits is held back too.
    m_lastAttempt = now;
    QMap<QString, QString> headers;
    if (m_etag) {
        headers.insert(QStringLiteral("If-None-Match"), *m_etag);
    }
    const ApiResponse response = co_await m_apiClient->apiGet(QStringLiteral("/v1/app-content"), headers);
    if (!self) {
        co_return false;
    }
    // The content in use is still current: this counts as a success for the spacing, but returns
    // false since nothing changed.
    if (response.status == 304) {
        m_lastSuccess = now;
        co_return false;
    }
    if (!response.ok()) {
        co_return false;
    }
    m_lastSuccess = now;
    // Parsing comes before the write and the new tag, so a payload that throws leaves the cache,
    // m_etag and the value as they were.
    AppContent content = withBuiltInFaq(parseAppContent(response.body, fetchedAt));
    const std::optional<QString> etag = response.headers.contains(QStringLiteral("etag"))
                                            ? std::optional(response.headers.value(QStringLiteral("etag")))
                                            : std::nullopt;
    Json record = Json::object();
    record["etag"] = etag ? Json(etag->toStdString()) : Json(nullptr);
    record["at"] = fetchedAt.toString(Qt::ISODateWithMs).toStdString();
    // The raw body is stored, so a later start parses it by the same rules.
    record["payload"] = response.body;
    co_await m_store.writeStoredString(kStorageKey, QString::fromStdString(record.dump()));
    if (!self) {
        co_return false;
    }
    m_etag = etag;
    publish(std::move(content));
    co_return true;
}

} // namespace kvio

#include "moc_app_content_store.cpp"
