/*
 * Builds simple widgets for the main screen's tabs and packs them into a section table of build,
 * update and focus callbacks. The screen state comes in through build; for the browsing tabs,
 * later inputs arrive through update, which redraws the content text and recreates the category
 * buttons only when their tab, ids or titles differ. The Home body listens to its feed instead.
 * Focus moves through one registry by key, so the keys made here tie the buttons to each other and
 * to the tabs.
 */
#include "support/plain_tab_bodies.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kvio::test {


namespace {

// Only the first 60 rows get a button and enter the comparison, so a change past them rebuilds
// nothing.
constexpr int kShownCategories = 60;
constexpr int kShownItems = 30;

QString tabKey(int tab) {
    return QStringLiteral("tab_%1").arg(tab);
}

// Keys follow the position, not the category id, so after a rebuild the same key may belong to
// another category.
QString categoryKey(int index) {
    return QStringLiteral("main_category_%1").arg(index);
}

QLabel* plainLabel(QWidget* parent, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString textOf(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

} // namespace

// ---- sections ----

InterimSectionBody::InterimSectionBody(MainScreenState& state, const TabBodyInputs& inputs, QWidget* parent)
    : QWidget(parent), m_state(&state), m_inputs(inputs) {
    auto* body = new QHBoxLayout(this);
    const QMarginsF edge = screenEdgePadding(viewSizeOf(parent));
    body->setContentsMargins(int(edge.left()), 0, int(edge.right()), int(edge.left() / 2));
    body->setSpacing(32);
    m_categoryScroll = new QScrollArea(this);
    m_categoryScroll->setFrameShape(QFrame::NoFrame);
    m_categoryScroll->setWidgetResizable(true);
    m_categoryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryScroll->setFocusPolicy(Qt::NoFocus);
    QPalette dark = m_categoryScroll->palette();
    dark.setColor(QPalette::Window, palette::kPageBackground);
    dark.setColor(QPalette::Base, palette::kPageBackground);
    m_categoryScroll->setPalette(dark);
    m_categoryScroll->viewport()->setPalette(dark);
    m_categoryScroll->viewport()->setAutoFillBackground(true);
    m_categoryColumn = new QWidget;
    m_categoryColumn->setPalette(dark);
    m_categoryColumn->setAutoFillBackground(true);
    m_categoryLayout = new QVBoxLayout(m_categoryColumn);
    m_categoryLayout->setSpacing(8);
    // This stretch stays the last item and pushes the buttons to the top; rebuildCategories()
    // inserts before it.
    m_categoryLayout->addStretch(1);
    m_categoryScroll->setWidget(m_categoryColumn);
    m_categoryScroll->setMinimumWidth(240);
    body->addWidget(m_categoryScroll, 1);

    auto* contentColumn = new QVBoxLayout;
    m_contentTitle = plainLabel(this, palette::kWhite);
    m_content = plainLabel(this, palette::kTextBody);
    contentColumn->addWidget(m_contentTitle);
    contentColumn->addWidget(m_content, 1);
    body->addLayout(contentColumn, 2);
    rebuildCategories();
    updateContent();
}

void InterimSectionBody::setInputs(const TabBodyInputs& inputs) {
    m_inputs = inputs;
    rebuildCategories();
    updateContent();
}

// Returns false with no categories, so the caller learns that nothing here took the focus.
bool InterimSectionBody::focusEntry() {
    return !m_categoryButtons.isEmpty() && FocusRegistry::instance().focusByKey(categoryKey(0));
}

void InterimSectionBody::rebuildCategories() {
    const int tab = m_inputs.tab;
    const UiRows rows = m_inputs.categories.mid(0, kShownCategories);
    // The signature holds the tab number and an id|title entry per shown row, so two rows give
    // three entries. Even with no rows it has one, so the first call, which meets an empty stored
    // signature, gets past the comparison.
    QStringList signature{QString::number(tab)};
    for (const UiRow& row : rows) {
        signature << textOf(row, "id") + QLatin1Char('|') + textOf(row, "title");
    }
    if (signature == m_categorySignature) {
        return;
    }
    m_categorySignature = signature;
    // Read before the buttons are deleted, as the focus may sit on one of them. During
    // construction the widget is not visible yet, so building the body takes no focus.
    const std::optional<QString> focused = FocusRegistry::instance().lastFocusedKey();
    const bool hadFocus = focused && focused->startsWith(QStringLiteral("main_category_")) && isVisible();
    qDeleteAll(m_categoryButtons);
    m_categoryButtons.clear();
    QPointer<MainScreenState> state(m_state);
    for (int i = 0; i < rows.size(); ++i) {
        FocusButtonConfig config;
        config.focusKey = categoryKey(i);
        config.label = textOf(rows[i], "title");
        config.tone = KvTone::secondary;
        // With three rows, row 0 leads up to the tab and down to row 1, row 1 leads to its
        // neighbours, and row 2 has no key below.
        config.upKey = i == 0 ? tabKey(tab) : categoryKey(i - 1);
        config.downKey = i + 1 < rows.size() ? std::optional<QString>(categoryKey(i + 1)) : std::nullopt;
        config.expand = true;
        const UiRow row = rows[i];
        // Opening runs detached, so the button's action ends at once; the guarded pointer turns a
        // press after the state's end into nothing. The row is a copy and does not depend on
        // m_inputs staying as it is.
        config.action = [state, row]() -> QCoro::Task<> {
            if (state) {
                startDetached(state->content().openCategoryItem(row));
            }
            co_return;
        };
        auto* button = new FocusButton(std::move(config), m_categoryColumn);
        QPointer<FocusButton> guardedButton(button);
        QPointer<QScrollArea> scroll(m_categoryScroll);
        button->setOnFocus([scroll, guardedButton] {
            if (scroll && guardedButton) {
                scroll->ensureWidgetVisible(guardedButton);
            }
        });
        // Deleting the old buttons also took them out of the layout, so index i counts from an
        // empty column and keeps the stretch at the end.
        m_categoryLayout->insertWidget(i, button);
        m_categoryButtons.append(button);
    }
    // Focus held by any category goes to the first one, not to the former position, or to the tab
    // when no button is left.
    if (hadFocus) {
        FocusRegistry::instance().focusByKey(m_categoryButtons.isEmpty() ? tabKey(tab) : categoryKey(0));
    }
}

void InterimSectionBody::updateContent() {
    m_contentTitle->setFont(headingTextStyle(this).font);
    m_content->setFont(bodyTextStyle(this).font);
    const std::optional<UiRow>& selected = m_inputs.selectedCategory;
    if (!selected) {
        m_contentTitle->setText(translate(u"section.select_category"));
        m_content->clear();
        return;
    }
    m_contentTitle->setText(textOf(*selected, "title"));
    // Loading is tested before the error and the list, so a row that still carries an old error or
    // old titles shows the loading text meanwhile.
    if (m_inputs.categoryLoading) {
        m_content->setText(translate(u"common.loading"));
        return;
    }
    if (selected->value(QStringLiteral("hasError")).toBool()) {
        m_content->setText(translate(u"section.error_loading"));
        return;
    }
    const UiRows items = selected->value(QStringLiteral("content")).value<UiRows>();
    if (items.isEmpty()) {
        m_content->setText(translate(u"section.category_empty"));
        return;
    }
    QStringList lines;
    for (const UiRow& item : items.mid(0, kShownItems)) {
        lines << textOf(item, "title");
    }
    // Thirty titles end without the mark; thirty-one give thirty titles and the mark.
    if (items.size() > kShownItems) {
        lines << QStringLiteral("…");
    }
    m_content->setText(lines.join(QLatin1Char('\n')));
}

// ---- Home ----

PlainHomeBody::PlainHomeBody(MainScreenState& state, QWidget* parent) : QWidget(parent), m_state(&state) {
    auto* column = new QVBoxLayout(this);
    const QMarginsF edge = screenEdgePadding(viewSizeOf(parent));
    column->setContentsMargins(int(edge.left()), 0, int(edge.right()), int(edge.left() / 2));
    column->setSpacing(16);
    auto* title = plainLabel(this, palette::kWhite);
    title->setText(translate(u"nav.home"));
    title->setFont(headingTextStyle(this).font);
    column->addWidget(title);
    m_summary = plainLabel(this, palette::kTextBody);
    column->addWidget(m_summary);
    QPointer<MainScreenState> guarded(m_state);
    FocusButtonConfig config;
    config.focusKey = QStringLiteral("home_refresh");
    config.label = translate(u"home.refresh");
    config.tone = KvTone::secondary;
    config.upKey = QStringLiteral("tab_0");
    config.action = [guarded]() -> QCoro::Task<> {
        if (guarded) {
            co_await guarded->loads().refreshContentManually();
        }
    };
    m_refresh = new FocusButton(std::move(config), this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_refresh);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    // The body is the connection's context, so the connection ends with it; the direct call below
    // fills the text before the first signal.
    if (MainHomeFeed* feed = state.homeFeed()) {
        connect(feed, &MainHomeFeed::rowsChanged, this, [this] { refresh(); });
    }
    refresh();
}

bool PlainHomeBody::focusEntry() {
    return FocusRegistry::instance().focusByKey(m_refresh->focusKey());
}

void PlainHomeBody::refresh() {
    MainHomeFeed* feed = m_state ? m_state->homeFeed() : nullptr;
    if (!feed) {
        return;
    }
    m_summary->setFont(bodyTextStyle(this).font);
    m_summary->setText(feed->rowsSummary());
}

MainScreenSections plainTabSections() {
    // Starting from the defaults, Home swaps only its build and focus callbacks, while the three
    // browsing tabs get a whole new section. One section serves all three, since the inputs carry
    // the tab number.
    MainScreenSections sections = defaultMainScreenSections();
    sections.home.build = [](MainScreen& screen, const TabBodyInputs&, QWidget* parent) -> QWidget* {
        return new PlainHomeBody(screen.state(), parent);
    };
    sections.home.focusEntry = [](QWidget* body) {
        auto* home = qobject_cast<PlainHomeBody*>(body);
        return home && home->focusEntry();
    };
    MainTabSection interim;
    interim.build = [](MainScreen& screen, const TabBodyInputs& inputs, QWidget* parent) -> QWidget* {
        return new InterimSectionBody(screen.state(), inputs, parent);
    };
    interim.update = [](QWidget* body, const TabBodyInputs& inputs) {
        if (auto* section = qobject_cast<InterimSectionBody*>(body)) {
            section->setInputs(inputs);
        }
    };
    interim.focusEntry = [](QWidget* body) {
        auto* section = qobject_cast<InterimSectionBody*>(body);
        return section && section->focusEntry();
    };
    sections.live = interim;
    sections.movies = interim;
    sections.series = interim;
    return sections;
}

} // namespace kvio::test
