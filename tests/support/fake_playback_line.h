#pragma once

#include "lines/origin_health_registry.h"
#include "player/stream_origin_resolver.h"

#include <QStringList>

#include <memory>

namespace kvio::test {

// A line with fixed servers whose current server is the one the health
// registry selected last (else the first), as the line session gives it.
class FakePlaybackLine final : public PlaybackLine {
public:
    QStringList candidates;
    std::optional<QString> username = QStringLiteral("user");
    std::optional<QString> password = QStringLiteral("pass");
    bool hasKey = true;

    explicit FakePlaybackLine(QStringList servers) : candidates(std::move(servers)) {}

    LineOriginKey key() const { return lineOriginKeyFor(candidates.value(0), username.value_or(QString())); }
    QStringList lineOriginCandidates() override { return candidates; }
    std::optional<QString> currentLineOrigin() override {
        const OriginHealthSet* set = OriginHealthRegistry::instance().healthSet(key().lineKey);
        if (set && set->selectedOriginId) {
            for (const QString& candidate : candidates) {
                if (originId(candidate) == *set->selectedOriginId) {
                    return candidate;
                }
            }
        }
        return candidates.isEmpty() ? std::nullopt : std::optional<QString>(candidates.first());
    }
    std::optional<LineOriginKey> lineOriginKeyOf() const override {
        return hasKey ? std::optional<LineOriginKey>(key()) : std::nullopt;
    }
    std::optional<QString> lineUsername() const override { return username; }
    std::optional<QString> linePassword() const override { return password; }
};

// Makes the line the resolver's active line for the life of the object.
class ScopedActiveLine {
public:
    explicit ScopedActiveLine(std::shared_ptr<PlaybackLine> line, OriginGuard* guard = nullptr) {
        OriginHealthRegistry::instance().resetForTests();
        StreamOriginResolver::instance().setActiveLineSource([line] { return line; });
        StreamOriginResolver::instance().setOriginGuard(guard);
    }
    ~ScopedActiveLine() {
        StreamOriginResolver::instance().setActiveLineSource({});
        StreamOriginResolver::instance().setOriginGuard(nullptr);
    }
};

} // namespace kvio::test
