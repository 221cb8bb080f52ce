/*
 * Gathers the open-source licence notices and presents them as a scrolling list of packages, each
 * of which opens a page with its full text. Sources for bundled resource files and for the native
 * libraries are registered first. The list page then reads all entries once, from its constructor,
 * groups them by package name and turns the groups into rows with headings. The position in the
 * row list is the shared index: the list controller, the lazily filled view and the reused tiles
 * all identify a row by it. Selecting a group copies it into a text page, which flattens it to
 * lines, measures them for the current width and paints the exposed ones.
 */
#include "screens/settings/licences_page.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/settings/settings_pieces.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/route_view.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"

#include <QFile>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#ifndef KVIO_MPV_VERSION
// Used when the build defines no version; the notice title then starts with "mpv unknown".
#define KVIO_MPV_VERSION "unknown"
#endif
#ifndef KVIO_FFMPEG_VERSION
#define KVIO_FFMPEG_VERSION "unknown"
#endif

namespace kvio {

namespace {

// subject: "This library is" or "These libraries are".
QString noWarranty(const QString& subject) {
    return subject +
           QStringLiteral(" distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the "
                          "implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU Lesser "
                          "General Public License and the GNU General Public License for more details.");
}
const QString kTrademark =
    QStringLiteral("FFmpeg is a trademark of Fabrice Bellard, originator of the FFmpeg project.");

// The order of the returned list matters: groupLicenceEntries sorts the native groups by it, so
// FFmpeg comes before mpv on the page. Each text is joined from paragraphs with a blank line
// between them before licenceParagraphsOf receives it.
QList<NativeNotice> makeNativeNotices() {
    const QString ffmpeg = QString::fromLatin1(KVIO_FFMPEG_VERSION);
    const QString mpv = QString::fromLatin1(KVIO_MPV_VERSION);
    // Both statements describe the distribution's packages the app loads:
    // its FFmpeg is built with the GPL parts enabled, its libmpv links GPL-3+ code.
    NativeNotice ffmpegNotice{
        QStringLiteral("FFmpeg %1 (libavcodec, libavformat and the other FFmpeg libraries under libmpv)").arg(ffmpeg),
        QStringList{
            QStringLiteral("This app plays audio and video through the FFmpeg libraries (libavcodec, libavformat, "
                           "libavutil, libavfilter, libswscale, libswresample and others) of FFmpeg %1, as this "
                           "system's distribution packages them.")
                .arg(ffmpeg),
            QStringLiteral("The FFmpeg source code is licensed under the GNU Lesser General Public License, version "
                           "2.1 or later. The distribution builds these libraries with their GPL-licensed parts "
                           "enabled, so the installed libraries are covered by the GNU General Public License, "
                           "version 2 or later."),
            QStringLiteral("The app does not contain them: they are separate shared libraries that libmpv loads at "
                           "run time, and they can be replaced by other builds of the same libraries."),
            QStringLiteral("The source code is available from https://ffmpeg.org and as the distribution's source "
                           "package \"ffmpeg\"; the copyright and licence texts are in the packages' copyright files "
                           "under /usr/share/doc."),
            kTrademark, noWarranty(QStringLiteral("These libraries are"))}
            .join(QStringLiteral("\n\n"))};
    // The title passes both versions to one arg() call, which fills %1 and %2 in a single pass, so
    // a percent sign inside a version string is not taken for a placeholder.
    NativeNotice mpvNotice{
        QStringLiteral("mpv %1 (libmpv.so.2 with FFmpeg %2, through the app's player engine)").arg(mpv, ffmpeg),
        QStringList{
            QStringLiteral("This app uses libmpv, the library of the mpv player, as this system's distribution ships "
                           "it (mpv %1, libmpv.so.2). The app's player engine drives it through its client and render "
                           "interfaces.")
                .arg(mpv),
            QStringLiteral("The mpv source code is licensed under the GNU Lesser General Public License, version 2.1 "
                           "or later, with GPL-licensed parts that apply only when a build enables them. The "
                           "distribution's build enables them and links libraries under the GNU General Public "
                           "License, version 3 or later, so the installed libmpv is distributed under the GNU General "
                           "Public License, version 3 or later."),
            QStringLiteral("libmpv and the FFmpeg libraries it uses are separate shared libraries loaded at run time; "
                           "the app does not contain them, and they can be replaced by other builds of the same "
                           "libraries."),
            kTrademark,
            QStringLiteral("The source code is available from https://github.com/mpv-player/mpv/releases and as the "
                           "distribution's source package \"mpv\"."),
            noWarranty(QStringLiteral("This library is"))}
            .join(QStringLiteral("\n\n"))};
    return {ffmpegNotice, mpvNotice};
}

// The library notices kept in the resources when the build was configured.
QList<LicenceEntry> libraryNotices() {
    // Each index line is a display name, a tab and a file name relative to :/licences/. An index
    // that cannot be opened gives an empty list. A line without exactly one tab, or one whose file
    // cannot be opened, is skipped and the rest are still read.
    QList<LicenceEntry> entries;
    QFile index(QStringLiteral(":/licences/index.txt"));
    if (!index.open(QIODevice::ReadOnly)) {
        return entries;
    }
    for (const QString& line : QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() != 2) {
            continue;
        }
        QFile text(QStringLiteral(":/licences/") + parts.at(1));
        if (text.open(QIODevice::ReadOnly)) {
            entries.append({{parts.at(0)}, licenceParagraphsOf(QString::fromUtf8(text.readAll()))});
        }
    }
    return entries;
}

// Height of a row in design units; rowExtent multiplies it by the UI scale before use.
constexpr double kRowDesignHeight = 88;

} // namespace

