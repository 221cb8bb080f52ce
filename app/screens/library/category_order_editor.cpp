/*
 * Holds the category order being edited for each type as two lists: baseline, the last loaded or
 * confirmed order, and working, the order the user sees and drags. applyLoad fills both, dropRow
 * changes working alone, and applySaveResult moves baseline to what the service confirmed. The
 * dirty flag follows from comparing the two by id, and saveResult decides which button and banner
 * are shown.
 */
#include "screens/library/category_order_editor.h"

#include "core/ui_texts.h"

namespace kvio {

QList<qint64> idsOfRows(const QList<OrderedCategory>& rows) {
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const OrderedCategory& row : rows) {
        ids.append(row.id);
    }
    return ids;
}

CategoryOrderEditor::CategoryOrderEditor() {
    for (const QString& type : kCategoryTypes) {
        baseline.insert(type, {});
        working.insert(type, {});
    }
}

// An unknown type gives a shared empty list, static so that the returned reference stays valid.
// Otherwise the reference points into working and should not be kept across changes to it.
const QList<OrderedCategory>& CategoryOrderEditor::rows(const QString& type) const {
    static const QList<OrderedCategory> none;
    const auto it = working.constFind(type);
    return it == working.cend() ? none : *it;
}

CategoryIdLists CategoryOrderEditor::workingIds() const {
    CategoryIdLists ids;
    for (const QString& type : kCategoryTypes) {
        ids.insert(type, idsOfRows(working.value(type)));
    }
    return ids;
}

CategoryIdLists CategoryOrderEditor::baselineIds() const {
    CategoryIdLists ids;
    for (const QString& type : kCategoryTypes) {
        ids.insert(type, idsOfRows(baseline.value(type)));
    }
    return ids;
}

// Replaces both lists, so unsaved moves are dropped. A save result still pending in the load is
// carried into saveResult, which keeps its banner and button visible.
void CategoryOrderEditor::applyLoad(const CategoryOrderLoad& load) {
    phase = load.phase;
    failedTypes = load.failedTypes;
    retryRechecks = load.retryRechecks;
    revisionKnown = load.revisionKnown;
    message = load.message;
    for (const QString& type : kCategoryTypes) {
        baseline.insert(type, load.categories.value(type));
        working.insert(type, load.categories.value(type));
    }
    dirty = false;
    saveResult = load.pendingResult.value_or(CategoryOrderSaveResult{});
    submittedOrder.reset();
    savedMarker = false;
    loading = false;
}

// Compares ids in order only, so other row fields do not count as changes. The saved marker is
// cleared by a change but not restored when the user drags the row back.
void CategoryOrderEditor::recomputeDirty() {
    bool changed = false;
    for (const QString& type : kCategoryTypes) {
        if (idsOfRows(working.value(type)) != idsOfRows(baseline.value(type))) {
            changed = true;
            break;
        }
    }
    dirty = changed;
    if (dirty) {
        savedMarker = false;
    }
}

bool CategoryOrderEditor::dropRow(const QString& type, int oldIndex, int newIndex) {
    QList<OrderedCategory>& list = working[type];
    if (oldIndex < 0 || oldIndex >= list.size()) {
        return false;
    }
    // newIndex is a gap counted before the row is taken out, so moving down shifts it by one. In A
    // B C D, moving 1 to 3 becomes 2 and gives A C B D, while 1 to 2 becomes 1 and changes
    // nothing.
    if (oldIndex < newIndex) {
        newIndex -= 1;
    }
    // The range check above has ruled out an empty list, so the upper bound is at least 0.
    newIndex = std::clamp(newIndex, 0, int(list.size()) - 1);
    if (newIndex == oldIndex) {
        return false;
    }
    const OrderedCategory row = list.takeAt(oldIndex);
    list.insert(newIndex, row);
    recomputeDirty();
    return true;
}

// Leaves saveResult and submittedOrder alone, so the outcome of an earlier save stays on display.
void CategoryOrderEditor::reset() {
    working = baseline;
    dirty = false;
    savedMarker = false;
}

CategoryOrderEditor::ThirdButton CategoryOrderEditor::thirdButton() const {
    switch (saveResult.state) {
    case SaveUiState::pendingSync:
    case SaveUiState::networkUnavailable:
    case SaveUiState::previousPending:
        return ThirdButton::checkStatus;
    case SaveUiState::conflict:
    case SaveUiState::invalid:
        return ThirdButton::reload;
    case SaveUiState::rejected: {
        // A rejection offers a reload only if at least one type lists unknown ids, since an entry
        // may hold an empty list.
        for (auto it = saveResult.unknownIds.cbegin(); it != saveResult.unknownIds.cend(); ++it) {
            if (!it.value().isEmpty()) {
                return ThirdButton::reload;
            }
        }
        return ThirdButton::none;
    }
    default:
        return ThirdButton::none;
    }
}

bool CategoryOrderEditor::showsStatusBanner() const {
    return saveResult.state != SaveUiState::idle && saveResult.state != SaveUiState::confirmed;
}

bool CategoryOrderEditor::hasUnknownIds(const QString& type) const {
    return !saveResult.unknownIds.value(type).isEmpty();
}

// A confirmed result settles the save and resets saveResult. Any other result can only move
// baseline, leaving saveResult and submittedOrder as they were.
CategoryOrderEditor::Applied CategoryOrderEditor::applySaveResult(const CategoryOrderSaveResult& result) {
    Applied applied;
    if (result.state == SaveUiState::confirmed) {
        CategoryIdLists confirmed = result.previousConfirmed.value_or(CategoryIdLists{});
        if (result.confirmedCategories) {
            for (auto it = result.confirmedCategories->cbegin(); it != result.confirmedCategories->cend(); ++it) {
                // Newly confirmed types override the same types of the previously confirmed order.
                confirmed.insert(it.key(), it.value());
            }
        }
        // Taken before the loop, which changes baseline and so the fallback used when no submitted
        // order is held.
        const CategoryIdLists sent = submittedOrder.value_or(baselineIds());
        for (const QString& type : kCategoryTypes) {
            if (!confirmed.contains(type)) {
                continue;
            }
            const QList<OrderedCategory> next = applyCategoryIdOrder(working.value(type), confirmed.value(type));
            // Baseline advances even when working has moved on. If 1 2 3 was sent and confirmed
            // but the user now has 2 1 3, baseline becomes 1 2 3, working stays, and dirty remains
            // true.
            baseline.insert(type, next);
            // Rows moved after the send stay where the user put them.
            if (idsOfRows(working.value(type)) == sent.value(type)) {
                working.insert(type, next);
            }
        }
        submittedOrder.reset();
        saveResult = CategoryOrderSaveResult{};
        recomputeDirty();
        savedMarker = !dirty;
        applied.confirmed = true;
        // The standard saved text raises no toast; only a different message does.
        if (!result.message.isEmpty() && result.message != translate(u"bq.saved")) {
            applied.toast = result.message;
        }
        applied.saved = baselineIds();
        return applied;
    }
    if (result.previousConfirmed && !result.previousConfirmed->isEmpty()) {
        for (auto it = result.previousConfirmed->cbegin(); it != result.previousConfirmed->cend(); ++it) {
            // Types the editor does not hold are skipped. Working is untouched here, so dirty may
            // turn on or off purely because baseline moved.
            if (baseline.contains(it.key())) {
                baseline.insert(it.key(), applyCategoryIdOrder(baseline.value(it.key()), it.value()));
            }
        }
        recomputeDirty();
    }
    return applied;
}

} // namespace kvio
