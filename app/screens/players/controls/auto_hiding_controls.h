#pragma once

#include "core/clock.h"
#include "screens/players/controls/controls_auto_hide_timer.h"

#include <QObject>

#include <functional>

namespace kvio {

// Whether a movie, episode or replay player's controls show over the
// picture, and their hiding by themselves after a while without activity
// when canHide allows it. Knows nothing of widgets: the screen rebuilds on
// changed() and parks the focus on itself on hidden().
class AutoHidingControls final : public QObject {
    Q_OBJECT

public:
    AutoHidingControls(std::function<bool()> canHide, Clock* clock, QObject* parent = nullptr);

    const bool& visible() const { return m_visible; }
    const ControlsAutoHideTimer& autoHide() const { return m_autoHide; }

    // Shows hidden controls; the hide delay starts again either way.
    void reveal();
    // Hides shown controls now.
    void hide();
    // A tap on the picture: shown controls hide at once, hidden ones show.
    void toggle();
    // Activity (a key, a press) keeps shown controls up a while longer.
    void keepUp();
    void restartAutoHide() { m_autoHide.restartAutoHide(); }
    void cancelAutoHide() { m_autoHide.cancelAutoHide(); }

signals:
    void changed();
    void hidden();

private:
    bool m_visible = true;
    ControlsAutoHideTimer m_autoHide;
};

} // namespace kvio
