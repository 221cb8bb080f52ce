/*
 * Counts how requests to known servers ended, in buckets by reference, kind and hour, and uploads
 * the buckets from time to time. Recorded outcomes pass the switch, the sampling and the mapping
 * from origin to reference before they reach m_buckets; each then marks the state dirty and makes
 * sure an upload is scheduled. An upload first moves the oldest buckets into m_pending under
 * m_pendingKey and saves them, so a repeated request carries the same content and key. The
 * service's answer decides whether that batch is dropped or kept, and when the next attempt is
 * due. Counts, batch, due time and failure count are stored together and read back by
 * loadTelemetry.
 */
#include "service/domain_telemetry.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "service/build_facts.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace kvio {

namespace {

// The order in which toJson writes the counts. fromJson walks the same list, so an outcome missing
// here would be neither stored nor sent.
constexpr std::array<DomainOutcome, 9> kOutcomes{
    DomainOutcome::ok,      DomainOutcome::timeout,          DomainOutcome::dns,
    DomainOutcome::tls,     DomainOutcome::connect,          DomainOutcome::http5xx,
    DomainOutcome::http4xx, DomainOutcome::providerResponse, DomainOutcome::rateLimited};
// Index i names latency[i] of a bucket; recordDomainOutcome picks the index by the same limits, so
// the two must change together.
constexpr std::array<const char*, 4> kLatencyNames{"lt300", "lt1000", "lt3000", "ge3000"};
// Measured from the end of a bucket's hour, so a bucket is kept until 48 hours after its hour
// began.
constexpr qint64 kWindowSeconds = 47 * 3600;
// The cap on m_buckets; the frozen batch in m_pending is not counted in it.
constexpr int kMaxBuckets = 240;
constexpr int kBatchBuckets = 100;
constexpr qint64 kMaxSamples = 10000;

// These names go into bucket keys, the stored state and the upload. kindFrom reads them back, so
// renaming one makes stored buckets of that kind unreadable.
QString kindName(DomainKind kind) {
    switch (kind) {
    case DomainKind::api:
        return QStringLiteral("api");
    case DomainKind::login:
        return QStringLiteral("login");
    case DomainKind::stream:
        return QStringLiteral("stream");
    }
    return QStringLiteral("api");
}

std::optional<DomainKind> kindFrom(const std::string& name) {
    for (DomainKind kind : {DomainKind::api, DomainKind::login, DomainKind::stream}) {
        if (kindName(kind).toStdString() == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// None when the member is absent or is not an integer; 5.0 and "5" both count as absent, and the
// caller's default applies.
std::optional<qint64> intMember(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? std::optional(it->get<qint64>()) : std::nullopt;
}

// Wall-clock time and not monotonic time, because the hours are stored and compared again in a
// later run.
qint64 nowSeconds() {
    return appClock().now().toSecsSinceEpoch();
}

// Maps each normalized origin to its reference. Malformed entries are skipped one by one, and a
// repeated origin takes the last reference. "c1" and "c120" are accepted, "c0" and "c01" are not.
QMap<QString, QString> parseDomainRefs(const OrderedJson& list) {
    QMap<QString, QString> refs;
    static const QRegularExpression refPattern(QStringLiteral("^c[1-9][0-9]{0,8}$"));
    if (!list.is_array()) {
        return refs;
    }
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("ref") || !entry["ref"].is_string() || !entry.contains("origin") ||
            !entry["origin"].is_string()) {
            continue;
        }
        const QString ref = QString::fromStdString(entry["ref"].get<std::string>());
        const auto origin = telemetryOrigin(QString::fromStdString(entry["origin"].get<std::string>()));
        if (origin && refPattern.match(ref).hasMatch()) {
            refs.insert(*origin, ref);
        }
    }
    return refs;
}

} // namespace

// Configured and recorded origins both pass through here, so that they meet in the same form in
// the map lookups.
std::optional<QString> telemetryOrigin(const QString& value) {
    return urlOrigin(value);
}

// Judges the server and not the account: "invalid", "expired" and "suspended" mean that it
// answered, so they count as ok. Codes of the form http_NNN are sorted by number: 503 gives
// http5xx, 404 gives http4xx and 302 gives providerResponse. An unknown code gives none and is not
// counted.
std::optional<DomainOutcome> loginCodeOutcome(const QString& code) {
    static const QMap<QString, DomainOutcome> table{{"ok", DomainOutcome::ok},
                                                    {"invalid", DomainOutcome::ok},
                                                    {"expired", DomainOutcome::ok},
                                                    {"suspended", DomainOutcome::ok},
                                                    {"timeout", DomainOutcome::timeout},
                                                    {"dns", DomainOutcome::dns},
                                                    {"tls", DomainOutcome::tls},
                                                    {"connect", DomainOutcome::connect},
                                                    {"reset", DomainOutcome::connect},
                                                    {"network", DomainOutcome::connect},
                                                    {"html", DomainOutcome::providerResponse},
                                                    {"redirect", DomainOutcome::providerResponse},
                                                    {"non_json", DomainOutcome::providerResponse},
                                                    {"not_xtream", DomainOutcome::providerResponse},
                                                    {"rate_limited", DomainOutcome::rateLimited}};
    if (const auto it = table.constFind(code); it != table.constEnd()) {
        return *it;
    }
    static const QRegularExpression http(QStringLiteral("^http_(\\d{3})$"));
    const auto match = http.match(code);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int status = match.captured(1).toInt();
    // Has to come before the range tests, which would put 429 under http4xx.
    if (status == 429) {
        return DomainOutcome::rateLimited;
    }
    if (status >= 500) {
        return DomainOutcome::http5xx;
    }
    return status >= 400 ? DomainOutcome::http4xx : DomainOutcome::providerResponse;
}

// The same device always gets the same answer for the same sample, with nothing stored. Digest
// bytes 0x12 0x34 give 4660, and 4660 % 100 is 60, so that device takes part from a sample of 61
// upward. Raising the sample therefore keeps the devices already chosen. At 100 or more not even
// an id is needed.
bool isDeviceSampledFor(const QString& deviceId, int sample) {
    if (sample >= 100) {
        return true;
    }
    if (deviceId.isEmpty() || sample <= 0) {
        return false;
    }
    const QByteArray digest = sha256(QByteArray(build::kSamplingLabel) + deviceId.toUtf8());
    const int number = (static_cast<unsigned char>(digest[0]) << 8) | static_cast<unsigned char>(digest[1]);
    return number % 100 < sample;
}

// Identifies the bucket in m_buckets, for example "c3|login|1699999200".
QString TelemetryBucket::key() const {
    return ref + QLatin1Char('|') + kindName(kind) + QLatin1Char('|') + QString::number(hour);
}

qint64 TelemetryBucket::total() const {
    qint64 sum = 0;
    for (qint64 count : counts) {
        sum += count;
    }
    return sum;
}

// Serves both the store and the upload. All nine outcomes are written, zero included, whereas the
// failure minutes appear only when a failure was counted.
OrderedJson TelemetryBucket::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["ref"] = ref.toStdString();
    out["kind"] = kindName(kind).toStdString();
    out["hour"] = hour;
    for (DomainOutcome outcome : kOutcomes) {
        out[domainOutcomeWireName(outcome).toStdString()] = counts.value(outcome, 0);
    }
    OrderedJson latencyJson = OrderedJson::object();
    for (size_t i = 0; i < kLatencyNames.size(); ++i) {
        latencyJson[kLatencyNames[i]] = latency[i];
    }
    out["latency"] = latencyJson;
    if (firstFailureMinute) {
        out["first_failure_minute"] = *firstFailureMinute;
    }
    if (lastFailureMinute) {
        out["last_failure_minute"] = *lastFailureMinute;
    }
    return out;
}

