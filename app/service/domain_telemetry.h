/*
 * Declares the tally of request results per hour and the object that holds it, stores it and sends
 * it off. Results come in through the two record methods and the two slots; the buckets sit in one
 * map under a text key, while a batch meant for upload is kept apart with a key of its own.
 * Loading, uploading and saving are coroutines on the same object, so its members can change while
 * one of them is suspended. Settings are pulled through a callback, not pushed in.
 */
#pragma once

#include "core/clock.h"
#include "core/key_value_store.h"
#include "core/shared_task.h"
#include "net/network_messages.h"
#include "service/service_api_client.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <array>
#include <functional>

namespace kvio {

enum class DomainKind { api, login, stream };
enum class TelemetryUpload { sent, refused, disabled, failed, notDue, nothing, off };

// The counts and latency slots start at zero, so a default bucket is a valid empty one to count
// into or merge with.
struct TelemetryBucket {
    QString ref;
    DomainKind kind = DomainKind::api;
    qint64 hour = 0;
    QMap<DomainOutcome, qint64> counts;
    std::array<qint64, 4> latency{};
    // Optional because 0 is a valid minute: a failure in the first minute of the hour must differ
    // from no failure.
    std::optional<int> firstFailureMinute;
    std::optional<int> lastFailureMinute;

    QString key() const;
    qint64 total() const;
    OrderedJson toJson() const;
    static std::optional<TelemetryBucket> fromJson(const OrderedJson& value);
    void merge(const TelemetryBucket& other);
};

// With these defaults telemetry is off until a configuration enables it.
struct TelemetryConfig {
    bool enabled = false;
    qint64 uploadEvery = 1800;
    int sample = 100;
    QMap<QString, QString> apiRefs;
    QMap<QString, QString> loginRefs;
    QSet<QString> loginOrigins;
    std::optional<qint64> issuedAt;

    static TelemetryConfig from(const std::optional<OrderedJson>& config);
};

// Hourly counts of how requests to the API domains, the maker's login servers
// and streams from them turned out, for sampled devices; uploaded in batches.
// Best effort: nothing here fails its caller.
class DomainTelemetry : public QObject {
    Q_OBJECT

public:
    using ConfigSource = std::function<std::optional<OrderedJson>()>;

    DomainTelemetry(ServiceApiClient* client, ConfigSource config, QObject* parent = nullptr);
    ~DomainTelemetry() override;

    void recordDomainOutcome(DomainKind kind, const QString& origin, DomainOutcome outcome, Millis elapsed);
    void recordLoginOutcome(const QString& server, const QString& code, qint64 ms);

    QCoro::Task<> loadTelemetry();
    QCoro::Task<TelemetryUpload> uploadTelemetry();
    QCoro::Task<> saveTelemetry();

    // Returns a copy in ascending order of the map keys, so later changes to the map do not reach
    // the caller.
    QList<TelemetryBucket> buckets() const { return m_buckets.values(); }
    // Judged by the key, not by the list, so the two must be set and cleared together.
    bool hasPendingBatch() const { return m_pendingKey.has_value(); }

    static inline const QString kStorageKey = QStringLiteral("kvio_domain_telemetry_v1");

public slots:
    // A connection of the media proxy: kind "connect" (tunnels, https) or
    // another (plain http), outcome "ok", "connect_failed" or "dns_...".
    void recordStreamOutcome(const QString& kind, const QString& host, int port, const QString& outcome, qint64 ms);
    // The same, straight from the network core's or the proxy's connectionLogged.
    void recordConnection(const kvio::ConnectionLogEntry& entry);

private:
    const TelemetryConfig& currentConfig();
    bool telemetryEnabled();
    bool isDeviceSampled(int sample) const;
    std::optional<QString> telemetryRef(DomainKind kind, const QString& origin);
    void pruneBuckets();
    void markDirty();
    void scheduleUpload();
    QCoro::Task<TelemetryUpload> runUpload();
    TelemetryUpload handleUploadResult(const ApiResponse& response);

    // Not owned. It turns null when the client is destroyed, so test it again after each
    // suspension.
    QPointer<ServiceApiClient> m_client;
    ConfigSource m_configSource;
    std::string m_configText;
    TelemetryConfig m_config;
    KeyValueStore m_store;
    QMap<QString, TelemetryBucket> m_buckets;
    std::optional<QString> m_pendingKey;
    QList<TelemetryBucket> m_pending;
    std::optional<qint64> m_nextUploadAt; // ms since the epoch
    int m_failures = 0;
    std::optional<qint64> m_disabledFor;
    bool m_dirty = false;
    bool m_uploading = false;
    std::unique_ptr<ClockTimer> m_saveTimer;
    std::unique_ptr<ClockTimer> m_uploadTimer;
    SharedTask<bool> m_load;
    bool m_loaded = false;
};

std::optional<QString> telemetryOrigin(const QString& value);
std::optional<DomainOutcome> loginCodeOutcome(const QString& code);
bool isDeviceSampledFor(const QString& deviceId, int sample);

} // namespace kvio

// Repeats the enumerators by hand; one added to the enum has to be added here too.
KVIO_ENUM_NAMES(kvio::DomainKind, api, login, stream)
KVIO_ENUM_NAMES(kvio::TelemetryUpload, sent, refused, disabled, failed, notDue, nothing, off)
