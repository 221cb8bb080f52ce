/*
 * Shows modals one at a time and keeps further requests in the order they came. showQueuedModal()
 * clears out requests whose screen is gone, joins a request with the same id or makes a new one.
 * presentModal() builds the content, pushes its route and waits for the close value; release()
 * then settles the result, restores the focus and lets takeNext() start the next one. All of them
 * share one static state without a lock, so calls belong on the UI thread.
 */
#include "ui_kit/modal_queue.h"

#include "core/async_state.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>

#include <memory>
#include <stdexcept>

namespace kvio {

namespace {

constexpr double kDefaultBarrier = 0.72;
constexpr std::chrono::milliseconds kFade{140};

// Shared by the queue and the coroutine that presents it, so it outlives its removal from either.
// The QPointer turns null when the asking widget is destroyed, which isMounted() relies on.
struct ModalRequest {
    QString id;
    QPointer<QWidget> requester;
    ModalBuilder builder;
    std::optional<QString> restoreFocusKey;
    double barrierOpacity = kDefaultBarrier;
    AsyncStatePtr<QVariant> result = makeAsyncState<QVariant>();
};
using RequestPtr = std::shared_ptr<ModalRequest>;

// The one queue of the process, owned by the UI loop.
struct ModalQueueState {
    RequestPtr current;
    QList<RequestPtr> pending;
};

ModalQueueState& queue() {
    static ModalQueueState state;
    return state;
}

// The asking screen is still there: its widget lives and its route was not popped.
bool isMounted(const ModalRequest& request) {
    if (!request.requester) {
        return false;
    }
    const RouteView* route = routeViewOf(request.requester);
    // A requester outside any route counts as mounted for as long as it lives.
    return !route || !route->isPopped();
}

// Fades the modal in over the queue's fade time.
class ModalHost : public QWidget {
public:
    explicit ModalHost(QWidget* content) {
        fillWith(this, content);
        const auto duration = reducedMotionDuration(kFade);
        // Without motion the content is shown opaque at once and needs no effect.
        if (duration.count() <= 0) {
            return;
        }
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0);
        setGraphicsEffect(effect);
        auto* fade = new QVariantAnimation(this);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(int(duration.count()));
        QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                         [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
        // Clearing the effect deletes it, so the finished modal is painted directly again.
        QObject::connect(fade, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
};

// A picture of a closing modal, fading out above the screen it uncovers; the
// modal itself is gone at once (its result, focus and the next modal do not wait).
void fadeOutClosingModal(RouteView* route) {
    const auto duration = reducedMotionDuration(kFade);
    QWidget* host = route->parentWidget();
    if (duration.count() <= 0 || !host || !route->isVisible()) {
        return;
    }
    // The picture belongs to the route's parent, since the route itself is removed while the fade
    // still runs.
    auto* ghost = new QLabel(host);
    ghost->setObjectName(QStringLiteral("modal_fade_out"));
    // Clicks go through the picture to the uncovered screen.
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    ghost->setFocusPolicy(Qt::NoFocus);
    ghost->setPixmap(route->grab());
    ghost->setGeometry(route->geometry());
    auto* effect = new QGraphicsOpacityEffect(ghost);
    effect->setOpacity(1);
    ghost->setGraphicsEffect(effect);
    ghost->show();
    ghost->raise();
    auto* fade = new QVariantAnimation(ghost);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(int(duration.count()));
    QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    QObject::connect(fade, &QVariantAnimation::finished, ghost, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Declared ahead because takeNext(), release() and presentModal() call each other in a ring.
QCoro::Task<> presentModal(RequestPtr request);

// Requests whose screen went away while they waited end with an invalid value, and the search goes
// on to the first one still mounted.
void takeNext() {
    auto& q = queue();
    while (!q.pending.isEmpty()) {
        RequestPtr next = q.pending.takeFirst();
        if (isMounted(*next)) {
            startDetached(presentModal(next));
            return;
        }
        next->result->setValue(QVariant());
    }
}

// The modal of request has closed (or could not be shown) with value.
void release(const RequestPtr& request, const QVariant& value) {
    auto& q = queue();
    if (q.current != request) {
        // Released earlier as stale while another modal took over: only its
        // own result is left to settle.
        request->result->setValue(value);
        return;
    }
    // The slot is emptied first, so that whatever the result or the focus change sets off no
    // longer finds this modal as the current one.
    q.current.reset();
    request->result->setValue(value);
    if (request->restoreFocusKey) {
        focusByKey(*request->restoreFocusKey);
    }
    takeNext();
}

QCoro::Task<> presentModal(RequestPtr request) {
    auto& q = queue();
    // Must come before the check: release() moves on to the next request only for the current one.
    // A QCoro task runs at once up to its first suspension, so the slot is taken before
    // showQueuedModal() returns.
    q.current = request;
    if (!isMounted(*request)) {
        release(request, QVariant());
        co_return;
    }
    // The failure is kept until release() has run; leaving earlier would keep the slot occupied
    // and block the waiting requests.
    std::exception_ptr failure;
    QVariant value;
    try {
        AppNavigator* navigator = appNavigatorKey().currentState();
        if (!navigator) {
            throw std::runtime_error("no root navigator for a modal");
        }
        // The builder needs close before the route exists, so both share this holder, filled after
        // the push. A close during building finds it empty and does nothing.
        auto route = std::make_shared<QPointer<RouteView>>();
        ModalClose close = [route](const QVariant& v) {
            RouteView* r = route->data();
            // Only its own route, and only once.
            if (r && !r->isPopped() && r->navigator()) {
                // The picture has to be taken while the route is still there and visible.
                fadeOutClosingModal(r);
                r->navigator()->removeRoute(r, v);
            }
        };
        QWidget* content = request->builder(close);
        if (!content) {
            throw std::runtime_error("a modal builder gave no content");
        }
        RouteView* shown = navigator->pushDialog(new ModalHost(content), QStringLiteral("modal:") + request->id);
        shown->setBarrierOpacity(request->barrierOpacity);
        *route = shown;
        value = co_await shown->result();
    } catch (...) {
        failure = std::current_exception();
    }
    release(request, failure ? QVariant() : value);
    // Waiting callers already have their invalid value; the exception goes on to the detached
    // task.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QVariant> awaitResult(AsyncStatePtr<QVariant> result) {
    co_return co_await awaitState(result);
}

} // namespace

QCoro::Task<QVariant> showQueuedModal(QWidget* requester, ModalBuilder builder, QString id,
                                      std::optional<QString> restoreFocusKey, std::optional<double> barrierOpacity) {
    auto& q = queue();
    // Emptying the slot lets the new request start now. When the old modal does close, release()
    // sees that it is no longer current and leaves focus and queue alone.
    if (q.current && !isMounted(*q.current)) {
        // Its modal may stay on screen; the queue no longer waits for it.
        RequestPtr stale = std::move(q.current);
        stale->result->setValue(QVariant());
    }
    // Runs backwards because takeAt() shifts the entries behind the removed one.
    for (int i = int(q.pending.size()) - 1; i >= 0; --i) {
        if (!isMounted(*q.pending[i])) {
            q.pending.takeAt(i)->result->setValue(QVariant());
        }
    }
    // The second caller shares the first one's result; its own builder, focus key and barrier
    // opacity are not used.
    if (q.current && q.current->id == id) {
        return awaitResult(q.current->result);
    }
    for (const auto& waiting : q.pending) {
        if (waiting->id == id) {
            return awaitResult(waiting->result);
        }
    }
    auto request = std::make_shared<ModalRequest>();
    request->id = std::move(id);
    request->requester = requester;
    request->builder = std::move(builder);
    // The key is read when asked, before this modal takes the focus.
    request->restoreFocusKey = restoreFocusKey ? restoreFocusKey : FocusRegistry::instance().lastFocusedKey();
    request->barrierOpacity = barrierOpacity.value_or(kDefaultBarrier);
    auto result = request->result;
    if (!q.current) {
        startDetached(presentModal(request));
    } else {
        q.pending.append(request);
    }
    return awaitResult(result);
}

void dismissPendingChoiceSheets() {
    // The list is taken out before any result is settled, so code woken by one can queue a new
    // modal without disturbing this loop.
    auto waiting = std::move(queue().pending);
    queue().pending.clear();
    for (const auto& request : waiting) {
        request->result->setValue(QVariant());
    }
}

std::optional<QString> currentModalId() {
    if (queue().current) {
        return queue().current->id;
    }
    return std::nullopt;
}

QStringList pendingModalIds() {
    QStringList ids;
    for (const auto& request : queue().pending) {
        ids.append(request->id);
    }
    return ids;
}

} // namespace kvio