// Reference, kind and hour are required. Other members that are missing or of the wrong type fall
// back to nothing or zero, so a partly damaged bucket still loads.
std::optional<TelemetryBucket> TelemetryBucket::fromJson(const OrderedJson& value) {
    if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string() || !value.contains("ref") ||
        !value["ref"].is_string()) {
        return std::nullopt;
    }
    const auto kind = kindFrom(value["kind"].get<std::string>());
    const auto hour = intMember(value, "hour");
    if (!kind || !hour) {
        return std::nullopt;
    }
    TelemetryBucket bucket;
    bucket.ref = QString::fromStdString(value["ref"].get<std::string>());
    bucket.kind = *kind;
    bucket.hour = *hour;
    for (DomainOutcome outcome : kOutcomes) {
        const auto count = intMember(value, domainOutcomeWireName(outcome).toStdString().c_str());
        // Zero counts are written by toJson but not kept in the map; a negative stored count is
        // ignored.
        if (count && *count > 0) {
            bucket.counts.insert(outcome, *count);
        }
    }
    if (value.contains("latency") && value["latency"].is_object()) {
        for (size_t i = 0; i < kLatencyNames.size(); ++i) {
            bucket.latency[i] = intMember(value["latency"], kLatencyNames[i]).value_or(0);
        }
    }
    if (const auto m = intMember(value, "first_failure_minute")) {
        bucket.firstFailureMinute = static_cast<int>(*m);
    }
    if (const auto m = intMember(value, "last_failure_minute")) {
        bucket.lastFailureMinute = static_cast<int>(*m);
    }
    return bucket;
}

