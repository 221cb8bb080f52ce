/*
 * Checks how reseller links are parsed and numbered, and then works the links screen with key
 * presses against a fake service. The registry in w->world holds the links and records the
 * requests, so a test sets the links before openScreen(), which returns once the first list has
 * loaded. Time moves through w->settle(), which lets the five-second polling be checked step by
 * step. Results are read from both sides: the focus and the code label on screen, and the calls,
 * bodies and headers the service received.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "signin/reseller_links.h"
#include "signin/reseller_links_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A null or undefined number and an empty time leave their key out, so the service's answer lacks
// the field instead of holding null.
QJsonObject link(const QString& id, const QJsonValue& labelNo = QJsonValue(), const QString& linkedAt = {}) {
    QJsonObject o{{"id", id}};
    if (!labelNo.isUndefined() && !labelNo.isNull()) {
        o.insert("label_no", labelNo);
    }
    if (!linkedAt.isEmpty()) {
        o.insert("linked_at", linkedAt);
    }
    return o;
}

// Writes the list in its own order as "a=1 b=2", so one comparison covers the order, the numbers
// and any dropped elements.
QString shown(const QList<ResellerLink>& links) {
    QStringList out;
    for (const ResellerLink& l : links) {
        out << QStringLiteral("%1=%2").arg(l.id).arg(l.labelNo);
    }
    return out.join(u' ');
}

// A missing label and a hidden one both give an empty string, so callers can wait for "no code"
// without knowing which it is. The search ends at the first top-level widget that has the label.
QString codeOnScreen() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* label = top->findChild<QLabel*>(QStringLiteral("link_code"))) {
            return label->isVisible() ? label->text() : QString();
        }
    }
    return {};
}

} // namespace

class ResellerLinksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;

    // Returns null when the window, the screen or the first load fails. QVERIFY cannot be used
    // here because it returns without a value, so callers check the pointer.
    ResellerLinksScreen* openScreen(QSize size = QSize(1920, 1080)) {
        w->start();
        if (!w->show(size)) {
            return nullptr;
        }
        w->push(new ResellerLinksScreen(w->backend()));
        auto* screen = w->topAs<ResellerLinksScreen>();
        // Waiting for the first load also means that a count from listCalls() taken afterwards
        // already includes it.
        if (screen && !w->waitFor([screen] { return screen->state()->links().has_value(); })) {
            return nullptr;
        }
        return screen;
    }
    int listCalls() const { return int(w->world->registry.callsTo("GET", "/api/v1/reseller-links").size()); }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
    }
    void cleanup() { w.reset(); }

    void parsesAndNumbersLinks_data() {
        QTest::addColumn<QByteArray>("links");
        QTest::addColumn<QString>("expected");
        // The 2023 link comes first and has no number of its own. Number 2 is kept for b, so a
        // gets 1.
        QTest::newRow("by link time, requested numbers kept")
            << QByteArray(R"([{"id":"b","label_no":2,"linked_at":"2024-05-01T10:00:00Z"},
                              {"id":"a","linked_at":"2023-02-01T10:00:00Z"}])")
            << "a=1 b=2";
        // Without a time, u goes behind t although it comes first in the input, and the free
        // numbers follow that order.
        QTest::newRow("untimed links after timed ones")
            << QByteArray(R"([{"id":"u"},{"id":"t","linked_at":"2025-01-01T00:00:00Z"}])") << "t=1 u=2";
        // Both ask for 1. The link from 2024 is older and keeps it, and the newer one takes the
        // next free number, 2.
        QTest::newRow("a shared number stays with the older link")
            << QByteArray(R"([{"id":"new","label_no":1,"linked_at":"2025-06-01T00:00:00Z"},
                              {"id":"old","label_no":1,"linked_at":"2024-06-01T00:00:00Z"}])")
            << "old=1 new=2";
        // The text is trimmed and read as a number. A lone link may keep 3, so numbers need not
        // start at 1.
        QTest::newRow("a number as text with spaces")
            << QByteArray(R"([{"id":"x","label_no":" 3 "}])") << "x=3";
        // None of the three requests counts, so the links are numbered 1, 2, 3 by time.
        QTest::newRow("zero, negative and no-number texts ask for nothing")
            << QByteArray(R"([{"id":"z","label_no":0,"linked_at":"2024-01-01T00:00:00Z"},
                              {"id":"n","label_no":-1,"linked_at":"2024-02-01T00:00:00Z"},
                              {"id":"t","label_no":"two","linked_at":"2024-03-01T00:00:00Z"}])")
            << "z=1 n=2 t=3";
        // The dropped element that asks for number 1 does not use it up, so "ok" still gets 1.
        QTest::newRow("elements without a text id are dropped")
            << QByteArray(R"([{"id":7},{"label_no":1},"x",{"id":"ok"}])") << "ok=1";
        QTest::newRow("not an array") << QByteArray(R"({"id":"a"})") << "";
        // Both entries of d sort by its last time, 2023, and so come after e from 2022. Sorted by
        // their own times, the 2020 entry would have come first. Duplicates stay in the list and
        // get separate numbers.
        QTest::newRow("same id shares the last time")
            << QByteArray(R"([{"id":"d","linked_at":"2020-01-01T00:00:00Z"},{"id":"e","linked_at":"2022-01-01T00:00:00Z"},
                              {"id":"d","linked_at":"2023-01-01T00:00:00Z"}])")
            << "e=1 d=2 d=3";
    }
    void parsesAndNumbersLinks() {
        QFETCH(QByteArray, links);
        QFETCH(QString, expected);
        // A row must hold valid JSON even when it tests a wrong shape, because parse() throws on
        // broken text.
        QCOMPARE(shown(parseResellerLinks(nlohmann::ordered_json::parse(links.toStdString()))), expected);
    }

    void aCodeLivesUntilUsedOrExpired() {
        w->world->registry.resellerLinks = QJsonArray{link("l1", 1)};
        ResellerLinksScreen* screen = openScreen();
        QVERIFY(screen);
        QCOMPARE(focusedKey(), QStringLiteral("btn_link_code"));
        // Without a code on screen nothing polls.
        const int opened = listCalls();
        // Fifteen seconds, three times the polling step, must pass without another list request.
        for (int i = 0; i < 3; ++i) {
            w->settle(Millis(5000));
        }
        QCOMPARE(listCalls(), opened);

        click(Qt::Key_Return);
        QVERIFY(w->waitFor([] { return codeOnScreen() == QLatin1String("KV-7Q2M"); }));
        QCOMPARE(focusedKey(), QStringLiteral("btn_link_code"));
        // Each tick loads while the code is valid; a reseller linking clears it.
        w->settle(Millis(5000));
        QVERIFY(w->waitFor([&] { return listCalls() == opened + 1; }));
        QCOMPARE(codeOnScreen(), QStringLiteral("KV-7Q2M"));
        // The service now has one link more than the screen has seen, and the next tick has to
        // notice it.
        w->world->registry.resellerLinks.append(link("l2"));
        w->settle(Millis(5000));
        QVERIFY(w->waitFor([screen] { return screen->state()->links()->size() == 2; }));
        QVERIFY(w->waitFor([] { return codeOnScreen().isEmpty(); }));

        // A code past its expiry is gone at the next tick.
        w->world->registry.linkCodeExpires = (*w->clock)->now().toUTC().addSecs(7);
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([] { return !codeOnScreen().isEmpty(); }));
        // The code runs out after 7 s, but expiry is looked at on the tick: at 5 s it is still
        // valid and shown, at 10 s it is gone.
        w->settle(Millis(5000));
        QVERIFY(!codeOnScreen().isEmpty());
        w->settle(Millis(5000));
        QVERIFY(w->waitFor([] { return codeOnScreen().isEmpty(); }));

        // Only 201 issues a code: a 200 fails and says so.
        w->world->registry.queue("POST", "/api/v1/reseller-links/code", 200,
                                 R"({"code":"NOPE","expires_at":"2099-01-01T00:00:00Z"})");
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->failed(); }));
        // The body of the 200 answer did hold a code, so this shows that the status decides and
        // not the content.
        QVERIFY(!screen->state()->code());
        const auto body = w->world->registry.bodiesTo("POST", "/api/v1/reseller-links/code");
        // The request for a code is sent without a body.
        QVERIFY(!body.isEmpty() && body.last().isEmpty());
        const auto calls = w->world->registry.callsTo("POST", "/api/v1/reseller-links/code");
        QVERIFY(calls.size() >= 2);
        // Each press is a new request with its own key. With a repeated key a service could take
        // the second press for a retry of the first.
        QVERIFY(calls[0].headers.value("Idempotency-Key") != calls[1].headers.value("Idempotency-Key"));
    }

    void removingARowMovesTheFocus() {
        w->world->registry.resellerLinks =
            QJsonArray{link("r-1", 1), link("r-2", 2), link("r-3", 3)};
        ResellerLinksScreen* screen = openScreen();
        QVERIFY(screen);
        // Row keys count from 0, so this is the third row, r-3. Focusing is retried until it
        // succeeds.
        QVERIFY(w->waitFor([] { return focusByKey(QStringLiteral("btn_link_remove_2")); }));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("btn_link_remove_2"));
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_link_remove_1"));
        click(Qt::Key_Down);
        click(Qt::Key_Down);
        // The last row is its own down neighbour.
        QCOMPARE(focusedKey(), QStringLiteral("btn_link_remove_2"));
        click(Qt::Key_Return);
        // The question opens with the focus on cancel, so a second Return alone would remove
        // nothing. Right moves to the confirming button.
        QVERIFY(w->waitFor([] { return focusedKey().endsWith(QLatin1String("_cancel")); }));
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        // Row 2 no longer exists after the removal, so the focus goes to the new last row.
        QVERIFY(w->waitFor([] { return focusedKey() == QLatin1String("btn_link_remove_1"); }));
        QCOMPARE(screen->state()->links()->size(), 2);
        QCOMPARE(w->world->registry.removedLinks, QStringList{QStringLiteral("r-3")});
        const auto deletes = w->world->service.callsTo("DELETE", "/api/v1/reseller-links/r-3");
        QCOMPARE(deletes.size(), 1);
        // The key is built from the link's id, so a repeated removal of the same link carries the
        // same key, unlike the requests for a code.
        QCOMPARE(deletes[0].headers.value("Idempotency-Key"), QByteArray("link-revoke-r-3"));
    }

    void anIdUnfitForAPathSendsNothing() {
        w->start();
        ServiceApiClient* client = w->session->apiClient();
        // Put into the path, this id would lead out of the links and to the device itself. It must
        // be refused before a request is made.
        QVERIFY(!await(removeResellerLink(client, QStringLiteral("../devices/me"))));
        QVERIFY(!await(removeResellerLink(client, QStringLiteral("a b"))));
        // Starting the world may send requests of its own, so the check looks at the method and
        // not at an empty list.
        for (const ReceivedRequest& request : w->world->service.calls()) {
            QVERIFY(request.method != "DELETE");
        }
        // A link already gone counts as removed.
        QVERIFY(await(removeResellerLink(client, QStringLiteral("gone"))));
    }

    void screenshots_data() { addShotRows("reseller-links"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // The language is stored before the screen is built, so its texts are created in that
        // language.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        w->world->registry.resellerLinks = QJsonArray{link("s1", 1), link("s2", 2)};
        ResellerLinksScreen* screen = openScreen(size);
        QVERIFY(screen);
        // Asks for a code so that the picture shows the screen with one.
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([] { return !codeOnScreen().isEmpty(); }));
        pump();
        // Laid out after the wrapped rows found their height.
        flushEvents();
        pump();
        QVERIFY(saveShot(*w->window, "signin_shots", language, size, "reseller-links"));
    }
};

QTEST_MAIN(ResellerLinksTest)
#include "test_reseller_links.moc"
