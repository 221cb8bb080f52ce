// The Live tab's now/next loader under a list of 20,000 channels: bursts of
// row requests while the list moves (the loader paused), then the resume,
// counting the requests that start, the ids left waiting and the pump runs
// per burst; and requestNowNext on entries whose guide is fresh beside a
// bare QHash lookup of the same ids (one run each, the ratio printed).
#include "core/async_state.h"
#include "core/clock.h"
#include "screens/live/now_next_loader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>

#include <cstdio>

using namespace kvio;

namespace {

constexpr int kChannels = 20000;
constexpr int kBursts = 200;
constexpr int kRowsPerBurst = 40;

// Answers at once, or holds every request until the bench lets it go.
struct Wire {
    int started = 0;
    bool answer = false;
    QJsonArray listings;
    QList<AsyncStatePtr<QJsonArray>> held;
    GuideFetch fetch() {
        return [this](QString) -> QCoro::Task<QJsonArray> {
            ++started;
            auto gate = makeAsyncState<QJsonArray>();
            if (answer) {
                gate->setValue(listings);
            } else {
                held << gate;
            }
            return wait(gate);
        };
    }
    static QCoro::Task<QJsonArray> wait(AsyncStatePtr<QJsonArray> gate) { co_return co_await awaitState(gate); }
    void release() {
        for (auto& gate : std::exchange(held, {})) {
            gate->setValue(QJsonArray{});
        }
    }
};

void drain() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

void bursts() {
    Wire wire;
    NowNextLoader loader(wire.fetch());
    long started = 0;
    long pumps = 0;
    long queued = 0;
    long running = 0;
    qint64 requestNs = 0;
    QElapsedTimer timer;
    int next = 0;
    for (int b = 0; b < kBursts; ++b) {
        // The list moves: every row that scrolls by asks for its channel.
        loader.setGuideLoaderPaused(true);
        timer.start();
        for (int r = 0; r < kRowsPerBurst; ++r) {
            loader.requestNowNext(QString::number(next++ % kChannels));
        }
        requestNs += timer.nsecsElapsed();
        drain();
        const int startedBefore = wire.started;
        const int pumpsBefore = loader.pumpRuns();
        // The focus settles.
        loader.setGuideLoaderPaused(false);
        drain();
        started += wire.started - startedBefore;
        pumps += loader.pumpRuns() - pumpsBefore;
        queued += loader.queue().size();
        running += loader.inFlight();
        // Another category: waiting work goes, the running answers are dropped.
        loader.resetNowNextLoader();
        wire.release();
        drain();
    }
    std::printf("bursts: %d bursts of %d row requests over %d channels, %.0f ns per row request\n", kBursts,
                kRowsPerBurst, kChannels, double(requestNs) / (kBursts * kRowsPerBurst));
    std::printf("  per burst after the resume: %.2f requests started, %.2f running, %.2f waiting, %.2f pump runs\n",
                double(started) / kBursts, double(running) / kBursts, double(queued) / kBursts,
                double(pumps) / kBursts);
}

void freshLookups() {
    Wire wire;
    wire.answer = true;
    const QDateTime now = QDateTime::currentDateTime();
    wire.listings = QJsonArray{QJsonObject{{"title", "Tm93"},
                                           {"start_timestamp", QString::number(now.addSecs(-1800).toSecsSinceEpoch())},
                                           {"stop_timestamp", QString::number(now.addSecs(7200).toSecsSinceEpoch())}}};
    NowNextLoader loader(wire.fetch());
    QStringList ids;
    QHash<QString, NowNextEntry*> bare;
    for (int i = 0; i < kChannels; ++i) {
        ids << QString::number(100000 + i);
    }
    for (int i = 0; i < kChannels; i += NowNextLoader::kMaxQueued) {
        for (int k = i; k < std::min(kChannels, i + NowNextLoader::kMaxQueued); ++k) {
            loader.requestNowNext(ids[k]);
        }
        while (!loader.queue().isEmpty() || loader.inFlight() > 0) {
            QCoreApplication::processEvents();
        }
    }
    for (const QString& id : ids) {
        bare.insert(id, loader.guideEntryFor(id));
    }
    const int startedBefore = wire.started;
    constexpr int kPasses = 20;
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < kPasses; ++p) {
        for (const QString& id : std::as_const(ids)) {
            loader.requestNowNext(id);
        }
    }
    const double requestNs = double(timer.nsecsElapsed()) / (kPasses * kChannels);
    quintptr sink = 0;
    timer.restart();
    for (int p = 0; p < kPasses; ++p) {
        for (const QString& id : std::as_const(ids)) {
            sink += quintptr(bare.value(id));
        }
    }
    const double hashNs = double(timer.nsecsElapsed()) / (kPasses * kChannels);
    std::printf("fresh entries: requestNowNext %.1f ns, bare QHash lookup %.1f ns, ratio %.2fx (goal under 3x); "
                "%d new requests%s\n",
                requestNs, hashNs, requestNs / hashNs, wire.started - startedBefore, sink ? "" : " ");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bursts();
    freshLookups();
    return 0;
}
