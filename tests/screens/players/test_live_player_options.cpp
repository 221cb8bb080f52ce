// The live player's picture modes over a real libmpv playing a 4:3 clip
// from an origin on loopback: the aspect button with real keys, what each
// mode draws, and the mode kept for the next opening.

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "player/video_surface.h"
#include "player/player_engine.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/controls/player_options_controller.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/player_world.h"
#include "screens/players/controls/prompt_button.h"
#include "screens/players/controls/sleep_timer.h"
#include "support/media_fixtures.h"
#include "support/screen_shots.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/toast.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The first and last column and row holding a bright pixel: where the
// white picture lies on the black of the screen.
QRect brightSpan(const QImage& image) {
    // The bounds start inside out, so the first bright pixel sets all four. If there is none,
    // right stays at -1 and the result is an empty rectangle.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White sums to 765 and this asks for more than 600, about 200 a channel on average.
            // Slightly darkened white still counts, while a mid-grey of 128 a channel, 384 in all,
            // does not.
            if (c.red() + c.green() + c.blue() > 600) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Both corners are part of the rectangle: columns 160 to 1119 give a width of 960.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Compares the four edges one by one, so a picture of the right size in the wrong place fails too.
// The slack takes up a few pixels of rounding and blur at the edges. An empty span has its right
// and bottom at -1 and matches none of the pictures expected here.
bool near(const QRect& a, const QRect& b, int slack = 3) {
    return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack &&
           std::abs(a.right() - b.right()) <= slack && std::abs(a.bottom() - b.bottom()) <= slack;
}

// Reads the store, not the screen. A missing or non-text value gives an empty string instead of a
// default mode, so a write that did not happen cannot pass for one.
QString storedLiveAspect() {
    const QJsonValue value = readSetting(QStringLiteral("live_aspect_ratio"));
    return value.isString() ? value.toString() : QString();
}

// A minute of plain white 4:3 picture on loopback at "/live/...": where
// the picture lies is then where the screen is bright.
class WhiteOrigin {
public:
    // The reply reads m_clip when a request comes, not when the server is built. The clip can
    // therefore be made in the body, as long as that is done before listen(). The same bytes are
    // served whatever the path.
    WhiteOrigin()
        : m_server([this](const ReceivedRequest&) -> ScriptedReply {
              return {httpResponse(200, m_clip, {{"Content-Type", "video/mp2t"}}), false};
          }) {
        const QString file = freshFolder(QStringLiteral("white-origin")) + QStringLiteral("/white.ts");
        QProcess ffmpeg;
        // ffmpeg draws the picture itself, 160 by 120 at 25 frames a second for 60 seconds. A key
        // frame every 25 frames, one a second, keeps the wait for a decodable picture short.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "color=c=white:size=160x120:rate=25:duration=60", "-c:v", "mpeg2video",
                                                "-g", "25", "-f", "mpegts", file});
        QFile out(file);
        // If ffmpeg is missing, too slow or fails, the chain stops and the clip stays empty, which
        // ready() reports.
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 && out.open(QIODevice::ReadOnly)) {
            m_clip = out.readAll();
        }
        m_server.listen();
    }
    bool ready() const { return !m_clip.isEmpty(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }

private:
    // Declared before the server, whose handler reads it: it is built first and destroyed last.
    QByteArray m_clip;
    ScriptedHttpServer m_server;
};

// The ids in the order shown. Without a panel the list is empty, so a closed sheet does not crash
// the comparison.
QStringList groupIds(const LivePlayerScreen& screen) {
    QStringList ids;
    if (PlayerOptionsPanel* panel = screen.layers().options) {
        for (const PlayerOptionGroup& group : panel->visibleGroups()) {
            ids << group.id;
        }
    }
    return ids;
}

// Asks both the state and the widget, as one could change without the other. The panel is tested
// for null before it is asked whether it is visible.
bool sheetOpen(const LivePlayerScreen& screen) {
    return screen.state().controls().panelOpen(LivePanel::options) && screen.layers().options &&
           screen.layers().options->isVisible();
}

