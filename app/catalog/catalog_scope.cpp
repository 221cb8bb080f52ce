/*
 * Holds process-wide catalogue state in function-local statics: the active line, and a start-up
 * clock with its named milestones. An endpoint is built anew from the line at each request, so a
 * change of server or credentials shows in the next one.
 */
#include "catalog/catalog_scope.h"

#include "catalog/catalog_sort.h"
#include "core/clock.h"
#include "core/origin_text.h"

#include <atomic>

namespace kvio {

namespace {
std::shared_ptr<CatalogLine>& activeLineSlot() {
    static std::shared_ptr<CatalogLine> line;
    return line;
}

struct StartupTimeline {
    bool running = false;
    qint64 startedAt = 0;
    int epoch = 0;
    QMap<QString, qint64> milestones;
};
StartupTimeline& timeline() {
    static StartupTimeline t;
    return t;
}
} // namespace

QString catalogScope() {
    return currentCatalogScope();
}

std::shared_ptr<CatalogLine> activeCatalogLine() {
    return activeLineSlot();
}

void setActiveCatalogLine(std::shared_ptr<CatalogLine> line) {
    activeLineSlot() = std::move(line);
}

// A null line throws as well, so currentEndpoint can pass on the active line without a check.
XtreamEndpoint endpointOf(const CatalogLine* line) {
    if (!line || !line->isSignedIn() || line->serverUrl().isEmpty() || line->username().isEmpty() ||
        line->password().isEmpty()) {
        throw NotSignedInError();
    }
    return XtreamEndpoint{stripPlayerApiPath(line->currentLineOrigin()), line->username(), line->password()};
}

XtreamEndpoint currentEndpoint() {
    return endpointOf(activeCatalogLine().get());
}

void restartCatalogLoadClock() {
    auto& t = timeline();
    ++t.epoch;
    t.running = true;
    t.startedAt = appClock().elapsedMs();
    t.milestones.clear();
}

// Recorded milestones stay readable after the stop; a restart clears them.
void stopCatalogLoadClock() {
    timeline().running = false;
}

bool catalogLoadClockRunning() {
    return timeline().running;
}

int currentStartupEpoch() {
    return timeline().epoch;
}

// The first time recorded for a name stands until the next restart. Work that passes the epoch it
// began in cannot write into a later one: a milestone from epoch 2 is dropped once the epoch is 3.
void recordStartupMilestone(const QString& name, std::optional<int> epoch) {
    auto& t = timeline();
    if (!t.running || t.milestones.contains(name) || (epoch && *epoch != t.epoch)) {
        return;
    }
    t.milestones.insert(name, appClock().elapsedMs() - t.startedAt);
}

QMap<QString, qint64> startupMilestoneTimes() {
    return timeline().milestones;
}

} // namespace kvio
