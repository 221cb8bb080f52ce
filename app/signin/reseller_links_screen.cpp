/*
 * Shows the linked resellers and a one-time link code, and lets the user ask for a new code or
 * remove a link. ResellerLinksState runs the requests as coroutines and emits changed() when its
 * data moves; the screen answers by rebuilding its body from that state. The first show event
 * calls open(), which loads the list and starts a repeating check. The destructor calls close(),
 * after which a resumed coroutine stops without changing the state. Focus is carried over a
 * rebuild by key strings, because the buttons themselves are replaced.
 */
#include "signin/reseller_links_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/delivery_inbox.h"
#include "signin/device_panel.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kvio {

namespace {
const QString kBack = QStringLiteral("btn_link_back");
const QString kCode = QStringLiteral("btn_link_code");

// The same text names a link in the list and in the removal question, so the user can match the
// two.
QString linkLabel(const ResellerLink& link) {
    return translate(u"dlv.connection", {{QStringLiteral("n"), link.labelNo}});
}
} // namespace

ResellerLinksState::ResellerLinksState(ServiceApiClient* client, Clock& clock, Confirm confirm)
    : m_client(client), m_clock(&clock), m_confirm(std::move(confirm)) {}

ResellerLinksState::~ResellerLinksState() {
    close();
}

void ResellerLinksState::open() {
    // The timer alone would not fill the list: tick() returns early while no code is shown, so
    // this first load has to fetch it.
    startDetached(load());
    QPointer self(this);
    m_timer = m_clock->every(kRefresh, [self] {
        if (self) {
            self->tick();
        }
    });
}

// Closing is final. Nothing sets m_closed back to false, so a later open() would send a request
// and then drop its answer.
void ResellerLinksState::close() {
    m_closed = true;
    m_timer.reset();
}

void ResellerLinksState::tick() {
    if (m_closed || !m_code) {
        return;
    }
    // Compared with the clock at each tick. At the exact moment of expiry the test already fails,
    // so the code is dropped without another request.
    if (m_code->expiresAt > m_clock->now()) {
        startDetached(load());
        return;
    }
    m_code.reset();
    emit changed();
}

QCoro::Task<> ResellerLinksState::load() {
    QPointer self(this);
    const auto result = co_await fetchResellerLinks(m_client);
    // self is tested first, because m_closed is a member and must not be read once the object is
    // gone.
    if (!self || m_closed) {
        co_return;
    }
    // More links than before: a reseller used the code.
    if (result && m_links && result->size() > m_links->size()) {
        // Must run before m_links is replaced. Going from 2 links to 3 removes the code; 2 to 2 or
        // 2 to 1 keeps it. The first load has no earlier list to compare with, so it keeps the
        // code too.
        m_code.reset();
    }
    // A failed load leaves the previous list on screen and just raises the failure flag.
    if (result) {
        m_links = result;
    }
    m_failed = !result;
    emit changed();
}

QCoro::Task<> ResellerLinksState::requestCode() {
    QPointer self(this);
    if (m_busy) {
        co_return;
    }
    // Set before the first await, so a second press while the request runs returns at the check
    // above.
    m_busy = true;
    emit changed();
    const auto code = co_await createResellerLinkCode(m_client);
    if (!self || m_closed) {
        co_return;
    }
    m_busy = false;
    // A failed request gives an empty code, which also takes the previous one off the screen.
    m_code = code;
    m_failed = !code;
    emit changed();
    focusByKey(kCode);
}

// The link is taken by value: the coroutine keeps its own copy while the list and the buttons are
// replaced during its awaits.
QCoro::Task<> ResellerLinksState::removeLink(ResellerLink link) {
    QPointer self(this);
    // The row is looked up before the removal, since afterwards the link is gone from the list. It
    // stays -1 when no list is loaded or the id is not in it.
    qsizetype index = -1;
    if (m_links) {
        for (qsizetype i = 0; i < m_links->size(); ++i) {
            if ((*m_links)[i].id == link.id) {
                index = i;
            }
        }
    }
    // Without a confirm callback the removal goes ahead unasked.
    if (m_confirm && !(co_await m_confirm(link, int(index)))) {
        co_return;
    }
    if (!self || m_closed) {
        co_return;
    }
    co_await removeResellerLink(m_client, link.id);
    if (!self || m_closed) {
        co_return;
    }
    co_await load();
    if (!self || m_closed) {
        co_return;
    }
    const qsizetype count = m_links ? m_links->size() : 0;
    // Focus goes to the row that took the removed one's place. Removing index 2 of 3 rows leaves a
    // count of 2, so min(2, 1) picks row 1; removing index 0 picks row 0. With no rows left, or an
    // unknown index, the code button gets it.
    focusByKey(count > 0 && index >= 0 ? removeKey(int(std::min(index, count - 1))) : kCode);
}

// ---- the widget

