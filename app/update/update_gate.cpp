/*
 * Raises, updates and lowers the required-update screen. syncUpdateGate compares the decision the
 * manager requires with the one shown, then creates, swaps or removes the controller and the
 * screen and announces a rise or fall through gateChanged. One screen is moved between the layers
 * that createLayer gives to the route wrappers, and placeScreen picks the layer of the topmost
 * route. Focus is saved before the gate rises and given back one event-loop turn after it falls.
 * m_shown ties this together: it tells raising from lowering, and deferred callbacks read it again
 * to see whether they still apply.
 */
#include "update/update_gate.h"

#include "core/ui_texts.h"
#include "player/keep_awake_service.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_view.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/toast.h"
#include "update/update_dialog_body.h"
#include "update/update_install_controller.h"
#include "update/update_manager.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

namespace kvio {

namespace {

// The gate's keys share the prefix "upd_gate_", which syncUpdateGate tests to tell the gate's own
// tiles from those of the page below. A new key has to keep it.
const QString kNowKey = QStringLiteral("upd_gate_now");
const QString kExitKey = QString::fromLatin1(UpdateGateObserver::kExitFocusKey);
const QString kHelpKey = QStringLiteral("upd_gate_help");

// Walks from the focused widget up through its parents, so focus on a child inside a tile still
// yields the tile's key. Tiles with an empty key are passed over, as they could not be found again
// by key. None when nothing has the focus or no keyed tile encloses it.
std::optional<QString> focusedKey() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w); tile && !tile->focusKey().isEmpty()) {
            return tile->focusKey();
        }
    }
    return std::nullopt;
}

RouteView* routeOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<RouteView*>(w)) {
            return route;
        }
    }
    return nullptr;
}

// What a route wrapper shows over its route while the gate is raised: the
// backdrop, and the gate's screen when its route is on top.
class UpdateGateLayer : public QWidget {
public:
    explicit UpdateGateLayer(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("update_gate_layer"));
        // paintEvent fills the whole rectangle, so Qt need not erase the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    ~UpdateGateLayer() override {
        // The gate's screen outlives the route it stood over.
        for (QWidget* child : findChildren<UpdateGateScreen*>(Qt::FindDirectChildrenOnly)) {
            // Detached here because the QWidget destructor deletes the children that remain. The
            // host can then move the same screen, with its state, into another layer.
            child->hide();
            child->setParent(nullptr);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette::kPageBackground);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setGeometry(rect());
        }
    }
};

// Exit goes through the navigator's signal while there is a navigator, and ends the event loop
// directly when there is none.
void quitFromGate() {
    if (AppNavigator* navigator = appNavigatorKey().currentState()) {
        emit navigator->exitRequested();
    } else {
        QCoreApplication::quit();
    }
}

} // namespace

// ---------------------------------------------------------------------------

UpdateGateScreen::UpdateGateScreen(UpdateManager* manager, UpdateDecision decision,
                                   UpdateInstallController* controller, std::function<void()> exit, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_decision(std::move(decision)), m_controller(controller),
      m_exit(std::move(exit)) {
    setObjectName(QStringLiteral("update_gate"));
    m_body = new UpdateDialogBody({.decision = m_decision, .isGate = true});
    // Every Back is taken here: it leads to Exit and never leaves the gate.
    m_scope = new KeyHandlerScope(m_body, [](const KitKeyEvent& key) {
        // Only the press is acted on, so the matching release does not move the focus a second
        // time.
        if (key.key == KitKey::back && key.isPress()) {
            focusByKey(kExitKey);
        }
    });
    m_scope->setParent(this);
    connect(m_body, &UpdateDialogBody::relayoutNeeded, this, &UpdateGateScreen::layoutBody);
    // m_controller is already set by the initializer list, but its signal is not connected yet;
    // this call connects it and fills the card for the first time.
    setController(m_decision, controller);
}

// Disconnecting first keeps a late signal of the old controller from redrawing the card. It also
// prevents a double connection when the same controller comes back, which happens when a decision
// changes but keeps its version code. m_helpShown is left alone, so opened help stays open.
void UpdateGateScreen::setController(UpdateDecision decision, UpdateInstallController* controller) {
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
    }
    m_decision = std::move(decision);
    m_controller = controller;
    if (controller) {
        connect(controller, &UpdateInstallController::changed, this, &UpdateGateScreen::rebuild);
    }
    rebuild();
}

