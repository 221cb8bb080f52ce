/*
 * Shows the playlists screen and passes the user's input to PlaylistsScreenState, which holds the
 * data and carries out the actions. The constructor creates the state first, then the buttons, the
 * list area and the page, and ends with a first rebuild; being shown starts the state's setUp.
 * From then on the state's changed signal drives rebuild, which picks the loading, empty or list
 * view and binds the playlists to reusable rows. Selecting a row or a button calls back into the
 * state through guarded pointers. Focus moves between widgets by key strings, which rebuildRows
 * links anew on each pass.
 */
#include "lines/playlists_screen.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/playlist_display.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlists_dialogs.h"
#include "lines/playlists_routes.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kvio {

namespace {
// The first three colours mark where a playlist came from. kSyncOrange colours the warning lines
// of a row, the login ones as well as the sync one.
const QColor kResellerBlue{0x40, 0xC4, 0xFF};
const QColor kPhoneTeal{0x64, 0xFF, 0xDA};
const QColor kSupportGreen{0xB2, 0xFF, 0x59};
const QColor kSyncOrange{0xFF, 0xAB, 0x40};

struct RowBadge {
    QString text;
    QColor color;
};

// The order here is the order on screen, and since painting stops at the first badge that does not
// fit, earlier badges survive on a narrow row. An active, phone-paired playlist whose type is not
// xtream gets active, phone and M3U, in that order.
QList<RowBadge> rowBadges(const Playlist& p, bool active) {
    QList<RowBadge> badges;
    QColor dim = palette::kWhite;
    dim.setAlphaF(0.38);
    if (active) {
        badges.push_back({translate(u"pl.badge_active"), palette::kAccent});
    }
    if (p.managedByReseller) {
        badges.push_back({translate(u"pl.badge_reseller"), kResellerBlue});
    }
    if (p.source == PlaylistSource::webPairing) {
        badges.push_back({translate(u"pl.badge_phone"), kPhoneTeal});
    }
    if (p.source == PlaylistSource::support) {
        badges.push_back({translate(u"pl.badge_support"), kSupportGreen});
    }
    if (p.kestrivio) {
        badges.push_back({QStringLiteral("KESTRIVIO"), palette::kAccent});
    }
    if (p.type != QLatin1String("xtream")) {
        badges.push_back({translate(u"pl.badge_m3u"), dim});
    }
    return badges;
}

// The accent-coloured progress circle of the first load.
class LoadingIndicator : public QWidget {
public:
    explicit LoadingIndicator(QWidget* parent = nullptr) : QWidget(parent) {
        m_spin.setStartValue(0.0);
        m_spin.setEndValue(1.0);
        m_spin.setDuration(900);
        m_spin.setLoopCount(-1);
        QObject::connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_angle = v.toDouble();
            update();
        });
    }

