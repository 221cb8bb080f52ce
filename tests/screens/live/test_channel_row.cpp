/*
 * Checks the channel row of the Live lists and the layout numbers it is built from. A row is bound
 * to a channel, a shared NowNextLoader and a shared ChannelRowState: binding asks the loader for
 * the guide, the answer arrives once events are flushed, and the state then tells bound rows about
 * the time, the playing channel and the favourites. The last test renders the kinds of row to a
 * picture for each language and size. Loader and state are declared before the rows that point to
 * them, except where a test destroys the loader early on purpose.
 */
#include "core/settings_store.h"
#include "screens/live/channel_row.h"
#include "screens/live/live_layout_metrics.h"
#include "support/fake_clock.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/kit_palette.h"

#include <QJsonObject>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The listings and the clocks share this fixed day, so progress and current programme do not
// depend on when the tests run.
const QDate kDay(2026, 3, 14);

// The title goes in as Base64 of its UTF-8 bytes and the tests expect the plain text from the row,
// so decoding is covered too, accents included.
QJsonObject listing(const QString& title, QTime start, QTime stop) {
    return QJsonObject{{"title", QString::fromLatin1(title.toUtf8().toBase64())},
                       {"start", QDateTime(kDay, start).toString("yyyy-MM-dd HH:mm:ss")},
                       {"end", QDateTime(kDay, stop).toString("yyyy-MM-dd HH:mm:ss")}};
}

// A guide that answers at once: channel "1" has the evening news, the others nothing.
GuideFetch eveningGuide() {
    return [](QString id) -> QCoro::Task<QJsonArray> {
        // The outer lambda just starts this inner coroutine. The id is passed as a by-value
        // parameter, which lives in the coroutine frame, and the inner lambda captures nothing, so
        // nothing dangles once the temporary lambda is gone.
        return [](QString channel) -> QCoro::Task<QJsonArray> {
            // Channels 1, 3 and 5 get two programmes back to back, and other ids get an empty
            // guide.
            if (channel == QLatin1String("1") || channel == QLatin1String("3") || channel == QLatin1String("5")) {
                co_return QJsonArray{listing("Le Journal du soir, édition spéciale", QTime(20, 0), QTime(21, 30)),
                                     listing("Météo", QTime(21, 30), QTime(21, 45))};
            }
            co_return QJsonArray{};
        }(std::move(id));
    };
}

// The focus key follows the position, not the channel. Loader and state stay owned by the caller.
ChannelRowInputs rowInputs(int index, QVariantMap channel, NowNextLoader* loader, ChannelRowState* state) {
    ChannelRowInputs inputs;
    inputs.index = index;
    inputs.channel = std::move(channel);
    inputs.focusKey = QStringLiteral("live_stream_%1").arg(index);
    inputs.loader = loader;
    inputs.state = state;
    return inputs;
}

class Page final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette::kPageBackground); }
};

} // namespace

class ChannelRowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }

    void metricsOfScaledAndCompactScreens() {
        const LiveLayoutMetrics full = liveLayoutMetricsOf(QSizeF(1920, 1080));
        QVERIFY(full.scaledLayout);
        QCOMPARE(full.programmeGap, 0.0);
        // 36 + 32 + 29 of text beside a 76 high logo, padded and spaced.
        QCOMPARE(full.channelTextHeight, 97.0);
        // The text at 97 is taller than the logo at 76, so it decides the height: 97 plus 28
        // around it gives 125.
        QCOMPARE(full.channelRowExtent, 125.0);
        QCOMPARE(full.channelFocusBorder, 4.0);
        QVERIFY(full.programmeTimeWidth() > 0);

        const LiveLayoutMetrics half = liveLayoutMetricsOf(QSizeF(960, 600));
        // The width decides here: 960 / 1920 is 0.5, while 600 / 1080 would be about 0.56. The
        // border of 4 becomes 2 and the logo of 76 becomes 38.
        QCOMPARE(half.scale, 0.5);
        QCOMPARE(half.channelFocusBorder, 2.0);
        QCOMPARE(half.channelLogoHeight, 38.0);

        const LiveLayoutMetrics compact = liveLayoutMetricsOf(QSizeF(800, 480));
        QVERIFY(!compact.scaledLayout);
        QCOMPARE(compact.programmeGap, 2.0);
        // The parts add up to 52, which leaves 15 of the 67 high row for the space around the
        // text.
        QCOMPARE(compact.channelTextHeight, 17.0 + 2 + 15 + 4 + 14);
        QCOMPARE(compact.channelRowExtent, 67.0);
        QCOMPARE(compact.headerHeight, 40.0);
        QCOMPARE((LiveColumns{200, 640.5, 1015.5}.toString()), QStringLiteral("LiveColumns(200.0 / 640.5 / 1015.5)"));
    }

    void logoAddresses_data() {
        QTest::addColumn<QVariantMap>("channel");
        QTest::addColumn<QString>("logo");
        // Both addresses would do, so this row fixes the order of the keys: stream_icon comes
        // before icon.
        QTest::newRow("first key") << QVariantMap{{"stream_icon", "http://a/1.png"}, {"icon", "http://b"}}
                                   << "http://a/1.png";
        QTest::newRow("HTTP in capitals is skipped")
            << QVariantMap{{"stream_icon", "HTTP://a/1.png"}, {"icon", "https://b/2.png"}} << "https://b/2.png";
        // A value of another type does not end the search; the next key is tried.
        QTest::newRow("not text") << QVariantMap{{"stream_icon", 7}, {"logo", "http://c"}} << "http://c";
        QTest::newRow("none") << QVariantMap{{"icon", "logo.png"}} << "";
    }
    void logoAddresses() {
        QFETCH(QVariantMap, channel);
        QFETCH(QString, logo);
        QCOMPARE(channelLogoUrl(channel).value_or(QString()), logo);
    }

    void aRowShowsItsProgrammeAndFollowsItsNotifiers() {
        // 20:45 is 45 minutes into a programme of 90, hence the progress of 0.5 below.
        FakeClock clock(QDateTime(kDay, QTime(20, 45)));
        NowNextLoader loader(eveningGuide(), &clock);
        ChannelRowState state(QDateTime(kDay, QTime(20, 45)));
        ChannelRow row(liveLayoutMetricsOf(QSizeF(1920, 1080)));
        row.resize(900, 125);
        row.bindChannel(rowInputs(0, {{"id", 1}, {"title", "News One"}}, &loader, &state));
        QCOMPARE(row.numberText(), QStringLiteral("1"));
        // The guide has not been delivered yet, so the name may use both lines. Once a programme
        // is there it shrinks to one.
        QCOMPARE(row.nameLines(), 2);
        flushEvents();
        QCOMPARE(row.currentProgramme()->title, QStringLiteral("Le Journal du soir, édition spéciale"));
        QCOMPARE(row.programmeProgress(), 0.5);
        QCOMPARE(row.programmeRangeText(), QStringLiteral("20:00 \u2013 21:30"));
        QCOMPARE(row.nameLines(), 1);
        // 21:30 ends the first programme and starts the second, so the end counts as outside. No
        // events are flushed before the check: the row follows the state at once.
        state.setClock(QDateTime(kDay, QTime(21, 30)));
        QCOMPARE(row.currentProgramme()->title, QStringLiteral("Météo"));
        QVERIFY(!row.isPlaying() && !row.isFavorite());
        // The channel's id was given as the number 1 and the state holds text, so ids have to be
        // compared as text.
        state.setPlayingId(QStringLiteral("1"));
        state.setFavoriteIds({QStringLiteral("1")});
        QVERIFY(row.isPlaying() && row.isFavorite());
        QVERIFY(row.showsLogoFallback());
    }

    void rebindingWithdrawsTheOldChannelsWaitingRequest() {
        FakeClock clock;
        NowNextLoader loader(eveningGuide(), &clock);
        ChannelRowState state;
        // A paused loader keeps its requests in the queue, where the test can look at them.
        loader.setGuideLoaderPaused(true);
        auto row = std::make_unique<ChannelRow>(liveLayoutMetricsOf(QSizeF(1920, 1080)));
        row->bindChannel(rowInputs(0, {{"stream_id", "8"}}, &loader, &state));
        QCOMPARE(row->boundId(), QStringLiteral("8"));
        QVERIFY(loader.isPending("8"));
        // The same channel again: nothing moves.
        row->bindChannel(rowInputs(0, {{"stream_id", "8"}}, &loader, &state));
        QCOMPARE(loader.queue(), QStringList{"8"});
        row->bindChannel(rowInputs(1, {{"id", "9"}}, &loader, &state));
        QCOMPARE(loader.queue(), QStringList{"9"});
        // Destroying a row withdraws its request just as rebinding does.
        row.reset();
        QVERIFY(loader.queue().isEmpty());
        // A loader that goes first leaves the rows unbound, not dangling.
        auto second = std::make_unique<NowNextLoader>(eveningGuide(), &clock);
        ChannelRow survivor(liveLayoutMetricsOf(QSizeF(1920, 1080)));
        survivor.bindChannel(rowInputs(0, {{"id", "3"}}, second.get(), &state));
        second.reset();
        QVERIFY(!survivor.currentProgramme());
    }

    void rowsOfEachKind_data() { addShotRows("channel_rows"); }
    void rowsOfEachKind() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        FakeClock clock(QDateTime(kDay, QTime(20, 45)));
        NowNextLoader loader(eveningGuide(), &clock);
        ChannelRowState state(QDateTime(kDay, QTime(20, 45)));
        state.setPlayingId(QStringLiteral("3"));
        state.setFavoriteIds({QStringLiteral("3"), QStringLiteral("4")});
        const LiveLayoutMetrics metrics = liveLayoutMetricsOf(QSizeF(size));

        Page page;
        page.resize(size);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(24, 24, int(size.width() * 0.45), 24);
        column->setSpacing(0);
        // The five rows cover a logo address that is skipped, a long name without a guide, a
        // channel both playing and favourite, a favourite without a guide, and the playing channel
        // again as the player's sidebar shows it.
        const QList<QVariantMap> channels{
            {{"id", 1}, {"title", "TF Info 24"}, {"stream_icon", "HTTP://logo.test/1.png"}},
            {{"id", 2}, {"name", "A channel with a very long name that takes two lines in the list when no guide"}},
            {{"id", 3}, {"title", "Sport Première"}},
            {{"id", 4}, {"title", "Cinéma Classique"}},
            {{"id", 3}, {"title", "Sport Première (sidebar)"}},
        };
        QList<ChannelRow*> rows;
        for (int i = 0; i < channels.size(); ++i) {
            auto* row = new ChannelRow(metrics, &page);
            row->setFixedHeight(int(metrics.channelRowExtent));
            ChannelRowInputs inputs = rowInputs(i, channels[i], &loader, &state);
            inputs.inPlayerSidebar = i == 4;
            row->bindChannel(inputs);
            column->addWidget(row);
            rows << row;
        }
        column->addStretch();
        page.show();
        state.setPlayingId(QStringLiteral("3"));
        flushEvents();
        // Focusing the first row puts the focused look into the picture next to the unfocused
        // rows.
        rows[0]->setFocus();
        flushEvents();
        // Channel 3 has a programme and keeps its name to one line; channel 2 has none and its
        // long name takes two.
        QCOMPARE(rows[2]->nameLines(), 1);
        QCOMPARE(rows[1]->nameLines(), 2);
        QVERIFY(saveShot(page, "screens_live", language, size, "channel_rows"));
    }
};

KVIO_WIDGET_TEST_MAIN(ChannelRowTest)
#include "test_channel_row.moc"
