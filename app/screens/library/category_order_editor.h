#pragma once

#include "library/category_order_controller.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kvio {

// What the Order Bouquet page shows and edits, without a window: the load's
// phase and lists, the baseline and working order of each type, the last
// save result and the flags the footer reads.
struct CategoryOrderEditor {
    bool loading = true;
    OrderPhase phase = OrderPhase::ready;
    QSet<QString> failedTypes;
    bool retryRechecks = false;
    OrderedCategoryLists baseline;
    OrderedCategoryLists working;
    bool revisionKnown = false;
    std::optional<QString> message;
    CategoryOrderSaveResult saveResult;
    bool saving = false;
    bool dirty = false;
    bool savedMarker = false;
    int currentTab = 0;
    std::optional<CategoryIdLists> submittedOrder;

    enum class ThirdButton { none, checkStatus, reload };

    CategoryOrderEditor();

    QString currentType() const { return kCategoryTypes.at(currentTab); }
    const QList<OrderedCategory>& rows(const QString& type) const;
    CategoryIdLists workingIds() const;
    CategoryIdLists baselineIds() const;

    // Takes a load: its phase and lists, a fresh working copy, its pending result.
    void applyLoad(const CategoryOrderLoad& load);
    void recomputeDirty();
    // The drop of a dragged row: a new index above the old one is lowered by
    // one, then the row moves from the old index to the new one.
    bool dropRow(const QString& type, int oldIndex, int newIndex);
    void reset();
    // The footer's third button for the save result on show.
    ThirdButton thirdButton() const;
    // The status banner is on show (a result that is neither idle nor confirmed).
    bool showsStatusBanner() const;
    bool hasUnknownIds(const QString& type) const;

    // What applying a save or status result asks of the page afterwards.
    struct Applied {
        bool confirmed = false;
        // A success toast (a confirmation's text other than "bq.saved").
        std::optional<QString> toast;
        // The orders for onSaved (live, vod, series), on confirmation.
        CategoryIdLists saved;
    };
    Applied applySaveResult(const CategoryOrderSaveResult& result);
};

QList<qint64> idsOfRows(const QList<OrderedCategory>& rows);

} // namespace kvio
