#pragma once

#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_bar_metrics.h"
#include "ui_kit/paint_cache.h"

#include <QPointer>
#include <QWidget>

namespace kvio {

// The key hints under the transport buttons (large screens only): how to
// seek while the seek bar has the focus, and how to confirm or cancel while
// a target is pending or a seek settles. Otherwise it takes no room.
class SeekHintBar final : public QWidget {
    Q_OBJECT

public:
    explicit SeekHintBar(SeekController* controller, QWidget* parent = nullptr);

    void setMetrics(const VodBarMetrics& metrics);
    bool isWanted() const;
    // Confirm and cancel are shown too.
    bool showsConfirm() const;
    double rowHeight() const;
    // The hint texts in order, as shown.
    QStringList texts() const;

signals:
    // isWanted() changed: the bar makes or takes back its room.
    void wantedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece;
    QList<Piece> pieces() const;

    QPointer<SeekController> m_controller;
    VodBarMetrics m_metrics;
    bool m_wanted = false;
    PaintCache m_picture;
};

} // namespace kvio