// Adds the figures of another bucket; the caller makes sure that both have the same key.
void TelemetryBucket::merge(const TelemetryBucket& other) {
    for (auto it = other.counts.begin(); it != other.counts.end(); ++it) {
        counts[it.key()] += it.value();
    }
    for (size_t i = 0; i < latency.size(); ++i) {
        latency[i] += other.latency[i];
    }
    if (other.firstFailureMinute) {
        // Minutes run from 0 to 59, so 60 here and -1 below lose against any real minute. Without
        // an own value the other's is taken; with 12 and 5, the first failure becomes 5.
        firstFailureMinute = std::min(firstFailureMinute.value_or(60), *other.firstFailureMinute);
    }
    if (other.lastFailureMinute) {
        lastFailureMinute = std::max(lastFailureMinute.value_or(-1), *other.lastFailureMinute);
    }
}

// Without a configuration the defaults of TelemetryConfig stand. Sections are read independently,
// so a missing "telemetry" member does not prevent the references from being read.
TelemetryConfig TelemetryConfig::from(const std::optional<OrderedJson>& config) {
    TelemetryConfig result;
    if (!config || !config->is_object()) {
        return result;
    }
    const auto telemetry = config->find("telemetry");
    if (telemetry != config->end() && telemetry->is_object() && telemetry->contains("domains") &&
        (*telemetry)["domains"].is_object()) {
        const OrderedJson& domains = (*telemetry)["domains"];
        // Only the JSON value true switches counting on; 1 or "true" does not.
        result.enabled = domains.contains("enabled") && domains["enabled"] == true;
        // Holds the spacing between five minutes and one day: 60 becomes 300, and a missing value
        // becomes 1800.
        result.uploadEvery = std::clamp<qint64>(intMember(domains, "upload_every_s").value_or(1800), 300, 86400);
        result.sample = static_cast<int>(std::clamp<qint64>(intMember(domains, "sample").value_or(100), 0, 100));
    }
    if (config->contains("api_domain_refs")) {
        result.apiRefs = parseDomainRefs((*config)["api_domain_refs"]);
    }
    if (config->contains("login_servers") && (*config)["login_servers"].is_array()) {
        for (const auto& entry : (*config)["login_servers"]) {
            if (!entry.is_object()) {
                continue;
            }
            if (entry.contains("refs")) {
                const auto refs = parseDomainRefs(entry["refs"]);
                for (auto it = refs.begin(); it != refs.end(); ++it) {
                    result.loginRefs.insert(it.key(), it.value());
                    // loginOrigins receives origins with a reference and, below, those merely
                    // listed as servers. telemetryRef uses it to tell a known login server without
                    // a reference from a foreign one.
                    result.loginOrigins.insert(it.key());
                }
            }
            if (entry.contains("servers") && entry["servers"].is_array()) {
                for (const auto& server : entry["servers"]) {
                    if (!server.is_string()) {
                        continue;
                    }
                    const auto normal = normalizeLoginServer(QString::fromStdString(server.get<std::string>()));
                    if (const auto origin = normal ? telemetryOrigin(*normal) : std::nullopt) {
                        result.loginOrigins.insert(*origin);
                    }
                }
            }
        }
    }
    result.issuedAt = intMember(*config, "issued_at");
    return result;
}

DomainTelemetry::DomainTelemetry(ServiceApiClient* client, ConfigSource config, QObject* parent)
    : QObject(parent), m_client(client), m_configSource(std::move(config)) {}

DomainTelemetry::~DomainTelemetry() = default;