protected:
    // The animation loops without end, so it is tied to visibility: a hidden indicator causes no
    // repaints.
    void showEvent(QShowEvent*) override { m_spin.start(); }
    void hideEvent(QHideEvent*) override { m_spin.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double size = 44 * uiScaleOf(this);
        const QRectF box(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
        p.setPen(QPen(palette::kAccent, std::max(2.0, size / 10), Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so the
        // minus sign makes the circle turn clockwise. At m_angle 0.25 the start is -1440, which is
        // -90 degrees or six o'clock; the arc covers three quarters of the circle.
        p.drawArc(box, int(-m_angle * 360 * 16), 270 * 16);
    }

private:
    QVariantAnimation m_spin;
    double m_angle = 0;
};
} // namespace

// One playlist: icon, name with badges, origin line, sync note, busy spinner.
class PlaylistRow : public FocusTile {
public:
    // A row starts without a focus key or a playlist; bind supplies both, and may do so again
    // later for a different playlist.
    PlaylistRow(QWidget* parent) : FocusTile(QString(), parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        m_focusAnimation.setDuration(120);
        QObject::connect(&m_focusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_focus = v.toDouble();
            update();
        });
        m_spin.setStartValue(0.0);
        m_spin.setEndValue(1.0);
        m_spin.setDuration(900);
        m_spin.setLoopCount(-1);
        QObject::connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_angle = v.toDouble();
            update();
        });
    }

    // Makes the row show another playlist or a new state of the same one. The position counts from
    // 1 and goes into the display name. The focus key follows the playlist, so neighbours linked
    // by key must be set again after the list changes.
    void bind(const Playlist& playlist, int position, bool active, bool busy) {
        m_playlist = playlist;
        m_name = playlistDisplayName(playlist, position);
        m_origin = playlistOriginLine(playlist);
        m_active = active;
        m_busy = busy;
        m_badges = rowBadges(playlist, active);
        setFocusKey(playlistRowKey(playlist.localId));
        setAccessibleName(m_name);
        setProperty("badges", badgeTexts());
        // A spinner that is already turning is left alone, since starting it again on each rebuild
        // would make it jump back to its first angle.
        if (busy && m_spin.state() != QAbstractAnimation::Running) {
            m_spin.start();
        } else if (!busy) {
            m_spin.stop();
        }
        // The origin text, the notes and the busy state all affect the height, so the layout has
        // to ask for it again.
        updateGeometry();
        update();
    }
    const Playlist& playlist() const { return m_playlist; }
    QString displayName() const { return m_name; }
    QStringList badgeTexts() const {
        QStringList out;
        for (const auto& b : m_badges) {
            out << b.text;
        }
        return out;
    }
    bool isBusy() const { return m_busy; }
    // The warning lines under the origin.
    QStringList notes() const {
        // Gives at most two lines, login before sync. heightForWidth reserves one line of height
        // for each and paintTile draws them in this order, so both must keep using this list.
        QStringList out;
        if (m_playlist.needsLogin) {
            // A line the user cannot change comes back only from whoever set it up.
            out << translate(playlistTakesLogin(m_playlist) ? u"pl.needs_login" : u"pl.login_missing");
        }
        if (m_playlist.syncError) {
            out << translate(u"pl.not_synced_account");
        }
        return out;
    }

    QSize sizeHint() const override {
        const Metrics m = metrics();
        return {int(800 * m.s), heightForWidth(int(800 * m.s))};
    }
    bool hasHeightForWidth() const override { return true; }
    // Must mirror the geometry of paintTile, or text is cut off or leaves a gap. At scale 1 on a
    // normal screen, pad is 20 and icon 44, so a row 800 wide leaves 800 - 8 - 40 - 44 - 20 = 688
    // for text, and 644 when busy. The 8 is the 4 pixel margin on both sides.
    int heightForWidth(int width) const override {
        const Metrics m = metrics();
        const double textWidth = std::max(40.0, width - 8 - 2 * m.pad - m.icon - m.pad - (m_busy ? m.icon : 0));
        double h = 8 + m.pad * 2 + m.nameSize * 1.35 + m.gap + styledTextHeight(m_origin, originStyle(m), textWidth, 2);
        h += notes().size() * (m.gap + m.originSize * 1.35);
        return int(std::ceil(h));
    }

