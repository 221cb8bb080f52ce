#pragma once

#include "screens/live/live_layout_metrics.h"
#include "screens/live/now_next_loader.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace kvio {

class LiveSection;

// The now and next cards of the focused channel (or the card saying the
// guide has nothing), following that channel's guide entry and the clock.
class GuideStrip final : public QWidget {
    Q_OBJECT

public:
    explicit GuideStrip(LiveSection& section, QWidget* parent = nullptr);

    void setDescriptionLines(int lines);
    int descriptionLines() const { return m_lines; }

    // What it shows, read by tests.
    bool isEmptyStrip() const;
    bool showsUnavailable() const;
    // The line under "live.guide_unavailable".
    QString unavailableReasonText() const;
    // None while the guide has not answered.
    std::optional<NowNextPair> pair() const;
    QString nowTitleText() const;
    QString nextTitleText() const;
    // "12 min left", empty without a stop or once past it.
    QString timeLeftText() const;
    int shownDescriptionLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void paintCardFrame(QPainter& p, const QRectF& box, const LiveLayoutMetrics& m) const;
    void paintNowCard(QPainter& p, const QRectF& box, const LiveLayoutMetrics& m) const;
    void paintNextCard(QPainter& p, const QRectF& box, const LiveLayoutMetrics& m) const;
    void paintUnavailable(QPainter& p, const QRectF& box, const LiveLayoutMetrics& m) const;

    LiveSection& m_section;
    int m_lines = 0;
    QPointer<NowNextEntry> m_entry;
    QMetaObject::Connection m_entryListener;
};

} // namespace kvio