// Builds the card's whole input anew from the controller's current state, on its changed signal
// and after a help toggle. When the controller is gone the card keeps what it last showed.
void UpdateGateScreen::rebuild() {
    if (!m_controller) {
        return;
    }
    const UpdateInstallController& c = *m_controller;
    QPointer<UpdateGateScreen> self(this);
    QList<UpdateActionSpec> actions{
        {.focusKey = kNowKey,
         .label = updatePrimaryLabel(c),
         .icon = KitIcon::refresh,
         .tone = UpdateActionTone::primary,
         .callback = [self] {
             // The controller is looked up at the press rather than captured, so after
             // setController the button starts the current one. startInstall itself ignores a
             // press during a download or hand-over.
             if (self && self->m_controller) {
                 self->m_controller->startInstall();
             }
         }},
        {.focusKey = kExitKey,
         .label = translate(u"upd.exit"),
         .tone = UpdateActionTone::secondary,
         .callback = [self] {
             if (self && self->m_exit) {
                 self->m_exit();
             }
         }},
        {.focusKey = kHelpKey,
         .label = translate(u"upd.help"),
         .icon = KitIcon::help,
         .tone = UpdateActionTone::quiet,
         .callback =
             [self] {
                 if (self) {
                     self->m_helpShown = !self->m_helpShown;
                     self->rebuild();
                 }
             }},
    };
    m_body->setInputs({.decision = m_decision,
                       .isGate = true,
                       .actions = actions,
                       .backHint = translate(u"upd.hint_to_exit"),
                       .progress = c.progressFraction(),
                       .received = c.received(),
                       .total = c.total(),
                       .message = c.message(),
                       .messageIsError = c.messageIsError(),
                       .helpText = m_helpShown ? std::optional(translate(u"upd.help_text")) : std::nullopt});
    layoutBody();
}

// Width comes first because the height depends on it. With a hint of 640, a 1000 wide screen
// allows 968, so the card is 640 wide at x = 180. On a 180 wide screen the floor of 200 wins and x
// = -10, so the card overhangs both sides equally.
void UpdateGateScreen::layoutBody() {
    const QSize hint = m_body->sizeHint();
    const int width = std::min(hint.width(), std::max(200, this->width() - 32));
    const int height = std::min(m_body->heightForWidth(width), std::max(100, this->height() - 32));
    m_scope->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    m_body->setGeometry(0, 0, width, height);
}

void UpdateGateScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::kPageBackground);
}

void UpdateGateScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBody();
}

// ---------------------------------------------------------------------------

UpdateGateHost::UpdateGateHost(QObject* parent) : UpdateGateSource(parent), m_exit(quitFromGate) {
    // The end of playback is what raises a decision that had to wait. Playback that starts under a
    // raised gate does not lower it, since the hold-back applies only while nothing is shown.
    KeepAwakeService& awake = KeepAwakeService::instance();
    connect(&awake, &KeepAwakeService::playbackActiveChanged, this, [this] { syncUpdateGate(); });
}

UpdateGateHost::~UpdateGateHost() {
    // The screen goes before the controller it reads from. dispose then cancels a running download
    // before the controller is deleted.
    delete m_screen.data();
    if (m_controller) {
        m_controller->dispose();
        delete m_controller;
    }
    UpdateGateObserver::instance().setGateActive(false);
}

UpdateGateHost& UpdateGateHost::instance() {
    // Made on first use and not deleted, so its destructor does not run during static destruction,
    // when the application object may already be gone.
    static auto* host = new UpdateGateHost();
    return *host;
}

void UpdateGateHost::installLayerFactory() {
    QPointer<UpdateGateHost> self(this);
    RouteWrapper::setGateLayerFactory([self](QWidget* parent) -> QWidget* {
        return self ? self->createLayer(parent) : nullptr;
    });
}

// The sync at the end applies the new manager's decision at once; a null manager requires nothing
// and so lowers the gate.
void UpdateGateHost::setManager(UpdateManager* manager) {
    if (manager == m_manager) {
        return;
    }
    for (const auto& connection : m_managerConnections) {
        disconnect(connection);
    }
    m_managerConnections.clear();
    m_manager = manager;
    if (manager) {
        m_managerConnections.append(
            connect(manager, &UpdateManager::requiredDecisionChanged, this, [this] { syncUpdateGate(); }));
        m_managerConnections.append(
            connect(manager, &UpdateManager::blockedReasonChanged, this, [this] { onBlockedReason(); }));
    }
    syncUpdateGate();
}

QWidget* UpdateGateHost::createLayer(QWidget* parent) {
    auto* layer = new UpdateGateLayer(parent);
    m_layers.append(layer);
    // Both placements are repeated from the event loop, because which route is topmost may still
    // change while a layer is being made or destroyed. The direct call below gives a new layer its
    // screen without waiting for that.
    connect(layer, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { placeScreen(); }); });
    QTimer::singleShot(0, this, [this] { placeScreen(); });
    placeScreen();
    return layer;
}

