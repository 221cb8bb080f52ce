#include "lines/playlists_screen.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/playlist_display.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlist_store.h"
#include "lines/playlists_routes.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/scroll_reveal.h"
#include "ui_kit/sheet_row.h"
#include "ui_kit/tv_form_field.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <memory>

namespace kvio {

namespace {
const QColor kResellerBlue{0x40, 0xC4, 0xFF};
const QColor kPhoneTeal{0x64, 0xFF, 0xDA};
const QColor kSupportGreen{0xB2, 0xFF, 0x59};
const QColor kSyncOrange{0xFF, 0xAB, 0x40};

QString rowKey(const QString& localId) {
    return QStringLiteral("pl_") + localId;
}

// The title and message keys of the dialog for a refused line.
std::pair<QStringView, QStringView> refusalTexts(CredentialStatus status) {
    switch (status) {
    case CredentialStatus::storageFailed:
        return {u"pl.refused_title", u"login.err_storage"};
    case CredentialStatus::expired:
        return {u"pl.expired_title", u"pl.expired_message"};
    case CredentialStatus::suspended:
        return {u"pl.refused_title", u"login.err_suspended"};
    default:
        return {u"pl.refused_title", u"pl.refused_message"};
    }
}

struct RowBadge {
    QString text;
    QColor color;
};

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

// Buttons left to right, wrapping onto further lines when the width ends.
class WrapRow : public QWidget {
public:
    explicit WrapRow(QWidget* parent = nullptr) : QWidget(parent) {}
    void add(QWidget* child) {
        child->setParent(this);
        m_children.push_back(child);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {600, place(600, false)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    int place(int width, bool apply) const {
        const int gap = int(std::round(12 * uiScaleOf(this)));
        int x = 0, y = 0, line = 0;
        for (QWidget* child : m_children) {
            if (!child->isVisibleTo(const_cast<WrapRow*>(this)) && child->isHidden()) {
                continue;
            }
            const QSize size = child->sizeHint();
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + gap;
                line = 0;
            }
            if (apply) {
                child->setGeometry(x, y, size.width(), size.height());
            }
            x += size.width() + gap;
            line = std::max(line, size.height());
        }
        return y + line;
    }
    QList<QWidget*> m_children;
};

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
    void showEvent(QShowEvent*) override { m_spin.start(); }
    void hideEvent(QHideEvent*) override { m_spin.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double size = 44 * uiScaleOf(this);
        const QRectF box(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
        p.setPen(QPen(palette::kAccent, std::max(2.0, size / 10), Qt::SolidLine, Qt::RoundCap));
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

    void bind(const Playlist& playlist, int position, bool active, bool busy) {
        m_playlist = playlist;
        m_name = playlistDisplayName(playlist, position);
        m_origin = playlistOriginLine(playlist);
        m_active = active;
        m_busy = busy;
        m_badges = rowBadges(playlist, active);
        setFocusKey(rowKey(playlist.localId));
        setAccessibleName(m_name);
        setProperty("badges", badgeTexts());
        if (busy && m_spin.state() != QAbstractAnimation::Running) {
            m_spin.start();
        } else if (!busy) {
            m_spin.stop();
        }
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

    QSize sizeHint() const override {
        const Metrics m = metrics();
        return {int(800 * m.s), heightForWidth(int(800 * m.s))};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const Metrics m = metrics();
        const double textWidth = std::max(40.0, width - 8 - 2 * m.pad - m.icon - m.pad - (m_busy ? m.icon : 0));
        double h = 8 + m.pad * 2 + m.nameSize * 1.35 + m.gap + styledTextHeight(m_origin, originStyle(m), textWidth, 2);
        if (m_playlist.syncError) {
            h += m.gap + m.originSize * 1.35;
        }
        return int(std::ceil(h));
    }

protected:
    struct Metrics {
        double s, pad, icon, nameSize, originSize, badgeSize, gap, radius;
    };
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
        const double t = showFocus ? m_focus : 0.0;
        PanelCardDecoration d = panelCardDecoration(showFocus, false, m.radius);
        d.fill = mixColors(QColor(0x16, 0x20, 0x2A), QColor(0x1E, 0x2B, 0x38), t);
        paintPanelCard(p, box, d);

        const QRectF inner = box.adjusted(m.pad, m.pad, -m.pad, -m.pad);
        QColor iconColor = m_active ? palette::kAccent : palette::kWhite;
        if (!m_active) {
            iconColor.setAlphaF(0.54);
        }
        const QRectF iconBox(inner.left(), inner.top() + (m.nameSize * 1.35 - m.icon) / 2 + m.icon * 0.15, m.icon,
                             m.icon);
        drawPlaylistIcon(p, iconBox, iconColor);

        double x = iconBox.right() + m.pad;
        const double right = inner.right() - (m_busy ? m.icon : 0);
        const KvTextStyle nameStyle =
            headingTextStyle(this).withSize(m.nameSize).withWeight(QFont::DemiBold).withColor(palette::kWhite);
        const QFont badgeFont = kitFont(m.badgeSize, QFont::Bold);
        double badgesWidth = 0;
        for (const auto& b : m_badges) {
            badgesWidth += textWidth(b.text, badgeFont) + 16 * m.s + 8 * m.s;
        }
        const double nameLine = m.nameSize * 1.35;
        const double nameWidth =
            std::max(40.0 * m.s, std::min(textWidth(m_name, nameStyle.font) + 2, right - x - badgesWidth));
        drawStyledText(p, QRectF(x, inner.top(), nameWidth, nameLine), m_name, nameStyle,
                       Qt::AlignLeft | Qt::AlignVCenter);
        double bx = x + nameWidth + 10 * m.s;
        for (const auto& b : m_badges) {
            const double w = textWidth(b.text, badgeFont) + 16 * m.s;
            const double h = m.badgeSize * 1.6;
            if (bx + w > right) {
                break;
            }
            const QRectF pill(bx, inner.top() + (nameLine - h) / 2, w, h);
            QColor back = b.color;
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
        const double originHeight = styledTextHeight(m_origin, origin, right - x, 2);
        drawStyledText(p, QRectF(x, y, right - x, originHeight), m_origin, origin, Qt::AlignLeft | Qt::AlignTop, 2);
        y += originHeight + m.gap;
        if (m_playlist.syncError) {
            drawStyledText(p, QRectF(x, y, right - x, m.originSize * 1.35), translate(u"pl.not_synced_account"),
                           origin.withColor(kSyncOrange), Qt::AlignLeft | Qt::AlignTop);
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
        p.save();
        const double w = box.width();
        p.setPen(QPen(color, std::max(1.5, w / 11), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            const double y = box.top() + w * (0.22 + i * 0.24);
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
    double m_focus = 0;
    double m_angle = 0;
    QVariantAnimation m_focusAnimation;
    QVariantAnimation m_spin;
};

QList<PlaylistAction> playlistActionOptions(const Playlist& playlist, bool isActive, bool openedFromMenu) {
    QList<PlaylistAction> options;
    if (!isActive || !openedFromMenu) {
        options.push_back({QStringLiteral("use"), isActive ? translate(u"pl.open") : translate(u"pl.use")});
    }
    options.push_back({QStringLiteral("rename"), translate(u"pl.rename")});
    if (!playlist.managedByReseller && playlist.type == QLatin1String("xtream")) {
        options.push_back({QStringLiteral("login"), translate(u"pl.change_login")});
    }
    options.push_back({QStringLiteral("remove"), translate(u"pl.remove")});
    return options;
}

std::optional<Playlist> PlaylistsScreenState::byLocalId(const QString& localId) const {
    for (const Playlist& p : playlists) {
        if (p.localId == localId) {
            return p;
        }
    }
    return std::nullopt;
}

int PlaylistsScreenState::positionOf(const QString& localId) const {
    for (int i = 0; i < playlists.size(); ++i) {
        if (playlists[i].localId == localId) {
            return i + 1;
        }
    }
    return 1;
}

std::optional<QString> PlaylistsScreenState::firstRowKey() const {
    return playlists.isEmpty() ? std::nullopt : std::optional(rowKey(playlists.first().localId));
}

PlaylistsScreen::PlaylistsScreen(bool openedFromMenu, QWidget* parent)
    : QWidget(parent), m_services(playlistScreenServices()) {
    m_state.openedFromMenu = openedFromMenu;
    const bool on = m_services.serviceOn();
    QPointer self(this);
    auto action = [self](auto member) -> AsyncAction {
        return [self, member]() -> QCoro::Task<> {
            if (self) {
                co_await member(self.data());
            }
        };
    };

    auto* back = new PanelBackButton({.focusKey = QStringLiteral("btn_pl_back"),
                                      .action =
                                          [self] {
                                              if (self) {
                                                  self->handlePlaylistsBack();
                                              }
                                          },
                                      .rightKey = on ? std::optional(QStringLiteral("btn_pl_sync")) : std::nullopt,
                                      .downKey = QStringLiteral("btn_pl_add")});
    if (on) {
        m_syncButton =
            new PanelButton({.key = QStringLiteral("btn_pl_sync"),
                             .label = translate(u"pl.sync"),
                             .icon = KitIcon::navigate,
                             .action = action([](PlaylistsScreen* s) { return s->syncPlaylistsFromScreen(); }),
                             .up = QStringLiteral("btn_pl_back"),
                             .left = QStringLiteral("btn_pl_device")});
    }

    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(16);
    auto* buttons = new WrapRow(body);
    buttons->add(new PanelButton({.key = QStringLiteral("btn_pl_add"),
                                  .label = translate(u"pl.add"),
                                  .icon = KitIcon::select,
                                  .action = action([](PlaylistsScreen* s) -> QCoro::Task<> {
                                      QPointer guard(s);
                                      const bool navigated = co_await s->openPlaylistForm(std::nullopt);
                                      if (guard && !navigated) {
                                          focusByKey(QStringLiteral("btn_pl_add"));
                                      }
                                  }),
                                  .primary = true,
                                  .up = QStringLiteral("btn_pl_back"),
                                  .right = on ? std::optional(QStringLiteral("btn_pl_qr")) : std::nullopt,
                                  .autofocus = true}));
    if (on) {
        buttons->add(new PanelButton({.key = QStringLiteral("btn_pl_qr"),
                                      .label = translate(u"pl.scan_send"),
                                      .icon = KitIcon::navigate,
                                      .action = action([](PlaylistsScreen* s) {
                                          return s->openSideRoute(playlist_routes::kPhonePairing,
                                                                  QStringLiteral("btn_pl_qr"));
                                      }),
                                      .up = QStringLiteral("btn_pl_back"),
                                      .left = QStringLiteral("btn_pl_add"),
                                      .right = QStringLiteral("btn_pl_device")}));
        buttons->add(new PanelButton({.key = QStringLiteral("btn_pl_device"),
                                      .label = translate(u"pl.this_device"),
                                      .icon = KitIcon::settings,
                                      .action = action([](PlaylistsScreen* s) {
                                          return s->openSideRoute(playlist_routes::kThisDevice,
                                                                  QStringLiteral("btn_pl_device"));
                                      }),
                                      .up = QStringLiteral("btn_pl_back"),
                                      .left = QStringLiteral("btn_pl_qr"),
                                      .right = QStringLiteral("btn_pl_sync")}));
    }
    column->addWidget(buttons);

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
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsBox);
    column->addWidget(m_scroll, 1);

    m_page = new PanelPage({.title = translate(u"nav.my_playlists"),
                            .subtitle = subtitleText(),
                            .body = body,
                            .trailing = m_syncButton,
                            .backButton = back});
    auto* frame = new PanelPageFrame(m_page, [self] {
        if (self) {
            self->handlePlaylistsBack();
        }
        return true;
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    rebuild();
}

PlaylistsScreen::~PlaylistsScreen() {
    m_closed = true;
    if (m_state.checkToken) {
        m_state.checkToken->cancel();
    }
}

QString PlaylistsScreen::subtitleText() const {
    const auto last = m_services.lastPlaylistSync ? m_services.lastPlaylistSync->value() : std::nullopt;
    return translate(u"pl.count", {{QStringLiteral("n"), int(m_state.playlists.size())}}) + QStringLiteral(" · ") +
           playlistsStatusText(m_services.serviceOn(), m_state.syncing, last);
}

void PlaylistsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) {
        return;
    }
    m_started = true;
    QPointer self(this);
    if (m_services.store) {
        connect(m_services.store, &PlaylistStore::changedSignal, this, [self] {
            if (self && !self->m_closed) {
                startDetached(self->reloadPlaylists());
            }
        });
    }
    if (m_services.lastPlaylistSync) {
        connect(m_services.lastPlaylistSync, &PlaylistSyncStatus::changed, this, [self] {
            if (self) {
                self->rebuild();
            }
        });
    }
    startDetached(reloadPlaylists());
    if (m_services.serviceOn()) {
        startDetached(syncPlaylistsFromScreen());
    }
}

void PlaylistsScreen::rebuild() {
    m_page->setSubtitle(subtitleText());
    if (m_syncButton) {
        m_syncButton->setBusy(m_state.syncing);
    }
    m_progress->setVisible(m_state.loading);
    m_empty->setVisible(!m_state.loading && m_state.playlists.isEmpty());
    m_scroll->setVisible(!m_state.loading && !m_state.playlists.isEmpty());
    rebuildRows();
}

void PlaylistsScreen::rebuildRows() {
    // Rows are rebound in place, so the focused one keeps the focus.
    const std::optional<QString> first = m_state.firstRowKey();
    for (auto* tile : findChildren<PanelButton*>()) {
        const QString key = tile->config().key;
        if (key == QLatin1String("btn_pl_sync") || key == QLatin1String("btn_pl_add") ||
            key == QLatin1String("btn_pl_qr") || key == QLatin1String("btn_pl_device")) {
            tile->setDownKey(first);
        }
    }
    QString focused;
    if (auto* tile = qobject_cast<FocusTile*>(QApplication::focusWidget())) {
        focused = tile->focusKey();
    }
    while (m_rows.size() > m_state.playlists.size()) {
        PlaylistRow* row = m_rows.takeLast();
        row->hide();
        row->deleteLater();
    }
    QPointer self(this);
    while (m_rows.size() < m_state.playlists.size()) {
        auto* row = new PlaylistRow(m_rowsBox);
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        row->setOnSelect([self, row] {
            if (self) {
                startDetached(self->showPlaylistActions(row->playlist()));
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
        const Playlist& p = m_state.playlists[i];
        m_rows[i]->bind(p, i + 1, m_state.activeId == std::optional(p.localId),
                        m_state.usingId == std::optional(p.localId));
        m_rows[i]->setNeighbours(std::nullopt, std::nullopt,
                                 i == 0 ? QStringLiteral("btn_pl_add") : rowKey(m_state.playlists[i - 1].localId),
                                 i + 1 < m_rows.size() ? std::optional(rowKey(m_state.playlists[i + 1].localId))
                                                       : std::nullopt);
    }
    if (!focused.isEmpty() && focused.startsWith(QLatin1String("pl_")) && !QApplication::focusWidget()) {
        focusByKey(focused);
    }
}

void PlaylistsScreen::revealRow(PlaylistRow* row) {
    if (!m_scroll || !row->isVisible()) {
        return;
    }
    const double viewport = m_scroll->viewport()->height();
    const double target = row->y() - viewport * 0.4 + row->height() / 2.0;
    animateScrollTo(m_scroll, target, reducedMotionDuration(std::chrono::milliseconds(200)));
}

QCoro::Task<> PlaylistsScreen::reloadPlaylists() {
    QPointer self(this);
    QPointer store = m_services.store;
    if (!store) {
        m_state.loading = false;
        rebuild();
        co_return;
    }
    const QList<Playlist> list = co_await store->listPlaylists();
    if (!self || !store) {
        co_return;
    }
    const std::optional<Playlist> active = co_await store->loadActivePlaylist();
    if (!self || m_closed) {
        co_return;
    }
    m_state.playlists = list;
    m_state.activeId = active ? std::optional(active->localId) : std::nullopt;
    m_state.loading = false;
    rebuild();
}

QCoro::Task<> PlaylistsScreen::syncPlaylistsFromScreen() {
    QPointer self(this);
    QPointer sync = m_services.sync;
    QPointer status = m_services.lastPlaylistSync;
    if (!sync) {
        co_return;
    }
    m_state.syncing = true;
    rebuild();
    const PlaylistSyncResult result = co_await sync->syncPlaylistsOnce();
    if (status) {
        status->setValue(result);
    }
    if (self && !m_closed) {
        m_state.syncing = false;
        rebuild();
    }
}

QCoro::Task<> PlaylistsScreen::showPlaylistActions(Playlist playlist) {
    QPointer self(this);
    const bool active = m_state.activeId == std::optional(playlist.localId);
    const QList<PlaylistAction> options = playlistActionOptions(playlist, active, m_state.openedFromMenu);
    const QString title = playlistDisplayName(playlist, m_state.positionOf(playlist.localId));
    auto builder = [options, title](ModalClose close) -> QWidget* {
        auto* rows = new SheetRowColumn();
        for (int i = 0; i < options.size(); ++i) {
            const QString key = QStringLiteral("pl_opt_%1").arg(i);
            const QString id = options[i].id;
            rows->addRow(new SheetRow({.key = key,
                                       .label = options[i].label,
                                       .icon = id == QLatin1String("remove") ? KitIcon::error : KitIcon::chevron,
                                       .danger = id == QLatin1String("remove"),
                                       .action = [close, id] { close(id); },
                                       .up = i == 0 ? key : QStringLiteral("pl_opt_%1").arg(i - 1),
                                       .down = i + 1 < options.size() ? QStringLiteral("pl_opt_%1").arg(i + 1)
                                                                      : QStringLiteral("pl_opt_cancel"),
                                       .left = key,
                                       .right = key,
                                       .autofocus = i == 0}));
        }
        auto* cancel = new FocusButton({.focusKey = QStringLiteral("pl_opt_cancel"),
                                        .label = translate(u"common.cancel"),
                                        .action = [close] { return runNow([close] { dismissWithNull(close); }); },
                                        .tone = KvTone::secondary,
                                        .upKey = QStringLiteral("pl_opt_%1").arg(options.size() - 1),
                                        .expand = true});
        return new DialogFrame({.title = title,
                                .content = rows,
                                .buttons = {cancel},
                                .backAction = [close] { dismissWithNull(close); },
                                .width = 760});
    };
    const QVariant chosen =
        co_await showQueuedModal(this, builder, QStringLiteral("pl_actions"), rowKey(playlist.localId));
    if (!self || m_closed) {
        co_return;
    }
    const QString id = chosen.toString();
    if (id == QLatin1String("use")) {
        co_await usePlaylist(playlist);
    } else if (id == QLatin1String("rename")) {
        co_await promptRenamePlaylist(playlist);
    } else if (id == QLatin1String("login")) {
        if (co_await openPlaylistForm(playlist)) {
            co_return;
        }
    } else if (id == QLatin1String("remove")) {
        co_await confirmRemovePlaylist(playlist);
    }
    if (!self || m_closed) {
        co_return;
    }
    focusByKey(m_state.byLocalId(playlist.localId) ? rowKey(playlist.localId) : QStringLiteral("btn_pl_add"));
}

QCoro::Task<> PlaylistsScreen::usePlaylist(Playlist playlist) {
    QPointer self(this);
    const QString focusKey = rowKey(playlist.localId);
    if (playlist.type != QLatin1String("xtream")) {
        co_await confirmAction(this, {.message = translate(u"pl.m3u_message"),
                                      .title = translate(u"pl.m3u_title"),
                                      .restoreFocusKey = focusKey});
        co_return;
    }
    QPointer store = m_services.store;
    if (!store) {
        co_return;
    }
    const auto credentials = co_await store->readPlaylistCredentials(playlist.localId);
    if (!credentials || !self || m_closed) {
        co_return;
    }
    m_state.usingId = playlist.localId;
    CancelToken token;
    m_state.checkToken = token;
    const int generation = ++m_checkGeneration;
    QPointer<AppNavigator> navigator = navigatorOf(this);
    QPointer sync = m_services.sync;
    rebuild();

    LineSession session;
    const LineCheckResult result = co_await session.validateLineCredentials(
        credentials->serverUrls, credentials->username, credentials->password,
        {.preferredOrigin = credentials->preferredOrigin, .store = true, .limits = LineCheckLimits{}, .cancel = token});
    const bool mounted = self && !m_closed;
    if (mounted) {
        if (m_checkGeneration == generation) {
            m_state.checkToken.reset();
        }
        m_state.usingId.reset();
        rebuild();
    }
    if (!mounted || token.isCancelled()) {
        // Left or cancelled: a line the check already stored still opens.
        if (result.status == CredentialStatus::valid && !result.cancelled) {
            if (sync) {
                startDetached(sync->markActivePlaylistPending(playlist));
            }
            goHome(navigator);
        }
        co_return;
    }
    bool activate = result.status == CredentialStatus::valid;
    if (result.status == CredentialStatus::unreachable || result.status == CredentialStatus::rateLimited) {
        activate = co_await confirmAction(this, {.message = translate(u"pl.unreachable_message"),
                                                 .title = translate(u"pl.unreachable_title"),
                                                 .confirmLabel = translate(u"pl.use_anyway"),
                                                 .restoreFocusKey = focusKey,
                                                 .cancelLabel = translate(u"common.cancel")});
    } else if (!activate) {
        // A refusal: its dialog, and nothing changes.
        const auto [title, message] = refusalTexts(result.status);
        co_await confirmAction(this,
                               {.message = translate(message), .title = translate(title), .restoreFocusKey = focusKey});
    }
    if (!activate || !self || m_closed || !store) {
        co_return;
    }
    co_await store->setActivePlaylist(playlist.localId, true);
    if (sync) {
        startDetached(sync->markActivePlaylistPending(playlist));
    }
    if (self && !m_closed) {
        goHome(navigator);
    }
}

void PlaylistsScreen::goHome(QPointer<AppNavigator> navigator) {
    if (navigator) {
        navigator->pushNamedAndRemoveAll(QStringLiteral("/home"));
    }
}

QCoro::Task<> PlaylistsScreen::promptRenamePlaylist(Playlist playlist) {
    QPointer self(this);
    auto text = std::make_shared<QString>(playlistDisplayName(playlist, m_state.positionOf(playlist.localId)));
    auto builder = [text](ModalClose close) -> QWidget* {
        auto* field = new TvFormField({.focusKey = QStringLiteral("fld_rename"),
                                       .hint = translate(u"pl.name"),
                                       .autofocus = true,
                                       .onSubmit = [close] { popWithTrue(close); }});
        field->setText(*text);
        // The dialog's transparent scroll style reaches the input: keep it
        // drawing on the field's own box.
        field->input()->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
        focusFieldWhenShown(field);
        QObject::connect(field->input(), &QLineEdit::textChanged, field, [text](const QString& t) { *text = t; });
        auto* cancel = new FocusButton({.focusKey = QStringLiteral("pl_rename_cancel"),
                                        .label = translate(u"common.cancel"),
                                        .action = [close] { return runNow([close] { popWithFalse(close); }); },
                                        .tone = KvTone::secondary,
                                        .upKey = QStringLiteral("fld_rename"),
                                        .rightKey = QStringLiteral("pl_rename_ok"),
                                        .expand = true});
        auto* ok = new FocusButton({.focusKey = QStringLiteral("pl_rename_ok"),
                                    .label = translate(u"common.save"),
                                    .action = [close] { return runNow([close] { popWithTrue(close); }); },
                                    .tone = KvTone::primary,
                                    .upKey = QStringLiteral("fld_rename"),
                                    .leftKey = QStringLiteral("pl_rename_cancel"),
                                    .expand = true});
        return new DialogFrame({.title = translate(u"pl.rename_title"),
                                .content = field,
                                .buttons = {cancel, ok},
                                .backAction = [close] { popWithFalse(close); },
                                .width = 760});
    };
    const QVariant answer = co_await showQueuedModal(this, builder, QStringLiteral("pl_rename"));
    const QString name = text->trimmed();
    if (!self || m_closed || answer.typeId() != QMetaType::Bool || !answer.toBool() || name.isEmpty()) {
        co_return;
    }
    QPointer store = m_services.store;
    QPointer sync = m_services.sync;
    if (!store) {
        co_return;
    }
    co_await store->renamePlaylist(playlist.localId, name);
    if (sync) {
        startDetached(sync->pushPlaylistRename(playlist, name));
    }
}

QCoro::Task<bool> PlaylistsScreen::openPlaylistForm(std::optional<Playlist> playlist) {
    QPointer self(this);
    QPointer store = m_services.store;
    QPointer<AppNavigator> navigator = navigatorOf(this);
    if (!store || !navigator) {
        co_return false;
    }
    const auto before = co_await store->loadActivePlaylist();
    if (!self || m_closed || !navigator) {
        co_return false;
    }
    RouteView* route =
        navigator->pushRoute(new PlaylistFormScreen(m_services, playlist), QStringLiteral("/playlist_form"));
    const QVariant saved = co_await route->result();
    if (!self || m_closed || !store) {
        co_return false;
    }
    const auto after = co_await store->loadActivePlaylist();
    if (!self || m_closed) {
        co_return false;
    }
    const std::optional<QString> beforeId = before ? std::optional(before->localId) : std::nullopt;
    const std::optional<QString> afterId = after ? std::optional(after->localId) : std::nullopt;
    const bool savedActive =
        saved.typeId() == QMetaType::Bool && saved.toBool() && playlist && beforeId == std::optional(playlist->localId);
    if (afterId != beforeId || savedActive) {
        goHome(navigator);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> PlaylistsScreen::confirmRemovePlaylist(Playlist playlist) {
    QPointer self(this);
    const QString name = playlistDisplayName(playlist, m_state.positionOf(playlist.localId));
    const bool confirmed = co_await confirmAction(
        this, {.message = translate(playlist.managedByReseller ? u"pl.remove_reseller" : u"pl.remove_message",
                                    {{QStringLiteral("name"), name}}),
               .title = translate(u"pl.remove_title"),
               .confirmLabel = translate(u"pl.remove_confirm"),
               .danger = true,
               .cancelLabel = translate(u"common.cancel")});
    if (!confirmed || !self || m_closed) {
        co_return;
    }
    const bool wasActive = m_state.activeId == std::optional(playlist.localId);
    QPointer store = m_services.store;
    QPointer sync = m_services.sync;
    QPointer<AppNavigator> navigator = navigatorOf(this);
    if (sync) {
        co_await sync->deletePlaylistEverywhere(playlist);
    } else if (store) {
        co_await store->deletePlaylist(playlist.localId);
    }
    if (!wasActive || !self || m_closed || !store) {
        co_return;
    }
    const QList<Playlist> left = co_await store->listPlaylists();
    if (self && !m_closed && left.isEmpty() && navigator) {
        navigator->pushNamedAndRemoveAll(QStringLiteral("/login"));
    }
}

void PlaylistsScreen::handlePlaylistsBack() {
    if (m_state.checkToken) {
        m_state.checkToken->cancel();
    }
    RouteView* route = routeViewOf(this);
    AppNavigator* navigator = navigatorOf(this);
    if (!navigator || (route && !navigator->isCurrent(route))) {
        return;
    }
    if (navigator->canPop()) {
        // One pop, however often back is pressed before it happens.
        if (!m_popRequested) {
            m_popRequested = true;
            navigator->maybePopLater();
            // Still here after the pop's turn: a guard kept the route.
            QMetaObject::invokeMethod(
                this, [this] { m_popRequested = false; }, Qt::QueuedConnection);
        }
        return;
    }
    startDetached(leavePlaylistsScreen());
}

QCoro::Task<> PlaylistsScreen::leavePlaylistsScreen() {
    if (m_state.leaving) {
        co_return;
    }
    m_state.leaving = true;
    QPointer self(this);
    QPointer store = m_services.store;
    QPointer<AppNavigator> navigator = navigatorOf(this);
    const auto active = store ? co_await store->loadActivePlaylist() : std::nullopt;
    if (!self || m_closed || !navigator) {
        co_return;
    }
    navigator->pushNamedAndRemoveAll(m_state.openedFromMenu && active ? QStringLiteral("/home")
                                                                      : QStringLiteral("/login"));
}

QCoro::Task<> PlaylistsScreen::openSideRoute(QString route, QString focusKey) {
    QPointer self(this);
    QPointer<AppNavigator> navigator = navigatorOf(this);
    if (!navigator) {
        co_return;
    }
    co_await navigator->push(route);
    if (self && !m_closed) {
        focusByKey(focusKey);
    }
}

} // namespace kvio
