#pragma once

#include <QString>

namespace kvio {

// One debug line, secrets masked. The start-up guard drops these in a normal run.
void debugLog(const QString& text);

} // namespace kvio
