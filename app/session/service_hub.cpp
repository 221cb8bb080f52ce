/*
 * Reports the device facts, runs the actions the service queued and handles its notices. Two
 * stored values carry state between rounds: the hash of the last accepted report and the ids of
 * notices already recorded. An answer's poll hint can change the refresh interval, which a caller
 * reads through refreshInterval(). The client is held weakly, and a missing one ends a request
 * method early with an empty or false result. The free functions check ids and notices from the
 * service's JSON before an id goes into a request path.
 */
#include "session/service_hub.h"

#include "core/crypto.h"
#include "core/json_members.h"

#include <QRegularExpression>

#include <algorithm>

namespace kvio {

namespace {

// A missing field gives an empty map, and a field that is no object throws. A value that is not
// text is kept as an empty string, so {"en": 5} still yields one entry.
QMap<QString, QString> textMap(const OrderedJson& entry, const char* field) {
    QMap<QString, QString> map;
    const auto it = entry.find(field);
    if (it == entry.end()) {
        return map;
    }
    if (!it->is_object()) {
        throw HubFormatError("notice text is not an object");
    }
    for (const auto& [key, value] : it->items()) {
        map.insert(QString::fromStdString(key), value.is_string() ? json_members::stringText(value) : QString());
    }
    return map;
}

} // namespace

// A missing key and an empty text are treated alike: with an empty "de" and "Hi" under "en",
// asking for "de" gives "Hi". Without English the body is empty.
QString ServiceNotice::noticeBodyFor(const QString& language) const {
    if (!text.value(language).isEmpty()) {
        return text.value(language);
    }
    return text.value(QStringLiteral("en"));
}

// Falls back as the body does, but gives none instead of an empty string, so a caller can tell
// that there is no title.
std::optional<QString> ServiceNotice::noticeTitleFor(const QString& language) const {
    for (const QString& key : {language, QStringLiteral("en")}) {
        if (!title.value(key).isEmpty()) {
            return title.value(key);
        }
    }
    return std::nullopt;
}

// Ordered JSON is dumped in insertion order, so the same facts built in the same order give the
// same hash. Reordering the fields changes it.
QString sha256HexOfJson(const OrderedJson& value) {
    return sha256Hex(QByteArray::fromStdString(value.dump()));
}

// Where the dashes stand is not checked: 36 zeros pass, an uppercase letter fails.
bool isClientActionId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f-]{36}$"));
    return pattern.match(id).hasMatch();
}

