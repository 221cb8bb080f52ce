/*
 * Builds the stacked layers of a player page, refreshes them and ties the page to its route.
 * setUpPlayerScreen makes the layers, with the bar and the options hidden; the sync and present
 * functions can then be called again and again, and create, update or remove to match the state
 * they are given. Callbacks that may outlive the page or the overlay check a QPointer first.
 * Leaving runs through a flag that the caller owns, so a page is taken off once.
 */
#include "screens/players/core/player_screen_layers.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_picture_mode.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

QCoro::Task<> closeWhenRouteEnds(QPointer<RouteView> route, QPointer<QWidget> screen, std::function<void()> close) {
    co_await route->result();
    // The screen can be deleted while the route's result is awaited, so close runs only if it is
    // still there.
    if (screen) {
        close();
    }
}

} // namespace

RouteView* attachPlayerRoute(QWidget* screen, PlayerRouteHooks hooks) {
    // One shared copy of the hooks serves the pop guard and the after-frame callback, both of
    // which run after this function has returned.
    const auto shared = std::make_shared<PlayerRouteHooks>(std::move(hooks));
    QPointer<QWidget> guarded(screen);
    RouteView* route = routeViewOf(screen);
    if (route) {
        // Returning true spends the back request on back() and keeps the route. A closed or
        // deleted player returns false, so it does not hold up the pop.
        route->addPopGuard(screen, [guarded, shared] {
            if (!guarded || !shared->isOpen()) {
                return false;
            }
            if (shared->blocksPop()) {
                shared->back();
                return true;
            }
            return false;
        });
        startDetached(closeWhenRouteEnds(route, guarded, shared->close));
    }
    // Scheduled without a route too, so a screen on no route still goes full screen.
    afterFrame(screen, [guarded, shared] {
        if (guarded && shared->isOpen()) {
            shared->enterFullScreen();
        }
    });
    return route;
}

PlayerMessageLayer::PlayerMessageLayer(KitIcon icon, double textSize, QColor shade, QWidget* parent)
    : SwallowingLayer(parent), m_icon(icon), m_textSize(textSize), m_shade(shade) {}

void PlayerMessageLayer::setMessage(const QString& text, FocusButton* button) {
    m_text = text;
    // The layer owns its button and deletes the old one first, so the argument must be a new
    // button or null, not the current one.
    delete m_button;
    m_button = button;
    if (m_button) {
        m_button->setParent(this);
        m_button->show();
    }
    relayout();
    update();
}

FocusButton* PlayerMessageLayer::button() const {
    return m_button;
}

void PlayerMessageLayer::resizeEvent(QResizeEvent*) {
    relayout();
}

void PlayerMessageLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_shade.alpha() > 0) {
        painter.fillRect(rect(), m_shade);
    }
    const Boxes b = boxes();
    if (m_iconPainter) {
        m_iconPainter(painter, b.icon, palette::kAccent);
    } else {
        drawKitIcon(painter, m_icon, b.icon, palette::kAccent);
    }
    drawStyledText(painter, b.text, m_text, textStyle(), Qt::AlignHCenter | Qt::AlignTop, 6);
}

KvTextStyle PlayerMessageLayer::textStyle() const {
    return KvTextStyle{kitFont(scaled(this, m_textSize)), palette::kWhite};
}

// Stacks icon, text and button and centres the pile. At a scale of 1 with a shade, a text 40 high
// and a button 48 high make 80 + 12 + 40 + 16 + 48 = 196, so in a layer 600 high the icon starts
// at 202. Without a shade the wider gaps make 224, and it starts at 188.
PlayerMessageLayer::Boxes PlayerMessageLayer::boxes() const {
    const double margin = scaled(this, 32);
    const double icon = scaled(this, 80);
    const double width = std::max(1.0, this->width() - 2 * margin);
    const double textH = styledTextHeight(m_text, textStyle(), width, 6);
    const QSize button = m_button ? m_button->sizeHint() : QSize();
    const double gapIcon = m_shade.alpha() > 0 ? 12 : 24;
    const double gapButton = m_shade.alpha() > 0 ? 16 : 32;
    const double total = icon + gapIcon + textH + gapButton + button.height();
    // Content too tall for the layer starts at the margin and runs over the bottom, so the icon
    // stays in view.
    const double top = std::max(margin, (height() - total) / 2);
    Boxes b;
    b.icon = QRectF((this->width() - icon) / 2, top, icon, icon);
    b.text = QRectF(margin, b.icon.bottom() + gapIcon, width, textH);
    // At least 280 scaled, but no wider than the text column: at a scale of 1, a button that asks
    // for 200 gets 280 in a layer 500 wide and 236 in one 300 wide.
    const double bw = std::min<double>(std::max(button.width(), int(scaled(this, 280))), width);
    b.button = QRectF((this->width() - bw) / 2, b.text.bottom() + gapButton, bw, button.height());
    return b;
}

