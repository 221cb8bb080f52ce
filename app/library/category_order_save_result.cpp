/*
 * Turns the status of an order request into the state, message and category marks shown to the
 * user. rowOf chooses one row from the request's state and error code, and categoryOrderResultText
 * fills the result as that row's flags direct. The confirmed message is the exception: it is
 * assembled from up to three sentences. Ids to mark come from the service's error detail, matched
 * with the known ids where the detail gives no type.
 */
#include "library/category_order_save_result.h"

#include "core/ui_texts.h"

#include <algorithm>

namespace kvio {

namespace {

using Json = OrderedJson;
using State = CategoryOrderState;

// Duplicate ids collapse into one, and a value that is not an array gives an empty set.
QSet<qint64> idsOf(const Json& array) {
    const QList<qint64> ids = jsonIntegers(array);
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

// An earlier request counts only when it is itself confirmed; one that is still open or was
// refused gives none.
std::optional<CategoryIdLists> previousConfirmedOf(const CategoryOrderStatus& status) {
    if (!status.previous || status.previous->state != State::confirmed) {
        return std::nullopt;
    }
    return status.previous->confirmedCategories;
}

QString confirmedText(const CategoryOrderStatus& status) {
    QString text = translate(u"bq.saved");
    if (!status.adjustedTypes.isEmpty()) {
        QStringList labels;
        for (const QString& type : status.adjustedTypes) {
            labels.append(categoryTypeLabel(type));
        }
        text += QLatin1Char(' ') + translate(u"bq.adjusted", {{QStringLiteral("types"), labels.join(u", ")}});
    }
    const auto& appended = status.appendedCategories;
    // A type can be present with an empty list, so testing the map for emptiness would announce
    // appended categories where there are none.
    if (std::any_of(appended.cbegin(), appended.cend(), [](const QList<qint64>& ids) { return !ids.isEmpty(); })) {
        text += QLatin1Char(' ') + translate(u"bq.appended");
    }
    return text;
}

// One outcome: the state and text key to show, whether refused ids are marked in the lists, and
// whether an earlier confirmed order is handed on.
struct Row {
    SaveUiState state;
    const char16_t* key;
    bool marksIds;
    bool carriesPrevious;
};

// Specific error codes are tested before the general row of their state, so a code that is not
// listed still gets a message. A rejected request with "invalid_credentials" shows
// "bq.invalid_line", and one with an unlisted code shows "bq.not_in_subscription".
Row rowOf(const CategoryOrderStatus& status) {
    const QString error = status.error.value_or(QString());
    switch (status.state) {
    case State::blocked:
        if (error == QLatin1String("previous_order_open")) {
            return {SaveUiState::previousPending, u"bq.previous_pending", false, false};
        }
        return {SaveUiState::blocked, u"bq.busy", false, false};
    case State::confirmed:
        return {SaveUiState::confirmed, u"bq.saved", false, true};
    case State::processing:
    case State::pending:
        return {SaveUiState::pendingSync, u"bq.pending", false, true};
    case State::unknownOutcome:
        return {SaveUiState::networkUnavailable, u"bq.offline", false, true};
    case State::conflict:
        return {SaveUiState::conflict, u"bq.conflict", false, false};
    case State::rejected:
        if (error == QLatin1String("subscription_inactive")) {
            return {SaveUiState::rejected, u"bq.inactive", true, true};
        }
        if (error == QLatin1String("invalid_credentials")) {
            return {SaveUiState::rejected, u"bq.invalid_line", true, true};
        }
        if (error == QLatin1String("live_order_required")) {
            return {SaveUiState::rejected, u"bq.live_required", true, true};
        }
        return {SaveUiState::rejected, u"bq.not_in_subscription", true, true};
    case State::invalid:
        return {SaveUiState::invalid, u"bq.list_changed", true, false};
    case State::failed:
        if (error == QLatin1String("too_many_categories") || error == QLatin1String("request_too_large") ||
            error == QLatin1String("http_413")) {
            return {SaveUiState::failed, u"bq.too_many", false, true};
        }
        return {SaveUiState::failed, u"bq.failed", false, true};
    case State::unavailable:
        if (error == QLatin1String("categories_unavailable")) {
            return {SaveUiState::unavailable, u"bq.check_failed", false, false};
        }
        return {SaveUiState::unavailable, u"bq.unavailable", false, false};
    }
    // The switch has no default case; this return covers a value outside the enumerators.
    return {SaveUiState::failed, u"bq.failed", false, true};
}

} // namespace

QString categoryTypeLabel(const QString& type) {
    if (type == QLatin1String("live")) {
        return translate(u"bouquet.type_live");
    }
    if (type == QLatin1String("vod")) {
        return translate(u"bouquet.type_movies");
    }
    return translate(u"bouquet.type_series");
}

QString categoryTypeLabels(const QSet<QString>& types) {
    QStringList labels;
    // A QSet has no stable order, so the fixed type list decides the order of the labels.
    for (const QString& type : kCategoryTypes) {
        if (types.contains(type)) {
            labels.append(categoryTypeLabel(type));
        }
    }
    return labels.join(u", ");
}

CategoryIdSets unknownCategoryIdsOf(const CategoryOrderStatus& status, const std::optional<QSet<QString>>& types,
                                    const CategoryIdSets& knownIds) {
    CategoryIdSets unknown;
    // The detail is optional and may be any JSON value; without an object there is nothing to
    // mark.
    if (!status.errorDetail || !status.errorDetail->is_object()) {
        return unknown;
    }
    const Json& detail = *status.errorDetail;
    for (const auto& [name, value] : detail.items()) {
        if (!value.is_object()) {
            continue;
        }
        // When a member has both arrays, "category_ids" wins and "missing_category_ids" is not
        // read.
        const auto ids = value.find("category_ids");
        const auto missing = value.find("missing_category_ids");
        if (ids != value.end() && ids->is_array()) {
            // The member's name becomes the key as it stands. The types and knownIds arguments do
            // not filter these ids; they apply to the top-level list alone.
            unknown.insert(QString::fromStdString(name), idsOf(*ids));
        } else if (missing != value.end() && missing->is_array()) {
            unknown.insert(QString::fromStdString(name), idsOf(*missing));
        }
    }
    const auto topLevel = detail.find("category_ids");
    if (topLevel != detail.end() && topLevel->is_array()) {
        // Top-level ids carry no type, so each is looked up in the known ids. If 12 is known under
        // both live and vod and the request changed live only, just live is marked; with no types
        // given, both are. An id known nowhere is dropped.
        for (const qint64 id : idsOf(*topLevel)) {
            for (const QString& type : kCategoryTypes) {
                if ((!types || types->contains(type)) && knownIds.value(type).contains(id)) {
                    // The ids add to a set the loop above may already have made for this type.
                    unknown[type].insert(id);
                }
            }
        }
    }
    return unknown;
}

CategoryOrderSaveResult categoryOrderResultText(const CategoryOrderStatus& status,
                                                const std::optional<QSet<QString>>& types,
                                                const CategoryIdSets& knownIds) {
    const Row row = rowOf(status);
    CategoryOrderSaveResult result;
    result.state = row.state;
    // A confirmed status bypasses the row's key, because its text depends on the adjusted and
    // appended categories.
    result.message = status.state == State::confirmed ? confirmedText(status) : translate(row.key);
    if (status.state == State::confirmed) {
        result.confirmedCategories = status.confirmedCategories;
    }
    if (row.marksIds) {
        result.unknownIds = unknownCategoryIdsOf(status, types, knownIds);
    }
    if (row.carriesPrevious) {
        result.previousConfirmed = previousConfirmedOf(status);
    }
    return result;
}

} // namespace kvio
