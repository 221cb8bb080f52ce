/*
 * Builds the help hub: focusable entries, a support card with a QR code and the device's MAC, and
 * a footer with the version. rebuild() makes the arrangement anew from the session; the
 * constructor, appearance, identity and content changes run it, and so does bodyResized() when the
 * height matters. buildSupportCard() and buildFooter() also fill the members behind the accessors,
 * which therefore describe the latest build. Selecting an entry passes its key to openHelpEntry(),
 * which makes the matching page and pushes it, and the same keys carry the focus across a rebuild.
 */
#include "screens/settings/help_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "identity/device_identity_manager.h"
#include "screens/settings/about_texts.h"
#include "screens/settings/faq_page.h"
#include "screens/settings/help_pages.h"
#include "screens/settings/identity_diagnostics_page.h"
#include "screens/settings/settings_labels.h"
#include "service/app_content_store.h"
#include "session/service_session.h"
#include "signin/qr_code_image.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_reveal.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {

// The word for the running system in the version line.
const QString kPlatform = QStringLiteral("Linux");

// The QR code on its white tile with curved corners.
class QrTile : public QWidget {
public:
    // Takes a finished code image and rounds the side up, so a fractional size such as 187.5 gives
    // a tile of 188 pixels and the image rendered for that side still fits.
    QrTile(QImage image, double side, QWidget* parent = nullptr) : QWidget(parent), m_image(std::move(image)) {
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
        setObjectName(QStringLiteral("help_qr"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The corner radius follows the tile: a tile 250 pixels wide gets 15 pixel corners.
        const double r = width() * 0.06;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), r, r);
        // Drawn unscaled: whole pixels per module, so a camera reads it crisply.
        p.drawImage(QPointF((width() - m_image.width()) / 2.0, (height() - m_image.height()) / 2.0), m_image);
    }

private:
    QImage m_image;
};

// A small padlock beside the note on passwords.
class LockIcon : public QWidget {
public:
    explicit LockIcon(double side, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width();
        const QColor color = palette::kTextCaption;
        p.setPen(QPen(color, std::max(1.5, w * 0.1)));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
        // ellipse. Its box starts at 0.08 and is 0.5 high, which puts the middle at 0.33; the two
        // lines start there and run down to 0.45, the top edge of the lock's body.
        p.drawArc(QRectF(w * 0.28, w * 0.08, w * 0.44, w * 0.5), 0, 180 * 16);
        p.drawLine(QPointF(w * 0.28, w * 0.33), QPointF(w * 0.28, w * 0.45));
        p.drawLine(QPointF(w * 0.72, w * 0.33), QPointF(w * 0.72, w * 0.45));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(w * 0.16, w * 0.45, w * 0.68, w * 0.48), w * 0.08, w * 0.08);
    }
};

// Adding the children to the layout makes the box their parent, so whoever takes the box takes
// them too. The box itself has no parent yet, and the caller must place or delete it.
QWidget* columnOf(const QList<QWidget*>& children, int spacing) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* child : children) {
        column->addWidget(child);
    }
    return box;
}

} // namespace

// The keys do several jobs: focus name of the tile, selector in openHelpEntry() and, without the
// prefix, the end of the route. The "help_" prefix has to stay, because openHelpEntry() cuts five
// characters and rebuild() tests for it before restoring the focus.
QList<HelpEntry> helpEntries(bool hasIdentityManager) {
    QList<HelpEntry> entries = {
        {QStringLiteral("help_check"), KitIcon::refresh, translate(u"help.connection"), translate(u"help.connection_sub")},
        {QStringLiteral("help_report"), KitIcon::error, translate(u"help.report"), translate(u"help.report_sub")},
        {QStringLiteral("help_faq"), KitIcon::help, translate(u"help.faq"), translate(u"help.faq_sub")},
        {QStringLiteral("help_contact"), KitIcon::info, translate(u"help.contact"), translate(u"help.contact_sub")},
    };
    if (hasIdentityManager) {
        entries.append({QStringLiteral("help_identity"), KitIcon::settings, translate(u"help.identity"),
                        translate(u"help.identity_sub")});
    }
    return entries;
}