void UpdateGateHost::placeScreen() {
    m_layers.removeAll(nullptr);
    if (!m_screen) {
        return;
    }
    QWidget* target = nullptr;
    // The last topmost match wins. When no layer sits in a topmost route, the newest layer is
    // used, so the screen is not left without a place.
    for (const auto& layer : m_layers) {
        if (RouteView* route = routeOf(layer); route && route->isTopmostRoute()) {
            target = layer;
        }
    }
    if (!target && !m_layers.isEmpty()) {
        target = m_layers.last();
    }
    if (!target || m_screen->parentWidget() == target) {
        return;
    }
    // Read before setParent, which hides the widget and so takes the focus from it; that is also
    // why show follows.
    const bool hadFocus = m_screen->isAncestorOf(QApplication::focusWidget());
    m_screen->setParent(target);
    m_screen->setGeometry(target->rect());
    m_screen->show();
    if (hadFocus || !QApplication::focusWidget()) {
        focusByKey(kNowKey);
    }
}

// The order matters: the focus is read before the screen can take it, and the version codes are
// compared before m_shown is overwritten. If 120 is shown and 121 is wanted, the old controller is
// disposed and a new one made, the same screen is kept, and gateChanged stays silent because the
// gate neither rose nor fell.
void UpdateGateHost::syncUpdateGate() {
    std::optional<UpdateDecision> wanted = m_manager ? m_manager->requiredDecision() : std::nullopt;
    // A gate never interrupts playback: it rises when playback ends.
    if (!m_shown && KeepAwakeService::instance().playbackActive()) {
        wanted.reset();
    }
    if (wanted == m_shown) {
        return;
    }
    const bool raising = !m_shown && wanted;
    const bool lowering = m_shown && !wanted;
    if (raising) {
        m_savedFocus = focusedKey();
        if (m_savedFocus && m_savedFocus->startsWith(QStringLiteral("upd_gate_"))) {
            m_savedFocus.reset();
        }
    }
    // An unchanged version code keeps the controller, and with it a download in progress. Deletion
    // waits for the event loop in case a call of the controller is still on the stack.
    if (m_controller && (!wanted || wanted->versionCode != m_shown->versionCode)) {
        m_controller->dispose();
        m_controller->deleteLater();
        m_controller = nullptr;
    }
    m_shown = wanted;
    if (m_shown && !m_controller) {
        m_controller = new UpdateInstallController(m_manager, *m_shown, this);
    }
    if (raising && m_manager) {
        m_manager->logUpdateEvent(QStringLiteral("gate_shown"),
                                  {{QStringLiteral("method"), enumName(m_shown->method)}});
    }
    if (m_shown) {
        if (m_screen) {
            m_screen->setController(*m_shown, m_controller);
        } else {
            m_screen = new UpdateGateScreen(m_manager, *m_shown, m_controller, [this] {
                if (m_exit) {
                    m_exit();
                }
            });
            // Without a parent the screen would open as a window of its own; placeScreen shows it
            // once it has a layer.
            m_screen->hide();
        }
    } else if (m_screen) {
        // Out of its layer before the route wrappers drop their layers.
        m_screen->hide();
        m_screen->setParent(nullptr);
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    if (raising || lowering) {
        // Sent after m_shown and m_screen are settled, so a listener that asks for layers in
        // response finds the screen ready to be placed.
        emit gateChanged(m_shown.has_value());
    }
    placeScreen();
    QPointer<UpdateGateHost> self(this);
    if (raising) {
        QTimer::singleShot(0, this, [self] {
            // Tested again because the gate may have fallen since this was queued. Unlike
            // placeScreen, this takes the focus even from a widget of the page below.
            if (self && self->m_shown) {
                self->placeScreen();
                focusByKey(kNowKey);
            }
        });
    }
    if (lowering) {
        QTimer::singleShot(0, this, [self] {
            if (self && !self->m_shown) {
                self->restoreFocusAfterLowering();
            }
        });
    }
}

// Tries the saved tile first, then accepts whatever already has the focus, and last picks the
// first focusable control of the top route. The saved key is emptied on reading, so it serves one
// lowering.
void UpdateGateHost::restoreFocusAfterLowering() {
    const std::optional<QString> saved = std::exchange(m_savedFocus, std::nullopt);
    FocusRegistry& registry = FocusRegistry::instance();
    if (saved) {
        FocusTile* tile = registry.findFocusEntry(*saved);
        if (tile && registry.isTileFocusable(tile) && registry.focusByKey(*saved)) {
            return;
        }
    }
    if (QApplication::focusWidget()) {
        return;
    }
    AppNavigator* navigator = appNavigatorKey().currentState();
    RouteView* top = navigator ? navigator->topRoute() : nullptr;
    if (!top) {
        return;
    }
    const QList<QWidget*> controls = focusableControls(top);
    if (!controls.isEmpty()) {
        controls.first()->setFocus(Qt::OtherFocusReason);
    }
}

void UpdateGateHost::onBlockedReason() {
    // The signal also fires when the reason is cleared, hence the test. A reason that arrives
    // during playback gets no toast.
    if (m_manager && m_manager->blockedReason() && !KeepAwakeService::instance().playbackActive()) {
        showToast(translate(u"upd.unusable_notice"), KvToastTone::error, KitIcon::error);
    }
}

} // namespace kvio

#include "moc_update_gate.cpp"
