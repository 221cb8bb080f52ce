#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace kvio {

class DeliveryInbox;

// Polls the delivery inbox on the interval it asks for while the app is in the
// foreground, and at once when the app comes back from the background.
class InboxLoop : public QObject {
    Q_OBJECT

public:
    // inbox gives the session's inbox, made at first use (none without a service);
    // existingInbox the one made so far.
    InboxLoop(std::function<DeliveryInbox*()> inbox, std::function<DeliveryInbox*()> existingInbox, Clock& clock,
              std::function<bool()> isAppInForeground, QObject* parent = nullptr);
    ~InboxLoop() override;

    // One poll (skipped in the background), then the timer for the next.
    QCoro::Task<> runInboxPollCycle();
    void pollInboxNow();
    // Polls again when the app resumes; set up once.
    void ensureLifecycleListener();
    bool hasInboxMade() const { return m_existingInbox() != nullptr; }
    bool hasTimer() const { return m_inboxTimer != nullptr; }

private:
    bool isAppInForeground() const;

    std::function<DeliveryInbox*()> m_inbox;
    std::function<DeliveryInbox*()> m_existingInbox;
    Clock* m_clock;
    std::function<bool()> m_isAppInForeground;
    std::unique_ptr<ClockTimer> m_inboxTimer;
    bool m_lifecycleListener = false;
};

} // namespace kvio
