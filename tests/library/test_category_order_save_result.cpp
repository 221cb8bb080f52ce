/*
 * Checks how a category order status becomes the text and data shown after a save. The tests build
 * a CategoryOrderStatus by hand, pass it to categoryOrderResultText or unknownCategoryIdsOf
 * together with the known category ids, and compare the returned state, message, marked ids and
 * confirmed orders. No language is passed to these calls: it comes from the stored ui_language
 * setting, which is state shared by all tests. A test that needs French therefore has to write the
 * setting before its call, and English is put back after each test.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/category_order_save_result.h"
#include "support/test_env.h"

using namespace kvio;
using namespace kvio::test;

namespace {
using Json = OrderedJson;

// Waits for the write to finish, so a text built on the next line already sees the new language.
void useLanguage(const QString& language) {
    await(writeSetting(QStringLiteral("ui_language"), language));
}

// Compares the characters of the keys, not their addresses, since the caller's key comes from a
// QByteArray. A key that is not in the table gives a null string, which then fails the comparison
// with a non-empty message.
QString frenchOf(const char* key) {
    for (const UiTextEntry& entry : uiTextTable()) {
        if (QLatin1String(entry.key) == QLatin1String(key)) {
            return QString::fromUtf8(entry.french);
        }
    }
    return {};
}

// An empty error or detail leaves that field of the status untouched, so a row can describe an
// outcome without an error code. The detail has to be valid JSON text, because it is parsed right
// here.
CategoryOrderStatus statusOf(CategoryOrderState state, const QString& error = {}, const QByteArray& detail = {}) {
    CategoryOrderStatus status;
    status.state = state;
    status.requestId = QStringLiteral("r-2");
    if (!error.isEmpty()) {
        status.error = error;
    }
    if (!detail.isEmpty()) {
        status.errorDetail = Json::parse(detail.toStdString());
    }
    return status;
}

// The order 2, 1 is deliberately not ascending: a result that sorted the ids would no longer
// compare equal. The request id differs from the r-2 that statusOf gives the current request.
std::shared_ptr<const CategoryOrderStatus> confirmedEarlier() {
    CategoryOrderStatus previous = statusOf(CategoryOrderState::confirmed);
    previous.requestId = QStringLiteral("r-1");
    previous.confirmedRevision = 8;
    previous.confirmedCategories = CategoryIdLists{{"live", {2, 1}}};
    return std::make_shared<const CategoryOrderStatus>(previous);
}

// The ids that count as known per type. Ids listed at the top level of an error detail are matched
// against these sets: 7 belongs to live, 5 to vod, and 99 to neither.
const CategoryIdSets kKnown{{"live", {1, 2, 7}}, {"vod", {5}}};
} // namespace

// QTest stores column values by metatype, so both enums are declared for addColumn and QFETCH. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CategoryOrderState)
Q_DECLARE_METATYPE(SaveUiState)

class CategoryOrderSaveResultTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useLanguage(QStringLiteral("en")); }
    // Runs after each data row too, also when a comparison failed and left the function early. A
    // row that switched to French thus can't affect the next one.
    void cleanup() { useLanguage(QStringLiteral("en")); }

    // The state alone does not settle the outcome; the error code can choose both the shown state
    // and the text. The column marks is true for the rejected and invalid rows, and keepsPrevious
    // for pending, processing, unknown outcome, rejected and failed.
    void everyOutcomeHasItsStateAndText_data() {
        QTest::addColumn<CategoryOrderState>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<SaveUiState>("shown");
        // Rows wrap this value in QByteArray explicitly, because QTest turns a plain string
        // literal into a QString, which would not match the column type.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<bool>("marks");
        QTest::addColumn<bool>("keepsPrevious");
        using S = CategoryOrderState;
        using U = SaveUiState;
        // Same service state as the "blocked" row further down; only the error code
        // previous_order_open turns it into previousPending with its own text.
        QTest::newRow("previous open") << S::blocked << "previous_order_open" << U::previousPending
                                       << QByteArray("bq.previous_pending")
                                       << "An earlier save is still being applied, so these changes were not sent. "
                                          "Check its status, then save again."
                                       << false << false;
        QTest::newRow("pending") << S::pending << "" << U::pendingSync << QByteArray("bq.pending")
                                 << "Waiting for the Kestrivio server. Your order will be applied automatically; it is "
                                    "not saved yet."
                                 << false << true;
        QTest::newRow("processing") << S::processing << "" << U::pendingSync << QByteArray("bq.pending")
                                    << "Waiting for the Kestrivio server. Your order will be applied automatically; "
                                       "it is not saved yet."
                                    << false << true;
        QTest::newRow("unknown outcome")
            << S::unknownOutcome << "network_unavailable" << U::networkUnavailable << QByteArray("bq.offline")
            << "No connection. Your order is not confirmed yet. Check the status when you are back online." << false
            << true;
        QTest::newRow("conflict") << S::conflict << "revision_conflict" << U::conflict << QByteArray("bq.conflict")
                                  << "The order was changed elsewhere. Reload to see the latest order, then save again."
                                  << false << false;
        QTest::newRow("inactive") << S::rejected << "subscription_inactive" << U::rejected << QByteArray("bq.inactive")
                                  << "Your subscription is not active, so the order cannot be changed. Nothing was "
                                     "changed."
                                  << true << true;
        QTest::newRow("invalid line") << S::rejected << "invalid_credentials" << U::rejected
                                      << QByteArray("bq.invalid_line")
                                      << "The Kestrivio server did not accept this line. Log in again, then retry. "
                                         "Nothing was changed."
                                      << true << true;
        QTest::newRow("live required")
            << S::rejected << "live_order_required" << U::rejected << QByteArray("bq.live_required")
            << "The Live list is needed to save the order. Reload and try again. Nothing was changed." << true << true;
        // Without an error code, a rejection falls back to the text about categories outside the
        // subscription.
        QTest::newRow("rejected otherwise")
            << S::rejected << "" << U::rejected << QByteArray("bq.not_in_subscription")
            << "Some categories are not part of your subscription. Nothing was changed." << true << true;
        QTest::newRow("invalid") << S::invalid << "invalid_category_order" << U::invalid
                                 << QByteArray("bq.list_changed")
                                 << "Your category list has changed. Reload and try again. Nothing was changed."
                                 << true << false;
        QTest::newRow("blocked") << S::blocked << "another_order_in_progress" << U::blocked << QByteArray("bq.busy")
                                 << "Another save for this subscription is still in progress. Try again in a minute."
                                 << false << false;
        QTest::newRow("too many") << S::failed << "too_many_categories" << U::failed << QByteArray("bq.too_many")
                                  << "This list has too many categories to be saved at once. Nothing was changed. "
                                     "Contact support."
                                  << false << true;
        QTest::newRow("too large") << S::failed << "request_too_large" << U::failed << QByteArray("bq.too_many")
                                   << "This list has too many categories to be saved at once. Nothing was changed. "
                                      "Contact support."
                                   << false << true;
        // A bare HTTP 413 gets the same text as the two named size errors, while http_400 in the
        // next row gets the general failure text.
        QTest::newRow("http 413") << S::failed << "http_413" << U::failed << QByteArray("bq.too_many")
                                  << "This list has too many categories to be saved at once. Nothing was changed. "
                                     "Contact support."
                                  << false << true;
        QTest::newRow("failed") << S::failed << "http_400" << U::failed << QByteArray("bq.failed")
                                << "The order could not be saved. Nothing was changed. Contact support if this "
                                   "continues."
                                << false << true;
        // Both unavailable rows show the same state; the error code picks between the check that
        // failed and the feature that is not available.
        QTest::newRow("categories unavailable")
            << S::unavailable << "categories_unavailable" << U::unavailable << QByteArray("bq.check_failed")
            << "Your categories could not be checked with the Kestrivio server right now. Nothing was changed. Try "
               "again in a minute."
            << false << false;
        QTest::newRow("unavailable") << S::unavailable << "category_order_unavailable" << U::unavailable
                                     << QByteArray("bq.unavailable")
                                     << "Order Bouquet is not available right now. Nothing was changed." << false
                                     << false;
    }
    void everyOutcomeHasItsStateAndText() {
        QFETCH(CategoryOrderState, state);
        QFETCH(QString, error);
        QFETCH(SaveUiState, shown);
        QFETCH(QByteArray, key);
        QFETCH(QString, english);
        QFETCH(bool, marks);
        QFETCH(bool, keepsPrevious);
        // Each row gets the same detail and the same earlier confirmation, so an empty unknownIds
        // or previousConfirmed shows that the outcome drops them, not that the input lacked them.
        CategoryOrderStatus status = statusOf(state, error, R"({"live":{"category_ids":[7]}})");
        status.previous = confirmedEarlier();
        const CategoryOrderSaveResult result = categoryOrderResultText(status, std::nullopt, kKnown);
        QCOMPARE(result.state, shown);
        QCOMPARE(result.message, english);
        const CategoryIdSets marked{{"live", {7}}};
        QCOMPARE(result.unknownIds, marks ? marked : CategoryIdSets());
        const CategoryIdLists earlier{{"live", {2, 1}}};
        QCOMPARE(result.previousConfirmed, keepsPrevious ? std::optional(earlier) : std::nullopt);
        QVERIFY(!result.confirmedCategories);
        // The same status is converted again after the switch, so only the setting can change the
        // message.
        useLanguage(QStringLiteral("fr"));
        const QString french = categoryOrderResultText(status, std::nullopt, kKnown).message;
        // Looking up the French text by key proves which table entry was used, something the
        // English sentence alone would not show.
        QCOMPARE(french, frenchOf(key.constData()));
        // Catches an entry whose French text is just a copy of the English one.
        QVERIFY(french != english);
    }

    void aConfirmationTellsWhatTheServiceChanged_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("adjusted");
        QTest::addColumn<bool>("appended");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "en" << QStringList() << false << "Order saved.";
        QTest::newRow("an empty appended list") << "en" << QStringList() << true << "Order saved.";
        QTest::newRow("adjusted and appended")
            << "en" << QStringList{"vod"} << true
            << "Order saved. Some Movies categories share bouquets, so the closest possible order was kept. "
               "Categories that were not on screen were kept at the end.";
        // The message names the adjusted types in the order the status lists them: series, live
        // becomes "Séries, Direct".
        QTest::newRow("two adjusted, in French")
            << "fr" << QStringList{"series", "live"} << false
            << "Ordre enregistré. Certaines catégories Séries, Direct partagent des bouquets : l’ordre le plus proche "
               "possible a été gardé.";
        QTest::newRow("adjusted and appended, in French")
            << "fr" << QStringList{"vod"} << true
            << "Ordre enregistré. Certaines catégories Films partagent des bouquets : l’ordre le plus proche possible "
               "a été gardé. Les catégories qui n’étaient pas à l’écran ont été gardées à la fin.";
    }
    void aConfirmationTellsWhatTheServiceChanged() {
        QFETCH(QString, language);
        QFETCH(QStringList, adjusted);
        QFETCH(bool, appended);
        QFETCH(QString, text);
        useLanguage(language);
        CategoryOrderStatus status = statusOf(CategoryOrderState::confirmed);
        status.confirmedRevision = 9;
        status.confirmedCategories = CategoryIdLists{{"vod", {5}}};
        status.adjustedTypes = adjusted;
        // The live entry has an empty list and must not add the sentence about categories kept at
        // the end. That sentence is expected only when series also brings id 12.
        status.appendedCategories = {{"live", {}}};
        if (appended && !adjusted.isEmpty()) {
            status.appendedCategories.insert("series", {12});
        }
        status.previous = confirmedEarlier();
        const CategoryOrderSaveResult result = categoryOrderResultText(status, QSet<QString>{"vod"}, kKnown);
        QCOMPARE(result.state, SaveUiState::confirmed);
        QCOMPARE(result.message, text);
        QCOMPARE(result.confirmedCategories, std::optional(CategoryIdLists{{"vod", {5}}}));
        // The earlier live order is still returned next to the new confirmation, although the type
        // set passed above holds only vod.
        QCOMPARE(result.previousConfirmed, std::optional(CategoryIdLists{{"live", {2, 1}}}));
    }

    void unknownIdsComeFromTheErrorDetail_data() {
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("marked");
        // Ids given under a type are taken as they are: 12 and 15 are marked although kKnown has
        // neither under live.
        QTest::newRow("missing ids of a type") << QByteArray(R"({"live":{"missing_category_ids":[12,15]}})")
                                               << QStringList() << "live:12,15";
        // When a type has both lists, category_ids wins, so 3 is marked and 4 is ignored.
        QTest::newRow("category ids before missing ones")
            << QByteArray(R"({"vod":{"category_ids":[3],"missing_category_ids":[4]}})") << QStringList() << "vod:3";
        QTest::newRow("top level, known in vod") << QByteArray(R"({"category_ids":[5]})") << QStringList{"vod"}
                                                 << "vod:5";
        // Id 7 is known only in live, and the row limits the search to vod, so nothing is marked.
        QTest::newRow("top level, live not looked at") << QByteArray(R"({"category_ids":[7]})") << QStringList{"vod"}
                                                       << "";
        // Without a type set each known type is searched: 7 lands in live, 5 in vod, and 99 is
        // dropped because no known set contains it.
        QTest::newRow("top level, every type without types")
            << QByteArray(R"({"category_ids":[7,5,99]})") << QStringList() << "live:7 vod:5";
        // A string instead of an id list, and a list instead of an object under a type, are both
        // skipped without an error.
        QTest::newRow("members that are not lists") << QByteArray(R"({"live":{"category_ids":"7"},"vod":[5]})")
                                                    << QStringList() << "";
    }
    void unknownIdsComeFromTheErrorDetail() {
        QFETCH(QByteArray, detail);
        QFETCH(QStringList, types);
        QFETCH(QString, marked);
        const CategoryOrderStatus status = statusOf(CategoryOrderState::rejected, "x", detail);
        // An empty list in a row stands for no restriction, not for an empty set of types.
        const auto typeSet = types.isEmpty() ? std::nullopt : std::optional(QSet<QString>(types.begin(), types.end()));
        const CategoryIdSets unknown = unknownCategoryIdsOf(status, typeSet, kKnown);
        QStringList parts;
        for (auto it = unknown.cbegin(); it != unknown.cend(); ++it) {
            QList<qint64> ids = it.value().values();
            // A set has no fixed order, so the ids are sorted to make the text comparable, as in
            // "live:12,15". An empty result gives an empty string.
            std::sort(ids.begin(), ids.end());
            QStringList texts;
            for (const qint64 id : ids) {
                texts.append(QString::number(id));
            }
            parts.append(it.key() + u':' + texts.join(u','));
        }
        QCOMPARE(parts.join(u' '), marked);
    }

    void aNewRequestCarriesAnEarlierConfirmation() {
        CategoryOrderStatus status = statusOf(CategoryOrderState::pending);
        status.previous = confirmedEarlier();
        QCOMPARE(categoryOrderResultText(status, std::nullopt, {}).previousConfirmed,
                 std::optional(CategoryIdLists{{"live", {2, 1}}}));
        // Copies the confirmed status to change only its state. It still holds the order 2, 1, but
        // since it is now pending, that order must not be reported as confirmed.
        auto open = std::make_shared<CategoryOrderStatus>(*confirmedEarlier());
        open->state = CategoryOrderState::pending;
        status.previous = open;
        QCOMPARE(categoryOrderResultText(status, std::nullopt, {}).previousConfirmed, std::nullopt);
    }

    void typeLabels() {
        QCOMPARE(categoryTypeLabel("live"), QStringLiteral("Live"));
        QCOMPARE(categoryTypeLabel("vod"), QStringLiteral("Movies"));
        // A type other than live and vod gets the Series label, even an unfamiliar one such as
        // radio.
        QCOMPARE(categoryTypeLabel("radio"), QStringLiteral("Series"));
        // Here the result does not follow the order of the arguments: series, live, vod comes back
        // as Live, Movies, Series.
        QCOMPARE(categoryTypeLabels({"series", "live", "vod"}), QStringLiteral("Live, Movies, Series"));
        useLanguage(QStringLiteral("fr"));
        QCOMPARE(categoryTypeLabels({"vod", "series"}), QStringLiteral("Films, Séries"));
        // The language is still French at this point, and the printable name must not be
        // translated.
        QCOMPARE(printable(SaveUiState::previousPending), QStringLiteral("SaveUiState.previousPending"));
        // A default-constructed result must be idle and empty, so it can stand for the time before
        // any save.
        const CategoryOrderSaveResult idle;
        QCOMPARE(idle.state, SaveUiState::idle);
        QVERIFY(idle.message.isEmpty() && idle.unknownIds.isEmpty() && !idle.previousConfirmed);
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file,
// not in a header.
KVIO_TEST_MAIN(CategoryOrderSaveResultTest)
#include "test_category_order_save_result.moc"
