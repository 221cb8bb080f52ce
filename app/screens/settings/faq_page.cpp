/*
 * Lists the questions of the app content as tiles, at most one of them with its answer open, and
 * on wide screens adds a panel with two buttons. The page keeps the selected and the expanded
 * index apart from the tiles, because rebuild discards the tiles and opens the expanded one again.
 * Tiles pass selection, directions and focus to the page through callbacks bound to their index.
 * The page then toggles an answer, scrolls or moves the focus, and takes the key hints from the
 * same two indexes. Pending layout requests are delivered before scroll positions are measured.
 */
#include "screens/settings/faq_page.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/settings/help_pages.h"
#include "screens/settings/settings_labels.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

const QString kCheckKey = QStringLiteral("faq_check");
const QString kContactKey = QStringLiteral("faq_contact");

// The prefix must stay four characters long, because placeAnswer cuts it off with mid(4): "faq_3"
// gives the answer widget "faq_answer_3".
QString entryKey(int i) {
    return QStringLiteral("faq_%1").arg(i);
}

// The answer's text style: white, 28 design pixels, line height 1.45.
KvTextStyle answerStyle(QSizeF view) {
    return {kitFont(scaled(view, 28)), palette::kWhite, 1.45};
}

// Entries open, close and move; their new sizes must be in place before a
// reveal measures them.
void settleLayouts() {
    // The null receiver delivers the requests of all objects, which is needed because a tile's new
    // height also concerns the layouts around it.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

QList<FaqAnswerLine> faqAnswerLines(const QString& text) {
    // White space must follow the dot or bracket: "2) Restart" gives "2" and "Restart", while "2.5
    // GHz" stays a plain line. A number with nothing after it is plain too, since trailing space
    // has been removed by then.
    static const QRegularExpression numbered(QStringLiteral("^\\s*(\\d+)[.)]\\s+(.*)$"));
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QList<FaqAnswerLine> lines;
    for (QString line : text.split(u'\n')) {
        // This also removes the carriage return that splitting at the line feed leaves in texts
        // with Windows line ends.
        line.remove(trailing);
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QRegularExpressionMatch match = numbered.match(line);
        if (match.hasMatch()) {
            lines.append({match.captured(1), match.captured(2)});
        } else {
            lines.append({std::nullopt, line});
        }
    }
    return lines;
}

// All sizes are fixed for the given view when the widget is built, so another view size needs a
// new widget. It is returned without a parent, and the caller has to put it into a layout or
// otherwise own it.
QWidget* buildFaqAnswer(const QString& text, QSizeF view) {
    const double s = uiScaleOf(view);
    auto* answer = new QWidget();
    answer->setObjectName(QStringLiteral("faq_answer"));
    answer->setMaximumWidth(int(1176 * s));
    auto* column = new QVBoxLayout(answer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(16 * s));
    const KvTextStyle style = answerStyle(view);
    for (const FaqAnswerLine& line : faqAnswerLines(text)) {
        if (!line.number) {
            column->addWidget(styledLabel(line.text, style));
            continue;
        }
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        // The number is always written with a dot, so a step given as "2)" is shown as "2.". Its
        // fixed width makes the step texts start at the same place and keeps wrapped lines clear
        // of the numbers.
        QLabel* number = styledLabel(*line.number + u'.', style.withWeight(QFont::Bold).withColor(palette::kAccent), false);
        number->setObjectName(QStringLiteral("faq_step_number"));
        number->setFixedWidth(int(42 * s));
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(styledLabel(line.text, style), 1);
        column->addLayout(row);
    }
    return answer;
}

// ---- FaqEntry

struct FaqEntry::Metrics {
    double scale;
    double padX;
    double padY;
    double headerMin;
    double icon;
    KvTextStyle question;
};

// Computed at each call instead of stored, so measuring and painting use the same numbers for the
// current view. At scale 0.5 in the wide layout the header is at least 44 pixels high and the icon
// is 15.
FaqEntry::Metrics FaqEntry::metrics() const {
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    KvTextStyle question = headingTextStyle(view).withWeight(QFont::DemiBold);
    question = question.withSize(scaled(view, 30));
    return {s, 28 * s, 18 * s, (isCompactLayout(view) ? 52 : 88) * s, 30 * s, question};
}

FaqEntry::FaqEntry(int index, QString question, QString answer, QWidget* parent)
    : FocusTile(entryKey(index), parent), m_question(std::move(question)), m_answerText(std::move(answer)) {
    setAutofocus(index == 0);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_layout = new QVBoxLayout(this);
    m_header = new QWidget(this);
    // The header is an empty widget that reserves the height of the question, which paintTile
    // draws on the tile itself. Mouse events pass through it, so a click on the question reaches
    // the tile.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(m_header);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_lit = v.toDouble();
        update();
    });
    // Comes last because it uses the layout and the header.
    restyle();
}

