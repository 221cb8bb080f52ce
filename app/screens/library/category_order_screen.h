#pragma once

#include "screens/library/category_order_editor.h"
#include "screens/main/menu_screens.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CategoryOrderController;
class OrderRowTile;
class FocusButton;
class FocusListController;
class FocusTile;
class KitSpinner;
class LazyFocusView;
class OrderPaintBox;
class ScreenFrame;

// "Order Bouquet": the categories of the active line in an order of the
// user's own, per type (live, movies, series), saved to the service through
// the controller. Rows move with the mouse (drag and drop) or the remote (OK
// picks a row up, Up and Down move it, OK drops it, Back puts it back). A
// confirmed order goes to onSaved.
class CategoryOrderScreen : public QWidget {
    Q_OBJECT

public:
    explicit CategoryOrderScreen(CategoryOrderScreenArgs args, QWidget* parent = nullptr);
    ~CategoryOrderScreen() override;

    const CategoryOrderEditor& editor() const { return m_editor; }
    CategoryOrderController* controller() const { return m_controller.get(); }
    ScreenFrame* frame() const { return m_frame; }
    LazyFocusView* list() const { return m_list; }
    // The row held by the remote: its index in the current list.
    std::optional<int> heldRow() const;

    QCoro::Task<> reloadCategoryOrderScreen(QString focusKey, bool recheck = false);
    QCoro::Task<> saveFromCategoryOrderScreen();
    QCoro::Task<> checkStatusFromCategoryOrderScreen();
    void resetCategoryOrder();
    void selectOrderTab(int tab);
    // The Back key and the frame's back control: true when handled here.
    bool categoryOrderBackAction();
    QCoro::Task<> confirmLeaveCategoryOrder();

    // The pointer's drag of a row of the current list (list viewport positions).
    void beginRowDrag(int index);
    void moveRowDrag(int viewportY);
    void endRowDrag(int viewportY);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OrderRowTile;
    void rebuild();
    void relayout();
    void buildPanelButtons();
    void updateFooter();
    void applyResult(const CategoryOrderSaveResult& result);
    // Runs a save or a status check with the saving flag up; none when it
    // failed (an error toast was shown) or the page went away.
    QCoro::Task<std::optional<CategoryOrderSaveResult>> runSavingStep(QCoro::Task<CategoryOrderSaveResult> step,
                                                                      QString what);
    void pickUpRow(int index);
    void dropHeldRow();
    void cancelHeldRow();
    bool rowDirection(int index, const QString& direction);
    bool tabDirection(int tab, const QString& direction);
    bool footerUp();
    void focusListEntry();
    FocusListController* listController(const QString& type) const;
    void closePage();
    bool shown() const;
    double rowExtent() const;
    int dropSlotAt(int viewportY) const;

    CategoryOrderScreenArgs m_args;
    std::unique_ptr<CategoryOrderController> m_controller;
    CategoryOrderEditor m_editor;
    std::array<FocusListController*, 3> m_listControllers{};
    bool m_closed = false;
    bool m_leaving = false;
    std::optional<OrderPhase> m_panelPhase;
    struct Held {
        QString type;
        int index = 0;
        int originalIndex = 0;
        QList<OrderedCategory> before;
    };
    std::optional<Held> m_held;
    std::optional<int> m_dragFrom;
    std::optional<int> m_dragSlot;

    ScreenFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
    KitSpinner* m_spinner = nullptr;
    OrderPaintBox* m_checking = nullptr;
    OrderPaintBox* m_panel = nullptr;
    FocusButton* m_retry = nullptr;
    FocusButton* m_back = nullptr;
    std::array<FocusTile*, 3> m_tabs{};
    OrderPaintBox* m_messageBanner = nullptr;
    OrderPaintBox* m_statusBanner = nullptr;
    LazyFocusView* m_list = nullptr;
    OrderPaintBox* m_dropMarker = nullptr;
    OrderPaintBox* m_emptyList = nullptr;
    FocusButton* m_typeRetry = nullptr;
    QWidget* m_footer = nullptr;
    FocusButton* m_save = nullptr;
    FocusButton* m_reset = nullptr;
    FocusButton* m_status = nullptr;
    OrderPaintBox* m_footerState = nullptr;
};

// The reason a load, save or status check ended with an error, for the log:
// the error's type only.
QString categoryOrderErrorType(const std::exception_ptr& error);

} // namespace kvio