// Parses again only when the serialized configuration differs from the last one. The returned
// reference points to m_config, which a later call may overwrite, so it should not be held across
// a co_await.
const TelemetryConfig& DomainTelemetry::currentConfig() {
    const auto config = m_configSource ? m_configSource() : std::nullopt;
    std::string text = config ? config->dump() : std::string();
    if (text != m_configText) {
        m_configText = std::move(text);
        m_config = TelemetryConfig::from(config);
    }
    return m_config;
}

// Counting stays off while the configuration carries the issued_at kept in m_disabledFor; one with
// another issued_at switches it on again.
bool DomainTelemetry::telemetryEnabled() {
    const auto& config = currentConfig();
    return config.enabled && !(m_disabledFor && config.issuedAt == m_disabledFor);
}

// Without a client or credentials the id is empty, so the device takes part only when the sample
// is 100.
bool DomainTelemetry::isDeviceSampled(int sample) const {
    const QString id = m_client && m_client->credentials() ? m_client->credentials()->deviceId : QString();
    return isDeviceSampledFor(id, sample);
}

// An api origin without a reference is counted as "unlisted". For login and stream, an origin that
// is not a configured login server gives none and is not counted at all. The origin itself is
// never put into a bucket.
std::optional<QString> DomainTelemetry::telemetryRef(DomainKind kind, const QString& origin) {
    const auto normal = telemetryOrigin(origin);
    if (!normal) {
        return std::nullopt;
    }
    const auto& config = currentConfig();
    if (kind == DomainKind::api) {
        return config.apiRefs.value(*normal, QStringLiteral("unlisted"));
    }
    if (!config.loginOrigins.contains(*normal)) {
        return std::nullopt;
    }
    return config.loginRefs.value(*normal, QStringLiteral("unlisted"));
}

void DomainTelemetry::recordDomainOutcome(DomainKind kind, const QString& origin, DomainOutcome outcome,
                                          Millis elapsed) {
    try {
        if (!telemetryEnabled() || !isDeviceSampled(currentConfig().sample)) {
            return;
        }
        const auto ref = telemetryRef(kind, origin);
        if (!ref) {
            return;
        }
        const QDateTime now = appClock().now().toUTC();
        TelemetryBucket probe;
        probe.ref = *ref;
        probe.kind = kind;
        // Integer division cuts to the start of the hour: 1700001234 becomes 1699999200, and the
        // minute taken below is 33.
        probe.hour = now.toSecsSinceEpoch() / 3600 * 3600;
        const int minute = now.time().minute();
        // operator[] inserts an empty bucket for a new key. telemetryRef never gives an empty
        // reference, so an empty ref marks a bucket that still has to be filled from the probe.
        TelemetryBucket& bucket = m_buckets[probe.key()];
        if (bucket.ref.isEmpty()) {
            bucket = probe;
        }
        // A full bucket drops further samples for its hour, and nothing is marked dirty or
        // scheduled for them.
        if (bucket.total() >= kMaxSamples) {
            return;
        }
        // A negative duration counts as 0. The limits are exclusive: 299 ms falls in the first
        // class, 300 ms in the second and 3000 ms in the last.
        const qint64 ms = std::max<qint64>(0, elapsed.count());
        bucket.counts[outcome] += 1;
        bucket.latency[ms < 300 ? 0 : ms < 1000 ? 1 : ms < 3000 ? 2 : 3] += 1;
        if (outcome != DomainOutcome::ok) {
            // Failures at minutes 12, 25 and 40 leave 12 as the first and 40 as the last.
            bucket.firstFailureMinute = std::min(bucket.firstFailureMinute.value_or(minute), minute);
            bucket.lastFailureMinute = std::max(bucket.lastFailureMinute.value_or(minute), minute);
        }
        // May erase buckets, so the reference bucket must not be used after this call.
        pruneBuckets();
        markDirty();
        scheduleUpload();
    } catch (...) {
        // A statistic that cannot be counted never disturbs the request it describes.
        logDroppedFailure(QStringLiteral("Domain outcome not counted"));
    }
}

void DomainTelemetry::recordLoginOutcome(const QString& server, const QString& code, qint64 ms) {
    if (const auto outcome = loginCodeOutcome(code)) {
        recordDomainOutcome(DomainKind::login, server, *outcome, Millis(ms));
    }
}

