#pragma once

#include "player/stream_origin_resolver.h"

#include <QPointer>

namespace kvio {

class LineSession;

// The resolver's view of a line session; a session that is gone has no
// servers, so addresses are opened as they are.
class SessionPlaybackLine final : public PlaybackLine {
public:
    explicit SessionPlaybackLine(LineSession* session);

    QStringList lineOriginCandidates() override;
    std::optional<QString> currentLineOrigin() override;
    std::optional<LineOriginKey> lineOriginKeyOf() const override;
    std::optional<QString> lineUsername() const override;
    std::optional<QString> linePassword() const override;

private:
    QPointer<LineSession> m_session;
};

} // namespace kvio
