// The trailer page without the web engine: a scripted view stands in for the
// site's player. The opener, the header, the remote (OK, Left/Right, Up/Down,
// back), the 15 s load limit and the failures that close the page.

#include "core/settings_store.h"
#include "screens/players/trailer/trailer_embed.h"
#include "screens/players/trailer/trailer_screen.h"
#include "screens/vod/detail_openers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/route_view.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

class ScriptedView final : public TrailerView {
public:
    using TrailerView::TrailerView;
    QStringList commands;
    void togglePlayPause() override { commands << QStringLiteral("toggle"); }
    void seekBy(int seconds) override { commands << QString::number(seconds); }
};

class ScriptedPlayback final : public TrailerPlayback {
public:
    QStringList requests;
    bool refuse = false;
    QPointer<ScriptedView> view;
    TrailerView* createTrailerView(const QString& videoId, const QString& embedOrigin, QWidget* parent) override {
        requests << videoId + u'|' + embedOrigin;
        if (refuse) {
            return nullptr;
        }
        view = new ScriptedView(parent);
        return view;
    }
};

} // namespace

class TrailerScreenTest : public QObject {
    Q_OBJECT

    ScriptedPlayback m_playback;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<RootWindow> m_root;

    TrailerScreen* open(std::shared_ptr<Outcome<QVariant>>* result = nullptr) {
        RouteView* route = openTrailerScreen(m_root->base, QStringLiteral("abc123"), QStringLiteral("Heat <b>1995</b>"));
        if (!route) {
            return nullptr;
        }
        if (result) {
            *result = startTask(route->result());
        }
        pump();
        return qobject_cast<TrailerScreen*>(route->content());
    }

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    void init() {
        m_clock = std::make_unique<FakeClock>();
        setAppClock(m_clock.get());
        m_playback.requests.clear();
        m_playback.refuse = false;
        setTrailerPlayback(&m_playback);
        m_root = std::make_unique<RootWindow>();
    }
    void cleanup() {
        m_root.reset();
        pump();
        setTrailerPlayback(nullptr);
        setTrailerEmbedOrigin({});
        setAppClock(nullptr);
        m_clock.reset();
    }

    // No playback, a blank id or a view that cannot be made: nothing is pushed.
    void openerAnswersNullWhenNothingCanShow() {
        const auto routes = m_root->navigator.routes().size();
        setTrailerPlayback(nullptr);
        QVERIFY(!openTrailerScreen(m_root->base, QStringLiteral("abc"), QStringLiteral("Heat")));
        setTrailerPlayback(&m_playback);
        QVERIFY(!openTrailerScreen(m_root->base, QStringLiteral("  "), QStringLiteral("Heat")));
        m_playback.refuse = true;
        QVERIFY(!openTrailerScreen(m_root->base, QStringLiteral("abc"), QStringLiteral("Heat")));
        pump();
        QCOMPARE(m_root->navigator.routes().size(), routes);
        QCOMPARE(m_playback.requests, QStringList{"abc|" + defaultTrailerEmbedOrigin()});
    }