// Gives nothing when no track of the kind is selected, which is how subtitles that are off look.
std::optional<PlayerTrack> selectedTrack(PlayerEngine* engine, PlayerTrackType kind) {
    for (const PlayerTrack& track : engine->tracks()) {
        if (track.kind == kind && track.selected) {
            return track;
        }
    }
    return std::nullopt;
}

int tracksOf(PlayerEngine* engine, PlayerTrackType kind) {
    int n = 0;
    for (const PlayerTrack& track : engine->tracks()) {
        n += track.kind == kind ? 1 : 0;
    }
    return n;
}

// Takes the last toast in the order of the children, and an empty text when there is none.
QString currentToastText(const QWidget& root) {
    const QList<ToastView*> toasts = root.findChildren<ToastView*>();
    return toasts.isEmpty() ? QString() : toasts.last()->request().text;
}

} // namespace

// The helpers report failure as null or false and leave the QVERIFY to the test. Inside a helper
// the macro would leave just the helper, and it does not fit a function that returns a value. The
// screens they return belong to the world passed in and must not be used after it.
class LivePlayerOptionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;
    std::unique_ptr<WhiteOrigin> m_white;
    // Serves the clip with several tracks at "/tracks".
    std::unique_ptr<MediaOrigin> m_tracks;

    // The player on its own session, playing a clip, controls shown.
    LivePlayerScreen* playingScreen(PlayerWorld& world, const QString& origin) {
        LivePlayerScreen& screen = world.open(world.args(clipChannel(origin, "7")));
        world.started();
        // The fake clock does not move by itself, so the session's debounce has to be stepped over
        // before the stream can be expected to play.
        world.advance(PlaybackSession::kDebounce);
        // Two waits, since the playing phase may be reached before a frame has been drawn, and the
        // tests look at the picture.
        if (!waitForPhase(world, screen, LivePlaybackPhase::playing) ||
            !QTest::qWaitFor([&] { return showsAPicture(screen.layers().video); }, 10000)) {
            return nullptr;
        }
        return &screen;
    }

    // Focuses the control and presses OK on it.
    static bool press(PlayerWorld& world, const QString& key) {
        // False means that no control with this key could take the focus. True says just that OK
        // was sent, so callers check the effect themselves.
        if (!focusByKey(key)) {
            return false;
        }
        // Lets the focus change be worked off first, so that OK reaches the new control and not
        // the one before.
        world.settle();
        world.key(Qt::Key_Return);
        return true;
    }
    // Opens the sheet from its button and enters the group.
    static bool openGroup(PlayerWorld& world, LivePlayerScreen& screen, const QString& id) {
        // Starts from a closed sheet with the options button on screen. The last step also asks
        // the controller, because press() alone does not tell whether the group opened.
        if (!press(world, QStringLiteral("options_button")) || !sheetOpen(screen)) {
            return false;
        }
        world.settle();
        return press(world, QStringLiteral("popt_g_") + id) && screen.state().options().controller().openGroup() == id;
    }

    // The clip with two audio heights, two audio tracks and a subtitle stream, its tracks known.
    QString tracksBase() const { return m_tracks->url(QStringLiteral("/")).chopped(1); }
    LivePlayerScreen* tracksScreen(PlayerWorld& world) {
        LivePlayerScreen* screen = playingScreen(world, tracksBase(), "/tracks/7.mkv");
        if (!screen) {
            return nullptr;
        }
        PlayerEngine* engine = screen->state().playback().engine();
        // Playing does not mean that every track has been reported yet. Tests that list groups or
        // pick tracks would otherwise start from a partial list.
        if (!QTest::qWaitFor([&] { return tracksOf(engine, PlayerTrackType::audio) == 2 &&
                                          tracksOf(engine, PlayerTrackType::subtitle) == 1; },
                             10000)) {
            return nullptr;
        }
        // Gives the screen a turn to take in the tracks that the engine already knows.
        world.settle();
        return screen;
    }

    // The same steps as the overload without a path, but the channel's stream address is replaced
    // first, so any file of the origin can be played.
    LivePlayerScreen* playingScreen(PlayerWorld& world, const QString& origin, const char* path) {
        UiRow channel = clipChannel(origin, "7");
        channel.insert("streamUrl", origin + QLatin1String(path));
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        world.advance(PlaybackSession::kDebounce);
        if (!waitForPhase(world, screen, LivePlaybackPhase::playing) ||
            !QTest::qWaitFor([&] { return showsAPicture(screen.layers().video); }, 10000)) {
            return nullptr;
        }
        return &screen;
    }

