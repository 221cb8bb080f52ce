#pragma once

#include "lines/line_check.h"

namespace kvio {

// No server answered, and one of them was refused for its TLS certificate:
// asking again cannot help until that server's certificate changes.
bool isCertificateRefused(const LineCheckResult& result);

} // namespace kvio