// A bad id or an empty text drops this one entry, while a text or title of the wrong shape throws
// and so fails the whole list in fetchNotices.
std::optional<ServiceNotice> parseServiceNotice(const OrderedJson& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto id = entry.find("id");
    // Only whole numbers: the id goes into a request path.
    if (id == entry.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    ServiceNotice notice;
    notice.id = id->get<qint64>();
    // Both maps are read before the check for an empty text, so a malformed title throws even when
    // the text is empty.
    notice.text = textMap(entry, "text");
    notice.title = textMap(entry, "title");
    if (notice.text.isEmpty()) {
        return std::nullopt;
    }
    const auto severity = entry.find("severity");
    if (severity != entry.end() && severity->is_string()) {
        notice.severity = json_members::stringText(*severity);
    }
    const auto ack = entry.find("requires_ack");
    // A JSON true is required; 1 or the string "true" leaves the flag false.
    notice.requiresAck = ack != entry.end() && ack->is_boolean() && ack->get<bool>();
    return notice;
}

ServiceHub::ServiceHub(ServiceApiClient* client, KeyValueStore store, ClientFacts facts, Millis refreshInterval,
                       QObject* parent)
    : QObject(parent), m_client(client), m_store(store), m_facts(std::move(facts)), m_refreshInterval(refreshInterval) {
}

void ServiceHub::applyPollAfterOf(const ApiResponse& response) {
    // The hint is in seconds and the interval in milliseconds: 60 becomes 60000.
    applyPollAfter([this](qint64 seconds) { m_refreshInterval = Millis(seconds * 1000); }, response);
}

QCoro::Task<bool> ServiceHub::sendDeviceReport() {
    if (!m_client) {
        co_return false;
    }
    QPointer self(this);
    // Built once, so the hash stored below belongs to the body that was sent, even if the facts
    // change during the request.
    const OrderedJson facts = clientFactsJson(m_facts);
    ApiRequestOptions options;
    options.body = facts;
    options.idempotencyKey = generateUuid();
    const ApiResponse response =
        co_await m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/devices/me/report"), options);
    if (!self) {
        co_return false;
    }
    // Done before the status check, so an error answer is also looked at for a poll hint.
    applyPollAfterOf(response);
    if (!response.ok()) {
        co_return false;
    }
    // Written after success alone: a refused report leaves the old hash in place, and
    // sendDeviceReportIfChanged will try again.
    co_await m_store.writeStoredString(hub_keys::kReportSent, sha256HexOfJson(facts));
    co_return true;
}

QCoro::Task<bool> ServiceHub::sendDeviceReportIfChanged() {
    QPointer self(this);
    const std::optional<QString> last = co_await m_store.readStoredString(hub_keys::kReportSent);
    if (!self) {
        co_return false;
    }
    // Without a stored hash the report is sent. A false result covers both an unchanged report and
    // a failed one, so a caller cannot tell them apart.
    if (last && *last == sha256HexOfJson(clientFactsJson(m_facts))) {
        co_return false;
    }
    co_return co_await sendDeviceReport();
}

// Works through the list one by one: an action is run and then acknowledged before the next
// starts. Entries without a text id and type, or with an id of another form, are skipped with
// neither acknowledgement nor count.
QCoro::Task<int> ServiceHub::runClientActions(Handlers handlers) {
    if (!m_client) {
        co_return 0;
    }
    QPointer self(this);
    const ApiResponse response = co_await m_client->apiGet(QStringLiteral("/v1/client-actions"));
    if (!self || !response.ok()) {
        co_return 0;
    }
    applyPollAfterOf(response);
    const auto actions = response.body.find("actions");
    if (actions == response.body.end()) {
        co_return 0;
    }
    if (!actions->is_array()) {
        throw HubFormatError("actions is not a list");
    }
    const OrderedJson list = *actions;
    int count = 0;
    for (const OrderedJson& entry : list) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("type") ||
            !entry["type"].is_string()) {
            continue;
        }
        const QString id = json_members::stringText(entry["id"]);
        const QString type = json_members::stringText(entry["type"]);
        // Only ids of the agreed form reach the acknowledgement's path.
        if (!isClientActionId(id)) {
            continue;
        }
        // The answer for a type that is not in kActionTypes or has no handler; a handler's own
        // result replaces it.
        ClientActionResult result{QStringLiteral("unsupported"), QStringLiteral("unsupported"), std::nullopt};
        if (kActionTypes.contains(type) && handlers.contains(type)) {
            bool failed = false;
            try {
                result = co_await handlers.value(type)();
            } catch (...) {
                // A failing handler is reported to the service as "failed" with the code "error"
                // and does not stop the rest of the list.
                failed = true;
            }
            if (failed) {
                result = {QStringLiteral("failed"), QStringLiteral("error"), std::nullopt};
            }
        }
        // The hub or the client may have gone while the handler ran; the action then stays
        // unacknowledged.
        if (!self || !m_client) {
            co_return count;
        }
        OrderedJson body = {{"result", result.result.toStdString()}};
        if (result.code) {
            body["code"] = result.code->toStdString();
        }
        if (result.appliedRevisions) {
            OrderedJson revisions = OrderedJson::object();
            for (auto it = result.appliedRevisions->cbegin(); it != result.appliedRevisions->cend(); ++it) {
                revisions[it.key().toStdString()] = it.value();
            }
            body["applied_revisions"] = revisions;
        }
        ApiRequestOptions options;
        options.body = body;
        // Derived from the action's id, so an acknowledgement sent again for the same action
        // carries the same key.
        options.idempotencyKey = QStringLiteral("ack-") + id;
        co_await m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/client-actions/%1/ack").arg(id),
                                      options);
        if (!self) {
            co_return count;
        }
        ++count;
    }
    co_return count;
}

