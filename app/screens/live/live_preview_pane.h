#pragma once

#include "screens/live/live_layout_metrics.h"
#include "screens/live/live_preview_layout.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace kvio {

class GuideStrip;
class LiveBadge;
class LiveSection;
class LiveSpinner;
class MarqueeText;
class PosterWithFallback;

// The pill buttons of the preview's title row: an icon, maybe a label,
// accent when focused, accent icon when active.
class PreviewButton final : public FocusTile {
    Q_OBJECT

public:
    PreviewButton(QString focusKey, KitIcon icon, QWidget* parent = nullptr);

    void setIcon(KitIcon icon);
    // Four corner brackets in place of a kit icon.
    void setFullScreenGlyph(bool on);
    void setActive(bool active);
    void setLabel(const QString& label, bool visible);
    bool isActive() const { return m_active; }
    KitIcon icon() const { return m_icon; }
    bool labelShown() const { return m_labelShown; }
    QString label() const { return m_label; }
    // The width it asks for at the current size.
    double wantedWidth() const;
    static KvTextStyle labelStyle(const LiveLayoutMetrics& metrics);

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    void paintGlyph(QPainter& painter, const QRectF& box, const QColor& ink) const;

    KitIcon m_icon;
    bool m_fullScreenGlyph = false;
    bool m_active = false;
    QString m_label;
    bool m_labelShown = false;
};

// The small picture of the preview channel with its state over it: the
// hint before any choice, a spinner while it opens, the failure text, the
// live badge, and which channel plays while another is focused.
class PreviewVideoBox final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewVideoBox(LiveSection& section, QWidget* parent = nullptr);
    ~PreviewVideoBox() override;

    // The engine's picture while one is shown, else none.
    QWidget* videoView() const;
    bool videoShown() const;
    bool spinnerShown() const;
    // The centred text (the hint or the failure), empty when none.
    QString centreText() const;
    // "Playing: …" while another channel is focused, else empty.
    QString playingText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    void refresh();
    void placeChildren();

    LiveSection& m_section;
    QPointer<QWidget> m_video;
    Overlay* m_overlay = nullptr;
    LiveSpinner* m_spinner = nullptr;
    LiveBadge* m_badge = nullptr;
};

// The focused channel's logo, its name and the favourite and full-screen
// buttons.
class PreviewTitleRow final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewTitleRow(LiveSection& section, QWidget* parent = nullptr);

    PreviewButton* favoriteButton() const { return m_favorite; }
    PreviewButton* fullScreenButton() const { return m_full; }
    QString nameText() const;
    bool isEmptyRow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeChildren();

    LiveSection& m_section;
    PosterWithFallback* m_logo = nullptr;
    std::optional<QString> m_logoFor;
    MarqueeText* m_name = nullptr;
    PreviewButton* m_favorite = nullptr;
    PreviewButton* m_full = nullptr;
};

// The right-hand column of the wide arrangement: video box, title row and
// guide strip, sized by computePreviewLayout; scrolls when nothing fits.
class LivePreviewColumn final : public QScrollArea {
    Q_OBJECT

public:
    explicit LivePreviewColumn(LiveSection& section, QWidget* parent = nullptr);

    PreviewVideoBox* videoBox() const { return m_video; }
    PreviewTitleRow* titleRow() const { return m_title; }
    GuideStrip* guideStrip() const { return m_strip; }
    const PreviewLayout& previewLayout() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    QWidget* m_content = nullptr;
    PreviewVideoBox* m_video = nullptr;
    PreviewTitleRow* m_title = nullptr;
    GuideStrip* m_strip = nullptr;
    PreviewLayout m_layout;
};

} // namespace kvio
