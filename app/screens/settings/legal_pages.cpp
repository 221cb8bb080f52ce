/*
 * Makes the pages for legal documents, support contacts and plain texts, and the dialog that shows
 * an address as a QR code for the phone. LegalList and ContactList turn their content into tile
 * settings, which addLinkedRows() joins for focus movement and puts in the column. Selecting a
 * tile starts a coroutine: openPolicy() goes on to the dialog or a text page, a contact goes
 * straight to showOpenOnPhone(), and the licences row opens its own page. The tiles' callbacks
 * hold a guarded pointer to their page and copies of the data they need.
 */
#include "screens/settings/legal_pages.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/settings/licences_page.h"
#include "screens/settings/settings_pieces.h"
#include "signin/qr_code_image.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {

// The white tile with the address's QR code, at the low correction level.
class QrTile : public QWidget {
public:
    // Side and margin are in unscaled units. They are multiplied by the interface scale when the
    // tile is measured and painted, not here, because the tile has no window yet.
    QrTile(QString address, double side, double margin)
        : m_address(std::move(address)), m_side(side), m_margin(margin) {
        setObjectName(QStringLiteral("qr_tile"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        // The margin counts on both sides: a side of 300 with a margin of 18 gives 336 pixels at
        // scale 1 and 504 at scale 1.5.
        const int edge = int(std::round((m_side + 2 * m_margin) * s));
        return {edge, edge};
    }

protected:
    bool event(QEvent* event) override {
        // Its size follows the window it is shown in.
        if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
            // The scale depends on where the widget sits, so the fixed size is worked out again
            // when it gets a parent and when it is shown. The event still goes on to QWidget.
            setFixedSize(sizeHint());
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        const double s = uiScaleOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 18 * s, 18 * s);
        // Takes the margins off the real size, so 336 pixels at scale 1 leave 300 for the code.
        // Rounding down keeps the code from reaching into the white border that scanners need
        // around it.
        const int side = int(std::floor(std::min(width(), height()) - 2 * m_margin * s));
        const QImage code = renderQrCode(m_address, side, QrCorrection::low);
        // If the address cannot be rendered at this size, the tile stays plain white; the dialog
        // also writes the address out below it.
        if (code.isNull()) {
            return;
        }
        // Whole pixels per module: the code is drawn unscaled, centred.
        p.drawImage(QPoint((width() - code.width()) / 2, (height() - code.height()) / 2), code);
    }

private:
    QString m_address;
    double m_side;
    double m_margin;
};

// Gives the page its layout, so it may be called once per page and only on a page without one. The
// page becomes the frame's parent through that layout.
ScreenFrame* fillWithFrame(QWidget* page, ScreenFrameConfig config) {
    auto* frame = new ScreenFrame(std::move(config));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    return frame;
}

// The method is compared exactly, including case, and an unknown one gets the general link icon,
// so new kinds of contact still get a row.
KitIcon contactIcon(const QString& method) {
    if (method == u"whatsapp") {
        return KitIcon::chat;
    }
    if (method == u"telegram") {
        return KitIcon::send;
    }
    if (method == u"email") {
        return KitIcon::mail;
    }
    if (method == u"phone") {
        return KitIcon::phone;
    }
    return KitIcon::link;
}

// The rows in one column: up and down walk them and stop at the ends, left
// and right stay, the first takes the initial focus.
void addLinkedRows(QVBoxLayout* column, QList<MenuTileConfig> rows) {
    // Three rows A, B and C give A the neighbours A and B, B the neighbours A and C, and C the
    // neighbours B and C. The focus keys must therefore be set, and differ from each other, before
    // the rows come here; links set earlier are overwritten.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        MenuTileConfig& row = rows[i];
        row.up = i > 0 ? rows[i - 1].focusKey : row.focusKey;
        row.down = i + 1 < rows.size() ? rows[i + 1].focusKey : row.focusKey;
        row.left = row.focusKey;
        row.right = row.focusKey;
        row.autofocus = i == 0;
        column->addWidget(new MenuTile(row));
    }
}

} // namespace

// ---- the legal list

