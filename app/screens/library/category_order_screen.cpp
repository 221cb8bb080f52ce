/*
 * Draws and drives a page where the user reorders the categories of three types, one tab per type,
 * and saves the result. The data lives in m_editor; the coroutines await the controller, put its
 * answer into the editor and call rebuild, which shows the loading view, the state panel or the
 * lists and then calls relayout. The painters read the editor when they run, so a state change
 * needs just a repaint. Keys move a picked-up row step by step through rowDirection, while the
 * pointer moves a row once, on release, through endRowDrag. After each await the coroutines check
 * that the page still exists before touching it.
 */
#include "screens/library/category_order_screen.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/storage_errors.h"
#include "core/ui_texts.h"
#include "identity/session_error.h"
#include "library/category_order_controller.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/toast.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

// A widget drawn by a function: banners, the state panel's texts, the footer's status line.
class OrderPaintBox : public QWidget {
public:
    using Painter = std::function<void(QPainter& painter, const QRectF& box)>;
    explicit OrderPaintBox(QWidget* parent = nullptr) : QWidget(parent) {
        // The box is decoration laid over or beside live widgets. Letting mouse events through
        // matters most for the drop marker, which sits on top of the rows in the list's viewport
        // and would otherwise take the pointer events meant for them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    Painter painter;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!painter) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        painter(p, QRectF(rect()));
    }
};

namespace {

const QColor kWarning{0xFF, 0xA8, 0x3E};

// The key names a position, not a category: after a move, the key "bq_live_3" belongs to whichever
// row now stands fourth. Code that moves a row must therefore move the focus as well.
QString rowKey(const QString& type, int index) {
    return QStringLiteral("bq_%1_%2").arg(type).arg(index);
}

QString tabKey(const QString& type) {
    return QStringLiteral("bq_tab_") + type;
}

const QString kSaveKey = QStringLiteral("btn_save_bouquet");
const QString kResetKey = QStringLiteral("bq_reset");
const QString kStatusKey = QStringLiteral("btn_order_status");
const QString kRetryKey = QStringLiteral("bq_retry");
const QString kBackKey = QStringLiteral("bq_back");
const QString kTypeRetryKey = QStringLiteral("bq_type_retry");

KitIcon typeIcon(const QString& type) {
    if (type == u"live") {
        return KitIcon::live;
    }
    return type == u"vod" ? KitIcon::movie : KitIcon::series;
}

// Chooses the banner's colour. States that fall to the default are drawn by the status banner in
// the error colour, so a new state that should look like a mere warning has to be listed here.
bool warningTone(SaveUiState state) {
    switch (state) {
    case SaveUiState::pendingSync:
    case SaveUiState::previousPending:
    case SaveUiState::networkUnavailable:
    case SaveUiState::conflict:
    case SaveUiState::blocked:
    case SaveUiState::unavailable:
        return true;
    default:
        return false;
    }
}

// Describes the state panel for one phase. The strings are translation keys and are translated
// where they are drawn or measured, so a change of language needs no new PanelLook. An empty retry
// means the panel offers just the Back button.
struct PanelLook {
    QString title;
    bool warning = false;
    std::optional<QString> retry;
    bool retryPrimary = false;
};

PanelLook panelLook(OrderPhase phase) {
    switch (phase) {
    case OrderPhase::checkUnavailable:
        return {QStringLiteral("bq.title_unavailable"), true, QStringLiteral("common.retry"), true};
    case OrderPhase::refused:
        return {QStringLiteral("bq.title_refused"), true, QStringLiteral("common.retry"), true};
    case OrderPhase::categoriesFailed:
        return {QStringLiteral("bq.title_failed"), true, QStringLiteral("common.retry"), true};
    case OrderPhase::unsupported:
        return {QStringLiteral("bq.title_unsupported"), false, QStringLiteral("bq.check_again"), false};
    // The panel is not shown for ready, yet relayout measures it in that phase too, so ready needs
    // a valid look and shares the one for off.
    case OrderPhase::off:
    case OrderPhase::ready:
        break;
    }
    return {QStringLiteral("bq.title_off"), false, std::nullopt, false};
}

} // namespace

