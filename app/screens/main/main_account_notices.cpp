/*
 * Tells the user about a refused or expired line and about service notices, and carries out the
 * choice made. checkAccountStatus picks the case and opens one dialog, whose answer leads either
 * to the playlists screen or to signing out. showPendingNotices shows notices one at a time and
 * sends a receipt for each answer. Both paths are guarded by a flag against a second dialog of
 * their kind. This object may be destroyed during a wait, so the coroutines check a QPointer to it
 * before using members again.
 */
#include "screens/main/main_account_notices.h"

#include "core/detached.h"
#include "core/system_language.h"
#include "core/ui_texts.h"
#include "lines/account_status.h"
#include "lines/line_session.h"
#include "lines/playlists_routes.h"
#include "lines/provider_replies.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/toast.h"

#include <QPointer>

#include <vector>

namespace kvio {

bool isLineRefused(const LineSession& session) {
    // No account details means nothing is known yet, which does not count as refused.
    if (!session.userInfo) {
        return false;
    }
    const QJsonObject& info = *session.userInfo;
    // Compared as text, and enough alone: auth "0" refuses whatever the status says. With auth
    // "1", a status of "Banned" is lowered to "banned" and refuses too.
    if (jsonTextForm(info.value(QLatin1String("auth"))) == QLatin1String("0")) {
        return true;
    }
    const QString status = jsonTextForm(info.value(QLatin1String("status"))).toLower();
    return status == QLatin1String("banned") || status == QLatin1String("disabled");
}

QString lineExpiryDateText(const LineSession& session) {
    const std::optional<QDate> date =
        session.userInfo ? accountExpiryDate(session.userInfo->value(QLatin1String("exp_date"))) : std::nullopt;
    return date ? date->toString(QStringLiteral("yyyy-MM-dd")) : translate(u"common.unknown");
}

QString noticeLanguage() {
    // Any system language other than French gets the English texts.
    return systemLocaleLanguage() == QLatin1String("fr") ? QStringLiteral("fr") : QStringLiteral("en");
}

NoticeDialogTexts noticeDialogTexts(const ServiceNotice& notice, const QString& language) {
    const bool french = language == QLatin1String("fr");
    const QString fallbackTitle =
        notice.severity == QLatin1String("maintenance") ? QStringLiteral("Maintenance") : QStringLiteral("Kestrivio");
    QString confirm = QStringLiteral("OK");
    if (notice.requiresAck) {
        confirm = french ? QStringLiteral("J'ai compris") : QStringLiteral("I understand");
    }
    return {.id = QStringLiteral("notice_%1").arg(notice.id),
            .title = notice.noticeTitleFor(language).value_or(fallbackTitle),
            .message = notice.noticeBodyFor(language),
            .confirmLabel = confirm};
}

MainAccountNotices::MainAccountNotices(MainAccountHost& host, QObject* parent) : QObject(parent), m_host(host) {}

QCoro::Task<> MainAccountNotices::checkAccountStatus() {
    LineSession* line = m_host.lineSession();
    if (!line || !line->userInfo || !shown()) {
        co_return;
    }
    const bool refused = isLineRefused(*line);
    // Refusal takes precedence: a line both refused and expired gets the refused dialog only.
    const bool expired = !refused && isLineExpired(*line);
    if (!refused && !expired) {
        co_return;
    }
    co_await runWhileNotBusy(m_accountDialogGuard, [this, refused] { return showLineRefusedOrExpiredDialog(refused); });
}

QCoro::Task<> MainAccountNotices::runWhileNotBusy(bool& guard, AsyncAction action) {
    return runBusy(this, guard, std::move(action));
}

QCoro::Task<> MainAccountNotices::showLineRefusedOrExpiredDialog(bool refused) {
    QPointer self(this);
    LineSession* line = m_host.lineSession();
    // Signing out is the cancel choice here: one OK must never cost the user the line.
    ConfirmDialogRequest request{.confirmLabel = translate(u"account.open_playlists"),
                                 .cancelLabel = translate(u"menu.sign_out"),
                                 .focused = ConfirmChoice::confirm};
    if (refused) {
        request.id = QStringLiteral("account_refused");
        request.title = translate(u"account.refused_title");
        request.message = translate(u"account.refused_message");
    } else {
        request.id = QStringLiteral("account_expired");
        request.title = translate(u"account.expired_title");
        request.message = translate(u"account.expired_message",
                                    {{QStringLiteral("date"), line ? lineExpiryDateText(*line) : QString()}});
    }
    const bool confirmed = co_await showConfirmDialog(m_host.dialogRequester(), std::move(request));
    // The dialog may have stayed open for long: the object can be gone or its screen hidden by
    // now, and then the answer is dropped.
    if (!self || !shown()) {
        co_return;
    }
    if (confirmed) {
        co_await openPlaylistsFromTopBar();
        co_return;
    }
    // Escape, back and the sign-out button all end here.
    dismissPendingChoiceSheets();
    co_await signOutToLogin();
}

QCoro::Task<> MainAccountNotices::openPlaylistsFromTopBar() {
    QPointer self(this);
    QPointer<AppNavigator> navigator = m_host.navigator();
    if (!navigator || !shown()) {
        co_return;
    }
    // Opened from the menus: a change of the active playlist there goes to "/home".
    co_await navigator->push(playlist_routes::kMenuPlaylists);
    // The playlists screen may have replaced this one, so focus returns to the button only if this
    // screen is still there and shown.
    if (!self || !shown()) {
        co_return;
    }
    focusByKey(kPlaylistsButtonKey);
}

QCoro::Task<> MainAccountNotices::signOutToLogin() {
    QPointer<AppNavigator> navigator = m_host.navigator();
    // Both lines are started first: they leave memory at once (the sign-in
    // screen would otherwise find the played one still signed in and come
    // straight back), and the stored keys go before the sign-in screen reads
    // them (the secure store runs in order).
    std::vector<QCoro::Task<>> signingOut;
    LineSession* shown = m_host.lineSession();
    LineSession* played = m_host.playedLine();
    if (shown) {
        signingOut.push_back(shown->signOutLine());
    }
    // When the line on screen is also the one being played, it is signed out once, not twice.
    if (played && played != shown) {
        signingOut.push_back(played->signOutLine());
    }
    if (navigator) {
        // Every earlier route goes, the main screen with this object among them;
        // nothing below touches this object.
        navigator->pushNamedAndRemoveAll(kSignInRoute);
    }
    bool removed = true;
    // Each task is awaited in its own try, so a failure of the first does not keep the second from
    // being waited for. The tasks and the flag are locals of the coroutine and outlive this
    // object.
    for (QCoro::Task<>& task : signingOut) {
        try {
            co_await std::move(task);
        } catch (...) {
            logDroppedFailure(QStringLiteral("Sign-out could not remove the stored line"));
            removed = false;
        }
    }
    if (!removed) {
        // Said over the sign-in screen: the user is out, the device may still hold the line.
        showToast(translate(u"signout.incomplete"), KvToastTone::error);
    }
}

QCoro::Task<> MainAccountNotices::showPendingNotices() {
    ServiceSession* service = m_host.serviceSession();
    // Besides the flag, this needs a notice to show and the main screen's route on top, so that a
    // notice does not open over another route.
    if (m_noticeShowing || !shown() || !service || service->notices().isEmpty() || !m_host.isRouteCurrent()) {
        co_return;
    }
    m_noticeShowing = true;
    QPointer self(this);
    QPointer<ServiceSession> session(service);
    // A copy, because the session's list may change while the dialog is open and the receipt still
    // needs this notice.
    const ServiceNotice notice = service->notices().first();
    const NoticeDialogTexts texts = noticeDialogTexts(notice, noticeLanguage());
    std::exception_ptr failure;
    try {
        const bool confirmed = co_await confirmAction(
            m_host.dialogRequester(),
            {.message = texts.message, .title = texts.title, .confirmLabel = texts.confirmLabel, .id = texts.id});
        if (session) {
            // The second argument is true only for a notice that asks for acknowledgement and was
            // confirmed. Confirming an ordinary notice sends false, as closing it does.
            co_await session->sendNoticeReceipt(notice, notice.requiresAck && confirmed);
        }
    } catch (...) {
        // Handed on below, once the flag is clear again.
        failure = std::current_exception();
    }
    // With the object gone there is no flag left to clear, but a failure still reaches the caller.
    if (!self) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    m_noticeShowing = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (shown() && session && !session->notices().isEmpty()) {
        // The flag is already clear here; otherwise this nested call would return at its first
        // test. It runs the whole check again and takes whichever notice is now first.
        co_await showPendingNotices();
    }
}

} // namespace kvio

#include "moc_main_account_notices.cpp"