private slots:
    void initTestCase() {
        startPlayerTests(m_origin);
        m_white = std::make_unique<WhiteOrigin>();
        // A failure here ends initTestCase() and with it the whole run. This also guards the line
        // below, which dereferences the result of mediaClips().
        QVERIFY2(m_white->ready(), "ffmpeg could not make the white clip");
        QVERIFY2(mediaClips(), "ffmpeg could not make the clips");
        m_tracks = std::make_unique<MediaOrigin>(*mediaClips());
    }
    void init() {
        resetLiveWorld();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        // Every row begins on "stretch", which the expected orders and counts rely on. The write
        // is awaited so that the player opened next reads it.
        await(writeSetting(QStringLiteral("live_aspect_ratio"), QStringLiteral("stretch")));
    }

    // Five presses come back to the first mode with a toast each; the mode
    // pressed last is the one the next player opens with.
    void theAspectButtonCyclesTheModesAndKeepsTheLast() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        {
            // The block ends the first player before the second is opened, so the second can know
            // the mode just from the store.
            PlayerWorld world;
            LivePlayerScreen* screen = playingScreen(world, m_origin->base());
            QVERIFY(screen);
            QSignalSpy toasts(&screen->state(), &LivePlayerState::toastRequested);
            QVERIFY(focusByKey(QStringLiteral("aspect_ratio_button")));
            // Counted from the stored "stretch": the first press gives fit, and the fifth is back
            // at stretch.
            const QList<AspectRatioMode> expected{AspectRatioMode::fit, AspectRatioMode::fill, AspectRatioMode::original,
                                                  AspectRatioMode::zoom, AspectRatioMode::stretch};
            const QStringList labels{"settings.aspect.fit", "settings.aspect.fill", "settings.aspect.original", "lp.zoom",
                                     "settings.aspect.stretch"};
            for (int i = 0; i < expected.size(); ++i) {
                world.key(Qt::Key_Return);
                QCOMPARE(screen->state().aspectRatio(), expected[i]);
                // One toast for each press, no more; its first argument is the text and its second
                // the icon.
                QCOMPARE(toasts.size(), i + 1);
                QCOMPARE(toasts.last().at(0).toString(), translate(labels[i]));
                QCOMPARE(toasts.last().at(1).value<KitIcon>(), liveAspectLook(expected[i]).icon);
                QCOMPARE(world.focusName(), QStringLiteral("aspect_ratio_button"));
            }
            QCOMPARE(storedLiveAspect(), QStringLiteral("stretch"));
            QVERIFY(!world.navigator.findChildren<ToastView*>().isEmpty());

            // Two more presses go from stretch over fit to fill, so the mode kept differs from the
            // one each row starts with.
            world.key(Qt::Key_Return);
            world.key(Qt::Key_Return);
            QCOMPARE(screen->state().aspectRatio(), AspectRatioMode::fill);
            // The mode changes at once but the write may end later, so the store is polled.
            QVERIFY(QTest::qWaitFor([] { return storedLiveAspect() == u"fill"; }, 2000));
        }
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QCOMPARE(screen->state().aspectRatio(), AspectRatioMode::fill);
        auto* surface = dynamic_cast<VideoSurfaceState*>(screen->layers().video);
        QVERIFY(surface);
        // Fill keeps the proportions and covers the whole view, cutting off what sticks out.
        QCOMPARE(surface->fit(), Qt::KeepAspectRatioByExpanding);
    }

    // The 4:3 clip on a 16:9 screen, each mode on the open view: bars beside
    // the fitted picture, none when stretched or filled, the clip's own size
    // when original, a larger picture when zoomed.
    void eachModeDrawsThePictureInPlace_data() {
        // The mode travels as an int, which needs no meta-type of its own, and is cast back when
        // it is set.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("picture");
        // The height decides: 120 rows times 6 make 720, so the width is 160 times 6, or 960. The
        // 320 columns left over give a bar of 160 on each side.
        QTest::newRow("fit") << int(AspectRatioMode::fit) << QRect(160, 0, 960, 720);
        QTest::newRow("stretch") << int(AspectRatioMode::stretch) << QRect(0, 0, 1280, 720);
        // Scaled by 8 the clip is 1280 by 960, and 120 rows are cut at the top and at the bottom.
        // On a plain white picture this looks the same as stretched.
        QTest::newRow("fill") << int(AspectRatioMode::fill) << QRect(0, 0, 1280, 720);
        // Unscaled and centred: (1280 - 160) / 2 is 560 and (720 - 120) / 2 is 300.
        QTest::newRow("original") << int(AspectRatioMode::original) << QRect(560, 300, 160, 120);
        // A width of 1152 is the fitted 960 times 1.2, which leaves bars of 64. The height would
        // be 864 and is cut to the 720 of the screen.
        QTest::newRow("zoom") << int(AspectRatioMode::zoom) << QRect(64, 0, 1152, 720);
    }
    void eachModeDrawsThePictureInPlace() {
        QFETCH(int, mode);
        QFETCH(QRect, picture);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_white->base()}));
        PlayerWorld world(QSize(1280, 720));
        LivePlayerScreen* screen = playingScreen(world, m_white->base());
        QVERIFY(screen);
        QWidget* view = screen->layers().video;
        QRect shown;
        // Polls the picture, since a new mode shows up with a later frame and not with the call
        // that sets it.
        const auto drawnAt = [&](const QRect& expected) {
            return QTest::qWaitFor(
                [&] {
                    shown = brightSpan(shownPicture(view));
                    return near(shown, expected);
                },
                5000);
        };
        const auto described = [&] {
            return qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()));
        };
        // Stretched first, as stored.
        QVERIFY2(drawnAt(QRect(0, 0, 1280, 720)), described());

        screen->state().setLiveAspectRatio(AspectRatioMode(mode));
        world.settle();
        // The same view, still playing, drawn the new way.
        QCOMPARE(screen->layers().video, view);
        QVERIFY2(drawnAt(picture), described());
        QCOMPARE(screen->state().playback().status().phase, LivePlaybackPhase::playing);
    }

    // The clip with several tracks lists all six groups, rebuilt as the
    // tracks come; an audio choice switches libmpv's track. The TS clip's
    // one audio track and no subtitles leave picture, sound and sleep, and
    // its subtitle button only toasts.
    void theGroupsFollowTheStreamsTracks() {
        {
            // The block ends this line and its world before the second stream sets up its own.
            ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{tracksBase()}));
            PlayerWorld world;
            LivePlayerScreen* screen = tracksScreen(world);
            QVERIFY(screen);
            PlayerEngine* engine = screen->state().playback().engine();
            // tracksScreen() waits for the sound and subtitle tracks but not for the video ones,
            // and the quality group is expected below.
            QVERIFY(QTest::qWaitFor([&] { return tracksOf(engine, PlayerTrackType::video) == 2; }, 5000));
            QVERIFY(press(world, QStringLiteral("options_button")));
            QVERIFY(sheetOpen(*screen));
            // The extra brackets keep the commas of the list from being read as further arguments
            // of the macro.
            QCOMPARE(groupIds(*screen), (QStringList{"audio", "subs", "quality", "picture", "sound", "sleep"}));

            // Which audio track plays first is left to libmpv, so the test picks the other one:
            // the second choice if track "1" is on, otherwise the first. Choosing the current
            // track would change nothing to wait for.
            const QString before = selectedTrack(engine, PlayerTrackType::audio).value_or(PlayerTrack{}).id;
            QVERIFY(press(world, QStringLiteral("popt_g_audio")));
            QVERIFY(press(world, before == u"1" ? QStringLiteral("popt_c_1") : QStringLiteral("popt_c_0")));
            // libmpv switches on its own time, so the track list is asked again until another id
            // is selected.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    world.settle();
                    const auto now = selectedTrack(engine, PlayerTrackType::audio);
                    return now && now->id != before;
                },
                5000));
            // The choice closed the group, not the sheet opened from its button.
            QVERIFY(sheetOpen(*screen));
            QVERIFY(!screen->state().options().controller().openGroup());
        }
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QVERIFY(press(world, QStringLiteral("options_button")));
        QVERIFY(sheetOpen(*screen));
        QCOMPARE(groupIds(*screen), (QStringList{"picture", "sound", "sleep"}));
        // No group is open, so a single back closes the sheet.
        world.key(Qt::Key_Escape);
        QVERIFY(!sheetOpen(*screen));
        QVERIFY(press(world, QStringLiteral("live_ctl_subtitles")));
        QVERIFY(!sheetOpen(*screen));
        QCOMPARE(currentToastText(world.navigator), translate(u"lp.no_subs"));
        QCOMPARE(world.focusName(), QStringLiteral("live_ctl_subtitles"));
    }

    // Straight into the subtitles from the overlay: "popt.off" turns them
    // off and closes the group and the sheet, back on the button.
    void theSubtitleButtonClosesWithItsChoice() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{tracksBase()}));
        PlayerWorld world;
        LivePlayerScreen* screen = tracksScreen(world);
        QVERIFY(screen);
        PlayerEngine* engine = screen->state().playback().engine();
        QVERIFY(press(world, QStringLiteral("live_ctl_subtitles")));
        world.settle();
        QVERIFY(sheetOpen(*screen));
        // The overlay's button skips the list of groups and lands in the subtitles.
        QCOMPARE(screen->state().options().controller().openGroup(), std::optional<QString>(QStringLiteral("subs")));
        // This flag is what makes the next choice close the sheet as well. A group entered from
        // the list closes alone and leaves the sheet open.
        QVERIFY(screen->state().options().groupOpenedDirectly());
        QCOMPARE(screen->layers().options->openGroup()->choices.first().label, translate(u"popt.off"));
        // A subtitle on first, so that off changes something.
        QVERIFY(press(world, QStringLiteral("popt_c_1")));
        QVERIFY(!sheetOpen(*screen));
        QVERIFY(QTest::qWaitFor([&] { world.settle(); return selectedTrack(engine, PlayerTrackType::subtitle).has_value(); }, 5000));
        QCOMPARE(world.focusName(), QStringLiteral("live_ctl_subtitles"));

        QVERIFY(press(world, QStringLiteral("live_ctl_subtitles")));
        world.settle();
        QVERIFY(press(world, QStringLiteral("popt_c_0")));
        QVERIFY(!sheetOpen(*screen));
        // The flag must be gone with the sheet, or a group entered later from the list would close
        // everything too.
        QVERIFY(!screen->state().options().groupOpenedDirectly());
        QCOMPARE(world.focusName(), QStringLiteral("live_ctl_subtitles"));
        // The sheet closes at once while libmpv drops the track a little later, hence the wait.
        QVERIFY(QTest::qWaitFor([&] { world.settle(); return !selectedTrack(engine, PlayerTrackType::subtitle); }, 5000));
    }

    // Back closes the open group first, then the sheet; a tap on the
    // picture beside the sheet closes it at once.
    void backAndATapCloseTheSheet() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QVERIFY(openGroup(world, *screen, QStringLiteral("picture")));
        // The first back leaves the group but not the sheet, and the focus returns to a row of the
        // group list.
        world.key(Qt::Key_Escape);
        QVERIFY(sheetOpen(*screen));
        QVERIFY(!screen->state().options().controller().openGroup());
        QVERIFY(world.focusName().startsWith(u"popt_g_"));
        // Arrows past the rows stay in the sheet: no channel switch, no control below.
        const QString channelId = screen->state().channel().value("id").toString();
        // This clip has three groups, so four presses of Down go past the last row. Left and Up
        // then try the other ways out.
        for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
            world.key(key);
            QVERIFY2(world.focusName().startsWith(u"popt_"), qPrintable(world.focusName()));
        }
        QCOMPARE(screen->state().channel().value("id").toString(), channelId);
        QVERIFY(!screen->state().options().controller().openGroup());
        world.key(Qt::Key_Escape);
        QVERIFY(!sheetOpen(*screen));
        QCOMPARE(world.focusName(), QStringLiteral("options_button"));
        QVERIFY(!world.closed());

        QVERIFY(press(world, QStringLiteral("options_button")));
        QVERIFY(sheetOpen(*screen));
        world.settle();
        // Read after settling, when the card has its place. The point lies halfway between the
        // left edge and the card, so it hits the panel but not the card.
        const QRect card = screen->layers().options->frame()->cardGeometry();
        const QPoint beside(card.left() / 2, screen->height() / 2);
        QTest::mouseClick(screen->layers().options, Qt::LeftButton, {}, beside);
        world.settle();
        QVERIFY(!sheetOpen(*screen));
        QCOMPARE(world.focusName(), QStringLiteral("options_button"));
    }

    // The live sound group: on while on does nothing; off mutes like M.
    // Without an engine there is no sheet.
    void theSoundGroupSwitchesOnlyWhenItChanges() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        {
            PlayerWorld world;
            // started() is not called for this world, so there is no engine yet, and the request
            // to open the sheet has to come to nothing.
            LivePlayerScreen& early = world.open(world.args(clipChannel(m_origin->base(), "7")));
            QVERIFY(!early.state().playback().engine());
            early.state().options().open();
            world.settle();
            QVERIFY(!early.state().controls().panelOpen(LivePanel::options));
            QVERIFY(!early.layers().options);
        }
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QSignalSpy toasts(&screen->state(), &LivePlayerState::toastRequested);
        QVERIFY(openGroup(world, *screen, QStringLiteral("sound")));
        // A copy, because the choice below closes the group that the panel would point to.
        const PlayerOptionGroup sound = *screen->layers().options->openGroup();
        QCOMPARE(sound.icon, OverlayIcon::soundOn);
        QCOMPARE(sound.choices.size(), 2);
        QCOMPARE(sound.choices[0].label, translate(u"common.on"));
        QVERIFY(sound.choices[0].selected);
        // "On" is already selected: the volume stays at 1.0 and no toast comes.
        QVERIFY(press(world, QStringLiteral("popt_c_0")));
        QCOMPARE(screen->state().playback().volume(), 1.0);
        QCOMPARE(toasts.size(), 0);

        // Even a choice without effect closed the group, so it is entered again from the list.
        QVERIFY(press(world, QStringLiteral("popt_g_sound")));
        QVERIFY(press(world, QStringLiteral("popt_c_1")));
        QCOMPARE(screen->state().playback().volume(), 0.0);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.last().at(0).toString(), translate(u"lp.sound_off"));
        QCOMPARE(toasts.last().at(1).value<KitIcon>(), KitIcon::soundOff);
        // Asked for afresh, since the copy taken above still holds the icon and the selection from
        // before the mute.
        const QList<PlayerOptionGroup> groups = screen->state().options().groups();
        const auto soundNow = std::find_if(groups.begin(), groups.end(), [](const PlayerOptionGroup& g) { return g.id == u"sound"; });
        QCOMPARE(soundNow->icon, OverlayIcon::soundOff);
        QVERIFY(soundNow->choices[1].selected);
        // M turns it on again, as the sheet would.
        world.key(Qt::Key_Escape);
        // The choice had closed the group, so the one back before this closed the sheet, and M
        // reaches the player itself.
        world.key(Qt::Key_M);
        QCOMPARE(screen->state().playback().volume(), 1.0);
    }

    // The picture group lists the five modes in the button's order, the
    // current one selected; a choice applies and stores it.
    void thePictureGroupSetsTheMode() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QVERIFY(openGroup(world, *screen, QStringLiteral("picture")));
        const PlayerOptionGroup picture = *screen->layers().options->openGroup();
        QStringList labels;
        for (const PlayerOptionChoice& choice : picture.choices) {
            labels << choice.label;
        }
        QCOMPARE(labels, (QStringList{translate(u"settings.aspect.stretch"), translate(u"settings.aspect.fit"),
                                      translate(u"settings.aspect.fill"), translate(u"settings.aspect.original"),
                                      translate(u"lp.zoom")}));
        QVERIFY(picture.choices[0].selected);
        QCOMPARE(picture.choices[0].detail, std::optional<QString>(translate(u"lp.aspect_default")));
        // Read before the choice, to be compared with the value after it; what it is does not
        // matter.
        const QJsonValue movieAspect = readSetting(QStringLiteral("aspect_ratio"));
        // Choices count from 0 in the order checked above, so 3 is the original size.
        QVERIFY(press(world, QStringLiteral("popt_c_3")));
        QCOMPARE(screen->state().aspectRatio(), AspectRatioMode::original);
        QVERIFY(QTest::qWaitFor([] { return storedLiveAspect() == u"original"; }, 2000));
        // Its own key only: the movie player's setting stays as it was.
        QCOMPARE(readSetting(QStringLiteral("aspect_ratio")), movieAspect);
        // The sheet shows the mode in force, "Default" still on stretch.
        const QList<PlayerOptionGroup> groups = screen->state().options().groups();
        const PlayerOptionGroup after = *std::find_if(groups.begin(), groups.end(),
                                                      [](const PlayerOptionGroup& g) { return g.id == u"picture"; });
        QVERIFY(after.choices[3].selected && !after.choices[0].selected);
        // The "default" note belongs to stretch as such and does not move along with the
        // selection.
        QCOMPARE(after.choices[0].detail, std::optional<QString>(translate(u"lp.aspect_default")));
        auto* surface = dynamic_cast<VideoSurfaceState*>(screen->layers().video);
        QVERIFY(surface);
        // The original size is a flag of its own on the surface.
        QVERIFY(surface->naturalSize());
    }

    // Fifteen minutes on the fake clock with the sheet open: the sheet
    // closes, the picture pauses and the prompt keeps the focus; OK or back
    // plays the channel again, the controls on the options button.
    void theSleepTimerPausesUnderAPrompt_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("ok") << int(Qt::Key_Return);
        QTest::newRow("back") << int(Qt::Key_Escape);
    }
    void theSleepTimerPausesUnderAPrompt() {
        QFETCH(int, key);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        PlayerWorld world;
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        const QString channelId = screen->state().channel().value("id").toString();
        QVERIFY(openGroup(world, *screen, QStringLiteral("sleep")));
        // The second choice is the one for fifteen minutes; the label is checked first so that the
        // index used below cannot drift unnoticed.
        QCOMPARE(screen->layers().options->openGroup()->choices[1].label, translate(u"popt.minutes", {{"n", 15}}));
        QVERIFY(press(world, QStringLiteral("popt_c_1")));
        QCOMPARE(screen->state().options().sleepTimer().chosenMinutes(), std::optional<int>(15));
        // The choice closed the group. Entered again, it shows the running timer with its full
        // fifteen minutes left, as the clock has not yet reached the first tick.
        QVERIFY(press(world, QStringLiteral("popt_g_sleep")));
        const PlayerOptionChoice running = screen->layers().options->openGroup()->choices[1];
        QVERIFY(running.selected);
        QCOMPARE(running.detail, std::optional<QString>(translate(u"popt.left", {{"n", 15}})));
        world.key(Qt::Key_Escape);
        QVERIFY(sheetOpen(*screen));

        // Fourteen of the fifteen ticks: the timer still runs and the sheet stays open. The sleep
        // group is the last in the list, which is how it is found below.
        world.advance(14 * SleepTimer::kTick);
        QVERIFY(sheetOpen(*screen));
        QVERIFY(screen->layers().options->visibleGroups().last().choices[1].detail->contains(u'1'));
        // The fifteenth tick ends the timer, and settling lets the sheet go and the prompt take
        // its place.
        world.advance(SleepTimer::kTick);
        world.settle();
        QVERIFY(!sheetOpen(*screen));
        QVERIFY(screen->state().controls().panelOpen(LivePanel::sleepPrompt));
        // The prompt counts as an open panel, yet the controls are hidden under it, unlike with
        // the other panels tested here.
        QVERIFY(!screen->state().controls().visible());
        QVERIFY(screen->layers().sleepPrompt && screen->layers().sleepPrompt->isVisible());
        QCOMPARE(screen->layers().sleepPrompt->text(), translate(u"popt.sleep_done"));
        PlayerEngine* engine = screen->state().playback().engine();
        // The pause is reported by the engine in its own time, so the check polls.
        QVERIFY(QTest::qWaitFor([&] { world.settle(); return !engine->state().playing; }, 5000));
        QCOMPARE(world.focusName(), QStringLiteral("sleep_continue"));
        QVERIFY(qobject_cast<PromptButton*>(screen->layers().sleepPrompt->button()));
        // The prompt has one button and arrows must not leave it. The channel is compared after
        // the loop because up and down would otherwise zap.
        for (int arrow : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right}) {
            world.key(arrow);
            QCOMPARE(world.focusName(), QStringLiteral("sleep_continue"));
        }
        QCOMPARE(screen->state().channel().value("id").toString(), channelId);

        world.key(key);
        world.settle();
        QVERIFY(!screen->state().controls().panelOpen(LivePanel::sleepPrompt));
        // Back on the prompt continues the channel just as OK does, and must not leave the player.
        QVERIFY(!world.closed());
        QVERIFY(screen->state().controls().visible());
        QCOMPARE(world.focusName(), QStringLiteral("options_button"));
        // The clock moves with each poll, so any timer on the way back to playing can run out
        // while the engine works in real time.
        QVERIFY(QTest::qWaitFor([&] { world.advance(Millis(10)); return engine->state().playing; }, 15000));
        // The timer is used up: continuing does not start another fifteen minutes.
        QVERIFY(!screen->state().options().sleepTimer().chosenMinutes());
    }

    // The group list, an open group and the sleep prompt.
    void shots_data() { addShotRows("live-options"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Awaited before the world is built, so that its texts come up in the row's language from
        // the start.
        await(SettingsStore::instance().writeSetting("ui_language", language));
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        PlayerWorld world(size);
        LivePlayerScreen* screen = playingScreen(world, m_origin->base());
        QVERIFY(screen);
        QVERIFY(press(world, QStringLiteral("options_button")));
        // Gives the sheet time on the fake clock to settle before the picture is taken.
        world.advance(Millis(200));
        QVERIFY(saveShot(world.navigator, "live-options", language, size, "groups"));
        QVERIFY(press(world, QStringLiteral("popt_g_picture")));
        world.advance(Millis(200));
        QVERIFY(saveShot(world.navigator, "live-options", language, size, "picture"));
        // Leaves the picture group but keeps the sheet, so the sleep group can be entered from the
        // list.
        world.key(Qt::Key_Escape);
        QVERIFY(press(world, QStringLiteral("popt_g_sleep")));
        QVERIFY(press(world, QStringLiteral("popt_c_1")));
        // All fifteen ticks in one step, which brings up the prompt for the last picture.
        world.advance(15 * SleepTimer::kTick);
        world.settle();
        QVERIFY(saveShot(world.navigator, "live-options", language, size, "sleep"));
        // The setting is not tied to this world, so it is put back for whatever runs next.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
};

KVIO_WIDGET_TEST_MAIN(LivePlayerOptionsTest)
#include "test_live_player_options.moc"
