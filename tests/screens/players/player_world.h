#pragma once

// The live player over real parts: the Live tab's world (a catalogue over a
// provider on loopback, the favourites of a line, a channel loader the test
// answers), a navigator holding the player's page, one fake clock for the
// app, and a window that records the player's full-screen calls.

#include "player/player_engine.h"
#include "screens/live/live_world.h"
#include "screens/live/preview_player.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_player_screen.h"
#include "support/fake_playback_line.h"
#include "support/media_fixtures.h"
#include "support/scripted_http_server.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QtTest>

namespace kvio::test {

class RecordingWindow final : public WindowControl {
public:
    bool fullScreen = false;
    bool maximized = false;
    QStringList calls;
    void setFullScreen(bool on) override {
        fullScreen = on;
        calls << (on ? "fullScreen" : "leaveFullScreen");
    }
    bool isFullScreen() const override { return fullScreen; }
    void maximize() override {
        maximized = true;
        calls << "maximize";
    }
    void minimize() override { calls << "minimize"; }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override {
        maximized = false;
        calls << "unmaximize";
    }
};

// A stream origin on loopback for the player: "/live/..." serves a clip
// that plays for a minute (longer than a test runs, so no stream ends under
// it), "/short..." a clip of three seconds, "/stall" a head and a few bytes and then nothing,
// "/stops/..." three seconds of the clip and then nothing,
// "/status/N/..." the status N, anything else 404 ("/late..." after two seconds).
class PlayerOrigin {
public:
    PlayerOrigin()
        : m_server([this](const ReceivedRequest& request) -> ScriptedReply {
              const QString path = QString::fromUtf8(request.target).section(QLatin1Char('?'), 0, 0);
              m_paths << path;
              if (path.startsWith(QLatin1String("/live/")) && !m_clip.isEmpty()) {
                  return {httpResponse(200, m_clip, {{"Content-Type", "video/mp2t"}}), false};
              }
              if (path.startsWith(QLatin1String("/short")) && mediaClips()) {
                  return {httpResponse(200, mediaClips()->ts, {{"Content-Type", "video/mp2t"}}), false};
              }
              if (path.startsWith(QLatin1String("/stops/"))) {
                  // Three seconds of the clip, then nothing on the open connection.
                  return {
                      QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 100000000\r\n\r\n") +
                          m_clip.left(m_clip.size() / 20 / 188 * 188),
                      false};
              }
              if (path.startsWith(QLatin1String("/stall"))) {
                  return {QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 10000000\r\n\r\n") +
                              m_clip.left(188 * 4),
                          false};
              }
              if (path.startsWith(QLatin1String("/status/"))) {
                  const int status = path.section(QLatin1Char('/'), 2, 2).toInt();
                  return {httpResponse(status, "refused", {{"Content-Type", "text/plain"}}), false};
              }
              // "/late..." answers 404 two seconds later by the app's clock.
              const auto delay = std::chrono::milliseconds(path.startsWith(QLatin1String("/late")) ? 2000 : 0);
              return {httpResponse(404, "not found", {{"Content-Type", "text/plain"}}), false, delay};
          }) {
        const QString file = freshFolder(QStringLiteral("player-origin")) + QStringLiteral("/long.ts");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=60", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "mpeg2video", "-g", "25", "-c:a", "mp2",
                      "-f", "mpegts", file});
        QFile out(file);
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 && out.open(QIODevice::ReadOnly)) {
            m_clip = out.readAll();
        }
        m_server.listen();
    }
    bool ready() const { return !m_clip.isEmpty(); }
    // The minute-long clip itself.
    const QByteArray& clip() const { return m_clip; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }
    int requestsFor(const QString& path) const { return int(m_paths.count(path)); }

private:
    QByteArray m_clip;
    QStringList m_paths;
    ScriptedHttpServer m_server;
};

// A real key press (and, unless it repeats, its release) to the focused
// widget, else to the window; settle runs after each.
template <typename Settle> void sendPlayerKey(QWidget* window, int qtKey, bool repeat, Settle settle) {
    const auto target = [window] { return QApplication::focusWidget() ? QApplication::focusWidget() : window; };
    const QString text = qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z ? QString(QChar(qtKey)).toLower() : QString();
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text, repeat);
    QApplication::sendEvent(target(), &press);
    settle();
    if (!repeat) {
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text, false);
        QApplication::sendEvent(target(), &release);
    }
    settle();
}

// What each player test starts with: a silent libmpv, the origin with its
// clip, and the settings in English.
inline void startPlayerTests(std::unique_ptr<PlayerOrigin>& origin) {
    playerEnvironment().audioOutput = QStringLiteral("null");
    origin = std::make_unique<PlayerOrigin>();
    QVERIFY2(origin->ready(), "ffmpeg could not make the clip");
    await(SettingsStore::instance().loadSettings());
    await(SettingsStore::instance().writeSetting("ui_language", "en"));
}

