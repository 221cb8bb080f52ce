#pragma once

// The worker helpers live in core, where the stores below the catalogue use them too.
#include "core/worker_task.h"
