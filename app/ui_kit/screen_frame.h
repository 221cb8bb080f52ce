#pragma once

#include "ui_kit/key_hint_bar.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class AppLogo;
class BackScope;
class FocusIconButton;

struct ScreenFrameConfig {
    QString title;
    std::optional<QString> subtitle;
    QWidget* body = nullptr;
    QWidget* headerAction = nullptr;
    std::function<bool()> backAction; // true: handled, the route stays
    QList<KeyHint> keyHints;
    QList<IconHint> iconHints;
};

// The frame of full-screen pages: logo, back button, title and header
// action, subtitle, the body, and the key hints at the bottom.
class ScreenFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kBackFocusKey = "screen_back";

    explicit ScreenFrame(ScreenFrameConfig config, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(std::optional<QString> subtitle);
    // The height an on-screen keyboard covers (none on this desktop).
    void setKeyboardInset(double inset);
    bool isSqueezed() const;
    KeyHintBar* keyHintBar() const { return m_hints; }
    QWidget* body() const { return m_config.body; }
    // The back button's routine: the action, else pop if the route may.
    void goBack();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    ScreenFrameConfig m_config;
    QWidget* m_page;
    BackScope* m_scope;
    AppLogo* m_logo;
    FocusIconButton* m_back;
    KeyHintBar* m_hints;
    double m_keyboardInset = 0;
    QRectF m_titleBox;
    QRectF m_subtitleBox;
};

} // namespace kvio
