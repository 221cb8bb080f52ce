#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QColor>
#include <QWidget>

#include "ui_kit/kit_painting.h"
#include "ui_kit/layout_scale.h"

#include <functional>
#include <initializer_list>
#include <memory>

namespace kvio {

class ControlsOverlayController;
class FocusButton;
class RouteView;
class KitSpinner;
class PlayerLoadingLayer;
class LiveKeyNode;
struct KitKeyEvent;
class PlayerControlBar;
class PlayerEngine;
class PlayerOptionsPanel;
struct PlayerControlBarInputs;
struct PlayerOptionGroup;

class PlayerOptionsLayer;

// The layers every movie, episode and replay player has, on a black
// screen: the listener takes the back key (only a press acts: a held back
// does not walk out of the player), the screen node under it every other
// key and the taps on the picture; over the picture the loading spinner,
// the control bar and the options sheet, hidden until wanted.
struct PlayerBaseLayers {
    LiveKeyNode* listener = nullptr;
    LiveKeyNode* screen = nullptr;
    PlayerLoadingLayer* loading = nullptr;
    PlayerControlBar* bar = nullptr;
    PlayerOptionsLayer* options = nullptr;
};
struct PlayerKeyHandlers {
    std::function<void()> back;
    std::function<bool(const KitKeyEvent& key)> key;
    std::function<void()> tap;
};
struct PlayerLayerNames {
    QString listener;
    QString screen;
    // The loading text's key, its size and its gap under the spinner.
    QString loadingText;
    double loadingTextSize = 0;
    double loadingGap = 0;
};
PlayerBaseLayers setUpPlayerScreen(QWidget* screen, const PlayerLayerNames& names, PlayerKeyHandlers handlers);

// How the movie, episode and replay players hang on their route once shown.
struct PlayerRouteHooks {
    std::function<bool()> isOpen;
    // Something lies over the picture: the system's back runs back() instead of popping.
    std::function<bool()> blocksPop;
    std::function<void()> back;
    // The route ended (popped or removed): the player closes.
    std::function<void()> close;
    // After the first frame, while the player is still open.
    std::function<void()> enterFullScreen;
};
// Hangs screen on its route (none when it sits on no route, which it returns
// then) and takes the window full screen after the frame.
RouteView* attachPlayerRoute(QWidget* screen, PlayerRouteHooks hooks);

// The gold spinner over the picture, with a text under it before the first
// open completes.
class PlayerLoadingLayer final : public QWidget {
public:
    PlayerLoadingLayer(QString text, double textSize, double gap, QWidget* parent);
    void setShowsText(bool shows);
    bool showsText() const { return m_text; }
    void showLoading(bool shows, bool withText) {
        setVisible(shows);
        setShowsText(withText);
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    KitSpinner* m_spinner;
    QString m_label;
    double m_textSize;
    double m_gap;
    bool m_text = true;
};

// A layer that keeps taps from the picture below it.
class SwallowingLayer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// An icon and a text centred over one focus button, over a shade: the
// error views and the sleep prompts. The icon is a kit icon in the accent
// colour unless a painter draws it.
class PlayerMessageLayer final : public SwallowingLayer {
public:
    using IconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

    PlayerMessageLayer(KitIcon icon, double textSize, QColor shade, QWidget* parent);
    void setIconPainter(IconPainter painter) { m_iconPainter = std::move(painter); }
    void setMessage(const QString& text, FocusButton* button);
    const QString& text() const { return m_text; }
    FocusButton* button() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Boxes {
        QRectF icon, text, button;
    };
    KvTextStyle textStyle() const;
    Boxes boxes() const;
    void relayout();

    KitIcon m_icon;
    double m_textSize;
    QColor m_shade;
    QString m_text;
    QPointer<FocusButton> m_button;
    IconPainter m_iconPainter;
};

// The options overlay's layer, holding the options panel.
class PlayerOptionsLayer final : public SwallowingLayer {
public:
    using SwallowingLayer::SwallowingLayer;
    PlayerOptionsPanel* panel() const;
    void setPanel(PlayerOptionsPanel* panel);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_panel;
};

// Makes the engine's video view under parent when there is none yet, then
// brings it to the picture mode and the subtitle inset; without an engine
// the view goes.
void syncPlayerVideoView(PlayerEngine* engine, QWidget*& view, const QString& mode, int subtitleInset,
                         QWidget* parent);


// Focuses the control of key unless it already holds the focus (a key
// focused last but gone with the hidden controls is focused again).
void focusKeyUnlessHeld(const QString& key);
// Takes a player page off the navigator, once, when it may pop; false when it did not.
bool leavePlayerRoute(RouteView* route, bool& leaving, QObject* guard, const QVariant& result = {});
// Hands the bar its inputs and shows it over the picture; true when it was hidden.
bool presentPlayerBar(PlayerControlBar& bar, PlayerControlBarInputs inputs, QWidget* screen);

// Gives every layer there is the whole of screen.
void placePlayerLayers(QWidget* screen, std::initializer_list<QWidget*> layers);
// The options sheet over the picture while shown: a new panel when it
// appears (focusHolder holds the focus until the panel takes it after its
// first frame), the groups again while it stays, gone when not shown;
// closing it hides the overlay.
void presentPlayerOptions(PlayerOptionsLayer& layer, ControlsOverlayController& overlay, bool shown,
                          const std::function<QList<PlayerOptionGroup>()>& groups, QWidget* focusHolder);

// A mouse press on screen or on anything in it.
bool isPressWithin(const QWidget* screen, QObject* watched, const QEvent* event);

// What every player's bar takes alike: its measured height (the picture's
// subtitle inset follows it after the frame) and the look while the options
// overlay lies over it.
void finishPlayerBarInputs(PlayerControlBarInputs& inputs, const ControlsOverlayController& overlay,
                           QWidget* screen, double& barHeight, std::function<void()> rebuildVideo);

} // namespace kvio
