#pragma once

#include "screens/search/search_screen_state.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace kvio {

class FocusTile;
class LazyFocusView;

// The search overlay over the main screen: back button, section title, query
// field and count on one row, then the result area (a spinner, the start
// panel, "no results" or the result rows). It fills its parent and follows
// the parent's size.
class SearchOverlay : public QWidget {
    Q_OBJECT

public:
    enum class Area { spinner, start, none, list };

    SearchOverlay(SearchOverlayArgs args, SearchScreenState::Hooks hooks, QWidget* parent);
    ~SearchOverlay() override;

    SearchScreenState& state() { return *m_state; }
    // The main screen's items after a redraw.
    void setItems(RowList items) { m_state->setItems(std::move(items)); }

    // Read by tests and the screenshots.
    QLineEdit* queryInput() const { return m_input; }
    bool isEditing() const;
    Area area() const { return m_area; }
    QString countText() const;
    QString sectionTitle() const;
    // The two texts of the start or no-results panel.
    QStringList panelTexts() const;
    // Title and "search_meta" text of result row i while it is bound, else empty.
    QStringList rowTexts(int index) const;
    // The picture address of a result item ("" for the section icon).
    static QString artworkUrl(const CatalogRow& item);
    double rowExtent() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void relayout();
    void showResults();
    void focusField(bool editing);
    bool focusFirstRow();
    bool handleFieldKey(QKeyEvent* key);
    bool handleRowDirection(int index, const QString& direction);
    void bindRow(FocusTile* tile, int index);
    QString metaText(const CatalogRow& item) const;
    QString titleText(const CatalogRow& item) const;

    std::unique_ptr<SearchScreenState> m_state;
    QWidget* m_back = nullptr;
    FocusTile* m_field = nullptr;
    QLineEdit* m_input = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_panel = nullptr;
    QLabel* m_panelTitle = nullptr;
    QLabel* m_panelBody = nullptr;
    LazyFocusView* m_list = nullptr;
    Area m_area = Area::start;
    QRectF m_iconBox;
    QRectF m_panelIconBox;
    QVariantAnimation m_spin;
    double m_spinAngle = 0;
};

} // namespace kvio