// Counts only "ok", "connect_failed" and outcomes beginning with "dns_"; others, and a host given
// as "-", are ignored. The parts are joined into an origin, which telemetryRef then accepts only
// if it belongs to a configured login server.
void DomainTelemetry::recordStreamOutcome(const QString& kind, const QString& host, int port, const QString& outcome,
                                          qint64 ms) {
    std::optional<DomainOutcome> mapped;
    if (outcome == QLatin1String("ok")) {
        mapped = DomainOutcome::ok;
    } else if (outcome == QLatin1String("connect_failed")) {
        mapped = DomainOutcome::connect;
    } else if (outcome.startsWith(QLatin1String("dns_"))) {
        mapped = DomainOutcome::dns;
    }
    if (!mapped || host == QLatin1String("-")) {
        return;
    }
    // The kind "connect" is counted under an https origin and all other kinds under http. The
    // scheme matters because it is part of the origin that is looked up.
    const QString scheme = kind == QLatin1String("connect") ? QStringLiteral("https") : QStringLiteral("http");
    recordDomainOutcome(DomainKind::stream,
                        scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port), *mapped,
                        Millis(ms));
}

void DomainTelemetry::recordConnection(const ConnectionLogEntry& entry) {
    recordStreamOutcome(entry.kind, entry.host, entry.port, entry.outcome, entry.ms);
}

// Drops buckets past the window first, then the oldest hours one at a time until 240 remain.
void DomainTelemetry::pruneBuckets() {
    const qint64 cutoff = nowSeconds() - kWindowSeconds;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // erase returns the next element, so the iterator stays usable while the map shrinks.
        it = it->hour + 3600 <= cutoff ? m_buckets.erase(it) : std::next(it);
    }
    while (m_buckets.size() > kMaxBuckets) {
        auto oldest = std::min_element(m_buckets.begin(), m_buckets.end(),
                                       [](const auto& a, const auto& b) { return a.hour < b.hour; });
        m_buckets.erase(oldest);
    }
}

void DomainTelemetry::markDirty() {
    m_dirty = true;
    // A running timer is not restarted, so steady traffic cannot keep putting off the save, and
    // many changes within 15 seconds share one write.
    if (!m_saveTimer || !m_saveTimer->isActive()) {
        QPointer self(this);
        m_saveTimer = appClock().after(Millis(15000), [self] {
            if (self) {
                startDetached(self->saveTelemetry());
            }
        });
    }
}

// Keeps at most one active timer. Without a known due time the first attempt comes after 60
// seconds; with one, the timer waits until then, or not at all when it has passed.
void DomainTelemetry::scheduleUpload() {
    if (m_uploadTimer && m_uploadTimer->isActive()) {
        return;
    }
    const qint64 now = appClock().now().toMSecsSinceEpoch();
    const qint64 delay = m_nextUploadAt ? std::max<qint64>(0, *m_nextUploadAt - now) : 60000;
    QPointer self(this);
    m_uploadTimer = appClock().after(Millis(delay), [self] {
        if (!self) {
            return;
        }
        // The pointer is passed as a parameter because a coroutine keeps its parameters in its
        // frame, while captures would vanish with the temporary lambda at the first suspension.
        startDetached([](QPointer<DomainTelemetry> self) -> QCoro::Task<> {
            const TelemetryUpload result = co_await self->uploadTelemetry();
            if (!self) {
                co_return;
            }
            // After "off", "disabled" or "nothing" no new timer is set here; the next counted
            // outcome schedules one.
            const bool again = result == TelemetryUpload::sent || result == TelemetryUpload::failed ||
                               result == TelemetryUpload::notDue || result == TelemetryUpload::refused;
            if (again && (!self->m_buckets.isEmpty() || self->m_pendingKey)) {
                // Removes the timer that has just fired, so that scheduleUpload does not take it
                // for one still running.
                self->m_uploadTimer.reset();
                self->scheduleUpload();
            }
        }(self));
    });
}

QCoro::Task<TelemetryUpload> DomainTelemetry::uploadTelemetry() {
    if (m_uploading) {
        co_return TelemetryUpload::nothing;
    }
    QPointer self(this);
    // The stored state has to be in place first: it may hold a frozen batch to repeat and a due
    // time set by an earlier run, which the check below respects.
    co_await loadTelemetry();
    if (!self) {
        co_return TelemetryUpload::failed;
    }
    if (!telemetryEnabled() || !isDeviceSampled(currentConfig().sample) || !m_client || !m_client->credentials()) {
        co_return TelemetryUpload::off;
    }
    if (m_nextUploadAt && appClock().now().toMSecsSinceEpoch() < *m_nextUploadAt) {
        co_return TelemetryUpload::notDue;
    }
    m_uploading = true;
    TelemetryUpload result = TelemetryUpload::failed;
    try {
        result = co_await runUpload();
    } catch (...) {
        result = TelemetryUpload::failed;
    }
    // Runs after a failure as well, because the exception was caught above; left set, the flag
    // would make all later calls return "nothing".
    if (self) {
        m_uploading = false;
    }
    co_return result;
}