void PlayerMessageLayer::relayout() {
    if (m_button) {
        m_button->setGeometry(boxes().button.toRect());
    }
}

PlayerLoadingLayer::PlayerLoadingLayer(QString text, double textSize, double gap, QWidget* parent)
    : QWidget(parent), m_label(std::move(text)), m_textSize(textSize), m_gap(gap) {
    // Clicks go through the spinner and its text to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_spinner = new KitSpinner(64, this);
}

void PlayerLoadingLayer::setShowsText(bool shows) {
    if (shows != m_text) {
        m_text = shows;
        update();
    }
}

void PlayerLoadingLayer::resizeEvent(QResizeEvent*) {
    const QSize hint = m_spinner->sizeHint().isValid() ? m_spinner->sizeHint() : QSize(64, 64);
    m_spinner->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
}

void PlayerLoadingLayer::paintEvent(QPaintEvent*) {
    if (!m_text) {
        return;
    }
    QPainter painter(this);
    const double size = scaled(this, m_textSize);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a spinner 64 high at
    // 268 has its bottom at 331, and with a gap of 16 the text starts at 348.
    drawStyledText(painter, QRectF(0, m_spinner->geometry().bottom() + 1 + m_gap, width(), std::ceil(size * 1.4)),
                   translate(m_label), KvTextStyle{kitFont(size), palette::kWhite}, Qt::AlignHCenter | Qt::AlignTop);
}

void SwallowingLayer::mousePressEvent(QMouseEvent* event) {
    // An accepted mouse event is not passed on to the parent widget; that is what keeps the tap
    // here.
    event->accept();
}

void SwallowingLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

PlayerOptionsPanel* PlayerOptionsLayer::panel() const {
    return qobject_cast<PlayerOptionsPanel*>(m_panel.data());
}

void PlayerOptionsLayer::setPanel(PlayerOptionsPanel* panel) {
    // The old panel goes before the new one is stored, so the argument must not be the current
    // panel. Null just removes it.
    delete m_panel;
    m_panel = panel;
    if (m_panel) {
        m_panel->setGeometry(rect());
        m_panel->show();
    }
}

void PlayerOptionsLayer::resizeEvent(QResizeEvent*) {
    if (m_panel) {
        m_panel->setGeometry(rect());
    }
}

void syncPlayerVideoView(PlayerEngine* engine, QWidget*& view, const QString& mode, int subtitleInset, QWidget* parent) {
    if (!engine) {
        // The caller's pointer is cleared through the reference, so the next call with an engine
        // builds a new view instead of using the deleted one.
        delete view;
        view = nullptr;
        return;
    }
    if (!view) {
        view = engine->videoView(videoFitOfAspect(mode), subtitleInset, 1, parent);
        // The view takes neither mouse nor focus and goes under its siblings, so the key nodes and
        // the controls stay in charge.
        view->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        view->setFocusPolicy(Qt::NoFocus);
        view->setGeometry(parent->rect());
        view->lower();
        view->show();
    }
    // Needed for a view just made as well: videoView is not told about the natural size.
    syncVideoView(view, mode, subtitleInset);
}

void focusKeyUnlessHeld(const QString& key) {
    FocusTile* tile = focusRegistry().findFocusEntry(key);
    if (!tile || !tile->hasFocus()) {
        focusByKey(key);
    }
}

bool leavePlayerRoute(RouteView* route, bool& leaving, QObject* guard, const QVariant& result) {
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    if (leaving || !navigator || !navigator->canPop() || route->isPopped()) {
        return false;
    }
    // Set before the route is removed, so a call made during the removal returns false instead of
    // removing it twice.
    leaving = true;
    route->removePopGuard(guard);
    navigator->removeRoute(route, result);
    return true;
}

bool presentPlayerBar(PlayerControlBar& bar, PlayerControlBarInputs inputs, QWidget* screen) {
    // Comes before the visibility check, so a bar already on screen gets the new inputs too.
    bar.setInputs(std::move(inputs));
    if (bar.isVisible()) {
        return false;
    }
    bar.setGeometry(screen->rect());
    bar.show();
    bar.raise();
    return true;
}

