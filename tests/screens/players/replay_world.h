#pragma once

// The replay player over real parts: a provider on loopback whose
// timeshift path serves a minute-long clip, libmpv fetching it through the
// app's media proxy, a navigator holding the replay's page, one fake clock
// for the app and a window that records the full-screen calls.

#include "catalog/stream_addresses.h"
#include "screens/players/player_control_bar.h"
#include "screens/players/player_world.h"
#include "screens/players/replay_player_screen.h"
#include "support/fake_provider.h"

namespace kvio::test {

// What the replay tests share for the whole run.
struct ReplayServers {
    std::unique_ptr<PlayerOrigin> clips;
    std::unique_ptr<FakeProvider> provider;
    std::unique_ptr<MediaProxy> proxy;

    void start() {
        playerEnvironment().audioOutput = QStringLiteral("null");
        clips = std::make_unique<PlayerOrigin>();
        QVERIFY2(clips->ready(), "ffmpeg could not make the clip");
        provider = std::make_unique<FakeProvider>();
        provider->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
        provider->setTimeshiftClip(clips->clip());
        proxy = startLoopbackMediaProxy();
        QVERIFY(proxy);
        playerEnvironment().proxyUrl = [this] { return proxy->proxyUrl(); };
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void stop() {
        playerEnvironment().proxyUrl = {};
        proxy.reset();
        // The relays and dials the proxy ended finish while the loop still runs.
        QTest::qWait(100);
    }
    // The timeshift address of a programme of that stream, as the live player builds it.
    QString timeshift(const QString& streamId) const {
        return buildTimeshiftUrl(XtreamEndpoint{provider->origin(0), QStringLiteral("alice"), QStringLiteral("s3cret")},
                                 streamId, QDateTime(QDate(2026, 3, 14), QTime(20, 30)), 60);
    }
    ReplayPlayerArgs args(const QString& streamId = QStringLiteral("7")) const {
        return ReplayPlayerArgs{timeshift(streamId),
                                QVariantMap{{"title", QString::fromLatin1(QByteArray("Evening news").toBase64())}},
                                QVariantMap{{"title", "Clip 24"}}};
    }
};

struct ReplayWorld {
    ScopedFakeClock appTime;
    RecordingWindow window;
    AppNavigator navigator;
    QWidget* base = new QWidget;
    QPointer<ReplayPlayerScreen> screen;
    QPointer<RouteView> route;
    std::shared_ptr<Outcome<QVariant>> result;

    explicit ReplayWorld(QSize size = QSize(1280, 720)) {
        setPlatformServices(PlatformServices{&window, nullptr, nullptr});
        appNavigatorKey().attach(&navigator);
        navigator.resize(size);
        navigator.pushRoute(base);
        navigator.show();
        navigator.activateWindow();
        QApplication::setActiveWindow(&navigator);
    }
    ~ReplayWorld() {
        if (route && !route->isPopped()) {
            navigator.removeRoute(route);
        }
        settle();
        setPlatformServices({});
    }

    // Pushed and shown: the start has begun and waits for the open.
    ReplayPlayerScreen& push(ReplayPlayerArgs args) {
        screen = new ReplayPlayerScreen(std::move(args), &*appTime);
        route = navigator.pushRoute(screen, QStringLiteral("ReplayPlayerScreen"));
        result = startTask(route->result());
        return *screen;
    }
    ReplayPlayerScreen& open(ReplayPlayerArgs args) {
        push(std::move(args));
        settle();
        return *screen;
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            flushEvents();
            appTime->advance(Millis(0));
        }
    }
    void advance(Millis step) {
        appTime->advance(step);
        settle();
    }
    // Waits while the fake clock goes on about as fast as real time.
    bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                if (done()) {
                    return true;
                }
                advance(Millis(10));
                return done();
            },
            ms);
    }
    bool started() {
        return waitFor([&] { return screen && screen->isStarted(); });
    }
    bool closed() const { return !route || route->isPopped(); }
    QString focusName() const {
        QWidget* focus = QApplication::focusWidget();
        if (screen && focus == screen->screenNode()) {
            return QStringLiteral("screen");
        }
        for (QWidget* w = focus; w; w = w->parentWidget()) {
            if (auto* tile = qobject_cast<FocusTile*>(w)) {
                return tile->focusKey();
            }
        }
        return {};
    }
    void key(int qtKey, bool repeat = false) {
        sendPlayerKey(&navigator, qtKey, repeat, [this] { settle(); });
    }
};

} // namespace kvio::test