LegalList::LegalList(AppContent content, QWidget* parent) : QWidget(parent), m_content(std::move(content)) {
    setObjectName(QStringLiteral("LegalList"));
    auto* body = new SettingsPageColumn(1100);
    const QString language = uiLanguage();
    // The callbacks copy this guarded pointer, so a selection that arrives after the page is gone
    // does nothing.
    QPointer self(this);
    QList<MenuTileConfig> rows;
    for (const auto& [key, label] :
         {std::pair{QStringLiteral("privacy"), u"about.privacy"}, std::pair{QStringLiteral("terms"), u"about.terms"}}) {
        MenuTileConfig row{.focusKey = QStringLiteral("legal_") + key, .icon = KitIcon::document};
        const auto found = m_content.policies.constFind(key);
        // A policy missing from the content keeps its row, with a general title and a note. The
        // row has no select action and no chevron, but it still takes part in the focus walk.
        if (found == m_content.policies.constEnd()) {
            row.title = translate(label);
            row.subtitle = translate(u"legal.no_policy");
        } else {
            // Copied so that the callback owns its document and does not depend on the iterator or
            // on the page's content.
            const PolicyDocument document = *found;
            row.title = pickLocalizedText(document.title, language);
            row.onSelect = [self, document] {
                if (self) {
                    startDetached(openPolicy(self, document));
                }
            };
            row.chevron = true;
        }
        rows.append(row);
    }
    // This row does not depend on the content, so the list is never empty and always has a row for
    // the initial focus.
    rows.append({.focusKey = QStringLiteral("legal_licences"),
                 .title = translate(u"about.licenses"),
                 .icon = KitIcon::shield,
                 .onSelect =
                     [self] {
                         if (self) {
                             startDetached(openLicencesPage(self));
                         }
                     },
                 .chevron = true});
    addLinkedRows(body->column(), rows);
    body->column()->addStretch(1);
    fillWithFrame(this, {.title = translate(u"about.legal"), .subtitle = translate(u"about.legal_sub"), .body = body});
}

// ---- the contact list

ContactList::ContactList(AppContent content, QWidget* parent) : QWidget(parent), m_content(std::move(content)) {
    setObjectName(QStringLiteral("ContactList"));
    auto* body = new SettingsPageColumn(1100);
    QVBoxLayout* column = body->column();
    // Without contacts there is neither a tile to focus nor a QR code to explain, so the text
    // stands alone and the note on codes is left out.
    if (m_content.contacts.isEmpty()) {
        auto* none = new StyledLabel(translate(u"help.no_contacts"), [](const QWidget* w) { return bodyTextStyle(w); });
        none->setObjectName(QStringLiteral("no_contacts"));
        column->addWidget(none);
    } else {
        const QString language = uiLanguage();
        QPointer self(this);
        QList<MenuTileConfig> rows;
        for (qsizetype i = 0; i < m_content.contacts.size(); ++i) {
            const SupportContact& contact = m_content.contacts.at(i);
            const QString title = pickLocalizedText(contact.label, language);
            QString subtitle = contact.display;
            // Hours follow the display text after a dot, so "A" with hours "B" reads "A · B". With
            // neither, the tile gets no subtitle at all instead of an empty one.
            if (contact.hours) {
                subtitle += QStringLiteral(" · ") + pickLocalizedText(*contact.hours, language);
            }
            // The position makes the key unique within the list even if two contacts share a title
            // or method. The close button's focus key is derived from it, as in "contact_0_close".
            const QString modalKey = QStringLiteral("contact_%1").arg(i);
            const QString url = contact.url;
            // The title and address are captured as copies, because the contact itself is only a
            // reference into the list.
            rows.append({.focusKey = rowKey(int(i)),
                         .title = title,
                         .subtitle = subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle),
                         .icon = contactIcon(contact.method),
                         .onSelect =
                             [self, modalKey, title, url] {
                                 if (self) {
                                     startDetached(showOpenOnPhone(self, modalKey, title, url));
                                 }
                             },
                         .chevron = true});
        }
        addLinkedRows(column, rows);
        column->addWidget(
            new StyledLabel(translate(u"help.contact_qr_note"), [](const QWidget* w) { return captionTextStyle(w); }));
    }
    column->addStretch(1);
    fillWithFrame(this,
                  {.title = translate(u"help.contact"), .subtitle = translate(u"help.billing_note"), .body = body});
}

// ---- the text page