PlayerBaseLayers setUpPlayerScreen(QWidget* screen, const PlayerLayerNames& names, PlayerKeyHandlers handlers) {
    screen->setAutoFillBackground(true);
    QPalette colours = screen->palette();
    colours.setColor(QPalette::Window, Qt::black);
    screen->setPalette(colours);
    PlayerBaseLayers layers;
    layers.listener = new LiveKeyNode(names.listener, screen);
    layers.listener->setFocusPolicy(Qt::ClickFocus);
    // Back events other than a press still return true: they count as handled although back() does
    // not run.
    layers.listener->setHandler([back = std::move(handlers.back)](const KitKeyEvent& key) {
        if (key.key != KitKey::back) {
            return false;
        }
        if (key.isPress()) {
            back();
        }
        return true;
    });
    layers.screen = new LiveKeyNode(names.screen, layers.listener);
    layers.screen->setFocusPolicy(Qt::ClickFocus);
    layers.screen->setKeepsRepeatPhase(true);
    layers.screen->setHandler(std::move(handlers.key));
    layers.screen->setOnTap(std::move(handlers.tap));
    // Siblings made later lie higher in Qt, so the order here puts the bar over the spinner and
    // the options over the bar.
    layers.loading = new PlayerLoadingLayer(names.loadingText, names.loadingTextSize, names.loadingGap, layers.screen);
    layers.bar = new PlayerControlBar(layers.screen);
    layers.bar->hide();
    layers.options = new PlayerOptionsLayer(layers.screen);
    layers.options->hide();
    return layers;
}

void placePlayerLayers(QWidget* screen, std::initializer_list<QWidget*> layers) {
    const QRect all(QPoint(0, 0), screen->size());
    for (QWidget* layer : layers) {
        // Null entries are allowed, and a layer that already fills the screen is not laid out
        // again.
        if (layer && layer->geometry() != all) {
            layer->setGeometry(all);
        }
    }
}

void presentPlayerOptions(PlayerOptionsLayer& layer, ControlsOverlayController& overlay, bool shown,
                          const std::function<QList<PlayerOptionGroup>()>& groups, QWidget* focusHolder) {
    if (!shown) {
        if (layer.isVisible()) {
            layer.hide();
            // Dropping the panel with the layer means the next opening starts with a new one.
            layer.setPanel(nullptr);
        }
        return;
    }
    QPointer<ControlsOverlayController> guard(&overlay);
    PlayerOptionsPanelInputs inputs{groups(), &overlay.optionsController(), [guard] {
                                        if (guard) {
                                            guard->hideOptionsOverlay();
                                        }
                                    }};
    // An open panel is fed the new groups in place; replacing it would lose its state and focus on
    // each refresh.
    if (layer.panel() && layer.isVisible()) {
        layer.panel()->setInputs(std::move(inputs));
        return;
    }
    layer.setPanel(new PlayerOptionsPanel(std::move(inputs), &layer));
    layer.setGeometry(layer.parentWidget()->rect());
    layer.show();
    layer.raise();
    // The bar gives up the focus: keys reach the screen, and back the overlay.
    focusHolder->setFocus(Qt::OtherFocusReason);
}

bool isPressWithin(const QWidget* screen, QObject* watched, const QEvent* event) {
    // An application-wide filter also sees objects that are not widgets, so the type test must
    // come before the static_cast.
    return event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
           (watched == screen || screen->isAncestorOf(static_cast<QWidget*>(watched)));
}

void finishPlayerBarInputs(PlayerControlBarInputs& inputs, const ControlsOverlayController& overlay, QWidget* screen,
                           double& barHeight, std::function<void()> rebuildVideo) {
    QPointer<QWidget> guard(screen);
    // barHeight is kept by reference and must live as long as screen; the guard is tested before
    // it is read.
    inputs.onSize = [guard, &barHeight, rebuildVideo](double height) {
        // Differences of up to 1 are ignored, so tiny changes in measurement cause no rebuild:
        // with 120 stored, 121 is dropped and 122 is taken.
        if (!guard || std::abs(height - barHeight) <= 1) {
            return;
        }
        barHeight = height;
        afterFrame(guard, [guard, rebuildVideo] {
            if (guard && rebuildVideo) {
                rebuildVideo();
            }
        });
    };
    inputs.enabled = !overlay.shown();
    if (overlay.shown()) {
        inputs.activeActionKey = overlay.refocusKey();
    }
}

} // namespace kvio