QString helpVersionLine() {
    return translate(u"help.version_line", {{QStringLiteral("v"), buildSummaryText()},
                                            {QStringLiteral("platform"), kPlatform}});
}

HelpScreen::HelpScreen(HelpScreenArgs args, ServiceSession* session, QWidget* parent)
    : RebuildingPage(parent), m_args(args), m_session(session) {
    setObjectName(QStringLiteral("HelpScreen"));
    auto* body = new QWidget();
    setFrame(new ScreenFrame({.title = translate(u"help.title"), .subtitle = translate(u"help.sub"), .body = body}),
             body);
    // The frame outlives a rebuild, so its texts are translated again here; the arrangement inside
    // it gets its texts from rebuild().
    onAppearanceChanged(this, [this] {
        frame()->setTitle(translate(u"help.title"));
        frame()->setSubtitle(translate(u"help.sub"));
        rebuild();
    });
    if (m_session) {
        connect(m_session, &ServiceSession::identityChanged, this, [this] { rebuild(); });
        if (AppContentStore* store = m_session->appContent()) {
            // Connected before the refresh below starts, so that a change the refresh brings about
            // at once is not missed. A change that arrives while the screen is not mounted builds
            // nothing here; the next rebuild() reads the store's value anyway.
            connect(store, &AppContentStore::valueChanged, this, [this] {
                if (!m_closed && isMountedWidget(this)) {
                    rebuild();
                }
            });
            // The store decides whether a request is due.
            startQuietly(store->refreshAppContent(), QStringLiteral("Help: content refresh"));
        }
    }
    rebuild();
}

HelpScreen::~HelpScreen() {
    // The connections made with this object as context last until the QObject base is destroyed.
    // The flag makes rebuild() return at once if a signal arrives during the teardown.
    m_closed = true;
}

QStringList HelpScreen::entryKeys() const {
    QStringList keys;
    // Uses the same condition as rebuild(), so the keys match the tiles as long as the identity
    // manager has not come or gone since the last build.
    for (const HelpEntry& entry : helpEntries(m_session && m_session->identityManager())) {
        keys << entry.key;
    }
    return keys;
}

QString HelpScreen::versionText() const {
    return m_version ? m_version->text() : QString();
}

void HelpScreen::bodyResized() {
    // The card's QR code is sized for the room beside the entries.
    if (body()->height() != m_builtBodyHeight && !isCompactLayout(this) && !isShortScreen(this)) {
        rebuild();
    }
}

// The key is taken by value because the coroutine can outlive the caller's string. An unknown key
// leaves the page null and nothing is pushed.
QCoro::Task<> HelpScreen::openHelpEntry(QString key) {
    QWidget* page = nullptr;
    if (key == u"help_check") {
        page = buildConnectionCheckPage(m_session, m_args.line, m_args.catalog);
    } else if (key == u"help_report") {
        page = buildReportFormPage(m_session, m_args.catalog);
    } else if (key == u"help_faq") {
        // The FAQ gets the content of the last build, not a newer value from the store, so it
        // agrees with the card on screen.
        page = new FaqPage(
            {.content = m_content, .line = m_args.line, .catalog = m_args.catalog, .session = m_session});
    } else if (key == u"help_contact") {
        page = buildContactListPage(m_content);
    } else if (key == u"help_identity") {
        page = new IdentityDiagnosticsPage(m_session ? m_session->identityManager() : nullptr);
    }
    if (page) {
        // Cutting the five characters of "help_" turns "help_faq" into the route "/help/faq".
        co_await pushSettingsPage(this, page, QStringLiteral("/help/") + key.mid(5));
    }
}

