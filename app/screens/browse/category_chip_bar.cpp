/*
 * Draws and drives a horizontally scrolling row of category chips, with a search toggle in front
 * and a text input below while the search is open. The owner hands over a whole input record;
 * setInputs() brings the chips in line with it and links the focus keys, then relayout() places
 * everything. Whether the search is open is kept in the section base, so the bar asks for it each
 * time. User actions go out through the record's callbacks, which may hand in new inputs before
 * they return. Wheel and reveal scrolling both end in setOffset(), which keeps the offset in
 * range.
 */
#include "screens/browse/category_chip_bar.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/browse/category_section_base.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QLineEdit>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
constexpr double kChipFont = 14;
constexpr double kChipPadH = 16;
constexpr double kChipPadV = 9;
constexpr double kChipGap = 8; // the strip's separator
constexpr double kStripEndPadding = 12;

QString chipLabelOf(const UiRow& category) {
    QString label = category.value(QStringLiteral("title")).toString();
    if (label.isEmpty()) {
        label = category.value(QStringLiteral("category_name")).toString();
    }
    return label;
}
} // namespace

// ---- chip ----

CategoryChip::CategoryChip(QWidget* parent) : FocusTile(QString(), parent) {
    setFocusPolicy(Qt::StrongFocus);
}

// The font weight and the width change at once with m_selected, while the colours follow
// m_selectedness, which the fade moves between 0 and 1.
void CategoryChip::setChip(const QString& label, bool selected) {
    m_label = label;
    setAccessibleName(label);
    if (selected != m_selected) {
        m_selected = selected;
        // The fade starts from the value now shown, so a chip deselected at 0.4 runs from 0.4 to 0
        // without a jump.
        const double from = m_selectedness;
        const double to = selected ? 1 : 0;
        const Millis duration = reducedMotionDuration(kFade);
        // A chip that is not on screen takes its end value directly; the fade is stopped first, or
        // a running one would write over it.
        if (!isVisible() || duration.count() == 0) {
            m_fade.stop();
            m_selectedness = to;
        } else {
            m_fade.start(duration, QEasingCurve::Linear, [this, from, to](double t) {
                m_selectedness = from + (to - from) * t;
                update();
            });
        }
    }
    updateGeometry();
    update();
}

// The height is 14 * 1.2 = 16.8, rounded up to 17, plus 2 * 9, so 35. The width is measured in the
// weight paintTile() draws with; the two must change together or the text is cut.
QSize CategoryChip::sizeHint() const {
    const QFont font = kitFont(kChipFont, m_selected ? QFont::Bold : QFont::Medium);
    const double w = std::ceil(textWidth(m_label, font)) + 2 * kChipPadH;
    const double h = std::ceil(kChipFont * 1.2) + 2 * kChipPadV;
    return QSize(int(w), int(h));
}

