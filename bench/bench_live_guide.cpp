// The live player's guide of one channel with 2,000 listings over 8 days:
// building the guide from the provider's answer, the day lists, and the
// first build and paint of the all-programmes panel and the replay list on
// the real screen offscreen at 1920 x 1080; beside it, decoding the same
// answer with QJsonDocument alone in the same run. Prints medians and the
// ratio of each to the decode (goal: a panel on screen within 50 ms of the
// answer).
#include "catalog/guide_model.h"
#include "screens/players/live/live_guide_layer.h"
#include "screens/players/live/live_guide_panels.h"
#include "screens/players/live/live_player_screen.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kvio;

namespace {

// The number of listings in the answer and the days they cover. Whole-number division makes each
// programme 8 × 24 × 3600 / 2000 = 345 s long, so the last one ends 2000 × 345 = 690,000 s after
// the first starts, 20 minutes short of eight full 24-hour days.
constexpr int kListings = 2000;
constexpr int kDays = 8;

QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// kListings programmes back to back from seven days before now's day to its end.
QByteArray answer(const QDateTime& now) {
    // Counts back kDays - 1 days so that now's own day is the last one: for 14 March the first
    // programme starts on 7 March at 00:00 local time.
    const QDateTime first(now.toLocalTime().date().addDays(-(kDays - 1)), QTime(0, 0));
    const qint64 span = qint64(kDays) * 24 * 3600 / kListings;
    QJsonArray list;
    for (int i = 0; i < kListings; ++i) {
        const QDateTime start = first.addSecs(span * i);
        const QDateTime end = start.addSecs(span);
        // Each listing carries its times twice, as UTC text and as epoch seconds in a string.
        // Every third one (0, 3, 6 and so on) has has_archive 0, so 1,333 of the 2,000 are marked
        // as archived and the replay lists have something to leave out.
        list.append(QJsonObject{{"id", QString::number(100000 + i)},
                                {"title", base64(QStringLiteral("Programme number %1").arg(i))},
                                {"description", base64(QStringLiteral("What happens in programme %1, told at some "
                                                                      "length so the card wraps.")
                                                           .arg(i))},
                                {"start", start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                                {"end", end.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                                {"start_timestamp", QString::number(start.toSecsSinceEpoch())},
                                {"stop_timestamp", QString::number(end.toSecsSinceEpoch())},
                                {"has_archive", i % 3 == 0 ? 0 : 1},
                                {"lang", "en"}});
    }
    return QJsonDocument(QJsonObject{{"epg_listings", list}}).toJson(QJsonDocument::Compact);
}

// Needs at least one value. It sorts its own copy, so the caller keeps the run order; 15 values
// give the eighth smallest, an even count the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times only what work does before it returns, in fractional milliseconds. Painting counts only if
// work forces it, which is why the panel steps below call repaint().
double timeIt(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Handling an event can post more, hence several rounds. Deferred deletions are sent by hand
// because processEvents() outside a running event loop leaves them waiting, and widgets of closed
// panels would pile up from run to run.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Both variables must be set before QApplication is built, since Qt picks its platform plugin
    // there. The home is a temporary folder declared before the application, so it is removed only
    // after the application is gone.
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The argument asks for a number of runs, with 3 as the least; text that is no number reads as
    // 0 and so gives 3.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;

    // A fixed evening moment on the last day of the guide, so there are programmes before, at and
    // after it, and the amount of past and future doesn't depend on when the bench is started.
    const QDateTime now(QDate(2026, 3, 14), QTime(21, 10));
    const QByteArray body = answer(now);

    AppNavigator navigator;
    navigator.resize(1920, 1080);
    navigator.pushRoute(new QWidget);
    navigator.show();
    navigator.activateWindow();
    QApplication::setActiveWindow(&navigator);
    LivePlayerArgs args;
    args.item = QVariantMap{{"id", "10"}, {"title", "Bench channel"}, {"tv_archive", 1}, {"tv_archive_duration", 7}};
    auto* screen = new LivePlayerScreen(args);
    navigator.pushRoute(screen, QStringLiteral("LivePlayerScreen"));
    // The screen gets the same fixed time as the answer; with the real clock, its idea of today
    // would drift away from the days the listings cover.
    screen->state().setLivePlayerClock([now] { return now; });
    settle();
    LiveGuidePanels& panels = screen->guidePanels();

    std::vector<double> decode, guide, days, allPanel, replayList;
    ChannelGuide built;
    // Goes round runs + 1 times, since pass 0 is thrown away: 15 kept runs take 16 passes.
    for (int run = 0; run <= runs; ++run) {
        QJsonArray listings;
        const double d = timeIt([&] { listings = QJsonDocument::fromJson(body).object().value("epg_listings").toArray(); });
        // Decodes the body again inside the timed step, so this figure covers the whole way from
        // bytes to guide and its ratio to the bare decode includes that decode.
        const double g = timeIt([&] {
            const QJsonArray fresh = QJsonDocument::fromJson(body).object().value("epg_listings").toArray();
            built = buildChannelGuide(fresh, ServerClock{0});
        });
        int seen = 0;
        const double l = timeIt([&] {
            const ChannelArchive archive{7};
            for (const QDate& day : listGuideDays(built)) {
                seen += int(listProgrammesOfDay(built, day).size());
            }
            for (const QDate& day : listArchiveDays(now, archive)) {
                seen += int(listReplayableProgrammesOfDay(built, day, now, archive).size());
            }
        });
        // Guards against timing empty lists: if no day yields a programme, the figures would mean
        // nothing and the run fails.
        if (seen == 0) {
            std::fprintf(stderr, "no programmes listed\n");
            return 1;
        }
        // The answer applied, then the panel built and painted.
        screen->state().setGuideFailed(false);
        screen->state().setLiveGuide(built, QStringLiteral("10"));
        settle();
        // The guide was set and its events handled before this timer starts. The toggle opens the
        // panel only because each pass closes it at its end, and repaint() draws at once, where
        // update() would leave the painting outside the measurement.
        const double a = timeIt([&] {
            panels.toggleAllProgrammes();
            screen->layers().guide->repaint();
        });
        // Opened while the all-programmes panel is still open, so the two are closed in the
        // reverse order afterwards.
        const double r = timeIt([&] {
            panels.openReplayList(QStringLiteral("all_epgs_replay"));
            screen->layers().guide->repaint();
        });
        panels.closeReplayList();
        panels.closeAllProgrammes();
        settle();
        if (run == 0) {
            continue; // warms the fonts and the caches
        }
        decode.push_back(d);
        guide.push_back(g);
        days.push_back(l);
        allPanel.push_back(a);
        replayList.push_back(r);
    }
    const double base = median(decode);
    std::printf("one channel, %d listings over %d days, %d runs, medians\n", kListings, kDays, runs);
    std::printf("  QJsonDocument decode alone:          %7.2f ms\n", base);
    const auto line = [base](const char* what, double ms) { std::printf("  %-36s %7.2f ms  %.2fx\n", what, ms, ms / base); };
    line("decode + buildChannelGuide:", median(guide));
    line("day lists (all days, replay days):", median(days));
    line("all programmes, first build + paint:", median(allPanel));
    line("replay list, first build + paint:", median(replayList));
    // Adds two medians, not the median of sums. The decode is already inside the guide's figure,
    // while the day lists and the settling between the steps are left out.
    const double total = median(guide) + median(allPanel);
    std::printf("  answer to the all-programmes panel on screen: %.2f ms (goal 50 ms)\n", total);
    return 0;
}
