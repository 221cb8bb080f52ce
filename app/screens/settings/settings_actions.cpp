// The flows behind the settings rows, and the formatters of their values.
#include "screens/settings/settings_actions.h"

#include "catalog/catalog_scope.h"
#include "core/app_paths.h"
#include "core/detached.h"
#include "core/key_value_store.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "library/watch_history_service.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "lines/playlists_routes.h"
#include "net/dns_settings.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/settings/locked_categories_screen.h"
#include "screens/settings/network_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/update_check_texts.h"
#include "service/build_facts.h"
#include "signin/reseller_links.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/pin_flows.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/route_view.h"
#include "update/update_dialog.h"

#include <QDir>
#include <QDirIterator>
#include <QPixmapCache>

#include <cmath>

namespace kvio {

namespace {

// The remaining wait is held at zero or above, so a wait that has run out by the time the text is
// built is shown as zero and not as a negative time.
QString pinWaitText() {
    return translate(u"pin.wait",
                     {{QStringLiteral("time"), formatPinWait(std::max(std::chrono::milliseconds(0),
                                                                      ParentalStore::instance().remainingPinWait()))}});
}

// The error line after a refused PIN. A wrong PIN that started the throttle
// (the fifth in a row) already says how long to wait.
QString pinErrorFor(PinCheck check) {
    if (check == PinCheck::throttled || ParentalStore::instance().remainingPinWait().count() > 0) {
        return pinWaitText();
    }
    return translate(u"pin.wrong");
}

} // namespace

QString formatCacheSize(std::optional<qint64> bytes) {
    if (!bytes) {
        return QStringLiteral("…");
    }
    // Negative sizes count as zero. The limits are tested on the exact bytes, before rounding:
    // 1536 bytes give "2 KB", 1572864 give "1.5 MB" and 1610612736 give "1.50 GB".
    const double b = double(std::max<qint64>(0, *bytes));
    if (b < 1048576.0) {
        return QString::number(std::llround(b / 1024.0)) + QStringLiteral(" KB");
    }
    if (b < 1073741824.0) {
        return QString::number(b / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(b / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString formatSinceLastCheck(const QDateTime& at, const QDateTime& now) {
    // The difference is negative when the check lies ahead of now, which lands in the first case.
    // The divisions below drop the remainder: 119 seconds are 1 minute, 7199 are 1 hour and 172799
    // are 1 day.
    const qint64 seconds = at.secsTo(now);
    if (seconds < 60) {
        return translate(u"time.just_now");
    }
    const auto count = [](qint64 n) { return TextArgs{{QStringLiteral("n"), QString::number(n)}}; };
    if (seconds < 3600) {
        return translate(u"time.minutes", count(seconds / 60));
    }
    if (seconds < 86400) {
        return translate(u"time.hours", count(seconds / 3600));
    }
    return translate(u"time.days", count(seconds / 86400));
}

QString updateChannelText() {
    const QString key = QStringLiteral("settings.channel.") + QString::fromLatin1(build::kInstallChannel);
    const QString text = translate(key);
    // A text equal to its own key is taken as a channel without an entry, so the raw key is not
    // shown.
    return text == key ? QStringLiteral("sideload") : text;
}

qint64 folderFileBytes(const QString& folder) {
    // A path that names a plain file gives 0 just like a missing one.
    if (!QFileInfo(folder).isDir()) {
        return 0;
    }
    qint64 total = 0;
    // Links are neither followed nor counted: the walk stays inside the folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += std::max<qint64>(0, it.fileInfo().size());
    }
    return total;
}

// A cache handed in with the screen's services wins over the platform's; the result is null when
// neither is set.
ImageCacheControl* SettingsScreen::imageCacheControl() const {
    return m_services.imageCache ? m_services.imageCache : platformServices().imageCache;
}

// Null stands for both a missing cache and one that is not open. Measuring and clearing both
// branch on this answer, so they agree on whether the cache or the folder is the source of the
// size.
ImageCacheControl* SettingsScreen::openImageCache() const {
    ImageCacheControl* cache = imageCacheControl();
    return cache && cache->isOpen() ? cache : nullptr;
}

// An open cache reports its own size; otherwise the files of the image folder under the temporary
// folder are added up. The folder walk runs without a suspension, so it holds the calling thread
// until it is done.
QCoro::Task<> SettingsScreen::loadImageCacheSize() {
    QPointer self(this);
    ImageCacheControl* cache = openImageCache();
    qint64 bytes = 0;
    if (cache) {
        bytes = cache->cacheSize();
    } else {
        const QString temp = m_services.temporaryFolder.isEmpty() ? appTempDir() : m_services.temporaryFolder;
        bytes = folderFileBytes(QDir(temp).filePath(QStringLiteral("libCachedImageData")));
    }
    if (!self || !mounted()) {
        co_return;
    }
    changeState([bytes](SettingsScreenState& s) { s.imageCacheBytes = bytes; });
}

QCoro::Task<> SettingsScreen::loadLastUpdateCheck() {
    QPointer self(this);
    std::optional<QDateTime> at;
    // Without an update manager nothing is read and the state's date is set to none, which also
    // removes a date shown earlier.
    if (m_args.updateManager) {
        KeyValueStore store;
        const std::optional<QString> text = co_await store.readStoredString(UpdateManager::kLastCheckKey);
        at = tryParseDate(text.value_or(QString()));
    }
    if (!self || !mounted()) {
        co_return;
    }
    changeState([at](SettingsScreenState& s) { s.lastCheckAt = at; });
}

// No store or a failed load leaves the shown name alone, while a load that finds no active
// playlist sets it to none. The store is held through a QPointer and the screen is tested again
// after the wait, because either may be destroyed meanwhile.
QCoro::Task<> SettingsScreen::loadActivePlaylistName() {
    QPointer self(this);
    QPointer<PlaylistStore> store = m_services.playlists;
    if (!store) {
        co_return;
    }
    std::optional<QString> name;
    try {
        const std::optional<Playlist> active = co_await store->loadActivePlaylist();
        if (active) {
            name = active->name;
        }
    } catch (...) {
        // The button stays as it was.
        logDroppedFailure(QStringLiteral("Settings: active playlist"));
        co_return;
    }
    if (!self || !mounted()) {
        co_return;
    }
    changeState([name](SettingsScreenState& s) { s.playlistName = name; });
}

// Gives the entered text, or none when the dialog closes with anything but a string, which callers
// treat as giving up. The builder holds copies of the title and the error, so it does not depend
// on the caller's variables. The screen is not touched after the wait; callers must test their own
// QPointer before they go on.
QCoro::Task<std::optional<QString>> SettingsScreen::askPin(QString title, std::optional<QString> error) {
    auto builder = [title, error](ModalClose close) { return buildPinPadDialog(title, std::nullopt, error, close); };
    const QVariant entered = co_await showQueuedModal(this, builder, QStringLiteral("pin_pad"));
    if (entered.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return entered.toString();
}

// Two loops in a row: the first asks for the current PIN until it is accepted and is skipped when
// none is set, the second asks for the new one twice. Returns true only after the store has
// accepted the new PIN; giving up at any pad or losing the screen returns false. Each wait can
// outlive the screen, so self is tested before the next pad opens.
QCoro::Task<bool> SettingsScreen::runPinSetupDialogs() {
    QPointer self(this);
    ParentalStore& store = ParentalStore::instance();
    std::optional<QString> current;
    std::optional<QString> error;
    if (store.hasPin()) {
        while (true) {
            if (!self || !mounted()) {
                co_return false;
            }
            const std::optional<QString> pin = co_await askPin(translate(u"pin.current"), error);
            if (!self || !pin) {
                co_return false;
            }
            const PinCheck check = co_await store.verifyParentalPin(*pin);
            if (check == PinCheck::ok) {
                // The accepted PIN is kept because the store is given it again together with the
                // new one; it stays none when no PIN was set.
                current = pin;
                break;
            }
            error = pinErrorFor(check);
        }
    }
    // An error left from the current PIN must not show on the pad for the new one.
    error.reset();
    while (self && mounted()) {
        const std::optional<QString> first = co_await askPin(translate(u"pin.new"), error);
        if (!self || !first) {
            co_return false;
        }
        const std::optional<QString> second = co_await askPin(translate(u"pin.confirm"), std::nullopt);
        if (!self || !second) {
            co_return false;
        }
        // A mismatch returns to the first of the two pads, which shows the error, so both entries
        // are typed again. For example 1234 followed by 1243 never reaches the store.
        if (*first != *second) {
            error = translate(u"pin.mismatch");
            continue;
        }
        const PinCheck check = co_await store.setParentalPin(*first, current);
        if (check == PinCheck::ok) {
            co_return true;
        }
        error = pinErrorFor(check);
    }
    co_return false;
}

QCoro::Task<> SettingsScreen::setPinAndConfirm() {
    QPointer self(this);
    const bool saved = co_await runPinSetupDialogs();
    if (!saved || !self || !mounted()) {
        co_return;
    }
    // The row that opened the flow was replaced by the rows of a set PIN, so
    // the dialog would hand the focus back to a key that now names another
    // row or none: the first of the new rows takes it.
    co_await showConfirmDialog(this, {.confirmLabel = translate(u"common.ok"),
                                      .id = QStringLiteral("pin_saved"),
                                      .title = translate(u"settings.pin_saved"),
                                      .restoreFocusKey = QStringLiteral("set_row_0")});
}

// Two gates stand before the PIN is removed: the confirmation, then the current PIN. A refused PIN
// opens the pad again with the reason, and closing the pad leaves the PIN set.
QCoro::Task<> SettingsScreen::confirmTurnPinOff() {
    QPointer self(this);
    const bool confirmed = co_await showConfirmDialog(this, {.confirmLabel = translate(u"settings.turn_off"),
                                                             .id = QStringLiteral("pin_off"),
                                                             .title = translate(u"settings.pin_off"),
                                                             .message = translate(u"settings.pin_off_sub"),
                                                             .danger = true});
    if (!confirmed || !self) {
        co_return;
    }
    ParentalStore& store = ParentalStore::instance();
    std::optional<QString> error;
    while (self && mounted()) {
        const std::optional<QString> pin = co_await askPin(translate(u"pin.current"), error);
        if (!self || !pin) {
            co_return;
        }
        const PinCheck check = co_await store.clearParentalPin(*pin);
        // A PIN that is no longer set ends the flow like a success, since there is nothing left to
        // turn off.
        if (check == PinCheck::ok || check == PinCheck::notSet) {
            co_return;
        }
        error = pinErrorFor(check);
    }
}

// Takes over the page: it is deleted here when there is no navigator, otherwise it is handed to
// the route. The task ends when the route delivers its result, so code after an awaited call runs
// once the page has closed.
QCoro::Task<> SettingsScreen::pushPage(QWidget* page, QString name) {
    AppNavigator* navigator = navigatorOf(this);
    if (!navigator) {
        delete page;
        co_return;
    }
    RouteView* route = navigator->pushRoute(page, name);
    if (route) {
        co_await route->result();
    }
}

QCoro::Task<> SettingsScreen::openLockedCategories() {
    QPointer self(this);
    const bool unlocked = co_await requestParentalPin(this);
    if (!unlocked || !self || !mounted()) {
        co_return;
    }
    // The page is built only after the PIN request has succeeded and the screen is known to be
    // still there, since its arguments are read from the screen's members.
    co_await pushPage(new LockedCategoriesScreen(catalogScope(), m_args.liveCategories, m_args.vodCategories,
                                                 m_args.seriesCategories),
                      QStringLiteral("/settings/locked_categories"));
}

QCoro::Task<> SettingsScreen::openNetworkScreen() {
    co_await pushPage(new NetworkScreen(m_args.line, m_services.network), QStringLiteral("/settings/network"));
}

QCoro::Task<> SettingsScreen::openPlaylists() {
    QPointer self(this);
    AppNavigator* navigator = navigatorOf(this);
    if (!navigator) {
        co_return;
    }
    if (RouteView* route = navigator->pushNamed(playlist_routes::kMenuPlaylists)) {
        co_await route->result();
    }
    // The active playlist may have been switched or renamed on that page, so the name is read
    // again after it closes.
    if (self && mounted()) {
        co_await loadActivePlaylistName();
    }
}

// There are two paths. Without an open cache the download cache is emptied as far as possible and
// the note is a plain "cleared"; with one, the note depends on the bytes freed. Both drop the
// pixmaps in memory and measure again before the note is set, so the size beside it is already the
// new one.
QCoro::Task<> SettingsScreen::clearImages() {
    QPointer self(this);
    ImageCacheControl* cache = openImageCache();
    if (!cache) {
        // Without a cache store the download cache is emptied (a failure
        // there is only logged), the pictures kept in memory go, and the
        // folder is measured again.
        if (ImageCacheControl* downloads = imageCacheControl()) {
            try {
                downloads->emptyDownloadCache();
            } catch (...) {
                logDroppedFailure(QStringLiteral("Settings: image download cache"));
            }
        }
        QPixmapCache::clear();
        co_await loadImageCacheSize();
        if (self && mounted()) {
            changeState([](SettingsScreenState& s) { s.storageNote = translate(u"settings.cleared"); });
        }
        co_return;
    }
    // One clearing at a time: a second call while the flag is up returns without a trace. The flag
    // is raised before the work and lowered together with the final note.
    if (m_state.clearingImages) {
        co_return;
    }
    changeState([](SettingsScreenState& s) {
        s.clearingImages = true;
        s.storageNote.reset();
    });
    // Stays none when the cache throws or returns a negative count, and none is what later selects
    // the failure text. Zero is a success with nothing to free, and 2621440 is shown as "2.5 MB".
    std::optional<qint64> freed;
    try {
        const qint64 bytes = cache->clearCache();
        if (bytes >= 0) {
            freed = bytes;
        }
    } catch (...) {
        logDroppedFailure(QStringLiteral("Settings: image cache"));
    }
    QPixmapCache::clear();
    co_await loadImageCacheSize();
    if (!self || !mounted()) {
        co_return;
    }
    changeState([freed](SettingsScreenState& s) {
        s.clearingImages = false;
        if (!freed) {
            s.storageNote = translate(u"settings.clear_failed");
        } else if (*freed < 1) {
            s.storageNote = translate(u"settings.cleared_nothing");
        } else {
            s.storageNote = translate(u"settings.cleared_bytes", {{QStringLiteral("size"), formatCacheSize(*freed)}});
        }
    });
}

// The flag turns away a second refresh while one runs. Without a refresh callback nothing is
// loaded, and the flag goes down again without a note.
QCoro::Task<> SettingsScreen::refreshCatalogue() {
    if (m_state.refreshing) {
        co_return;
    }
    QPointer self(this);
    changeState([](SettingsScreenState& s) {
        s.refreshing = true;
        s.storageNote.reset();
    });
    bool succeeded = false;
    std::exception_ptr failure;
    try {
        if (m_args.refreshContentManually) {
            succeeded = co_await m_args.refreshContentManually();
        }
    } catch (...) {
        // The exception is kept instead of leaving at once, because the flag has to be lowered
        // first; otherwise each later refresh would return at the top. It is then rethrown to
        // whoever awaits this task.
        failure = std::current_exception();
    }
    if (self) {
        // "Done." only for a refresh that ran and succeeded; the main
        // screen's toast tells of a failed one.
        changeState([succeeded](SettingsScreenState& s) {
            s.refreshing = false;
            if (succeeded) {
                s.storageNote = translate(u"settings.cleared");
            }
        });
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SettingsScreen::confirmClearHistory() {
    QPointer self(this);
    const bool confirmed = co_await showConfirmDialog(this, {.confirmLabel = translate(u"settings.clear"),
                                                             .id = QStringLiteral("clear_history"),
                                                             .title = translate(u"settings.clear_history"),
                                                             .message = translate(u"settings.clear_history_sub"),
                                                             .danger = true});
    if (!confirmed || !self) {
        co_return;
    }
    const QString scopeText = catalogScope();
    // An empty scope is passed on as none, not as an empty text.
    const std::optional<QString> scope = scopeText.isEmpty() ? std::nullopt : std::optional(scopeText);
    const bool onlyOne = co_await hasAtMostOnePlaylist(m_services.playlists);
    // Once confirmed, the clearing goes on even if the screen disappears during the waits; only
    // the note below needs the screen.
    co_await WatchHistoryService().clearWatchHistory(onlyOne, scope);
    if (self && mounted()) {
        changeState([](SettingsScreenState& s) { s.storageNote = translate(u"settings.cleared"); });
    }
}

// Every outcome that is shown goes through applyManualCheckReport, which also lowers the checking
// flag: a missing manager gives "not in build" at once and an exception becomes "unreachable". The
// time of the last check is loaded afterwards, since the check may have stored a new one.
QCoro::Task<> SettingsScreen::runManualUpdateCheck() {
    if (m_state.checkingUpdates) {
        co_return;
    }
    QPointer self(this);
    QPointer<UpdateManager> manager = m_args.updateManager;
    if (!manager) {
        applyManualCheckReport({.result = ManualCheckResult::notInBuild});
        co_return;
    }
    changeState([](SettingsScreenState& s) {
        s.checkingUpdates = true;
        s.updateMessage.reset();
    });
    ManualCheckReport report;
    try {
        report = co_await manager->checkForUpdatesManually(
            {.throttleOnlyAnswered = true, .reportNoRelease = true, .waitIfBusy = true});
    } catch (...) {
        logDroppedFailure(QStringLiteral("Settings: update check"));
        report = {.result = ManualCheckResult::unreachable};
    }
    if (!self || !mounted()) {
        co_return;
    }
    applyManualCheckReport(report);
    co_await loadLastUpdateCheck();
}

void SettingsScreen::applyManualCheckReport(const ManualCheckReport& report) {
    // The focus is read before the state changes, because the change can remove the row that holds
    // it.
    const bool onShowRow = focusRegistry().lastFocusedKey() == QStringLiteral("set_row_1") &&
                           m_state.selectedSection == kUpdatesSection;
    changeState([&report](SettingsScreenState& s) {
        s.checkingUpdates = false;
        // "Too soon" and "busy" say nothing new about updates, so they only set a message and the
        // earlier report stays. Any other result replaces the report and drops the message.
        if (report.result == ManualCheckResult::tooSoon || report.result == ManualCheckResult::busy) {
            s.updateMessage = describeUpdateCheckResult(report);
        } else {
            s.lastCheckReport = report;
            s.updateMessage.reset();
        }
    });
    // For example, an earlier report offered an update and the focus is on its row; a new report
    // without one removes the row, and the focus moves to the first. After "too soon" the earlier
    // offer still stands, so the focus stays too. The move waits for a frame so that the rebuilt
    // rows can take it.
    if (onShowRow && (!m_state.lastCheckReport || m_state.lastCheckReport->result != ManualCheckResult::available)) {
        // The row under the focus has gone.
        QPointer self(this);
        afterFrame(this, [self] {
            if (self && self->mounted()) {
                focusByKey(QStringLiteral("set_row_0"));
            }
        });
    }
}

QCoro::Task<> SettingsScreen::showAvailableUpdate() {
    // An offer can be presented only while the manager lives and the last kept report carries a
    // decision that is not "none".
    QPointer<UpdateManager> manager = m_args.updateManager;
    if (!manager || !m_state.lastCheckReport || !m_state.lastCheckReport->decision ||
        m_state.lastCheckReport->decision->isNone()) {
        co_return;
    }
    co_await presentUpdateDecision(this, manager, *m_state.lastCheckReport->decision);
}

QCoro::Task<> SettingsScreen::resetNetworkChoice() {
    QPointer self(this);
    const bool confirmed = co_await showConfirmDialog(this, {.confirmLabel = translate(u"net.reset_confirm"),
                                                             .id = QStringLiteral("net_reset"),
                                                             .title = translate(u"net.reset"),
                                                             .message = translate(u"net.reset_sub"),
                                                             .danger = true});
    if (!confirmed || !self) {
        co_return;
    }
    // The core is read before the wait, as the screen may be gone after it. The notification
    // follows the stored change, so listeners that read the choice find it already reset, and it
    // is sent whether or not the screen is still there.
    NetworkCore* core = m_services.network.core;
    co_await m_services.network.dnsSettings().setUserDnsChoice(std::nullopt);
    notifyNetworkChanged(core);
}

} // namespace kvio