void FaqEntry::setOpen(bool open) {
    if (open == m_open) {
        return;
    }
    m_open = open;
    // Must come before restyle: it records the view the answer was built for, so restyle finds the
    // same size and does not build the answer a second time.
    placeAnswer();
    restyle();
    animateLit();
}

void FaqEntry::placeAnswer() {
    if (m_answer) {
        // deleteLater leaves the widget in place until the event loop runs again. Hidden, it takes
        // no room in the layout next to its replacement.
        m_answer->hide();
        m_answer->deleteLater();
        m_answer = nullptr;
    }
    if (!m_open) {
        return;
    }
    // Built for the view at hand: its texts are sized for it.
    m_answerView = viewSizeOf(this);
    // A row of its own keeps the answer at the left when it reaches its widest.
    m_answer = new QWidget(this);
    m_answer->setObjectName(QStringLiteral("faq_answer_") + focusKey().mid(4));
    auto* row = new QHBoxLayout(m_answer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(buildFaqAnswer(m_answerText, m_answerView), 1);
    row->addStretch(0);
    m_layout->addWidget(m_answer);
    m_answer->show();
}

void FaqEntry::restyle() {
    const Metrics m = metrics();
    // The bottom margin exists only while the answer is open, 27 pixels at scale 1, so a closed
    // tile is just as high as its header.
    m_layout->setContentsMargins(int(m.padX), 0, int(m.padX), m_open ? int(m.padY * 1.5) : 0);
    m_layout->setSpacing(0);
    // An open answer is built again only when the view's size differs from the one it was made
    // for. A closed entry has nothing to rebuild and gets its size when it opens.
    if (m_open && viewSizeOf(this) != m_answerView) {
        m_answerView = viewSizeOf(this);
        placeAnswer();
    }
    updateHeader();
}

void FaqEntry::updateHeader() {
    const Metrics m = metrics();
    // This must match the text rectangle in paintTile, or the question would wrap differently from
    // how it was measured. At scale 1 a tile 1000 wide leaves 1000 - 56 - 30 - 20 = 894. The floor
    // of 40 keeps the width positive for a very narrow tile.
    const double textWidth = std::max(40.0, width() - 2 * m.padX - m.icon - 20 * m.scale);
    const double text = styledTextHeight(m_question, m.question, textWidth, 3);
    // In the wide layout at scale 1, a question 40 high needs 76 and gets the minimum of 88, while
    // one 80 high gets 116.
    const int height = int(std::ceil(std::max(m.headerMin, text + 2 * m.padY)));
    // Changed only when it differs, because this also runs from resizeEvent and a new height asks
    // for another layout.
    if (m_header->minimumHeight() != height) {
        m_header->setFixedHeight(height);
    }
}

void FaqEntry::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    // A new width can wrap the question into another number of lines.
    updateHeader();
}

void FaqEntry::focusedChanged(bool focused) {
    FocusTile::focusedChanged(focused);
    animateLit();
}

void FaqEntry::animateLit() {
    // Closing an entry that still has the focus keeps it lit.
    const double target = m_open || isFocusedWithin() ? 1 : 0;
    m_animation.stop();
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    // Without an animation there is no valueChanged to store the value and repaint, so both happen
    // here.
    if (duration.count() == 0) {
        m_lit = target;
        update();
        return;
    }
    m_animation.setDuration(int(duration.count()));
    // Starts from the present value, so a fade turned round halfway does not jump: losing the
    // focus at 0.6 runs from 0.6 to 0.
    m_animation.setStartValue(m_lit);
    m_animation.setEndValue(target);
    m_animation.start();
}

