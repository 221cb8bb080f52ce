/*
 * Draws the featured item of Home and turns keys and clicks into calls to its config. The
 * constructor builds the buttons and the optional category tile, requests the poster and starts
 * the change of the dots. Each resize then runs layoutBlock and keeps the boxes in m_block, which
 * painting and the hit test of the dots read. The text getters serve both measuring and painting,
 * so the two work on the same strings. The banner does not move to another item itself: it calls
 * step or selectItem and shows the index its config was built with.
 */
#include "screens/home/featured_banner.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/home/home_content_card.h"
#include "ui_kit/category_tile.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/poster_image.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>

namespace kvio {

namespace {

bool isSeries(const HomeItem& item) {
    return homeText(item, "type") == u"series";
}

// Takes the first piece that is not blank, so " , Drama/Crime" gives "Drama". A missing genre, or
// one made of separators alone, gives an empty string.
QString firstGenre(const QVariantMap& details) {
    static const QRegularExpression separators(QStringLiteral("[,/|]"));
    for (const QString& part : details.value(QStringLiteral("genre")).toString().split(separators)) {
        if (!part.trimmed().isEmpty()) {
            return part.trimmed();
        }
    }
    return {};
}

} // namespace

FeaturedBanner::FeaturedBanner(FeaturedBannerConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
    // Keys still arrive here without focus: Qt hands a key event that a child ignored on to its
    // parent.
    setFocusPolicy(Qt::NoFocus);
    const int count = int(m_config.items.size());
    if (count > 0) {
        // Wraps any index into the list before item() uses it with at(). In C++ the remainder
        // keeps the sign of the dividend, hence the added count: with 5 items, -1 becomes 4 and 7
        // becomes 2.
        m_config.index = ((m_config.index % count) + count) % count;
        const bool series = isSeries(item());
        auto run = [](std::function<void()> f) -> AsyncAction { return [f] { return runNow(f); }; };
        // Its rightKey and the leftKey of the second button name each other's focusKey, so these
        // strings have to change together.
        m_primary = new FocusButton({.focusKey = QStringLiteral("home_hero_open"),
                                     .label = translate(series ? u"home.details" : u"home.play"),
                                     .icon = series ? KitIcon::info : KitIcon::play,
                                     .action = run(m_config.primary),
                                     .onFocus = m_config.buttonFocused,
                                     .tone = KvTone::primary,
                                     .rightKey = QStringLiteral("home_hero_tab")},
                                    this);
        m_secondary = new FocusButton({.focusKey = QStringLiteral("home_hero_tab"),
                                       .label = translate(series ? u"nav.series" : u"home.details"),
                                       .action = run(m_config.secondary),
                                       .onFocus = m_config.buttonFocused,
                                       .tone = KvTone::secondary,
                                       .leftKey = QStringLiteral("home_hero_open")},
                                      this);
        // Without a category text the tile stays null, and layoutBlock then gives it neither
        // height nor gap.
        if (!m_config.categoryText.isEmpty()) {
            const double s = m_config.metrics.scale;
            m_category = new CategoryTile({.viewKey = QStringLiteral("home_hero_category"),
                                           .name = m_config.categoryText,
                                           .fontSize = scaled(m_config.metrics.view, 18),
                                           .paddingH = 16 * s,
                                           .paddingV = 7 * s,
                                           .textScale = m_config.metrics.textScale},
                                          this);
        }
        if (showsPoster()) {
            // The picture can arrive after the banner is gone, so the callback checks a guarded
            // pointer.
            QPointer<FeaturedBanner> self(this);
            // The width of a 2:3 poster as tall as the whole banner: a height of 600 asks for 400.
            // The painted poster is a little smaller, as layoutBlock takes the margins off.
            loadHomeImage(homeText(item(), "image"), m_config.height * 2 / 3, this, [self](QImage image) {
                if (self) {
                    self->m_poster = image;
                    // A null image means the load failed. Until an answer comes the flag stays
                    // false, and paintEvent shows a plain surface instead of the placeholder.
                    self->m_posterFailed = image.isNull();
                    self->update();
                }
            });
        }
    }
    setFixedHeight(int(std::lround(m_config.height)));
    const Millis dotChange = reducedMotionDuration(Millis(200));
    // The dots move only when another item was shown before, there are at least two items and
    // reduced motion has not brought the duration to zero. Otherwise m_dotProgress stays at 1,
    // which paints the final state at once. The comparison needs the index already wrapped above.
    if (m_config.previousIndex >= 0 && m_config.previousIndex != m_config.index && dotChange.count() > 0 &&
        dotCount() > 0) {
        m_dotProgress = 0;
        m_dotAnimation.start(dotChange, QEasingCurve(QEasingCurve::OutCubic), [this](double p) {
            m_dotProgress = p;
            update();
        });
    }
}

// The current dot grows while the previous one shrinks by the same amount, so the row keeps its
// total width. At scale 1 and progress 0.25 they measure 11.5 and 14.5, together 26 as at either
// end.
double FeaturedBanner::dotSize(int index) const {
    const double s = m_config.metrics.scale;
    const double small = 10 * s;
    const double large = 16 * s;
    if (index == m_config.index) {
        return small + (large - small) * m_dotProgress;
    }
    if (index == m_config.previousIndex) {
        return large - (large - small) * m_dotProgress;
    }
    return small;
}

QSize FeaturedBanner::sizeHint() const {
    return QSize(int(m_config.metrics.contentWidth), int(std::lround(m_config.height)));
}

QString FeaturedBanner::headerText() const {
    return translate(m_config.curated || m_config.loading ? u"home.featured_curated" : u"home.featured_new");
}

// The list is checked first because item() may not be called on an empty one.
QString FeaturedBanner::titleText() const {
    return m_config.items.isEmpty() ? QString() : homeItemTitle(item());
}

// Joins the parts that are known, in a fixed order, as in "2021  •  ★ 7.8  •  Movie  •  Drama".
// The kind is added for every item, while a missing year, rating, genre or duration leaves no
// stray separator.
QString FeaturedBanner::metaText() const {
    if (m_config.items.isEmpty()) {
        return {};
    }
    const HomeItem& it = item();
    QStringList parts;
    const QString year = homeItemYear(it, m_config.details);
    if (!year.isEmpty()) {
        parts << year;
    }
    // The item's own rating wins; the details are asked only when it is blank.
    QString rating = homeText(it, "rating").trimmed();
    if (rating.isEmpty()) {
        rating = m_config.details.value(QStringLiteral("rating")).toString();
    }
    // Written as the cards write it: one decimal, a point in both languages.
    if (const std::optional<QString> shown = ratingText(rating)) {
        parts << QStringLiteral("★ ") + *shown;
    }
    parts << translate(isSeries(it) ? u"home.kind_series" : u"home.kind_movie");
    const QString genre = firstGenre(m_config.details);
    if (!genre.isEmpty()) {
        parts << genre;
    }
    const QString duration = formatItemDuration(m_config.details);
    if (!duration.isEmpty()) {
        parts << duration;
    }
    return parts.join(QStringLiteral("  •  "));
}

QString FeaturedBanner::plotText() const {
    return m_config.details.value(QStringLiteral("plot")).toString().trimmed();
}

QString FeaturedBanner::backdropUrl() const {
    return m_config.items.isEmpty() ? QString() : featuredBackdropOf(item(), m_config.details);
}

// The constructor, layoutBlock and paintEvent all ask this, and must get the same answer: the
// first loads the picture, the second makes room for it and the third draws it.
bool FeaturedBanner::showsPoster() const {
    return !m_config.items.isEmpty() && backdropUrl().isEmpty() && isHttpAddress(homeText(item(), "image"));
}

// A single item needs no dots, so the count is either 0 or at least 2.
int FeaturedBanner::dotCount() const {
    return m_config.items.size() >= 2 ? int(m_config.items.size()) : 0;
}

// The upper limit for the title and for the plot alike; layoutBlock may go below it for either.
int FeaturedBanner::textLines() const {
    return isShortScreen(m_config.metrics.view) ? 2 : 4;
}

// Fixes the width of the text column first, since every text height depends on it, then cuts lines
// until the stack fits, then places the boxes from the top down. Fonts, sizes and line limits have
// to match those in paintEvent, or the text would not fit its boxes. dotsLeft stays 0 here;
// resizeEvent sets it once the buttons are placed.
FeaturedBanner::Block FeaturedBanner::layoutBlock() const {
    Block b;
    const auto& m = m_config.metrics;
    const double s = m.scale;
    const double left = m.leftInset + m.rowPadding;
    const double margin = 24 * s;
    double right = width() - m.rightInset - m.rowPadding;
    if (showsPoster()) {
        // At scale 1 a banner 600 high gives a poster of 368 by 552, and the text column ends 48
        // before it.
        const double h = m_config.height - 2 * margin;
        b.poster = QRectF(right - h * 2 / 3, margin, h * 2 / 3, h);
        right = b.poster.left() - 48 * s;
    }
    // The wanted width is capped by the room left beside the poster. The floor on the next line
    // keeps it positive when the widget is still very narrow.
    double textWidth = m.large ? std::min(900 * s, right - left) : std::min(0.62 * width(), right - left);
    textWidth = std::max(textWidth, 40.0);
    const KvTextStyle header = captionTextStyle(this).withSize(scaled(m.view, 22)).withWeight(QFont::Bold);
    KvTextStyle title = headlineStyle(this);
    if (!m.large) {
        title = title.withSize(scaled(m.view, 62));
    }
    const KvTextStyle meta = bodyTextStyle(this).withSize(scaled(m.view, 24));
    const KvTextStyle plot = bodyTextStyle(this).withSize(scaled(m.view, 22));
    const double gap = 12 * s;
    const double hHeader = styledTextHeight(headerText(), header, textWidth, 2);
    double hTitle = styledTextHeight(titleText(), title, textWidth, textLines());
    const double hMeta = metaText().isEmpty() ? 0 : styledTextHeight(metaText(), meta, textWidth, 2);
    const double hCategory = m_category ? m_category->sizeHint().height() : 0;
    const double hButtons = m_primary ? m_primary->sizeHint().height() : 0;
    const double available = m_config.height - 2 * margin;
    // Header, title and buttons are counted with their two gaps in any case; meta, category and
    // plot add a gap only when they have a height. At scale 1, a header of 28, title of 150, meta
    // of 30 and buttons of 56 make 300. hTitle is captured by reference, so the title loop below
    // sees its own cuts.
    auto total = [&](double plotHeight) {
        double sum = hHeader + gap + hTitle + gap + hButtons;
        sum += hMeta > 0 ? hMeta + gap : 0;
        sum += hCategory > 0 ? hCategory + gap : 0;
        sum += plotHeight > 0 ? plotHeight + gap : 0;
        return sum;
    };
    // The plot gives up lines first when the banner is short.
    double hPlot = 0;
    if (!plotText().isEmpty()) {
        for (int lines = textLines(); lines > 0; --lines) {
            hPlot = styledTextHeight(plotText(), plot, textWidth, lines);
            if (total(hPlot) <= available) {
                b.plotLines = lines;
                break;
            }
            // Too tall with this many lines. If even one line does not fit, the height stays 0,
            // the plot drops out whole and paintEvent skips it.
            hPlot = 0;
        }
    }
    // A banner made short for the row below gives up title lines too, so
    // nothing runs into that row.
    b.titleLines = textLines();
    // Runs only when leaving out the plot was not enough, as a plot that was kept already fits.
    // The title keeps at least one line, even if the stack is then still too tall.
    while (total(hPlot) > available && b.titleLines > 1) {
        --b.titleLines;
        hTitle = styledTextHeight(titleText(), title, textWidth, b.titleLines);
    }
    // Aligns the stack to the bottom, with spare room above the header. With a height of 600, a
    // margin of 24 and a total of 500, y is 76 and the stack ends at 576. A stack that is too tall
    // starts at the margin and runs over downwards.
    double y = std::max(margin, margin + available - total(hPlot));
    // Captures y by reference, so the boxes must be placed in reading order. An empty box gets a
    // position but moves nothing below it.
    auto place = [&](double h) {
        QRectF box(left, y, textWidth, h);
        y += h > 0 ? h + gap : 0;
        return box;
    };
    b.header = place(hHeader);
    b.title = place(hTitle);
    b.meta = place(hMeta);
    b.category = place(hCategory);
    b.plot = place(hPlot);
    b.buttons = QRectF(left, y, textWidth, hButtons);
    return b;
}

// The layout depends on the current width, so it is redone on each resize. Both buttons are
// created together, so checking the first covers the second; with no items there is nothing more
// to place.
void FeaturedBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_block = layoutBlock();
    if (!m_primary) {
        return;
    }
    const double s = m_config.metrics.scale;
    const QSize first = m_primary->sizeHint();
    const QSize second = m_secondary->sizeHint();
    m_primary->setGeometry(int(m_block.buttons.left()), int(m_block.buttons.top()), first.width(), first.height());
    m_secondary->setGeometry(int(m_block.buttons.left() + first.width() + 16 * s), int(m_block.buttons.top()),
                             second.width(), second.height());
    // Must follow the geometry of the second button, whose right edge it reads, and the new
    // m_block, which would reset it.
    m_block.dotsLeft = m_secondary->geometry().right() + 32 * s;
    if (m_category) {
        const int w = std::min(int(m_block.category.width()), m_category->sizeHint().width());
        m_category->setGeometry(int(m_block.category.left()), int(m_block.category.top()), w,
                                int(m_block.category.height()));
    }
}

