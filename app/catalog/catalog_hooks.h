#pragma once

#include <QCoro/QCoroTask>

namespace kvio {

// Work of later parts of the app that the repository calls into; the
// composition root fills them in.

// Background refresh of stale lists and the staleness rule behind it.
class CatalogRefreshHook {
public:
    virtual ~CatalogRefreshHook() = default;
    virtual QCoro::Task<> refreshCatalogInBackground() = 0;
    virtual QCoro::Task<bool> liveListsNeedRefresh() = 0;
};

// Completes once the service session has restored its stored configuration,
// whatever the outcome.
class ConfigRestoreSignal {
public:
    virtual ~ConfigRestoreSignal() = default;
    virtual QCoro::Task<> configRestored() = 0;
};

class PlaybackActivity {
public:
    virtual ~PlaybackActivity() = default;
    virtual bool playbackActive() const = 0;
};

} // namespace kvio
