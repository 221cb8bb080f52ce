// The Home tab under held keys, one run, ratios printed: a held Right across
// a 20-card row and a held Down across four rows (key handling, layout and
// paint of each step), and a rows change to the repainted page, beside the
// kit's content grid moving over the same posters.
#include "catalog/catalog_sort.h"
#include "core/clock.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_shelves_controller.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_grid_controller.h"
#include "ui_kit/focus_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <cstdio>

using namespace kvio;

namespace {

// One id fills all three id fields, so the same helper serves movies and series. The position of
// 600 in 3600 puts each item one sixth of the way through.
HomeItem poster(int id, const char* type) {
    return HomeItem{{"type", type},
                    {"stream_id", QString::number(id)},
                    {"series_id", QString::number(id)},
                    {"id", QString::number(id)},
                    {"title", QStringLiteral("Title number %1").arg(id)},
                    {"image", QStringLiteral("file:/none/%1.jpg").arg(id)},
                    {"year", "2024"},
                    {"rating", "7.5"},
                    {"position", 600},
                    {"duration", 3600}};
}

// Ids run from first to first + 19. Callers pass starts at least 99 apart, so no two of the rows
// share an id.
HomeItems row(int first, const char* type) {
    HomeItems out;
    for (int i = 0; i < 20; ++i) {
        out << poster(first + i, type);
    }
    return out;
}

// One pass can post further events, such as layout requests, so a few passes follow each other. It
// handles what is pending and does not wait for timers that are not yet due.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// One held key: a repeat press through the focused widget, then its paint.
double heldKey(QWidget& window, Qt::Key key, int presses) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < presses; ++i) {
        // Looked up again for each press, because the press before it may have moved the focus.
        // With no focused widget the window itself gets the key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &event);
        settle();
        // repaint paints before it returns, where update would only schedule it, so each step's
        // paint falls inside the measured time.
        window.repaint();
    }
    return double(timer.nsecsElapsed()) / 1e6 / presses;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Both variables are set before QApplication is built, as its constructor picks the platform
    // plugin. The folder is declared first and so outlives everything that may use it.
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setCurrentCatalogScope("bench");

    HomeShelvesController shelves;
    HomeRows rows;
    rows.scope = "bench";
    rows.featured = shelfFromItems(row(1, "movie").mid(0, 3));
    rows.continueWatching = shelfFromItems(row(100, "movie"));
    rows.movies = shelfFromItems(row(200, "movie"));
    rows.series = shelfFromItems(row(300, "series"));
    // The controller gets a copy, and rows stays here as the master that the change loop edits and
    // hands over again.
    shelves.updateHomeRows([&rows](HomeRows& held) { held = rows; });

    QWidget window;
    window.resize(1920, 1080);
    HomeScreenInputs inputs;
    inputs.shelves = &shelves;
    // The window owns the screen. The shelves are declared before the window, so they are
    // destroyed after it and the screen's pointer to them stays valid.
    auto* screen = new HomeScreen(std::move(inputs), &window);
    screen->setGeometry(0, 0, 1920, 1080);
    window.show();
    settle();

    focusByKey("home_movies_0");
    settle();
    // From card 0, 19 presses are just enough to reach card 19, the last of the row, so no press
    // is spent against the edge. The key reached is printed for checking.
    const double right = heldKey(window, Qt::Key_Right, 19);
    const QString afterRight = FocusRegistry::instance().lastFocusedKey().value_or(QString());
    focusByKey("home_hero_open");
    settle();
    // Starting at the hero, three presses cover the remaining three of the four rows.
    const double down = heldKey(window, Qt::Key_Down, 3);
    const QString afterDown = FocusRegistry::instance().lastFocusedKey().value_or(QString());

    QElapsedTimer timer;
    timer.start();
    const int changes = 10;
    for (int i = 0; i < changes; ++i) {
        // Moving the first card to the end shifts each of the 20 cards by one place, so no
        // position keeps its item. Ten turns leave the card with id 210 in front.
        rows.movies.items.move(0, 19);
        shelves.updateHomeRows([&rows](HomeRows& held) { held = rows; });
        settle();
        window.repaint();
    }
    const double change = double(timer.nsecsElapsed()) / 1e6 / changes;

    // The kit's poster grid over the same 80 posters, 5 columns.
    QWidget gridWindow;
    gridWindow.resize(1920, 1080);
    FocusGridController controller(QStringLiteral("grid_"));
    QList<QVariantMap> posters;
    // Three rows give only 60 posters, so the movies are added twice to reach 80. In 5 columns
    // that makes 16 grid rows.
    for (const HomeItem& item :
         rows.movies.items + rows.series.items + rows.continueWatching.items + rows.movies.items) {
        posters << item.toVariantMap();
    }
    auto* grid = new ContentGrid({.controller = &controller, .items = posters, .columns = 5}, &gridWindow);
    grid->setGeometry(0, 0, 1920, 1080);
    gridWindow.show();
    settle();
    focusByKey("grid_0");
    settle();
    // Four presses go from column 0 to column 4, and ten Downs then end on grid row 10 of 0 to 15,
    // so neither run meets an edge.
    const double gridRight = heldKey(gridWindow, Qt::Key_Right, 4);
    const double gridDown = heldKey(gridWindow, Qt::Key_Down, 10);

    std::printf("reached %s and %s\n", qPrintable(afterRight), qPrintable(afterDown));
    std::printf("home held Right, per key:  %.2f ms (grid %.2f ms, ratio %.2f)\n", right, gridRight,
                gridRight > 0 ? right / gridRight : 0.0);
    std::printf("home held Down, per key:   %.2f ms (grid %.2f ms, ratio %.2f)\n", down, gridDown,
                gridDown > 0 ? down / gridDown : 0.0);
    std::printf("home rows change to paint: %.2f ms (ratio to a held Down %.2f)\n", change,
                down > 0 ? change / down : 0.0);
    screen->close();
    return 0;
}
