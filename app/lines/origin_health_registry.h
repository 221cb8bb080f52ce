#pragma once

#include "core/key_value_store.h"
#include "core/printable.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace kvio {

enum class AttemptKind { ok, account, rateLimited, temporary, transport, intercepted, cancelled };

// How one attempt on one of a line's servers went.
struct OriginOutcome {
    AttemptKind kind = AttemptKind::ok;
    QString detail;
    std::optional<std::chrono::milliseconds> retryAfter;
    bool operator==(const OriginOutcome& other) const { return kind == other.kind && detail == other.detail; }
};

struct LineOriginKey {
    QString lineKey;
    QString providerKey;
    bool operator==(const LineOriginKey& other) const = default;
};

QString hexDigest16(const QString& text);
LineOriginKey lineOriginKeyFor(const QString& serverUrl, const QString& username);
QString originId(const QString& address);
QStringList cleanOriginList(const QStringList& addresses);
// The line's servers to try: the preferred origin (normalised) first, then the
// declared servers, at most 6, duplicates by canonical key left out.
QStringList buildOriginCandidates(const std::optional<QString>& preferred, const QStringList& servers);

struct OriginHealthRecord {
    int failures = 0;
    std::optional<QDateTime> coolingUntil;
    std::optional<std::chrono::milliseconds> lastCooldown;
    bool isEmpty() const { return failures == 0 && !coolingUntil && !lastCooldown; }
};

struct OriginHealthSet {
    std::optional<QString> selectedOriginId;
    QHash<QString, OriginHealthRecord> records;
};

// Per line, how each server fared (failures, cooldowns, the one that answered
// last), and per provider host a rate-limit deadline. Kept in the key-value store.
class OriginHealthRegistry {
public:
    static OriginHealthRegistry& instance();

    void setLineOrigins(const QString& lineKey, const QStringList& origins);
    QStringList lineOrigins(const QString& lineKey) const;
    QCoro::Task<> ensureHealthLoaded(QString lineKey);
    QList<int> orderOrigins(const LineOriginKey& key, const QStringList& origins);
    bool recordOriginOutcome(const LineOriginKey& key, const QString& origin, const OriginOutcome& outcome);
    QCoro::Task<> recordAndSaveOutcome(LineOriginKey key, QString origin, OriginOutcome outcome);
    std::optional<std::chrono::milliseconds> providerRateLimitRemaining(const LineOriginKey& key);
    QCoro::Task<> saveOriginHealth(QString lineKey);
    QCoro::Task<std::optional<OriginHealthSet>> loadOriginHealth(QString lineKey);
    QCoro::Task<> clearSelectedOrigin(QString lineKey, QStringList origins);

    // The waits and the retry delays of the failover runner; tests replace the
    // random source to make a delay known.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);
    int randomBetween(int low, int high);
    void setRandomSource(std::function<int(int low, int high)> source) { m_random = std::move(source); }

    const OriginHealthSet* healthSet(const QString& lineKey) const;
    void selectOrigin(const QString& lineKey, const QString& originId);
    // Forgets everything in memory (a test starting a new run).
    void resetForTests();

private:
    OriginHealthRegistry() = default;
    OriginHealthSet& healthSetFor(const QString& lineKey);
    OriginHealthRecord& healthRecordFor(const QString& lineKey, const QString& origin);
    QString storedForm(const QString& lineKey) const;

    KeyValueStore m_store;
    QHash<QString, OriginHealthSet> m_sets;
    QHash<QString, std::shared_ptr<SharedTask<void>>> m_loads;
    QHash<QString, bool> m_loaded;
    QHash<QString, QStringList> m_origins;
    QHash<QString, QDateTime> m_providerDeadlines;
    QHash<QString, std::shared_ptr<SerialQueue>> m_saveChains;
    std::function<int(int, int)> m_random;
    std::mt19937 m_generator{std::random_device{}()};
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::AttemptKind, ok, account, rateLimited, temporary, transport, intercepted, cancelled)
