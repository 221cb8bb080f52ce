#pragma once

#include <stdexcept>

namespace kvio {

// An operation whose object was destroyed while it waited ends with this
// instead of touching the object; nobody is left to take its result.
class OwnerGone : public std::runtime_error {
public:
    OwnerGone() : std::runtime_error("OwnerGone") {}
};

} // namespace kvio
