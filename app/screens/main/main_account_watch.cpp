/*
 * Links the service session's signals and the end of the initial load to the main screen's hooks,
 * which open the dialogs and run the checks. The notices signal goes straight to its hook, while
 * inbox signals pass through presentInboxWhenOnTop, which waits for the screen's route to be on
 * top. Separately, it copies the shown line's login and state into the line used for playback, and
 * compares the account record before and after a refresh to decide on a new account check. Work
 * that resumes later looks at isShown first, since the screen may have closed meanwhile.
 */
#include "screens/main/main_account_watch.h"

#include "catalog/catalog_failure.h"
#include "catalog/catalog_repository.h"
#include "lines/delivery_inbox.h"
#include "lines/line_session.h"
#include "screens/main/main_state_context.h"
#include "session/service_session.h"

#include <QPointer>
#include <QTimer>

namespace kvio {

MainAccountWatch::MainAccountWatch(MainStateContext& context, ServiceSession* session, LineSession* playedLine,
                                   QObject* parent)
    : QObject(parent), m_context(context), m_session(session), m_playedLine(playedLine) {}

MainAccountWatch::~MainAccountWatch() = default;

void MainAccountWatch::listen() {
    if (!m_session) {
        return;
    }
    m_noticesListener = connect(m_session, &ServiceSession::noticesChanged, this,
                                [this] { m_context.runHook(m_context.hooks().showPendingNotices); });
    if (DeliveryInbox* inbox = m_session->deliveryInbox()) {
        m_approvalsListener =
            connect(inbox, &DeliveryInbox::approvalsChanged, this, [this] { presentInboxWhenOnTop(); });
        m_deliveriesListener = connect(inbox, &DeliveryInbox::eventsChanged, this, [this] { presentInboxWhenOnTop(); });
        // Approvals or events already in the inbox before these connections were made send no
        // signal, so one look is posted to the event loop. It runs after listen has returned, not
        // inside it.
        QTimer::singleShot(0, this, [this] { presentInboxWhenOnTop(); });
    }
    m_updateListener =
        connect(m_session, &ServiceSession::updateCheckRequestsChanged, this, [this] { onUpdateRequested(); });
}

// May run even if listen connected nothing: disconnecting an empty connection handle does nothing
// but return false. Resetting the timer drops a recheck that is still waiting.
void MainAccountWatch::dispose() {
    disconnect(m_noticesListener);
    disconnect(m_approvalsListener);
    disconnect(m_deliveriesListener);
    m_inboxRetryTimer.reset();
    disconnect(m_updateListener);
}

// A line given at construction wins over the session's active line, even if the two differ.
LineSession* MainAccountWatch::playedLine() const {
    if (m_playedLine) {
        return m_playedLine;
    }
    return m_session ? m_session->activeLineSession() : nullptr;
}

void MainAccountWatch::adoptPlayedLine() {
    LineSession* played = playedLine();
    const LineSession& line = *m_context.lineSession();
    if (!played || played == &line) {
        return;
    }
    // Equality is judged on address, user name, password and server list alone. A played line that
    // matches in these four keeps its own sign-in flag and records.
    if (played->serverUrl == line.serverUrl && played->username == line.username && played->password == line.password &&
        played->serverUrls == line.serverUrls) {
        return;
    }
    // The stream resolver plays on that line: it follows the one this screen shows.
    played->fillLineSession(line.serverUrl.value_or(QString()), line.serverUrls, line.username.value_or(QString()),
                            line.password.value_or(QString()), line.lastValidated, line.preferredOrigin);
    // These three are not among the arguments of the fill above, so they are copied on their own,
    // after it.
    played->signedIn = line.signedIn;
    played->userInfo = line.userInfo;
    played->serverInfo = line.serverInfo;
}

// The fingerprint is the user record to compare against, held by value so that it survives the
// wait. A missing record counts as an empty object, so going from no record to an empty one is no
// change.
QCoro::Task<> MainAccountWatch::refreshAccountAndRecheck(QJsonObject fingerprint) {
    QPointer self(this);
    LineSession* line = m_context.lineSession();
    const bool refreshed = co_await line->refreshAccountInfo();
    if (!self || !m_context.isShown()) {
        co_return;
    }
    // Reported before the success test, so that a failed refresh also reaches the catalogue.
    reportProviderReach(line->accountRefreshOutcome);
    if (!refreshed) {
        co_return;
    }
    if (line->userInfo.value_or(QJsonObject()) != fingerprint) {
        m_context.runHook(m_context.hooks().checkAccountStatus);
    }
}

void MainAccountWatch::reportProviderReach(const std::optional<OriginOutcome>& outcome) {
    MainCatalog* catalog = m_context.catalog();
    if (!outcome || !catalog) {
        return;
    }
    // With every list fresh in the caches this refresh may be the start's
    // only contact with the provider: the catalogue learns of it, so Home and
    // Live say the provider is out of reach. A refused login is no such case;
    // a page that is not the player API says nothing either way.
    CatalogRepository* repository = catalog->repository();
    // Success clears the unreachable state. A transport failure with detail "timeout" sets
    // "timeout", and one with another detail sets "offline". Other kinds leave the state as it
    // was.
    if (outcome->kind == AttemptKind::ok) {
        repository->setProviderUnreachable(std::nullopt);
    } else if (outcome->kind == AttemptKind::transport) {
        repository->setProviderUnreachable(
            CatalogFailure(outcome->detail == u"timeout" ? QStringLiteral("timeout") : QStringLiteral("offline")));
    }
}

void MainAccountWatch::afterInitialLoad() {
    if (!m_context.isShown()) {
        return;
    }
    if (m_context.hooks().checkForUpdateOnHome) {
        m_context.hooks().checkForUpdateOnHome();
    }
    m_context.runHook(m_context.hooks().showPendingNotices);
}

void MainAccountWatch::presentInboxWhenOnTop() {
    if (!m_context.isShown()) {
        return;
    }
    if (!inboxPending()) {
        return;
    }
    if (m_context.routeCurrent()) {
        m_context.runHook(m_context.hooks().presentInboxEvents);
        return;
    }
    // The member holds a single timer, so a new request replaces the waiting one: signals at 0 and
    // 5 seconds leave one recheck, due at 25 seconds. The recheck goes through all the tests again
    // and rearms while another route stays on top.
    m_inboxRetryTimer = m_context.clock()->after(kInboxRecheck, [this] { presentInboxWhenOnTop(); });
}

// The hook, when set, decides alone and the session's inbox is not consulted. Otherwise one
// approval or one event is enough.
bool MainAccountWatch::inboxPending() const {
    if (m_context.hooks().inboxPending) {
        return m_context.hooks().inboxPending();
    }
    DeliveryInbox* inbox = m_session ? m_session->existingDeliveryInbox() : nullptr;
    return inbox && (!inbox->approvals().isEmpty() || !inbox->events().isEmpty());
}

// The request is marked before the check starts, so the mark is already in place when the check
// runs. Either hook may be unset.
void MainAccountWatch::onUpdateRequested() {
    if (m_context.hooks().markUpdateRequested) {
        m_context.hooks().markUpdateRequested();
    }
    if (m_context.hooks().checkForUpdateOnHome) {
        m_context.hooks().checkForUpdateOnHome();
    }
}

} // namespace kvio

#include "moc_main_account_watch.cpp"
