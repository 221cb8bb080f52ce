/*
 * Shows a search page over its parent and turns typing, keys and clicks into calls on a
 * SearchScreenState, which holds the query and its results. Text goes to the state through
 * setText; its resultsChanged signal leads to showResults, which chooses between spinner, start
 * hint, no-results panel and list, then has relayout place everything and the list bind its rows.
 * The field has two kinds of focus: on its frame, for moving about, and on the line edit inside,
 * for typing. The state is opened before any widget here can take focus, and the list is detached
 * from it before either is destroyed.
 */
#include "screens/search/search_overlay.h"

#include "catalog/catalog_items.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/type_to_search.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kvio {

namespace {

// The first logo field that holds a web address.
QString searchRowLogoUrl(const CatalogRow& item) {
    for (const char16_t* key : {u"stream_icon", u"icon", u"streamIcon", u"logo"}) {
        CatalogField value = item.find(QStringView(key));
        // The prefix test accepts both http and https. A value that is not text, or is something
        // else such as a relative path, is passed over and the next field is tried.
        if (value && value->isText() && value->text().startsWith(QLatin1String("http"))) {
            return value->text();
        }
    }
    return {};
}

// Three spellings mean the same section. The icon, title and start hint all ask here, so they
// agree on it; a section none of them knows gets the general search versions.
bool isMovieSection(const QString& section) {
    return section == QLatin1String("vod") || section == QLatin1String("movie") || section == QLatin1String("movies");
}

KitIcon sectionIcon(const QString& section) {
    if (section == QLatin1String("live")) {
        return KitIcon::live;
    }
    if (isMovieSection(section)) {
        return KitIcon::movie;
    }
    if (section == QLatin1String("series")) {
        return KitIcon::series;
    }
    return KitIcon::search;
}

QString sectionTitleKey(const QString& section) {
    if (section == QLatin1String("live")) {
        return QStringLiteral("nav.live");
    }
    if (isMovieSection(section)) {
        return QStringLiteral("nav.movies");
    }
    if (section == QLatin1String("series")) {
        return QStringLiteral("nav.series");
    }
    return QStringLiteral("search.content");
}

QString startHintKey(const QString& section) {
    if (section == QLatin1String("live")) {
        return QStringLiteral("search.start_live");
    }
    if (isMovieSection(section)) {
        return QStringLiteral("search.start_movies");
    }
    if (section == QLatin1String("series")) {
        return QStringLiteral("search.start_series");
    }
    return QStringLiteral("search.start_all");
}

KvTextStyle rowTitleStyle(const QWidget* w) {
    return KvTextStyle{kitFont(scaled(w, 28), QFont::DemiBold), palette::kWhite, 0};
}

KvTextStyle rowMetaStyle(const QWidget* w) {
    return KvTextStyle{kitFont(scaled(w, 22)), palette::kTextBody, 0};
}

// The query field's frame; the line edit inside takes the keyboard focus
// while editing.
class SearchFieldTile : public FocusTile {
public:
    SearchFieldTile(QWidget* parent) : FocusTile(QStringLiteral("search_field"), parent) {}
    QLineEdit* input = nullptr;

protected:
    void paintTile(QPainter& painter, bool showFocus) override {
        const double s = uiScaleOf(this);
        // While the user types, the keyboard focus is on the line edit and not on this frame, so
        // the input is asked as well. Editing draws an accent ring, plain focus a white one.
        const bool editing = input && input->hasFocus();
        // A pen is drawn centred on its path, so the inset of 1.5 leaves room for the outer half
        // of a ring 3 wide.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        const double radius = box.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(showFocus || editing ? palette::kSurfaceFocused : palette::kSurface);
        painter.drawRoundedRect(box, radius, radius);
        QPen pen(editing ? palette::kAccent : (showFocus ? palette::kWhite : palette::kBorder),
                 editing || showFocus ? std::max(2.0, 3 * s) : 1.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
        const double icon = 30 * s;
        drawKitIcon(painter, KitIcon::search, QRectF(box.left() + 24 * s, box.center().y() - icon / 2, icon, icon),
                    palette::kTextBody);
    }
    void focusedChanged(bool) override { update(); }
};

// One result row: artwork, a title of up to two lines and the second line.
class SearchRowTile : public FocusTile {
public:
    SearchRowTile(QWidget* parent) : FocusTile(QString(), parent) {
        // The animation drives only focusStrength; paintTile mixes the background and fades the
        // ring from that single value between 0 and 1.
        connect(&focusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            focusStrength = v.toDouble();
            update();
        });
    }