void CategoryChip::paintTile(QPainter& painter, bool showFocus) {
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = box.height() / 2;
    const double t = m_selectedness;
    painter.setPen(QPen(mixColors(palette::kBorder, palette::kAccent, t), 1));
    painter.setBrush(mixColors(palette::kSurfaceFocused, palette::kAccent, t));
    painter.drawRoundedRect(box, radius, radius);
    const KvTextStyle style{kitFont(kChipFont, m_selected ? QFont::Bold : QFont::Medium),
                            mixColors(palette::kWhite, palette::kOnAccent, t), 1.2};
    // The box is already 1 smaller on each side, so taking off 15 instead of 16 leaves the text
    // width that sizeHint() reserved.
    drawStyledText(painter, box.adjusted(kChipPadH - 1, 0, -kChipPadH + 1, 0), m_label, style, Qt::AlignCenter, 1);
    if (showFocus) {
        QPen ring(m_selected ? palette::kWhite : palette::kAccent);
        ring.setWidthF(2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

// ---- bar ----

CategoryChipBar::CategoryChipBar(QWidget* parent)
    : QWidget(parent), m_toggle(new FocusTile(QString(), this)), m_strip(new QWidget(this)),
      m_stripContent(new QWidget(m_strip)), m_input(new QLineEdit(this)) {
    setFocusPolicy(Qt::NoFocus);
    m_toggle->setFocusPolicy(Qt::StrongFocus);
    QPointer<CategoryChipBar> self(this);
    m_toggle->setOnSelect([self] {
        if (self) {
            self->toggleSearch();
        }
    });
    m_toggle->setPainter([self](QPainter& painter, const QRect& rect, bool showFocus) {
        if (!self) {
            return;
        }
        const QRectF box = QRectF(rect).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(showFocus ? palette::kSurfaceFocused : palette::kSurface);
        painter.drawEllipse(box);
        const double icon = box.width() * 0.5;
        const QRectF glyph(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
        if (self->searchOpen()) {
            QPen pen(palette::kWhite, 2, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            const QRectF cross = glyph.adjusted(icon * 0.15, icon * 0.15, -icon * 0.15, -icon * 0.15);
            painter.drawLine(cross.topLeft(), cross.bottomRight());
            painter.drawLine(cross.topRight(), cross.bottomLeft());
        } else {
            drawKitIcon(painter, KitIcon::search, glyph, palette::kWhite);
        }
        if (showFocus) {
            painter.setPen(QPen(palette::kAccent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        }
    });
    m_strip->setAttribute(Qt::WA_NoSystemBackground);
    m_input->setFrame(false);
    m_input->setObjectName(QStringLiteral("chip_search_input"));
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The left margin clears the icon, which paintEvent() draws from 8 to 26 inside the field.
    m_input->setTextMargins(30, 0, 8, 0);
    QPalette colours = m_input->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette::kWhite);
    colours.setColor(QPalette::PlaceholderText, palette::kTextCaption);
    colours.setColor(QPalette::Highlight, palette::kAccent);
    colours.setColor(QPalette::HighlightedText, palette::kOnAccent);
    m_input->setPalette(colours);
    m_input->setFont(kitFont(14));
    m_input->hide();
    m_input->installEventFilter(this);
    // textEdited reports the user's edits but not setText(), so setInputs() can write the text
    // without calling back into the tab.
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_inputs.onSearchChanged) {
            m_inputs.onSearchChanged(text);
        }
    });
}

CategoryChipBar::~CategoryChipBar() = default;

bool CategoryChipBar::searchOpen() const {
    return m_inputs.base && m_inputs.base->chipSearchOpen();
}

void CategoryChipBar::setInputs(CategoryChipBarInputs inputs) {
    m_inputs = std::move(inputs);
    const QString prefix = m_inputs.keyPrefix;
    // The key has to be set before the loop below reads it back as the first chip's left
    // neighbour.
    m_toggle->setFocusKey(prefix + QStringLiteral("_chip_search"));
    m_toggle->setToolTip(translate(u"nav.search"));
    m_toggle->setAccessibleName(translate(u"nav.search"));
    m_input->setPlaceholderText(translate(u"section.search_categories"));
    // setText() moves the caret to the end and drops the selection and the undo history, so text
    // the input already shows is not written again while the user types.
    if (m_input->text() != m_inputs.searchText) {
        m_input->setText(m_inputs.searchText);
    }
    const int count = int(m_inputs.categories.size());
    // Chips are added and removed at the end only, so the index captured by a chip's handlers
    // stays its position for as long as it lives.
    while (m_chips.size() > count) {
        delete m_chips.takeLast();
    }
    while (m_chips.size() < count) {
        auto* chip = new CategoryChip(m_stripContent);
        const int index = int(m_chips.size());
        QPointer<CategoryChipBar> self(this);
        chip->setOnSelect([self, index] {
            if (self) {
                self->selectChip(index);
            }
        });
        chip->setOnLongPress([self, index] {
            if (self && self->m_inputs.onLongPress) {
                self->m_inputs.onLongPress(index);
            }
        });
        chip->show();
        m_chips.append(chip);
    }
    for (int i = 0; i < count; ++i) {
        const UiRow& category = m_inputs.categories[i];
        CategoryChip* chip = m_chips[i];
        const QString id = category.value(QStringLiteral("id")).toString();
        chip->setChip(chipLabelOf(category), m_inputs.selectedId && id == *m_inputs.selectedId);
        if (m_inputs.base) {
            chip->setFocusKey(m_inputs.base->chipKey(i));
        }
        chip->setNeighbours(i == 0 ? m_toggle->focusKey() : m_chips[i - 1]->focusKey(),
                            std::nullopt, m_inputs.exitKey, m_inputs.downKey);
    }
    // This needs a second pass, since the first one sets the next chip's key too late; the last
    // chip keeps no right neighbour.
    for (int i = 0; i + 1 < count; ++i) {
        m_chips[i]->setRightKey(m_chips[i + 1]->focusKey());
    }
    m_toggle->setNeighbours(std::nullopt, count > 0 ? std::optional<QString>(m_chips[0]->focusKey()) : std::nullopt,
                            m_inputs.exitKey, searchOpen() ? std::nullopt : m_inputs.downKey);
    m_input->setVisible(searchOpen());
    relayout();
    update();
}

// Closed, this is 6 + 44 + 6 = 56; open, it is 104. It has to agree with relayout(), which puts
// the input from 56 to 96.
int CategoryChipBar::preferredHeight() const {
    const double input = searchOpen() ? 6 + 40 + 2 : 0;
    return int(std::ceil(6 + kRowHeight + input + 6));
}

void CategoryChipBar::toggleSearch() {
    if (!m_inputs.base) {
        return;
    }
    const bool open = !m_inputs.base->chipSearchOpen();
    m_inputs.base->setChipSearchOpen(open);
    // clear() does not raise textEdited, so the tab is told of the empty text by hand; otherwise
    // its filter would stay on behind a hidden input.
    if (!open && !m_inputs.searchText.isEmpty()) {
        m_inputs.searchText.clear();
        m_input->clear();
        if (m_inputs.onSearchChanged) {
            m_inputs.onSearchChanged(QString());
        }
    }
    m_input->setVisible(open);
    if (m_inputs.rebuild) {
        m_inputs.rebuild();
    }
    relayout();
    m_toggle->update();
    // The bar itself takes no focus by click or Tab, so closing normally puts the focus on the
    // toggle instead of wherever Qt moves it when a focused input is hidden.
    if (open) {
        m_input->setFocus(Qt::OtherFocusReason);
    } else if (m_input->hasFocus() || !hasFocus()) {
        m_toggle->setFocus(Qt::OtherFocusReason);
    }
}

void CategoryChipBar::selectChip(int index) {
    if (index < 0 || index >= m_inputs.categories.size()) {
        return;
    }
    // This is a copy because onSelect may lead to setInputs(), which replaces the list the row
    // lives in. For the same reason the bar and the chip count are tested again after the call.
    const UiRow category = m_inputs.categories[index];
    QPointer<CategoryChipBar> self(this);
    if (m_inputs.onSelect) {
        m_inputs.onSelect(category.value(QStringLiteral("id")).toString(), chipLabelOf(category), index);
    }
    if (self && index < m_chips.size() && m_chips[index]->isVisible()) {
        revealChip(index, true);
    }
}

double CategoryChipBar::maxOffset() const {
    return std::max(0.0, double(m_stripContent->width() - m_strip->width()));
}

void CategoryChipBar::setOffset(double offset) {
    // m_offset keeps its fraction and only the drawn position is rounded, so small steps still add
    // up.
    m_offset = std::clamp(offset, 0.0, maxOffset());
    m_stripContent->move(int(-std::lround(m_offset)), m_stripContent->y());
}

void CategoryChipBar::revealChip(int index, bool animate) {
    // The chip's left edge goes to 30% of the strip's width. With a strip of 300 and content of
    // 500, a chip at 150 gives 150 - 90 = 60, and one at 400 gives 310, cut to the largest offset
    // of 200.
    const double target = std::clamp(m_chips[index]->x() - 0.3 * m_strip->width(), 0.0, maxOffset());
    const Millis duration = reducedMotionDuration(kRevealDuration);
    if (!animate || duration.count() == 0) {
        m_scroll.stop();
        setOffset(target);
        return;
    }
    const double from = m_offset;
    m_scroll.start(duration, easeOutCubic(), [this, from, target](double t) { setOffset(from + (target - from) * t); });
}

bool CategoryChipBar::eventFilter(QObject* watched, QEvent* event) {
    // The bar paints the input's focus ring, so it must repaint when that focus changes; the event
    // still goes on to the input.
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void CategoryChipBar::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // A notch of a common wheel is 120 and moves the strip by 60. The vertical part counts only
    // when there is no sideways one, so a plain mouse wheel scrolls the chips too.
    setOffset(m_offset - (delta.x() != 0 ? delta.x() : delta.y()) / 2.0);
    event->accept();
}

void CategoryChipBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void CategoryChipBar::relayout() {
    const double rowTop = 6;
    const double left = 8;
    m_toggle->setGeometry(QRectF(left, rowTop, kRowHeight, kRowHeight).toRect());
    const double stripLeft = left + kRowHeight + 4;
    m_strip->setGeometry(QRectF(stripLeft, rowTop, std::max(0.0, width() - stripLeft), kRowHeight).toRect());
    double x = 0;
    for (CategoryChip* chip : m_chips) {
        const QSize hint = chip->sizeHint();
        chip->setGeometry(QRectF(x, (kRowHeight - hint.height()) / 2, hint.width(), hint.height()).toRect());
        x += hint.width() + kChipGap;
    }
    // x ends one gap past the last chip, so that gap comes off before the end padding goes on:
    // chips of 100 and 80 give x = 196 and a width of 200.
    const double contentWidth = m_chips.isEmpty() ? 0 : x - kChipGap + kStripEndPadding;
    m_stripContent->setGeometry(int(-std::lround(m_offset)), 0, int(std::ceil(contentWidth)), int(kRowHeight));
    // Narrower content or a wider strip can leave the old offset past the end, so it is clamped
    // again once both sizes are set.
    setOffset(m_offset);
    if (searchOpen()) {
        const double top = rowTop + kRowHeight + 6;
        m_input->setGeometry(QRectF(4, top, std::max(0.0, width() - 16.0), 40).toRect());
    }
}

void CategoryChipBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette::kPageBackground);
    if (m_inputs.categories.isEmpty()) {
        const KvTextStyle style{kitFont(14), palette::kTextCaption, 1.2};
        drawStyledText(painter, QRectF(m_strip->geometry()), translate(u"section.no_categories"), style,
                       Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
    if (searchOpen()) {
        const QRectF field = QRectF(m_input->geometry());
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::kSurfaceFocused);
        painter.drawRoundedRect(field, 6, 6);
        drawKitIcon(painter, KitIcon::search, QRectF(field.left() + 8, field.center().y() - 9, 18, 18),
                    palette::kTextCaption);
        if (m_input->hasFocus()) {
            painter.setPen(QPen(palette::kAccent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(field.adjusted(-1, -1, 1, 1), 6, 6);
        }
    }
}

} // namespace kvio

#include "moc_category_chip_bar.cpp"