QCoro::Task<QList<ServiceNotice>> ServiceHub::fetchNotices() {
    if (!m_client) {
        co_return {};
    }
    QPointer self(this);
    const ApiResponse response = co_await m_client->apiGet(QStringLiteral("/v1/notices"));
    if (!self || !response.ok()) {
        co_return {};
    }
    const auto notices = response.body.find("notices");
    if (notices == response.body.end()) {
        co_return {};
    }
    if (!notices->is_array()) {
        throw HubFormatError("notices is not a list");
    }
    QList<ServiceNotice> parsed;
    for (const OrderedJson& entry : *notices) {
        if (auto notice = parseServiceNotice(entry)) {
            parsed << *notice;
        }
    }
    // Notices already recorded are left out: with 4 and 7 received and 4 recorded, the result is
    // 7.
    const QSet<qint64> seen = co_await loadSeenNoticeIds();
    QList<ServiceNotice> fresh;
    for (const ServiceNotice& notice : parsed) {
        if (!seen.contains(notice.id)) {
            fresh << notice;
        }
    }
    co_return fresh;
}

// A failed read, broken JSON or a single entry that is no whole number gives an empty set. Notices
// may then be shown again, but fetching them goes on.
QCoro::Task<QSet<qint64>> ServiceHub::loadSeenNoticeIds() {
    std::optional<QString> stored;
    try {
        stored = co_await m_store.readStoredString(hub_keys::kNoticesSeen);
    } catch (...) {
        co_return {};
    }
    if (!stored) {
        co_return {};
    }
    // The last argument turns parse exceptions off: broken text becomes a discarded value, which
    // is no array.
    const OrderedJson list = OrderedJson::parse(stored->toStdString(), nullptr, false);
    if (!list.is_array()) {
        co_return {};
    }
    QSet<qint64> ids;
    for (const OrderedJson& id : list) {
        if (!id.is_number_integer()) {
            co_return {};
        }
        ids.insert(id.get<qint64>());
    }
    co_return ids;
}

// Records the id locally first and then tells the service, so a failed request does not make the
// notice fresh again. The notice is taken by value because it must last through the awaits.
QCoro::Task<> ServiceHub::recordNoticeReceipt(ServiceNotice notice, bool acknowledged) {
    QPointer self(this);
    QSet<qint64> seen = co_await loadSeenNoticeIds();
    seen.insert(notice.id);
    QList<qint64> ids(seen.begin(), seen.end());
    std::sort(ids.begin(), ids.end());
    // The ids are sorted upwards, so the cut drops the smallest: of 203 ids, mid(3) keeps the
    // greatest 200.
    if (ids.size() > kSeenCap) {
        ids = ids.mid(ids.size() - kSeenCap);
    }
    OrderedJson list = OrderedJson::array();
    for (qint64 id : ids) {
        list.push_back(id);
    }
    co_await m_store.writeStoredString(hub_keys::kNoticesSeen, QString::fromStdString(list.dump()));
    if (!self || !m_client) {
        co_return;
    }
    const QString path = QStringLiteral("/v1/notices/%1/receipt").arg(notice.id);
    ApiRequestOptions displayed;
    displayed.body = OrderedJson{{"state", "displayed"}};
    // The two receipts go to the same path with different keys, nd-7 and na-7 for notice 7, so the
    // second is not taken for a repeat of the first.
    displayed.idempotencyKey = QStringLiteral("nd-%1").arg(notice.id);
    co_await m_client->apiRequest(QStringLiteral("POST"), path, displayed);
    if (!acknowledged || !self || !m_client) {
        co_return;
    }
    ApiRequestOptions confirmed;
    confirmed.body = OrderedJson{{"state", "acknowledged"}};
    confirmed.idempotencyKey = QStringLiteral("na-%1").arg(notice.id);
    co_await m_client->apiRequest(QStringLiteral("POST"), path, confirmed);
}

} // namespace kvio

#include "core/json_members.h"
#include "moc_service_hub.cpp"
