/*
 * Gives the parts of the main screen's state one place to ask for focus, toasts, the line and its
 * catalogue. Each focus or toast call goes to the screen's hook when one is set and otherwise to
 * FocusRegistry or the kit's toasts. setLine() and setCatalog() take ownership, and
 * dropCatalogAndLine() ends it. close() stops new hooks from starting, while markDisposed()
 * silences rebuild().
 */
#include "screens/main/main_state_context.h"

#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "lines/line_session.h"
#include "ui_kit/focus_registry.h"

namespace kvio {

MainStateContext::MainStateContext(MainScreenHooks hooks, Clock* clock, std::function<void()> changed)
    : m_hooks(std::move(hooks)), m_clock(clock ? clock : &appClock()), m_changed(std::move(changed)) {}

MainStateContext::~MainStateContext() = default;

void MainStateContext::setLine(std::unique_ptr<LineSession> line) {
    m_lineSession = std::move(line);
}

void MainStateContext::setCatalog(std::unique_ptr<MainCatalogHooks> hooks, std::unique_ptr<MainCatalog> catalog) {
    m_catalogHooks = std::move(hooks);
    m_catalog = std::move(catalog);
}

void MainStateContext::dropCatalogAndLine() {
    // The catalogue goes before the hooks it was handed over with and before the line, so it never
    // outlives either during this teardown.
    m_catalog.reset();
    m_catalogHooks.reset();
    m_lineSession.reset();
}

QString MainStateContext::liveAddress(const QString& streamId) const {
    if (!m_catalog) {
        throw NotSignedInError();
    }
    return m_catalog->liveStreamAddress(streamId);
}

bool MainStateContext::routeCurrent() const {
    return m_hooks.routeCurrent ? m_hooks.routeCurrent() : true;
}

std::optional<QString> MainStateContext::currentFocusKey() const {
    if (m_hooks.currentFocusKey) {
        return m_hooks.currentFocusKey();
    }
    return FocusRegistry::instance().lastFocusedKey();
}

bool MainStateContext::hasFocusKey(const QString& key) const {
    return m_hooks.hasFocusKey ? m_hooks.hasFocusKey(key) : FocusRegistry::instance().hasFocusKey(key);
}

void MainStateContext::focusKey(const QString& key) {
    if (m_hooks.focusByKey) {
        m_hooks.focusByKey(key);
    } else {
        FocusRegistry::instance().focusByKey(key);
    }
}

void MainStateContext::toast(const QString& text, KvToastTone tone) {
    if (m_hooks.toast) {
        m_hooks.toast(text, tone);
    } else {
        showToast(text, tone);
    }
}

void MainStateContext::hideToast() {
    if (m_hooks.hideToast) {
        m_hooks.hideToast();
    } else {
        // The namespace is needed: a bare hideToast() would find this member and call itself
        // without end.
        kvio::hideToast();
    }
}

void MainStateContext::runHook(const std::function<QCoro::Task<>()>& hook) {
    // The check comes before hook() is called, so a closed screen creates no task at all. It isn't
    // repeated here once the task runs.
    if (hook && isShown()) {
        startDetached(hook());
    }
}

void MainStateContext::rebuild() {
    if (!m_disposed && m_changed) {
        m_changed();
    }
}

} // namespace kvio
