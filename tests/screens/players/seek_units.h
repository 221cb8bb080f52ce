#pragma once

#include <QtGlobal>

#include <chrono>

namespace kvio::test {

// Milliseconds and microseconds of the players' positions, for the tests' tables.
inline qint64 msOf(std::chrono::microseconds t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}
inline std::chrono::microseconds micros(qint64 ms) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::milliseconds(ms));
}

} // namespace kvio::test
