#pragma once

#include "core/licence_registry.h"
#include "ui_kit/layout_scale.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class FocusListController;
class FocusTile;
class LazyFocusView;
class ScreenFrame;
class ScrollController;

// A notice the app adds for a player component it loads at run time.
struct NativeNotice {
    QString displayName;
    QString text;
};

// The player components' notices, in their fixed order.
const QList<NativeNotice>& nativeNotices();
QStringList nativeNoticeNames();

// Adds the library notices kept at build time and the native notices to the
// licence registry; once per process, later calls do nothing.
void registerLicenceNotices();
// The same two sources, added every time (a test starts from an empty registry).
void addLicenceNoticeSources();

// The unit of the licences page: every entry naming one package.
struct LicenceGroup {
    QString name;
    bool native = false;
    QList<LicenceEntry> entries;
};

// Groups the entries by package name: native groups first in their fixed
// order, then the others by their names in lower case.
QList<LicenceGroup> groupLicenceEntries(const QList<LicenceEntry>& entries);
// The registry's entries, grouped.
QCoro::Task<QList<LicenceGroup>> loadLicenceEntries();

// One line of the licence text: a paragraph, or a divider (no text).
struct LicenceTextLine {
    std::optional<QString> text;
    int indent = 0;
};
QList<LicenceTextLine> licenceTextLines(const LicenceGroup& group);

// "Open-source licenses": the groups under "Player components" and "App
// libraries"; OK opens a group's text.
class LicencesPage : public QWidget {
    Q_OBJECT

public:
    explicit LicencesPage(QWidget* parent = nullptr);
    ~LicencesPage() override;

    static QString rowKey(int index) { return QStringLiteral("lic_%1").arg(index); }
    // A row: a heading (text) or a group.
    struct Row {
        std::optional<QString> heading;
        std::optional<LicenceGroup> group;
    };
    bool isLoaded() const { return m_groups.has_value(); }
    const QList<Row>& rows() const { return m_rows; }
    FocusListController* listController() const { return m_list.get(); }
    LazyFocusView* list() const { return m_view; }
    // The fixed row height of the list, in pixels.
    double rowExtent() const;
    // Up and Down: the nearest group row that way; false at either end.
    bool moveLicenceSelection(int delta);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> load();
    void showRows();
    void configureList();
    FocusTile* makeRow(QWidget* parent);
    void bindRow(FocusTile* tile, int index);

    std::optional<QList<LicenceGroup>> m_groups;
    QList<Row> m_rows;
    std::unique_ptr<FocusListController> m_list;
    ScreenFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_loading = nullptr;
    LazyFocusView* m_view = nullptr;
    bool m_closed = false;
};

// The lines of one licence text: paragraphs and dividers, painted where they
// are in view only (some texts run to thousands of lines).
class LicenceLinesView : public QWidget {
    Q_OBJECT

public:
    explicit LicenceLinesView(const QList<LicenceTextLine>* lines, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where line i stands once laid out (a divider: its rule).
    QRectF lineBox(int i) const { return m_boxes.value(i); }
    KvTextStyle paragraphStyle() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutFor(int width);

    const QList<LicenceTextLine>* m_lines;
    QList<QRectF> m_boxes;
    int m_height = 0;
    int m_laidOutWidth = -1;
};

// The full text of one group, scrolled by the arrows (30 % of the visible
// height) and the page keys (90 %).
class LicenceTextView : public QWidget {
    Q_OBJECT

public:
    explicit LicenceTextView(LicenceGroup group, QWidget* parent = nullptr);
    ~LicenceTextView() override;
    const QList<LicenceTextLine>& lines() const { return m_lines; }
    ScrollController* scrollController() const;
    QWidget* textArea() const { return m_area; }

private:
    LicenceGroup m_group;
    QList<LicenceTextLine> m_lines;
    QWidget* m_area = nullptr;
};

// Pushes the licences page above from's route; completes when it closes.
QCoro::Task<> openLicencesPage(QWidget* from);

} // namespace kvio
