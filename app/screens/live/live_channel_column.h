#pragma once

#include "screens/live/live_layout_metrics.h"
#include "ui_kit/layout_scale.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace kvio {

class FocusButton;
class LiveChannelList;
class LiveSection;

// A turning arc in the accent colour.
class LiveSpinner final : public QWidget {
    Q_OBJECT

public:
    explicit LiveSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_turn;
    double m_angle = 0;
};

// The header of the wide arrangement's channel column: the category's
// title and the list's position ("1 / 1,250") following the list's index.
class LiveChannelHeader final : public QWidget {
    Q_OBJECT

public:
    explicit LiveChannelHeader(LiveSection& section, QWidget* parent = nullptr);

    // The categories toggle of short screens, placed first; not owned.
    void setLeadingWidget(QWidget* widget);
    QString titleText() const;
    // Empty while no position is shown.
    QString positionText() const;
    // The font size the position is drawn at after shrinking to fit.
    double positionFontSize() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF positionBox() const;
    LiveSection& m_section;
    QPointer<QWidget> m_leading;
};

// Shown above the channels while the catalogue's last live preparation
// failed: the old list stays, and the retry button tries again.
class LiveRefreshBanner final : public QWidget {
    Q_OBJECT

public:
    explicit LiveRefreshBanner(LiveSection& section, QWidget* parent = nullptr);

    FocusButton* retryButton() const { return m_retry; }
    // Follows the failure and the channels; hidden takes no room.
    void refresh();
    // The height it takes at width when shown.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

signals:
    // Shown or hidden: the column around it lays out again.
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF textBox() const;
    KvTextStyle textStyle() const;
    LiveSection& m_section;
    FocusButton* m_retry = nullptr;
};

// The failed load of a category: its message and the "live_retry" button.
class LiveLoadErrorView final : public QWidget {
    Q_OBJECT

public:
    explicit LiveLoadErrorView(LiveSection& section, QWidget* parent = nullptr);
    FocusButton* retryButton() const { return m_retry; }
    void refreshKeys();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LiveSection& m_section;
    FocusButton* m_retry = nullptr;
};

// The channels (list or grid) with the states over them: invisible under a
// spinner while loading, the error view after a failed load, the empty
// views when a loaded category has no channels.
class LiveContentStack final : public QWidget {
    Q_OBJECT

public:
    // channels: the list or the grid, reparented here.
    LiveContentStack(LiveSection& section, QWidget* channels, QWidget* parent = nullptr);

    QWidget* channelsView() const { return m_channels; }
    // The empty view on screen, else none.
    QWidget* emptyView() const { return m_empty; }
    bool spinnerShown() const;
    bool errorShown() const;
    bool channelsInvisible() const;
    LiveLoadErrorView* errorView() const { return m_error; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLayers();
    LiveSection& m_section;
    QWidget* m_channels = nullptr;
    QWidget* m_empty = nullptr;
    bool m_emptyIsFavorites = false;
    LiveSpinner* m_spinner = nullptr;
    LiveLoadErrorView* m_error = nullptr;
};

// The middle column of the wide arrangement: header, a gap, the refresh
// banner and the list with its states; padded on the left by the column gap.
class LiveChannelColumn final : public QWidget {
    Q_OBJECT

public:
    explicit LiveChannelColumn(LiveSection& section, QWidget* parent = nullptr);

    LiveChannelHeader* header() const { return m_header; }
    LiveRefreshBanner* banner() const { return m_banner; }
    LiveContentStack* content() const { return m_content; }
    LiveChannelList* list() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    LiveSection& m_section;
    LiveChannelHeader* m_header = nullptr;
    LiveRefreshBanner* m_banner = nullptr;
    LiveContentStack* m_content = nullptr;
    LiveChannelList* m_list = nullptr;
};

} // namespace kvio
