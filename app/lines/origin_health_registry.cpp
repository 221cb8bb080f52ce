/*
 * Remembers for each line which of its servers failed, which are cooling down and which answered
 * last, and turns that into the order in which to try them. ensureHealthLoaded brings the stored
 * set into memory, setLineOrigins names the current servers, orderOrigins picks, and
 * recordOriginOutcome feeds the result back and tells whether saving is worthwhile. The load has
 * to finish first: orderOrigins and recordOriginOutcome create a set in memory, and a stored one
 * is then ignored. Rate-limit deadlines are held per provider host, in memory only, and
 * orderOrigins does not consult them, so a caller asks providerRateLimitRemaining separately.
 */
#include "lines/origin_health_registry.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
using std::chrono::milliseconds;

// The format number that parseStoredSet checks is the "v" field inside the JSON, not the one in
// this prefix.
const QString kStorePrefix = QStringLiteral("kvio_origin_health_v1:");
constexpr milliseconds kStorageLimit{2000};
constexpr milliseconds kFirstCooldown{30000};
constexpr milliseconds kLongestCooldown{600000};
constexpr milliseconds kDefaultRateLimit{30000};

QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

// JSON numbers arrive as doubles. Below 9.0e15, which is under 2^53, a double still holds each
// integer exactly, so the later cast to qint64 loses nothing.
bool isWholeNumber(const QJsonValue& v) {
    return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble() && std::fabs(v.toDouble()) < 9.0e15;
}

std::exception_ptr storageTimeout() {
    return std::make_exception_ptr(std::runtime_error("origin health storage timed out"));
}

// A stored set, or nullopt for a value that cannot be read at all.
std::optional<OriginHealthSet> parseStoredSet(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    OriginHealthSet set;
    const QJsonObject object = doc.object();
    // Readable JSON of another shape or format number gives an empty set, not nullopt:
    // ensureHealthLoaded then installs that empty set, whereas nullopt leaves the line without
    // one.
    if (!doc.isObject() || object.value(QLatin1String("v")) != QJsonValue(2)) {
        return set;
    }
    if (object.value(QLatin1String("s")).isString()) {
        set.selectedOriginId = object.value(QLatin1String("s")).toString();
    }
    // A key of any other form is skipped on its own; the rest of the set is still used.
    static const QRegularExpression idForm(QStringLiteral("^[0-9a-f]{12}$"));
    const QJsonObject origins = object.value(QLatin1String("o")).toObject();
    for (auto it = origins.begin(); it != origins.end(); ++it) {
        if (!idForm.match(it.key()).hasMatch()) {
            continue;
        }
        OriginHealthRecord record;
        const QJsonObject r = it->toObject();
        const QJsonValue f = r.value(QLatin1String("f"));
        record.failures = isWholeNumber(f) && f.toDouble() >= 1 ? int(f.toDouble()) : 0;
        const QJsonValue u = r.value(QLatin1String("u"));
        if (isWholeNumber(u)) {
            const QDateTime until = QDateTime::fromMSecsSinceEpoch(qint64(u.toDouble()));
            // The number check alone would admit years far beyond 9999. One such date rejects the
            // whole set, not just its record.
            if (!until.isValid() || until.date().year() > 9999) {
                return std::nullopt;
            }
            record.coolingUntil = until;
        }
        const QJsonValue c = r.value(QLatin1String("c"));
        // Zero or less is dropped because the next cooldown is twice this value and would never
        // grow from zero.
        if (isWholeNumber(c) && c.toDouble() > 0) {
            record.lastCooldown = milliseconds(qint64(c.toDouble()));
        }
        set.records.insert(it.key(), record);
    }
    return set;
}
} // namespace

// The result becomes part of the storage key, so changing the text hashed or the length kept
// leaves sets stored earlier unfound.
QString hexDigest16(const QString& text) {
    return sha256Hex(text.toUtf8()).left(16);
}

// Only the host of the address counts; scheme, port and path do not. The line key adds the user
// name exactly as written, while the provider key leaves it out, so all users of one host share a
// rate limit. An address that yields no host is keyed with an empty one.
LineOriginKey lineOriginKeyFor(const QString& serverUrl, const QString& username) {
    const QUrl url(serverUrl.trimmed());
    const QString host = url.isValid() ? url.host().toLower() : QString();
    return {hexDigest16(host + QLatin1Char('|') + username), hexDigest16(QStringLiteral("provider|") + host)};
}

