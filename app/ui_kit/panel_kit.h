#pragma once

#include "ui_kit/focus_tile.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class PanelButton;

// The look of focusable panel cards.
struct PanelCardDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 0;
    bool borderOutside = false;
    double radius = 12;
    enum class Shadow { none, ring, glow } shadow = Shadow::none;
};
PanelCardDecoration panelCardDecoration(bool focused, bool selected = false, double radius = 12,
                                        std::optional<QColor> fill = std::nullopt);
void paintPanelCard(QPainter& painter, const QRectF& box, const PanelCardDecoration& decoration);

// Brings a widget fully into view in its scroll area (start, then end edge).
void revealInScrollable(QWidget* element);

// A size of the panel pages: the short-screen size under 500 units of
// height, the regular size on other compact layouts, else the regular size
// grown with the kit's UI scale from the design size for 1920 x 1080 (never
// smaller than the regular size).
double panelSize(const QWidget* widget, double shortSize, double regularSize, double designSize);

// A plain text of a panel page in the kit's body style (scaled like every
// other text), in the given colour; it follows the window's size.
class PanelTextLabel : public QLabel {
    Q_OBJECT

public:
    PanelTextLabel(const QString& text, QColor color, QWidget* parent = nullptr);
    void restyle();

protected:
    bool event(QEvent* event) override;

private:
    QColor m_color;
};

// A back key press that nothing below handled runs the back callback; unless
// it answers true the page is popped if it may.
class PanelPageFrame : public QWidget {
    Q_OBJECT

public:
    PanelPageFrame(QWidget* content, std::function<bool()> onBack = {}, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    std::function<bool()> m_onBack;
};

struct PanelBackButtonConfig {
    QString focusKey;
    std::function<void()> action;
    std::optional<QString> rightKey, downKey;
    bool autofocus = false;
};

class PanelBackButton : public FocusTile {
    Q_OBJECT

public:
    explicit PanelBackButton(PanelBackButtonConfig config, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
};

class PanelBadge : public QWidget {
    Q_OBJECT

public:
    PanelBadge(QString text, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

struct PanelPageConfig {
    QString title;
    std::optional<QString> subtitle;
    QWidget* body = nullptr;
    PanelButton* trailing = nullptr;
    PanelBackButton* backButton = nullptr;
};

// The page of the device and playlist screens: a dark gradient, a header
// (back button, icon, title, subtitle, trailing button) and the body.
class PanelPage : public QWidget {
    Q_OBJECT

public:
    explicit PanelPage(PanelPageConfig config, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    // Empty when the page was made without a subtitle.
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySizes();
    PanelPageConfig m_config;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_icon = nullptr;
};

} // namespace kvio

class QLineEdit;

namespace kvio {

struct PanelTextFieldConfig {
    QString label;
    QString hint;
    bool obscure = false;
    bool enabled = true;
    bool autofocus = false;
};

// A one-line plain text field of the panel pages; obscured text shows "•".
class PanelTextField : public QWidget {
    Q_OBJECT

public:
    explicit PanelTextField(PanelTextFieldConfig config, QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    QString text() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    PanelTextFieldConfig m_config;
    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
    bool m_autofocusDone = false;
};

} // namespace kvio
