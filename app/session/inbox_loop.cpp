/*
 * Keeps the inbox polled by a chain of cycles: each polls, then sets a timer whose callback starts
 * the next. The application's state plays two parts: it decides whether a cycle polls, and a
 * return from the background starts a cycle outside the timer. The chain ends when there is no
 * inbox or the inbox is disabled.
 */
#include "session/inbox_loop.h"

#include "core/detached.h"
#include "lines/delivery_inbox.h"

#include <QGuiApplication>
#include <QPointer>

namespace kvio {

InboxLoop::InboxLoop(std::function<DeliveryInbox*()> inbox, std::function<DeliveryInbox*()> existingInbox, Clock& clock,
                     std::function<bool()> isAppInForeground, QObject* parent)
    : QObject(parent), m_inbox(std::move(inbox)), m_existingInbox(std::move(existingInbox)), m_clock(&clock),
      m_isAppInForeground(std::move(isAppInForeground)) {}

InboxLoop::~InboxLoop() = default;

bool InboxLoop::isAppInForeground() const {
    if (m_isAppInForeground) {
        return m_isAppInForeground();
    }
    // Without a GUI application there is no state to ask, so the polls go on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return true;
    }
    // An unfocused window still counts: the player is often watched without focus.
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

QCoro::Task<> InboxLoop::runInboxPollCycle() {
    QPointer self(this);
    QPointer<DeliveryInbox> inbox = m_inbox();
    if (!inbox) {
        co_return;
    }
    if (isAppInForeground()) {
        try {
            co_await inbox->pollInboxOnce();
        } catch (...) {
            // The inbox is polled again on its next round.
            logDroppedFailure(QStringLiteral("Inbox not polled"));
        }
    }
    // The poll may outlast this object or the inbox, so both are checked before a member is
    // touched.
    if (!self || !inbox) {
        co_return;
    }
    m_inboxTimer.reset();
    // The interval is read after the poll, and a skipped poll sets the timer too. A disabled inbox
    // leaves none, so hasTimer() is then false.
    if (!inbox->isDisabled()) {
        m_inboxTimer = m_clock->after(inbox->nextPollInterval(), [this] { pollInboxNow(); });
    }
}

void InboxLoop::pollInboxNow() {
    startDetached(runInboxPollCycle());
}

void InboxLoop::ensureLifecycleListener() {
    if (m_lifecycleListener) {
        return;
    }
    // Set before the application is looked up, so a call without a GUI application is not tried
    // again.
    m_lifecycleListener = true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    auto previous = std::make_shared<Qt::ApplicationState>(QGuiApplication::applicationState());
    // Hidden to Active polls at once; Inactive to Active, a mere return of focus, does not.
    connect(app, &QGuiApplication::applicationStateChanged, this, [this, previous](Qt::ApplicationState state) {
        const bool resumed = state == Qt::ApplicationActive &&
                             (*previous == Qt::ApplicationSuspended || *previous == Qt::ApplicationHidden);
        *previous = state;
        if (resumed) {
            pollInboxNow();
        }
    });
}

} // namespace kvio

#include "moc_inbox_loop.cpp"