// Letter case, outer spaces and trailing slashes do not change the id, so a server keeps its
// health record when its address is merely spelled differently.
QString originId(const QString& address) {
    return sha256Hex((QStringLiteral("origin|") + withoutTrailingSlashes(address.trimmed().toLower())).toUtf8())
        .left(12);
}

QStringList cleanOriginList(const QStringList& addresses) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& address : addresses) {
        const QString cleaned = withoutTrailingSlashes(address.trimmed());
        // Duplicates are found without regard to case, but the first spelling and its position are
        // the ones kept.
        if (cleaned.isEmpty() || seen.contains(cleaned.toLower())) {
            continue;
        }
        seen.insert(cleaned.toLower());
        out.push_back(cleaned);
    }
    return out;
}

QStringList buildOriginCandidates(const std::optional<QString>& preferred, const QStringList& servers) {
    QStringList list;
    QSet<QString> keys;
    const auto add = [&](const QString& address) {
        const QString stripped = stripPlayerApiPath(address);
        // Only accepted entries count towards the 6, so empty and duplicate addresses use up no
        // place. With a preferred origin and seven other distinct servers, the result is the
        // preferred one and the first five.
        if (stripped.isEmpty() || list.size() >= 6) {
            return;
        }
        const QString key = canonicalOriginKey(stripped);
        if (keys.contains(key)) {
            return;
        }
        keys.insert(key);
        list.push_back(stripped);
    };
    if (preferred) {
        // A preferred origin that cannot be normalised is left out, and the declared servers then
        // stand alone.
        if (auto normalized = normalizeOrigin(*preferred)) {
            add(*normalized);
        }
    }
    for (const QString& server : servers) {
        add(server);
    }
    return list;
}

OriginHealthRegistry& OriginHealthRegistry::instance() {
    // Never deleted, so code that still runs while the program shuts down finds it alive.
    static OriginHealthRegistry* registry = new OriginHealthRegistry;
    return *registry;
}

// Creates the set when there is none. The reference points into a QHash and may dangle once
// another line's set is inserted, so do not hold it across a co_await.
OriginHealthSet& OriginHealthRegistry::healthSetFor(const QString& lineKey) {
    return m_sets[lineKey];
}

OriginHealthRecord& OriginHealthRegistry::healthRecordFor(const QString& lineKey, const QString& origin) {
    return healthSetFor(lineKey).records[originId(origin)];
}

// Looks without creating, unlike healthSetFor, and gives null for a line that has no set yet. The
// pointer is good only until m_sets changes.
const OriginHealthSet* OriginHealthRegistry::healthSet(const QString& lineKey) const {
    auto it = m_sets.constFind(lineKey);
    return it == m_sets.constEnd() ? nullptr : &*it;
}

void OriginHealthRegistry::selectOrigin(const QString& lineKey, const QString& id) {
    healthSetFor(lineKey).selectedOriginId = id;
}

void OriginHealthRegistry::setLineOrigins(const QString& lineKey, const QStringList& origins) {
    const QStringList cleaned = cleanOriginList(origins);
    // An empty list leaves the previous servers in place; storedForm would otherwise filter out
    // every record at the next save.
    if (!cleaned.isEmpty()) {
        m_origins.insert(lineKey, cleaned);
    }
}

QStringList OriginHealthRegistry::lineOrigins(const QString& lineKey) const {
    return m_origins.value(lineKey);
}

// Returns indexes into origins, not addresses. With three servers, the second cooling and the
// third selected, the result is {2, 0}: the selected one moves to the front and the others keep
// their order.
QList<int> OriginHealthRegistry::orderOrigins(const LineOriginKey& key, const QStringList& origins) {
    const QDateTime now = appClock().now();
    QList<int> free;
    for (int i = 0; i < origins.size(); ++i) {
        const OriginHealthRecord& record = healthRecordFor(key.lineKey, origins.at(i));
        // A cooldown that ends exactly now counts as over.
        if (!record.coolingUntil || !(*record.coolingUntil > now)) {
            free.push_back(i);
        }
    }
    if (!free.isEmpty()) {
        const auto& selected = healthSetFor(key.lineKey).selectedOriginId;
        if (selected) {
            for (int n = 0; n < free.size(); ++n) {
                if (originId(origins.at(free.at(n))) == *selected) {
                    if (n > 0) {
                        free.move(n, 0);
                    }
                    break;
                }
            }
        }
        return free;
    }
    if (origins.isEmpty()) {
        return {};
    }
    // Every server is cooling, so one is still offered: the one free soonest, the earlier on a
    // tie. With 40, 10 and 25 seconds left the result is {1}. The first loop created each record
    // and found its coolingUntil set, which makes the dereferences below valid.
    int best = 0;
    for (int i = 1; i < origins.size(); ++i) {
        if (*healthRecordFor(key.lineKey, origins.at(i)).coolingUntil <
            *healthRecordFor(key.lineKey, origins.at(best)).coolingUntil) {
            best = i;
        }
    }
    return {best};
}

