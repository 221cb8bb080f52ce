/*
 * Runs the category order controller through loading, saving and checking, against a fake
 * provider, a fake order service on two domains and a store the tests can look into. A load finds
 * the line's playlist, uploads the provider's categories and puts them in the saved order. A save
 * compares the edited lists with the loaded ones, stores a request, sends it and turns the outcome
 * into a state and a message for the editor. A request whose outcome is open stays stored and is
 * settled by a later check or by the next save. Each save here follows a load, which supplies the
 * revision and the known ids.
 */
#include "support/category_order_world.h"

#include <QJsonArray>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

class CategoryOrderControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Messages are compared as English text, so the language is fixed once for the whole class.
    void initTestCase() { useLanguage(QStringLiteral("en")); }
    // Qt calls this before every test slot and again for each data row, so rows do not share a run
    // either.
    void init() { startFreshLineRun(); }

    // Follows one playlist through a confirmed save, a held save, a blocked save, a check and a
    // reload. Each step relies on what the one before it left, with the revision going from 7 to 8
    // to 9 and the request ids from req-1 to req-2.
    void anOrderIsLoadedSavedAndCheckedAgain() {
        // In an untouched world the provider offers live 1 to 4, vod 10 and 11 and series 20, and
        // the service is at revision 7. The lists and revisions in the other tests build on these
        // values.
        OrderWorld world;
        world.service.playlists[kPlaylist].order = {{"live", {3, 1}}};
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::ready);
        QVERIFY(load.revisionKnown);
        QCOMPARE(load.message, std::nullopt);
        QCOMPARE(load.pendingResult, std::nullopt);
        // The saved order first, then what it does not name; names are the provider's.
        QCOMPARE(load.categories.value("live"),
                 QList<OrderedCategory>({{3, "Kids", false}, {1, "News", false}, {2, "Sport", false}, {4, "Docs", true}}));
        QCOMPARE(idsOf(load.categories.value("vod")), QList<qint64>({10, 11}));
        // The upload keeps the provider's own sequence, 1 to 4, and not the saved order 3, 1. Each
        // list that loaded is marked complete.
        QCOMPARE(world.service.callsTo("PUT", "/categories").first().body(),
                 QJsonObject({{"live", QJsonObject{{"complete", true},
                                                   {"items", QJsonArray{QJsonObject{{"category_id", 1}, {"name", "News"}},
                                                                        QJsonObject{{"category_id", 2}, {"name", "Sport"}},
                                                                        QJsonObject{{"category_id", 3}, {"name", "Kids"}},
                                                                        QJsonObject{{"category_id", 4}, {"name", "Docs"}}}}}},
                              {"vod", QJsonObject{{"complete", true},
                                                  {"items", QJsonArray{QJsonObject{{"category_id", 10}, {"name", "Action"}},
                                                                       QJsonObject{{"category_id", 11}, {"name", "Drama"}}}}}},
                              {"series", QJsonObject{{"complete", true},
                                                     {"items", QJsonArray{QJsonObject{{"category_id", 20}, {"name", "Crime"}}}}}}}));

        // The save needs both lists: what was loaded and what the user made of it. Only the types
        // that differ are sent.
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        edited["live"] = {4, 3, 2, 1};
        const CategoryOrderSaveResult saved = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(saved.state, SaveUiState::confirmed);
        QCOMPARE(saved.message, QStringLiteral("Order saved."));
        QCOMPARE(saved.confirmedCategories, std::optional(CategoryIdLists{{"live", {4, 3, 2, 1}}}));
        // The controller takes over the revision from the reply, so the next save can follow
        // without a reload.
        QCOMPARE(controller->expectedRevision(), std::optional<qint64>(8));
        QCOMPARE(world.puts().size(), 1);
        const auto put = world.puts().first();
        QCOMPARE(put.domain, 0);
        QCOMPARE(put.request.headers.valueOr("Idempotency-Key"), QByteArray("req-1"));
        // Only live was edited, so vod and series are not in the body. The expected revision is
        // the 7 from the load.
        QCOMPARE(put.request.body,
                 QByteArray(R"({"request_id":"req-1","expected_revision":7,"categories":{"live":[4,3,2,1]}})"));
        QCOMPARE(world.stored(), std::nullopt);

        // The panel applies the next one later: it stays stored and blocks a new save.
        world.service.holdOrders = true;
        edited["vod"] = {11, 10};
        const CategoryOrderSaveResult pending = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(pending.state, SaveUiState::pendingSync);
        // Live goes out again although it was just confirmed. The comparison is with the lists
        // passed as loaded, and these still hold 3, 1, 2, 4.
        QCOMPARE(world.puts().last().body().value("categories").toObject(),
                 QJsonObject({{"live", QJsonArray{4, 3, 2, 1}}, {"vod", QJsonArray{11, 10}}}));
        QVERIFY(world.stored()->contains(QStringLiteral("\"request_id\":\"req-2\"")));
        // The open request is looked at before anything new is sent, so the number of PUTs stays
        // at 2.
        const CategoryOrderSaveResult blocked = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(blocked.state, SaveUiState::previousPending);
        QCOMPARE(world.puts().size(), 2);

        // The fake settles req-2 on its side only. The controller learns of it when the check
        // asks, and then moves its revision on and removes the record.
        world.service.confirmOrder(QStringLiteral("req-2"));
        const CategoryOrderSaveResult checked = await(controller->checkPendingCategoryOrder());
        QCOMPARE(checked.state, SaveUiState::confirmed);
        QCOMPARE(controller->expectedRevision(), std::optional<qint64>(9));
        QCOMPARE(world.stored(), std::nullopt);
        // With nothing stored the check returns a default result, which means that there is
        // nothing to tell.
        QCOMPARE(await(controller->checkPendingCategoryOrder()), CategoryOrderSaveResult());

        // A reload shows the order the service keeps now.
        const CategoryOrderLoad again = await(world.controller()->loadCategoryOrder());
        // This comes from a new controller, so the order was read from the service and not kept
        // from the earlier saves. Docs is first now and no longer counts as new.
        QCOMPARE(idsOf(again.categories.value("live")), QList<qint64>({4, 3, 2, 1}));
        QCOMPARE(idsOf(again.categories.value("vod")), QList<qint64>({11, 10}));
        QCOMPARE(again.categories.value("live").first().isNew, false);
    }

    // The second save finds req-1 stored, asks for its outcome and learns that it was confirmed
    // with just the lists the edit holds. It ends as confirmed without a PUT of its own, yet still
    // moves the revision to 8 and removes the record.
    void theSameConfirmedOrderIsNotSentAgain() {
        OrderWorld world;
        world.service.holdOrders = true;
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        // This is the list as loaded, so series is no change. It only makes sure that writing the
        // same value does not count as an edit.
        edited["series"] = {20};
        edited["live"] = {2, 1, 3, 4};
        QCOMPARE(await(controller->saveCategoryOrder(edited, loaded)).state, SaveUiState::pendingSync);
        world.service.confirmOrder(QStringLiteral("req-1"));
        const CategoryOrderSaveResult again = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(again.state, SaveUiState::confirmed);
        QCOMPARE(world.puts().size(), 1);
        QCOMPARE(controller->expectedRevision(), std::optional<qint64>(8));
        QCOMPARE(world.stored(), std::nullopt);
    }

    // A save that finds an earlier request confirmed, but with other lists, must first take over
    // the new revision and then send its own. The revision goes from 7 to 8 with req-1 and to 9
    // with this save.
    void aRequestConfirmedMeanwhileMovesTheRevisionOn() {
        OrderWorld world;
        world.service.holdOrders = true;
        auto first = world.controller();
        const CategoryOrderLoad load = await(first->loadCategoryOrder());
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        edited["live"] = {2, 1, 3, 4};
        QCOMPARE(await(first->saveCategoryOrder(edited, loaded)).state, SaveUiState::pendingSync);

        // The editor opens again while the request is open, at revision 7.
        auto second = world.controller();
        // The load tells about the open request as well, so the editor can show at once that a
        // save is still waiting.
        const CategoryOrderLoad reopened = await(second->loadCategoryOrder());
        QCOMPARE(reopened.pendingResult->state, SaveUiState::pendingSync);
        QCOMPARE(second->expectedRevision(), std::optional<qint64>(7));
        world.service.confirmOrder(QStringLiteral("req-1"));
        world.service.holdOrders = false;
        CategoryIdLists other = idsOf(reopened.categories);
        other["vod"] = {11, 10};
        const CategoryOrderSaveResult saved = await(second->saveCategoryOrder(other, idsOf(reopened.categories)));
        QCOMPARE(saved.state, SaveUiState::confirmed);
        // The controller still held 7 when the save began. Sent with 7, the request would be
        // behind the service, which had moved to 8 with req-1.
        QCOMPARE(world.puts().last().body().value("expected_revision").toInt(), 8);
        // The result names the lists of the earlier request separately, so the caller learns that
        // these were applied too and not just its own.
        QCOMPARE(saved.previousConfirmed, std::optional(CategoryIdLists{{"live", {2, 1, 3, 4}}}));
        QCOMPARE(second->expectedRevision(), std::optional<qint64>(9));
    }

    // Two ways to have nobody to ask: a session without a password, and links that lead to no
    // order service. Both end in phase off with their own message and without any traffic.
    void withoutALineOrAServiceNothingIsAsked_data() {
        QTest::addColumn<bool>("storeOnly");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty password") << false << "" << "Sign in again to order your categories.";
        QTest::newRow("store-only session") << true << "pw" << "Order sync is not configured in this build.";
    }
    void withoutALineOrAServiceNothingIsAsked() {
        QFETCH(bool, storeOnly);
        QFETCH(QString, password);
        QFETCH(QString, message);
        OrderWorld world;
        world.session.password = password;
        CategoryOrderLinks links = world.links();
        // Both sources of service domains have to go. With one of them left, the controller would
        // still find a service.
        if (storeOnly) {
            links.credentials = nullptr;
            links.standaloneApiDomains = {};
        }
        CategoryOrderController controller(links);
        if (storeOnly) {
            // Even then the controller has an api client, on a placeholder domain. Names under
            // .invalid are reserved and do not resolve, so a call made by mistake could not reach
            // a real server.
            QVERIFY(!controller.isConfigured());
            QCOMPARE(controller.api().client()->domains(), QStringList({"https://category-order.invalid"}));
        }
        const CategoryOrderLoad load = await(controller.loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::off);
        QCOMPARE(load.message, std::optional(message));
        QVERIFY(!load.retryRechecks);
        // All three types are there with empty lists, so the editor needs no special case for a
        // missing one.
        QCOMPARE(idsOf(load.categories), CategoryIdLists({{"live", {}}, {"vod", {}}, {"series", {}}}));
        // A real change, not an empty edit, so this shows that the save is turned down because
        // there is no service to take it.
        QCOMPARE(await(controller.saveCategoryOrder({{"live", {2, 1}}}, {{"live", {1, 2}}})).state,
                 SaveUiState::networkUnavailable);
        QCOMPARE(await(controller.checkPendingCategoryOrder()), CategoryOrderSaveResult());
        QVERIFY(world.first.calls().isEmpty());
        QCOMPARE(world.provider.totalRequests(), 0);
    }

    // A linked record is ready whatever its other fields say. Without a link the provider kind is
    // looked at first, and the sync state matters only for the right kind.
    void whetherTheLineMayBeOrdered_data() {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sync");
        QTest::addColumn<OrderPhase>("phase");
        QTest::addColumn<QString>("message");
        QTest::newRow("linked, of another provider, in error")
            << true << "other" << "error" << OrderPhase::ready << "";
        QTest::newRow("another provider") << false << "other" << "" << OrderPhase::unsupported
                                          << "Order Bouquet is available for Kestrivio subscriptions only.";
        // A record without a kind is treated like one of another provider, not like one still
        // being checked.
        QTest::newRow("no provider kind") << false << "" << "" << OrderPhase::unsupported
                                          << "Order Bouquet is available for Kestrivio subscriptions only.";
        // An error means that the provider turned the line down. The checking state below is only
        // a missing answer, so its message asks the user to try again.
        QTest::newRow("refused") << false << "kestrivio" << "error" << OrderPhase::refused
                                 << "The provider’s server did not accept this line’s username and password at the "
                                    "last check.";
        QTest::newRow("verifying") << false << "kestrivio" << "checking" << OrderPhase::checkUnavailable
                                   << "Kestrivio has not confirmed this subscription yet: the provider’s server did not "
                                      "answer the last check. Try again in a moment.";
    }
    void whetherTheLineMayBeOrdered() {
        QFETCH(bool, linked);
        QFETCH(QString, kind);
        QFETCH(QString, sync);
        QFETCH(OrderPhase, phase);
        QFETCH(QString, message);
        OrderWorld world;
        // An empty column stands for a record that lacks the field, which is not the same as an
        // empty text in it.
        world.addRecord(kPlaylist, linked, kind.isEmpty() ? std::nullopt : std::optional(kind),
                        sync.isEmpty() ? std::nullopt : std::optional(sync));
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, phase);
        QCOMPARE(load.message.value_or(QString()), message);
        // Reading the same record again would give the same answer, so a retry has to ask for a
        // new check of the line.
        QCOMPARE(load.retryRechecks, phase != OrderPhase::ready);
        // The controller keeps the link even for a line that may not be ordered.
        QCOMPARE(controller->link()->id, kPlaylist);
        // The order service is asked only once the line is known to be allowed.
        QCOMPARE(world.service.calls.isEmpty(), phase != OrderPhase::ready);
    }

    // The first load reads the refused record and stops there. Passing true makes the controller
    // register the line again, and the id from that reply replaces the old one.
    void aRecheckRegistersTheLineAgain() {
        OrderWorld world;
        world.addRecord(kPlaylist, false, QStringLiteral("kestrivio"), QStringLiteral("error"));
        world.playlists.linkUploads = true;
        // The new registration gives the id srv-1, so the order service needs the same playlist
        // under that id. Otherwise the category calls after the recheck would not find it.
        world.service.playlists.insert(QStringLiteral("srv-1"), world.service.playlists.value(kPlaylist));
        auto controller = world.controller();
        QCOMPARE(await(controller->loadCategoryOrder()).phase, OrderPhase::refused);
        const CategoryOrderLoad load = await(controller->loadCategoryOrder(true));
        QCOMPARE(load.phase, OrderPhase::ready);
        QCOMPARE(controller->link()->id, QStringLiteral("srv-1"));
        // One POST over both loads shows that the plain load registers nothing.
        QCOMPARE(world.playlists.bodiesTo("POST", "/api/v1/playlists").size(), 1);
        QCOMPARE(world.service.calls.first().path, QByteArray("/api/v1/playlists/srv-1/categories"));
    }

    // In these rows no playlist can be settled on, so there is no link, no category call and no
    // request for a recheck.
    void linkFailures_data() {
        QTest::addColumn<bool>("deadService");
        QTest::addColumn<QString>("recordId");
        QTest::addColumn<QString>("message");
        QTest::newRow("the list fails") << false << "" << "Your subscription could not be checked right now. Try again in a moment.";
        QTest::newRow("no service answers")
            << true << "" << "No connection to the Kestrivio service. Check your network and try again.";
        // The record is found, but its id would become part of the request paths, so it is not
        // used and the load ends as if the check had failed.
        QTest::newRow("an id unfit for a path")
            << false << "../pl-1" << "Your subscription could not be checked right now. Try again in a moment.";
    }
    void linkFailures() {
        QFETCH(bool, deadService);
        QFETCH(QString, recordId);
        QFETCH(QString, message);
        OrderWorld world(false, deadService ? std::optional(QStringList{FakeService::deadOrigin()}) : std::nullopt);
        if (!recordId.isEmpty()) {
            world.addRecord(recordId, true, QStringLiteral("kestrivio"));
        } else if (!deadService) {
            // Only the first row gets here. A dead service needs no queued reply, and the third
            // row needs the list call to succeed so that its record is read.
            world.playlists.queue("GET", "/api/v1/playlists", 500, "{}");
        }
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::checkUnavailable);
        QCOMPARE(load.message, std::optional(message));
        // The line itself was not refused, so a plain retry is enough and no new registration is
        // called for.
        QVERIFY(!load.retryRechecks);
        QVERIFY(world.service.calls.isEmpty());
        QVERIFY(!controller->link());
    }

    // The stored link still points to a playlist the service does not have. Keeping it would make
    // every later load fail in the same way, so it is dropped from the controller and from the
    // secure store, and the next load starts without it.
    void aPlaylistTheServiceNoLongerKnowsIsForgotten() {
        OrderWorld world;
        world.service.playlists.clear();
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::categoriesFailed);
        QCOMPARE(load.message, std::optional<QString>("Your categories could not be loaded. Try again later."));
        QVERIFY(!controller->link());
        QCOMPARE(await(world.store.secureRead(lineLinkStorageKey(world.provider.origin(0), kUser))), std::nullopt);
    }

    // A line can also be refused after the link was found, when the upload gets a 409. The three
    // known reasons lead to a phase and a recheck, as the state of the record does.
    void refusalsOfTheCategoryCalls_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<OrderPhase>("phase");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("rechecks");
        QTest::newRow("not the service's provider") << 409 << QByteArray(R"({"error":"ineligible","reason":"not_kestrivio"})")
                                                    << OrderPhase::unsupported << QByteArray("bq.kestrivio_only") << true;
        QTest::newRow("verifying") << 409 << QByteArray(R"({"error":"ineligible","reason":"verifying"})")
                                   << OrderPhase::checkUnavailable << QByteArray("bq.verifying") << true;
        QTest::newRow("refused") << 409 << QByteArray(R"({"error":"ineligible","reason":"refused"})")
                                 << OrderPhase::refused << QByteArray("bq.refused") << true;
        // An unknown reason is not guessed at: it ends like a plain server error, without a
        // recheck.
        QTest::newRow("another reason") << 409 << QByteArray(R"({"error":"ineligible","reason":"odd"})")
                                        << OrderPhase::categoriesFailed << QByteArray("bq.load_failed") << false;
        QTest::newRow("500") << 500 << QByteArray("{}") << OrderPhase::categoriesFailed << QByteArray("bq.load_failed")
                             << false;
    }
    void refusalsOfTheCategoryCalls() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(OrderPhase, phase);
        QFETCH(QByteArray, key);
        QFETCH(bool, rechecks);
        OrderWorld world;
        // Queued on both domains, so the upload meets this reply whichever of them it reaches.
        world.service.queue(0, "PUT", "/api/v1/playlists/pl-1/categories", status, body);
        world.service.queue(1, "PUT", "/api/v1/playlists/pl-1/categories", status, body);
        const CategoryOrderLoad load = await(world.controller()->loadCategoryOrder());
        QCOMPARE(load.phase, phase);
        // The column holds a translation key, so this test checks which message is picked and not
        // how it is worded.
        QCOMPARE(load.message, std::optional(translate(QString::fromLatin1(key))));
        QCOMPARE(load.retryRechecks, rechecks);
    }

    // The upload works and only the saved order cannot be read, so the categories can still be
    // shown. Without a revision a save has nothing to expect and is turned down before any request
    // is made.
    void anUnreachablePanelShowsTheOrderButCannotSave() {
        OrderWorld world;
        // Reads move on to the next domain after a 503, so one bad domain would not be enough to
        // make the order unreadable.
        for (int domain : {0, 1}) {
            world.service.queue(domain, "GET", "/api/v1/playlists/pl-1/category-order", 503, "{}");
        }
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::ready);
        QVERIFY(!load.revisionKnown);
        QCOMPARE(load.message, std::optional<QString>("The Kestrivio panel is not reachable right now, so the order "
                                                      "cannot be saved yet."));
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        // A proper reordering, so the unknown revision is the only reason for the refusal.
        edited["live"] = {2, 1, 3, 4};
        const CategoryOrderSaveResult saved = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(saved.state, SaveUiState::networkUnavailable);
        QCOMPARE(saved.message, QStringLiteral("The order cannot be saved right now. Try again later."));
        QVERIFY(world.puts().isEmpty());
    }

    // A type fails both when the provider answers with an error and when it answers with an object
    // instead of a list. The other types stay usable.
    void aTypeThatFailsToLoadCannotBeReordered_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("not 200") << QByteArray("HTTP 500 []");
        QTest::newRow("not a list") << QByteArray(R"({"user_info":{"auth":0}})");
    }
    void aTypeThatFailsToLoadCannotBeReordered() {
        QFETCH(QByteArray, reply);
        OrderWorld world;
        world.providerReplies["get_vod_categories"] = reply;
        // The provider does not offer category 5, which by itself would give a message about
        // dropped categories. That makes two candidates for the one message of the load.
        world.service.playlists[kPlaylist].categories["live"].append({5, "Gone", "removed"});
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::ready);
        QCOMPARE(load.failedTypes, QSet<QString>({"vod"}));
        // The failed type is told, not the categories the provider dropped.
        QCOMPARE(load.message, std::optional<QString>("Some categories could not be loaded (Movies). They cannot be "
                                                      "reordered until they load."));
        // The lists the service keeps fill in for the failed type, as the names show. Both
        // categories can be seen but not moved.
        QCOMPARE(load.categories.value("vod"),
                 QList<OrderedCategory>({{10, "Action (service)", false}, {11, "Drama (service)", false}}));
        // The failed list is left out of the upload. Sent as empty and complete, it would look as
        // if the provider had dropped all its movies.
        QVERIFY(!world.service.callsTo("PUT", "/categories").first().body().contains("vod"));

        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        // One edit that is not allowed and one that is. The whole save is refused, so live is not
        // sent on its own behind the user's back.
        edited["vod"] = {11, 10};
        edited["live"] = {2, 1, 4, 3};
        const CategoryOrderSaveResult refused = await(controller->saveCategoryOrder(edited, loaded));
        QCOMPARE(refused.state, SaveUiState::invalid);
        QCOMPARE(refused.message,
                 QStringLiteral("The Movies list could not be loaded completely. Reload and try again."));
        QVERIFY(world.puts().isEmpty());
        // With vod back to its loaded sequence it no longer counts as an edit, and the same change
        // to live goes through, although vod has still not loaded.
        edited["vod"] = loaded.value("vod");
        QCOMPARE(await(controller->saveCategoryOrder(edited, loaded)).state, SaveUiState::confirmed);
        QCOMPARE(world.puts().first().body().value("categories").toObject(),
                 QJsonObject({{"live", QJsonArray{2, 1, 4, 3}}}));
    }

    // The service knows 20, 21 and 22 in series, and what the provider no longer lists is counted
    // as gone. The two rows cover the singular and the plural message.
    void categoriesNoLongerOffered_data() {
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("message");
        QTest::newRow("one") << 1 << "1 category is no longer offered by your provider.";
        QTest::newRow("two") << 2 << "2 categories are no longer offered by your provider.";
    }
    void categoriesNoLongerOffered() {
        QFETCH(int, removed);
        QFETCH(QString, message);
        OrderWorld world;
        world.service.playlists[kPlaylist].categories["series"].append({21, "Old"});
        world.service.playlists[kPlaylist].categories["series"].append({22, "Older"});
        // By default the provider lists only 20, so 21 and 22 are both gone. Adding 22 to its
        // reply leaves 21 as the only one.
        if (removed == 1) {
            world.providerReplies["get_series_categories"] = providerList({{"20", "Crime"}, {"22", "Older"}});
        }
        // A saved order naming a category that is gone: the rest follow in the service's order.
        world.service.playlists[kPlaylist].order = {{"series", {21, 22, 20}}};
        const CategoryOrderLoad load = await(world.controller()->loadCategoryOrder());
        QCOMPARE(load.message, std::optional(message));
        // The saved order 21, 22, 20 simply loses the ids that are gone: without 21 it is 22, 20,
        // and without both it is 20.
        QCOMPARE(idsOf(load.categories.value("series")), removed == 1 ? QList<qint64>({22, 20}) : QList<qint64>({20}));
    }

    // Goes through an edit without a change, one that repeats an id and one based on lists from
    // elsewhere. None of them may lead to a PUT.
    void editsThatAreNotAReorderingAreRefused() {
        OrderWorld world;
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        // An edit equal to the loaded lists gives a default result: nothing is sent, and there is
        // no message to show.
        QCOMPARE(await(controller->saveCategoryOrder(edited, loaded)), CategoryOrderSaveResult());
        // Category 1 is there twice and 2 is missing, so sending this would lose a category. The
        // length is still 4, which is why counting alone does not find it.
        edited["live"] = {1, 1, 3, 4};
        QCOMPARE(await(controller->saveCategoryOrder(edited, loaded)).message,
                 QStringLiteral("The Live list could not be loaded completely. Reload and try again."));
        // Lists the editor did not get from this load.
        CategoryIdLists stale = loaded;
        // Both lists hold 99, so against each other they are a proper reordering. Only the
        // comparison with the ids the controller loaded itself shows that 99 is unknown.
        stale["live"] = {1, 2, 3, 4, 99};
        edited["live"] = {99, 4, 3, 2, 1};
        const CategoryOrderSaveResult changed = await(controller->saveCategoryOrder(edited, stale));
        QCOMPARE(changed.state, SaveUiState::invalid);
        QCOMPARE(changed.message,
                 QStringLiteral("Your category list has changed. Reload and try again. Nothing was changed."));
        QCOMPARE(changed.unknownIds, CategoryIdSets({{"live", {99}}}));
        QVERIFY(world.puts().isEmpty());
    }

    // A type is changed only if it holds the same ids in another sequence and was loaded. Any
    // other difference makes it incomplete, which blocks the save.
    void diffOfAnEdit_data() {
        QTest::addColumn<QList<qint64>>("edited");
        QTest::addColumn<QList<qint64>>("loaded");
        QTest::addColumn<bool>("typeLoaded");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("unchanged") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 2, 3} << true << "unchanged";
        QTest::newRow("reordered") << QList<qint64>{3, 1, 2} << QList<qint64>{1, 2, 3} << true << "changed";
        QTest::newRow("dropped") << QList<qint64>{3, 1} << QList<qint64>{1, 2, 3} << true << "incomplete";
        // Three ids on both sides and none of them foreign, yet 2 is missing because 3 is
        // repeated. The next row has three different ids, of which 4 is foreign.
        QTest::newRow("repeated") << QList<qint64>{3, 3, 1} << QList<qint64>{1, 2, 3} << true << "incomplete";
        QTest::newRow("another id") << QList<qint64>{3, 4, 1} << QList<qint64>{1, 2, 3} << true << "incomplete";
        QTest::newRow("type not loaded") << QList<qint64>{2, 1} << QList<qint64>{1, 2} << false << "incomplete";
        // Equality is looked at before the loaded types, so a type that failed to load does not
        // stand in the way when it was not touched.
        QTest::newRow("unchanged, not loaded") << QList<qint64>{1, 2} << QList<qint64>{1, 2} << false << "unchanged";
    }
    void diffOfAnEdit() {
        QFETCH(QList<qint64>, edited);
        QFETCH(QList<qint64>, loaded);
        QFETCH(bool, typeLoaded);
        QFETCH(QString, outcome);
        const OrderEditDiff diff = diffCategoryOrder({{"vod", edited}}, {{"vod", loaded}},
                                                     typeLoaded ? QSet<QString>{"vod"} : QSet<QString>{});
        const QString got = diff.changed.contains("vod")     ? QStringLiteral("changed")
                            : diff.incomplete.contains("vod") ? QStringLiteral("incomplete")
                                                              : QStringLiteral("unchanged");
        QCOMPARE(got, outcome);
        // Counts both sets together, because the choice above would hide a type that landed in
        // changed and in incomplete.
        QCOMPARE(diff.changed.size() + diff.incomplete.size(), outcome == QLatin1String("unchanged") ? 0 : 1);
    }

    // The provider may send an id as text or as a number. The first entry for an id wins, so Again
    // is dropped. The ids 0, "x" and 7.5 and the entry that is no object are skipped. The number
    // 12 as a name becomes text, and without a name the id is shown, as for 9.
    void providerCategoriesAreParsed() {
        const auto rows = parseProviderCategories(OrderedJson::parse(R"([
            {"category_id":"5","category_name":"Five"}, {"category_id":5,"category_name":"Again"},
            {"category_id":"0"}, {"category_id":"x"}, {"category_id":7.5}, "nope",
            {"category_id":8,"category_name":12}, {"category_id":9}])"));
        QCOMPARE(rows, QList<OrderedCategory>({{5, "Five", false}, {8, "12", false}, {9, "9", false}}));
        // The order is 9, 4, 9, 5 for the rows 5, 8, 9: the unknown 4 is skipped, the second 9
        // adds nothing, and 8, which the order does not name, goes to the end.
        QCOMPARE(idsOf(applyCategoryIdOrder(rows, QList<qint64>{9, 4, 9, 5})), QList<qint64>({9, 5, 8}));
        // Without a saved order the rows keep the provider's sequence.
        QCOMPARE(idsOf(applyCategoryIdOrder(rows, std::nullopt)), QList<qint64>({5, 8, 9}));
    }

    // The request has to be stored before it is sent; otherwise an order with a lost reply could
    // not be checked later. When the write takes too long the save fails and sends nothing, but
    // the write itself may still finish and leave a request the service has never seen.
    void aSecureWriteThatTimesOutSendsNothingAndLandsLater() {
        OrderWorld world(true);
        auto controller = world.controller();
        const CategoryOrderLoad load = await(controller->loadCategoryOrder());
        QCOMPARE(load.phase, OrderPhase::ready);
        const CategoryIdLists loaded = idsOf(load.categories);
        CategoryIdLists edited = loaded;
        edited["live"] = {4, 3, 2, 1};

        ScopedFakeClock clock;
        // Set only after the load, so it is the write of this save that waits, not one made while
        // loading.
        world.memory.writeGate = makeAsyncState<void>();
        // Started without waiting for the result, since the save cannot finish until the test
        // moves the clock.
        const auto save = startTask(controller->saveCategoryOrder(edited, loaded));
        // Makes sure that the save has reached the write before the clock moves. Otherwise the
        // time could pass before there is a wait to run out.
        QVERIFY(world.memory.someoneWaits());
        QVERIFY(!save->done);
        clock->advance(15s);
        QTRY_VERIFY(save->done);
        QCOMPARE(save->error, QStringLiteral("KeyValueStoreTimeout(write)"));
        QVERIFY(world.puts().isEmpty());

        // The write lands after all; the next check sends the request it holds.
        AsyncStatePtr<void> gate = std::exchange(world.memory.writeGate, nullptr);
        // The store no longer holds the gate at this point, so this lets the late write through
        // and later writes do not wait.
        gate->setValue();
        // The write ends on its own after the save has already failed, so the test has to poll for
        // the record.
        QTRY_VERIFY(world.memory.values.contains(pendingCategoryOrderKey(kPlaylist)));
        const CategoryOrderSaveResult checked = await(controller->checkPendingCategoryOrder());
        QCOMPARE(checked.state, SaveUiState::confirmed);
        // The load made the earlier calls, so only the last two are compared: the service does not
        // know req-1, and the check then sends it with the same id.
        QCOMPARE(world.service.log().mid(world.service.log().size() - 2),
                 QStringList({"0 GET /api/v1/category-orders/req-1", "0 PUT /api/v1/playlists/pl-1/category-order"}));
        QVERIFY(!world.memory.values.contains(pendingCategoryOrderKey(kPlaylist)));
    }
};

KVIO_TEST_MAIN(CategoryOrderControllerTest)
#include "test_category_order_controller.moc"