// Sends the frozen batch, or freezes a new one when there is none, and stores the state after the
// answer.
QCoro::Task<TelemetryUpload> DomainTelemetry::runUpload() {
    QPointer self(this);
    const qint64 cutoff = nowSeconds() - kWindowSeconds;
    // A frozen batch is given up only when it is empty or all of its hours have left the window;
    // one bucket still inside keeps the whole batch, since its content must not change under its
    // key.
    if (m_pendingKey &&
        (m_pending.isEmpty() || std::all_of(m_pending.begin(), m_pending.end(),
                                            [cutoff](const auto& b) { return b.hour + 3600 <= cutoff; }))) {
        m_pendingKey.reset();
        m_pending.clear();
    }
    if (!m_pendingKey) {
        if (m_buckets.isEmpty()) {
            co_return TelemetryUpload::nothing;
        }
        QList<TelemetryBucket> all = m_buckets.values();
        // Oldest hours go first, up to 100 buckets; with 130, the 30 newest wait for the next
        // upload.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.hour < b.hour; });
        m_pending = all.mid(0, kBatchBuckets);
        for (const auto& bucket : m_pending) {
            // Moved and not copied, so nothing is sent twice. Later samples of the same hour start
            // a new bucket with the same key.
            m_buckets.remove(bucket.key());
        }
        m_pendingKey = generateUuid();
        m_dirty = true;
        // Saved before the request, so that a program ended in between repeats the same batch with
        // the same idempotency key. Setting m_dirty first is needed, as saveTelemetry otherwise
        // returns at once.
        co_await saveTelemetry();
        if (!self) {
            co_return TelemetryUpload::failed;
        }
    }
    OrderedJson list = OrderedJson::array();
    for (const auto& bucket : m_pending) {
        list.push_back(bucket.toJson());
    }
    ApiRequestOptions options;
    options.body = OrderedJson{{"buckets", list}};
    options.idempotencyKey = m_pendingKey;
    const ApiResponse response =
        co_await m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/telemetry/domains"), options);
    if (!self) {
        co_return TelemetryUpload::failed;
    }
    const TelemetryUpload result = handleUploadResult(response);
    m_dirty = true;
    co_await saveTelemetry();
    co_return result;
}

// Decides from the status what happens to the batch and when the next attempt may come. Sent,
// refused and disabled drop the batch; any other answer keeps it for a repeat with the same key.
TelemetryUpload DomainTelemetry::handleUploadResult(const ApiResponse& response) {
    const auto& config = currentConfig();
    const qint64 now = appClock().now().toMSecsSinceEpoch();
    const auto dropPending = [this] {
        m_pendingKey.reset();
        m_pending.clear();
    };
    if (response.ok()) {
        dropPending();
        m_failures = 0;
        m_nextUploadAt = now + config.uploadEvery * 1000;
        return TelemetryUpload::sent;
    }
    // The content itself was refused, so repeating it would not help. The batch is dropped and the
    // normal spacing applies, without counting a failure.
    if (response.status == 400 || response.status == 413 || response.status == 422) {
        dropPending();
        m_nextUploadAt = now + config.uploadEvery * 1000;
        return TelemetryUpload::refused;
    }
    // The service does not offer the endpoint: waiting buckets are discarded too, and
    // telemetryEnabled stays false for the configuration noted here.
    if (response.status == 404 || response.status == 410) {
        dropPending();
        m_buckets.clear();
        m_disabledFor = config.issuedAt;
        return TelemetryUpload::disabled;
    }
    const int n = m_failures++;
    // Doubles the wait with each failure up to the normal spacing: with 1800 seconds the steps are
    // 60, 120, 240, 480, 960 and then 1800. Limiting the shift to 10 keeps a large failure count
    // from overflowing.
    qint64 delay = std::min<qint64>(config.uploadEvery, 60LL << std::min(n, 10));
    auto retry = retryAfterHeaderFirst(response);
    if (retry) {
        // The server's own wait is honoured up to one day, and the longer of the two waits wins:
        // 240 against 600 gives 600.
        retry = std::min<qint64>(*retry, 86400);
        delay = std::max(delay, *retry);
    }
    m_nextUploadAt = now + delay * 1000;
    return TelemetryUpload::failed;
}

