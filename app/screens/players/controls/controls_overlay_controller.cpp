/*
 * Tracks whether the options overlay is up and combines that with the open group held by the
 * options controller. Closing goes through hide(), which reports whether anything was showing, so
 * the focus callback runs once per closing. After dispose() the overlay can't be shown again and
 * no callback is made.
 */
#include "screens/players/controls/controls_overlay_controller.h"

#include "ui_kit/kit_keys.h"

namespace kvio {

ControlsOverlayController::ControlsOverlayController(OnHidden onHidden, QObject* parent)
    : QObject(parent), m_onHidden(std::move(onHidden)), m_options(new PlayerOptionsController(this)) {
    connect(m_options, &PlayerOptionsController::changed, this, [this] { onOptionsChanged(); });
}

ControlsOverlayController::~ControlsOverlayController() {
    dispose();
}

void ControlsOverlayController::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(m_options, nullptr, this, nullptr);
    m_onHidden = {};
}

void ControlsOverlayController::showOptionsOverlay(std::optional<QString> group, const QString& refocusKey) {
    if (m_disposed) {
        return;
    }
    // Cleared before the group is reset; otherwise a change signal from that reset could make
    // onOptionsChanged() close an overlay that is being reopened.
    m_openedIntoGroup = false;
    m_options->setOpenGroup(std::nullopt);
    m_refocusKey = refocusKey;
    m_shown = true;
    emit changed();
    if (!group) {
        return;
    }
    // The panel is drawn on its list first; the group opens once it stands.
    afterFrame(this, [this, id = *group] {
        // The overlay may have been closed or disposed while the frame was pending.
        if (m_disposed || !m_shown) {
            return;
        }
        m_options->setOpenGroup(id);
        m_openedIntoGroup = true;
    });
}

void ControlsOverlayController::onOptionsChanged() {
    if (m_shown && m_openedIntoGroup && !m_options->openGroup()) {
        hideOptionsOverlay();
    }
}

bool ControlsOverlayController::hide() {
    if (!m_shown) {
        return false;
    }
    m_shown = false;
    m_openedIntoGroup = false;
    if (!m_disposed) {
        emit changed();
    }
    return true;
}

void ControlsOverlayController::hideOptionsOverlay() {
    if (hide() && m_onHidden) {
        // The local copy keeps the callable alive while it runs, even if it leads to dispose(),
        // which empties m_onHidden.
        const OnHidden onHidden = m_onHidden;
        onHidden(m_refocusKey);
    }
}

void ControlsOverlayController::closeOptionsOverlayQuietly() {
    hide();
}

void ControlsOverlayController::backInOptionsOverlay() {
    if (!dismissOptionsSheet(*m_options)) {
        hideOptionsOverlay();
    }
}

} // namespace kvio

#include "moc_controls_overlay_controller.cpp"
