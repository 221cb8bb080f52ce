/*
 * Filters app events before they reach an installed sink. logEvent() checks the category and name,
 * asks admitEvent() for room in the rate windows, sanitises the attributes, then delivers the
 * event or queues it until installEventSink() supplies a sink. The sink, queue and windows live in
 * one process-wide state that nothing here locks, so callers must keep to one thread.
 */
#include "core/event_logger.h"

#include "core/clock.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace kvio {

namespace {

constexpr qint64 kWindowMs = 60000;
constexpr int kPerKey = 5;
constexpr int kGlobal = 30;
constexpr int kMaxKeys = 64;
constexpr int kMaxPending = 20;
constexpr int kMaxAttributes = 12;

// A fixed window that opens with its first event. suppressed counts refusals since the last
// admitted event and outlives the window.
struct RateWindow {
    qint64 start = 0;
    int count = 0;
    int suppressed = 0;
};

struct PendingEvent {
    QString category;
    QString name;
    EventData data;
};

struct LoggerState {
    EventSink sink;
    QList<PendingEvent> pending;
    std::optional<RateWindow> global;
    QHash<QString, RateWindow> keys;
};

LoggerState& state() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static LoggerState* s = new LoggerState;
    return *s;
}

bool expired(const RateWindow& w, qint64 now) {
    // A window started at 1000 is over from 61000 on.
    return now - w.start >= kWindowMs;
}

// The number of refused events to report with this one, or nullopt when refused.
std::optional<int> admitEvent(const QString& key) {
    auto& s = state();
    const qint64 now = appClock().elapsedMs();
    if (!s.global || expired(*s.global, now)) {
        s.global = RateWindow{now, 0, 0};
    }
    auto it = s.keys.find(key);
    // The table holds at most 64 names. A new one first sweeps out expired windows, and if none
    // was expired it is refused without being counted. The sweep runs only when the key was not
    // found, so it cannot erase an entry that it points to.
    if (it == s.keys.end() && s.keys.size() >= kMaxKeys) {
        for (auto k = s.keys.begin(); k != s.keys.end();) {
            k = expired(*k, now) ? s.keys.erase(k) : std::next(k);
        }
        if (s.keys.size() >= kMaxKeys) {
            return std::nullopt;
        }
    }
    if (it == s.keys.end() || expired(*it, now)) {
        // The refusal count moves into the new window. After 8 events in one window, 5 pass and 3
        // are refused; the next one, in a later window, is admitted and returns 3.
        const int carried = it == s.keys.end() ? 0 : it->suppressed;
        it = s.keys.insert(key, RateWindow{now, 0, carried});
    }
    // A refusal by the global limit is also counted on the key. Refused events raise neither
    // count, so they use up no allowance.
    if (it->count >= kPerKey || s.global->count >= kGlobal) {
        ++it->suppressed;
        return std::nullopt;
    }
    ++it->count;
    ++s.global->count;
    const int suppressed = it->suppressed;
    it->suppressed = 0;
    return suppressed;
}

void deliver(const EventSink& sink, const PendingEvent& event) {
    try {
        sink(event.category, event.name, event.data);
    } catch (...) {
        // A failing sink must never reach the code that reported the event.
    }
}

} // namespace

bool isSensitiveValue(const QString& text) {
    static const QRegularExpression letter(QStringLiteral("[a-z]"));
    static const QRegularExpression ipv4(QStringLiteral("\\d{1,3}(\\.\\d{1,3}){3}"));
    static const QRegularExpression port(QStringLiteral(":\\d{2,5}$"));
    static const QRegularExpression mac(QStringLiteral("([0-9a-f]{2}-){5}[0-9a-f]{2}"));
    static const QRegularExpression longHex(QStringLiteral("^[0-9a-f]{16,}$"));
    return (text.contains(QLatin1Char('.')) && text.contains(letter)) || text.contains(ipv4) ||
           text.count(QLatin1Char(':')) > 1 || text.contains(port) || text.contains(mac) || text.contains(longHex);
}

