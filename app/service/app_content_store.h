#pragma once

#include "core/clock.h"
#include "core/key_value_store.h"
#include "core/shared_task.h"
#include "service/app_content.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace kvio {

class ServiceApiClient;

// The help content for the screens: built-in at first, then the copy cached
// by the last successful fetch, then each fetch (conditional on the cached
// tag). Fetches are spaced 15 s apart until one succeeds, then 600 s.
class AppContentStore : public QObject {
    Q_OBJECT

public:
    // apiClient may be null (a store-only session never fetches).
    explicit AppContentStore(ServiceApiClient* apiClient = nullptr, QObject* parent = nullptr);

    const AppContent& value() const { return m_value; }
    ServiceApiClient* apiClient() const { return m_apiClient; }
    const std::optional<QString>& etag() const { return m_etag; }
    bool cacheLoaded() const { return m_cacheLoaded; }
    // Monotonic times (Clock::elapsedMs) of this process.
    std::optional<qint64> lastSuccess() const { return m_lastSuccess; }
    std::optional<qint64> lastAttempt() const { return m_lastAttempt; }

    // Reads the cached copy once per process; never fails.
    QCoro::Task<> loadAppContentCache();
    // True when new content was received and published. Request failures are
    // answers (false); failures of parsing or storing reach the caller.
    QCoro::Task<bool> refreshAppContent();

    static inline const QString kStorageKey = QStringLiteral("kvio_app_content_v1");
    static constexpr Millis kRetrySpacing{15000};
    static constexpr Millis kRefreshSpacing{600000};

signals:
    // value() was replaced.
    void valueChanged();

private:
    QCoro::Task<> readCache();
    void publish(AppContent content);

    QPointer<ServiceApiClient> m_apiClient;
    KeyValueStore m_store;
    AppContent m_value;
    std::optional<QString> m_etag;
    std::optional<qint64> m_lastSuccess;
    std::optional<qint64> m_lastAttempt;
    bool m_cacheLoaded = false;
    SharedTask<void> m_cacheLoad;
};

std::unique_ptr<AppContentStore> initAppContentStore(ServiceApiClient* apiClient);

} // namespace kvio