void FaqEntry::paintTile(QPainter& painter, bool showFocus) {
    const Metrics m = metrics();
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = std::clamp(3.5 * m.scale, 2.0, 6.0);
    // The inset is half the focus border whether or not that border is shown, so the box keeps its
    // size when the focus comes and goes.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const double radius = 18 * m.scale;
    painter.setPen(showFocus ? QPen(palette::kWhite, border) : QPen(palette::kBorder, 1));
    painter.setBrush(mixColors(palette::kSurface, QColor(0x26, 0x2B, 0x35), m_lit));
    painter.drawRoundedRect(box, radius, radius);

    const bool open = m_open;
    // The header starts at the top because the layout has no top margin. Centring in its height
    // instead of the tile's keeps the question still while the answer opens below.
    const QRectF header(m.padX, 0, width() - 2 * m.padX, m_header->height());
    const QRectF text = header.adjusted(0, 0, -(m.icon + 20 * m.scale), 0);
    drawStyledText(painter, text, m_question, m.question.withColor(open ? palette::kAccent : palette::kWhite),
                   Qt::AlignLeft | Qt::AlignVCenter, 3);
    // A plus while closed, a minus while open.
    const QRectF icon(header.right() - m.icon, header.center().y() - m.icon / 2, m.icon, m.icon);
    painter.setPen(QPen(open ? palette::kAccent : palette::kTextBody, 3 * m.scale, Qt::SolidLine, Qt::RoundCap));
    const double inset = m.icon * 0.2;
    painter.drawLine(QPointF(icon.left() + inset, icon.center().y()), QPointF(icon.right() - inset, icon.center().y()));
    if (!open) {
        painter.drawLine(QPointF(icon.center().x(), icon.top() + inset),
                         QPointF(icon.center().x(), icon.bottom() - inset));
    }
}

// ---- FaqPage

FaqPage::FaqPage(FaqPageArgs args, QWidget* parent) : RebuildingPage(parent), m_args(std::move(args)) {
    setObjectName(QStringLiteral("FaqPage"));
    auto* body = new QWidget();
    m_listContent = new QWidget();
    auto* column = new QVBoxLayout(m_listContent);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = plainScrollArea(m_listContent);
    m_list->setObjectName(QStringLiteral("faq_list"));
    // The list and the side panel are plain children of the body without a layout; relayoutBody
    // sets their geometry.
    m_list->setParent(body);

    m_sideBox = new QWidget();
    auto* sideColumn = new QVBoxLayout(m_sideBox);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    // The two buttons are made once and live as long as the page. rebuild only takes them out of
    // the side box's layout and adds them again.
    m_check = new FocusButton({.focusKey = kCheckKey,
                               .label = translate(u"help.connection"),
                               .action =
                                   [this] {
                                       return pushSettingsPage(this, buildConnectionCheckPage(m_args.session, m_args.line, m_args.catalog),
                                                           QStringLiteral("/help/connection_check"));
                                   },
                               .tone = KvTone::secondary,
                               .upKey = kCheckKey,
                               .downKey = kContactKey,
                               .rightKey = kCheckKey,
                               .expand = true});
    m_contact = new FocusButton({.focusKey = kContactKey,
                                 .label = translate(u"help.contact"),
                                 .action =
                                     [this] {
                                         return pushSettingsPage(this, buildContactListPage(m_args.content),
                                                             QStringLiteral("/help/contacts"));
                                     },
                                 .tone = KvTone::secondary,
                                 .upKey = kCheckKey,
                                 .downKey = kContactKey,
                                 .rightKey = kContactKey,
                                 .expand = true});
    auto* sideHolder = new QWidget();
    auto* sideLayout = new QVBoxLayout(sideHolder);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(new CardPanel(m_sideBox));
    // The stretch keeps the card at the top with its own height when the panel is taller.
    sideLayout->addStretch(1);
    m_side = plainScrollArea(sideHolder);
    m_side->setObjectName(QStringLiteral("faq_side"));
    m_side->setParent(body);

    setFrame(new ScreenFrame({.title = translate(u"help.faq"),
                              .subtitle = subtitleText(),
                              .body = body,
                              .backAction = [this] { return onFaqBack(); },
                              .iconHints = faqKeyHints()}),
             body);
    // rebuild makes the tiles and the panel's labels anew in the current language. The frame and
    // the two buttons are kept, so their texts are set here.
    onAppearanceChanged(this, [this] {
        frame()->setTitle(translate(u"help.faq"));
        frame()->setSubtitle(subtitleText());
        m_check->setLabel(translate(u"help.connection"));
        m_contact->setLabel(translate(u"help.contact"));
        rebuild();
        updateHints();
    });
    // Gives both buttons their Left target. The index equals the initial one, so the hints are not
    // set again.
    setSelected(0);
    rebuild();
}

FaqPage::~FaqPage() {
    m_closed = true;
}

QString FaqPage::subtitleText() const {
    return translate(m_args.content.version != 0 ? u"help.title" : u"help.faq_offline");
}

bool FaqPage::compact() const {
    return isCompactLayout(this);
}

