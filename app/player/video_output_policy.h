#pragma once

#include "core/key_value_store.h"
#include "core/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class SettingsStore;

enum class ExoSurfaceMode { auto_, surfaceView, texture };

QString surfaceModeText(ExoSurfaceMode mode);
std::optional<ExoSurfaceMode> surfaceModeFromText(const QString& text);

// "video_output" when it is one of the three texts (exactly), else "auto".
QString readVideoOutputSetting(const SettingsStore& store);

// Remembers across runs whether runs of this build ended while a surface view
// was showing, so that a device whose surface view keeps dying falls back to
// the texture path for good.
class SurfaceViewGuard {
public:
    static constexpr int kBuild = 20;
    static constexpr int kLimit = 2;
    static inline const QString kStorageKey = QStringLiteral("kvio_surface_view_guard_v1");

    QCoro::Task<> loadSurfaceViewGuard();
    // Starts the write of the current record after the previous one.
    void save();
    // Waits for the writes started so far.
    QCoro::Task<> flush();
    void reset();

    int build() const { return kBuild; }
    int limit() const { return kLimit; }
    int deaths() const { return m_deaths; }
    bool showing() const { return m_showing; }
    const std::optional<QString>& failed() const { return m_failed; }
    void setShowing(bool showing);
    void setFailed(const QString& reason) { m_failed = reason; }
    QString recordText() const;

private:
    KeyValueStore m_store;
    int m_deaths = 0;
    bool m_showing = false;
    std::optional<QString> m_failed;
    std::shared_ptr<SerialQueue> m_saveChain = std::make_shared<SerialQueue>();
};

// The process-wide video output values: the effective mode and a surface-view
// failure reported in this run. On this platform the video view has a single
// output, so the mode selects nothing, but the guard runs as everywhere.
class VideoOutputPolicy final : public QObject {
    Q_OBJECT

public:
    static VideoOutputPolicy& instance();

    ExoSurfaceMode effectiveMode() const { return m_effectiveMode; }
    const std::optional<QString>& publishedFailure() const { return m_publishedFailure; }
    SurfaceViewGuard* guard() const { return m_guard.get(); }

    // Start-up: makes the guard, loads it and runs the check of its record,
    // then follows the setting.
    QCoro::Task<> startVideoOutputPolicy(SettingsStore& store);
    void installGuard(std::unique_ptr<SurfaceViewGuard> guard);
    void runStartupCheck();
    void reportSurfaceViewFailure(const QString& reason);
    void onVideoOutputSettingChanged(const SettingsStore& store);
    void resetForTests();

signals:
    void effectiveModeChanged(kvio::ExoSurfaceMode mode);
    void publishedFailureChanged(const std::optional<QString>& reason);

private:
    VideoOutputPolicy() = default;
    void setEffectiveMode(ExoSurfaceMode mode);
    void setPublishedFailure(const std::optional<QString>& reason);

    ExoSurfaceMode m_effectiveMode = ExoSurfaceMode::auto_;
    std::optional<QString> m_publishedFailure;
    std::unique_ptr<SurfaceViewGuard> m_guard;
    std::optional<QString> m_lastSetting;
};

// Room kept around the subtitles: left and right 16, bottom at least 24 and
// 8 above the controls' height (inset).
QMargins subtitlePaddingFor(int inset);

} // namespace kvio