const QList<NativeNotice>& nativeNotices() {
    // Built on the first call and kept for the rest of the run. That call must come after this
    // file's globals are initialised, because the notices include kTrademark.
    static const QList<NativeNotice> notices = makeNativeNotices();
    return notices;
}

QStringList nativeNoticeNames() {
    QStringList names;
    for (const NativeNotice& notice : nativeNotices()) {
        names << notice.displayName;
    }
    return names;
}

// Repeated calls do nothing after the first. The flag is a plain bool, so the calls have to come
// from one thread.
void registerLicenceNotices() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    addLicenceNoticeSources();
}

// Has no once-only guard of its own; registerLicenceNotices provides that. The sources are handed
// over as callables, so no resource file is read and no notice is parsed in this function itself.
void addLicenceNoticeSources() {
    addLicenceSource(&libraryNotices);
    addLicenceSource([] {
        QList<LicenceEntry> entries;
        for (const NativeNotice& notice : nativeNotices()) {
            entries.append({{notice.displayName}, licenceParagraphsOf(notice.text)});
        }
        return entries;
    });
}

// An entry that names several packages is copied into the group of each. With entries {a, b} and
// {a}, group a gets two entries and group b gets one. Native groups are recognised by an exact
// match with a notice's display name.
QList<LicenceGroup> groupLicenceEntries(const QList<LicenceEntry>& entries) {
    const QStringList natives = nativeNoticeNames();
    QList<LicenceGroup> groups;
    // Maps a name to its position in groups, not to a pointer, because appending can move the
    // elements.
    QHash<QString, qsizetype> byName;
    for (const LicenceEntry& entry : entries) {
        for (const QString& name : entry.packages) {
            auto found = byName.find(name);
            if (found == byName.end()) {
                // The size is taken before the append below, so it is the index the new group will
                // have.
                found = byName.insert(name, groups.size());
                groups.append({name, natives.contains(name), {}});
            }
            groups[*found].entries.append(entry);
        }
    }
    // The groups are moved out into two lists, so neither groups nor the positions in byName may
    // be used after this loop.
    QList<LicenceGroup> native, other;
    for (LicenceGroup& group : groups) {
        (group.native ? native : other).append(std::move(group));
    }
    std::stable_sort(native.begin(), native.end(), [&](const LicenceGroup& a, const LicenceGroup& b) {
        return natives.indexOf(a.name) < natives.indexOf(b.name);
    });
    // Names are compared without regard to case but grouped with it: "Zlib" and "zlib" stay two
    // groups, and the stable sort keeps them in the order they were first met.
    std::stable_sort(other.begin(), other.end(),
                     [](const LicenceGroup& a, const LicenceGroup& b) { return a.name.toLower() < b.name.toLower(); });
    return native + other;
}

