/*
 * Sets up a settings page that a test can drive, along with the stores and the image cache it
 * works on. Building a SettingsWorld clears the parental, settings, scope and DNS state that
 * earlier cases may have left behind. A test then adjusts the public fields and adds playlists,
 * and after that open() builds the page from args and services(). From then on the helpers press
 * keys and call settle(), so that queued work is done before anything is read back. What the page
 * shows is read through its focused rows by key, or through the section's specs by title.
 */
#pragma once

// The settings page on a real root over the real stores, driven by real keys
// on the fake clock.

#include "catalog/catalog_sort.h"
#include "core/async_state.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "net/dns_settings.h"
#include "screens/settings/settings_rows.h"
#include "screens/settings/settings_screen.h"
#include "support/fake_clock.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/pin_keypad.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/sheet_row.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace kvio::test {

// Counts what the page asks of the image cache.
class RecordingImageCache final : public ImageCacheControl {
public:
    qint64 size = 0;
    qint64 freed = 0;
    bool failing = false;
    bool open = true;
    int clears = 0;
    int downloadClears = 0;
    // Runs inside emptyDownloadCache() after the count has gone up, so a test can look at the
    // state at that very moment.
    std::function<void()> onEmptyDownloads;
    qint64 cacheSize() const override { return size; }
    bool isOpen() const override { return open; }
    void emptyDownloadCache() override {
        ++downloadClears;
        if (onEmptyDownloads) {
            onEmptyDownloads();
        }
    }
    // The call is counted before it can fail: with failing set, clears goes up by one and size
    // stays as it was. Otherwise a size of 100 with freed at 30 leaves 70 and returns 30.
    qint64 clearCache() override {
        ++clears;
        if (failing) {
            throw std::runtime_error("disk");
        }
        size -= freed;
        return freed;
    }
};

struct SettingsWorld {
    ScopedFakeClock clock;
    MemorySecureStorage storage;
    PlaylistStore playlists{SecureStore(storage)};
    DnsSettings dns;
    RecordingImageCache cache;
    // Read when open() calls services(), so changing it later does not affect a page already
    // shown.
    bool withCache = true;
    QString temporaryFolder = freshFolder(QStringLiteral("settings_tmp"));
    SettingsScreenArgs args;
    std::unique_ptr<RootWindow> root;
    QPointer<SettingsScreen> screen;

    SettingsWorld() {
        ParentalStore::instance().resetForTests();
        SettingsStore::instance().resetForTests();
        setCurrentCatalogScope(QString());
        await(dns.setUserDnsChoice(std::nullopt));
        InputModeTracker::instance().setKeyboardNavigation(true);
    }
    // The page holds pointers to dns, playlists and cache, so the root goes first, while those
    // members are still alive. The settle() after it runs what the closing left queued, before the
    // shared stores are reset.
    ~SettingsWorld() {
        root.reset();
        settle();
        ParentalStore::instance().resetForTests();
        setCurrentCatalogScope(QString());
    }
    SettingsScreenServices services() {
        SettingsScreenServices s;
        s.network.dns = &dns;
        s.playlists = &playlists;
        s.imageCache = withCache ? &cache : nullptr;
        s.temporaryFolder = temporaryFolder;
        return s;
    }
    // The host is made from the length of the name: "Home" gives line-4.test. Names of equal
    // length share a server but differ in username. The playlist added last is the active one.
    void addPlaylist(const QString& name) {
        PlaylistCredentials c;
        c.serverUrls = {QStringLiteral("http://line-%1.test").arg(name.size())};
        c.username = name;
        c.password = QStringLiteral("pw");
        const Playlist made = await(playlists.upsertPlaylist(c, name, {}));
        await(playlists.setActivePlaylist(made.localId));
    }
    void open(QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        screen = new SettingsScreen(args, services());
        root->navigator.pushRoute(screen, QStringLiteral("/settings"));
        settle();
    }
    // Advancing by zero runs the timers already due without moving the time. Several rounds are
    // made because work done in one round can queue more for the next.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            pump();
            flushEvents();
            clock->advance(std::chrono::milliseconds(0));
        }
    }
    void key(Qt::Key k, int times = 1) {
        for (int i = 0; i < times; ++i) {
            click(k);
            settle();
        }
    }
    // The section shown, by rail or by keys: the rail's down key i times.
    void toSection(int section) {
        focusByKey(QStringLiteral("set_rail_%1").arg(section));
        settle();
        // A failed QCOMPARE returns from this helper and not from the test that called it, so the
        // test's later lines still run.
        QCOMPARE(screen->state().selectedSection, section);
    }
    // Opens the focused row with OK; the sheet or dialog shows.
    void ok() { key(Qt::Key_Return); }

    PinKeypad* keypad() const { return root->navigator.findChild<PinKeypad*>(); }
    // False when no keypad is shown.
    [[nodiscard]] bool typePin(const QString& pin) {
        // The keypad may appear some rounds after the key that asks for it, so up to 20 settles
        // are allowed before giving up.
        for (int i = 0; i < 20 && !keypad(); ++i) {
            settle();
        }
        if (!keypad()) {
            return false;
        }
        for (QChar c : pin) {
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        }
        // The digits are submitted after a delay on the fake clock, so the time has to be moved on
        // by hand.
        clock->advance(PinKeypad::kSubmitDelay);
        settle();
        return true;
    }
    QString rowTitle(const QString& key) const {
        if (auto* row = qobject_cast<SettingsListRow*>(focusRegistry().findFocusEntry(key))) {
            return row->config().title;
        }
        return {};
    }
    std::optional<QString> rowValue(const QString& key) const {
        if (auto* row = qobject_cast<SettingsListRow*>(focusRegistry().findFocusEntry(key))) {
            return row->config().value;
        }
        return std::nullopt;
    }
    // The value shown by the row titled title in the section's contents.
    std::optional<QString> valueOf(int section, const QString& title) const {
        // Reads the specs the page builds, not the widgets, so the section need not be the one on
        // display. The first row with the title wins.
        for (const SettingRowSpec& row : screen->sectionContents(section).rows) {
            if (row.title == title) {
                return row.value;
            }
        }
        return std::nullopt;
    }
    // The pointer refers into built.rows, so the caller must keep built alive and unchanged while
    // using it.
    const SettingRowSpec* rowOf(const SettingsSectionSpec& built, const QString& title) const {
        for (const SettingRowSpec& row : built.rows) {
            if (row.title == title) {
                return &row;
            }
        }
        return nullptr;
    }
};

} // namespace kvio::test
