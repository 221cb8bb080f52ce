#pragma once

#include "screens/live/live_layout_metrics.h"

#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace kvio {

class ChannelRow;
class LazyFocusView;
class LiveSection;

// A slim scroll bar painted by us: a dark track and a grey thumb.
class ThinScrollBar final : public QScrollBar {
    Q_OBJECT

public:
    explicit ThinScrollBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The channel list of the wide Live arrangement: rows of one fixed extent,
// row i at i x extent, only those in view (and one each side) built from a
// pool and rebound as the list scrolls. Its keys are "live_stream_" + i;
// the section's channel list controller moves and reveals it.
class LiveChannelList final : public QWidget {
    Q_OBJECT

public:
    explicit LiveChannelList(LiveSection& section, QWidget* parent = nullptr);
    ~LiveChannelList() override;

    LazyFocusView* view() const { return m_view; }
    // The row bound to index, when it exists.
    ChannelRow* rowAt(int index) const;
    int boundRowCount() const;
    int rowWidgetCount() const;
    const LiveLayoutMetrics& metrics() const { return m_metrics; }

    // The channels changed: the count and the rows in view follow.
    void reload();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateGeometryOfRows();
    void bindRow(ChannelRow* row, int index);
    void onFocusChanged();

    LiveSection& m_section;
    // The tab may release its section before its child views go.
    QPointer<LiveSection> m_alive;
    LiveLayoutMetrics m_metrics;
    LazyFocusView* m_view = nullptr;
    QMetaObject::Connection m_focusListener;
};

} // namespace kvio