// There is no suspension point inside, so reading and grouping finish on the calling thread before
// the awaiting code goes on.
QCoro::Task<QList<LicenceGroup>> loadLicenceEntries() {
    co_return groupLicenceEntries(readLicenceEntries());
}

// A line without text marks the boundary between two entries. Entries with 3 and 2 paragraphs give
// 3 + 1 + 2 = 6 lines; there is no separator before the first or after the last.
QList<LicenceTextLine> licenceTextLines(const LicenceGroup& group) {
    QList<LicenceTextLine> lines;
    for (qsizetype i = 0; i < group.entries.size(); ++i) {
        if (i > 0) {
            lines.append({std::nullopt, 0});
        }
        for (const LicenceParagraph& paragraph : group.entries.at(i).paragraphs) {
            lines.append({paragraph.text, paragraph.indent});
        }
    }
    return lines;
}

// ---- the licences page

namespace {

// One row of the list: a heading or a group, rebound as the list scrolls.
class LicenceRowTile : public FocusTile {
public:
    explicit LicenceRowTile(QWidget* parent) : FocusTile(QString(), parent) {}

    // Tiles are reused for different rows, so key, focus policy and cursor are set in both cases.
    // Otherwise a tile that last showed a group would stay focusable as a heading.
    void bind(int index, const LicencesPage::Row& row) {
        m_index = index;
        m_row = row;
        const bool group = row.group.has_value();
        setFocusKey(group ? LicencesPage::rowKey(index) : QString());
        setFocusPolicy(group ? Qt::TabFocus : Qt::NoFocus);
        setCursor(group ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    int index() const { return m_index; }
    const LicencesPage::Row& row() const { return m_row; }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        const double s = uiScaleOf(this);
        const QSizeF view = viewSizeOf(this);
        // Headings sit at the bottom of their row, close to the group they introduce, and are
        // upper-cased only while painting.
        if (m_row.heading) {
            const KvTextStyle style{kitFont(scaled(view, 24), QFont::DemiBold), palette::kTextCaption, 1.2};
            drawStyledText(p, QRectF(rect()).adjusted(4 * s, 0, 0, -10 * s), m_row.heading->toUpper(), style,
                           Qt::AlignLeft | Qt::AlignBottom);
            return;
        }
        if (!m_row.group) {
            return;
        }
        const LicenceGroup& group = *m_row.group;
        // The focused border follows the scale within 2 to 6 pixels: a scale of 0.25 gives 1,
        // raised to 2, and a scale of 2 gives 8, lowered to 6.
        const double border = showFocus ? std::clamp(4 * s, 2.0, 6.0) : 1;
        // A pen is centred on the outline, so half its width is taken off each side to keep the
        // stroke inside the tile. The extra 4 * s above and below leaves a gap of 8 * s between
        // neighbouring rows.
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2 + 4 * s, -border / 2, -border / 2 - 4 * s);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(showFocus ? palette::kAccent : palette::kBorder, border));
        p.setBrush(showFocus ? mixColors(palette::kSurfaceFocused, palette::kWhite, 0.06) : palette::kSurface);
        p.drawRoundedRect(box, 14 * s, 14 * s);
        const double pad = 28 * s;
        const double chevron = 32 * s;
        // The space is used up from the right: chevron, then count, and the name gets the rest. At
        // scale 1 an unfocused tile 1000 wide has a box of 999 and an inner width of 943. The
        // chevron and its gap leave 895, and a count 100 wide with its gap leaves 775 for the
        // name.
        QRectF inner = box.adjusted(pad, 0, -pad, 0);
        drawKitIcon(p, KitIcon::chevron,
                    QRectF(inner.right() - chevron, inner.center().y() - chevron / 2, chevron, chevron),
                    palette::kTextBody);
        inner.setRight(inner.right() - chevron - 16 * s);
        const qsizetype n = group.entries.size();
        const QString count = n == 1 ? translate(u"legal.count_one")
                                     : translate(u"legal.count", {{QStringLiteral("n"), QString::number(n)}});
        const KvTextStyle countStyle = bodyTextStyle(this);
        // The count may take at most a third of the remaining width, so a long translation cannot
        // push the name out.
        const double countWidth = std::min(inner.width() / 3, textWidth(count, countStyle.font) + 2);
        drawStyledText(p, QRectF(inner.right() - countWidth, inner.top(), countWidth, inner.height()), count,
                       countStyle, Qt::AlignRight | Qt::AlignVCenter);
        inner.setRight(inner.right() - countWidth - 20 * s);
        const KvTextStyle name{kitFont(scaled(view, 30), QFont::Medium), palette::kWhite, 1.2};
        drawStyledText(p, inner, group.name, name, Qt::AlignLeft | Qt::AlignVCenter, 1);
    }

private:
    int m_index = -1;
    LicencesPage::Row m_row;
};

} // namespace

