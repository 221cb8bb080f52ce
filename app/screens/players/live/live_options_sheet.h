#pragma once

#include "screens/players/controls/player_option_group.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kvio {

class LivePlayerState;
class PlayerOptionsController;
class SleepTimer;

// The live player's options sheet and sleep timer, drivable without a
// window: the groups the sheet lists (the engine's tracks, the picture, the
// sound, the sleep timer), opening it on its list or straight into one group
// (closing that group then closes the sheet), the control that gets the
// focus back as it closes, and the sleep timer that pauses the picture under
// a prompt waiting for OK or back.
class LiveOptionsSheet final : public QObject {
    Q_OBJECT

public:
    static inline const QString kSleepContinueKey = QStringLiteral("sleep_continue");

    explicit LiveOptionsSheet(LivePlayerState& state, QObject* parent = nullptr);
    ~LiveOptionsSheet() override;

    PlayerOptionsController& controller() const { return *m_controller; }
    SleepTimer& sleepTimer() const { return *m_sleepTimer; }
    bool groupOpenedDirectly() const { return m_groupOpenedDirectly; }
    // Audio, subs, quality (from the engine's tracks), picture, sound, sleep.
    QList<PlayerOptionGroup> groups() const;
    bool hasGroup(const QString& id) const;

    // Opens the sheet (nothing without an engine); focusKey gets the focus
    // back when it closes.
    void open(const QString& focusKey = QStringLiteral("options_button"),
              const std::optional<QString>& group = std::nullopt);
    void close();
    // The sleep prompt's OK or back: the picture plays again.
    void continueAfterSleep();
    // The player goes: the sleep timer stops.
    void dispose();

signals:
    // What the sheet lists changed (a choice, the sleep timer's minutes).
    void changed();
    // Focus the control with this key now.
    void focusRequested(const QString& key);

private:
    void onGroupChanged();
    void onSleepExpired();

    LivePlayerState& m_state;
    PlayerOptionsController* m_controller = nullptr;
    SleepTimer* m_sleepTimer = nullptr;
    bool m_groupOpenedDirectly = false;
    QString m_returnKey = QStringLiteral("options_button");
};

} // namespace kvio
