#pragma once

#include "catalog/catalog_hooks.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_scope.h"

#include <memory>

namespace kvio {

class ProviderActionSource;
class SignedConfig;

// What the repository is wired to besides its line. Every pointer may be
// null; a missing hook takes its neutral answer.
struct CatalogRepositoryLinks {
    ProviderActionSource* actionSource = nullptr;
    const SignedConfig* signedConfig = nullptr;
    CatalogRefreshHook* refresh = nullptr;
    ConfigRestoreSignal* configRestore = nullptr;
    PlaybackActivity* playback = nullptr;
};

// Tells a task that resumes after an await whether the catalogue it works
// for still exists: the parts it would touch end with it.
class CatalogWatch {
public:
    // Watches nothing: reads false.
    CatalogWatch() = default;
    explicit operator bool() const { return !m_alive.expired(); }

private:
    friend class CatalogContext;
    explicit CatalogWatch(std::weak_ptr<const int> alive) : m_alive(std::move(alive)) {}

    std::weak_ptr<const int> m_alive;
};

// What every part of a line's catalogue reads: the line, the hooks the
// repository was given, whether it has been disposed, and the watch its tasks
// check after each await.
class CatalogContext {
public:
    CatalogContext(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links)
        : line(std::move(line)), links(links) {}

    std::shared_ptr<CatalogLine> line;
    CatalogRepositoryLinks links;
    bool disposed = false;

    XtreamEndpoint currentEndpoint() const { return endpointOf(line.get()); }
    CatalogWatch watch() const { return CatalogWatch(m_alive); }
    // From here on every watch reads false; the repository calls it as it ends.
    void end() { m_alive.reset(); }

private:
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
};

} // namespace kvio
