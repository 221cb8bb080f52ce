#pragma once

// The replay player over real parts: a provider on loopback whose
// timeshift path serves a minute-long clip, libmpv fetching it through the
// app's media proxy, a navigator holding the replay's page, one fake clock
// for the app and a window that records the full-screen calls.

#include "catalog/stream_addresses.h"
#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/player_world.h"
#include "screens/players/vod/replay_player_screen.h"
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

struct ReplayWorld : PlayerPageWorld {
    QPointer<ReplayPlayerScreen> screen;
    QPointer<RouteView> route;
    std::shared_ptr<Outcome<QVariant>> result;

    explicit ReplayWorld(QSize size = QSize(1280, 720)) : PlayerPageWorld(size) {}
    ~ReplayWorld() {
        if (route && !route->isPopped()) {
            navigator.removeRoute(route);
        }
        settle();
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
    bool started() {
        return waitFor([&] { return screen && screen->state().playback().started(); });
    }
    bool closed() const { return !route || route->isPopped(); }
    QString focusName() const { return focusNameOver(screen ? screen->screenNode() : nullptr); }
};

} // namespace kvio::test
