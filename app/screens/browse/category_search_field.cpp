/*
 * Draws a rounded search box with two focus states: the tile itself, which takes part in arrow
 * navigation, and the line edit inside it, which takes the text. Select, a click or typed text
 * moves the focus into the input; Return, or Up while the soft keyboard is closed, brings it back
 * to the tile. Edits go out through m_onChanged and Return through m_onSubmitted. applyMetrics()
 * stores the sizes that relayout() and paintTile() both work from, which keeps the input clear of
 * the drawn icon.
 */
#include "screens/browse/category_search_field.h"

#include "core/ui_texts.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/type_to_search.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kvio {

CategorySearchField::CategorySearchField(QString focusKey, QWidget* parent)
    : FocusTile(std::move(focusKey), parent), m_input(new QLineEdit(this)) {
    setFocusPolicy(Qt::StrongFocus);
    m_input->setFrame(false);
    // Tab stops at the tile only; the input gets the focus by a click or when code hands it over.
    m_input->setFocusPolicy(Qt::ClickFocus);
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_input->setObjectName(QStringLiteral("category_search_input"));
    QPalette colours = m_input->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette::kWhite);
    colours.setColor(QPalette::PlaceholderText, palette::kTextCaption);
    colours.setColor(QPalette::Highlight, palette::kAccent);
    colours.setColor(QPalette::HighlightedText, palette::kOnAccent);
    m_input->setPalette(colours);
    m_input->installEventFilter(this);

    QPointer<CategorySearchField> self(this);
    setOnSelect([self] {
        if (self) {
            self->m_input->setFocus(Qt::OtherFocusReason);
        }
    });
    setOnDirection([self](const QString& direction) { return self && self->onArrow(direction); });
    // textEdited stays silent for QLineEdit::setText(), so a text set by the owner does not come
    // back to it as a change.
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_onChanged) {
            m_onChanged(text);
        }
    });
    connect(m_input, &QLineEdit::cursorPositionChanged, this, qOverload<>(&QWidget::update));
}

bool CategorySearchField::inputHasFocus() const {
    return m_input->hasFocus();
}

void CategorySearchField::setExitKey(const QString& exitKey) {
    setUpKey(exitKey);
    setLeftKey(std::nullopt);
    setRightKey(std::nullopt);
}

void CategorySearchField::setFirstRowKey(std::optional<QString> key) {
    m_hasRows = key.has_value();
    setDownKey(std::move(key));
}

void CategorySearchField::setText(const QString& text) {
    // Writing the same text again would move the caret to the end while the user is editing in the
    // middle.
    if (m_input->text() != text) {
        m_input->setText(text);
    }
}

void CategorySearchField::applyMetrics(const SidebarMetrics& metrics) {
    m_metrics = metrics;
    m_input->setFont(kitFont(metrics.scaleText(metrics.searchTextSize())));
    m_input->setPlaceholderText(translate(u"section.search"));
    relayout();
    update();
}

void CategorySearchField::typeText(const QString& text) {
    // With this focus reason the line edit does not select its whole text, as it would for Tab, so
    // insert() adds at the caret instead of replacing what is there. Unlike setText(), insert()
    // raises textEdited, so m_onChanged hears of it.
    m_input->setFocus(Qt::OtherFocusReason);
    m_input->insert(text);
}

bool CategorySearchField::handleOtherKey(const KitKeyEvent& key) {
    // An input with the focus types for itself. This handles the key that arrives while the tile
    // has the focus, so the first character is not lost.
    if (m_input->hasFocus() || key.isRelease() || !typesText(key)) {
        return false;
    }
    typeText(key.text);
    return true;
}

bool CategorySearchField::onArrow(const QString& direction) {
    if (m_input->hasFocus()) {
        if (direction == QLatin1String("up") && isSoftKeyboardClosed()) {
            // The tile's up neighbour takes it from here.
            setFocus(Qt::OtherFocusReason);
            return false;
        }
        // Answered here, so that the key leaves the tile for the tab's handler
        // (Down, the keyboard) or the input's caret (Left, Right).
        return true;
    }
    // The row key and the list are separate, so both must show that there is a row to select;
    // otherwise false is returned.
    if (direction == QLatin1String("down") && m_hasRows && m_list && m_list->itemCount() > 0) {
        m_list->selectListIndex(0, true);
        return true;
    }
    return false;
}

bool CategorySearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Repeats from a held Return do not submit again.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            // Submitting: the tile keeps the focus the input gives up.
            setFocus(Qt::OtherFocusReason);
            if (m_onSubmitted) {
                m_onSubmitted();
            }
            return true;
        }
        // The input would type these; they belong to the handlers around it.
        if (producesText(*key) && (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
            // Sent up from the tile once; the input's own delivery stops here.
            key->ignore();
            QCoreApplication::sendEvent(this, key);
            // Returning true is not enough: Qt passes a key event still marked as ignored on to
            // the parent, which is this tile, and the key would arrive twice.
            key->accept();
            return true;
        }
    }
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return FocusTile::eventFilter(watched, event);
}

void CategorySearchField::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    relayout();
}

void CategorySearchField::relayout() {
    const double h = height();
    const double icon = m_metrics.iconSize();
    // The icon's share is 0.85 of the height, or of the icon when that is larger: a height of 40
    // with an icon of 20 starts the input at 34.
    const double iconBox = std::max(h, icon);
    const double left = iconBox * 0.85;
    const double right = m_metrics.emptyPadding();
    const double top = m_metrics.searchPaddingV();
    m_input->setGeometry(QRectF(left, top, std::max(10.0, width() - left - right), std::max(10.0, h - 2 * top)).toRect());
}

void CategorySearchField::paintTile(QPainter& painter, bool showFocus) {
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = box.height() / 2;
    const bool editing = m_input->hasFocus();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::kSurface);
    painter.drawRoundedRect(box, radius, radius);
    QPen outline(editing ? palette::kAccent : palette::kBorder);
    outline.setWidthF(editing ? m_metrics.focusBorder() * 0.6 : 1);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
    const double icon = m_metrics.iconSize();
    // This uses the same 0.85 share as relayout(), so change both together. In that example the
    // icon starts at (34 - 20) / 2 + 2 = 9.
    const double iconLeft = (std::max(double(height()), icon) * 0.85 - icon) / 2 + 2;
    drawKitIcon(painter, KitIcon::search, QRectF(iconLeft, (height() - icon) / 2, icon, icon),
                editing ? palette::kAccent : palette::kTextCaption);
    if (showFocus && !editing) {
        QPen ring(palette::kAccent);
        const double w = m_metrics.focusBorder();
        ring.setWidthF(w);
        painter.setPen(ring);
        // Half the pen width is taken off each side, so the whole stroke stays inside the box.
        const QRectF inner = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
}

} // namespace kvio

#include "moc_category_search_field.cpp"