QWidget* HelpScreen::buildEntryList(const QList<HelpEntry>& entries) {
    const double s = uiScaleOf(this);
    QList<QWidget*> rows;
    const int n = int(entries.size());
    for (int i = 0; i < n; ++i) {
        const HelpEntry& entry = entries.at(i);
        // The neighbours are clamped to the list, so the ends point at themselves: with four
        // entries, the first has itself above and the fourth has index min(3, 4) = 3, itself,
        // below.
        const QString up = entries.at(std::max(0, i - 1)).key;
        const QString down = entries.at(std::min(n - 1, i + 1)).key;
        rows << new MenuTile({.focusKey = entry.key,
                              .title = entry.title,
                              .subtitle = entry.subtitle,
                              .icon = entry.icon,
                              .onSelect = [this, key = entry.key] { startDetached(openHelpEntry(key)); },
                              .up = up,
                              .down = down,
                              .left = entry.key,
                              .right = entry.key,
                              .autofocus = i == 0,
                              .chevron = true});
    }
    QWidget* list = columnOf(rows, int(12 * s));
    // The cast relies on columnOf() giving its box a QVBoxLayout. The stretch takes up spare
    // height so that the tiles stay together at the top.
    static_cast<QVBoxLayout*>(list->layout())->addStretch(1);
    return list;
}

// Besides returning the card, this sets m_qr, m_host and m_mac. It keeps no pointer to a widget it
// creates, which lets rebuild() make a trial card, measure it and delete it.
QWidget* HelpScreen::buildSupportCard(double qrSide) {
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    QList<QWidget*> parts;
    parts << styledLabel(translate(u"help.phone_title"), titleTextStyle(view).withWeight(QFont::Bold));
    const std::optional<QString>& url = m_content.helpPageUrl;
    parts << styledLabel(translate(url ? u"help.phone_sub" : u"help.no_page"), bodyTextStyle(view));
    // Cleared first, so that a help page that has gone from the content leaves no old code or host
    // behind for the accessors.
    m_qr = QImage();
    m_host.clear();
    if (url) {
        // Outside addresses are never opened here: the phone scans them.
        m_qr = renderQrCode(*url, int(qrSide), QrCorrection::low);
        // If no code could be rendered at this size, the tile is left out, while the host and the
        // caption below are still added.
        if (!m_qr.isNull()) {
            auto* holder = new QWidget();
            auto* row = new QHBoxLayout(holder);
            row->setContentsMargins(0, int(8 * s), 0, 0);
            row->addWidget(new QrTile(m_qr, qrSide));
            row->addStretch(1);
            parts << holder;
        }
        const QUrl parsed(*url);
        // An address without a host part, such as a bare word, adds no host line and leaves m_host
        // empty.
        if (parsed.isValid() && !parsed.host().isEmpty()) {
            m_host = parsed.host();
            parts << styledLabel(m_host, titleTextStyle(view).withSize(scaled(view, 36)).withColor(palette::kAccent));
        }
        parts << styledLabel(translate(u"help.scan_support"), captionTextStyle(view));
    }
    parts << dividerLine();

    // The conditional yields a temporary optional, and binding it to this const reference keeps it
    // alive until the function ends.
    const std::optional<DeviceIdentity>& identity = m_session ? m_session->identity() : std::nullopt;
    // A missing session, a missing identity, an absent MAC and an empty one all end in the same
    // "unknown" text, so m_mac holds what the label shows and is not necessarily an address.
    m_mac = identity && identity->virtualMac && !identity->virtualMac->isEmpty() ? *identity->virtualMac
                                                                                 : translate(u"common.unknown");
    auto* macRow = new QWidget();
    auto* macLayout = new QHBoxLayout(macRow);
    macLayout->setContentsMargins(0, 0, 0, 0);
    macLayout->setSpacing(int(16 * s));
    macLayout->addWidget(styledLabel(translate(u"login.device_mac"), bodyTextStyle(view), false));
    QLabel* mac = styledLabel(m_mac, headingTextStyle(view).withWeight(QFont::DemiBold), false);
    mac->setObjectName(QStringLiteral("help_mac"));
    macLayout->addWidget(mac, 1, Qt::AlignRight);
    parts << macRow;

    auto* lockRow = new QWidget();
    auto* lockLayout = new QHBoxLayout(lockRow);
    lockLayout->setContentsMargins(0, 0, 0, 0);
    lockLayout->setSpacing(int(10 * s));
    lockLayout->addWidget(new LockIcon(24 * s), 0, Qt::AlignTop);
    lockLayout->addWidget(styledLabel(translate(u"help.no_passwords"), captionTextStyle(view)), 1);
    parts << lockRow;
    return new CardPanel(columnOf(parts, int(14 * s)));
}