// The result says whether anything that gets stored has changed, not whether the attempt
// succeeded.
bool OriginHealthRegistry::recordOriginOutcome(const LineOriginKey& key, const QString& origin,
                                               const OriginOutcome& outcome) {
    const QDateTime now = appClock().now();
    OriginHealthSet& set = healthSetFor(key.lineKey);
    const QString id = originId(origin);
    const bool isSelected = set.selectedOriginId == id;
    switch (outcome.kind) {
    case AttemptKind::ok:
    case AttemptKind::account: {
        OriginHealthRecord& record = set.records[id];
        const bool changed = !record.isEmpty() || !isSelected;
        // Clearing the record also drops lastCooldown, so a later run of failures starts again at
        // 30 seconds.
        record = {};
        set.selectedOriginId = id;
        return changed;
    }
    // Returns false because the deadline is not part of the stored set. A new answer replaces the
    // old deadline, even with an earlier one.
    case AttemptKind::rateLimited:
        m_providerDeadlines.insert(key.providerKey,
                                   now.addMSecs(outcome.retryAfter.value_or(kDefaultRateLimit).count()));
        return false;
    // The server loses its selection but gets no failure and no cooldown.
    case AttemptKind::intercepted:
        if (isSelected) {
            set.selectedOriginId.reset();
            return true;
        }
        return false;
    case AttemptKind::cancelled:
        return false;
    case AttemptKind::temporary:
    case AttemptKind::transport: {
        bool changed = false;
        if (isSelected) {
            set.selectedOriginId.reset();
            changed = true;
        }
        OriginHealthRecord& record = set.records[id];
        // A failure during a cooldown neither counts nor extends it. This also covers the server
        // orderOrigins offers when all are cooling.
        if (record.coolingUntil && *record.coolingUntil > now) {
            return changed;
        }
        ++record.failures;
        // The first failure is only noted; the second starts a cooldown. Once a cooldown has run
        // out, coolingUntil remains set in the past, so a single further failure is enough for the
        // next one.
        if (!record.coolingUntil && record.failures < 2) {
            return true;
        }
        // Without a success in between, successive cooldowns last 30, 60, 120, 240, 480 and then
        // 600 seconds, where the limit holds them.
        const milliseconds cooldown =
            record.lastCooldown ? std::min(*record.lastCooldown * 2, kLongestCooldown) : kFirstCooldown;
        record.lastCooldown = cooldown;
        record.coolingUntil = now.addMSecs(cooldown.count());
        record.failures = 0;
        return true;
    }
    }
    return false;
}

std::optional<milliseconds> OriginHealthRegistry::providerRateLimitRemaining(const LineOriginKey& key) {
    auto it = m_providerDeadlines.find(key.providerKey);
    if (it == m_providerDeadlines.end()) {
        return std::nullopt;
    }
    const qint64 left = appClock().now().msecsTo(*it);
    // An expired deadline is removed when it is asked for; nothing else clears it outside a test
    // reset.
    if (left <= 0) {
        m_providerDeadlines.erase(it);
        return std::nullopt;
    }
    return milliseconds(left);
}