LicencesPage::LicencesPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LicencesPage"));
    // These keys must be the ones LicenceRowTile::bind gives the tiles, since they are the link
    // between a list index and a tile.
    m_list = std::make_unique<FocusListController>([](int index) { return rowKey(index); });
    m_body = new QWidget();
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* loading = new StyledLabel(translate(u"legal.loading"), [](const QWidget* w) { return bodyTextStyle(w); });
    loading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_loading = loading;
    layout->addWidget(m_loading);
    m_frame = new ScreenFrame(
        {.title = translate(u"about.licenses"), .subtitle = translate(u"legal.licences_sub"), .body = m_body});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_frame);
    // Has to stay last: the coroutine starts running at once and uses m_list, m_body and
    // m_loading.
    startDetached(load());
}

// The scroll controller lets go of the view here because m_list is destroyed with the members,
// while the child widgets live on until the QWidget destructor. m_closed tells pending work that
// destruction has begun.
LicencesPage::~LicencesPage() {
    m_closed = true;
    m_list->scrollController().detach();
}

QCoro::Task<> LicencesPage::load() {
    QPointer self(this);
    QList<LicenceGroup> groups = co_await loadLicenceEntries();
    // No member may be touched after the await before this test. The pointer is checked first, so
    // m_closed is read only while the object still exists.
    if (!self || m_closed) {
        co_return;
    }
    m_groups = std::move(groups);
    m_rows.clear();
    // One heading per kind is enough because native groups come first. Groups FFmpeg, mpv, zlib
    // give five rows: heading, FFmpeg, mpv, heading, zlib. A kind without groups gets no heading.
    bool nativeHeading = false, packageHeading = false;
    for (const LicenceGroup& group : *m_groups) {
        if (group.native && !nativeHeading) {
            nativeHeading = true;
            m_rows.append({translate(u"legal.native"), std::nullopt});
        } else if (!group.native && !packageHeading) {
            packageHeading = true;
            m_rows.append({translate(u"legal.packages"), std::nullopt});
        }
        m_rows.append({std::nullopt, group});
    }
    showRows();
    // The first selection waits for a frame after the view is created, and the page may close in
    // between, hence the second check. Row 0 is a heading, so the search normally stops at row 1;
    // without groups nothing is selected.
    afterFrame(this, [self] {
        if (!self || self->m_closed) {
            return;
        }
        for (int i = 0; i < self->m_rows.size(); ++i) {
            if (self->m_rows.at(i).group) {
                self->m_list->selectListIndex(i);
                return;
            }
        }
    });
}

double LicencesPage::rowExtent() const {
    const QSizeF view = viewSizeOf(this);
    // A larger text scale makes the name's line taller; the rows grow by that much.
    const double line = 1.2 * scaled(view, 30);
    // With a line of 36 and a text scale of 1.5 the row grows by 54 - 36 = 18, from 88 to 106 at
    // UI scale 1. A text scale below 1 would give a negative value, which is held at 0, so rows
    // never shrink below the design height.
    const double extra = std::max(0.0, line * routeTextScale() - line);
    return kRowDesignHeight * uiScaleOf(view) + extra;
}

// Meant to run once per page, as each call creates another view. The view must exist before
// configureList, which otherwise returns without doing anything.
void LicencesPage::showRows() {
    m_loading->hide();
    m_view = new LazyFocusView([this](QWidget* parent) { return makeRow(parent); },
                               [this](FocusTile* tile, int index) { bindRow(tile, index); }, m_body);
    m_view->setObjectName(QStringLiteral("licence_list"));
    // Keyboard focus belongs to the tiles, not to the view that holds them.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_body->layout()->addWidget(m_view);
    m_list->scrollController().attach(m_view);
    configureList();
    m_view->show();
}