// Gives a name to log in place of the error's own text. The error is rethrown so that the catch
// clauses can sort it; they are tried from top to bottom, so the specific types must stay above
// std::exception, which would otherwise catch those derived from it.
QString categoryOrderErrorType(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CategoryOrderFormatError&) {
        return QStringLiteral("CategoryOrderFormatError");
    } catch (const CategoryOrderApiError&) {
        return QStringLiteral("CategoryOrderApiError");
    } catch (const SessionError&) {
        return QStringLiteral("SessionError");
    } catch (const KeyValueStoreTimeout&) {
        return QStringLiteral("KeyValueStoreTimeout");
    } catch (const SecureStoreUnavailable&) {
        return QStringLiteral("SecureStoreUnavailable");
    } catch (const std::exception&) {
        return QStringLiteral("std::exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// One category of the current list (focus key "bq_" + type + "_" + index):
// its position, its name and a "NEW" badge; dragged with the pointer.
class OrderRowTile : public FocusTile {
public:
    // The tile starts with an empty focus key and index -1 and gets its identity from bind. The
    // list view creates tiles through one callback and fills them through another, so a tile must
    // not assume it keeps showing the same row.
    OrderRowTile(CategoryOrderScreen* screen, QWidget* parent) : FocusTile(QString(), parent), m_screen(screen) {}

    void bind(const QString& type, int index, const OrderedCategory& row, bool held, bool unknown) {
        m_type = type;
        m_index = index;
        m_row = row;
        m_held = held;
        m_unknown = unknown;
        // The focus key follows the position while the object name follows the category. The row
        // with id 87 in fourth place of the live list gets the key "bq_live_3" and the name
        // "bq_live_87"; after a move up, the key is "bq_live_2" and the name is unchanged.
        setFocusKey(rowKey(type, index));
        setObjectName(QStringLiteral("bq_%1_%2").arg(type).arg(row.id));
        update();
    }
    int index() const { return m_index; }
    const OrderedCategory& row() const { return m_row; }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        const double s = uiScaleOf(this);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        const double radius = 14 * s;
        QColor fill = showFocus ? palette::kSurfaceFocused : palette::kSurface;
        QColor border = palette::kBorder;
        double borderWidth = std::max(1.0, 1.5 * s);
        // Later blocks override earlier ones: an unknown id turns the border to the error colour,
        // focus thickens it but keeps that colour, and a held row replaces both fill and border
        // with the accent. The name's text still shows an unknown id while the row is held.
        if (m_unknown) {
            border = palette::kError;
        }
        if (showFocus) {
            border = m_unknown ? palette::kError : palette::kWhite;
            borderWidth = std::max(2.0, 3 * s);
        }
        if (m_held) {
            fill = mixColors(palette::kSurfaceFocused, palette::kAccent, 0.18);
            border = palette::kAccent;
            borderWidth = std::max(2.0, 4 * s);
        }
        p.setPen(QPen(border, borderWidth));
        p.setBrush(fill);
        p.drawRoundedRect(box, radius, radius);

        const double pad = 24 * s;
        const KvTextStyle number{kitFont(scaled(this, 24), QFont::DemiBold), palette::kTextCaption, 0};
        const double numberWidth = 64 * s;
        drawStyledText(p, QRectF(box.left() + pad, box.top(), numberWidth, box.height()),
                       QString::number(m_index + 1), number, Qt::AlignRight | Qt::AlignVCenter, 1);
        // The right edge is used up from the outside in: first the badge, then the held icon, and
        // the name gets what is left. At scale 1 with a box ending at 1000, the edge starts at
        // 976; a held row without a badge takes 30 for the icon and 16 for the gap, which leaves
        // 930 for the name's end.
        double right = box.right() - pad;
        if (m_row.isNew) {
            const KvTextStyle badge{kitFont(scaled(this, 18), QFont::Bold), palette::kOnAccent, 0};
            const QString text = translate(u"bq.new");
            const double w = textWidth(text, badge.font) + 20 * s;
            const double h = 34 * s;
            const QRectF pill(right - w, box.center().y() - h / 2, w, h);
            p.setPen(Qt::NoPen);
            p.setBrush(palette::kAccent);
            p.drawRoundedRect(pill, h / 2, h / 2);
            drawStyledText(p, pill, text, badge, Qt::AlignCenter, 1);
            right = pill.left() - 16 * s;
        }
        if (m_held) {
            const double icon = 30 * s;
            drawKitIcon(p, KitIcon::navigate, QRectF(right - icon, box.center().y() - icon / 2, icon, icon),
                        palette::kAccent);
            right -= icon + 16 * s;
        }
        const double left = box.left() + pad + numberWidth + 24 * s;
        const KvTextStyle name{kitFont(scaled(this, 26), QFont::DemiBold),
                               m_unknown ? palette::kError : palette::kWhite, 1.2};
        const double h = styledTextHeight(m_row.name, name, right - left, 2);
        // A narrow tile can leave less than no room between the number and the badge, hence the
        // lower bound of zero on the width.
        drawStyledText(p, QRectF(left, box.center().y() - h / 2, std::max(0.0, right - left), h), m_row.name, name,
                       Qt::AlignLeft | Qt::AlignVCenter, 2);
    }

    void mousePressEvent(QMouseEvent* event) override {
        m_pressY = event->position().y();
        m_dragging = false;
        FocusTile::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || !m_screen || !m_screen->m_list) {
            return;
        }
        // The pointer position arrives in the tile's coordinates, but slots and the marker are
        // computed in those of the list's viewport, so it is mapped before it goes to the screen.
        const int y = mapTo(m_screen->m_list->viewport(), event->position().toPoint()).y();
        // Small movements still count as a click. With the press at y 40, a move to 47 does
        // nothing and a move to 48 starts the drag. Once started, the drag goes on even if the
        // pointer returns to the place of the press.
        if (!m_dragging && std::abs(event->position().y() - m_pressY) >= 8) {
            m_dragging = true;
            m_screen->beginRowDrag(m_index);
        }
        if (m_dragging) {
            m_screen->moveRowDrag(y);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!m_dragging || !m_screen || !m_screen->m_list) {
            FocusTile::mouseReleaseEvent(event);
            return;
        }
        m_dragging = false;
        const int y = mapTo(m_screen->m_list->viewport(), event->position().toPoint()).y();
        // The tile's own release, away from it: its press ends without a select.
        QMouseEvent outside(event->type(), QPointF(-1, -1), event->globalPosition(), event->button(),
                            event->buttons(), event->modifiers());
        FocusTile::mouseReleaseEvent(&outside);
        // The screen pointer is copied to the stack so that the last call does not depend on the
        // tile's own members: ending the drag rebuilds the page and binds the tiles to their rows
        // again.
        QPointer<CategoryOrderScreen> screen = m_screen;
        screen->endRowDrag(y);
    }

private:
    QPointer<CategoryOrderScreen> m_screen;
    QString m_type;
    int m_index = -1;
    OrderedCategory m_row;
    bool m_held = false;
    bool m_unknown = false;
    double m_pressY = 0;
    bool m_dragging = false;
};

