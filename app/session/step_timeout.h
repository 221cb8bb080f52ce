#pragma once

#include <stdexcept>

namespace kvio {

// The error a start-up step's time limit raises when the step runs past it.
class StepTimeout : public std::runtime_error {
public:
    StepTimeout() : std::runtime_error("step time limit") {}
};

} // namespace kvio
