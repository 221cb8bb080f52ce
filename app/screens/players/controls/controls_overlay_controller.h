#pragma once

#include "screens/players/controls/player_options_controller.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

// Whether a player's options overlay lies over its controls, opened on its
// group list or straight on one group, and where the focus goes back when
// it closes. A group opened straight away closes the whole overlay with it.
class ControlsOverlayController final : public QObject {
    Q_OBJECT

public:
    using OnHidden = std::function<void(const QString& refocusKey)>;

    explicit ControlsOverlayController(OnHidden onHidden, QObject* parent = nullptr);
    ~ControlsOverlayController() override;

    // On the group list (no group), or on the given group after the next frame.
    void showOptionsOverlay(std::optional<QString> group, const QString& refocusKey);
    void hideOptionsOverlay();
    // Hides without handing the focus back.
    void closeOptionsOverlayQuietly();
    // The back key while the overlay shows: closes the open group, else the overlay.
    void backInOptionsOverlay();

    bool shown() const { return m_shown; }
    bool openedIntoGroup() const { return m_openedIntoGroup; }
    const QString& refocusKey() const { return m_refocusKey; }
    PlayerOptionsController& optionsController() const { return *m_options; }
    bool isDisposed() const { return m_disposed; }

    void dispose();

signals:
    void changed();

private:
    void onOptionsChanged();
    bool hide();

    OnHidden m_onHidden;
    PlayerOptionsController* m_options;
    bool m_shown = false;
    bool m_openedIntoGroup = false;
    QString m_refocusKey;
    bool m_disposed = false;
};

} // namespace kvio