CategoryOrderScreen::CategoryOrderScreen(CategoryOrderScreenArgs args, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)) {
    setObjectName(QStringLiteral("CategoryOrderScreen"));
    m_controller = m_args.makeController ? m_args.makeController() : nullptr;
    if (!m_controller) {
        // Nothing to link the order with: the page says order sync is not configured.
        m_controller = std::make_unique<CategoryOrderController>(CategoryOrderLinks{});
    }
    // Each type has its own controller, so the selected row of one tab survives a visit to
    // another. The type is captured by value because the key function outlives this loop pass.
    for (int i = 0; i < 3; ++i) {
        const QString type = kCategoryTypes.at(i);
        m_listControllers[i] = new FocusListController([type](int index) { return rowKey(type, index); }, this);
    }

    m_body = new QWidget();
    m_body->installEventFilter(this);
    m_spinner = new KitSpinner(56, m_body);
    m_checking = new OrderPaintBox(m_body);
    m_checking->painter = [this](QPainter& p, const QRectF& box) {
        drawStyledText(p, box, translate(u"bq.checking"), bodyTextStyle(this), Qt::AlignHCenter | Qt::AlignTop, 2);
    };
    m_panel = new OrderPaintBox(m_body);
    // Draws icon, title and texts from top to bottom. relayout repeats the same sum of heights to
    // place the buttons below, so the icon size, the gaps, the width limit of 1000 and the line
    // limits must be changed in both places.
    m_panel->painter = [this](QPainter& p, const QRectF& box) {
        const double s = uiScaleOf(this);
        const PanelLook look = panelLook(m_editor.phase);
        const double w = std::min(box.width(), 1000 * s);
        const double x = box.center().x() - w / 2;
        const double icon = 112 * s;
        double y = box.top();
        drawKitIcon(p, look.warning ? KitIcon::error : KitIcon::info,
                    QRectF(box.center().x() - icon / 2, y, icon, icon),
                    look.warning ? kWarning : palette::kTextCaption);
        y += icon + 28 * s;
        const KvTextStyle title = titleTextStyle(this);
        const double titleH = styledTextHeight(translate(look.title), title, w, 2);
        drawStyledText(p, QRectF(x, y, w, titleH), translate(look.title), title, Qt::AlignHCenter | Qt::AlignTop, 2);
        y += titleH + 16 * s;
        const KvTextStyle body = bodyTextStyle(this).withColor(palette::kTextCaption);
        QStringList texts;
        if (m_editor.message) {
            texts << *m_editor.message;
        }
        if (m_editor.phase == OrderPhase::unsupported) {
            texts << translate(u"bq.unsupported_detail");
        }
        for (const QString& text : texts) {
            const double h = styledTextHeight(text, body, w, 4);
            drawStyledText(p, QRectF(x, y, w, h), text, body, Qt::AlignHCenter | Qt::AlignTop, 4);
            y += h + 10 * s;
        }
    };

    for (int i = 0; i < 3; ++i) {
        const QString type = kCategoryTypes.at(i);
        auto* tab = new FocusTile(tabKey(type), m_body);
        tab->setPainter([this, i](QPainter& p, const QRect& rect, bool showFocus) {
            const double s = uiScaleOf(this);
            const QString type = kCategoryTypes.at(i);
            const bool current = m_editor.currentTab == i;
            const QRectF box = QRectF(rect).adjusted(1, 1, -1, -1);
            QColor fill = palette::kSurface;
            QColor border = palette::kBorder;
            QColor text = palette::kWhite;
            // Focus wins over the current tab: a focused tab is solid accent, the current one
            // without focus gets a faint accent fill, and the rest stay plain.
            if (showFocus) {
                fill = palette::kAccent;
                border = palette::kAccent;
                text = palette::kOnAccent;
            } else if (current) {
                fill = palette::kAccent;
                fill.setAlphaF(0.16);
                border = palette::kAccent;
                text = palette::kAccent;
            }
            p.setPen(QPen(border, std::max(1.0, 2 * s)));
            p.setBrush(fill);
            p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
            const double icon = 28 * s;
            double x = box.left() + 22 * s;
            drawKitIcon(p, typeIcon(type), QRectF(x, box.center().y() - icon / 2, icon, icon), text);
            x += icon + 12 * s;
            const KvTextStyle label{kitFont(scaled(this, 24), QFont::DemiBold), text, 0};
            // A failed type shows "!" just when it has no rows. If the load failed for a type but
            // the editor still holds rows for it, the tab shows their number as usual.
            const bool failedEmpty = m_editor.failedTypes.contains(type) && m_editor.rows(type).isEmpty();
            QString line = categoryTypeLabel(type);
            const QString count = failedEmpty ? QStringLiteral("!") : QString::number(m_editor.rows(type).size());
            line += QStringLiteral("  ") + count;
            drawStyledText(p, QRectF(x, box.top(), box.right() - x - 16 * s, box.height()), line,
                           failedEmpty ? label.withColor(showFocus ? text : palette::kError) : label,
                           Qt::AlignLeft | Qt::AlignVCenter, 1);
            if (m_editor.hasUnknownIds(type)) {
                const double dot = 12 * s;
                p.setPen(Qt::NoPen);
                p.setBrush(palette::kError);
                p.drawEllipse(QRectF(box.right() - 20 * s - dot, box.top() + 10 * s, dot, dot));
            }
        });
        tab->setOnSelect([this, i] { selectOrderTab(i); });
        tab->setOnDirection([this, i](const QString& direction) { return tabDirection(i, direction); });
        m_tabs[i] = tab;
    }
    m_messageBanner = new OrderPaintBox(m_body);
    m_messageBanner->painter = [this](QPainter& p, const QRectF& box) {
        const double s = uiScaleOf(this);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kSurface);
        p.drawRoundedRect(box, 14 * s, 14 * s);
        const double icon = 30 * s;
        drawKitIcon(p, KitIcon::info, QRectF(box.left() + 20 * s, box.top() + 16 * s, icon, icon), palette::kTextBody);
        // The insets of 16 above and 12 below, and of 20, 30, 16 and 20 across, are the ones
        // relayout uses to measure the text. If they drift apart, the text is cut or the banner
        // gets too tall.
        drawStyledText(p, box.adjusted(20 * s + icon + 16 * s, 16 * s, -20 * s, -12 * s),
                       m_editor.message.value_or(QString()), bodyTextStyle(this), Qt::AlignLeft | Qt::AlignTop, 3);
    };
    m_statusBanner = new OrderPaintBox(m_body);
    m_statusBanner->setObjectName(QStringLiteral("bq_status"));
    m_statusBanner->painter = [this](QPainter& p, const QRectF& box) {
        const double s = uiScaleOf(this);
        const QColor tone = warningTone(m_editor.saveResult.state) ? kWarning : palette::kError;
        QColor fill = tone;
        fill.setAlphaF(0.12);
        p.setPen(QPen(tone, std::max(1.0, 2 * s)));
        p.setBrush(fill);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 14 * s, 14 * s);
        const double icon = 30 * s;
        drawKitIcon(p, KitIcon::error, QRectF(box.left() + 20 * s, box.top() + 16 * s, icon, icon), tone);
        drawStyledText(p, box.adjusted(20 * s + icon + 16 * s, 16 * s, -20 * s, -12 * s),
                       m_editor.saveResult.message, bodyTextStyle(this).withColor(palette::kWhite),
                       Qt::AlignLeft | Qt::AlignTop, 6);
    };

    m_list = new LazyFocusView(
        [this](QWidget* parent) -> FocusTile* {
            // The callbacks hold the tile through a QPointer and read its index when they run, not
            // when they are set, since bind can give the tile another row later.
            auto* tile = new OrderRowTile(this, parent);
            QPointer<OrderRowTile> guard(tile);
            tile->setOnSelect([this, guard] {
                if (guard) {
                    // While a row is held, a select drops that row whichever tile received the
                    // select; the tile's own index counts just when nothing is held.
                    m_held ? dropHeldRow() : pickUpRow(guard->index());
                }
            });
            // No options are offered: a long OK picks the row up as OK does.
            tile->setOnLongPress([this, guard] {
                if (guard) {
                    m_held ? dropHeldRow() : pickUpRow(guard->index());
                }
            });
            tile->setOnFocus([this, guard] {
                if (guard) {
                    // Keeps the controller's selection equal to the row that has the focus.
                    // focusListEntry and footerUp depend on this when they return the user to the
                    // last row visited.
                    listController(m_editor.currentType())->setFocusListIndex(guard->index());
                }
            });
            tile->setOnDirection([this, guard](const QString& direction) {
                return guard && rowDirection(guard->index(), direction);
            });
            return tile;
        },
        [this](FocusTile* tile, int index) {
            const QString type = m_editor.currentType();
            const QList<OrderedCategory>& rows = m_editor.rows(type);
            // The view may ask for an index taken from an older item count, so the index is
            // checked against the present rows before it is used.
            if (index < 0 || index >= rows.size()) {
                return;
            }
            const bool held = m_held && m_held->type == type && m_held->index == index;
            const bool unknown = m_editor.saveResult.unknownIds.value(type).contains(rows.at(index).id);
            // The cast is valid because the factory above creates nothing but OrderRowTile objects
            // for this view.
            static_cast<OrderRowTile*>(tile)->bind(type, index, rows.at(index), held, unknown);
        },
        m_body);
    // The marker is a child of the viewport, so moveRowDrag can place it in the same coordinates
    // as the mapped pointer. The price is that it does not scroll with the rows, which is why the
    // scroll offset is subtracted there.
    m_dropMarker = new OrderPaintBox(m_list->viewport());
    m_dropMarker->painter = [](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kAccent);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    };
    m_dropMarker->hide();
    m_emptyList = new OrderPaintBox(m_body);
    m_emptyList->painter = [this](QPainter& p, const QRectF& box) {
        const double s = uiScaleOf(this);
        const QString type = m_editor.currentType();
        const double icon = 80 * s;
        drawKitIcon(p, typeIcon(type), QRectF(box.center().x() - icon / 2, box.top(), icon, icon),
                    palette::kTextCaption);
        const QString text = m_editor.failedTypes.contains(type)
                                 ? translate(u"bq.type_failed", {{QStringLiteral("type"), categoryTypeLabel(type)}})
                                 : translate(u"section.no_categories");
        drawStyledText(p, QRectF(box.left(), box.top() + icon + 20 * s, box.width(), box.height() - icon - 20 * s),
                       text, bodyTextStyle(this), Qt::AlignHCenter | Qt::AlignTop, 3);
    };
    m_typeRetry = new FocusButton({.focusKey = kTypeRetryKey,
                                   .label = translate(u"common.retry"),
                                   .action = [this]() -> QCoro::Task<> {
                                       // The retry button belongs to one type, but the reload
                                       // covers the whole page: applyLoad takes new lists and a
                                       // new working copy for the three types together.
                                       co_await reloadCategoryOrderScreen(kTypeRetryKey);
                                   },
                                   .tone = KvTone::secondary,
                                   .downKey = kSaveKey,
                                   .leftKey = kTypeRetryKey,
                                   .rightKey = kTypeRetryKey},
                                  m_body);

    m_footer = new QWidget(m_body);
    m_footer->setObjectName(QStringLiteral("bq_footer"));
    m_save = new FocusButton({.focusKey = kSaveKey,
                              .label = translate(u"bq.save"),
                              .action = [this]() -> QCoro::Task<> { co_await saveFromCategoryOrderScreen(); },
                              .tone = KvTone::primary,
                              .downKey = kSaveKey,
                              .leftKey = kSaveKey,
                              .rightKey = kResetKey},
                             m_footer);
    m_reset = new FocusButton({.focusKey = kResetKey,
                               .label = translate(u"bouquet.reset"),
                               .action = [this] { return runNow([this] { resetCategoryOrder(); }); },
                               .tone = KvTone::secondary,
                               .downKey = kResetKey,
                               .leftKey = kSaveKey,
                               .rightKey = kResetKey},
                              m_footer);
    m_status = new FocusButton({.focusKey = kStatusKey,
                                .label = translate(u"bq.check_status"),
                                .action = [this]() -> QCoro::Task<> {
                                    // One button serves two purposes, so the purpose is read at
                                    // the moment of the press, just as updateFooter reads it for
                                    // the label. After a reload the focus goes to Save, since this
                                    // button may no longer be on show.
                                    if (m_editor.thirdButton() == CategoryOrderEditor::ThirdButton::reload) {
                                        co_await reloadCategoryOrderScreen(kSaveKey);
                                    } else {
                                        co_await checkStatusFromCategoryOrderScreen();
                                    }
                                },
                                .tone = KvTone::secondary,
                                .downKey = kStatusKey,
                                .leftKey = kResetKey,
                                .rightKey = kStatusKey},
                               m_footer);
    for (FocusButton* button : {m_save, m_reset, m_status}) {
        // Up is the one direction handled by code, because its target depends on the current list.
        // For the others the handler returns false and the buttons' own keys apply.
        button->setOnDirection([this](const QString& direction) { return direction == u"up" && footerUp(); });
    }
    m_footerState = new OrderPaintBox(m_footer);
    m_footerState->setObjectName(QStringLiteral("bq_footer_state"));
    m_footerState->painter = [this](QPainter& p, const QRectF& box) {
        const double s = uiScaleOf(this);
        const KvTextStyle style = bodyTextStyle(this);
        const double mark = 22 * s;
        const QRectF markBox(box.left(), box.center().y() - mark / 2, mark, mark);
        QString text;
        QColor color = palette::kTextBody;
        // The order of the tests sets the priority: a running save hides the unsaved mark, and
        // unsaved changes hide the saved mark. An order edited after a successful save therefore
        // reads as unsaved even if savedMarker is still set.
        if (m_editor.saving) {
            p.setPen(QPen(palette::kAccent, std::max(2.0, 3 * s)));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, with positive values running
            // anticlockwise. The arc starts at the top, 90 * 16, and covers three quarters of the
            // circle clockwise.
            p.drawArc(markBox, 90 * 16, -270 * 16);
            text = translate(u"bq.saving");
        } else if (m_editor.dirty) {
            p.setPen(Qt::NoPen);
            p.setBrush(kWarning);
            p.drawEllipse(markBox.adjusted(mark * 0.2, mark * 0.2, -mark * 0.2, -mark * 0.2));
            text = translate(u"bq.unsaved");
        } else if (!m_editor.savedMarker) {
            text = translate(u"bq.no_changes");
            color = palette::kTextCaption;
        } else {
            drawKitIcon(p, KitIcon::check, markBox, palette::kSuccess);
            text = translate(u"bq.saved");
            color = palette::kSuccess;
        }
        drawStyledText(p, QRectF(markBox.right() + 12 * s, box.top(), box.width() - mark - 12 * s, box.height()),
                       text, style.withColor(color), Qt::AlignLeft | Qt::AlignVCenter, 1);
    };

    m_frame = new ScreenFrame({.title = translate(u"menu.bouquet"),
                               .subtitle = std::nullopt,
                               .body = m_body,
                               .backAction = [this] { return categoryOrderBackAction(); },
                               .iconHints = {{KitIcon::navigate, translate(u"hint.navigate")},
                                             {KitIcon::select, translate(u"hint.pick")},
                                             {KitIcon::select, translate(u"hint.options")},
                                             {KitIcon::back, translate(u"hint.back")}}},
                              this);
    onAppearanceChanged(this, [this] {
        m_frame->setTitle(translate(u"menu.bouquet"));
        m_frame->keyHintBar()->setHints({}, {{KitIcon::navigate, translate(u"hint.navigate")},
                                             {KitIcon::select, translate(u"hint.pick")},
                                             {KitIcon::select, translate(u"hint.options")},
                                             {KitIcon::back, translate(u"hint.back")}});
        // Forgetting the phase makes the next rebuild of the state panel create its buttons again,
        // which is how their labels get the new language. Without it buildPanelButtons would see
        // an unchanged phase and return.
        m_panelPhase.reset();
        rebuild();
    });
    // The editor starts with loading set, so this first rebuild shows the spinner. The load is
    // then started detached, because a constructor cannot wait for a coroutine.
    rebuild();
    startDetached(reloadCategoryOrderScreen(rowKey(QStringLiteral("live"), 0)));
}

