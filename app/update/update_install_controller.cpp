/*
 * Carries one decision from the button press to the installer and reports it as phase, message and
 * progress through changed(). startInstall resets the state and starts runInstall detached. The
 * appInstaller method downloads a file first and then passes it to installDecision; other methods
 * go there directly. The owner may delete the controller while the download is awaited, so the
 * coroutine tests a guarded pointer after that wait before it touches a member.
 */
#include "update/update_install_controller.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "update/installer_bridge.h"
#include "update/update_manager.h"

#include <algorithm>

namespace kvio {

namespace {

// Related codes share one text. A code without its own branch, such as "http_416", gets the
// general failure text, and the no_space text shows size 0 when the decision has none.
QString downloadFailureText(const QString& code, const UpdateDecision& decision) {
    if (code == u"timeout" || code == u"deadline") {
        return translate(u"upd.stalled");
    }
    if (code == u"untrusted_redirect" || code == u"too_many_redirects" || code == u"untrusted_destination") {
        return translate(u"upd.redirect");
    }
    if (code == u"checksum_mismatch") {
        return translate(u"upd.checksum");
    }
    if (code == u"no_space") {
        return translate(u"upd.no_space", {{QStringLiteral("size"), formatUpdateSize(decision.size.value_or(0))}});
    }
    return translate(u"upd.download_failed");
}

} // namespace

UpdateInstallController::UpdateInstallController(UpdateManager* manager, UpdateDecision decision, QObject* parent)
    : QObject(parent), m_manager(manager), m_decision(std::move(decision)) {}

UpdateInstallController::~UpdateInstallController() {
    dispose();
}

std::optional<double> UpdateInstallController::progressFraction() const {
    if (m_phase != UpdatePhase::downloading) {
        return std::nullopt;
    }
    // Catches a zero total before the division. Otherwise 30 of 120 bytes gives 0.25, and 130 of
    // 120 is held at 1.
    if (!m_total || *m_total <= 0) {
        return 0.0;
    }
    return std::clamp(double(m_received) / double(*m_total), 0.0, 1.0);
}

void UpdateInstallController::notify() {
    if (!m_disposed) {
        emit changed();
    }
}

// Goes back to idle so that startInstall can run again. m_failed tells this apart from a cancelled
// download, which also ends in idle.
void UpdateInstallController::fail(const QString& message) {
    m_phase = UpdatePhase::idle;
    m_failed = true;
    m_message = message;
    m_messageIsError = true;
    notify();
}

// Only signals the token. Phase and message change later, when the download throws "cancelled"
// inside runInstall; outside a download there is no token and nothing happens.
void UpdateInstallController::cancel() {
    if (m_cancel) {
        m_cancel->cancel();
    }
}

void UpdateInstallController::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before the cancel, so whatever the cancel sets off no longer emits changed().
    m_disposed = true;
    cancel();
}

void UpdateInstallController::startInstall() {
    if (m_disposed || m_phase == UpdatePhase::downloading || m_phase == UpdatePhase::working) {
        return;
    }
    // The phase is set before the coroutine starts, so a second press is turned away at once. The
    // decision's size serves as the total until the download reports its own.
    m_phase = m_decision.method == UpdateMethod::appInstaller ? UpdatePhase::downloading : UpdatePhase::working;
    m_message.reset();
    m_messageIsError = false;
    m_failed = false;
    m_received = 0;
    m_total = m_decision.size;
    notify();
    startDetached(runInstall());
}

QCoro::Task<> UpdateInstallController::runInstall() {
    QPointer self(this);
    UpdateManager* manager = m_manager.data();
    if (!manager) {
        fail(translate(u"upd.download_failed"));
        co_return;
    }
    // Lives in the coroutine's frame, so the pointer to it stays valid across the download.
    InstallerBridge fallbackBridge;
    InstallerBridge* bridge = manager->checker().installer() ? manager->checker().installer() : &fallbackBridge;
    const QString method = enumName(m_decision.method);
    // Holds the plain manager pointer, so the calls below first test m_manager, which turns null
    // if the manager was destroyed during the wait.
    const auto logApply = [manager, method](const QString& outcome) {
        manager->logUpdateEvent(QStringLiteral("apply"),
                                {{QStringLiteral("method"), method}, {QStringLiteral("outcome"), outcome}});
    };
    std::optional<QString> outcome;
    if (m_decision.method == UpdateMethod::appInstaller) {
        UpdateDownloaderOptions options = manager->downloaderOptions();
        if (!options.freeSpace) {
            options.freeSpace = [bridge](const QString& folder) { return bridge->freeSpace(folder); };
        }
        UpdateDownloader downloader(options);
        CancelToken token;
        // This is what cancel() signals and isDownloading() reads, so it is reset wherever the
        // download has ended and the controller still exists.
        m_cancel = token;
        QString file;
        try {
            file = co_await downloader.downloadUpdate(
                m_decision, token,
                [self](qint64 received, std::optional<qint64> total) {
                    if (self && !self->m_disposed) {
                        self->m_received = received;
                        self->m_total = total;
                        self->notify();
                    }
                },
                manager->checker().trustedUpdateHosts());
        } catch (const UpdateDownloadException& error) {
            if (!self) {
                co_return;
            }
            m_cancel.reset();
            const bool mismatch = error.code() == u"checksum_mismatch";
            if (mismatch) {
                // As at the hand-over: no update file of any version is trusted any more.
                downloader.cleanUpdateFiles(std::nullopt);
            }
            if (m_manager) {
                // A "timeout" is logged as "download_timeout", while a checksum mismatch keeps its
                // bare code, the same one the hand-over below can return.
                logApply(mismatch ? error.code() : QStringLiteral("download_") + error.code());
            }
            if (error.code() == u"cancelled") {
                m_phase = UpdatePhase::idle;
                m_message = translate(u"upd.cancelled");
                m_messageIsError = false;
                notify();
            } else {
                fail(downloadFailureText(error.code(), m_decision));
            }
            co_return;
        } catch (...) {
            if (!self) {
                co_return;
            }
            m_cancel.reset();
            if (m_manager) {
                logApply(QStringLiteral("error"));
            }
            fail(translate(u"upd.download_failed"));
            co_return;
        }
        if (!self) {
            co_return;
        }
        m_cancel.reset();
        // Leaving the downloading phase hides the progress, yet startInstall still refuses a
        // second run.
        m_phase = UpdatePhase::working;
        notify();
        outcome = installDecision(*bridge, m_decision, file);
        if (outcome == u"checksum_mismatch") {
            downloader.cleanUpdateFiles(std::nullopt);
        }
    } else {
        outcome = installDecision(*bridge, m_decision, std::nullopt);
    }
    if (!m_manager) {
        co_return;
    }
    // installDecision returns none for success and a code for failure, so none is logged as
    // "handed_over".
    logApply(outcome.value_or(QStringLiteral("handed_over")));
    if (!outcome) {
        m_phase = UpdatePhase::handedOver;
        m_message = translate(u"upd.finish");
        m_messageIsError = false;
        notify();
        co_return;
    }
    fail(installOutcomeText(*outcome));
}

} // namespace kvio

#include "moc_update_install_controller.cpp"