TextPage::TextPage(QString title, QString text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TextPage"));
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    auto* label = new StyledLabel(text, [](const QWidget* w) { return headingTextStyle(w); });
    label->setObjectName(QStringLiteral("text_page_text"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    // The space under the text's end, sized for the window.
    m_end = new QWidget();
    layout->addWidget(m_end);
    layout->addStretch(1);
    auto* area = new ScrollingTextArea(QStringLiteral("text-page"), content,
                                       [](const ScrollingTextArea* a, bool) { return viewSizeOf(a).height() * 0.3; });
    area->setAutofocus(true);
    // scrollController() casts this member back without a check, so it must always hold the
    // ScrollingTextArea made here.
    m_area = area;
    layout->setContentsMargins(0, 0, 16, 0);
    fillWithFrame(this, {.title = std::move(title), .body = area});
}

void TextPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scale can change with the window, so the space at the end is set on each resize: 30
    // units become 45 pixels at scale 1.5. The constructor creates m_end, so it exists by the
    // first resize event.
    m_end->setFixedHeight(int(std::round(30 * uiScaleOf(this))));
}

ScrollController* TextPage::scrollController() const {
    return static_cast<ScrollingTextArea*>(m_area)->scrollController();
}

// ---- opening

QCoro::Task<> openLegalList(QWidget* from, AppContent content) {
    co_await pushSettingsPage(from, new LegalList(std::move(content)), QStringLiteral("LegalList"));
}

QCoro::Task<> openContactList(QWidget* from, AppContent content) {
    co_await pushSettingsPage(from, new ContactList(std::move(content)), QStringLiteral("ContactList"));
}

QCoro::Task<> openTextPage(QWidget* from, QString title, QString text) {
    co_await pushSettingsPage(from, new TextPage(std::move(title), std::move(text)), QStringLiteral("TextPage"));
}

// An address wins over a text: a document with both is shown as a QR code and its text is not
// used. A document with neither opens nothing, and the coroutine simply ends.
QCoro::Task<> openPolicy(QWidget* from, PolicyDocument document) {
    const QString language = uiLanguage();
    const QString title = pickLocalizedText(document.title, language);
    if (document.url) {
        co_await showOpenOnPhone(from, QStringLiteral("policy_") + document.key, title, *document.url);
    } else if (document.text) {
        co_await openTextPage(from, title, pickLocalizedText(*document.text, language));
    }
}

QCoro::Task<> showOpenOnPhone(QWidget* from, QString modalKey, QString title, QString address) {
    // The callers start this detached, so the page may have left the screen by now; then no dialog
    // is queued.
    if (!from || !isMountedWidget(from)) {
        co_return;
    }
    const QString closeKey = modalKey + QStringLiteral("_close");
    // The builder captures copies and nothing from the page, so it does not matter when the modal
    // queue gets round to calling it.
    auto builder = [title, address, closeKey](ModalClose close) -> QWidget* {
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // With 18 units of margin on each side, the 300 unit code makes a tile of 336 units.
        auto* tile = new QrTile(address, 300, 18);
        column->addWidget(tile, 0, Qt::AlignHCenter);
        // Written out for reading or copying; never a link the app would open.
        auto* written = new StyledLabel(address, [](const QWidget* w) { return bodyTextStyle(w); });
        written->setObjectName(QStringLiteral("open_on_phone_address"));
        written->setAlignment(Qt::AlignHCenter);
        written->setTextInteractionFlags(Qt::TextSelectableByMouse);
        written->setOpenExternalLinks(false);
        column->addSpacing(int(std::round(18 * uiScaleOf(content))));
        column->addWidget(written);
        // Takes the initial focus, and closes through the same call as the back action below, so
        // both ways out end the dialog with the same result.
        auto* button = new FocusButton({.focusKey = closeKey,
                                        .label = translate(u"common.close"),
                                        .action = [close] { return runNow([close] { dismissWithNull(close); }); },
                                        .tone = KvTone::primary,
                                        .autofocus = true,
                                        .expand = true});
        return new DialogFrame({.title = title,
                                .message = translate(u"about.open_on_phone"),
                                .content = content,
                                .buttons = {button},
                                .backAction = [close] { dismissWithNull(close); }});
    };
    co_await showQueuedModal(from, builder, modalKey);
}

} // namespace kvio

#include "moc_legal_pages.cpp"
