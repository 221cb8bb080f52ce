#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kvio {

class PlayerEngine;

// The platform's screen wake lock. setWakeLock fails when the platform
// cannot apply the value.
class WakeLockPlatform {
public:
    virtual ~WakeLockPlatform() = default;
    virtual QCoro::Task<> setWakeLock(bool on) = 0;
};

// The freedesktop screen-saver inhibition over the session bus. Fails when
// the bus or the screen-saver service is not there.
class ScreenSaverInhibitor final : public WakeLockPlatform {
public:
    explicit ScreenSaverInhibitor(QDBusConnection connection = QDBusConnection::sessionBus());
    ~ScreenSaverInhibitor() override;
    QCoro::Task<> setWakeLock(bool on) override;
    bool isInhibiting() const { return m_cookie.has_value(); }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::optional<uint> m_cookie;
};

// The one holder of the screen wake lock: held while some holder wants it and
// the app is visible. Its playbackActive value tells the rest of the app that
// something plays.
class KeepAwakeService final : public QObject {
    Q_OBJECT

public:
    static KeepAwakeService& instance();

    void registerKeepAwakeHolder(const void* holder);
    void setKeepAwakeWanted(const void* holder, bool wants);
    void releaseKeepAwake(const void* holder);

    bool playbackActive() const { return m_playbackActive; }
    bool awake() const { return m_awake; }
    bool appVisible() const { return m_appVisible; }
    std::optional<bool> lastApplied() const { return m_lastApplied; }
    bool holds(const void* holder) const;
    std::optional<bool> wantOf(const void* holder) const;

    void setWakeLockPlatform(std::shared_ptr<WakeLockPlatform> platform) { m_platform = std::move(platform); }
    // Forgets holders and the applied value (a test starting afresh).
    void resetForTests();

signals:
    void playbackActiveChanged(bool active);
    void awakeChanged(bool awake);

private:
    KeepAwakeService();
    void setAppVisible(bool visible);
    void reapply();
    QCoro::Task<> applyToPlatform(bool value);

    std::vector<std::pair<const void*, bool>> m_holders;
    bool m_appVisible = true;
    bool m_awake = false;
    bool m_playbackActive = false;
    std::optional<bool> m_lastApplied;
    std::shared_ptr<WakeLockPlatform> m_platform;
};

// An engine's registration: wants the screen awake while it plays (or buffers
// after play was asked for) and has not completed. The function returned
// removes the registration.
std::function<void()> registerEngineKeepAwake(PlayerEngine* engine);

} // namespace kvio
