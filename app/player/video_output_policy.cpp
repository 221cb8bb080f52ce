/*
 * Works out the video output mode from the setting and keeps a JSON record of runs that ended
 * while a surface view showed. Start-up has a fixed order: load the record, install it, check it
 * against the limit, then take note of the setting and follow its changes. A later change of the
 * setting clears the record and the published failure, so the new choice gets a fresh try. Writes
 * are started without waiting and go through one queue in order.
 */
#include "player/video_output_policy.h"

#include "core/detached.h"
#include "core/event_logger.h"
#include "core/settings_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvio {

QString surfaceModeText(ExoSurfaceMode mode) {
    switch (mode) {
    case ExoSurfaceMode::surfaceView:
        return QStringLiteral("surface_view");
    case ExoSurfaceMode::texture:
        return QStringLiteral("texture");
    case ExoSurfaceMode::auto_:
        break;
    }
    return QStringLiteral("auto");
}

std::optional<ExoSurfaceMode> surfaceModeFromText(const QString& text) {
    // Each mode is turned into its text and compared, so both directions share one table. The
    // match is exact: "Texture" gives no mode.
    for (auto mode : {ExoSurfaceMode::auto_, ExoSurfaceMode::surfaceView, ExoSurfaceMode::texture}) {
        if (surfaceModeText(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

QString readVideoOutputSetting(const SettingsStore& store) {
    const QJsonValue value = store.readSetting(QStringLiteral("video_output"));
    const QString text = value.isString() ? value.toString() : QString();
    return surfaceModeFromText(text) ? text : QStringLiteral("auto");
}

QCoro::Task<> SurfaceViewGuard::loadSurfaceViewGuard() {
    QJsonObject record;
    // A failed read, broken JSON or a value that is not an object all leave the record empty, and
    // counting starts from zero.
    try {
        const auto stored = co_await m_store.readStoredString(kStorageKey);
        if (stored) {
            const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
            if (document.isObject()) {
                record = document.object();
            }
        }
    } catch (...) {
        record = {};
    }
    const QJsonValue build = record.value(QStringLiteral("build"));
    // A record written by another build counts for nothing, so deaths and failures do not carry
    // over to a new build.
    const bool sameBuild = build.isDouble() && build.toDouble() == kBuild;
    const QJsonValue deaths = record.value(QStringLiteral("deaths"));
    m_deaths = 0;
    // Just whole numbers are accepted: 1.5 counts as 0. The bound turns negative counts into 0 and
    // caps large ones before the conversion to int.
    if (sameBuild && deaths.isDouble() && deaths.toDouble() == double(qint64(deaths.toDouble()))) {
        m_deaths = int(qBound(0.0, deaths.toDouble(), 1e6));
    }
    const QJsonValue failed = record.value(QStringLiteral("failed"));
    m_failed.reset();
    if (sameBuild && failed.isString() && !failed.toString().isEmpty()) {
        m_failed = failed.toString();
    }
    // With one stored death and the flag still set, the count becomes 2, which reaches the limit
    // and makes the start-up check report a failure.
    if (sameBuild && record.value(QStringLiteral("showing")).toBool(false)) {
        // The previous run of this build ended while a surface view showed.
        m_deaths += 1;
    }
    // The cleared flag is written back at once; otherwise the same death would be counted again at
    // the next start.
    m_showing = false;
    save();
}

QString SurfaceViewGuard::recordText() const {
    QJsonObject record{{QStringLiteral("build"), kBuild},
                       {QStringLiteral("deaths"), m_deaths},
                       {QStringLiteral("showing"), m_showing}};
    if (m_failed) {
        record.insert(QStringLiteral("failed"), *m_failed);
    }
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void SurfaceViewGuard::save() {
    // The text is taken now, so the write carries this moment's state even if it has to queue. The
    // coroutine gets the chain, store and text as parameters, which live in its frame; captures
    // would be lost with the temporary lambda.
    const QString text = recordText();
    auto store = m_store;
    auto chain = m_saveChain;
    // A failed write is retried with the next change.
    startQuietly(
        [](std::shared_ptr<SerialQueue> chain, KeyValueStore store, QString text) -> QCoro::Task<> {
            co_await chain->enqueue<void>([store, text]() { return store.writeStoredString(kStorageKey, text); });
        }(chain, store, text),
        QStringLiteral("Video output record not written"));
}

QCoro::Task<> SurfaceViewGuard::flush() {
    auto chain = m_saveChain;
    // An empty job at the end of the queue finishes after the writes queued before it.
    co_await chain->enqueue<void>([]() -> QCoro::Task<> { co_return; });
}

void SurfaceViewGuard::setShowing(bool showing) {
    if (showing != m_showing) {
        m_showing = showing;
        save();
    }
}

// The showing flag is left as it is, because a surface view may be up while the setting changes.
void SurfaceViewGuard::reset() {
    m_deaths = 0;
    m_failed.reset();
    save();
}

VideoOutputPolicy& VideoOutputPolicy::instance() {
    // Created on first use and never deleted, so no destructor runs at exit.
    static VideoOutputPolicy* policy = new VideoOutputPolicy();
    return *policy;
}

QCoro::Task<> VideoOutputPolicy::startVideoOutputPolicy(SettingsStore& store) {
    auto guard = std::make_unique<SurfaceViewGuard>();
    co_await guard->loadSurfaceViewGuard();
    installGuard(std::move(guard));
    runStartupCheck();
    // This first call must come after the check: it notes the setting without clearing the failure
    // the check may have published.
    onVideoOutputSettingChanged(store);
    connect(&store, &SettingsStore::changedSignal, this, [this, &store] { onVideoOutputSettingChanged(store); });
}

void VideoOutputPolicy::installGuard(std::unique_ptr<SurfaceViewGuard> guard) {
    m_guard = std::move(guard);
}

void VideoOutputPolicy::runStartupCheck() {
    if (!m_guard) {
        return;
    }
    if (m_guard->deaths() >= m_guard->limit() || m_guard->failed()) {
        reportSurfaceViewFailure(m_guard->failed().value_or(QStringLiteral("stopped_on_surface_view")));
    }
}

void VideoOutputPolicy::reportSurfaceViewFailure(const QString& reason) {
    // The first failure stands until the setting changes; later reports are dropped without a log
    // entry.
    if (m_publishedFailure) {
        return;
    }
    qDebug().noquote() << QStringLiteral("KVIO_EXO surface_view_failed reason=%1: the texture from now on").arg(reason);
    logEvent(QStringLiteral("player"), QStringLiteral("surface_failed"), {{QStringLiteral("reason"), reason}});
    // The excluded reason follows from the death count, which the record already holds. Other
    // reasons are stored so that the next start reports them again, and setFailed does not write
    // by itself.
    if (m_guard && !m_guard->failed() && reason != QLatin1String("stopped_on_surface_view")) {
        m_guard->setFailed(reason);
        m_guard->save();
    }
    setPublishedFailure(reason);
}

void VideoOutputPolicy::onVideoOutputSettingChanged(const SettingsStore& store) {
    const QString current = readVideoOutputSetting(store);
    if (!m_lastSetting) {
        // The first run at start-up only notes the value.
        m_lastSetting = current;
    } else if (current != *m_lastSetting) {
        m_lastSetting = current;
        if (m_guard) {
            m_guard->reset();
        }
        setPublishedFailure(std::nullopt);
    }
    ExoSurfaceMode mode = ExoSurfaceMode::auto_;
    // A setting that was not chosen gives the automatic mode, whatever text was read.
    if (store.isChosen(QStringLiteral("video_output"))) {
        mode = surfaceModeFromText(current).value_or(ExoSurfaceMode::auto_);
    }
    setEffectiveMode(mode);
}

void VideoOutputPolicy::setEffectiveMode(ExoSurfaceMode mode) {
    if (mode != m_effectiveMode) {
        // The value is stored before the signal, so a listener that asks for the mode gets the new
        // one.
        m_effectiveMode = mode;
        emit effectiveModeChanged(mode);
    }
}

void VideoOutputPolicy::setPublishedFailure(const std::optional<QString>& reason) {
    if (reason != m_publishedFailure) {
        m_publishedFailure = reason;
        emit publishedFailureChanged(reason);
    }
}

void VideoOutputPolicy::resetForTests() {
    disconnect(&SettingsStore::instance(), nullptr, this, nullptr);
    m_guard.reset();
    m_lastSetting.reset();
    m_publishedFailure.reset();
    m_effectiveMode = ExoSurfaceMode::auto_;
}

QMargins subtitlePaddingFor(int inset) {
    // An inset of 0 gives a bottom of 24, and an inset of 40 gives 48; the inset takes over above
    // 16.
    return QMargins(16, 0, 16, std::max(24, inset + 8));
}

} // namespace kvio

#include "moc_video_output_policy.cpp"
