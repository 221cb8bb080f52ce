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

std::atomic<qint64> g_listGeneration{0};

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

qint64 listGeneration() {
    return g_listGeneration.load();
}

void raiseListGeneration() {
    ++g_listGeneration;
}

ListSignature ListSignature::of(const RowList& list) {
    ListSignature s;
    s.generation = listGeneration();
    s.length = list ? list->size() : 0;
    if (s.length > 0) {
        s.first = list->first().get();
        s.last = list->last().get();
    }
    return s;
}

bool ListSignature::matches(const RowList& list) const {
    const ListSignature now = of(list);
    return generation == now.generation && length == now.length && first == now.first && last == now.last;
}

void restartCatalogLoadClock() {
    auto& t = timeline();
    ++t.epoch;
    t.running = true;
    t.startedAt = appClock().elapsedMs();
    t.milestones.clear();
}

void stopCatalogLoadClock() {
    timeline().running = false;
}

bool catalogLoadClockRunning() {
    return timeline().running;
}

int currentStartupEpoch() {
    return timeline().epoch;
}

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