CategoryOrderScreen::~CategoryOrderScreen() {
    // The QPointer guards turn null in the base class's destructor, which runs later than this
    // line. The flag marks the page as closed from the start of its own destruction.
    m_closed = true;
}

bool CategoryOrderScreen::shown() const {
    return !m_closed && isMountedWidget(this);
}

FocusListController* CategoryOrderScreen::listController(const QString& type) const {
    // An unknown type gives index -1, which is raised to 0, so the first controller answers
    // instead of an access outside the array.
    return m_listControllers.at(std::max(0, int(kCategoryTypes.indexOf(type))));
}

std::optional<int> CategoryOrderScreen::heldRow() const {
    if (m_held && m_held->type == m_editor.currentType()) {
        return m_held->index;
    }
    return std::nullopt;
}

// The height of a row plus the gap below it. The list geometry, the controllers' scrolling and the
// drop slots all use this one value; a different value in one of them would make the marker and
// the focus miss the rows.
double CategoryOrderScreen::rowExtent() const {
    return (isCompactLayout(this) ? 84 : 96) * uiScaleOf(this);
}

void CategoryOrderScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_frame->setGeometry(rect());
    relayout();
}

bool CategoryOrderScreen::eventFilter(QObject* watched, QEvent* event) {
    // The frame sizes the body after this screen's own resize.
    if (watched == m_body && event->type() == QEvent::Resize) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

// The key to focus afterwards is passed by value, because a reference could dangle once the
// coroutine has suspended and its caller has gone on. The same function serves the first load, the
// panel's retry, the retry of one type and the footer's reload.
QCoro::Task<> CategoryOrderScreen::reloadCategoryOrderScreen(QString focusKey, bool recheck) {
    QPointer self(this);
    m_editor.loading = true;
    // A held row carries an index and a copy of the list from before the load. Neither fits the
    // new lists, and a later cancel would put the old list back.
    m_held.reset();
    rebuild();
    QPointer<CategoryOrderController> controller = m_controller.get();
    CategoryOrderLoad load;
    try {
        load = co_await controller->loadCategoryOrder(recheck);
    } catch (...) {
        const QString type = categoryOrderErrorType(std::current_exception());
        if (!self || m_closed) {
            co_return;
        }
        debugLog(QStringLiteral("Order Bouquet: the load ended with ") + type);
        // A failure is turned into an ordinary load with an empty list for each type and a failed
        // phase. The code below then has one path for both outcomes, and lookups by type find an
        // entry.
        load = CategoryOrderLoad{};
        for (const QString& t : kCategoryTypes) {
            load.categories.insert(t, {});
        }
        load.phase = OrderPhase::categoriesFailed;
        load.message = translate(u"bq.load_failed");
    }
    if (!self || m_closed) {
        co_return;
    }
    m_editor.applyLoad(load);
    for (FocusListController* list : m_listControllers) {
        list->resetListSelection();
    }
    m_panelPhase.reset();
    rebuild();
    QString key = focusKey;
    if (m_editor.phase != OrderPhase::ready) {
        // The off phase has no retry button, as panelLook shows, so the focus goes to Back. The
        // other panels do have one.
        key = m_editor.phase == OrderPhase::off ? kBackKey : kRetryKey;
    }
    // The focus waits for a frame because row tiles register their keys when the list binds them,
    // which may come after this point. If the first row of an empty list is asked for, "bq_live_0"
    // is not registered and the current tab takes the focus.
    afterFrame(this, [self, key] {
        if (!self || !self->shown()) {
            return;
        }
        if (!focusRegistry().hasFocusKey(key) && self->m_editor.phase == OrderPhase::ready) {
            // An empty first list has no row to take the focus: its tab does.
            focusByKey(tabKey(self->m_editor.currentType()));
            return;
        }
        focusByKey(key);
    });
}

QCoro::Task<> CategoryOrderScreen::saveFromCategoryOrderScreen() {
    QPointer self(this);
    if (m_editor.saving) {
        co_return;
    }
    // Saving ends the hold without undoing it: the steps made so far are already in the working
    // order, so they are part of what is saved.
    if (m_held) {
        dropHeldRow();
    }
    if (!m_editor.dirty) {
        showToast(translate(u"bq.no_changes"), KvToastTone::info, KitIcon::none, this);
        co_return;
    }
    // Editing is possible while the revision is unknown, but sending is not. The load's own
    // message, if there is one, tells the reason better than the general text.
    if (!m_editor.revisionKnown) {
        showToast(m_editor.message.value_or(translate(u"bq.cannot_save")), KvToastTone::error, KitIcon::error, this);
        co_return;
    }
    // The order is copied before the wait because rows can still be moved while the save runs.
    // submittedOrder must hold what was sent, not what the working order has become since.
    const CategoryIdLists edited = m_editor.workingIds();
    const CategoryIdLists loaded = m_editor.baselineIds();
    QPointer<CategoryOrderController> controller = m_controller.get();
    const std::optional<CategoryOrderSaveResult> result =
        co_await runSavingStep(controller->saveCategoryOrder(edited, loaded), QStringLiteral("save"));
    if (!self || m_closed || !result) {
        co_return;
    }
    // For these two states the order just passed in is not recorded as submitted, and an earlier
    // submittedOrder stays as it was. The assignment comes before applyResult so that the editor
    // handles the result with the submitted order in place.
    if (result->state != SaveUiState::previousPending && result->state != SaveUiState::idle) {
        m_editor.submittedOrder = edited;
    }
    applyResult(*result);
}

QCoro::Task<> CategoryOrderScreen::checkStatusFromCategoryOrderScreen() {
    QPointer self(this);
    if (m_editor.saving) {
        co_return;
    }
    QPointer<CategoryOrderController> controller = m_controller.get();
    const std::optional<CategoryOrderSaveResult> result =
        co_await runSavingStep(controller->checkPendingCategoryOrder(), QStringLiteral("status check"));
    if (!self || m_closed || !result) {
        co_return;
    }
    applyResult(*result);
}

// Wraps a save or a status check with the saving flag, which the footer shows and which makes both
// callers refuse a second start. QCoro tasks start at once, so the step is already running when it
// arrives here, and its exception surfaces at the co_await. An empty return means that the page is
// gone or that the step failed; in the second case the user has already been told.
QCoro::Task<std::optional<CategoryOrderSaveResult>> CategoryOrderScreen::runSavingStep(
    QCoro::Task<CategoryOrderSaveResult> step, QString what) {
    QPointer self(this);
    m_editor.saving = true;
    updateFooter();
    std::optional<CategoryOrderSaveResult> result;
    try {
        result = co_await std::move(step);
    } catch (...) {
        // The log gets the error's type only: its text may carry the line's details.
        const QString type = categoryOrderErrorType(std::current_exception());
        if (self && !m_closed) {
            debugLog(QStringLiteral("Order Bouquet: the %1 ended with %2").arg(what, type));
        }
    }
    if (!self || m_closed) {
        co_return std::nullopt;
    }
    // Cleared before the result is examined, so a failed step also makes the Save button usable
    // again.
    m_editor.saving = false;
    if (!result) {
        showToast(translate(u"bq.cannot_save"), KvToastTone::error, KitIcon::error, this);
        rebuild();
        co_return std::nullopt;
    }
    m_editor.saveResult = *result;
    co_return result;
}

void CategoryOrderScreen::applyResult(const CategoryOrderSaveResult& result) {
    const CategoryOrderEditor::Applied applied = m_editor.applySaveResult(result);
    // The page is brought up to date before the toast and the callback. onSaved comes last because
    // it hands control to the caller's code, and nothing here depends on the page's state after it
    // returns.
    rebuild();
    if (!applied.confirmed) {
        return;
    }
    if (applied.toast) {
        showToast(*applied.toast, KvToastTone::success, KitIcon::check, this);
    }
    if (m_args.onSaved) {
        m_args.onSaved(applied.saved);
    }
}

void CategoryOrderScreen::resetCategoryOrder() {
    // The hold must end before the rows go back: its copy of the list dates from before the reset,
    // and cancelling it afterwards would undo the reset.
    m_held.reset();
    m_editor.reset();
    rebuild();
}

void CategoryOrderScreen::selectOrderTab(int tab) {
    // currentType looks the tab up by index without a check of its own, so a value outside 0 to 2
    // is refused here. Selecting the current tab again changes nothing, and a held row stays held.
    if (tab == m_editor.currentTab || tab < 0 || tab > 2) {
        return;
    }
    if (m_held) {
        dropHeldRow();
    }
    m_editor.currentTab = tab;
    rebuild();
}

// Returning true tells the tile that the key is used up. At the ends, such as left on tab 0 where
// next would be -1, the key is still consumed, so the focus stays on the tab row; the same goes
// for up.
bool CategoryOrderScreen::tabDirection(int tab, const QString& direction) {
    if (direction == u"left" || direction == u"right") {
        const int next = tab + (direction == u"left" ? -1 : 1);
        if (next >= 0 && next <= 2) {
            selectOrderTab(next);
            focusByKey(tabKey(kCategoryTypes.at(next)));
        }
        return true;
    }
    if (direction == u"down") {
        focusListEntry();
        return true;
    }
    return direction == u"up";
}

// Finds the place to go down to from the tabs: the last selected row, or for an empty list its
// retry button if the type failed, or else Save. footerUp is the counterpart from below and falls
// back to the tab.
void CategoryOrderScreen::focusListEntry() {
    const QString type = m_editor.currentType();
    if (m_editor.rows(type).isEmpty()) {
        focusByKey(m_editor.failedTypes.contains(type) ? kTypeRetryKey : kSaveKey);
        return;
    }
    FocusListController* list = listController(type);
    list->selectListIndex(list->selectedIndex());
}

bool CategoryOrderScreen::footerUp() {
    const QString type = m_editor.currentType();
    if (m_editor.rows(type).isEmpty()) {
        focusByKey(m_editor.failedTypes.contains(type) ? kTypeRetryKey : tabKey(type));
        return true;
    }
    FocusListController* list = listController(type);
    list->selectListIndex(list->selectedIndex());
    return true;
}

bool CategoryOrderScreen::rowDirection(int index, const QString& direction) {
    const QString type = m_editor.currentType();
    const int n = int(m_editor.rows(type).size());
    FocusListController* list = listController(type);
    if (m_held && m_held->type == type) {
        // A held row moves one place per press, by the drop rule.
        const int from = m_held->index;
        int to = -1;
        if (direction == u"up" && from > 0) {
            to = from - 1;
            m_editor.dropRow(type, from, from - 1);
        } else if (direction == u"down" && from < n - 1) {
            to = from + 1;
            // dropRow counts gaps in the list before the row is taken out, and lowers a target
            // above the old index by one. To move row 3 down to 4 it must be given 5; with 4 the
            // row would land on 3 again.
            m_editor.dropRow(type, from, from + 2);
        }
        if (to >= 0) {
            m_held->index = to;
            // The tiles are bound to the new order first, and the focus moves second. The key of
            // the target position then belongs to the tile that shows the held row.
            m_list->rebind();
            updateFooter();
            for (FocusTile* tab : m_tabs) {
                tab->update();
            }
            list->selectListIndex(to, focusRegistry().isRepeatMove());
        }
        // At the top or bottom nothing moves, but the key is still consumed, as are left and
        // right, so the focus cannot wander off while a row is held.
        return true;
    }
    if (direction == u"up") {
        if (index <= 0) {
            focusByKey(tabKey(type));
        } else {
            // The move is relative to the controller's index, so that index is first set to the
            // row that received the key.
            list->setFocusListIndex(index);
            list->moveFocusListBy(-1);
        }
        return true;
    }
    if (direction == u"down") {
        if (index >= n - 1) {
            focusByKey(kSaveKey);
        } else {
            list->setFocusListIndex(index);
            list->moveFocusListBy(1);
        }
        return true;
    }
    return direction == u"left" || direction == u"right";
}

void CategoryOrderScreen::pickUpRow(int index) {
    const QString type = m_editor.currentType();
    if (index < 0 || index >= m_editor.rows(type).size()) {
        return;
    }
    // Keeps the current and the original index, equal at first, and the whole list from before the
    // pick-up. The list is what cancelHeldRow restores; the original index tells it where to put
    // the focus.
    m_held = Held{type, index, index, m_editor.rows(type)};
    m_list->rebind();
}

void CategoryOrderScreen::dropHeldRow() {
    m_held.reset();
    m_list->rebind();
    updateFooter();
}

void CategoryOrderScreen::cancelHeldRow() {
    if (!m_held) {
        return;
    }
    // The hold is copied before it is cleared, because its list and index are still needed, and it
    // is cleared before the rebuild so that no row is drawn as held.
    const Held held = *m_held;
    m_held.reset();
    m_editor.working.insert(held.type, held.before);
    // The list was put back directly, not through dropRow, so the dirty flag has to be worked out
    // again. It can stay set, as earlier moves may still differ from the baseline.
    m_editor.recomputeDirty();
    rebuild();
    if (held.type == m_editor.currentType()) {
        listController(held.type)->selectListIndex(held.originalIndex, true);
    }
}

// Back undoes one thing at a time: first it cancels a held row, then it asks about unsaved
// changes, and when neither applies it returns false to leave the key to the frame. Two presses
// with a moved, held row thus lead to the question just if other changes remain.
bool CategoryOrderScreen::categoryOrderBackAction() {
    if (m_held) {
        cancelHeldRow();
        return true;
    }
    if (!m_leaving && m_editor.dirty && !m_editor.loading && m_editor.phase == OrderPhase::ready) {
        startDetached(confirmLeaveCategoryOrder());
        return true;
    }
    return false;
}

QCoro::Task<> CategoryOrderScreen::confirmLeaveCategoryOrder() {
    QPointer self(this);
    auto builder = [](ModalClose close) -> QWidget* {
        // The value is captured as a bare pointer and read when the button is pressed, long after
        // this function has returned. It must therefore be a string literal, as the three uses
        // below are.
        auto answer = [close](const char* value) {
            return [close, value] { return runNow([close, value] { close(QString::fromLatin1(value)); }); };
        };
        QList<QWidget*> buttons{new FocusButton({.focusKey = QStringLiteral("bq_stay"),
                                                 .label = translate(u"bouquet.keep_editing"),
                                                 .action = answer("stay"),
                                                 .tone = KvTone::secondary,
                                                 .rightKey = QStringLiteral("bq_discard"),
                                                 .autofocus = true,
                                                 .expand = true}),
                                new FocusButton({.focusKey = QStringLiteral("bq_discard"),
                                                 .label = translate(u"bouquet.discard"),
                                                 .action = answer("discard"),
                                                 .tone = KvTone::danger,
                                                 .leftKey = QStringLiteral("bq_stay"),
                                                 .rightKey = QStringLiteral("bq_save"),
                                                 .expand = true}),
                                new FocusButton({.focusKey = QStringLiteral("bq_save"),
                                                 .label = translate(u"bouquet.save_exit"),
                                                 .action = answer("save"),
                                                 .tone = KvTone::primary,
                                                 .leftKey = QStringLiteral("bq_discard"),
                                                 .expand = true})};
        return new DialogFrame({.title = translate(u"bouquet.unsaved_title"),
                                .message = translate(u"bouquet.unsaved_sub"),
                                .buttons = buttons,
                                .backAction = [close] { close(QStringLiteral("stay")); }});
    };
    const QVariant answer = co_await showQueuedModal(this, builder, QStringLiteral("bouquet_unsaved"));
    if (!self || m_closed) {
        co_return;
    }
    const QString choice = answer.toString();
    if (choice == u"discard") {
        closePage();
        co_return;
    }
    // An answer other than discard or save leaves the page and its edits as they are.
    if (choice != u"save") {
        co_return;
    }
    co_await saveFromCategoryOrderScreen();
    if (!self || !shown() || m_editor.saving) {
        co_return;
    }
    const SaveUiState state = m_editor.saveResult.state;
    if (state == SaveUiState::idle || state == SaveUiState::pendingSync) {
        closePage();
    }
}

void CategoryOrderScreen::closePage() {
    // Set before the route is removed so that a back action arriving meanwhile does not ask about
    // unsaved changes again. The test on isPopped keeps a second call from removing the same route
    // twice.
    m_leaving = true;
    RouteView* route = routeViewOf(this);
    AppNavigator* navigator = navigatorOf(this);
    if (route && navigator && !route->isPopped()) {
        navigator->removeRoute(route);
    }
}

void CategoryOrderScreen::beginRowDrag(int index) {
    // A row held by key and a row dragged by pointer must not exist together. The held row stays
    // where its steps have brought it.
    if (m_held) {
        dropHeldRow();
    }
    m_dragFrom = index;
    m_dragSlot.reset();
}

// Returns the gap nearest to the pointer, from 0 before the first row to n after the last. With an
// extent of 96, y 130 gives (130 + 48) / 96 = 1.85 and so gap 1, while y 150 gives 2.06 and gap 2.
// A pointer above the list gives a negative number, which the clamp turns into 0.
int CategoryOrderScreen::dropSlotAt(int viewportY) const {
    const int n = int(m_editor.rows(m_editor.currentType()).size());
    const double y = viewportY + m_list->verticalScrollBar()->value();
    return std::clamp(int(std::floor((y + rowExtent() / 2) / rowExtent())), 0, n);
}

void CategoryOrderScreen::moveRowDrag(int viewportY) {
    if (!m_dragFrom) {
        return;
    }
    m_dragSlot = dropSlotAt(viewportY);
    const double s = uiScaleOf(this);
    // The gap's position is in list coordinates, so the scroll offset is taken off. Gap 3 at an
    // extent of 96 with the list scrolled by 100 lies at 288 - 100 = 188 in the viewport.
    const double y = *m_dragSlot * rowExtent() - m_list->verticalScrollBar()->value();
    const double thickness = std::max(3.0, 5 * s);
    m_dropMarker->setGeometry(QRectF(0, y - thickness / 2, m_list->viewport()->width(), thickness).toRect());
    m_dropMarker->show();
    // Rows are children of the same viewport, so the marker is raised to be drawn above them.
    m_dropMarker->raise();
}

void CategoryOrderScreen::endRowDrag(int viewportY) {
    m_dropMarker->hide();
    if (!m_dragFrom) {
        return;
    }
    const int from = *m_dragFrom;
    // The drag state is cleared before the rows change, so a late pointer event finds no drag to
    // continue.
    m_dragFrom.reset();
    m_held.reset();
    const QString type = m_editor.currentType();
    // dropRow gets the raw gap and does its own lowering; the same lowering is repeated here to
    // find the row to focus. A row dragged from 1 to gap 4 ends at index 3, and one dragged from 4
    // to gap 1 ends at 1.
    int to = dropSlotAt(viewportY);
    const bool moved = m_editor.dropRow(type, from, to);
    if (from < to) {
        to -= 1;
    }
    rebuild();
    if (moved) {
        listController(type)->selectListIndex(to, true);
    }
}

void CategoryOrderScreen::updateFooter() {
    const auto third = m_editor.thirdButton();
    m_status->setVisible(!m_editor.loading && m_editor.phase == OrderPhase::ready &&
                         third != CategoryOrderEditor::ThirdButton::none);
    m_status->setLabel(translate(third == CategoryOrderEditor::ThirdButton::reload ? u"bq.reload"
                                                                                   : u"bq.check_status"));
    // The way right from Reset must follow the third button: with none on offer it points back to
    // Reset, so the focus does not head for a hidden button.
    m_reset->setRightKey(third != CategoryOrderEditor::ThirdButton::none ? kStatusKey : kResetKey);
    m_footerState->update();
}

void CategoryOrderScreen::buildPanelButtons() {
    // The buttons are made again just when the phase differs from the one they were built for.
    // Callers that need new ones for the same phase reset m_panelPhase first.
    if (m_panelPhase == m_editor.phase) {
        return;
    }
    m_panelPhase = m_editor.phase;
    delete m_retry;
    delete m_back;
    // m_retry must be null when the new phase has no retry, because rebuild and relayout test it
    // before use. m_back needs no such line, as it is assigned anew below in each case.
    m_retry = nullptr;
    const PanelLook look = panelLook(m_editor.phase);
    if (look.retry) {
        const bool checkAgain = m_editor.phase == OrderPhase::unsupported;
        m_retry = new FocusButton({.focusKey = kRetryKey,
                                   .label = translate(*look.retry),
                                   .action = [this, checkAgain]() -> QCoro::Task<> {
                                       co_await reloadCategoryOrderScreen(
                                           kRetryKey, checkAgain ? true : m_editor.retryRechecks);
                                   },
                                   .tone = look.retryPrimary ? KvTone::primary : KvTone::secondary,
                                   .upKey = kRetryKey,
                                   .downKey = kRetryKey,
                                   .leftKey = kRetryKey,
                                   .rightKey = kBackKey},
                                  m_body);
    }
    m_back = new FocusButton({.focusKey = kBackKey,
                              .label = translate(u"common.back"),
                              .action = [this] { return runNow([this] { closePage(); }); },
                              .tone = KvTone::secondary,
                              .upKey = kBackKey,
                              .downKey = kBackKey,
                              .leftKey = look.retry ? kRetryKey : kBackKey,
                              .rightKey = kBackKey},
                             m_body);
}

// Brings the whole page in line with m_editor and can be called after any change to it. Loading,
// panel and ready exclude one another, so exactly one of the three views is on show.
void CategoryOrderScreen::rebuild() {
    const bool ready = !m_editor.loading && m_editor.phase == OrderPhase::ready;
    const bool panel = !m_editor.loading && m_editor.phase != OrderPhase::ready;
    m_frame->setSubtitle(ready ? std::optional(translate(u"bq.subtitle")) : std::nullopt);
    m_frame->keyHintBar()->setVisible(ready);
    m_spinner->setVisible(m_editor.loading);
    m_checking->setVisible(m_editor.loading);
    m_panel->setVisible(panel);
    if (panel) {
        buildPanelButtons();
    }
    // Qt keeps a child hidden when it is created after its parent was shown, so buttons just built
    // by buildPanelButtons need this call to appear. It also hides buttons left from an earlier
    // phase.
    if (m_retry) {
        m_retry->setVisible(panel);
    }
    if (m_back) {
        m_back->setVisible(panel);
    }
    const QString type = m_editor.currentType();
    const bool hasRows = !m_editor.rows(type).isEmpty();
    for (FocusTile* tab : m_tabs) {
        tab->setVisible(ready);
        tab->update();
    }
    m_messageBanner->setVisible(ready && m_editor.message.has_value());
    m_statusBanner->setVisible(ready && m_editor.showsStatusBanner());
    m_list->setVisible(ready && hasRows);
    m_list->setObjectName(QStringLiteral("bq_list_") + type);
    m_emptyList->setVisible(ready && !hasRows);
    m_typeRetry->setVisible(ready && !hasRows && m_editor.failedTypes.contains(type));
    m_typeRetry->setUpKey(tabKey(type));
    m_footer->setVisible(ready);
    for (int i = 0; i < 3; ++i) {
        FocusListController* list = m_listControllers[i];
        const QString t = kCategoryTypes.at(i);
        // The three controllers get their row counts here, also for the tabs not on show, so a tab
        // switch starts with a valid range. The one list view is shared, so just the current
        // type's scroll controller is attached to it.
        list->configureFocusList(int(m_editor.rows(t).size()), rowExtent());
        if (t == type) {
            list->scrollController().attach(m_list);
        } else {
            list->scrollController().detach();
        }
    }
    // The order matters: updateFooter decides which buttons are visible and what they say,
    // relayout then measures and places them and gives the list its item count, and rebind fills
    // the rows for that count.
    updateFooter();
    relayout();
    m_list->rebind();
    m_statusBanner->update();
    m_messageBanner->update();
    m_panel->update();
}

void CategoryOrderScreen::relayout() {
    // Resizes can arrive before the body exists, and there is nothing to place then.
    if (!m_body) {
        return;
    }
    const double s = uiScaleOf(this);
    const QRectF body = m_body->rect();
    const double w = body.width();
    // Loading.
    const double spinner = 72 * s;
    const double midY = body.height() / 2;
    m_spinner->setGeometry(QRectF(body.center().x() - spinner / 2, midY - spinner, spinner, spinner).toRect());
    m_checking->setGeometry(QRectF(0, midY + 16 * s, w, 80 * s).toRect());
    // The state panel: texts, then its buttons centred below.
    const double panelH = std::max(0.0, body.height() - 120 * s);
    m_panel->setGeometry(QRectF(0, std::min(40 * s, panelH), w, std::max(0.0, panelH - 40 * s)).toRect());
    {
        const PanelLook look = panelLook(m_editor.phase);
        const double icon = 112 * s;
        const double textWidth = std::min(w, 1000 * s);
        // Adds up the heights that the panel's painter uses, in the same order, to find where its
        // texts end. The buttons start 24 below that point, counted from the panel's top at 40.
        double textH = icon + 28 * s +
                       styledTextHeight(translate(look.title), titleTextStyle(this), textWidth, 2) + 16 * s;
        const KvTextStyle bodyStyle = bodyTextStyle(this);
        if (m_editor.message) {
            textH += styledTextHeight(*m_editor.message, bodyStyle, textWidth, 4) + 10 * s;
        }
        if (m_editor.phase == OrderPhase::unsupported) {
            textH += styledTextHeight(translate(u"bq.unsupported_detail"), bodyStyle, textWidth, 4) + 10 * s;
        }
        const double top = 40 * s + textH + 24 * s;
        double buttonsW = 0;
        QList<FocusButton*> buttons;
        for (FocusButton* b : {m_retry, m_back}) {
            if (b) {
                buttons << b;
                buttonsW += b->sizeHint().width();
            }
        }
        // Counts the gaps between the buttons, one fewer than the buttons. With no buttons the sum
        // is negative, but the loop below then has nothing to place.
        buttonsW += (buttons.size() - 1) * 20 * s;
        double x = body.center().x() - buttonsW / 2;
        for (FocusButton* b : buttons) {
            const QSize hint = b->sizeHint();
            b->setGeometry(int(x), int(top), hint.width(), hint.height());
            x += hint.width() + 20 * s;
        }
    }
    // The lists.
    double y = 0;
    const double tabH = std::max(44.0, 64 * s);
    double x = 0;
    for (int i = 0; i < 3; ++i) {
        const QString type = kCategoryTypes.at(i);
        const QFont font = kitFont(scaled(this, 24), QFont::DemiBold);
        // The width is measured with a count of at least 100, so tabs with shorter lists do not
        // change size when their count changes. The padding of 40 on the right also leaves room
        // for the error dot, which covers the span from 32 to 20 before the edge.
        const QString line = categoryTypeLabel(type) + QStringLiteral("  ") +
                             QString::number(std::max<qsizetype>(m_editor.rows(type).size(), 100));
        const double tabW = 22 * s + 28 * s + 12 * s + textWidth(line, font) + 40 * s;
        m_tabs[i]->setGeometry(QRectF(x, y, tabW, tabH).toRect());
        x += tabW + 16 * s;
    }
    y += tabH + 20 * s;
    const double bannerTextW = w - 20 * s - 30 * s - 16 * s - 20 * s;
    // isVisibleTo tells whether the banner would show once its parent does, so the layout is right
    // even before the page is on screen. isVisible would be false then, and the list would be
    // placed too high.
    if (m_messageBanner->isVisibleTo(m_body)) {
        const double h = styledTextHeight(m_editor.message.value_or(QString()), bodyTextStyle(this), bannerTextW, 3) +
                         28 * s;
        // The lower bound of 62 is the icon of 30 with 16 above and below, so a single short line
        // of text does not squeeze the icon.
        m_messageBanner->setGeometry(QRectF(0, y, w, std::max(h, 62 * s)).toRect());
        y += std::max(h, 62 * s) + 12 * s;
    }
    if (m_statusBanner->isVisibleTo(m_body)) {
        const double h =
            styledTextHeight(m_editor.saveResult.message, bodyTextStyle(this), bannerTextW, 6) + 28 * s;
        m_statusBanner->setGeometry(QRectF(0, y, w, std::max(h, 62 * s)).toRect());
        y += std::max(h, 62 * s) + 12 * s;
    }
    const QSize buttonHint = m_save->sizeHint();
    const double footerH = buttonHint.height() + 12 * s + 40 * s;
    // The footer sits at the bottom of the body. On a body too low for tabs, banners and footer
    // together it starts below the banners instead, and the list's height becomes zero rather than
    // negative.
    const double footerTop = std::max(y, body.height() - footerH);
    const QRectF listBox(0, y, w, std::max(0.0, footerTop - 16 * s - y));
    m_list->setGeometry(listBox.toRect());
    LazyFocusView::Geometry geometry;
    geometry.itemCount = int(m_editor.rows(m_editor.currentType()).size());
    geometry.columns = 1;
    geometry.rowExtent = rowExtent();
    // The tile is 12 shorter than the extent, which leaves the gap between rows. Gap and tile
    // together must add up to rowExtent.
    geometry.tileHeight = rowExtent() - 12 * s;
    m_list->setGeometryOf(geometry);
    // The sum is the icon of 80, the gap of 20 and 120 for the text, as the painter of m_emptyList
    // divides it. The retry button is then placed 12 below.
    const double emptyH = std::min(listBox.height(), 80 * s + 20 * s + 120 * s);
    m_emptyList->setGeometry(QRectF(0, y + 20 * s, w, emptyH).toRect());
    const QSize retry = m_typeRetry->sizeHint();
    m_typeRetry->setGeometry(int(body.center().x() - retry.width() / 2.0), int(y + 20 * s + emptyH + 12 * s),
                             retry.width(), retry.height());
    m_footer->setGeometry(QRectF(0, footerTop, w, footerH).toRect());
    double fx = 0;
    for (FocusButton* b : {m_save, m_reset, m_status}) {
        // Hidden buttons take no space, so without the third button nothing is left open after
        // Reset.
        if (!b->isVisibleTo(m_footer)) {
            continue;
        }
        const QSize hint = b->sizeHint();
        b->setGeometry(int(fx), 0, hint.width(), hint.height());
        fx += hint.width() + 16 * s;
    }
    m_footerState->setGeometry(QRectF(0, buttonHint.height() + 12 * s, w, 40 * s).toRect());
}

} // namespace kvio

#include "moc_category_order_screen.cpp"
