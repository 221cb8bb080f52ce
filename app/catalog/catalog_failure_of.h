#pragma once

#include "catalog/catalog_failure.h"

#include <exception>

namespace kvio {

// The catalogue's view of any error: time-outs, connection failures and
// unreadable answers are told apart; everything else is "unknown".
CatalogFailure catalogFailureOf(const std::exception_ptr& error);

} // namespace kvio
