/*
 * Keeps diagnostic events as one JSON array in the key-value store and uploads them from the
 * front. An event is filtered and reduced first, then appended by a job on m_chain; the removal
 * after an upload goes through the same chain, so the two kinds of rewrite do not overlap. An
 * upload reads the stored array, posts a batch, removes that batch once the service has settled
 * it, and repeats until the array is empty or a request fails. Since events can be added or pushed
 * out while a request is under way, the removal compares contents and does not trust positions.
 */
#include "service/diagnostics_queue.h"

#include "core/clock.h"
#include "core/detached.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

namespace kvio {

namespace {

// The categories that enqueueDiagnostic admits; an event of another category is not stored.
const QSet<QString>& queueCategories() {
    static const QSet<QString> categories{"playback", "network", "focus", "crash",   "update", "startup",
                                          "signin",   "player",  "awake", "display", "ui"};
    return categories;
}

// The subset of queueCategories() that is sent a second time when the service answers 422 to a
// mixed batch.
const QSet<QString>& narrowCategories() {
    static const QSet<QString> categories{"playback", "network", "focus", "crash", "update", "startup"};
    return categories;
}

// Expects a key already in lower case. Whole names are looked up first, then fragments, so
// "session_token_id" is dropped because of "token" although it is not listed.
bool droppedKey(const QString& key) {
    static const QSet<QString> listed{"url",          "stream_url", "server",   "server_url",  "host",
                                      "username",     "user",       "password", "pass",        "token",
                                      "access_token", "secret",     "mac",      "virtual_mac", "device_key",
                                      "ip",           "email",      "message",  "text",        "stack"};
    if (listed.contains(key)) {
        return true;
    }
    for (const char* part : {"pass", "token", "secret", "reclaim", "hint", "proof"}) {
        if (key.contains(QLatin1String(part))) {
            return true;
        }
    }
    return false;
}

// True for text over 64 characters, text containing a scheme with "://" or a MAC address, and text
// that is one unbroken run of 32 or more letters, digits, underscores or hyphens. A UUID of 36
// characters falls under the last rule.
bool unsafeText(const QString& text) {
    static const QRegularExpression address(QStringLiteral("[a-z][a-z0-9+.-]*://\\S+"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression mac(QStringLiteral("\\b([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\\b"));
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{32,}$"));
    return text.size() > 64 || address.match(text).hasMatch() || mac.match(text).hasMatch() ||
           token.match(text).hasMatch();
}

} // namespace

// Builds a flat object with lower-case keys. Only booleans, integers, finite numbers and accepted
// strings pass; lists, maps and other types are left out without an error. When two keys differ
// only in case, the later accepted value replaces the earlier.
OrderedJson sanitizeDiagnosticData(const EventData& data) {
    OrderedJson result = OrderedJson::object();
    for (const auto& [rawKey, value] : data) {
        const QString key = rawKey.toLower();
        if (droppedKey(key)) {
            continue;
        }
        const std::string name = key.toStdString();
        switch (value.typeId()) {
        case QMetaType::Bool:
            result[name] = value.toBool();
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            result[name] = value.toLongLong();
            break;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = value.toDouble();
            // JSON has no form for infinity or NaN, so such a number is left out.
            if (std::isfinite(number)) {
                result[name] = number;
            }
            break;
        }
        case QMetaType::QString: {
            const QString text = value.toString();
            if (!unsafeText(text)) {
                result[name] = text.toStdString();
            }
            break;
        }
        default:
            break;
        }
    }
    return result;
}

// Tries the longest possible run first. With batch A B C D and queue C D E, the run of 4 exceeds
// the queue, B C D does not match, and C D does, so the answer is 2. This is the state after the
// cap pushed A and B out during the request. Without a match, or with an empty batch, the answer
// is 0.
int sentPrefixLength(const OrderedJson& queue, const OrderedJson& batch) {
    const int size = static_cast<int>(batch.size());
    const int available = std::min<int>(static_cast<int>(queue.size()), size);
    for (int j = 0; j < size; ++j) {
        const int run = size - j;
        if (run > available) {
            continue;
        }
        bool same = true;
        for (int k = 0; k < run && same; ++k) {
            same = batch[j + k].dump() == queue[k].dump();
        }
        if (same) {
            return run;
        }
    }
    return 0;
}

DiagnosticsQueue::DiagnosticsQueue(ServiceApiClient* client, QObject* parent) : QObject(parent), m_client(client) {}

namespace {
// The queue's file is the process's key-value store, so the queued jobs below
// need nothing of the queue object and finish even when it is gone.
QCoro::Task<OrderedJson> readQueue() {
    const auto text = co_await KeyValueStore().readStoredString(DiagnosticsQueue::kStorageKey);
    if (!text) {
        co_return OrderedJson::array();
    }
    // The last argument turns off exceptions, so broken text gives a discarded value. A single
    // element that is not an object makes the whole stored queue count as empty.
    OrderedJson queue = OrderedJson::parse(text->toStdString(), nullptr, false);
    if (queue.is_discarded() || !queue.is_array() ||
        !std::all_of(queue.begin(), queue.end(), [](const OrderedJson& e) { return e.is_object(); })) {
        co_return OrderedJson::array();
    }
    co_return queue;
}

QCoro::Task<> writeQueue(OrderedJson queue) {
    co_await KeyValueStore().writeStoredString(DiagnosticsQueue::kStorageKey, QString::fromStdString(queue.dump()));
}
} // namespace

// Reads the store directly and not through m_chain, so an event whose job has not finished yet is
// not seen.
QCoro::Task<OrderedJson> DiagnosticsQueue::loadDiagnosticsQueue() const {
    co_return co_await readQueue();
}

QCoro::Task<int> DiagnosticsQueue::countQueuedEvents() const {
    const OrderedJson queue = co_await loadDiagnosticsQueue();
    co_return static_cast<int>(queue.size());
}


QCoro::Task<> DiagnosticsQueue::enqueueDiagnostic(QString category, QString code, EventData data) {
    // Taken before the job waits its turn, so the time is that of the event and not of the write.
    const QString occurredAt = appClock().now().toUTC().toString(Qt::ISODateWithMs);
    static const QRegularExpression codePattern(QStringLiteral("^[a-z0-9_.-]{1,64}$"));
    if (!queueCategories().contains(category) || !codePattern.match(code).hasMatch()) {
        co_return;
    }
    OrderedJson event = OrderedJson::object();
    event["category"] = category.toStdString();
    event["code"] = code.toStdString();
    event["occurred_at"] = occurredAt.toStdString();
    event["data"] = sanitizeDiagnosticData(data);
    // Read, append and write form one job. Run side by side, two of them could read the same
    // array, and the later write would lose the other's event.
    co_await m_chain.enqueue<void>([event]() -> QCoro::Task<> {
        OrderedJson queue = co_await readQueue();
        queue.push_back(event);
        // The oldest events give way: with 201 stored, one is erased from the front.
        if (queue.size() > kCap) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kCap));
        }
        co_await writeQueue(std::move(queue));
    });
}

