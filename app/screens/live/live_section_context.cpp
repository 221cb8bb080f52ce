/*
 * Holds what the parts of the Live tab share and gives them guarded ways to act: rebuilds and
 * queued steps stop once the tab is closed. Guide data flows from the catalogue through a loader
 * that is made on first use. Toasts go to the hook if there is one, else to the kit over the host
 * widget.
 */
#include "screens/live/live_section_context.h"

#include "catalog/catalog_repository.h"
#include "ui_kit/focus_registry.h"

namespace kvio {

// The row state takes its first time from m_clock, which therefore has to stay declared before it.
LiveSectionContext::LiveSectionContext(LiveSectionInputs inputs, LiveSectionHooks hooks, Clock* clock, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_hooks(std::move(hooks)), m_clock(clock ? *clock : appClock()),
      m_rowState(m_clock.now()) {}

LiveSectionContext::~LiveSectionContext() = default;

LiveSectionInputs LiveSectionContext::replaceInputs(LiveSectionInputs inputs) {
    return std::exchange(m_inputs, std::move(inputs));
}

NowNextLoader& LiveSectionContext::guideLoader() {
    if (!m_guideLoader) {
        m_guideLoader = std::make_unique<NowNextLoader>(
            [this](QString channelId) { return fetchShortGuide(std::move(channelId)); }, &m_clock);
        // Callers need a reference even after closing, so a loader made that late is disposed at
        // once.
        if (m_closed) {
            m_guideLoader->disposeGuideStripLoader();
        }
    }
    return *m_guideLoader;
}

void LiveSectionContext::disposeGuideLoader() {
    if (m_guideLoader) {
        m_guideLoader->disposeGuideStripLoader();
    }
}

QCoro::Task<QJsonArray> LiveSectionContext::fetchShortGuide(QString channelId) {
    QPointer<CatalogRepository> catalogue = m_inputs.catalogue;
    if (!catalogue) {
        co_return QJsonArray{};
    }
    co_return co_await catalogue->loadShortEpg(std::move(channelId), false);
}

void LiveSectionContext::rebuild() {
    if (!m_closed && m_rebuild) {
        m_rebuild();
    }
}

void LiveSectionContext::afterFrame(std::function<void()> step) {
    // With this object as the receiver, Qt drops the queued call if the context is destroyed
    // first; m_closed covers a tab that closed but still exists.
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            if (!m_closed) {
                step();
            }
        },
        Qt::QueuedConnection);
}

void LiveSectionContext::toast(const QString& text, KvToastTone tone) {
    if (m_hooks.toast) {
        m_hooks.toast(text, tone);
    } else {
        showToast(text, tone, KitIcon::none, m_host);
    }
}

std::optional<QString> LiveSectionContext::lastFocusedKey() const {
    return FocusRegistry::instance().lastFocusedKey();
}

bool LiveSectionContext::focusByKey(const QString& key) {
    return FocusRegistry::instance().focusByKey(key);
}

} // namespace kvio

#include "moc_live_section_context.cpp"