// Adds up the sizes of the dots before this one, so the boxes shift while the change runs. At
// scale 1 with dotsLeft 500, index 0 and progress 1, dot 2 starts at 500 + 16 + 12 + 10 + 12 =
// 550, and its box starts at 544 and is 22 wide. Half a gap on each side makes neighbouring boxes
// meet, with no dead space between them.
QRect FeaturedBanner::dotRect(int index) const {
    const double s = m_config.metrics.scale;
    const double large = 16 * s;
    const double gap = 12 * s;
    double x = m_block.dotsLeft;
    for (int i = 0; i < index; ++i) {
        x += dotSize(i) + gap;
    }
    const double size = dotSize(index);
    const double cy = m_block.buttons.center().y();
    // A larger hit box than the dot itself.
    return QRectF(x - gap / 2, cy - large, size + gap, 2 * large).toAlignedRect();
}

void FeaturedBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& m = m_config.metrics;
    const double s = m.scale;
    const KvTextStyle header =
        captionTextStyle(this).withSize(scaled(m.view, 22)).withWeight(QFont::Bold).withColor(palette::kAccent);
    // With no items there are no buttons and no item() to read: the header and two plain bars
    // stand in for title and text, placed from the height alone without m_block.
    if (m_config.items.isEmpty()) {
        const double left = m.leftInset + m.rowPadding;
        const double top = m_config.height * 0.35;
        drawStyledText(p, QRectF(left, top, 900 * s, 40 * s), headerText(), header, Qt::AlignLeft | Qt::AlignTop, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kSurfaceFocused);
        p.drawRoundedRect(QRectF(left, top + 56 * s, std::min(620 * s, width() * 0.6), 56 * s), 12 * s, 12 * s);
        p.drawRoundedRect(QRectF(left, top + 128 * s, std::min(420 * s, width() * 0.4), 28 * s), 10 * s, 10 * s);
        return;
    }
    if (showsPoster()) {
        QPainterPath clip;
        clip.addRoundedRect(m_block.poster, 16 * s, 16 * s);
        p.save();
        p.setClipPath(clip);
        p.fillRect(m_block.poster, palette::kSurface);
        if (m_posterFailed) {
            paintPosterPlaceholder(p, m_block.poster, QString(), isSeries(item()) ? KitIcon::series : KitIcon::movie,
                                   s, captionTextStyle(this));
        }
        // Returns at once for a null image, so the surface or the placeholder stays visible until
        // a picture is there.
        paintCovering(p, m_block.poster, m_poster);
        p.restore();
    }
    KvTextStyle title = headlineStyle(this).withColor(palette::kWhite);
    if (!m.large) {
        title = title.withSize(scaled(m.view, 62));
    }
    const KvTextStyle meta = bodyTextStyle(this).withSize(scaled(m.view, 24)).withColor(QColor(0xD8, 0xDC, 0xE3));
    const KvTextStyle plot = bodyTextStyle(this).withSize(scaled(m.view, 22)).withColor(palette::kTextBody);
    drawStyledText(p, m_block.header, headerText(), header, Qt::AlignLeft | Qt::AlignTop, 2);
    drawStyledText(p, m_block.title, titleText(), title, Qt::AlignLeft | Qt::AlignTop, m_block.titleLines);
    drawStyledText(p, m_block.meta, metaText(), meta, Qt::AlignLeft | Qt::AlignTop, 2);
    if (m_block.plot.height() > 0) {
        // Only the lines its box was measured for: more would run under the buttons.
        drawStyledText(p, m_block.plot, plotText(), plot, Qt::AlignLeft | Qt::AlignTop, m_block.plotLines);
    }
    const double cy = m_block.buttons.center().y();
    for (int i = 0; i < dotCount(); ++i) {
        const QRectF hit = dotRect(i);
        const double size = dotSize(i);
        // Fades the accent colour from one dot to the other: at progress 0.3 the current dot has
        // 0.3 of it and the previous one 0.7. Other dots stay translucent white.
        const double lit = i == m_config.index ? m_dotProgress : (i == m_config.previousIndex ? 1 - m_dotProgress : 0);
        p.setPen(Qt::NoPen);
        p.setBrush(mixColors(QColor(255, 255, 255, 110), palette::kAccent, lit));
        // The 6 * s takes back the half gap that dotRect put before the dot, so it has to follow
        // the gap used there.
        p.drawEllipse(QRectF(hit.left() + 6 * s, cy - size / 2, size, size));
    }
}

