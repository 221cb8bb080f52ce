/*
 * Shows what the identity manager reports about recovering the device identity, as label and value
 * rows in a card with a button to read again. The free functions turn a snapshot into texts, and
 * rebuild() turns those into widgets from m_state alone. loadIdentityDiagnostics() awaits the
 * snapshot, stores it and rebuilds; refreshIdentityDiagnostics() marks the state as loading, runs
 * the same load and gives the focus back to the button. Both can outlast the page, so they check
 * that it still exists before touching its members after a wait.
 */
#include "screens/settings/identity_diagnostics_page.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/settings/settings_labels.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_reveal.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace kvio {

namespace {

const QString kRefreshKey = QStringLiteral("idiag_refresh");

QString yesNo(bool value) {
    return translate(value ? u"idiag.yes" : u"idiag.no");
}

} // namespace

QString formatMinuteTimestamp(const std::optional<QDateTime>& time) {
    // An absent time and an invalid QDateTime both give an empty string, so callers need no check
    // of their own.
    if (!time || !time->isValid()) {
        return {};
    }
    return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatMinuteTimestamp(std::optional<qint64> msSinceEpoch) {
    if (!msSinceEpoch) {
        return {};
    }
    // A QDateTime converts to the optional of the other overload but not to an optional integer,
    // so this call goes there and does not recurse. A value of 0 is a real time, the start of the
    // epoch; an empty optional is what means "none".
    return formatMinuteTimestamp(QDateTime::fromMSecsSinceEpoch(*msSinceEpoch));
}

QString formatLastRecoveryAttempt(const IdentitySnapshot& snapshot) {
    // The kind decides whether there was an attempt at all; a result or time without a kind is not
    // shown.
    if (!snapshot.lastAttemptKind) {
        return translate(u"idiag.never");
    }
    const QString separator = QStringLiteral(" · ");
    return *snapshot.lastAttemptKind + separator + snapshot.lastAttemptResult.value_or(QStringLiteral("-")) +
           separator + formatMinuteTimestamp(snapshot.lastAttemptAt);
}

QList<IdentityRowText> identityRows(const IdentitySnapshot& snapshot) {
    QList<IdentityRowText> rows;
    rows.append({translate(u"idiag.line"), describeRecoveryReadiness(snapshot), true});
    rows.append({translate(u"idiag.phase"), snapshot.phase});
    // Only the start of the MAC: a photo of this page may travel to support.
    const QString mac8 = snapshot.macPrefix ? snapshot.macPrefix->left(8) + QStringLiteral("…") : QStringLiteral("-");
    // Eight characters cover three pairs with their separators: "AA:BB:CC:DD" becomes "AA:BB:CC…".
    // A shorter prefix is kept whole, and an absent one shows "-".
    rows.append({translate(u"idiag.mac8"), mac8});
    rows.append({translate(u"idiag.store_windows"),
                 translate(snapshot.savedInVault ? u"idiag.store_found" : u"idiag.store_never")});
    rows.append({translate(u"idiag.secret_device"), yesNo(snapshot.secretOnDevice)});
    rows.append({translate(u"idiag.secret_server"), yesNo(snapshot.secretEnrolled)});
    // The same flag as in the store row above, so these two rows cannot contradict each other.
    rows.append({translate(u"idiag.secret_vault"), yesNo(snapshot.savedInVault)});
    if (snapshot.reclaimPending) {
        rows.append({translate(u"idiag.reclaim_pending"), translate(u"idiag.yes")});
    }
    if (snapshot.waitingUntil) {
        rows.append({translate(u"idiag.waiting"), formatMinuteTimestamp(snapshot.waitingUntil)});
    }
    rows.append({translate(u"idiag.last"), formatLastRecoveryAttempt(snapshot)});
    return rows;
}

IdentityDiagnosticsPage::IdentityDiagnosticsPage(DeviceIdentityManager* manager, QWidget* parent)
    : RebuildingPage(parent), m_manager(manager) {
    setObjectName(QStringLiteral("IdentityDiagnosticsPage"));
    m_column = new QWidget();
    m_column->setMaximumWidth(900);
    // The order in this column is fixed: the card has index 0, the button row 1 and the stretch 2.
    // rebuild() counts on it when it inserts the note.
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    auto* cardBody = new QWidget();
    m_card = new QVBoxLayout(cardBody);
    m_card->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new CardPanel(cardBody));
    m_refresh = new FocusButton({.focusKey = kRefreshKey,
                                 .label = translate(u"check.again"),
                                 .icon = KitIcon::refresh,
                                 .action = [this] { return refreshIdentityDiagnostics(); },
                                 .tone = KvTone::secondary,
                                 .rightKey = kRefreshKey,
                                 .autofocus = true,
                                 .width = 340});
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(m_refresh);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addStretch(1);

    auto* holder = new QWidget();
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(m_column, 1, Qt::AlignTop);
    holderLayout->addStretch(0);
    QScrollArea* scroll = plainScrollArea(holder);

    setFrame(new ScreenFrame(
                 {.title = translate(u"help.identity"), .subtitle = translate(u"help.identity_sub"), .body = scroll}),
             scroll);
    onAppearanceChanged(this, [this] {
        frame()->setTitle(translate(u"help.identity"));
        frame()->setSubtitle(translate(u"help.identity_sub"));
        m_refresh->setLabel(translate(u"check.again"));
        rebuild();
    });
    // Comes after the card, button and frame exist, since rebuild() fills the card's layout. The
    // state starts as loading without a snapshot, so the card shows "…" until the load started
    // below delivers.
    rebuild();
    startDetached(loadIdentityDiagnostics());
}