// Clip channels on the loopback origin: each id its own address of the clip.
inline UiRow clipChannel(const QString& origin, const QString& id) {
    return UiRow{{"id", id},
                 {"stream_id", id},
                 {"title", "Clip " + id},
                 {"streamUrl", origin + "/live/alice/s3cret/" + id + ".ts"}};
}
inline UiRows clipChannels(const QString& origin, int first, int n) {
    UiRows rows;
    for (int i = 0; i < n; ++i) {
        rows << clipChannel(origin, QString::number(first + i));
    }
    return rows;
}

// Runs what is due now on the loop and on the app's fake clock, a few rounds.
inline void settlePlayer(FakeClock& clock) {
    for (int i = 0; i < 6; ++i) {
        flushEvents();
        clock.advance(Millis(0));
    }
}

// What the movie and replay players' tests stand on: a navigator with a page
// below the player, one fake clock for the app and a window that records the
// full-screen calls. The world built on it removes its routes as it goes.
struct PlayerPageWorld {
    ScopedFakeClock appTime;
    RecordingWindow window;
    AppNavigator navigator;
    QWidget* base = new QWidget;

    explicit PlayerPageWorld(QSize size) {
        setPlatformServices(PlatformServices{&window, nullptr, nullptr});
        appNavigatorKey().attach(&navigator);
        navigator.resize(size);
        navigator.pushRoute(base);
        navigator.show();
        navigator.activateWindow();
        QApplication::setActiveWindow(&navigator);
    }
    ~PlayerPageWorld() { setPlatformServices({}); }

    void settle() { settlePlayer(*appTime); }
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
    // The focused control's key; "screen" when the focus sits on the player's own node.
    static QString focusNameOver(const QWidget* screenNode) {
        QWidget* focus = QApplication::focusWidget();
        if (screenNode && focus == screenNode) {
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

struct PlayerWorld {
    ScopedFakeClock appTime;
    LiveWorld live;
    RecordingWindow window;
    AppNavigator navigator;
    QWidget* base = new QWidget;
    QPointer<LivePlayerScreen> screen;
    QPointer<RouteView> route;

    explicit PlayerWorld(QSize size = QSize(1280, 720)) {
        setPlatformServices(PlatformServices{&window, nullptr, nullptr});
        navigator.resize(size);
        navigator.pushRoute(base);
        navigator.show();
        navigator.activateWindow();
        QApplication::setActiveWindow(&navigator);
    }
    ~PlayerWorld() {
        if (route && !route->isPopped()) {
            navigator.removeRoute(route);
        }
        settle();
        setPlatformServices({});
    }

    LivePlayerArgs args(const UiRow& channel, std::shared_ptr<PreviewPlayer> preview = nullptr,
                        const QString& categoryId = QStringLiteral("1")) {
        LivePlayerArgs a;
        a.item = channel;
        a.streamUrl = channel.value("streamUrl").toString();
        a.categories = live.categories;
        a.initialCategoryId = categoryId;
        a.loadCategoryRows = live.rows.loader();
        a.catalog = live.catalog.repo.get();
        a.favorites = live.favorites.get();
        a.preview = std::move(preview);
        return a;
    }

    LivePlayerScreen& open(LivePlayerArgs a) {
        screen = new LivePlayerScreen(std::move(a), &*appTime);
        route = navigator.pushRoute(screen, QStringLiteral("LivePlayerScreen"));
        settle();
        return *screen;
    }

    void settle() { settlePlayer(*appTime); }
    void advance(Millis step) {
        appTime->advance(step);
        settle();
    }
    // The channel list arrives (the first load starts 300 ms after opening).
    void answerChannels(const UiRows& rows, const QString& categoryId = QStringLiteral("1")) {
        advance(Millis(300));
        QVERIFY(live.rows.waiting(categoryId) > 0);
        live.rows.answer(categoryId, rows);
        settle();
    }
    // Past the start delay and the first focus.
    void started() {
        advance(Millis(100));
        advance(Millis(600));
    }
    void hideControls() { advance(LivePlayerControls::kHideDelay); }

    // The player's page was popped (it is deleted later).
    bool closed() const { return !route || route->isPopped(); }

    QWidget* focusWidget() const { return QApplication::focusWidget(); }
    // "park", a control's focus key, or "" when the focus is elsewhere.
    QString focusName() const {
        QWidget* focus = focusWidget();
        if (screen && focus == screen->layers().park) {
            return QStringLiteral("park");
        }
        return screen ? screen->focusedKey().value_or(QString()) : QString();
    }
    void key(int qtKey, bool repeat = false) {
        sendPlayerKey(&navigator, qtKey, repeat, [this] { settle(); });
    }
};

// Waits for the phase while the fake clock goes on too (about as fast as
// real time), so the session's own waits come to their end.
inline bool waitForPhase(PlayerWorld& world, const LivePlayerScreen& screen, LivePlaybackPhase phase,
                         int ms = 20000) {
    return QTest::qWaitFor(
        [&] {
            if (screen.state().playback().status().phase == phase) {
                return true;
            }
            world.advance(Millis(10));
            return screen.state().playback().status().phase == phase;
        },
        ms);
}

} // namespace kvio::test
