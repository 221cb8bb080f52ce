#pragma once

#include "player/playback_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;

// The Live tab's one engine with its session: lent to the live player while
// it is open, disposed once when the tab closes.
class PreviewPlayer final : public QObject {
    Q_OBJECT

public:
    explicit PreviewPlayer(std::unique_ptr<PlaybackSession> session, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    PlaybackSession* session() const { return m_session.get(); }
    PlayerEngine* engine() const { return m_session ? m_session->engine() : nullptr; }
    // Set once when the tab closes; a stopped preview is never lent again.
    bool stopped() const { return m_stopped; }

    // The engine's picture, made the first time it is asked for and kept, so
    // that rebuilt views never make a second surface. The box showing it
    // hands it back (unparents it) when it goes.
    QWidget* previewVideoView();

    // Sets stopped and disposes the session, the first time only.
    QCoro::Task<> stopPreviewPlayer();

private:
    std::unique_ptr<PlaybackSession> m_session;
    QPointer<QWidget> m_videoView;
    bool m_stopped = false;
};

// Every event of the preview's session goes to the diagnostics under
// "playback"; the logger's sanitising keeps addresses out.
void sendPlaybackEventToDiagnostics(const QString& name, const QVariantMap& data);

// An engine with the decoder setting and the engine's default buffer, and
// its session reporting to onStatus.
std::shared_ptr<PreviewPlayer> makePreviewPlayer(PlaybackStatusListener onStatus);

// The channel's "streamUrl" (else "stream_url") when it holds "http", else
// the live address of its id on the catalogue's line; none when neither.
std::optional<QString> previewStreamUrl(const QVariantMap& channel, const CatalogRepository* catalog);

} // namespace kvio
