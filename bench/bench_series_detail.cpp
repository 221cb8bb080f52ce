// Series details on the UI thread: decoding a get_series_info answer, its
// normalisation into seasons (map and list shapes of "episodes"), and opening
// the series page on a season of 1,000 episodes (the longest stall, the
// episode tiles built).
#include "screens/vod/season_tiles.h"
#include "screens/vod/series_detail_screen.h"
#include "screens/vod/series_detail_state.h"
#include "screens/vod/series_info.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kvio;

namespace {

QByteArray episodeJson(int season, int number) {
    return "{\"id\":\"" + QByteArray::number(season * 100000 + number) + "\",\"episode_num\":" +
           QByteArray::number(number) + ",\"title\":\"Episode " + QByteArray::number(number) +
           "\",\"container_extension\":\"mkv\",\"season\":" + QByteArray::number(season) +
           ",\"added\":\"1700000000\",\"direct_source\":\"\",\"info\":{\"movie_image\":\"http://img.test/e" +
           QByteArray::number(number) + ".jpg\",\"plot\":\"What happens in this episode, told at some length.\","
           "\"releasedate\":\"2021-04-0" + QByteArray::number(number % 9 + 1) +
           "\",\"duration_secs\":2700,\"duration\":\"00:45:00\",\"rating\":7.1,"
           "\"video\":{\"width\":1920,\"height\":1080,\"codec_name\":\"h264\"},\"audio\":{\"codec_name\":\"aac\"}}}";
}

// episodes spread over seasons of up to perSeason; as a map by season or a flat list.
QByteArray seriesAnswer(int episodes, int perSeason, bool mapShape) {
    QByteArray out = R"({"info":{"name":"Bench show","plot":"Plot","cover":"http://img.test/c.jpg"},"seasons":[)";
    const int seasons = (episodes + perSeason - 1) / perSeason;
    for (int s = 1; s <= seasons; ++s) {
        out += (s > 1 ? "," : "") + QByteArray("{\"season_number\":") + QByteArray::number(s) +
               ",\"name\":\"Season " + QByteArray::number(s) + "\",\"episode_count\":" + QByteArray::number(perSeason) +
               "}";
    }
    out += mapShape ? "],\"episodes\":{" : "],\"episodes\":[";
    int made = 0;
    for (int s = 1; s <= seasons; ++s) {
        if (mapShape) {
            out += (s > 1 ? "," : "") + QByteArray("\"") + QByteArray::number(s) + "\":[";
        }
        for (int e = 1; e <= perSeason && made < episodes; ++e, ++made) {
            out += (mapShape ? (e > 1 ? "," : "") : (made > 0 ? "," : "")) + episodeJson(s, e);
        }
        if (mapShape) {
            out += "]";
        }
    }
    out += mapShape ? "}}" : "]}";
    return out;
}

void decodeOnly(benchmark::State& state, bool mapShape) {
    const QByteArray text = seriesAnswer(int(state.range(0)), 100, mapShape);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text).object());
    }
    state.counters["bytes"] = double(text.size());
}

// What the page's worker does with an answer (on the UI thread for small ones).
void normalise(benchmark::State& state, bool mapShape) {
    const QJsonObject answer = QJsonDocument::fromJson(seriesAnswer(int(state.range(0)), 100, mapShape)).object();
    for (auto _ : state) {
        benchmark::DoNotOptimize(prepareSeriesInfo(answer.toVariantMap()).seasons.size());
    }
}

void BM_DecodeMap(benchmark::State& s) { decodeOnly(s, true); }
void BM_DecodeList(benchmark::State& s) { decodeOnly(s, false); }
void BM_NormaliseMap(benchmark::State& s) { normalise(s, true); }
void BM_NormaliseList(benchmark::State& s) { normalise(s, false); }
BENCHMARK(BM_DecodeMap)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeList)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormaliseMap)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormaliseList)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opening the page on an answer whose first season holds 1,000 episodes (of
// 1,000 or 10,000): what stays on the UI thread once the worker has prepared
// the answer, the longest such stretch, and the episode tiles it builds.
void BM_OpenSeries(benchmark::State& state) {
    const int episodes = int(state.range(0));
    const QJsonObject answer = QJsonDocument::fromJson(seriesAnswer(episodes, 1000, true)).object();
    double longest = 0;
    int tiles = 0;
    for (auto _ : state) {
        PreparedSeriesInfo prepared = prepareSeriesInfo(answer.toVariantMap());
        SeriesDetailScreen screen(SeriesDetailArgs{"1", {{"name", "Bench show"}}, nullptr, nullptr}, {});
        screen.resize(1920, 1080);
        screen.show();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        screen.state().applyPreparedSeriesInfo(std::move(prepared));
        QApplication::processEvents();
        const qint64 elapsed = timer.nsecsElapsed();
        longest = std::max(longest, elapsed / 1e6);
        tiles = int(screen.findChildren<EpisodeTile*>().size());
        state.SetIterationTime(elapsed / 1e9);
    }
    state.counters["longest_ui_ms"] = longest;
    state.counters["episode_tiles"] = tiles;
}
BENCHMARK(BM_OpenSeries)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
