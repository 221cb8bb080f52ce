#pragma once

#include "update/update_manager.h"

#include <QString>

#include <optional>

namespace kvio {

// The words of a manual update check's result, shared by Settings and About.
QString describeUpdateCheckResult(const ManualCheckReport& report);

// The reason an offered update was refused, as it fills "{why}".
QString blockedReasonText(const std::optional<QString>& reason);

} // namespace kvio
