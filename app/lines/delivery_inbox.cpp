/*
 * Polls the service for link requests and playlist deliveries, carries the deliveries through and
 * puts the outcome to the user. A poll replaces the list of approvals, then applies the deliveries
 * one after another, and each may append an event. presentInboxEvents works from these two lists:
 * it asks about the approvals first and then shows the events, removing each as it goes. Inbox and
 * screen are held weakly and checked again after waits, since either can vanish while an answer is
 * pending.
 */
#include "lines/delivery_inbox.h"

#include "core/crypto.h"
#include "core/origin_text.h"
#include "core/ui_texts.h"
#include "core/json_members.h"
#include "lines/service_playlist_link.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/toast.h"

#include <algorithm>

namespace kvio {

namespace json = json_members;

namespace {

// One flag for the whole process, so a second screen or inbox cannot start presenting while the
// first still is.
bool& presenting() {
    static bool flag = false;
    return flag;
}

std::optional<qint64> integerOf(const OrderedJson& object, const char* name) {
    const OrderedJson value = json::member(object, name);
    // A fraction or a number in quotes gives none, which leaves callers with their defaults.
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    return value.get<qint64>();
}

// The ids of a list's elements that are objects with an id usable in a path, in order.
QStringList idsOf(const OrderedJson& list) {
    QStringList ids;
    if (!list.is_array()) {
        return ids;
    }
    for (const OrderedJson& element : list) {
        const auto id = json::text(element, "id");
        if (id && pathSafeId(*id)) {
            ids.push_back(*id);
        }
    }
    return ids;
}

bool textIs(const OrderedJson& object, const char* name, const char* value) {
    return json::text(object, name) == std::optional(QString::fromLatin1(value));
}

QCoro::Task<> sleepOnAppClock(Millis delay) {
    co_await appClock().sleep(delay);
}

} // namespace

// Without a wait function of the caller's, pauses between tries run on the app clock.
DeliveryInbox::DeliveryInbox(ServiceApiClient* client, SyncAndFind syncAndFind, Wait wait, QObject* parent)
    : QObject(parent), m_client(client), m_syncAndFind(std::move(syncAndFind)),
      m_wait(wait ? std::move(wait) : Wait(sleepOnAppClock)) {}

QCoro::Task<> DeliveryInbox::pollInboxOnce() {
    if (m_disabled) {
        co_return;
    }
    QPointer self(this);
    // The job holds a weak pointer because the inbox may be gone by the time it runs.
    co_await m_running.join([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->pollInbox();
        }
    });
}

QCoro::Task<> DeliveryInbox::pollInbox() {
    if (!m_client) {
        co_return;
    }
    QPointer self(this);
    const ApiResponse answer = co_await m_client->apiGet(QStringLiteral("/v1/inbox"));
    if (!self) {
        co_return;
    }
    if (answer.ok()) {
        m_failures = 0;
        const auto pollAfter = integerOf(answer.body, "poll_after");
        // Seconds from one minute to one day are accepted, so 300 sets 300000 ms. Anything else
        // leaves the interval as it was.
        if (pollAfter && *pollAfter >= 60 && *pollAfter <= 86400) {
            m_baseInterval = Millis(*pollAfter * 1000);
        }
        // A success also ends the stretching caused by earlier failures.
        m_nextInterval = m_baseInterval;
        QList<LinkApprovalRequest> approvals;
        for (const QString& id : idsOf(json::member(answer.body, "approvals"))) {
            approvals.push_back({id});
        }
        // Published before the deliveries are applied, as those can wait several times and the
        // requests should not be held up.
        m_approvals = approvals;
        emit approvalsChanged();
        for (const QString& id : idsOf(json::member(answer.body, "deliveries"))) {
            // False ends this poll; the ids not reached are not kept for later.
            const bool goOn = co_await applyDelivery(id);
            if (!self || !goOn) {
                co_return;
            }
        }
        co_return;
    }
    // Taken as the service having no inbox: pollInboxOnce returns at once from then on, and this
    // does not count as a failure.
    if (answer.status == 404) {
        m_disabled = true;
        co_return;
    }
    ++m_failures;
    // Doubles with each failure in a row, up to 64 times the base: from 60 s it gives 120 s, then
    // 240 s. The cap of 6 keeps the shift small, and kMaxInterval limits the result.
    const qint64 stretched = qint64(m_baseInterval.count()) << std::min(m_failures, 6);
    m_nextInterval = Millis(std::min<qint64>(stretched, kMaxInterval.count()));
}

