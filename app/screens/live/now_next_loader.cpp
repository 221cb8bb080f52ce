/*
 * Fetches short programme guides per channel, parses them and keeps them in entries that listeners
 * watch. A request passes a freshness check, enters a bounded queue and is started by a pump that
 * runs from the event loop; the finished fetch fills the entry, frees its slot and pumps again. A
 * generation number separates answers from before a reset from current ones. The free functions
 * parse times, pick the current and following programme and format them.
 */
#include "screens/live/now_next_loader.h"

#include "catalog/guide_model.h"
#include "core/detached.h"

#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kvio {

namespace {

constexpr qint64 kMaxDateMs = 8'640'000'000'000'000LL;

std::optional<qint64> wholeNumberOf(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound lies just under the largest qint64, so the cast below is defined; 1.5 and
        // infinities are refused.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            return qint64(d);
        }
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

// Maps a JSON null to undefined, so callers treat a null field like a missing one.
QJsonValue present(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// With "end" null and "stop" filled in, the value of "stop" is returned.
QJsonValue firstPresent(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = present(object, key);
        if (!value.isUndefined()) {
            return value;
        }
    }
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace

void NowNextEntry::setProgrammes(NowNextProgrammes programmes, bool failed) {
    m_failed = failed;
    // An empty list leaves the minimum here, so the entry counts as outdated at once and only the
    // ten-minute limit in requestNowNext holds back a new request.
    qint64 until = std::numeric_limits<qint64>::min();
    for (const NowNextProgramme& p : programmes) {
        until = std::max(until, p.stop ? p.stop->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
    }
    m_usefulUntil = until;
    // Stored before the signal, so listeners already read the new list.
    m_programmes = std::move(programmes);
    emit changed();
}

QString decodeShortGuideText(const QJsonValue& value) {
    return decodeGuideText(value);
}

std::optional<QDateTime> parseGuideTime(const QJsonValue& timestamp, const QJsonValue& text) {
    // A timestamp of 0 or below, or one that is no whole number, falls through to the date text.
    if (const std::optional<qint64> seconds = wholeNumberOf(timestamp); seconds && *seconds > 0) {
        if (*seconds > kMaxDateMs / 1000) {
            throw std::range_error("guide timestamp beyond the range of dates");
        }
        return QDateTime::fromSecsSinceEpoch(*seconds).toLocalTime();
    }
    if (const std::optional<QDateTime> wall = parseWallClockText(text)) {
        return wall;
    }
    const QDateTime iso = QDateTime::fromString(text.toString().trimmed(), Qt::ISODate);
    return iso.isValid() ? std::optional<QDateTime>(iso.toLocalTime()) : std::nullopt;
}

// A range_error from parseGuideTime passes through, so one such time discards the whole answer;
// runFetch catches it.
NowNextProgrammes parseNowNextListings(const QJsonArray& listings) {
    NowNextProgrammes out;
    out.reserve(listings.size());
    for (const QJsonValue& element : listings) {
        const QJsonObject map = element.toObject();
        NowNextProgramme p;
        p.title = decodeShortGuideText(map.value(QLatin1String("title")));
        p.description = decodeShortGuideText(map.value(QLatin1String("description")));
        p.start = parseGuideTime(present(map, "start_timestamp"), present(map, "start"));
        p.stop = parseGuideTime(present(map, "stop_timestamp"), firstPresent(map, {"end", "stop"}));
        out.append(std::move(p));
    }
    // Two programmes without a start compare as equal and keep their order, which gives the sort
    // the consistent ordering it requires.
    std::stable_sort(out.begin(), out.end(), [](const NowNextProgramme& a, const NowNextProgramme& b) {
        if (!a.start || !b.start) {
            return a.start.has_value() && !b.start.has_value();
        }
        return *a.start < *b.start;
    });
    return out;
}

// Expects the list sorted by start, as parseNowNextListings leaves it.
NowNextPair pickNowNext(const NowNextProgrammes& programmes, const QDateTime& t) {
    NowNextPair pair;
    int nowIndex = -1;
    for (int i = 0; i < programmes.size(); ++i) {
        const NowNextProgramme& p = programmes[i];
        // The stop is exclusive, and without a break the last match wins: at 21:10, 21:00–21:30 is
        // chosen over 20:00–22:00.
        if (p.start && p.stop && *p.start <= t && t < *p.stop) {
            nowIndex = i;
        }
    }
    if (nowIndex >= 0) {
        pair.now = programmes[nowIndex];
    }
    // A match has a stop, so the dereference holds. With 20:00–21:30 on now, a programme starting
    // at 21:00 is passed over and one at 21:30 is next.
    const QDateTime limit = pair.now ? *pair.now->stop : t;
    for (int i = 0; i < programmes.size(); ++i) {
        const NowNextProgramme& p = programmes[i];
        if (i != nowIndex && p.start && *p.start >= limit && *p.start > t) {
            pair.next = p;
            break;
        }
    }
    return pair;
}

double guideProgress(const NowNextProgramme& programme, const QDateTime& t) {
    if (!programme.start || !programme.stop) {
        return 0;
    }
    const qint64 d = programme.start->secsTo(*programme.stop);
    if (d <= 0) {
        return 0;
    }
    // For 20:00–21:30 at 20:45 this is 2700 / 5400 = 0.5; times outside the programme clamp to 0
    // or 1.
    return std::clamp(double(programme.start->secsTo(t)) / double(d), 0.0, 1.0);
}

QString formatGuideClock(const std::optional<QDateTime>& t) {
    return t ? t->toString(QStringLiteral("HH:mm")) : QString();
}

QString guideTimeRange(const NowNextProgramme& programme) {
    return formatGuideClock(programme.start) + QStringLiteral(" \u2013 ") + formatGuideClock(programme.stop);
}

NowNextLoader::NowNextLoader(GuideFetch fetch, Clock* clock, QObject* parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_clock(clock ? *clock : appClock()) {}

NowNextLoader::~NowNextLoader() {
    disposeGuideStripLoader();
}

// Creates the entry on first use, owned by the loader. The pointer lasts until evict or
// releaseEntries deletes it.
NowNextEntry* NowNextLoader::guideEntryFor(const QString& channelId) {
    auto it = m_entries.constFind(channelId);
    if (it != m_entries.constEnd()) {
        return *it;
    }
    auto* entry = new NowNextEntry;
    entry->setParent(this);
    m_entries.insert(channelId, entry);
    // Creation order, from which evict picks the oldest entries first.
    m_order.append(channelId);
    return entry;
}

void NowNextLoader::requestNowNext(const QString& channelId, bool priority) {
    if (channelId.isEmpty() || m_disposed) {
        return;
    }
    NowNextEntry* entry = guideEntryFor(channelId);
    // After the last stop, requests still wait ten minutes from the previous one: asked at 21:25
    // with a stop at 21:30, the next goes out from 21:35. An entry that has had no answer skips
    // both checks.
    if (entry->m_programmes) {
        const qint64 nowMs = wallNowMs();
        if (nowMs <= entry->m_usefulUntil) {
            return;
        }
        if (entry->m_lastRequested && nowMs - entry->m_lastRequestedMs < kFreshFor.count()) {
            return;
        }
    }
    // Set before the pending check, so a channel already waiting can still be moved ahead.
    if (priority) {
        m_priorityId = channelId;
    }
    if (m_pending.contains(channelId)) {
        return;
    }
    m_pending.insert(channelId);
    m_queue.append(channelId);
    // The oldest request gives way, and its pending mark goes with it; otherwise that channel
    // could not be queued again.
    while (m_queue.size() > kMaxQueued) {
        m_pending.remove(m_queue.takeFirst());
    }
    schedulePump();
}

qint64 NowNextLoader::wallNowMs() {
    // Reading the wall clock costs far more than the rest of a request for a
    // fresh entry: it is read again only when a millisecond has passed.
    const qint64 elapsed = m_clock.elapsedMs();
    if (!m_wallNowMs || elapsed != m_wallReadAt) {
        m_wallNowMs = m_clock.now().toMSecsSinceEpoch();
        m_wallReadAt = elapsed;
    }
    return *m_wallNowMs;
}

void NowNextLoader::setGuideLoaderPaused(bool paused) {
    if (paused == m_paused) {
        return;
    }
    // Pausing only stops new starts: running fetches finish and requests keep queueing.
    m_paused = paused;
    if (!paused) {
        schedulePump();
    }
}

void NowNextLoader::resetNowNextLoader() {
    // Answers still on their way carry the old number and are dropped. The in-flight count stays,
    // as each running fetch lowers it itself.
    ++m_generation;
    m_queue.clear();
    m_pending.clear();
    m_priorityId.reset();
    m_paused = false;
    evict();
}

void NowNextLoader::dequeueGuideRequest(const QString& channelId) {
    // A fetch already started is not in the queue and keeps its pending mark until it is answered.
    if (m_queue.removeOne(channelId)) {
        m_pending.remove(channelId);
    }
}

void NowNextLoader::disposeGuideStripLoader() {
    if (m_disposed) {
        return;
    }
    // Sent while entries still exist and the loader still works, so listeners can let go before
    // the deletion below.
    emit disposing();
    m_disposed = true;
    m_queue.clear();
    releaseEntries();
}

void NowNextLoader::listen(const QString& channelId, QObject* context, std::function<void()> changed) {
    if (m_disposed || channelId.isEmpty()) {
        return;
    }
    // The connection ends with the context object, and while it lasts it protects the entry from
    // evict.
    connect(guideEntryFor(channelId), &NowNextEntry::changed, context, std::move(changed));
}

void NowNextLoader::schedulePump() {
    if (m_pumpScheduled || m_disposed) {
        return;
    }
    // Requests made before the queued call runs share one pump, which then sees the whole burst
    // and its priority.
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpScheduled = false;
            if (!m_disposed) {
                pump();
            }
        },
        Qt::QueuedConnection);
}

void NowNextLoader::pump() {
    ++m_pumpRuns;
    while (!m_paused && m_inFlight < kMaxInFlight && !m_queue.isEmpty()) {
        QString id;
        if (m_priorityId) {
            // The priority is used up by one pick. With A, B, C queued and A wanted, A goes first,
            // then C; if A has left the queue, the newest is taken.
            const QString wanted = *std::exchange(m_priorityId, std::nullopt);
            id = m_queue.removeOne(wanted) ? wanted : m_queue.takeLast();
        } else {
            id = m_queue.takeLast();
        }
        // Counted before the start, because runFetch lowers the count itself when it ends.
        ++m_inFlight;
        NowNextEntry* entry = guideEntryFor(id);
        entry->m_lastRequested = m_clock.now();
        entry->m_lastRequestedMs = entry->m_lastRequested->toMSecsSinceEpoch();
        startDetached(runFetch(id, m_generation));
    }
}

QCoro::Task<> NowNextLoader::runFetch(QString channelId, int generation) {
    // The loader may be destroyed during the wait, so this is tested after resuming, before
    // members are touched.
    QPointer self(this);
    std::optional<NowNextProgrammes> parsed;
    bool failed = false;
    try {
        const QJsonArray listings = co_await m_fetch(channelId);
        if (!self) {
            co_return;
        }
        try {
            parsed = parseNowNextListings(listings);
        } catch (const std::range_error&) {
            // An unusable answer: the entry keeps what it had.
            logDroppedFailure(QStringLiteral("Short guide with a time beyond the range of dates"));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        // No listings to show, but not a channel without a guide either.
        logDroppedFailure(QStringLiteral("Short guide request"));
        parsed = NowNextProgrammes{};
        failed = true;
    }
    // After a reset the pending mark may belong to a newer request for the same channel, so an old
    // answer must not remove it.
    if (!m_disposed && generation == m_generation) {
        m_pending.remove(channelId);
        if (parsed) {
            guideEntryFor(channelId)->setProgrammes(std::move(*parsed), failed);
        }
    }
    // The slot is freed for outdated answers too; otherwise two of them would block the queue for
    // good.
    --m_inFlight;
    if (!m_disposed) {
        pump();
    }
}

void NowNextLoader::evict() {
    int excess = int(m_entries.size()) - kMaxEntries;
    if (excess <= 0) {
        return;
    }
    QStringList kept;
    kept.reserve(m_order.size());
    for (const QString& id : std::as_const(m_order)) {
        NowNextEntry* entry = m_entries.value(id);
        // With 1510 entries, up to the ten oldest without listeners go. If too few are unwatched,
        // the cache stays above its limit.
        if (excess > 0 && entry && entry->listenerCount() == 0) {
            m_entries.remove(id);
            entry->disconnect();
            delete entry;
            --excess;
        } else {
            kept.append(id);
        }
    }
    m_order = std::move(kept);
}

// Unlike evict, this deletes entries that still have listeners, so pointers from guideEntryFor end
// here.
void NowNextLoader::releaseEntries() {
    for (NowNextEntry* entry : std::as_const(m_entries)) {
        entry->disconnect();
        delete entry;
    }
    m_entries.clear();
    m_order.clear();
}

} // namespace kvio

#include "moc_now_next_loader.cpp"