// A missing value, a failed read and a timeout after 2 seconds all give nullopt, so storage
// trouble looks like a line without history. Memory is not touched here.
QCoro::Task<std::optional<OriginHealthSet>> OriginHealthRegistry::loadOriginHealth(QString lineKey) {
    try {
        auto text = co_await withTimeout<std::optional<QString>>(m_store.readStoredString(kStorePrefix + lineKey),
                                                                 kStorageLimit, storageTimeout);
        if (!text) {
            co_return std::nullopt;
        }
        co_return parseStoredSet(*text);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> OriginHealthRegistry::ensureHealthLoaded(QString lineKey) {
    if (m_loaded.value(lineKey)) {
        co_return;
    }
    auto& load = m_loads[lineKey];
    if (!load) {
        load = std::make_shared<SharedTask<void>>();
    }
    // The copy keeps the task alive during the wait, when the entry in m_loads may move or be
    // cleared.
    auto shared = load;
    co_await shared->join([this, lineKey]() -> QCoro::Task<> {
        auto stored = co_await loadOriginHealth(lineKey);
        // A set made in memory meanwhile wins over the stored one.
        if (stored && !m_sets.contains(lineKey)) {
            m_sets.insert(lineKey, *stored);
        }
        // Set even when nothing could be read, so a failed load is not tried again.
        m_loaded.insert(lineKey, true);
    });
}

// Writes only what belongs to the servers last given to setLineOrigins. Records of servers no
// longer on the line stay in memory but vanish from storage at the next save; with no servers set,
// neither records nor a selection are written.
QString OriginHealthRegistry::storedForm(const QString& lineKey) const {
    const OriginHealthSet set = m_sets.value(lineKey);
    QSet<QString> current;
    for (const QString& origin : m_origins.value(lineKey)) {
        current.insert(originId(origin));
    }
    QJsonObject object{{QStringLiteral("v"), 2}};
    if (set.selectedOriginId && current.contains(*set.selectedOriginId)) {
        object.insert(QStringLiteral("s"), *set.selectedOriginId);
    }
    QJsonObject origins;
    for (auto it = set.records.cbegin(); it != set.records.cend(); ++it) {
        // Empty records are omitted, since a server without a record is treated the same when read
        // back.
        if (!current.contains(it.key()) || it->isEmpty()) {
            continue;
        }
        QJsonObject record;
        if (it->failures > 0) {
            record.insert(QStringLiteral("f"), it->failures);
        }
        if (it->coolingUntil) {
            record.insert(QStringLiteral("u"), double(it->coolingUntil->toMSecsSinceEpoch()));
        }
        if (it->lastCooldown) {
            record.insert(QStringLiteral("c"), double(it->lastCooldown->count()));
        }
        origins.insert(it.key(), record);
    }
    object.insert(QStringLiteral("o"), origins);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<> OriginHealthRegistry::saveOriginHealth(QString lineKey) {
    // One queue per line keeps its writes in order, so an older state cannot be written over a
    // newer one.
    auto& chain = m_saveChains[lineKey];
    if (!chain) {
        chain = std::make_shared<SerialQueue>();
    }
    auto queue = chain;
    try {
        co_await queue->enqueue<void>([this, lineKey]() -> QCoro::Task<> {
            // The state is taken when the write runs, so a burst of saves writes the latest.
            co_await withTimeout<void>(m_store.writeStoredString(kStorePrefix + lineKey, storedForm(lineKey)),
                                       kStorageLimit, storageTimeout);
        });
    } catch (...) {
        // A lost save costs only health that the next outcome rebuilds.
    }
}

QCoro::Task<> OriginHealthRegistry::recordAndSaveOutcome(LineOriginKey key, QString origin, OriginOutcome outcome) {
    // Repeated success of the selected server, with an empty record, changes nothing and so causes
    // no write.
    if (recordOriginOutcome(key, origin, outcome)) {
        co_await saveOriginHealth(key.lineKey);
    }
}

QCoro::Task<> OriginHealthRegistry::clearSelectedOrigin(QString lineKey, QStringList origins) {
    co_await ensureHealthLoaded(lineKey);
    // Must come before the save, because storedForm filters by this list.
    setLineOrigins(lineKey, origins);
    OriginHealthSet& set = healthSetFor(lineKey);
    if (set.selectedOriginId) {
        set.selectedOriginId.reset();
        co_await saveOriginHealth(lineKey);
    }
}

QCoro::Task<> OriginHealthRegistry::sleep(milliseconds delay) {
    // Waits on the same clock that cooldowns and deadlines are measured with.
    co_await appClock().sleep(delay);
}

int OriginHealthRegistry::randomBetween(int low, int high) {
    if (m_random) {
        // Both ends are included, and a replaced source is held to the same range. low must not
        // exceed high.
        return std::clamp(m_random(low, high), low, high);
    }
    return std::uniform_int_distribution<int>(low, high)(m_generator);
}

// Stored values are left alone; with m_loaded cleared, the next ensureHealthLoaded reads them
// again.
void OriginHealthRegistry::resetForTests() {
    m_random = nullptr;
    m_sets.clear();
    m_loads.clear();
    m_loaded.clear();
    m_origins.clear();
    m_providerDeadlines.clear();
    m_saveChains.clear();
}

} // namespace kvio
