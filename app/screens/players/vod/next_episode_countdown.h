#pragma once

#include "core/clock.h"

#include <QObject>

#include <memory>
#include <optional>

namespace kvio {

// The seconds counted down on the up-next card before the next episode
// plays by itself. Knows nothing of widgets.
class NextEpisodeCountdown final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kTick{1000};
    static constexpr int kStart = 10;

    explicit NextEpisodeCountdown(Clock& clock, QObject* parent = nullptr);
    ~NextEpisodeCountdown() override;

    // The seconds left while the countdown shows; none otherwise.
    const std::optional<int>& seconds() const { return m_seconds; }
    bool running() const { return m_seconds.has_value(); }

    // Shows kStart and counts down once a tick.
    void start();
    // The card goes and nothing more is counted.
    void cancel();
    // Nothing more is counted; the card stays for a page that is leaving.
    void stopTicking();

signals:
    // One second less shows.
    void ticked();
    // The count ran out: the next episode is due.
    void due();

private:
    void tick();

    Clock& m_clock;
    std::optional<int> m_seconds;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace kvio