QWidget* HelpScreen::buildFooter() {
    const QSizeF view = viewSizeOf(this);
    // Points into the current arrangement, so it has to be set again at each build; versionText()
    // reads the label through it.
    m_version = styledLabel(helpVersionLine(), captionTextStyle(view));
    m_version->setObjectName(QStringLiteral("help_version"));
    return columnOf({m_version, styledLabel(translate(u"help.billing_note"), captionTextStyle(view))},
                    int(4 * uiScaleOf(view)));
}

// The order matters: the height and the focused key are read before the new arrangement is begun,
// the content is fetched before the entries and card that use it, and the focus is set after the
// arrangement has been placed.
void HelpScreen::rebuild() {
    if (m_closed) {
        return;
    }
    m_builtBodyHeight = body()->height();
    const QString focused = focusedTileKey();
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    const bool hasManager = m_session && m_session->identityManager();
    // Without a store the content of the previous build stays in use, which is the default content
    // at first.
    if (m_session && m_session->appContent()) {
        m_content = m_session->appContent()->value();
    }
    auto* outer = new QVBoxLayout(freshArrangement());
    outer->setContentsMargins(0, 0, 0, 0);
    const QList<HelpEntry> entries = helpEntries(hasManager);
    const int gap = int(32 * s);
    double qrSide = 250 * s;

    if (isShortScreen(view) || isCompactLayout(view)) {
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, int(16 * s));
        column->setSpacing(gap);
        // Short is tested before compact, so a view that is both gets the entries and the card
        // side by side, at 7 to 5, instead of stacked. Either way the footer scrolls along with
        // them.
        if (isShortScreen(view)) {
            auto* row = new QHBoxLayout();
            row->setSpacing(gap);
            row->addWidget(buildEntryList(entries), 7, Qt::AlignTop);
            row->addWidget(buildSupportCard(qrSide), 5, Qt::AlignTop);
            column->addLayout(row);
        } else {
            column->addWidget(buildEntryList(entries));
            column->addWidget(buildSupportCard(qrSide));
        }
        column->addWidget(buildFooter());
        column->addStretch(1);
        outer->addWidget(plainScrollArea(content));
    } else {
        // The card shrinks (never grows) to the room beside the entries: its QR code gives way.
        const double room = body()->height() - 90 * s;
        // A trial card at full size tells how high the texts and the code come out together. It
        // was never given a parent, so it must be deleted by hand.
        QWidget* probe = buildSupportCard(qrSide);
        const double natural = probe->sizeHint().height();
        delete probe;
        // With a scale of 1, a body of 600 leaves 510; a card of 560 is 50 too high, so the code
        // goes from 250 to 200. An excess of 200 would give 50, and the floor makes that 100.
        // Before the first layout the room may not be positive, and the full size is kept until
        // bodyResized() builds again.
        if (room > 0 && natural > room) {
            qrSide = std::max(100 * s, qrSide - (natural - room));
        }
        auto* row = new QHBoxLayout();
        row->setSpacing(gap);
        auto* list = plainScrollArea(buildEntryList(entries));
        list->setObjectName(QStringLiteral("help_list"));
        row->addWidget(list, 7);
        auto* cardColumn = new QVBoxLayout();
        // Built after the trial card, so the code left in m_qr is the one in the final size.
        cardColumn->addWidget(buildSupportCard(qrSide));
        cardColumn->addStretch(1);
        row->addLayout(cardColumn, 5);
        outer->addLayout(row, 1);
        outer->addSpacing(int(16 * s));
        outer->addWidget(buildFooter());
    }
    placeArrangement();
    // Each build makes new tiles, so the focus is found again by key. A key without the prefix
    // belongs to something else, and its focus is not touched.
    if (focused.startsWith(QStringLiteral("help_"))) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_help_screen.cpp"