void LicencesPage::configureList() {
    // Resize events can arrive before the rows are loaded and the view exists.
    if (!m_view) {
        return;
    }
    // The controller and the view must get the same count and extent; otherwise the controller
    // would scroll to offsets where the view has placed other rows.
    const double extent = rowExtent();
    m_list->configureFocusList(int(m_rows.size()), extent);
    LazyFocusView::Geometry geometry;
    geometry.itemCount = int(m_rows.size());
    geometry.rowExtent = extent;
    geometry.tileHeight = extent;
    geometry.trailingExtent = 24 * uiScaleOf(this);
    m_view->setGeometryOf(geometry);
}

void LicencesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The row extent depends on the view size, so it is worked out again after each resize.
    configureList();
}

// The callbacks ask the tile for its index and row when they run, rather than capturing them here,
// because bindRow later gives the same tile other rows.
FocusTile* LicencesPage::makeRow(QWidget* parent) {
    auto* tile = new LicenceRowTile(parent);
    QPointer<LicenceRowTile> guard(tile);
    // Keeps the controller's index in step when focus reaches a tile by another way than
    // moveLicenceSelection, such as the Tab key.
    tile->setOnFocus([this, guard] {
        if (guard && guard->row().group) {
            m_list->setFocusListIndex(guard->index());
        }
    });
    tile->setOnDirection([this, guard](const QString& direction) {
        if (!guard) {
            return false;
        }
        if (direction == u"up" || direction == u"down") {
            // moveLicenceSelection starts from the controller's index, so that is first set to the
            // tile that received the key. Its result is not used: at either end of the list the
            // direction still counts as handled.
            m_list->setFocusListIndex(guard->index());
            moveLicenceSelection(direction == u"up" ? -1 : 1);
        }
        // Left and Right keep the selection where it is.
        return true;
    });
    tile->setOnSelect([this, guard] {
        // The text page takes its own copy of the group, so rebinding this tile while that page is
        // open does not change the text.
        if (guard && guard->row().group) {
            startDetached(
                pushSettingsPage(this, new LicenceTextView(*guard->row().group), QStringLiteral("LicenceTextView")));
        }
    });
    return tile;
}

void LicencesPage::bindRow(FocusTile* tile, int index) {
    // An index outside the rows leaves the tile as it was. The cast holds because makeRow creates
    // every tile of this view as a LicenceRowTile.
    if (index >= 0 && index < m_rows.size()) {
        static_cast<LicenceRowTile*>(tile)->bind(index, m_rows.at(index));
    }
}

// Headings are stepped over. With groups at rows 1, 2 and 4, moving down from 2 passes the heading
// at 3 and selects 4; moving up from 1 meets only the heading at 0, so the selection stays and the
// result is false. delta must not be 0, since the loop would not advance past a heading.
bool LicencesPage::moveLicenceSelection(int delta) {
    const int from = m_list->selectedIndex();
    for (int i = from + delta; i >= 0 && i < m_rows.size(); i += delta) {
        if (m_rows.at(i).group) {
            m_list->selectListIndex(i, FocusRegistry::instance().isRepeatMove());
            return true;
        }
    }
    return false;
}

// ---- the licence text

LicenceLinesView::LicenceLinesView(const QList<LicenceTextLine>* lines, QWidget* parent)
    : QWidget(parent), m_lines(lines) {
    // The view keeps a pointer to the caller's list and does not copy it, so the list must stay in
    // place and unchanged for as long as the view lays out or paints.
    setObjectName(QStringLiteral("licence_lines"));
}

QSize LicenceLinesView::sizeHint() const {
    return {width(), m_height};
}

int LicenceLinesView::heightForWidth(int w) const {
    // Answering the query performs a real layout, which replaces the boxes and the minimum height
    // as well; the const_cast is needed for that. resizeEvent lays out again for the width the
    // widget actually gets.
    const_cast<LicenceLinesView*>(this)->layoutFor(w);
    return m_height;
}

// Both layoutFor and paintEvent take the style from here. If they differed, the text would not fit
// the boxes measured for it.
KvTextStyle LicenceLinesView::paragraphStyle() const {
    KvTextStyle style = headingTextStyle(this);
    style.lineHeight = 1.45;
    return style;
}

void LicenceLinesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutFor(width());
}

void LicenceLinesView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect exposed = event->rect();
    const KvTextStyle style = paragraphStyle();
    // Box i belongs to line i, so layoutFor has to append exactly one box for every line,
    // separators included.
    for (int i = 0; i < m_boxes.size(); ++i) {
        const QRectF box = m_boxes.at(i);
        // Licence texts can be long, so boxes outside the exposed area are not drawn.
        if (box.bottom() < exposed.top() || box.top() > exposed.bottom()) {
            continue;
        }
        const LicenceTextLine& line = m_lines->at(i);
        if (!line.text) {
            // The rule is as thick as the scale but at least one pixel, whatever the height of its
            // box.
            p.fillRect(QRectF(box.left(), box.top(), box.width(), std::max(1.0, uiScaleOf(this))), palette::kBorder);
            continue;
        }
        drawStyledText(p, box, *line.text, style, (line.indent < 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop,
                       100000);
    }
}

void LicenceLinesView::layoutFor(int w) {
    // The width is the only key of this cache: a repeated query for the same width costs nothing,
    // and any other width measures every paragraph again.
    if (w == m_laidOutWidth && !m_boxes.isEmpty()) {
        return;
    }
    m_laidOutWidth = w;
    const double s = uiScaleOf(this);
    const KvTextStyle style = paragraphStyle();
    m_boxes.clear();
    double y = 0;
    for (const LicenceTextLine& line : *m_lines) {
        if (!line.text) {
            // At scale 1 a separator reached at y = 100 is placed at 120, and the next paragraph
            // starts at 141.
            const double gap = 20 * s;
            m_boxes.append(QRectF(0, y + gap, w, 1));
            y += 2 * gap + 1;
            continue;
        }
        // A centred paragraph (indent -1) is not indented.
        const double indent = line.indent > 0 ? 30 * s * line.indent : 0;
        // At scale 1 an indent of 2 in a width of 800 starts at 60 and leaves 740. The lower limit
        // of 1 keeps the width positive when the indent exceeds a very narrow view.
        const double width = std::max(1.0, w - indent);
        // The last argument equals the one paintEvent passes to drawStyledText, so measuring and
        // drawing work under the same limit.
        const double h = styledTextHeight(*line.text, style, width, 100000);
        m_boxes.append(QRectF(indent, y, width, h));
        y += h + 14 * s;
    }
    // Rounded up so that the last line is not cut, with 30 * s of free space at the end. The
    // minimum height stops a surrounding layout from squeezing the text.
    m_height = int(std::ceil(y + 30 * s));
    setMinimumHeight(m_height);
}

// The lines are built from m_group because the parameter has already been moved from, which
// requires m_group to be declared before m_lines.
LicenceTextView::LicenceTextView(LicenceGroup group, QWidget* parent)
    : QWidget(parent), m_group(std::move(group)), m_lines(licenceTextLines(m_group)) {
    setObjectName(QStringLiteral("LicenceTextView"));
    auto* lines = new LicenceLinesView(&m_lines);
    auto* area =
        new ScrollingTextArea(QStringLiteral("licence-text"), lines, [](const ScrollingTextArea* a, bool page) {
            // A viewport of 1000 scrolls by 900 for a page and by 300 otherwise, so a page step
            // keeps a tenth of the previous text in view.
            return a->scrollController()->viewportExtent() * (page ? 0.9 : 0.3);
        });
    area->setAutofocus(true);
    m_area = area;
    auto* frame = new ScreenFrame({.title = m_group.name, .body = area});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
}

LicenceTextView::~LicenceTextView() = default;

ScrollController* LicenceTextView::scrollController() const {
    // The cast relies on the constructor, which stores a ScrollingTextArea in m_area.
    return static_cast<ScrollingTextArea*>(m_area)->scrollController();
}

QCoro::Task<> openLicencesPage(QWidget* from) {
    // Finishes when pushSettingsPage does, so a caller that awaits this waits just as long.
    co_await pushSettingsPage(from, new LicencesPage(), QStringLiteral("LicencesPage"));
}

} // namespace kvio

#include "moc_licences_page.cpp"