protected:
    struct Metrics {
        double s, pad, icon, nameSize, originSize, badgeSize, gap, radius;
    };
    // Computed afresh on each call, so a changed window size takes effect without any cached
    // values. The lower limits keep small windows usable: at scale 0.4 on a short screen the icon
    // would be 44 * 0.4 * 0.8 = 14, and is raised to 26.
    Metrics metrics() const {
        const double s = uiScaleOf(this);
        const bool small = isShortScreen(this);
        const double factor = small ? 0.8 : 1.0;
        // Text stays readable on small windows, like the page's buttons.
        return {s,
                std::max(10.0, 20 * s * factor),
                std::max(26.0, 44 * s * factor),
                std::max(16.0, scaled(this, 26) * factor),
                std::max(13.0, scaled(this, 20) * factor),
                std::max(10.0, scaled(this, 15) * factor),
                std::max(4.0, 6 * s),
                std::max(10.0, 16 * s)};
    }

    KvTextStyle originStyle(const Metrics& m) const {
        QColor color = palette::kWhite;
        color.setAlphaF(0.6);
        return bodyTextStyle(this).withSize(m.originSize).withColor(color);
    }

    // The fade starts from the present m_focus and not from 0 or 1, so focus that leaves halfway
    // through fades back without a jump. The duration is asked for each time because it depends on
    // the reduced motion setting.
    void focusedChanged(bool focused) override {
        m_focusAnimation.stop();
        m_focusAnimation.setStartValue(m_focus);
        m_focusAnimation.setEndValue(focused ? 1.0 : 0.0);
        m_focusAnimation.setDuration(int(reducedMotionDuration(std::chrono::milliseconds(120)).count()));
        m_focusAnimation.start();
    }

    void paintTile(QPainter& p, bool showFocus) override {
        const Metrics m = metrics();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        // Without a visible focus the tile takes its resting colour at once, whatever value the
        // fade has reached.
        const double t = showFocus ? m_focus : 0.0;
        PanelCardDecoration d = panelCardDecoration(showFocus, false, m.radius);
        d.fill = mixColors(QColor(0x16, 0x20, 0x2A), QColor(0x1E, 0x2B, 0x38), t);
        paintPanelCard(p, box, d);

        const QRectF inner = box.adjusted(m.pad, m.pad, -m.pad, -m.pad);
        QColor iconColor = m_active ? palette::kAccent : palette::kWhite;
        if (!m_active) {
            iconColor.setAlphaF(0.54);
        }
        // Centres the icon on the name line, then lowers it by 15 percent of its size. For a name
        // size of 26 and an icon of 44 that is (35.1 - 44) / 2 + 6.6, about 2 below the inner top.
        const QRectF iconBox(inner.left(), inner.top() + (m.nameSize * 1.35 - m.icon) / 2 + m.icon * 0.15, m.icon,
                             m.icon);
        drawPlaylistIcon(p, iconBox, iconColor);

        double x = iconBox.right() + m.pad;
        // A busy row gives up a strip as wide as the icon on the right, so the text does not run
        // under the spinner.
        const double right = inner.right() - (m_busy ? m.icon : 0);
        const KvTextStyle nameStyle =
            headingTextStyle(this).withSize(m.nameSize).withWeight(QFont::DemiBold).withColor(palette::kWhite);
        const QFont badgeFont = kitFont(m.badgeSize, QFont::Bold);
        double badgesWidth = 0;
        for (const auto& b : m_badges) {
            badgesWidth += textWidth(b.text, badgeFont) + 16 * m.s + 8 * m.s;
        }
        const double nameLine = m.nameSize * 1.35;
        // Badges are measured first and the name takes what they leave, so a long name gives way
        // to them. With 688 free and 168 set aside for badges, the name gets at most 520; the
        // lower limit keeps part of it visible even when badges would use up the line.
        const double nameWidth =
            std::max(40.0 * m.s, std::min(textWidth(m_name, nameStyle.font) + 2, right - x - badgesWidth));
        drawStyledText(p, QRectF(x, inner.top(), nameWidth, nameLine), m_name, nameStyle,
                       Qt::AlignLeft | Qt::AlignVCenter);
        double bx = x + nameWidth + 10 * m.s;
        for (const auto& b : m_badges) {
            const double w = textWidth(b.text, badgeFont) + 16 * m.s;
            const double h = m.badgeSize * 1.6;
            // The first badge that would cross the right edge ends the loop, so it and those after
            // it are left out whole instead of being clipped.
            if (bx + w > right) {
                break;
            }
            const QRectF pill(bx, inner.top() + (nameLine - h) / 2, w, h);
            QColor back = b.color;
            // The pill takes 15 percent of the text colour's own opacity, so the dim M3U badge at
            // 0.38 gets a background of about 0.06.
            back.setAlphaF(0.15 * b.color.alphaF());
            p.setPen(Qt::NoPen);
            p.setBrush(back);
            p.drawRoundedRect(pill, 6 * m.s, 6 * m.s);
            p.setFont(badgeFont);
            p.setPen(b.color);
            p.drawText(pill, Qt::AlignCenter, b.text);
            bx += w + 8 * m.s;
        }
        double y = inner.top() + nameLine + m.gap;
        const KvTextStyle origin = originStyle(m);
        // The two-line limit and the width are the same as in heightForWidth, so the drawn text
        // matches the height reserved for it.
        const double originHeight = styledTextHeight(m_origin, origin, right - x, 2);
        drawStyledText(p, QRectF(x, y, right - x, originHeight), m_origin, origin, Qt::AlignLeft | Qt::AlignTop, 2);
        y += originHeight + m.gap;
        for (const QString& note : notes()) {
            drawStyledText(p, QRectF(x, y, right - x, m.originSize * 1.35), note, origin.withColor(kSyncOrange),
                           Qt::AlignLeft | Qt::AlignTop);
            y += m.gap + m.originSize * 1.35;
        }
        if (m_busy) {
            const double size = m.icon * 0.6;
            const QRectF spin(inner.right() - size, box.center().y() - size / 2, size, size);
            p.setPen(QPen(palette::kAccent, std::max(2.0, size / 9), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(spin, int(-m_angle * 360 * 16), 270 * 16);
        }
    }

private:
    // A list with a play mark: the sign of a playlist.
    static void drawPlaylistIcon(QPainter& p, const QRectF& box, const QColor& color) {
        // The pen and brush change below, so the painter is saved and restored for the caller.
        p.save();
        const double w = box.width();
        p.setPen(QPen(color, std::max(1.5, w / 11), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            const double y = box.top() + w * (0.22 + i * 0.24);
            // The lines lie at 22, 46 and 70 percent of the box. The last one ends at 45 percent
            // to leave room for the play mark, which begins at 60 percent.
            p.drawLine(QPointF(box.left() + w * 0.08, y), QPointF(box.left() + w * (i == 2 ? 0.45 : 0.62), y));
        }
        QPolygonF play;
        play << QPointF(box.left() + w * 0.6, box.top() + w * 0.6)
             << QPointF(box.left() + w * 0.6, box.top() + w * 0.92)
             << QPointF(box.left() + w * 0.9, box.top() + w * 0.76);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPolygon(play);
        p.restore();
    }

    Playlist m_playlist;
    QString m_name;
    QString m_origin;
    bool m_active = false;
    bool m_busy = false;
    QList<RowBadge> m_badges;
    // How far the focus colour has faded in, from 0 to 1; also the starting point of the next
    // fade.
    double m_focus = 0;
    // A fraction of one full turn, not degrees; painting multiplies it by 360.
    double m_angle = 0;
    QVariantAnimation m_focusAnimation;
    QVariantAnimation m_spin;
};

PlaylistsScreen::PlaylistsScreen(bool openedFromMenu, PlaylistScreenServices services, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<PlaylistsScreenState>(openedFromMenu, std::move(services), this,
                                                                      playlistsScreenDialogs(this))) {
    // rebuild uses m_page and the list widgets, which are created further down, so the state must
    // not emit changed before the constructor reaches its own rebuild call.
    connect(m_state.get(), &PlaylistsScreenState::changed, this, &PlaylistsScreen::rebuild);
    // Child widgets are destroyed by the QWidget base after m_state is already gone, so their
    // actions hold a QPointer and do nothing once it is null.
    QPointer<PlaylistsScreenState> state = m_state.get();
    auto back = [state] {
        if (state) {
            state->handlePlaylistsBack();
        }
    };
    auto* backButton =
        new PanelBackButton({.focusKey = QStringLiteral("btn_pl_back"),
                             .action = back,
                             .rightKey = serviceOn() ? std::optional(QStringLiteral("btn_pl_sync")) : std::nullopt,
                             .downKey = QStringLiteral("btn_pl_add")});
    // Without the service there is no sync button: the back button then gets no right neighbour,
    // and rebuild has to test m_syncButton before using it.
    if (serviceOn()) {
        m_syncButton = new PanelButton({.key = QStringLiteral("btn_pl_sync"),
                                        .label = translate(u"pl.sync"),
                                        .icon = KitIcon::navigate,
                                        .action = stateAction(&PlaylistsScreenState::syncPlaylistsFromScreen),
                                        .up = QStringLiteral("btn_pl_back"),
                                        .left = QStringLiteral("btn_pl_device")});
    }

    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(16);
    column->addWidget(buildButtons(body));
    buildList(body, column);

    m_page = new PanelPage({.title = translate(u"nav.my_playlists"),
                            .subtitle = subtitleText(),
                            .body = body,
                            .trailing = m_syncButton,
                            .backButton = backButton});
    auto* frame = new PanelPageFrame(m_page, [back] {
        back();
        return true;
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    rebuild();
}

PlaylistsScreen::~PlaylistsScreen() {
    // Closes the state while the screen's members and child widgets still exist; the unique
    // pointer frees it afterwards.
    m_state->close();
}

bool PlaylistsScreen::serviceOn() const {
    return m_state->serviceOn();
}

QString PlaylistsScreen::subtitleText() const {
    return m_state->subtitleText();
}

void PlaylistsScreen::handlePlaylistsBack() {
    m_state->handlePlaylistsBack();
}

template <typename... Args>
AsyncAction PlaylistsScreen::stateAction(QCoro::Task<> (PlaylistsScreenState::*member)(Args...), Args... args) {
    // Binds a coroutine method of the state and copies of its arguments into a button action. The
    // captures live in the lambda object and not in the coroutine's frame, so they are read before
    // the wait and must not be used after it.
    QPointer<PlaylistsScreenState> state = m_state.get();
    return [state, member, args...]() -> QCoro::Task<> {
        if (state) {
            co_await (state.data()->*member)(args...);
        }
    };
}

// The buttons form a horizontal focus chain: add, qr, device, then sync in the page header. Their
// down keys are missing here because they depend on the first playlist row; rebuildRows sets them.
QWidget* PlaylistsScreen::buildButtons(QWidget* body) {
    const bool on = serviceOn();
    auto* buttons = new PanelWrapRow(body);
    buttons->add(new PanelButton({.key = QStringLiteral("btn_pl_add"),
                                  .label = translate(u"pl.add"),
                                  .icon = KitIcon::select,
                                  .action = stateAction(&PlaylistsScreenState::addPlaylist),
                                  .primary = true,
                                  .up = QStringLiteral("btn_pl_back"),
                                  .right = on ? std::optional(QStringLiteral("btn_pl_qr")) : std::nullopt,
                                  .autofocus = true}));
    if (!on) {
        return buttons;
    }
    buttons->add(
        new PanelButton({.key = QStringLiteral("btn_pl_qr"),
                         .label = translate(u"pl.scan_send"),
                         .icon = KitIcon::navigate,
                         .action = stateAction(&PlaylistsScreenState::openSideRoute,
                                               QString(playlist_routes::kPhonePairing), QStringLiteral("btn_pl_qr")),
                         .up = QStringLiteral("btn_pl_back"),
                         .left = QStringLiteral("btn_pl_add"),
                         .right = QStringLiteral("btn_pl_device")}));
    buttons->add(
        new PanelButton({.key = QStringLiteral("btn_pl_device"),
                         .label = translate(u"pl.this_device"),
                         .icon = KitIcon::settings,
                         .action = stateAction(&PlaylistsScreenState::openSideRoute,
                                               QString(playlist_routes::kThisDevice), QStringLiteral("btn_pl_device")),
                         .up = QStringLiteral("btn_pl_back"),
                         .left = QStringLiteral("btn_pl_qr"),
                         .right = QStringLiteral("btn_pl_sync")}));
    return buttons;
}

void PlaylistsScreen::buildList(QWidget* body, QVBoxLayout* column) {
    // The progress circle, the empty text and the list share one column with equal stretch.
    // rebuild shows one of them at a time, and that one fills the space.
    m_progress = new LoadingIndicator(body);
    column->addWidget(m_progress, 1);
    m_empty = new PanelTextLabel(translate(u"pl.empty"), QColor(255, 255, 255, 153), body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setObjectName(QStringLiteral("pl_empty"));
    column->addWidget(m_empty, 1);
    m_scroll = new QScrollArea(body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(m_scroll);
    m_rowsBox = new QWidget();
    m_rowsBox->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(14, 14, 14, 14);
    m_rowsLayout->setSpacing(10);
    // The stretch stays the last item and rows are inserted before it, so a short list sits at the
    // top.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsBox);
    column->addWidget(m_scroll, 1);
}

void PlaylistsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, and setUp is called each time.
    m_state->setUp();
}

void PlaylistsScreen::rebuild() {
    const PlaylistsScreenState& state = *m_state;
    m_page->setSubtitle(state.subtitleText());
    if (m_syncButton) {
        m_syncButton->setBusy(state.syncing());
    }
    // Loading wins over the other two views, so known playlists stay hidden until it ends.
    // Afterwards the empty text or the list shows, depending on whether there is any playlist.
    m_progress->setVisible(state.loading());
    m_empty->setVisible(!state.loading() && state.playlists().isEmpty());
    m_scroll->setVisible(!state.loading() && !state.playlists().isEmpty());
    rebuildRows();
}

void PlaylistsScreen::rebuildRows() {
    // Rows are rebound in place, so the focused one keeps the focus.
    const PlaylistsScreenState& state = *m_state;
    const QList<Playlist>& playlists = state.playlists();
    const std::optional<QString> first = state.firstRowKey();
    // Down from these four buttons leads to the first row, or nowhere when the list is empty. The
    // key filter leaves other buttons below this widget untouched.
    for (auto* tile : findChildren<PanelButton*>()) {
        const QString key = tile->config().key;
        if (key == QLatin1String("btn_pl_sync") || key == QLatin1String("btn_pl_add") ||
            key == QLatin1String("btn_pl_qr") || key == QLatin1String("btn_pl_device")) {
            tile->setDownKey(first);
        }
    }
    // The focused key is noted before rows are removed or rebound, since hiding a row can take the
    // focus away and binding can change its key.
    QString focused;
    if (auto* tile = qobject_cast<FocusTile*>(QApplication::focusWidget())) {
        focused = tile->focusKey();
    }
    while (m_rows.size() > playlists.size()) {
        PlaylistRow* row = m_rows.takeLast();
        row->hide();
        // Deletion is deferred because a rebuild can be triggered from a handler of the very row
        // being removed.
        row->deleteLater();
    }
    QPointer<PlaylistsScreenState> guarded = m_state.get();
    QPointer self(this);
    while (m_rows.size() < playlists.size()) {
        auto* row = new PlaylistRow(m_rowsBox);
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        // The playlist is read when the row is selected, not when the handler is set, so a row
        // that was bound again acts on the playlist it shows now.
        row->setOnSelect([guarded, row] {
            if (guarded) {
                startDetached(guarded->showPlaylistActions(row->playlist()));
            }
        });
        row->setOnFocus([self, row] {
            if (self) {
                self->revealRow(row);
            }
        });
        m_rows.push_back(row);
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        const Playlist& p = playlists[i];
        // Both ids are optional, so an unset id matches no row. The playlist in use is shown as
        // busy.
        m_rows[i]->bind(p, i + 1, state.activeId() == std::optional(p.localId),
                        state.usingId() == std::optional(p.localId));
        // Neighbours come from the current order. With three playlists, the first row leads up to
        // btn_pl_add, the middle one to the rows around it, and the last one has nothing below.
        m_rows[i]->setNeighbours(std::nullopt, std::nullopt,
                                 i == 0 ? QStringLiteral("btn_pl_add") : playlistRowKey(playlists[i - 1].localId),
                                 i + 1 < m_rows.size() ? std::optional(playlistRowKey(playlists[i + 1].localId))
                                                       : std::nullopt);
    }
    // Focus is put back only if it was lost altogether; a widget that has taken it meanwhile keeps
    // it. The prefix test leaves out the buttons, whose keys begin with btn_pl_.
    if (!focused.isEmpty() && focused.startsWith(QLatin1String("pl_")) && !QApplication::focusWidget()) {
        focusByKey(focused);
    }
}

void PlaylistsScreen::revealRow(PlaylistRow* row) {
    // While the list is hidden, as during loading, the row has no useful position to scroll to.
    if (!m_scroll || !row->isVisible()) {
        return;
    }
    const double viewport = m_scroll->viewport()->height();
    // Puts the middle of the row at 40 percent of the visible height. With a viewport of 500 and a
    // row of height 100 at 600, the target is 600 - 200 + 50 = 450, so the row's middle at 650
    // appears 200 below the top edge.
    const double target = row->y() - viewport * 0.4 + row->height() / 2.0;
    animateScrollTo(m_scroll, target, reducedMotionDuration(std::chrono::milliseconds(200)));
}

} // namespace kvio

#include "moc_playlists_screen.cpp"