QCoro::Task<> DomainTelemetry::saveTelemetry() {
    if (!m_dirty) {
        co_return;
    }
    // Cleared before the write, so a change that arrives while the write is pending marks the
    // state dirty again and is not lost.
    m_dirty = false;
    OrderedJson stored = OrderedJson::object();
    stored["buckets"] = OrderedJson::array();
    for (const auto& bucket : m_buckets) {
        stored["buckets"].push_back(bucket.toJson());
    }
    // The batch is stored apart from the open buckets, together with its key; mixed in with them,
    // it could not be repeated unchanged.
    if (m_pendingKey) {
        OrderedJson frozen = OrderedJson::object();
        frozen["key"] = m_pendingKey->toStdString();
        frozen["buckets"] = OrderedJson::array();
        for (const auto& bucket : m_pending) {
            frozen["buckets"].push_back(bucket.toJson());
        }
        stored["frozen"] = frozen;
    }
    if (m_nextUploadAt) {
        stored["next"] = *m_nextUploadAt;
    }
    stored["failures"] = m_failures;
    if (m_disabledFor) {
        stored["disabled_for"] = *m_disabledFor;
    }
    QPointer self(this);
    try {
        co_await m_store.writeStoredString(kStorageKey, QString::fromStdString(stored.dump()));
    } catch (...) {
        // A failed write does not reach the caller. The flag is set again, so the next call of
        // saveTelemetry tries once more.
        if (self) {
            m_dirty = true;
        }
    }
}

QCoro::Task<> DomainTelemetry::loadTelemetry() {
    if (m_loaded) {
        co_return;
    }
    QPointer self(this);
    // Callers that arrive during the read wait for the same one, so the stored counts are not
    // added twice.
    co_await m_load.join([self]() -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        std::optional<QString> text;
        try {
            text = co_await self->m_store.readStoredString(kStorageKey);
        } catch (...) {
            // Counting starts afresh; the figures are statistics only.
            logDroppedFailure(QStringLiteral("Domain telemetry not read"));
        }
        if (!self) {
            co_return false;
        }
        // Set even when the read failed, so it is not tried again by this object.
        self->m_loaded = true;
        if (!text) {
            co_return true;
        }
        const OrderedJson stored = OrderedJson::parse(text->toStdString(), nullptr, false);
        if (!stored.is_object()) {
            co_return true;
        }
        if (stored.contains("buckets") && stored["buckets"].is_array()) {
            for (const auto& value : stored["buckets"]) {
                if (const auto bucket = TelemetryBucket::fromJson(value)) {
                    // Outcomes may have been counted before the read finished. A bucket that
                    // already exists is merged with the stored one, so neither side's counts are
                    // lost.
                    TelemetryBucket& target = self->m_buckets[bucket->key()];
                    if (target.ref.isEmpty()) {
                        target = *bucket;
                    } else {
                        target.merge(*bucket);
                    }
                }
            }
        }
        // A batch frozen in this run takes precedence; the stored one is taken over only when
        // there is no key yet.
        const auto frozen = stored.find("frozen");
        if (frozen != stored.end() && frozen->is_object() && frozen->contains("key") && (*frozen)["key"].is_string() &&
            !self->m_pendingKey) {
            self->m_pendingKey = QString::fromStdString((*frozen)["key"].get<std::string>());
            if (frozen->contains("buckets") && (*frozen)["buckets"].is_array()) {
                for (const auto& value : (*frozen)["buckets"]) {
                    if (const auto bucket = TelemetryBucket::fromJson(value)) {
                        self->m_pending.append(*bucket);
                    }
                }
            }
        }
        self->m_nextUploadAt = intMember(stored, "next");
        self->m_failures = static_cast<int>(intMember(stored, "failures").value_or(0));
        self->m_disabledFor = intMember(stored, "disabled_for");
        // Stored hours may have left the window while the program was not running.
        self->pruneBuckets();
        // Leftovers of an earlier run are sent even if no new outcome is counted.
        if (!self->m_buckets.isEmpty() || self->m_pendingKey) {
            self->scheduleUpload();
        }
        co_return true;
    });
}

} // namespace kvio

#include "moc_domain_telemetry.cpp"