IdentityDiagnosticsPage::~IdentityDiagnosticsPage() {
    m_closed = true;
}

QCoro::Task<> IdentityDiagnosticsPage::loadIdentityDiagnostics() {
    // The coroutine's frame can outlive the page. This guard lives in the frame, so it can still
    // be tested after the page has been destroyed.
    QPointer self(this);
    std::optional<IdentitySnapshot> snapshot;
    if (QPointer<DeviceIdentityManager> manager = m_manager) {
        try {
            snapshot = co_await manager->snapshotIdentityStatus();
        } catch (...) {
            logDroppedFailure(QStringLiteral("Identity diagnostics: snapshot"));
            // A failed read counts as no snapshot and replaces rows from an earlier one, so the
            // card then says "unknown" instead of showing old values as current.
            snapshot.reset();
        }
    }
    // Overlapping loads: the one that ends last is shown.
    if (!self || m_closed || !isMountedWidget(this)) {
        co_return;
    }
    m_state.snapshot = std::move(snapshot);
    m_state.loading = false;
    rebuild();
}

QCoro::Task<> IdentityDiagnosticsPage::refreshIdentityDiagnostics() {
    QPointer self(this);
    // The old snapshot is kept, so its rows stay on screen during the new read; "…" appears only
    // while there is no snapshot to show.
    m_state.loading = true;
    rebuild();
    co_await loadIdentityDiagnostics();
    if (self && !m_closed) {
        focusByKey(kRefreshKey);
    }
}

QWidget* IdentityDiagnosticsPage::buildIdentityRow(const QString& label, const QString& value,
                                                   bool emphasised) const {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    KvTextStyle valueStyle = headingTextStyle(this).withWeight(emphasised ? QFont::Bold : QFont::DemiBold);
    if (emphasised) {
        valueStyle = valueStyle.withColor(palette::kAccent);
    }
    // The label joins the row before the value. cardTexts() collects the children in that order,
    // which is why its list alternates between label and value.
    QLabel* labelText = styledLabel(label, bodyTextStyle(this));
    labelText->setObjectName(QStringLiteral("idiag_label"));
    QLabel* valueText = styledLabel(value, valueStyle);
    valueText->setObjectName(QStringLiteral("idiag_value"));
    layout->addWidget(labelText, 5, Qt::AlignTop);
    layout->addWidget(valueText, 6, Qt::AlignTop);
    return row;
}

void IdentityDiagnosticsPage::rebuild() {
    m_builtFor = viewSizeOf(this);
    clearLayout(m_card);
    m_card->setSpacing(int(14 * uiScaleOf(this)));
    // Without a snapshot the loading flag tells a read in progress ("…") from one that ended with
    // nothing ("unknown").
    if (!m_state.snapshot) {
        m_card->addWidget(styledLabel(m_state.loading ? QStringLiteral("…") : translate(u"common.unknown"),
                                      headingTextStyle(this)));
    } else {
        for (const IdentityRowText& row : identityRows(*m_state.snapshot)) {
            m_card->addWidget(buildIdentityRow(row.label, row.value, row.emphasised));
        }
    }
    // Deleting the old note also takes it out of the layout, so index 2 is again the stretch and
    // the new note lands between the button row and it. On the first build the pointer is null and
    // the delete does nothing.
    delete m_note;
    m_note = styledLabel(translate(u"idiag.note"), captionTextStyle(this));
    static_cast<QVBoxLayout*>(m_column->layout())->insertWidget(2, m_note);
    refreshSizeHints(m_column);
}

QStringList IdentityDiagnosticsPage::cardTexts() const {
    QStringList texts;
    for (int i = 0; i < m_card->count(); ++i) {
        QWidget* item = m_card->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and are passed over. The placeholder is a
        // label placed directly in the card, while the rows hold their labels as children, hence
        // the two ways of reading.
        if (!item) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(item)) {
            texts << label->text();
            continue;
        }
        for (auto* label : item->findChildren<QLabel*>()) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace kvio

#include "moc_identity_diagnostics_page.cpp"