// Gives null for an index out of range and also for a tile already deleted, as the list holds
// guarded pointers. Callers need only one test.
FaqEntry* FaqPage::entry(int i) const {
    return i >= 0 && i < m_entries.size() ? m_entries.at(i).data() : nullptr;
}

void FaqPage::rebuild() {
    m_builtFor = viewSizeOf(this);
    // Read before the tiles are removed. Keys depend only on the index, so the new tile with the
    // same key can take the focus at the end.
    const QString focused = focusedTileKey();
    const QSizeF view = m_builtFor;
    const double s = uiScaleOf(view);
    auto* column = static_cast<QVBoxLayout*>(m_listContent->layout());
    clearLayout(column);
    m_entries.clear();
    column->setContentsMargins(0, int(6 * s), 0, int(6 * s));
    column->setSpacing(int(12 * s));
    const QString language = uiLanguage();
    const int count = int(m_args.content.faq.size());
    for (int i = 0; i < count; ++i) {
        const FaqItem& item = m_args.content.faq.at(i);
        auto* tile = new FaqEntry(i, pickLocalizedText(item.question, language), pickLocalizedText(item.answer, language));
        tile->setOnSelect([this, i] { toggleFaqAnswer(i); });
        tile->setOnDirection([this, i, count](const QString& direction) { return onFaqDirection(i, direction, count); });
        tile->setOnFocus([this, i] {
            setSelected(i);
            revealFaqEntry(i);
        });
        column->addWidget(tile);
        m_entries.append(tile);
        if (m_state.expanded == i) {
            // Opened directly, because toggleFaqAnswer would see this index as expanded already
            // and close it.
            tile->setOpen(true);
        }
    }
    column->addStretch(1);

    // The side panel's texts follow the view's size.
    auto* side = static_cast<QVBoxLayout*>(m_sideBox->layout());
    // takeAt hands over the layout item, which has to be deleted here, but leaves its widget
    // alive. The old labels are deleted as well, while the two buttons stay and are added again
    // below.
    while (side->count() > 0) {
        QLayoutItem* item = side->takeAt(0);
        if (QWidget* w = item->widget(); w && w != m_check && w != m_contact) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    side->setSpacing(int(16 * s));
    side->addWidget(styledLabel(translate(u"faq.stuck_title"), titleTextStyle(view).withWeight(QFont::Bold)));
    side->addWidget(styledLabel(translate(u"faq.stuck_sub"), bodyTextStyle(view)));
    side->addSpacing(int(8 * s));
    side->addWidget(m_check);
    side->addWidget(m_contact);
    relayoutBody();
    refreshSizeHints(body());
    if (!focused.isEmpty() && !hasFocus()) {
        focusByKey(focused);
    }
}

void FaqPage::relayoutBody() {
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    const QRect area = body()->rect();
    // The compact layout has no side panel, so the list takes the whole body.
    if (compact()) {
        m_side->hide();
        m_list->setGeometry(area);
        return;
    }
    const QMarginsF edges = screenEdgePadding(view);
    const int sideWidth = int((view.width() - edges.left() - edges.right()) / 4);
    const int gap = int(48 * s);
    // With a view 1920 wide, edges of 60 and scale 1, the panel is 450 wide. A body of 1800 then
    // leaves 1302 for the list, which is capped at 1240.
    const int listWidth = std::max(0, std::min(int(1240 * s), area.width() - gap - sideWidth));
    m_list->setGeometry(area.x(), area.y(), listWidth, area.height());
    // QRect::right() is one less than left plus width, so the added 1 puts the panel flush with
    // the body's right edge.
    m_side->setGeometry(area.right() + 1 - sideWidth, area.y(), sideWidth, area.height());
    m_side->show();
}

void FaqPage::setSelected(int i) {
    const bool changed = i != m_state.selected;
    m_state.selected = i;
    // From the panel, Left goes back to the entry that last had the focus.
    m_check->setLeftKey(entryKey(i));
    m_contact->setLeftKey(entryKey(i));
    if (changed) {
        updateHints();
    }
}

void FaqPage::toggleFaqAnswer(int i) {
    const std::optional<int> was = m_state.expanded;
    // An empty optional never equals an index. With entry 2 open, toggling 4 closes 2 and opens 4,
    // while toggling 2 leaves none open.
    m_state.expanded = was == i ? std::nullopt : std::optional<int>(i);
    if (was) {
        if (FaqEntry* open = entry(*was)) {
            open->setOpen(false);
        }
    }
    if (m_state.expanded) {
        if (FaqEntry* open = entry(*m_state.expanded)) {
            open->setOpen(true);
        }
    }
    updateHints();
    // The reveal waits for a frame, so that the tiles have their new heights. The page may be
    // closed or out of the window by then, hence the three tests.
    QPointer self(this);
    afterFrame(this, [self, i] {
        if (self && !self->m_closed && isMountedWidget(self)) {
            self->revealFaqEntry(i);
        }
    });
}

void FaqPage::revealFaqEntry(int i) {
    FaqEntry* tile = entry(i);
    // After a rebuild the tile may be gone or not yet shown; the scroll position then stays as it
    // is.
    if (!tile || !tile->isVisible()) {
        return;
    }
    settleLayouts();
    keepScrollTargetVisible(tile, 16 * uiScaleOf(this));
}

// Returns true in every case, so a direction with nowhere to go, such as Up on the first entry, is
// used up here and the focus stays.
bool FaqPage::onFaqDirection(int i, const QString& direction, int count) {
    if (direction == u"up" || direction == u"down") {
        const bool down = direction == u"down";
        // An open answer is read to its end first. The focus moves on only when scrollWithinAnswer
        // reports that nothing is left to scroll in this direction.
        FaqEntry* tile = entry(i);
        if (m_state.expanded == i && tile && tile->isVisible() && scrollWithinAnswer(tile, down, 16 * uiScaleOf(this))) {
            return true;
        }
        const int target = down ? i + 1 : i - 1;
        if (target >= 0 && target < count) {
            focusByKey(entryKey(target));
        }
    } else if (direction == u"right" && !compact()) {
        // Only in the wide layout, since relayoutBody hides the panel with this button in the
        // compact one.
        focusByKey(kCheckKey);
    }
    return true;
}

bool FaqPage::scrollWithinAnswer(QWidget* tile, bool down, double margin) {
    settleLayouts();
    const std::optional<RevealOffsets> offsets = itemRevealOffsets(tile);
    // Without offsets there is nothing to scroll, and false lets the caller move the focus
    // instead.
    if (!offsets) {
        return false;
    }
    ScrollController& scroll = scrollControllerOf(offsets->area);
    const double current = currentScrollTarget(scroll);
    // A step is less than the viewport's height, so some lines stay in sight to read on from. With
    // a viewport of 800 and a limit of 716, steps down from 0 go to 480 and then to 716, and the
    // next press returns false.
    const double step = 0.6 * offsets->area->viewport()->height();
    double target;
    if (down) {
        const double limit = std::min(offsets->end + margin, double(offsets->area->verticalScrollBar()->maximum()));
        // The half pixel of tolerance keeps a rounding remainder from using up a key press without
        // a visible move.
        if (limit <= current + 0.5) {
            return false;
        }
        target = std::min(current + step, limit);
    } else {
        // The mirror of the way down: it stops a margin above the tile's start, but not before the
        // scroll bar's minimum, which matters for the first entry.
        const double limit = std::max(offsets->start - margin, double(offsets->area->verticalScrollBar()->minimum()));
        if (limit >= current - 0.5) {
            return false;
        }
        target = std::max(current - step, limit);
    }
    animateScrollTo(offsets->area, target);
    return true;
}

// True means that Back was used to close the answer; false means that no answer was open.
bool FaqPage::onFaqBack() {
    if (!m_state.expanded) {
        return false;
    }
    // Copied first, because toggleFaqAnswer clears the expanded index and the key is still needed
    // to focus the entry, also when the focus was in the side panel.
    const int open = *m_state.expanded;
    toggleFaqAnswer(open);
    focusByKey(entryKey(open));
    return true;
}

QList<IconHint> FaqPage::faqKeyHints() const {
    // The reading hints need the open entry to be the selected one as well. On another entry,
    // select would open that one instead of closing this.
    if (m_state.expanded && m_state.expanded == m_state.selected) {
        return {{KitIcon::navigate, translate(u"hint.read")},
                {KitIcon::select, translate(u"hint.collapse")},
                {KitIcon::back, translate(u"hint.collapse_answer")}};
    }
    return {{KitIcon::navigate, translate(u"hint.navigate")},
            {KitIcon::select, translate(u"hint.open")},
            {KitIcon::back, translate(u"hint.back")}};
}

void FaqPage::updateHints() {
    if (frame()) {
        frame()->keyHintBar()->setHints({}, faqKeyHints());
    }
}

} // namespace kvio

#include "moc_faq_page.cpp"