ResellerLinksScreen::ResellerLinksScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)) {
    QPointer self(this);
    DeliveryInbox* inbox = m_backend->deliveryInbox();
    m_state = std::make_unique<ResellerLinksState>(
        inbox ? inbox->apiClient() : nullptr, m_backend->clock(),
        [self](const ResellerLink& link, int row) -> QCoro::Task<bool> {
            // A destroyed screen counts as a refusal, so the link is kept.
            if (!self) {
                co_return false;
            }
            co_return co_await confirmAction(
                self, {.message = translate(u"dlv.remove_message", {{QStringLiteral("label"), linkLabel(link)}}),
                       .title = translate(u"dlv.remove_title"),
                       .confirmLabel = translate(u"pl.remove_confirm"),
                       .restoreFocusKey = row >= 0 ? ResellerLinksState::removeKey(row) : kCode,
                       .danger = true,
                       .cancelLabel = translate(u"common.cancel")});
        });
    connect(m_state.get(), &ResellerLinksState::changed, this, &ResellerLinksScreen::rebuild);
    auto* back = new PanelBackButton({.focusKey = kBack,
                                      .action =
                                          [self] {
                                              if (self) {
                                                  closeDeviceScreen(self);
                                              }
                                          },
                                      .rightKey = kBack,
                                      .downKey = kCode});
    m_body = new PanelScrollColumn(900);
    fillWithPanelPage(
        this, {.title = translate(u"dlv.title"), .subtitle = translate(u"dlv.sub"), .body = m_body, .backButton = back});
    rebuild();
}

ResellerLinksScreen::~ResellerLinksScreen() {
    // The state's own destructor closes it again, which does no harm: close() may run twice.
    m_state->close();
}

void ResellerLinksScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can repeat when the screen is hidden and shown again; opening twice would load
    // again and replace the timer.
    if (!m_opened) {
        m_opened = true;
        m_state->open();
    }
}

void ResellerLinksScreen::rebuild() {
    const ResellerLinksState& state = *m_state;
    // Read before the body is cleared, because the focused button goes away with it.
    const QString focused = focusedTileKey();
    m_body->clear();
    QVBoxLayout* column = m_body->column();
    const QList<ResellerLink> links = state.links().value_or(QList<ResellerLink>());
    if (const auto& code = state.code()) {
        auto* card = new PanelCard();
        card->column()->addWidget(new DeviceTextLine(translate(u"dlv.code_hint"), device_colors::kText));
        if (code->virtualMac) {
            card->column()->addWidget(new DeviceTextLine(QStringLiteral("MAC  ") + *code->virtualMac, device_colors::kDim));
        }
        auto* shown = new DeviceTextLine(code->code, palette::kAccent, 48, true, 8);
        shown->setObjectName(QStringLiteral("link_code"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        card->column()->addWidget(shown);
        column->addWidget(card);
        m_body->setWidthOf(card, 620);
    }
    auto* codeRow = new PanelWrapRow();
    QPointer<ResellerLinksState> guarded = m_state.get();
    codeRow->add(new PanelButton({.key = kCode,
                                  .label = translate(state.code() ? u"dlv.new_code" : u"dlv.get_code"),
                                  .action =
                                      [guarded]() -> QCoro::Task<> {
                                          if (guarded) {
                                              co_await guarded->requestCode();
                                          }
                                      },
                                  .primary = true,
                                  .up = kBack,
                                  .down = links.isEmpty() ? kCode : ResellerLinksState::removeKey(0),
                                  .autofocus = true,
                                  .busy = state.busy()}));
    column->addWidget(codeRow);
    if (state.failed()) {
        column->addWidget(new DeviceTextLine(translate(u"dev.no_connection"), device_colors::kWarning));
    }
    column->addWidget(new DeviceTextLine(translate(u"dlv.linked"), palette::kWhite, 24, true));
    // links is empty both before a load has succeeded and when there are no resellers. Testing the
    // optional as well keeps the "none" text away in the first case.
    if (state.links() && links.isEmpty()) {
        column->addWidget(new DeviceTextLine(translate(u"dlv.none"), device_colors::kDim));
    }
    for (int i = 0; i < links.size(); ++i) {
        const ResellerLink link = links[i];
        auto* row = new QWidget();
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = new DeviceTextLine(linkLabel(link), device_colors::kText, 0, true);
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 4);
        h->addWidget(label, 1);
        // Rows are linked by index. With 3 rows, row 0 leads up to the code button, row 1 lies
        // between 0 and 2, and row 2 names itself as its lower neighbour.
        h->addWidget(new PanelButton(
            {.key = ResellerLinksState::removeKey(i),
             .label = translate(u"pl.remove_confirm"),
             .action =
                 [guarded, link]() -> QCoro::Task<> {
                     if (guarded) {
                         co_await guarded->removeLink(link);
                     }
                 },
             .up = i == 0 ? kCode : ResellerLinksState::removeKey(i - 1),
             .down = i + 1 < links.size() ? ResellerLinksState::removeKey(i + 1) : ResellerLinksState::removeKey(i)}));
        column->addWidget(row);
        m_body->setWidthOf(row, 620);
    }
    column->addStretch(1);
    m_body->refit();
    if (!focused.isEmpty()) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_reseller_links_screen.cpp"
