#pragma once

#include "core/clock.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace kvio {

// The panels over the picture, innermost first: back closes them in this order.
enum class LivePanel { sleepPrompt, options, replayList, allProgrammes, guide, sidebar };
inline constexpr int kLivePanelCount = 6;
// The control that opens the panel, which gets the focus back when it closes.
QString livePanelControlKey(LivePanel panel);
// The keys of the overlay's controls (those that hide with it).
bool isLiveControlKey(const QString& key);

// Which of the live player's controls and panels show: the controls over the
// picture hide after a while without keys unless a panel is open, panels
// close innermost first, and the focus each change asks for. Knows nothing
// of widgets: the screen shows what changed() asks it to re-read and moves
// the focus where focusRequested() says.
class LivePlayerControls final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kFirstFocusDelay{500};
    static constexpr Millis kHideDelay{5000};
    static constexpr Millis kPanelRefresh{30000};

    explicit LivePlayerControls(Clock& clock, QObject* parent = nullptr);
    ~LivePlayerControls() override;

    // The hide timer, the refresh of what shows while something shows, and
    // the first focus after this frame.
    void start();
    // Stops the timers; nothing changes after it.
    void close();

    bool visible() const { return m_visible; }
    // The first focus has not come yet (it waits for the first frame and
    // then kFirstFocusDelay, longer on a busy machine).
    bool firstFocusPending() const { return !m_closed && !m_firstFocusTaken; }
    // A key came before the first focus: the screen gives it now, and the
    // pending one never comes.
    void takeFirstFocus();
    bool panelOpen(LivePanel panel) const { return m_panelOpen[size_t(panel)]; }
    bool anyPanelOpen() const;

    // Shows the controls for the hide delay; focusKey gets the focus after the frame.
    void show(const std::optional<QString>& focusKey);
    void hide();
    void restartHideTimer();
    void setPanelOpen(LivePanel panel, bool open);
    // Closes the panel and shows the controls with its control focused.
    void closePanel(LivePanel panel);
    // Closes the innermost open panel; false when none was open.
    bool closeInnermostPanel();
    // Another channel or the same one was chosen: the sidebar closes and the
    // controls show; after the frame the hide delay starts again and
    // focusKey gets the focus.
    void showAfterChoice(const std::optional<QString>& focusKey);
    // Asks for the focus on key after the frame (with panelsClosed, only
    // if no panel is open then).
    void focusAfterFrame(const QString& key, bool panelsClosed = false);

    // Where the focus was as the playback failed (parked, or on focusKey):
    // the retry button's arrows zap from the park and lead back to the control.
    void noteFocusOnFailure(bool parked, const std::optional<QString>& focusKey);
    bool parkedOnFailure() const { return m_parkedOnFailure; }
    void clearParkedOnFailure() { m_parkedOnFailure = false; }
    const QString& retryReturnKey() const { return m_retryReturnKey; }

signals:
    // The screen re-reads what shows.
    void changed();
    // Focus the control with this key now.
    void focusRequested(const QString& key);
    // The controls are about to hide: the focus parks first, so Qt does not
    // hand it elsewhere.
    void hiding();
    // The controls' first focus is due (a stream that failed at once keeps
    // the focus on its retry button).
    void firstFocusDue();

private:
    void rebuild();

    Clock& m_clock;
    bool m_closed = false;
    bool m_visible = true;
    bool m_firstFocusTaken = false;
    std::array<bool, kLivePanelCount> m_panelOpen{};
    bool m_parkedOnFailure = false;
    QString m_retryReturnKey = QStringLiteral("sidebar_toggle");
    std::unique_ptr<ClockTimer> m_hideTimer;
    std::unique_ptr<ClockTimer> m_panelRefreshTimer;
    std::unique_ptr<ClockTimer> m_firstFocusTimer;
};

} // namespace kvio