    int index = -1;
    QString title;
    QString meta;
    bool live = false;
    KitIcon icon = KitIcon::movie;
    PosterImage* art = nullptr;
    QVariantAnimation focusAnimation;
    double focusStrength = 0;

    QRectF artBox() const {
        const double s = uiScaleOf(this);
        // At scale 1 in a row 112 high, h is min(96, 104) = 96. A poster is then 64 wide (2:3),
        // and live artwork 96 * 16 / 9 * 0.8, about 137.
        const double h = std::min(96 * s, double(height()) - 8);
        const double w = live ? h * 16.0 / 9.0 * 0.8 : h * 2.0 / 3.0;
        return {20 * s, (height() - h) / 2, w, h};
    }

    void bindArt(const QString& url) {
        if (!art) {
            // The icon is handed over only when the image is created; later bindings change just
            // the address. The caller therefore has to set icon, and live for the box, before
            // calling this.
            art = new PosterImage(url, QString(), icon, this);
            art->setAttribute(Qt::WA_TransparentForMouseEvents);
        } else {
            art->setUrl(url);
        }
        placeArt();
    }

    void placeArt() {
        if (!art) {
            return;
        }
        const QRect box = artBox().toRect();
        art->setGeometry(box);
        QPainterPath path;
        const double r = 8 * uiScaleOf(this);
        path.addRoundedRect(QRectF(0, 0, box.width(), box.height()), r, r);
        // The mask is in the image's own coordinates, so its path starts at 0,0 and not at the
        // box's position in the row.
        art->setMask(QRegion(path.toFillPolygon().toPolygon()));
        art->show();
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeArt(); }
    void focusedChanged(bool focused) override {
        const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
        focusAnimation.stop();
        // When the reduced-motion duration is zero, the end state is set at once and no animation
        // runs.
        if (duration.count() <= 0) {
            focusStrength = focused ? 1 : 0;
            update();
            return;
        }
        // Starting from the current strength and not from 0 or 1 lets a row that loses focus
        // halfway through fade back from where it was, without a jump.
        focusAnimation.setStartValue(focusStrength);
        focusAnimation.setEndValue(focused ? 1.0 : 0.0);
        focusAnimation.setDuration(int(duration.count()));
        focusAnimation.start();
    }
    void paintTile(QPainter& painter, bool showFocus) override {
        const double s = uiScaleOf(this);
        // Without a focus to show, the strength counts as 0 whatever the animation last left in
        // it.
        const double t = showFocus ? focusStrength : 0;
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        const double radius = 16 * s;
        painter.setPen(Qt::NoPen);
        painter.setBrush(mixColors(palette::kSurface, palette::kSurfaceFocused, t));
        painter.drawRoundedRect(box, radius, radius);
        if (t > 0) {
            QColor ring = palette::kWhite;
            ring.setAlphaF(t);
            painter.setPen(QPen(ring, std::max(2.0, 3 * s)));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, radius, radius);
        }
        const QRectF art = artBox();
        const double x = art.right() + 24 * s;
        const double w = std::max(10.0, width() - x - 24 * s);
        const KvTextStyle titleStyle = rowTitleStyle(this);
        const KvTextStyle metaStyle = rowMetaStyle(this);
        const double titleH = styledTextHeight(title, titleStyle, w, 2);
        const double metaH = meta.isEmpty() ? 0 : styledTextHeight(meta, metaStyle, w, 2);
        const double gap = meta.isEmpty() ? 0 : 8 * s;
        double y = (height() - titleH - gap - metaH) / 2;
        drawStyledText(painter, QRectF(x, y, w, titleH), title, titleStyle, Qt::AlignLeft | Qt::AlignTop, 2);
        y += titleH + gap;
        if (!meta.isEmpty()) {
            drawStyledText(painter, QRectF(x, y, w, metaH), meta, metaStyle, Qt::AlignLeft | Qt::AlignTop, 2);
        }
    }
};

