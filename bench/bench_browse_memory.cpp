// The memory of the Movies tab while browsing: a real catalogue over a
// provider on loopback (panel-shaped movies in 42 categories and a fifth as
// many channels, loaded as the app loads them at start; posters served beside
// it),
// the tab offscreen at 1920x1080 driven by real keys through 30 categories
// (Left to the categories, Down to the next one, OK, its tiles and posters
// painted, then three rows down). After each category: the process's private
// memory and resident set from /proc/self/smaps_rollup, and malloc's bytes in
// use and held free; at the end the same after malloc_trim. A line of 2,000
// movies is the baseline. Each line runs in a child process of its own, so
// neither sees the other's memory nor the provider's answers, which stay in
// this parent. With --serve HOME the same line is stored in HOME and served
// until the standard input closes, for the real program to be started on it.
// Run as "--child ORIGIN MOVIES" under heaptrack with KVIO_BENCH_EXIT_HOLDING=1,
// its leak report lists what the browsing held at the end.
#include "bench_panel.h"
#include "bench_program.h"
#include "bench_provider.h"
#include "bench_waits.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_sort.h"
#include "core/heap_policy.h"
#include "screens/main/category_rows.h"
#include "screens/vod/vod_section.h"
#include "screens/vod/vod_tab_body.h"
#include "startup/image_cache_store.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/poster_image.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QDir>
#include <QSocketNotifier>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

using namespace kvio;

namespace {

constexpr int kCategories = 42;
constexpr int kBrowsed = 30;

// A fifth as many channels as movies, as in a real line.
int channelsFor(int movies) {
    return movies / 5;
}

// ---- the child: one line browsed ----

struct Memory {
    double privateMb = 0;
    // Its dirty part: the process's own writes. The clean part counts library
    // pages no other process maps at the moment, so it moves with them.
    double dirtyMb = 0;
    double rssMb = 0;
    double heapInUseMb = 0; // malloc's live blocks, its arenas and mapped ones
    double heapFreeMb = 0;  // free blocks malloc keeps in its arenas
    double postersMb = 0;   // decoded images the image cache keeps
};

Memory readMemory() {
    Memory m;
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (file.open(QIODevice::ReadOnly)) {
        qint64 privateKb = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qint64 kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
            if (line.startsWith("Rss:")) {
                m.rssMb = double(kb) / 1024;
            } else if (line.startsWith("Private_Clean:")) {
                privateKb += kb;
            } else if (line.startsWith("Private_Dirty:")) {
                privateKb += kb;
                m.dirtyMb = double(kb) / 1024;
            }
        }
        m.privateMb = double(privateKb) / 1024;
    }
    const struct mallinfo2 info = mallinfo2();
    m.heapInUseMb = double(info.uordblks + info.hblkhd) / (1024 * 1024);
    m.heapFreeMb = double(info.fordblks) / (1024 * 1024);
    m.postersMb = double(defaultImageCacheManager()->memoryBytes()) / (1024 * 1024);
    return m;
}

void printMemory(const char* label, const Memory& m) {
    std::printf("  %-26s private %5.1f MB (dirty %5.1f), resident %5.1f MB; malloc in use %5.1f MB, held free"
                " %3.1f MB; decoded images kept %4.1f MB\n",
                label, m.privateMb, m.dirtyMb, m.rssMb, m.heapInUseMb, m.heapFreeMb, m.postersMb);
    std::fflush(stdout);
}

// A figure the parent reads back: "@<key> <private> <resident> <in use> <dirty>".
void report(const char* key, const Memory& m) {
    std::printf("@%s %.2f %.2f %.2f %.2f\n", key, m.privateMb, m.rssMb, m.heapInUseMb, m.dirtyMb);
}

void runFor(int ms) {
    QElapsedTimer since;
    since.start();
    bench::waitUntil([&] { return since.elapsed() >= ms; }, since, ms + 1000);
}

template <typename Done> bool waitFor(Done done, int ms = 60000) {
    QElapsedTimer since;
    since.start();
    return bench::waitUntil(done, since, ms) >= 0;
}

// A remote's key: its press and its release, to whatever holds the focus.
void press(Qt::Key key, QWidget& window) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent event(type, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        QCoreApplication::processEvents();
    }
}

// The posters on screen have come (or failed) and the frame is painted.
void settlePosters(QWidget& window, ContentGrid& grid) {
    waitFor(
        [&] {
            const auto posters = grid.findChildren<PosterImage*>();
            return std::all_of(posters.begin(), posters.end(), [](const PosterImage* p) {
                return !p->isVisible() || !p->requested() || p->showsPlaceholder() || p->loadingBoxOpacity() < 1;
            });
        },
        5000);
    runFor(250);
    window.repaint();
}