    // The view gets the id and the embed origin setting; OK and the arrows
    // drive it from the video area; Up and Down move between it and the back
    // button; back closes the page and the view goes with it.
    void remoteDrivesThePageAndBackClosesIt() {
        setTrailerEmbedOrigin(QStringLiteral("http://127.0.0.1:9/"));
        std::shared_ptr<Outcome<QVariant>> result;
        TrailerScreen* page = open(&result);
        QVERIFY(page);
        QCOMPARE(m_playback.requests, QStringList{"abc123|http://127.0.0.1:9"});
        QCOMPARE(page->headerText(), QStringLiteral("Trailer: Heat <b>1995</b>"));
        QCOMPARE(page->backButton()->geometry().topLeft(), QPoint(16, 16));
        QVERIFY(page->videoTile()->geometry().top() > page->backButton()->geometry().bottom());
        QCOMPARE(page->videoTile()->width(), page->width());
        QCOMPARE(page->playbackView()->geometry(), page->videoTile()->rect());
        QCOMPARE(focusedKey(), QStringLiteral("trailer_video"));

        const QString step = QString::number(readSeekStepSetting());
        click(Qt::Key_Return);
        click(Qt::Key_Left);
        click(Qt::Key_Right);
        QCOMPARE(m_playback.view->commands, (QStringList{"toggle", "-" + step, step}));
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("trailer_back"));
        click(Qt::Key_Left);
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("trailer_back"));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("trailer_video"));

        click(Qt::Key_Escape);
        pump();
        QVERIFY(result->done);
        QVERIFY(!result->value->isValid());
        QVERIFY(!m_playback.view);
        QCOMPARE(focusedKey(), QStringLiteral("base_btn"));
    }

    // The header's back arrow closes the page like the back key.
    void backArrowClosesThePage() {
        std::shared_ptr<Outcome<QVariant>> result;
        QVERIFY(open(&result));
        click(Qt::Key_Up);
        click(Qt::Key_Return);
        pump();
        QVERIFY(result->done);
        QVERIFY(!result->value->isValid());
    }

    // No answer within 15 s, or the view's own failure: the page closes with
    // the failed result; one that loaded is not timed out later.
    void failuresCloseThePage_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no answer in 15 s") << "timeout" << true;
        QTest::newRow("loaded in time") << "loaded" << false;
        QTest::newRow("cannot play") << "cannot_play" << true;
        QTest::newRow("engine stopped") << "stopped" << true;
    }
    void failuresCloseThePage() {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        std::shared_ptr<Outcome<QVariant>> result;
        QVERIFY(open(&result));
        m_clock->advance(TrailerScreen::kLoadLimit - Millis(1));
        pump();
        QVERIFY(!result->done);
        if (how == u"loaded") {
            emit m_playback.view->loaded();
        } else if (how == u"cannot_play") {
            emit m_playback.view->failed(TrailerFailure::cannotPlay);
        } else if (how == u"stopped") {
            emit m_playback.view->failed(TrailerFailure::engineStopped);
        }
        m_clock->advance(Millis(60000));
        pump();
        QCOMPARE(result->done, closes);
        if (closes) {
            QCOMPARE(result->value->toString(), trailerPageFailedResult());
            QVERIFY(!m_playback.view);
        }
    }

    // Whatever inside the page takes the focus gives it back to the video area.
    void focusNeverStaysInsideThePage() {
        TrailerScreen* page = open();
        QVERIFY(page);
        auto* inner = new QWidget(page->playbackView());
        inner->setFocusPolicy(Qt::StrongFocus);
        inner->show();
        inner->setFocus();
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("trailer_video"));
        QVERIFY(!inner->hasFocus());
    }

    // The button that opened the page goes away under it, and the focus can
    // fall onto the window behind the page: it comes back to the video, so
    // the next OK plays or pauses instead of doing nothing.
    void focusFallenBehindThePageComesBack() {
        TrailerScreen* page = open();
        QVERIFY(page);
        m_root->navigator.setFocus();
        QTRY_COMPARE(focusedKey(), QStringLiteral("trailer_video"));
        click(Qt::Key_Return);
        QCOMPARE(m_playback.view->commands, QStringList{QStringLiteral("toggle")});
    }

    // Paused after it played, the video shows the play mark until it plays again.
    void pausedVideoShowsTheMark() {
        TrailerScreen* page = open();
        QVERIFY(page);
        QVERIFY(!page->showsPaused());
        emit m_playback.view->playingChanged(true);
        QVERIFY(!page->showsPaused());
        emit m_playback.view->playingChanged(false);
        QVERIFY(page->showsPaused());
        emit m_playback.view->playingChanged(true);
        QVERIFY(!page->showsPaused());
    }
};

KVIO_WIDGET_TEST_MAIN(TrailerScreenTest)
#include "test_trailer_screen.moc"