// Reads the queue again inside the chain, because it may have grown or lost its oldest events
// since the batch was taken.
QCoro::Task<> DiagnosticsQueue::removeSent(OrderedJson batch) {
    co_await m_chain.enqueue<void>([batch]() -> QCoro::Task<> {
        OrderedJson queue = co_await readQueue();
        const int sent = sentPrefixLength(queue, batch);
        queue.erase(queue.begin(), queue.begin() + sent);
        co_await writeQueue(std::move(queue));
    });
}

QCoro::Task<int> DiagnosticsQueue::uploadDiagnostics() {
    QPointer self(this);
    co_return co_await m_upload.join([self]() -> QCoro::Task<int> {
        if (!self) {
            co_return 0;
        }
        co_return co_await self->runUpload();
    });
}

QCoro::Task<int> DiagnosticsQueue::runUpload() {
    QPointer self(this);
    if (!m_client) {
        co_return 0;
    }
    int total = 0;
    // Holds the guarded pointer and not this, since the queue or its client may be destroyed
    // between two requests.
    const auto post = [self](const OrderedJson& events) -> QCoro::Task<ApiResponse> {
        if (!self || !self->m_client) {
            co_return ApiResponse::failure(QStringLiteral("connection"));
        }
        ApiRequestOptions options;
        options.body = OrderedJson{{"events", events}};
        co_return co_await self->m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/diagnostics"),
                                                      std::move(options));
    };
    while (true) {
        // Loaded anew in each round, so events added during the last request are sent too. For
        // example, 120 stored events go out as 50, 50 and 20.
        const OrderedJson queue = co_await loadDiagnosticsQueue();
        if (!self || queue.empty()) {
            break;
        }
        OrderedJson batch(queue.begin(), queue.begin() + std::min<std::ptrdiff_t>(queue.size(), kBatchSize));
        const ApiResponse answer = co_await post(batch);
        if (!self) {
            break;
        }
        int accepted = 0;
        if (answer.status == 200 || answer.status == 202) {
            accepted = static_cast<int>(batch.size());
        } else if (answer.status == 422) {
            // A 422 refuses the batch as a whole. If 3 of 50 events lie outside the narrow
            // categories, the other 47 are posted again and count as accepted. When none or all of
            // them are narrow, a second request would be empty or identical, so it is skipped.
            OrderedJson keep = OrderedJson::array();
            for (const auto& event : batch) {
                if (event.contains("category") && event["category"].is_string() &&
                    narrowCategories().contains(QString::fromStdString(event["category"].get<std::string>()))) {
                    keep.push_back(event);
                }
            }
            if (!keep.empty() && keep.size() < batch.size()) {
                const ApiResponse again = co_await post(keep);
                if (!self) {
                    break;
                }
                if (again.status == 200 || again.status == 202) {
                    accepted = static_cast<int>(keep.size());
                } else if (again.status != 422) {
                    // Any other answer to the second request ends the upload before the removal,
                    // so the full batch stays stored for a later call.
                    break;
                }
            }
        } else {
            // The batch is kept, and the caller gets the total of the earlier rounds.
            break;
        }
        // Removes the whole batch, including events the service refused with 422; left at the
        // front, they would be refused again in each round and hold up what follows.
        co_await removeSent(batch);
        if (!self) {
            break;
        }
        total += accepted;
    }
    co_return total;
}

void installDiagnosticsSink(DiagnosticsQueue* queue) {
    // The sink can outlive the queue; once the queue is gone, events are ignored.
    QPointer<DiagnosticsQueue> target(queue);
    installEventSink([target](const QString& category, const QString& name, const EventData& data) {
        if (target) {
            startDetached(target->enqueueDiagnostic(category, name, data));
        }
    });
}

} // namespace kvio

#include "moc_diagnostics_queue.cpp"