int child(const QString& origin, int movies) {
    // As the program does at its start.
    keepLargeBlocksMapped();
    const auto line = std::make_shared<bench::BenchLine>(origin);
    bench::BenchSource source(origin);
    static ImageCachePosterSource posters;
    setPosterImageSource(&posters);
    setSortModeFor(QStringLiteral("vod"), CatalogSort::provider);
    std::printf("%d movies in %d categories, %d channels\n", movies, kCategories, channelsFor(movies));
    printMemory("before the catalogue", readMemory());

    auto repo = std::make_unique<CatalogRepository>(line, CatalogRepositoryLinks{.actionSource = &source});
    bench::run([](CatalogRepository* r) -> QCoro::Task<bool> {
        co_await r->startCatalogRepository();
        co_await r->ensureBulkList(QStringLiteral("get_vod_streams"));
        // The app holds its channels beside the movies from its start.
        co_await r->ensureBulkList(QStringLiteral("get_live_streams"));
        co_return true;
    }(repo.get()));
    const RowList categories = bench::run(repo->loadVodCategories());
    const qsizetype rows = repo->listFor(QStringLiteral("get_vod_streams"))->size();
    runFor(500); // the list's file written, its worker done
    const Memory listed = readMemory();
    printMemory("the movie list loaded", listed);
    report("listed", listed);

    VodSectionInputs inputs;
    inputs.sectionCategories = categoryRowsOf(QStringLiteral("vod"), categories);
    inputs.catalogue = repo.get();
    auto section = std::make_unique<VodSection>(VodTabSpec::movies(), std::move(inputs));
    VodSection* s = section.get();
    QWidget window;
    window.resize(1920, 1080);
    auto* body = new VodTabBody(std::move(section), &window);
    body->setGeometry(0, 0, 1920, 1080);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // The tab opens its first category by itself and focuses its first tile.
    waitFor([&] { return !s->loading() && s->selectedCategoryId() && s->gridFocused(); });
    settlePosters(window, *body->grid());
    const Memory opened = readMemory();
    printMemory("the tab open", opened);
    report("opened", opened);

    int reached = 0;
    for (int step = 1; step <= kBrowsed; ++step) {
        const QString before = s->selectedCategoryId().value_or(QString());
        press(Qt::Key_Left, window); // to the open category's row
        press(Qt::Key_Down, window);
        press(Qt::Key_Return, window);
        waitFor([&] {
            return s->selectedCategoryId().value_or(before) != before && !s->loading() && s->gridFocused();
        });
        settlePosters(window, *body->grid());
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Down, window);
            runFor(60);
        }
        settlePosters(window, *body->grid());
        if (s->selectedCategoryId().value_or(before) != before) {
            ++reached;
        }
        const Memory now = readMemory();
        char label[64];
        std::snprintf(label, sizeof label, "%d: %s, %lld titles", step, qPrintable(s->headerTitle()),
                      static_cast<long long>(s->displayedList()->size()));
        printMemory(label, now);
        if (step % 10 == 0) {
            report(QByteArray("after") + QByteArray::number(step), now);
        }
    }
    malloc_trim(0);
    const Memory trimmed = readMemory();
    printMemory("after malloc_trim", trimmed);
    report("trimmed", trimmed);
    std::printf("  categories opened by the keys: %d of %d\n", reached, kBrowsed);
    std::printf("@rows %lld\n", static_cast<long long>(rows));
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("KVIO_BENCH_EXIT_HOLDING")) {
        std::exit(0); // nothing freed: a heap profiler's leaks are what the browsing held
    }
    delete body;
    repo->dispose();
    return 0;
}

// ---- the parent: the provider, the posters, the two children ----