QVariant sanitizeEventValue(const EventValue& value) {
    static const QRegularExpression safeText(QStringLiteral("^[a-z0-9_.:-]{1,32}$"));
    const auto text = [](const QString& t) -> QVariant {
        if (safeText.match(t).hasMatch() && !isSensitiveValue(t)) {
            return t;
        }
        return {};
    };
    // The cases are positions in the EventValue variant, so reordering its types means renumbering
    // them, or std::get throws. An invalid QVariant, as for the empty alternative, means rejected.
    switch (value.index()) {
    case 1:
        return std::get<bool>(value);
    case 2:
        return std::get<qint64>(value);
    case 3:
        return std::get<int>(value);
    case 4: {
        const double d = std::get<double>(value);
        if (!std::isfinite(d)) {
            return {};
        }
        // Rounds to three decimals: 1.23456 becomes 1.235.
        return QString::number(d, 'f', 3).toDouble();
    }
    case 5:
        return text(std::get<QString>(value));
    case 6:
        return text(snakeCaseName(std::get<EventEnum>(value).name));
    default:
        return {};
    }
}

EventData sanitizeEventAttributes(const EventAttributes& attributes) {
    static const QRegularExpression keyForm(QStringLiteral("^[a-z][a-z0-9_]{0,31}$"));
    // Words match anywhere in the key, so "keyframes" is refused because of "key". Only "ip" must
    // stand between underscores or ends: "client_ip" is refused, "skip_count" passes.
    static const QRegularExpression sensitiveKey(QStringLiteral(
        "pass|user|token|secret|auth|cookie|session|url|uri|link|host|domain|server|mac|email|phone|key|name|title|"
        "addr|path|query|(^|_)ip(_|$)"));
    EventData kept;
    int rejected = 0;
    for (const auto& [key, value] : attributes) {
        const QVariant v = sanitizeEventValue(value);
        // Valid attributes past the limit count as rejected too: 15 good ones give 12 kept and
        // rejected = 3. That entry and logEvent()'s "suppressed" come on top, so a sink can see
        // 14.
        if (kept.size() >= kMaxAttributes || !keyForm.match(key).hasMatch() || key.contains(sensitiveKey) ||
            !v.isValid()) {
            ++rejected;
            continue;
        }
        kept.push_back({key, v});
    }
    if (rejected > 0) {
        kept.push_back({QStringLiteral("rejected"), rejected});
    }
    return kept;
}

void logEvent(const QString& category, const QString& name, const EventAttributes& attributes) {
    static const QStringList categories = {
        QStringLiteral("signin"),  QStringLiteral("player"), QStringLiteral("focus"),   QStringLiteral("awake"),
        QStringLiteral("display"), QStringLiteral("ui"),     QStringLiteral("playback")};
    static const QRegularExpression nameForm(QStringLiteral("^[a-z][a-z0-9_]{0,47}$"));
    // Checked before admitEvent(), so unknown events take no place in the key table or the limits.
    if (!categories.contains(category) || !nameForm.match(name).hasMatch()) {
        return;
    }
    const auto admitted = admitEvent(category + QLatin1Char('.') + name);
    if (!admitted) {
        return;
    }
    PendingEvent event{category, name, sanitizeEventAttributes(attributes)};
    if (*admitted > 0) {
        event.data.push_back({QStringLiteral("suppressed"), *admitted});
    }
    auto& s = state();
    if (!s.sink) {
        // The earliest events are kept and later ones dropped. They wait already sanitised.
        if (s.pending.size() < kMaxPending) {
            s.pending.push_back(std::move(event));
        }
        return;
    }
    deliver(s.sink, event);
}

void installEventSink(EventSink sink) {
    auto& s = state();
    s.sink = std::move(sink);
    // The sink is set and the queue emptied before delivery, so an event logged from inside the
    // sink goes straight to it and leaves this loop's list alone.
    const auto waiting = std::move(s.pending);
    s.pending.clear();
    for (const auto& event : waiting) {
        deliver(s.sink, event);
    }
}

void resetEventLoggerForTests() {
    auto& s = state();
    s.sink = {};
    s.pending.clear();
    s.global.reset();
    s.keys.clear();
}

QString snakeCaseName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        // Each capital gets its own underscore, even a leading one: "Idle" becomes "_idle".
        if (c.isUpper()) {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace kvio
