// Costs of the calls screens make many times per frame, and of the PIN digest
// that runs on the UI thread.
#include "core/parental_store.h"
#include "core/ui_texts.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

static void translateWithArgument(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvio::translate(u"pin.wait", {{QStringLiteral("time"), QStringLiteral("2 min")}}));
    }
}
BENCHMARK(translateWithArgument);

static void translateMissingKey(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvio::translate(u"no.such_key"));
    }
}
BENCHMARK(translateMissingKey);

static void hashPin(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvio::hashPin(QStringLiteral("1234"), QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==")));
    }
}
BENCHMARK(hashPin)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("KESTRIVIO_HOME", QByteArray("/tmp/kestrivio-bench"));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
