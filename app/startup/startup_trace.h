#pragma once

#include "core/trace_mark.h"

#include <QString>
#include <QStringList>

namespace kvio {

// The steps of the start-up in the order they ran (tests read it).
QStringList& startupTrace();
void recordStartupStep(const QString& step);

} // namespace kvio
