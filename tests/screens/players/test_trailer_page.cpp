// The trailer page with the real web engine, against a loopback page that
// speaks the site's embed messages around an HTML5 video of a clip made by
// ffmpeg: it plays, OK pauses and plays, Right seeks, back closes with the
// focus on the Trailer button; a page that never loads and one that cannot
// play close the page and run the outside steps; other origins are refused.
// Nothing of the engine is loaded before the first page opens.

#include "core/settings_store.h"
#include "screens/players/trailer/trailer_embed.h"
#include "screens/players/trailer/trailer_module.h"
#include "screens/players/trailer/trailer_screen.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/movie_detail_state.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/trailer_site.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/route_view.h"

#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace kvio;
using namespace kvio::test;

namespace {

bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Share of sampled pixels that are not black.
double litShare(const QImage& image) {
    int lit = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            ++all;
            lit += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    return all ? double(lit) / all : 0;
}

class RecordingOpener final : public AddressOpener {
public:
    QStringList opened;
    bool openAddress(const QUrl& address) override {
        opened << address.toString(QUrl::FullyEncoded);
        return false;
    }
};

} // namespace

class TrailerPageTest : public QObject {
    Q_OBJECT

    QByteArray m_clip;
    ScriptedHttpServer m_site{[this](const ReceivedRequest& r) { return answer(r); }};
    ScriptedHttpServer m_other{[](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "elsewhere")}; }};
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<RootWindow> m_root;
    RecordingOpener m_opener;

    ScriptedReply answer(const ReceivedRequest& request) {
        const QByteArray path = request.target.split('?').first();
        if (path == "/clip.webm") {
            return {httpResponse(200, m_clip, {{"Content-Type", "video/webm"}})};
        }
        if (path == "/embed/hang") {
            return {{}, false, std::chrono::hours(1)};
        }
        if (path.startsWith("/embed/")) {
            return {httpResponse(200, trailerSitePage(m_other.url(QString())),
                                 {{"Content-Type", "text/html; charset=utf-8"}})};
        }
        return {httpResponse(204, {})};
    }
    int requestsFor(const ScriptedHttpServer& server, const QByteArray& prefix) const {
        int n = 0;
        for (const ReceivedRequest& r : server.requests()) {
            n += r.target.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

    // Opens the trailer as a detail screen does, from a Trailer button.
    std::shared_ptr<Outcome<Unit>> openTrailer(const QString& id) {
        m_root->base->setFocus();
        return startTask(openDetailTrailer(&openTrailerScreen, m_root->base, id, QStringLiteral("Heat"),
                                           QStringLiteral("movie_trailer_btn"), [] { return true; }));
    }
    TrailerScreen* page() const {
        RouteView* top = m_root->navigator.topRoute();
        return top ? qobject_cast<TrailerScreen*>(top->content()) : nullptr;
    }

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        QVERIFY2(QFile::exists(trailerModulePath()), qPrintable(trailerModulePath()));
        m_clip = makeTrailerClip(freshFolder(QStringLiteral("trailer_clip")));
        QVERIFY2(!m_clip.isEmpty(), "ffmpeg made no clip");
        QVERIFY(m_site.listen());
        QVERIFY(m_other.listen());
        setTrailerEmbedOrigin(m_site.url(QString()));
        setTrailerPlayback(&moduleTrailerPlayback());
        setPlatformServices({nullptr, &m_opener, nullptr});
        // Nothing of the engine before the first page.
        QVERIFY(!engineMapped());
    }
    void cleanupTestCase() {
        setPlatformServices({});
        setTrailerPlayback(nullptr);
        setTrailerEmbedOrigin({});
    }
    void init() {
        m_clock = std::make_unique<FakeClock>();
        setAppClock(m_clock.get());
        m_opener.opened.clear();
        m_root = std::make_unique<RootWindow>(QStringLiteral("movie_trailer_btn"));
    }
    void cleanup() {
        m_root.reset();
        pump();
        setAppClock(nullptr);
        m_clock.reset();
    }

    void playsPausesSeeksAndCloses() {
        auto opened = openTrailer(QStringLiteral("play"));
        pump();
        if (!page()) {
            QSKIP("the web engine cannot start on this machine (see the line on stderr)");
        }
        QVERIFY(engineMapped());
        QCOMPARE(focusedKey(), QStringLiteral("trailer_video"));
        QTRY_VERIFY_WITH_TIMEOUT(page()->isPlaying(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(litShare(page()->playbackView()->grab().toImage()) > 0.5, 30000);

        click(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(m_site, "/did/pause"), 1, 15000);
        QTRY_VERIFY(!page()->isPlaying());
        QVERIFY(page()->showsPaused());
        click(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(m_site, "/did/play"), 1, 15000);
        QTRY_VERIFY(page()->isPlaying());
        QVERIFY(!page()->showsPaused());
        click(Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(m_site, "/did/seek/"), 1, 15000);

        QPointer<TrailerView> view = page()->playbackView();
        click(Qt::Key_Escape);
        QTRY_VERIFY(opened->done);
        QVERIFY(!page());
        QTRY_VERIFY(!view);
        QCOMPARE(focusedKey(), QStringLiteral("movie_trailer_btn"));
        QVERIFY(m_opener.opened.isEmpty());
    }

    // A page that never loads (15 s on the clock) or one whose player cannot
    // play the video closes, and the outside steps run.
    void failuresRunTheOutsideSteps_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("never loads") << "hang";
        QTest::newRow("cannot play") << "gone";
    }
    void failuresRunTheOutsideSteps() {
        QFETCH(QString, id);
        auto opened = openTrailer(id);
        pump();
        if (!page()) {
            QSKIP("the web engine cannot start on this machine (see the line on stderr)");
        }
        if (id == u"hang") {
            QTRY_COMPARE_WITH_TIMEOUT(requestsFor(m_site, "/embed/hang"), 1, 30000);
            m_clock->advance(TrailerScreen::kLoadLimit);
        }
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 30000);
        QVERIFY(!page());
        QCOMPARE(m_opener.opened, (QStringList{trailerAppAddress(id), trailerWatchAddress(id)}));
        QCOMPARE(focusedKey(), QStringLiteral("movie_trailer_btn"));
    }

    // The embed tries a pop-up, the top page and its own frame elsewhere:
    // nothing reaches the other origin and the page stays, still playing.
    void otherOriginsAreRefused() {
        auto opened = openTrailer(QStringLiteral("escape"));
        pump();
        if (!page()) {
            QSKIP("the web engine cannot start on this machine (see the line on stderr)");
        }
        QSignalSpy refused(page()->playbackView(), &TrailerView::refused);
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(m_site, "/did/stayed"), 1, 30000);
        QVERIFY(refused.count() >= 1);
        QVERIFY(page() && page()->isPlaying());
        QCOMPARE(m_other.requests().size(), 0);
        QVERIFY(!opened->done);
    }
};

int main(int argc, char** argv) {
    // The engine's sandbox does not run for root: this test process, and it
    // alone, runs the engine without it.
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // As the program starts: no shared OpenGL context yet, the trailer
    // module makes it when it is loaded.
    kvio::test::prepareTestEnvironment();
    QApplication app(argc, argv);
    TrailerPageTest test;
    const int status = QTest::qExec(&test, argc, argv);
    kvio::test::drainEventLoop();
    return status;
}

#include "test_trailer_page.moc"