class SpinnerView : public QWidget {
public:
    // The angle stays with the overlay and is read through the pointer at each paint, so turning
    // the arc takes a new value there and an update() here.
    SpinnerView(const double* angle, QWidget* parent) : QWidget(parent), m_angle(angle) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        const double d = std::max(24.0, 56 * s);
        const QRectF box(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
        painter.setPen(QPen(palette::kBorder, std::max(3.0, 5 * s)));
        painter.drawEllipse(box);
        QPen arc(palette::kAccent, std::max(3.0, 5 * s));
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes
        // a growing angle turn clockwise: 30 degrees starts the arc at -480, and its length of
        // 1440 is a quarter circle.
        painter.drawArc(box, int(-*m_angle * 16), 90 * 16);
    }

private:
    const double* m_angle;
};

QLabel* plainLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps Qt from reading a string with markup-like characters as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void styleLabel(QLabel* label, const KvTextStyle& style) {
    label->setFont(style.font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
}

} // namespace

SearchOverlay::SearchOverlay(SearchOverlayArgs args, SearchScreenState::Hooks hooks, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<SearchScreenState>(std::move(args), std::move(hooks))) {
    // Mouse events the overlay does not use stop here and do not travel up to the parent it
    // covers.
    setAttribute(Qt::WA_NoMousePropagation);
    // Opaque: a change of the results repaints the overlay alone, not the tab
    // beneath it as well (a screen of posters, tens of milliseconds a frame).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // The focus before opening is read before any tile of the overlay takes it.
    m_state->open();

    // The callbacks below hold this guarded pointer, which turns null when the overlay is
    // destroyed, so a late call does nothing.
    QPointer<SearchOverlay> self(this);
    auto* back = new DetailBackButton(
        QStringLiteral("search_back"),
        [self]() -> QCoro::Task<> {
            if (self) {
                self->m_state->dismissSearch();
            }
            co_return;
        },
        std::nullopt, QStringLiteral("search_field"), this);
    back->setOnDirection([self](const QString& direction) {
        return self && direction == QLatin1String("down") && self->focusFirstRow();
    });
    m_back = back;

    auto* field = new SearchFieldTile(this);
    m_field = field;
    m_input = new QLineEdit(field);
    field->input = m_input;
    m_input->setFrame(false);
    // The line edit gets focus by a click or from focusField(true), not by tabbing. Otherwise
    // focus rests on the frame around it.
    m_input->setFocusPolicy(Qt::ClickFocus);
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The filter sees keys before the line edit does, which lets handleFieldKey use arrows and
    // Return for moving and submitting.
    m_input->installEventFilter(this);
    QPalette inputPalette = m_input->palette();
    inputPalette.setColor(QPalette::Base, Qt::transparent);
    inputPalette.setColor(QPalette::Text, palette::kWhite);
    inputPalette.setColor(QPalette::PlaceholderText, palette::kTextCaption);
    inputPalette.setColor(QPalette::Highlight, palette::kAccent);
    inputPalette.setColor(QPalette::HighlightedText, palette::kOnAccent);
    m_input->setPalette(inputPalette);
    m_field->setLeftKey(QStringLiteral("search_back"));
    m_field->setUpKey(QStringLiteral("search_back"));
    m_field->setOnDirection([self](const QString& direction) {
        return self && direction == QLatin1String("down") && self->focusFirstRow();
    });
    m_field->setOnSelect([self] {
        if (self) {
            self->focusField(true);
        }
    });
    // textChanged also fires for text set by code, unlike textEdited, so the state hears of every
    // change of the field.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString& text) { m_state->setText(text); });
    connect(m_input, &QLineEdit::cursorPositionChanged, m_field, qOverload<>(&QWidget::update));

    m_title = plainLabel(this, QStringLiteral("search_title"));
    m_count = plainLabel(this, QStringLiteral("search_count"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_spinner = new SpinnerView(&m_spinAngle, this);
    setUpSpinner(m_spin, 1000, this, [this](double angle) {
        m_spinAngle = angle;
        m_spinner->update();
    });
    m_panel = new QWidget(this);
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_panelTitle = plainLabel(m_panel, QStringLiteral("search_panel_title"));
    m_panelBody = plainLabel(m_panel, QStringLiteral("search_panel_body"));
    for (QLabel* label : {m_panelTitle, m_panelBody}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
    }

    m_list = new LazyFocusView([](QWidget* p) -> FocusTile* { return new SearchRowTile(p); },
                               [this](FocusTile* tile, int index) { bindRow(tile, index); }, this);
    // Attached once here and detached in the destructor: the controller belongs to the state while
    // the list is a child widget, and the two are destroyed at different moments.
    m_state->listController().scrollController().attach(m_list);

    connect(m_state.get(), &SearchScreenState::resultsChanged, this, [this] { showResults(); });
    // The overlay is in no layout, so it takes the parent's size here and follows later resizes
    // through the event filter.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    onAppearanceChanged(this, [this] { retranslate(); });
    retranslate();
    showResults();
    raise();
    show();
    // Focus is asked for in a later callback and not in the constructor, when the overlay has been
    // placed, raised and shown.
    afterFrame(this, [this] { focusField(true); });
}

SearchOverlay::~SearchOverlay() {
    // Members are destroyed before QWidget deletes its children, so the state goes before the
    // list. Both still exist in this body, which makes it the place to part them.
    m_state->dispose();
    m_state->listController().scrollController().detach();
}

bool SearchOverlay::isEditing() const {
    return m_input->hasFocus();
}

QString SearchOverlay::countText() const {
    return m_count->text();
}

QString SearchOverlay::sectionTitle() const {
    return m_title->text();
}

QStringList SearchOverlay::panelTexts() const {
    // In the other areas the panel is hidden and its labels may still hold the text of an earlier
    // state, so nothing is reported then.
    if (m_area != Area::start && m_area != Area::none) {
        return {};
    }
    QStringList out{m_panelTitle->text()};
    if (!m_panelBody->text().isEmpty()) {
        out << m_panelBody->text();
    }
    return out;
}

QStringList SearchOverlay::rowTexts(int index) const {
    auto* tile = static_cast<SearchRowTile*>(m_list->tileAt(index));
    if (!tile) {
        return {};
    }
    return {tile->title, tile->meta};
}

QString SearchOverlay::artworkUrl(const CatalogRow& item) {
    const QString logo = searchRowLogoUrl(item);
    if (!logo.isEmpty()) {
        return logo;
    }
    CatalogField cover = item.find(u"cover");
    // The cover is the last resort and needs only to be text; the http test of the logo fields is
    // not applied to it.
    return cover && cover->isText() ? cover->text() : QString();
}

double SearchOverlay::rowExtent() const {
    const double s = uiScaleOf(this);
    // The taller of the text and the artwork decides, plus 32 * s around it. At scale 1, with font
    // sizes of 28 and 22, the text needs 35 + 28.6 + 8 = 71.6, so the artwork's 96 wins and the
    // extent is 128.
    double extent = std::max(1.25 * scaled(this, 28) + 1.3 * scaled(this, 22) + 8 * s, 96 * s) + 32 * s;
    if (isCompactLayout(this)) {
        extent = std::max(extent, 64.0);
    }
    return extent;
}

QString SearchOverlay::titleText(const CatalogRow& item) const {
    QString title = itemDisplayName(&item);
    // Live names are shown as they are; other titles are cleaned first. Cleaning can leave
    // nothing, so the test for an untitled row comes after it.
    if (!m_state->isLiveSection()) {
        title = cleanTitle(title);
    }
    return title.isEmpty() ? translate(u"common.untitled") : title;
}

QString SearchOverlay::metaText(const CatalogRow& item) const {
    QStringList parts;
    if (!m_state->isLiveSection()) {
        // The normalised copy serves only to read year and rating. Live rows skip it and show at
        // most their category.
        const RowPtr normal = m_state->section() == QLatin1String("series") ? normaliseSeriesItem(&item)
                                                                              : normaliseMovieItem(&item);
        const QVariantMap map = normal ? normal->toJson().toVariantMap() : QVariantMap();
        if (const auto year = yearOf(map)) {
            parts << QString::number(*year);
        }
        // A rating of 0 is left out like a missing one. A row with year 2019, rating 7.5 and
        // category Drama reads "2019  •  ★ 7.5  •  Drama".
        if (const auto rating = ratingOf(map); rating && *rating > 0) {
            parts << QStringLiteral("★ ") + oneDecimal(*rating);
        }
    }
    CatalogField category = item.find(u"category_name");
    const QString name = category ? category->toText().trimmed() : QString();
    if (!name.isEmpty()) {
        parts << name;
    }
    return parts.join(QStringLiteral("  •  "));
}

void SearchOverlay::retranslate() {
    // The texts are set before relayout runs, because the title's width, and with it the left edge
    // of the field, is measured from the new text.
    m_title->setText(translate(sectionTitleKey(m_state->section())));
    m_input->setPlaceholderText(translate(u"search.hint"));
    showResults();
    relayout();
}

void SearchOverlay::showResults() {
    const SearchResultGroup& group = m_state->results();
    const int items = m_state->itemCount();
    // A query over a section that has no items yet also shows the spinner, so "no results" does
    // not appear too early. Once the state reports slow, that wait ends and the tests below
    // decide. The order matters: loading wins over an empty query.
    if (group.loading || (!group.query.isEmpty() && items == 0 && !m_state->slow())) {
        m_area = Area::spinner;
    } else if (group.query.isEmpty()) {
        m_area = Area::start;
    } else if (group.results.isEmpty()) {
        m_area = Area::none;
    } else {
        m_area = Area::list;
    }
    const int n = int(group.results.size());
    // No count is shown while loading or without a query, since the results held then do not
    // answer what is in the field. One result has its own text.
    if (!group.query.isEmpty() && !group.loading) {
        m_count->setText(n == 1 ? translate(u"search.result_one")
                                : translate(u"search.results", {{QStringLiteral("n"), n}}));
    } else {
        m_count->clear();
    }
    if (m_area == Area::start) {
        m_panelTitle->setText(translate(startHintKey(m_state->section())));
        m_panelBody->setText(items > 0 ? translate(u"search.available", {{QStringLiteral("n"), items}}) : QString());
    } else if (m_area == Area::none) {
        m_panelTitle->setText(translate(u"search.none"));
        m_panelBody->setText(translate(u"search.other"));
    }
    // This has to be read before the list is hidden or emptied: hiding a widget takes the focus
    // away from what is inside it, and the answer would be lost.
    const bool rowHadFocus = m_list->isAncestorOf(QApplication::focusWidget());
    m_spinner->setVisible(m_area == Area::spinner);
    if (m_area == Area::spinner) {
        m_spin.start();
    } else {
        m_spin.stop();
    }
    m_panel->setVisible(m_area == Area::start || m_area == Area::none);
    // The controller learns the new row count first, relayout then gives the list its geometry,
    // and rebind fills the tiles last, so rows are bound against the current results.
    m_state->listController().configureFocusList(m_area == Area::list ? n : 0, rowExtent());
    relayout();
    m_list->rebind();
    m_list->setVisible(m_area == Area::list);
    // The row that had focus is gone, so focus goes to the field's frame. The line edit is not
    // entered, as the user was moving about and not typing.
    if (rowHadFocus && m_area != Area::list) {
        focusField(false);
    }
    update();
}

void SearchOverlay::relayout() {
    // The list is the last widget the constructor creates, so a call before that has nothing
    // complete to place.
    if (!m_list) {
        return;
    }
    const double s = uiScaleOf(this);
    const QSizeF view = viewSizeOf(this);
    const QMarginsF insets = safeAreaInsets(view);
    const bool compact = isCompactLayout(this);
    const double left = insets.left();
    const double right = width() - insets.right();
    const double top = insets.top() + (compact ? 8 : 16 * s);
    const double h = compact ? 48 : std::max(48.0, 72 * s);
    const double gap = compact ? 12 : 20 * s;
    // Below a width of 760 the field moves to a line of its own at full width, under the back
    // button, title and count.
    const bool twoRows = width() < 760;

    m_back->setGeometry(QRectF(left, top, h, h).toRect());
    const double icon = compact ? 28 : 40 * s;
    m_iconBox = QRectF(left + h + gap, top + (h - icon) / 2, icon, icon);
    styleLabel(m_title, titleTextStyle(this));
    styleLabel(m_count, bodyTextStyle(this).withColor(palette::kTextBody));
    const double titleW = std::ceil(textWidth(m_title->text(), m_title->font())) + 4;
    const double titleX = m_iconBox.right() + (compact ? 10 : 14 * s);
    m_title->setGeometry(QRectF(titleX, top, titleW, h).toRect());
    // Room is kept for a five-digit count, so the field does not change width as the number of
    // results changes during typing. A wider text still gets its own width.
    const double countW = std::max(textWidth(translate(u"search.results", {{QStringLiteral("n"), 88888}}),
                                             m_count->font()),
                                   textWidth(m_count->text(), m_count->font())) +
                          4;
    double fieldTop = top;
    double fieldLeft = titleX + titleW + gap * 1.5;
    double fieldRight = right - countW - gap;
    if (twoRows) {
        m_count->setGeometry(QRectF(right - countW, top, countW, h).toRect());
        fieldTop = top + h + gap;
        fieldLeft = left;
        fieldRight = right;
    } else {
        m_count->setGeometry(QRectF(right - countW, top, countW, h).toRect());
    }
    m_field->setGeometry(QRectF(fieldLeft, fieldTop, std::max(80.0, fieldRight - fieldLeft), h).toRect());
    // These are the numbers SearchFieldTile paints its icon with: a margin of 24, the icon's 30
    // and a gap of 16, so at scale 1 the text starts at 70. Change both places together.
    const double inputLeft = 24 * s + 30 * s + 16 * s;
    m_input->setFont(kitFont(scaled(this, 28)));
    m_input->setGeometry(QRectF(inputLeft, 4, std::max(20.0, m_field->width() - inputLeft - h / 2), h - 8).toRect());

    const double areaTop = fieldTop + h + (compact ? 16 : 32 * s);
    const QRectF area(left, areaTop, right - left, std::max(0.0, height() - insets.bottom() - 16 * s - areaTop));
    m_spinner->setGeometry(area.toRect());
    m_list->setGeometry(area.toRect());

    const double panelIcon = compact ? 48 : 96 * s;
    const KvTextStyle panelTitle = headingTextStyle(this);
    const KvTextStyle panelBody = bodyTextStyle(this).withColor(palette::kTextCaption);
    styleLabel(m_panelTitle, panelTitle);
    styleLabel(m_panelBody, panelBody);
    const double textW = std::min(area.width(), 900 * s);
    const double titleH = styledTextHeight(m_panelTitle->text(), panelTitle, textW, 3) + 4;
    const double bodyH = styledTextHeight(m_panelBody->text(), panelBody, textW, 3) + 4;
    const double blockH = panelIcon + 24 * s + titleH + 12 * s + bodyH;
    // The block sits 40 * s above the centre but not above the area's top. At scale 1, with label
    // heights of 50 and 40, it is 96 + 24 + 50 + 12 + 40 = 222 high; in an area of 800 it starts
    // 289 - 40 = 249 down.
    const double blockTop = area.top() + std::max(0.0, (area.height() - blockH) / 2 - 40 * s);
    m_panelIconBox = QRectF(area.center().x() - panelIcon / 2, blockTop, panelIcon, panelIcon);
    m_panel->setGeometry(area.toRect());
    // The labels are children of the panel and use its coordinates, while the icon is painted by
    // the overlay in its own. Taking off area.top() converts between them; in the example above
    // the labels start at 249 + 96 + 24 = 369.
    const double labelsTop = blockTop + panelIcon + 24 * s - area.top();
    const double labelsLeft = (area.width() - textW) / 2;
    m_panelTitle->setGeometry(QRectF(labelsLeft, labelsTop, textW, titleH).toRect());
    m_panelBody->setGeometry(QRectF(labelsLeft, labelsTop + titleH + 12 * s, textW, bodyH).toRect());

    const double extent = rowExtent();
    const int n = m_area == Area::list ? int(m_state->results().results.size()) : 0;
    m_state->listController().configureFocusList(n, extent);
    // A tile is lower than its row's extent, and the rest is the gap between rows: at scale 1, 128
    // - 16 leaves a tile of 112.
    m_list->setGeometryOf({.itemCount = n, .rowExtent = extent, .tileHeight = extent - (compact ? 8 : 16 * s)});
}

void SearchOverlay::bindRow(FocusTile* base, int index) {
    auto* tile = static_cast<SearchRowTile*>(base);
    const RowVector& results = m_state->results().results;
    // value() gives a null row for a position past the end where at() would not allow one; such a
    // tile is shown as untitled, without artwork or second line.
    const RowPtr item = results.value(index);
    // A tile can be bound again to another row, so each binding rewrites all its data. The
    // callbacks read tile->index when they run and so act on the row shown at that moment.
    tile->index = index;
    tile->setFocusKey(SearchScreenState::resultKey(index));
    tile->live = m_state->isLiveSection();
    tile->icon = sectionIcon(m_state->section());
    tile->title = item ? titleText(*item) : translate(u"common.untitled");
    tile->meta = item ? metaText(*item) : QString();
    tile->setAccessibleName(tile->title);
    tile->bindArt(item ? artworkUrl(*item) : QString());
    QPointer<SearchOverlay> self(this);
    tile->setOnDirection([self, tile](const QString& direction) {
        return self && self->handleRowDirection(tile->index, direction);
    });
    tile->setOnFocus([self, tile] {
        // Focus can reach a row without the list's own moves, for example by a click. Reporting it
        // keeps the controller's index on the focused row.
        if (self) {
            self->m_state->listController().setFocusListIndex(tile->index);
        }
    });
    tile->setOnSelect([self, tile] {
        if (self) {
            self->m_state->chooseResult(tile->index);
        }
    });
    tile->update();
}

bool SearchOverlay::handleRowDirection(int index, const QString& direction) {
    FocusListController& list = m_state->listController();
    const int n = int(m_state->results().results.size());
    if (direction == QLatin1String("down")) {
        if (index < n - 1) {
            // The controller is first set to the row the key came from, so the step is counted
            // from there and not from an index it held before.
            list.setFocusListIndex(index);
            list.moveFocusListBy(1);
        }
        return true;
    }
    if (direction == QLatin1String("up")) {
        if (index > 0) {
            list.setFocusListIndex(index);
            list.moveFocusListBy(-1);
        } else if (!FocusRegistry::instance().isRepeatMove()) {
            // A held Up key stops at the first row; a fresh press is needed to go on to the field.
            // The key counts as used either way, so focus does not slip elsewhere.
            focusField(false);
        }
        return true;
    }
    // Left and right stay on the row.
    return true;
}

bool SearchOverlay::focusFirstRow() {
    // False tells the back button and the field that there is no row to go to, so the move has not
    // been used up here.
    if (m_area != Area::list || m_state->results().results.isEmpty()) {
        return false;
    }
    m_state->listController().selectListIndex(0);
    return true;
}

void SearchOverlay::focusField(bool editing) {
    if (editing) {
        // Focus on the line edit means typing; focus on the frame, in the other branch, means the
        // arrows move between the controls. isEditing() reads this same difference.
        m_input->setFocus(Qt::OtherFocusReason);
    } else {
        m_field->setFocus(Qt::OtherFocusReason);
    }
    m_field->update();
}

bool SearchOverlay::handleFieldKey(QKeyEvent* key) {
    // The shared handler goes first and is given the ways down to the rows and out of editing.
    // Only keys it does not claim reach the code below.
    const TypeToSearchResult result = typeToSearchKeyHandler(
        *key, m_input, [this] { focusFirstRow(); }, [this] { focusField(false); });
    if (result == TypeToSearchResult::handled) {
        return true;
    }
    if (key->type() == QEvent::KeyRelease) {
        // A release of Return belongs to the press the field took.
        return key->type() == QEvent::KeyRelease && kitKeyOf(key->key()) == KitKey::ok;
    }
    switch (kitKeyOf(key->key())) {
    case KitKey::up:
        FocusRegistry::instance().focusByKey(QStringLiteral("search_back"));
        return true;
    case KitKey::left:
        // With Shift held the selection is extended. The key is used even at the start of the
        // text, so Left does not leave the field while editing.
        m_input->cursorBackward(key->modifiers() & Qt::ShiftModifier);
        return true;
    case KitKey::right:
        m_input->cursorForward(key->modifiers() & Qt::ShiftModifier);
        return true;
    case KitKey::ok:
        // Holding Return submits once; the repeats are used up without effect. The search runs
        // detached because a key handler cannot wait for it.
        if (!key->isAutoRepeat()) {
            startDetached(m_state->submitSearch());
        }
        return true;
    default:
        return false;
    }
}

bool SearchOverlay::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys that no child accepts arrive here. Both press and release of the back key are
        // taken, so neither half reaches the screen beneath, and only a first press dismisses, not
        // its repeats.
        if (isBackKey(*key)) {
            key->accept();
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
                m_state->dismissSearch();
            }
            return true;
        }
    }
    return QWidget::event(event);
}

bool SearchOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        if (handleFieldKey(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        // An unclaimed key goes on to the line edit, which types or edits with it as usual.
        return false;
    }
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Only the frame's colours depend on this, so it is repainted and the event continues to
        // the line edit.
        m_field->update();
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void SearchOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sizes come first: they decide the row height and the list's area, and the rows are then
    // bound again for the new scale.
    relayout();
    m_list->rebind();
}

void SearchOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With WA_OpaquePaintEvent set, Qt does not clear the background first, so this fill has to
    // cover the whole widget or old pixels would remain.
    painter.fillRect(rect(), palette::kPageBackground);
    drawKitIcon(painter, sectionIcon(m_state->section()), m_iconBox, palette::kAccent);
    if (m_area == Area::start || m_area == Area::none) {
        // The panel's icon is painted here, beneath the panel, which holds only the two labels.
        // The start hint uses the section's icon in the accent colour, an empty result a muted
        // search icon.
        drawKitIcon(painter, m_area == Area::start ? sectionIcon(m_state->section()) : KitIcon::search,
                    m_panelIconBox, m_area == Area::start ? palette::kAccent : palette::kTextCaption);
    }
}

} // namespace kvio

#include "moc_search_overlay.cpp"
