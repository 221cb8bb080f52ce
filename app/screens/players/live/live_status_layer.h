#pragma once

#include "player/playback_session.h"

#include <QWidget>

#include <functional>

namespace kvio {

class FocusTile;
class KitSpinner;

// The centred box over the picture while a stream reconnects or has failed:
// "reconnecting n/max", or the unavailable text with a retry button. While it
// opens or buffers over a picture, a spinner (a stalled stream keeps its last
// frame). Empty (and passing the pointer through) in every other phase.
class LiveStatusLayer final : public QWidget {
    Q_OBJECT

public:
    explicit LiveStatusLayer(QWidget* parent = nullptr);

    void setStatus(const LivePlaybackStatus& status);
    // A picture lies under the layer; without one the placeholder shows the spinner.
    void setOverPicture(bool overPicture);
    bool spinnerShown() const;
    // OK on the retry button, and its arrows (true: handled).
    void setRetryActions(std::function<void()> onRetry, std::function<bool(const QString&)> onDirection);
    void setRetryReturnKey(const QString& key);

    QString messageText() const;
    // A refused certificate: the button leaves the player ("Back") instead
    // of retrying the same server.
    bool retryCannotHelp() const;
    QString buttonLabel() const;
    FocusTile* retryButton() const { return m_retry; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF boxRect() const;
    void place();
    void updateSpinner();

    LivePlaybackStatus m_status;
    bool m_overPicture = false;
    FocusTile* m_retry = nullptr;
    KitSpinner* m_spinner = nullptr;
};

} // namespace kvio
