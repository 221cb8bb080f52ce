/*
 * Holds one playback session with the video widget of its engine, and works out which address a
 * channel plays from. makePreviewPlayer builds the engine and session, wires playback events to
 * the event log and hands both to a shared PreviewPlayer. The widget is created on first request
 * and reused afterwards. stopPreviewPlayer ends the session once, whatever number of callers ask.
 */
#include "screens/live/preview_player.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/stream_addresses.h"
#include "core/detached.h"
#include "core/event_logger.h"
#include "player/player_engine.h"
#include "player/stream_origin_resolver.h"
#include "screens/live/live_rows.h"

namespace kvio {

PreviewPlayer::PreviewPlayer(std::unique_ptr<PlaybackSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

PreviewPlayer::~PreviewPlayer() {
    // The QPointer is null when a parent widget has already deleted the view, and deleting null
    // does nothing. This body runs before m_session is destroyed, so the view goes before the
    // session does.
    delete m_videoView.data();
}

QWidget* PreviewPlayer::previewVideoView() {
    if (!m_videoView && engine()) {
        m_videoView = engine()->videoView(Qt::KeepAspectRatio);
        // A picture, not a control: the remote's focus never lands on it.
        m_videoView->setFocusPolicy(Qt::NoFocus);
    }
    return m_videoView;
}

QCoro::Task<> PreviewPlayer::stopPreviewPlayer() {
    if (m_stopped || !m_session) {
        co_return;
    }
    // Set before the await, so a second call made while the session is still being disposed
    // returns at once.
    m_stopped = true;
    co_await m_session->disposePlaybackSession();
}

void sendPlaybackEventToDiagnostics(const QString& name, const QVariantMap& data) {
    EventAttributes attributes;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        const QVariant& v = it.value();
        switch (v.typeId()) {
        case QMetaType::Bool:
            attributes.append({it.key(), v.toBool()});
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            attributes.append({it.key(), v.toLongLong()});
            break;
        case QMetaType::Double:
            attributes.append({it.key(), v.toDouble()});
            break;
        default:
            attributes.append({it.key(), v.toString()});
            break;
        }
    }
    logEvent(QStringLiteral("playback"), name, attributes);
}

std::shared_ptr<PreviewPlayer> makePreviewPlayer(PlaybackStatusListener onStatus) {
    auto session =
        std::make_unique<PlaybackSession>(createPlayerEngine(playerEnvironment()), StreamOriginResolver::instance(),
                                          &sendPlaybackEventToDiagnostics, std::move(onStatus));
    return std::make_shared<PreviewPlayer>(std::move(session));
}

std::optional<QString> previewStreamUrl(const QVariantMap& channel, const CatalogRepository* catalog) {
    QString s;
    for (const char* key : {"streamUrl", "stream_url"}) {
        const QVariant value = channel.value(QLatin1String(key));
        // The first key that is present and not null ends the search, even with an empty text. An
        // empty "streamUrl" therefore leads to the id lookup below, not to "stream_url".
        if (value.isValid() && !value.isNull()) {
            s = value.toString();
            break;
        }
    }
    if (s.isEmpty() || !s.contains(QLatin1String("http"))) {
        const QString id = channelIdOf(channel);
        if (id.isEmpty() || !catalog) {
            return std::nullopt;
        }
        try {
            s = liveStreamUrl(catalog->currentEndpoint(), id);
        } catch (const NotSignedInError&) {
            // No signed-in line: the channel has no address.
            return std::nullopt;
        }
    }
    return s.contains(QLatin1String("http")) ? std::optional<QString>(s) : std::nullopt;
}

} // namespace kvio

#include "moc_preview_player.cpp"