// Returns whether the poll should go on with the next delivery, not whether this one succeeded.
QCoro::Task<bool> DeliveryInbox::applyDelivery(QString deliveryId) {
    const auto pathId = pathSafeId(deliveryId);
    if (!pathId || !m_client) {
        co_return true;
    }
    QPointer self(this);
    const QString base = QStringLiteral("/v1/deliveries/") + *pathId;
    ApiResponse answer;
    for (int attempt = 1;; ++attempt) {
        ApiRequestOptions options;
        options.body = OrderedJson::object();
        // Each try gets a new key, so that asking again is a new request and not a repeat of the
        // one answered with "processing".
        options.idempotencyKey = generateUuid();
        answer = co_await m_client->apiRequest(QStringLiteral("POST"), base + QStringLiteral("/apply"), options);
        if (!self) {
            co_return false;
        }
        // Status 0 ends the whole poll, while other failed answers only pass over this delivery.
        if (answer.status == 0) {
            co_return false;
        }
        if (answer.status != 202 && !textIs(answer.body, "state", "processing")) {
            break;
        }
        // In seconds, 3 if not given and never below 0. A wait of 11 s is over the 10 s limit, so
        // this delivery is left and the next one gets its turn; the last try does not wait either.
        const Millis wait(std::max<qint64>(0, integerOf(answer.body, "retry_after").value_or(3)) * 1000);
        if (wait > Millis(10000) || attempt == kApplyTries) {
            co_return true;
        }
        co_await m_wait(wait);
        if (!self || !m_client) {
            co_return false;
        }
    }
    if (textIs(answer.body, "state", "gone")) {
        if (const auto code = json::text(answer.body, "error_code")) {
            emitEvent({std::nullopt, false, *code});
        }
        co_return true;
    }
    const auto playlistId = json::text(answer.body, "playlist_id");
    if (!textIs(answer.body, "state", "ready") || !playlistId) {
        co_return true;
    }
    // None means no verdict: nothing is acknowledged and the poll ends. True or false is reported
    // to the service as ok or failed.
    const std::optional<bool> found = co_await m_syncAndFind(*playlistId);
    if (!self || !found || !m_client) {
        co_return false;
    }
    ApiRequestOptions ack;
    ack.body = OrderedJson{{"result", *found ? "ok" : "failed"}};
    // Unlike the apply key, this one is fixed per delivery, so a repeated acknowledgement carries
    // the same key.
    ack.idempotencyKey = QStringLiteral("dlv-ack-") + deliveryId;
    const ApiResponse acked = co_await m_client->apiRequest(QStringLiteral("POST"), base + QStringLiteral("/ack"), ack);
    if (!self) {
        co_return false;
    }
    // The user hears of the outcome only once the service has accepted the acknowledgement.
    if (acked.ok()) {
        if (*found) {
            // A playlist that was already on the device is announced without the question.
            const bool askToSwitch = textIs(answer.body, "on_arrival", "ask_to_switch") &&
                                     !textIs(answer.body, "result", "already_on_device");
            emitEvent({*playlistId, askToSwitch, std::nullopt});
        } else {
            emitEvent({std::nullopt, false, QStringLiteral("device_rejected")});
        }
    }
    co_return true;
}

// True only when the service confirms the very decision that was sent.
QCoro::Task<bool> DeliveryInbox::decideLinkRequest(LinkApprovalRequest request, bool allow) {
    const auto pathId = pathSafeId(request.id);
    if (!pathId || !m_client) {
        co_return false;
    }
    QPointer self(this);
    ApiRequestOptions options;
    options.body = OrderedJson{{"decision", allow ? "allow" : "deny"}};
    options.idempotencyKey = QStringLiteral("link-decision-") + request.id;
    const ApiResponse answer = co_await m_client->apiRequest(
        QStringLiteral("POST"), QStringLiteral("/v1/reseller-link-requests/") + *pathId + QStringLiteral("/decision"),
        options);
    if (!self) {
        co_return false;
    }
    // A 404 also takes the request off the list, though the result is still false. After other
    // failures it stays and can be asked again.
    if (answer.ok() || answer.status == 404) {
        QList<LinkApprovalRequest> approvals = m_approvals;
        approvals.removeIf([&](const LinkApprovalRequest& a) { return a.id == request.id; });
        m_approvals = approvals;
        emit approvalsChanged();
    }
    if (!answer.ok()) {
        co_return false;
    }
    co_return json::text(answer.body, "status") ==
        std::optional<QString>(allow ? QStringLiteral("linked") : QStringLiteral("denied"));
}

void DeliveryInbox::emitEvent(DeliveryEvent event) {
    QList<DeliveryEvent> events = m_events;
    events.push_back(std::move(event));
    // Set before the signal, so a slot that reads the events sees the new one.
    m_events = events;
    emit eventsChanged();
}