class PosterOrigin {
public:
    PosterOrigin() : m_bytes(bench::posterJpeg().toStdString()) {
        m_server.Get(R"(/p/.*)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_bytes, "image/jpeg");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PosterOrigin() {
        m_server.stop();
        m_thread.join();
    }
    QByteArray origin() const { return QByteArray("http://127.0.0.1:") + QByteArray::number(m_port); }

private:
    std::string m_bytes;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

using Figures = std::map<std::string, Memory>;

// The line's provider: panel-shaped movies, each with a poster address of its
// own on the poster origin (so each is fetched and decoded on its own), and channels.
std::unique_ptr<bench::LoopbackProvider> lineProvider(const PosterOrigin& posters, int movies) {
    QByteArray list = bench::panelVodAnswer(movies, kCategories);
    const QByteArray origin = posters.origin();
    list.replace("http://img.example.test/", origin + "/p/");
    QByteArray escaped = origin + "/p/";
    escaped.replace("/", "\\/");
    list.replace("https:\\/\\/image.tmdb.org\\/t\\/p\\/w600_and_h900_bestv2\\/", escaped);
    return std::make_unique<bench::LoopbackProvider>(
        bench::ProviderSizes{.channels = channelsFor(movies), .liveCategories = 60, .movies = movies,
                             .vodCategories = kCategories},
        list.toStdString(), bench::liveAnswer(channelsFor(movies)).toStdString());
}

Figures runChild(const char* self, const PosterOrigin& posters, int movies) {
    const auto provider = lineProvider(posters, movies);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromLocal8Bit(self),
                  {QStringLiteral("--child"), provider->origin(), QString::number(movies)});
    Figures figures;
    if (!process.waitForFinished(600000)) {
        std::printf("the %d-movie run did not end\n", movies);
        process.kill();
        process.waitForFinished();
        return figures;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.startsWith('@')) {
            std::printf("%s\n", line.constData());
            continue;
        }
        const QList<QByteArray> parts = line.mid(1).split(' ');
        Memory m;
        m.privateMb = parts.value(1).toDouble();
        m.rssMb = parts.value(2).toDouble();
        m.heapInUseMb = parts.value(3).toDouble();
        m.dirtyMb = parts.value(4).toDouble();
        figures[parts.value(0).toStdString()] = m;
    }
    std::fflush(stdout);
    return figures;
}

// Stores a signed-in line on server in home (as the program's KESTRIVIO_HOME).
bool storeLine(const QString& home, const QString& server) {
    QDir().mkpath(home);
    return QProcess::execute(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--store-line"), home, server}) == 0;
}

int storeLineHere(const QString& home, const QString& server) {
    qputenv("KESTRIVIO_HOME", home.toUtf8());
    bool done = false;
    [](QString server, bool* done) -> QCoro::Task<> {
        co_await bench::storeLine(server);
        *done = true;
        QCoreApplication::quit();
    }(server, &done);
    if (!done) {
        QCoreApplication::exec();
    }
    return done ? 0 : 1;
}

// The line of the given size served for the real program until the standard input closes.
int serve(const QString& home, int movies) {
    PosterOrigin posters;
    const auto provider = lineProvider(posters, movies);
    if (!storeLine(home, provider->origin())) {
        std::fprintf(stderr, "storing the line failed\n");
        return 1;
    }
    std::printf("serving %d movies and %d channels on %s, the line stored in %s\n", movies, channelsFor(movies),
                qPrintable(provider->origin()), qPrintable(home));
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(0, &byte, 1) <= 0) {
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--store-line") == 0) {
        QCoreApplication app(argc, argv);
        return storeLineHere(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv); // the poster is painted with a text
        return serve(QString::fromLocal8Bit(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 100000);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        QTemporaryDir home;
        qputenv("KESTRIVIO_HOME", home.path().toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the poster is painted with a text
    PosterOrigin posters;
    std::printf("The Movies tab browsed through %d categories, offscreen at 1920x1080\n", kBrowsed);
    const Figures small = runChild(argv[0], posters, 2000);
    const Figures large = runChild(argv[0], posters, 100000);
    const auto row = [&](const char* label, const char* key) {
        const auto a = small.find(key);
        const auto b = large.find(key);
        if (a == small.end() || b == large.end()) {
            return;
        }
        std::printf("%-22s %7.1f %7.1f   %7.1f %7.1f   %7.1f %7.1f   %7.1f %7.1f\n", label, a->second.privateMb,
                    b->second.privateMb, a->second.dirtyMb, b->second.dirtyMb, a->second.rssMb, b->second.rssMb,
                    a->second.heapInUseMb, b->second.heapInUseMb);
    };
    std::printf("\nMB, 2,000 / 100,000 movies  private         of it dirty       resident          malloc in use\n");
    row("the movie list loaded", "listed");
    row("the tab open", "opened");
    row("after 10 categories", "after10");
    row("after 20 categories", "after20");
    row("after 30 categories", "after30");
    row("after malloc_trim", "trimmed");
    if (small.count("listed") && large.count("listed") && small.count("rows") && large.count("rows")) {
        // "@rows" carries the list's size in its first figure.
        const double titles = large.at("rows").privateMb - small.at("rows").privateMb;
        const double perRow =
            (large.at("listed").heapInUseMb - small.at("listed").heapInUseMb) * 1024 * 1024 / std::max(1.0, titles);
        std::printf("the movie list in memory: about %.0f bytes per title (malloc in use, 100,000 less 2,000)\n",
                    perRow);
    }
    if (large.count("after30")) {
        const double end = large.at("after30").privateMb;
        std::printf("goal: at most 60 MB private after 30 categories of 100,000 movies (%.1f MB): %s\n", end,
                    end <= 60 ? "met" : "not met");
    }
    return 0;
}
