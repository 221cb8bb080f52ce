#pragma once

#include "core/clock.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/layout_scale.h"

#include <QCoro/QCoroTask>
#include <QLabel>

#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace kvio {

class ScrollController;

// A plain text in one of the kit's styles, restyled for the window it stands in.
class StyledLabel : public QLabel {
    Q_OBJECT

public:
    using Style = std::function<KvTextStyle(const QWidget*)>;
    StyledLabel(const QString& text, Style style, QWidget* parent = nullptr);
    void restyle();

protected:
    bool event(QEvent* event) override;

private:
    Style m_style;
};

// A focusable scrolling area of text: Up and Down (and the page keys) move
// it by the step the owner gives, animated, within the scroll range. Keys
// pass on while the area is not laid out.
class ScrollingTextArea : public FocusTile {
    Q_OBJECT

public:
    static constexpr Millis kScrollDuration{160};
    // The step in pixels for an arrow (page false) or a page key (page true).
    using Step = std::function<double(const ScrollingTextArea* area, bool page)>;

    ScrollingTextArea(QString focusKey, QWidget* content, Step step, QWidget* parent = nullptr);
    ~ScrollingTextArea() override;
    QScrollArea* scrollArea() const { return m_area; }
    ScrollController* scrollController() const { return m_scroll.get(); }
    // Scrolls by delta steps; false while nothing is laid out.
    bool scrollBy(int direction, bool page);

protected:
    bool handleOtherKey(const KitKeyEvent& key) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    QScrollArea* m_area;
    std::unique_ptr<ScrollController> m_scroll;
    Step m_step;
};

// The scrolling column of the help pages: rows as wide as the column, which
// is at most maxWidth design units wide and stands at the top left. The
// focused row is kept in view (the rows ask for it).
class SettingsPageColumn : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPageColumn(double maxWidth, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Removes every child of the column.
    void clear();
    // The widest the rows get in this window.
    int maxPixelWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void fit();

    double m_maxWidth;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
};

// Pushes page above from's route and completes when it is popped; deletes
// page when from has no navigator.
QCoro::Task<> pushSettingsPage(QWidget* from, QWidget* page, QString name);

} // namespace kvio
