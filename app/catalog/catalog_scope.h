#pragma once

#include "catalog/catalog_line.h"
#include "catalog/catalog_row.h"
#include "catalog/stream_addresses.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

QString catalogScope();

// The line of the most recently made repository (stream addresses are built on it).
std::shared_ptr<CatalogLine> activeCatalogLine();
void setActiveCatalogLine(std::shared_ptr<CatalogLine> line);

// Thrown by currentEndpoint when the line cannot address streams.
class NotSignedInError : public std::runtime_error {
public:
    NotSignedInError() : std::runtime_error("User not logged in") {}
};
XtreamEndpoint endpointOf(const CatalogLine* line);
// The endpoint of the active catalogue line, on the server it prefers now.
XtreamEndpoint currentEndpoint();

// Raised by every install of a bulk list, so indexes built on an earlier list
// are known to be stale.
qint64 listGeneration();
void raiseListGeneration();

// Identity of a list at one moment: generation, length, first and last row.
struct ListSignature {
    qint64 generation = -1;
    qsizetype length = 0;
    const CatalogRow* first = nullptr;
    const CatalogRow* last = nullptr;

    static ListSignature of(const RowList& list);
    bool matches(const RowList& list) const;
};

// The start-up timeline: milestones in milliseconds since the clock was restarted.
void restartCatalogLoadClock();
void stopCatalogLoadClock();
bool catalogLoadClockRunning();
int currentStartupEpoch();
void recordStartupMilestone(const QString& name, std::optional<int> epoch = std::nullopt);
QMap<QString, qint64> startupMilestoneTimes();

} // namespace kvio
