#pragma once

#include "core/settings_store.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"

#include <QProcess>
#include <QTest>

namespace kvio::test {

inline void settlePages() {
    for (int i = 0; i < 4; ++i) {
        pump();
        QTest::qWait(1); // a round of the loop: the page's zero-time timers run
    }
}

// Runs what is due now on the loop and on a page's fake clock, a few rounds.
inline void settlePagesOn(FakeClock& clock, int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
        pump();
        flushEvents();
        clock.advance(Millis(0));
    }
}

// A real navigator whose base screen opens the help pages under test.
struct PagesWorld {
    RootWindow root;

    explicit PagesWorld(QSize size = {1920, 1080}) {
        InputModeTracker::instance().setKeyboardNavigation(true);
        root.navigator.window()->resize(size);
        settlePages();
    }
    ~PagesWorld() {
        dismissPendingChoiceSheets();
        settlePages();
    }
    void key(Qt::Key k) {
        click(k);
        settlePages();
    }
    QWidget* top() const { return root.navigator.topRoute()->content(); }
    template <typename T> T* topAs() const { return qobject_cast<T*>(top()); }
    bool dialogShown() const { return root.navigator.topRoute()->kind() == RouteKind::dialog; }
};

template <typename T> T* tileByKey(const QString& key) {
    return qobject_cast<T*>(FocusRegistry::instance().findFocusEntry(key));
}

inline void setUiLanguage(const QString& language) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"),
                                                 language.isEmpty() ? QJsonValue() : QJsonValue(language)));
}

// The text zbarimg reads from the QR code in a picture, or "" when it finds none.
inline QString decodeQr(const QString& path) {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000)) {
        return {};
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace kvio::test
