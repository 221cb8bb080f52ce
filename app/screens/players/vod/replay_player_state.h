#pragma once

#include "screens/players/vod/file_player_state.h"

#include <QString>
#include <QVariantMap>

namespace kvio {

// What the live player hands over for a past programme.
struct ReplayPlayerArgs {
    // The programme's timeshift address (it carries the line's credentials).
    QString streamUrl;
    // "title" as the guide sends it, often base64.
    QVariantMap programme;
    // The channel's catalogue map; "title" is its name.
    QVariantMap channel;
};

// The programme's title, decoded when it is base64 of text, "epg.programme"
// when there is none.
QString decodeReplayTitle(const QVariantMap& programme);
// The channel's "title", else "player.channel".
QString replayChannelName(const QVariantMap& channel);

// The replay player's state, drivable without a window: the programme and
// its channel, and the playback (no other server, no resume).
class ReplayPlayerState final : public FilePlayerState {
    Q_OBJECT

public:
    ReplayPlayerState(ReplayPlayerArgs args, Clock& clock, std::function<void(const QString&)> onOverlayHidden,
                      QObject* parent = nullptr);

    const ReplayPlayerArgs& args() const { return m_args; }
    const QString& title() const { return m_title; }
    const QString& channelName() const { return m_channelName; }

    bool canHideControls() const;
    // Before the open completes the loading layer stays, whatever the engine says of buffering.
    bool showsLoading() const;
    bool showsLoadingText() const { return showsLoading() && !playback().started(); }
    bool showsControlBar() const;

private:
    ReplayPlayerArgs m_args;
    QString m_title;
    QString m_channelName;
};

} // namespace kvio
