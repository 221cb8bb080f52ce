#pragma once

// What the players' benchmarks share: the tests' loopback media proxy, the
// engine's position check and a file read whole.

#include "player/player_engine.h"
#include "support/loopback_media_proxy.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <string>

namespace kvio::bench {

// The engine's position within tolerance of target.
inline bool isNear(const PlayerEngine& engine, Micros target, Micros tolerance) {
    const Micros position = engine.state().position;
    return (position > target ? position - target : target - position) <= tolerance;
}

inline std::string readWholeFile(const QString& path) {
    std::string body;
    if (FILE* f = std::fopen(path.toUtf8().constData(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            body.append(buffer, n);
        }
        std::fclose(f);
    }
    return body;
}

} // namespace kvio::bench
