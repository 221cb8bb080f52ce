/*
 * Sets the shared file player state up for a replay and answers what its screen may show. The
 * title and the channel name are worked out once, at construction; the questions about loading,
 * the bar and hiding are answered afresh from the playback, seek and overlay at each call.
 */
#include "screens/players/vod/replay_player_state.h"

#include "catalog/guide_model.h"
#include "core/ui_texts.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/controls/seek_controller.h"
#include "ui_kit/modal_queue.h"

#include <QJsonValue>

namespace kvio {

QString decodeReplayTitle(const QVariantMap& programme) {
    const QVariant value = programme.value(QStringLiteral("title"));
    // A missing entry, a null and an empty string all come out empty here and so end in the
    // fallback text.
    const QString raw = value.isValid() && !value.isNull() ? value.toString() : QString();
    if (raw.isEmpty()) {
        return translate(u"epg.programme");
    }
    // Strict: a plain title that happens to be base64 ("Film") stays as it came.
    return decodeGuideText(QJsonValue(raw));
}

QString replayChannelName(const QVariantMap& channel) {
    const QVariant value = channel.value(QStringLiteral("title"));
    const QString name = value.isValid() && !value.isNull() ? value.toString() : QString();
    return name.isEmpty() ? translate(u"player.channel") : name;
}

// The base is initialised first and copies the address, so args may be moved afterwards; the title
// and the name then read m_args, which is declared before them.
ReplayPlayerState::ReplayPlayerState(ReplayPlayerArgs args, Clock& clock,
                                     std::function<void(const QString&)> onOverlayHidden, QObject* parent)
    : FilePlayerState({.source = {.address = args.streamUrl, .replay = true},
                       .subtitleBackground = 0.0,
                       .canHideControls = [this] { return canHideControls(); },
                       .onOverlayHidden = std::move(onOverlayHidden)},
                      clock, parent),
      m_args(std::move(args)),
      m_title(decodeReplayTitle(m_args.programme)),
      m_channelName(replayChannelName(m_args.channel)) {}

bool ReplayPlayerState::canHideControls() const {
    return isOpen() && playback().playing() && !seek().isBusy() && !overlay().shown() && !currentModalId();
}

bool ReplayPlayerState::showsLoading() const {
    // An error takes the loading layer away. After the start, loading() alone can bring it back,
    // then without its text.
    return !playback().errorText() && (playback().loading() || !playback().started());
}

bool ReplayPlayerState::showsControlBar() const {
    return controlsVisible() && playback().started() && engine();
}

} // namespace kvio

#include "moc_replay_player_state.cpp"
