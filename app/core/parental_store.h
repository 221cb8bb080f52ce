#pragma once

#include "core/key_value_store.h"
#include "core/printable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>

#include <chrono>
#include <optional>

namespace kvio {

enum class PinCheck { notSet, ok, throttled, wrong };

bool isFourDigitPin(const QString& pin);
// The iterated, salted digest of a PIN, base64url with padding.
QString hashPin(const QString& pin, const QString& salt);

// The parental PIN (never stored: a random salt and an iterated digest) and the
// locked categories per playlist scope. A right PIN opens a 10-minute grace;
// from the fifth wrong PIN in a row checks are refused for a growing wait.
class ParentalStore : public QObject {
    Q_OBJECT

public:
    static ParentalStore& instance();

    QCoro::Task<> loadParentalStore();

    bool hasPin() const { return m_pin.has_value(); }
    bool isCategoryLocked(const QString& scope, const QString& type, const QString& id) const;
    bool isUnlockGraceActive() const;
    bool isLockedNow(const QString& scope, const QString& type, const QString& id) const;
    QSet<QString> lockedKeys(const QString& scope) const;
    QCoro::Task<bool> setCategoryLock(QString scope, QString type, QString id, bool locked);

    QCoro::Task<PinCheck> verifyParentalPin(QString pin);
    QCoro::Task<PinCheck> setParentalPin(QString newPin, std::optional<QString> currentPin);
    QCoro::Task<PinCheck> clearParentalPin(QString pin);

    std::chrono::milliseconds remainingPinWait() const;
    int failures() const { return m_failures; }
    void forgetUnlock();

    // Forgets everything in memory (a test starting a new run).
    void resetForTests();

signals:
    void changedSignal();

private:
    struct PinRecord {
        QString salt;
        QString hash;
    };

    ParentalStore() = default;
    QCoro::Task<> saveThrottle();
    QCoro::Task<> saveLocks();

    KeyValueStore m_store;
    std::optional<PinRecord> m_pin;
    QMap<QString, QSet<QString>> m_locks;
    int m_failures = 0;
    std::optional<QDateTime> m_throttleEnd;
    std::optional<qint64> m_lastUnlockMs;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PinCheck, notSet, ok, throttled, wrong)