// Left and right count as handled even for a release, a repeat or a single item, so they go no
// further than the banner; only a fresh press takes a step, -1 for left and 1 for right. Up and
// down are passed on for presses, repeats included, and the callback decides whether they were
// handled.
bool FeaturedBanner::handleKey(QKeyEvent* event) {
    const KitKeyEvent key = kitKeyEventOf(*event);
    if (key.key == KitKey::left || key.key == KitKey::right) {
        if (event->type() == QEvent::KeyPress && !key.isRepeat() && m_config.items.size() >= 2 && m_config.step) {
            m_config.step(key.key == KitKey::left ? -1 : 1);
        }
        return true;
    }
    if ((key.key == KitKey::up || key.key == KitKey::down) && event->type() == QEvent::KeyPress && m_config.vertical) {
        return m_config.vertical(key);
    }
    return false;
}

void FeaturedBanner::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event)) {
        event->accept();
        return;
    }
    // An ignored key goes on to the parent widget.
    event->ignore();
}

void FeaturedBanner::keyReleaseEvent(QKeyEvent* event) {
    if (handleKey(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

// A press on a dot ends here, even on the current dot or without a callback. A press anywhere else
// is ignored and goes on to the parent.
void FeaturedBanner::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < dotCount(); ++i) {
        if (dotRect(i).contains(event->position().toPoint())) {
            event->accept();
            if (m_config.selectItem) {
                m_config.selectItem(i);
            }
            return;
        }
    }
    event->ignore();
}

} // namespace kvio

#include "moc_featured_banner.cpp"