// Removes the first equal event only; if there is none, no signal is sent.
void DeliveryInbox::removeEvent(const DeliveryEvent& event) {
    QList<DeliveryEvent> events = m_events;
    const qsizetype at = events.indexOf(event);
    if (at < 0) {
        return;
    }
    events.removeAt(at);
    m_events = events;
    emit eventsChanged();
}

QString deliveryErrorText(const QString& code) {
    if (code == QLatin1String("activation_used")) {
        return translate(u"dlv.err_used");
    }
    if (code == QLatin1String("activation_expired") || code == QLatin1String("line_expired")) {
        return translate(u"dlv.err_expired");
    }
    if (code == QLatin1String("playlist_limit_reached")) {
        return translate(u"dlv.err_limit");
    }
    // Codes without a text of their own end here, among them device_rejected from applyDelivery.
    return translate(u"dlv.err_generic");
}

bool isPresentingInboxEvents() {
    return presenting();
}

namespace {

// Lives in the coroutine's frame, so the flag is cleared on each way out, exceptions included.
struct PresentingFlag {
    PresentingFlag() { presenting() = true; }
    ~PresentingFlag() { presenting() = false; }
};

QCoro::Task<> presentEvents(QPointer<DeliveryInbox> inbox, QPointer<QWidget> context, DeliveryEventHandler handler) {
    // A copy, because decideLinkRequest changes the inbox's list during the loop.
    const QList<LinkApprovalRequest> approvals = inbox->approvals();
    for (const LinkApprovalRequest& request : approvals) {
        if (!isMountedWidget(context)) {
            co_return;
        }
        const bool allow = co_await confirmAction(context, {.message = translate(u"dlv.approve_message"),
                                                            .title = translate(u"dlv.approve_title"),
                                                            .confirmLabel = translate(u"dlv.allow"),
                                                            .cancelLabel = translate(u"dlv.deny"),
                                                            .id = QStringLiteral("link_") + request.id});
        if (!inbox) {
            co_return;
        }
        // The result is not needed: a request that could not be decided is still in the inbox for
        // the next presentation.
        co_await inbox->decideLinkRequest(request, allow);
        if (!inbox) {
            co_return;
        }
    }
    const QList<DeliveryEvent> events = inbox->events();
    for (const DeliveryEvent& event : events) {
        if (!isMountedWidget(context) || !inbox) {
            co_return;
        }
        // Removed before it is shown, so an event is not shown again if the screen goes away
        // meanwhile.
        inbox->removeEvent(event);
        // A handler that returns true has dealt with the event, and the default toast or question
        // is skipped.
        if (handler && co_await handler(event)) {
            continue;
        }
        if (!isMountedWidget(context)) {
            continue;
        }
        if (event.errorCode || !event.askToSwitch) {
            if (event.errorCode) {
                showToast(deliveryErrorText(*event.errorCode), KvToastTone::error, KitIcon::none, context);
            } else {
                showToast(translate(u"dlv.added"), KvToastTone::success, KitIcon::none, context);
            }
            continue;
        }
        const bool open = co_await confirmAction(
            context, {.message = translate(u"dlv.switch_message"),
                      .title = translate(u"dlv.added_title"),
                      .confirmLabel = translate(u"dlv.open_playlists"),
                      .cancelLabel = translate(u"dlv.later"),
                      .id = QStringLiteral("dlv_switch_") + event.playlistId.value_or(QString())});
        if (open && isMountedWidget(context) && inbox && inbox->playlistsScreenOpener()) {
            // Copied out first, since the inbox may be gone while the opened screen is awaited.
            const PlaylistsScreenOpener opener = inbox->playlistsScreenOpener();
            co_await opener(context);
        }
    }
}

} // namespace

QCoro::Task<> presentInboxEvents(DeliveryInbox* inbox, QWidget* context, DeliveryEventHandler handler) {
    QPointer<QWidget> screen(context);
    if (!inbox || presenting() || !isMountedWidget(screen)) {
        co_return;
    }
    // A screen covered by another route shows nothing and the events stay in the inbox. A widget
    // outside any route is let through.
    if (const RouteView* route = routeViewOf(context);
        route && route->navigator() && !route->navigator()->isCurrent(route)) {
        co_return;
    }
    // No wait lies between the check of the flag and this line, so two calls cannot both get past
    // it.
    const PresentingFlag flag;
    co_await presentEvents(QPointer<DeliveryInbox>(inbox), screen, std::move(handler));
}

} // namespace kvio

#include "moc_delivery_inbox.cpp"
