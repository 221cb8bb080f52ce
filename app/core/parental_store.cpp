/*
 * Guards categories with a PIN, keeping the PIN hash, the locks and a throttle on wrong guesses in
 * memory and saving each as its own JSON record. Until loadParentalStore has run, no stored PIN is
 * known and no category counts as locked. A right PIN starts a ten-minute grace in which
 * isLockedNow reports categories open and setCategoryLock accepts changes. Setting a new PIN over
 * an old one, or clearing it, passes through the same check and throttle. The coroutines hold a
 * QPointer to the store, because it may be destroyed while they wait, and emit changedSignal only
 * if it still exists.
 */
#include "core/parental_store.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "core/debug_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvio {

namespace {
const QString kPinKey = QStringLiteral("kvio_parental_pin_v1");
const QString kLocksKey = QStringLiteral("kvio_parental_locks_v1");
const QString kThrottleKey = QStringLiteral("kvio_parental_throttle_v1");
// The saved record holds only salt and hash, not the round count, so changing this number makes
// every PIN already stored fail to match.
constexpr int kHashRounds = 20000;
constexpr qint64 kGraceMs = 10 * 60 * 1000;

// This form is also what is saved under kLocksKey; a different one would no longer match locks
// already stored.
QString lockKey(const QString& type, const QString& id) {
    return type + QLatin1Char(':') + id;
}

// Missing text, malformed JSON and JSON that is not an object all give the same empty result, so
// callers fall back to their defaults.
std::optional<QJsonObject> parseObject(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

QJsonObject pinRecordJson(const QString& salt, const QString& hash) {
    QJsonObject object;
    object.insert(QStringLiteral("salt"), salt);
    object.insert(QStringLiteral("hash"), hash);
    return object;
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

bool isFourDigitPin(const QString& pin) {
    // "$" would also match before a final newline.
    return pin.size() == 4 && std::all_of(pin.cbegin(), pin.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Hashes salt, ":" and PIN, then feeds each digest back in with the salt appended, which makes
// every guess cost 20000 SHA-256 runs. The salt goes in as its stored text, not decoded.
QString hashPin(const QString& pin, const QString& salt) {
    const QByteArray saltBytes = salt.toUtf8();
    QByteArray bytes = saltBytes + ':' + pin.toUtf8();
    for (int i = 0; i < kHashRounds; ++i) {
        bytes = sha256(bytes + saltBytes);
    }
    return base64UrlEncode(bytes, true);
}

ParentalStore& ParentalStore::instance() {
    static ParentalStore* store = new ParentalStore;
    return *store;
}

// All three records are read before any member changes, so a store destroyed during the reads is
// never touched. A record that is missing or unreadable leaves the current values of its part as
// they are.
QCoro::Task<> ParentalStore::loadParentalStore() {
    QPointer self(this);
    // Captures nothing and takes the key by value, so the coroutine does not depend on the lambda
    // object or on a caller's string while suspended.
    const auto readRecord = [](QString key) -> QCoro::Task<std::optional<QJsonObject>> {
        // Each record is read on its own: an unreadable one leaves only its own default.
        try {
            co_return parseObject(co_await KeyValueStore().readStoredString(key));
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("Parental record %1 not read: %2").arg(key, QString::fromUtf8(error.what())));
            co_return std::nullopt;
        }
    };
    const auto pin = co_await readRecord(kPinKey);
    const auto locks = co_await readRecord(kLocksKey);
    const auto throttle = co_await readRecord(kThrottleKey);
    if (!self) {
        co_return;
    }
    {
        if (pin) {
            const QJsonValue salt = pin->value(QStringLiteral("salt"));
            const QJsonValue hash = pin->value(QStringLiteral("hash"));
            // Both parts are needed to check a PIN; a record lacking either is ignored.
            if (salt.isString() && hash.isString()) {
                m_pin = PinRecord{salt.toString(), hash.toString()};
            }
        }
    }
    {
        if (locks) {
            m_locks.clear();
            for (auto it = locks->begin(); it != locks->end(); ++it) {
                QSet<QString> keys;
                for (const QJsonValue& v : it->toArray()) {
                    if (v.isString()) {
                        keys.insert(v.toString());
                    }
                }
                // Scopes without locks are not kept, the same rule setCategoryLock follows.
                if (!keys.isEmpty()) {
                    m_locks.insert(it.key(), keys);
                }
            }
        }
    }
    {
        if (throttle) {
            const QJsonValue failures = throttle->value(QStringLiteral("failures"));
            m_failures = failures.isDouble() ? int(std::trunc(failures.toDouble())) : 0;
            const QDateTime until =
                QDateTime::fromString(throttle->value(QStringLiteral("until")).toString(), Qt::ISODateWithMs);
            // A missing or unreadable "until" parses to an invalid date and means no wait.
            m_throttleEnd = until.isValid() ? std::optional<QDateTime>(until) : std::nullopt;
        }
    }
    emit changedSignal();
}

// Without a PIN nothing counts as locked, even if m_locks has entries, since nobody could unlock
// them.
bool ParentalStore::isCategoryLocked(const QString& scope, const QString& type, const QString& id) const {
    return m_pin && m_locks.value(scope).contains(lockKey(type, id));
}

// The unlock time is held in memory only, so a new run starts without a grace. The comparison is
// strict: at exactly 600000 ms the grace is over.
bool ParentalStore::isUnlockGraceActive() const {
    return m_lastUnlockMs && appClock().elapsedMs() - *m_lastUnlockMs < kGraceMs;
}

bool ParentalStore::isLockedNow(const QString& scope, const QString& type, const QString& id) const {
    return isCategoryLocked(scope, type, id) && !isUnlockGraceActive();
}

// Gives the configured locks, regardless of whether a PIN is set or a grace is running.
QSet<QString> ParentalStore::lockedKeys(const QString& scope) const {
    return m_locks.value(scope);
}

// Refused with false unless a PIN is set and was entered within the grace. Memory changes before
// the save, so isCategoryLocked reflects the new lock while the write is still pending.
QCoro::Task<bool> ParentalStore::setCategoryLock(QString scope, QString type, QString id, bool locked) {
    if (!m_pin || !isUnlockGraceActive()) {
        co_return false;
    }
    QSet<QString> keys = m_locks.value(scope);
    if (locked) {
        keys.insert(lockKey(type, id));
    } else {
        keys.remove(lockKey(type, id));
    }
    if (keys.isEmpty()) {
        m_locks.remove(scope);
    } else {
        m_locks.insert(scope, keys);
    }
    QPointer self(this);
    co_await saveLocks();
    if (self) {
        emit changedSignal();
    }
    co_return true;
}

QCoro::Task<> ParentalStore::saveLocks() {
    QJsonObject object;
    for (auto it = m_locks.cbegin(); it != m_locks.cend(); ++it) {
        QStringList keys(it->cbegin(), it->cend());
        // A QSet has no fixed order; sorting gives the same locks the same saved text.
        keys.sort();
        object.insert(it.key(), QJsonArray::fromStringList(keys));
    }
    co_await m_store.writeStoredString(kLocksKey, compact(object));
}

// The count and the end of the wait are saved so that restarting the program does not give fresh
// guesses.
QCoro::Task<> ParentalStore::saveThrottle() {
    QJsonObject object;
    object.insert(QStringLiteral("failures"), m_failures);
    if (m_throttleEnd) {
        object.insert(QStringLiteral("until"), m_throttleEnd->toString(Qt::ISODateWithMs));
    }
    co_await m_store.writeStoredString(kThrottleKey, compact(object));
}

std::chrono::milliseconds ParentalStore::remainingPinWait() const {
    if (!m_throttleEnd) {
        return std::chrono::milliseconds(0);
    }
    const qint64 left = appClock().now().msecsTo(*m_throttleEnd);
    // A wait that has already ended would be negative and is reported as 0.
    return std::chrono::milliseconds(std::max<qint64>(0, left));
}

QCoro::Task<PinCheck> ParentalStore::verifyParentalPin(QString pin) {
    if (!m_pin) {
        co_return PinCheck::notSet;
    }
    // Tested before hashing: an attempt during the wait is refused even with the right PIN, and
    // neither counts as a failure nor extends the wait.
    if (remainingPinWait().count() > 0) {
        co_return PinCheck::throttled;
    }
    const QString digest = hashPin(pin, m_pin->salt);
    if (constantTimeEquals(digest.toLatin1(), m_pin->hash.toLatin1())) {
        // Success clears the throttle and starts the grace before the save, so the state is
        // already consistent while the write waits.
        m_failures = 0;
        m_throttleEnd.reset();
        m_lastUnlockMs = appClock().elapsedMs();
        QPointer self(this);
        co_await saveThrottle();
        if (self) {
            emit changedSignal();
        }
        co_return PinCheck::ok;
    }
    ++m_failures;
    if (m_failures >= 5) {
        // The fifth failure in a row waits 1 minute, the next ones 2, 4 and 8. From the ninth on
        // the exponent stays at 4, and 16 is capped to 15. The count survives the wait, so one
        // more wrong PIN afterwards starts a longer one.
        const int exponent = std::min(m_failures - 5, 4);
        const int minutes = std::min(1 << exponent, 15);
        m_throttleEnd = appClock().now().addSecs(qint64(minutes) * 60);
    }
    QPointer self(this);
    co_await saveThrottle();
    if (self) {
        emit changedSignal();
    }
    co_return PinCheck::wrong;
}

// With no PIN set, currentPin is ignored. Otherwise the result of the check is returned and the
// old PIN stays unless it was ok. A new PIN that is not four digits throws std::invalid_argument
// before anything changes.
QCoro::Task<PinCheck> ParentalStore::setParentalPin(QString newPin, std::optional<QString> currentPin) {
    if (!isFourDigitPin(newPin)) {
        throw std::invalid_argument("pin");
    }
    QPointer self(this);
    if (m_pin) {
        // A missing current PIN is checked as an empty text and so counts as a wrong attempt.
        const PinCheck check = co_await verifyParentalPin(currentPin.value_or(QString()));
        if (!self || check != PinCheck::ok) {
            co_return check;
        }
    }
    // A fresh salt each time gives the same PIN a different hash when it is set again.
    const QString salt = base64UrlEncode(secureRandomBytes(16), true);
    m_pin = PinRecord{salt, hashPin(newPin, salt)};
    co_await m_store.writeStoredString(kPinKey, compact(pinRecordJson(m_pin->salt, m_pin->hash)));
    if (!self) {
        co_return PinCheck::ok;
    }
    // Setting a PIN also starts the grace, so locks can be chosen at once without entering it
    // again.
    m_lastUnlockMs = appClock().elapsedMs();
    emit changedSignal();
    co_return PinCheck::ok;
}

QCoro::Task<PinCheck> ParentalStore::clearParentalPin(QString pin) {
    QPointer self(this);
    const PinCheck check = co_await verifyParentalPin(pin);
    if (!self || check != PinCheck::ok) {
        co_return check;
    }
    // The locks go with the PIN; otherwise a PIN set later would bring the old ones back into
    // force.
    m_pin.reset();
    m_locks.clear();
    // Copied into the coroutine because the second removal may start after this object, and
    // m_store with it, is gone.
    const KeyValueStore store = m_store;
    co_await store.removeStoredValue(kPinKey);
    co_await store.removeStoredValue(kLocksKey);
    if (!self) {
        co_return check;
    }
    emit changedSignal();
    co_return PinCheck::ok;
}

// Ends the grace early; PIN and locks stay, so locked categories close again at once.
void ParentalStore::forgetUnlock() {
    m_lastUnlockMs.reset();
    emit changedSignal();
}

// Clears memory only: the saved records stay and no signal is emitted.
void ParentalStore::resetForTests() {
    m_pin.reset();
    m_locks.clear();
    m_failures = 0;
    m_throttleEnd.reset();
    m_lastUnlockMs.reset();
}

} // namespace kvio

#include "moc_parental_store.cpp"
