// The trailer page and its opener: without a trailer playback nothing is
// pushed and the opener says so; with one, the page shows its header and
// the back button closes it.

#include "screens/players/trailer_screen.h"
#include "support/test_env.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/route_view.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

class RecordingPlayback final : public TrailerPlayback {
public:
    QStringList ids;
    QWidget* createTrailerView(const QString& videoId, QWidget* parent) override {
        ids << videoId;
        return new QWidget(parent);
    }
};

} // namespace

class TrailerScreenTest : public QObject {
    Q_OBJECT

private slots:
    void init() { setTrailerPlayback(nullptr); }

    void withoutAPlaybackTheOpenerAnswersCannotShow() {
        RootWindow root;
        const int routes = int(root.navigator.routes().size());
        QVERIFY(!openTrailerScreen(root.base, QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("Heat")));
        pump();
        QCOMPARE(int(root.navigator.routes().size()), routes);
    }

    void withAPlaybackThePageShowsAndCloses() {
        RecordingPlayback playback;
        setTrailerPlayback(&playback);
        RootWindow root;
        QVERIFY(!openTrailerScreen(root.base, QStringLiteral("  "), QStringLiteral("Heat")));
        QVERIFY(openTrailerScreen(root.base, QStringLiteral("abc123"), QStringLiteral("Heat <b>1995</b>")));
        pump();
        auto* page = qobject_cast<TrailerScreen*>(root.navigator.topRoute()->content());
        QVERIFY(page);
        QCOMPARE(playback.ids, QStringList{"abc123"});
        QCOMPARE(page->headerText(), QStringLiteral("Trailer: Heat <b>1995</b>"));
        QVERIFY(page->playbackView());
        QVERIFY(page->playbackView()->geometry().top() > page->backButton()->geometry().bottom());
        QCOMPARE(page->backButton()->geometry().topLeft(), QPoint(16, 16));
        QCOMPARE(focusedKey(), QStringLiteral("trailer_back"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(root.navigator.topRoute()->content() != page);
        setTrailerPlayback(nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(TrailerScreenTest)
#include "test_trailer_screen.moc"
