/*
 * Checks how the app's help content is parsed, filtered, cached and refreshed against a fake
 * service. The first tests call the parser and the URL check directly; the later ones go through a
 * store and follow its value, its tag and the number of requests made. m_route holds the reply the
 * service will give and collects the condition each request carried, so a test changes its fields
 * between refreshes. Time moves only through the fake clock, and init() removes the stored record,
 * so each test starts with no cache.
 */
#include "core/key_value_store.h"
#include "service/app_content.h"
#include "service/app_content_store.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/fake_support_routes.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// JSON written with single quotes, to keep the tables readable.
QByteArray quoted(const char* text) {
    // Each single quote is turned, so a text for this helper cannot hold an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

OrderedJson payload(const char* text) {
    // Ordered JSON keeps the members as written. A malformed text throws here, before the code
    // under test is reached.
    return OrderedJson::parse(quoted(text).toStdString());
}

QStringList groupsOf(const AppContent& content) {
    // Keeps the order of the entries and repeats a group that occurs twice, so a comparison also
    // checks the order and the number of entries.
    QStringList groups;
    for (const FaqItem& item : content.faq) {
        groups.append(item.group);
    }
    return groups;
}

// Still in single quotes, so it must pass through quoted() or payload() before use. It has one
// entry in each of the sections the tests compare, and version 3, which sets it apart from the
// built-in content's 0.
const char* kServiceContent = "{'version':3,'faq':[{'group':'sign_in','question':{'en':'Q?','fr':'Q ?'},"
                              "'answer':{'en':'A.','fr':''}}],"
                              "'contacts':[{'method':'email','label':{'en':'Mail'},'url':'mailto:help@kestri.test'}],"
                              "'policies':{'privacy':{'title':{'en':'Privacy'},'url':'https://kestri.test/p'}},"
                              "'help_page_url':'https://help.kestri.test/'}";

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so no service, client or
// clock is shared between two rows.
class TestAppContent : public QObject {
    Q_OBJECT

    // Before the service: its connections' timers come from this clock.
    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceApiClient> m_client;
    // Shared with the fake service, so a change to its status, body or tag counts from the next
    // request on.
    std::shared_ptr<AppContentRoute> m_route;

    // Counts requests that reached the service, which tells a refresh that was held back from one
    // that was sent but brought nothing new.
    int contentRequests() const { return int(m_service->callsTo("GET", "/api/v1/app-content").size()); }

    // True means that new content was taken over. False covers several cases: a failed request, a
    // 304, a call that came too soon and a store without a client.
    static bool refresh(AppContentStore& store) { return await(store.refreshAppContent()); }

    void storeCache(const QByteArray& record) {
        // Writes the text as it is, past the store's own writer, so that a test can plant a record
        // the store would not produce.
        await(KeyValueStore().writeStoredString(AppContentStore::kStorageKey, QString::fromUtf8(record)));
    }

private slots:
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        m_route = serveAppContent(*m_service);
        // The key-value store outlives a test, so a record left by the previous one would
        // otherwise show up as cached content.
        await(KeyValueStore().removeStoredValue(AppContentStore::kStorageKey));
    }
    void cleanup() {
        // The reverse of init(): the client goes before the service it talks to, and the clock
        // last, since connections have timers on it.
        m_client.reset();
        m_service.reset();
        m_clock.reset();
    }

    // One column for each thing that parsesMembers() compares. Lists hold only what survives the
    // parse, so a dropped entry shows as a missing element.
    void parsesMembers_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("contactUrls");
        QTest::addColumn<int>("links");
        QTest::addColumn<QStringList>("policies");
        QTest::addColumn<QString>("helpPage");

        QTest::newRow("absent sections read as empty") << quoted("{'version':2}") << qint64(2) << QStringList()
                                                       << QStringList() << 0 << QStringList() << QString();
        // An explicit null counts as absent, unlike a value of a wrong type, which fails the parse
        // in typeErrorsFailTheParse().
        QTest::newRow("null sections read as empty")
            << quoted("{'version':2,'faq':null,'contacts':null,'links':null,'policies':null}") << qint64(2)
            << QStringList() << QStringList() << 0 << QStringList() << QString();
        // The fraction is cut off, not rounded: 2.9 gives 2.
        QTest::newRow("version truncated") << quoted("{'version':2.9,'faq':[]}") << qint64(2) << QStringList()
                                           << QStringList() << 0 << QStringList() << QString();
        // Seven entries, three kept. A missing group becomes "other" and the number 7 becomes "7".
        // Entry x goes because its English question is blank, although the French one is filled; y
        // because its question is plain text; 5 and null because they are not objects. One bad
        // entry does not cost the others.
        QTest::newRow("faq groups and skipped entries")
            << quoted("{'version':1,'faq':["
                      "{'question':{'en':'a'},'answer':{'en':'b'}},"
                      "{'group':7,'question':{'en':'a'},'answer':{'en':'b'}},"
                      "{'group':'x','question':{'en':'   ','fr':'rempli'},'answer':{'en':'b'}},"
                      "{'group':'y','question':'text','answer':{'en':'b'}},"
                      "5,null,"
                      "{'group':'z','question':{'en':'a'},'answer':{'en':'b'}}]}")
            << qint64(1) << QStringList{"other", "7", "z"} << QStringList() << 0 << QStringList() << QString();
        // Three of eight stay: the https, tel and mailto addresses. The others fall to plain http,
        // a host without a dot, user information in the address, a URL that is a number, and a
        // missing label.
        QTest::newRow("contact urls") << quoted("{'version':1,'contacts':["
                                                "{'label':{'en':'a'},'url':'https://wa.kestri.test/1'},"
                                                "{'label':{'en':'a'},'url':'tel:+33100000000'},"
                                                "{'label':{'en':'a'},'url':'mailto:help@kestri.test'},"
                                                "{'label':{'en':'a'},'url':'http://kestri.test/'},"
                                                "{'label':{'en':'a'},'url':'https://localhost/'},"
                                                "{'label':{'en':'a'},'url':'https://me:pw@kestri.test/'},"
                                                "{'label':{'en':'a'},'url':5},"
                                                "{'url':'https://kestri.test/'}]}")
                                      << qint64(1) << QStringList()
                                      << QStringList{"https://wa.kestri.test/1", "tel:+33100000000",
                                                     "mailto:help@kestri.test"}
                                      << 0 << QStringList() << QString();
        // Links use the stricter form of the URL check, so the mail and phone addresses that a
        // contact may have are dropped and one of three is left.
        QTest::newRow("links are https only")
            << quoted("{'version':1,'links':[{'label':{'en':'a'},'url':'https://kestri.test/'},"
                      "{'label':{'en':'a'},'url':'mailto:a@kestri.test'},{'label':{'en':'a'},'url':'tel:1'}]}")
            << qint64(1) << QStringList() << QStringList() << 1 << QStringList() << QString();
        // Only the keys are compared. The privacy entry stays listed although its address is plain
        // http, and terms needs no address as it has a text; bad has a title in French only, and
        // odd is not an object.
        QTest::newRow("policies and help page")
            << quoted("{'version':1,'policies':{'privacy':{'title':{'en':'P'},'url':'http://kestri.test/p'},"
                      "'terms':{'title':{'en':'T'},'text':{'en':'Body'}},'bad':{'title':{'fr':'x'}},'odd':3},"
                      "'help_page_url':'https://help.kestri.test/x'}")
            << qint64(1) << QStringList() << QStringList() << 0 << QStringList{"privacy", "terms"}
            << QString("https://help.kestri.test/x");
        // An array for policies reads as empty here, whereas a wrong type for faq, contacts or
        // links makes the parse throw. A number as the help page gives no page.
        QTest::newRow("help page that is a number or plain http")
            << quoted("{'version':1,'help_page_url':42,'policies':[1]}") << qint64(1) << QStringList() << QStringList()
            << 0 << QStringList() << QString();
    }
    void parsesMembers() {
        QFETCH(QByteArray, json);
        // No fetch time is passed, as these rows are about the members alone.
        const AppContent content = parseAppContent(OrderedJson::parse(json.toStdString()), std::nullopt);
        QTEST(content.version, "version");
        QTEST(groupsOf(content), "groups");
        QStringList urls;
        for (const SupportContact& contact : content.contacts) {
            urls.append(contact.url);
        }
        QTEST(urls, "contactUrls");
        QTEST(int(content.links.size()), "links");
        QTEST(QStringList(content.policies.keys()), "policies");
        // An absent page is turned into an empty text, so one column serves for both cases.
        QTEST(content.helpPageUrl.value_or(QString()), "helpPage");
    }

    void typeErrorsFailTheParse_data() {
        QTest::addColumn<QByteArray>("json");
        // A section of the wrong type fails the whole document, while a wrong entry inside a
        // proper list is merely skipped.
        QTest::newRow("faq object") << quoted("{'faq':{}}");
        QTest::newRow("contacts text") << quoted("{'contacts':'x'}");
        QTest::newRow("links number") << quoted("{'links':5}");
        // The version has to be a JSON number: the text '3' is refused although it would convert,
        // and so is true in the next row.
        QTest::newRow("version text") << quoted("{'version':'3'}");
        QTest::newRow("version boolean") << quoted("{'version':true}");
        QTest::newRow("not an object") << quoted("[1]");
    }
    void typeErrorsFailTheParse() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(AppContentFormatError,
                                 parseAppContent(OrderedJson::parse(json.toStdString()), std::nullopt));
    }

    void readsEntryFields() {
        const AppContent content = parseAppContent(
            payload("{'version':4,'about':{'en':' About ','fr':'  '},"
                    "'faq':[{'question':{'en':'Q','fr':'Qf'},'answer':{'en':'A','fr':''}}],"
                    "'contacts':[{'method':'whatsapp','display':33,'label':{'en':'W'},'url':'https://wa.kestri.test/',"
                    "'hours':{'en':'9-5','fr':'9h-17h'}},{'label':{'en':'Web'},'url':'https://kestri.test/'}],"
                    "'policies':{'terms':{'title':{'en':'T'},'text':{'en':'Body','fr':'Texte'}}}}"),
            QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
        // Blank French counts as no translation, but the English text keeps its outer spaces:
        // trimming serves to test for emptiness and does not change what is stored.
        QCOMPARE(content.about, std::optional(LocalizedText{" About ", std::nullopt}));
        QCOMPARE(content.faq.at(0).question, (LocalizedText{"Q", QString("Qf")}));
        // The empty French answer was dropped by the parse, and that is what lets the next line
        // fall back to the English "A" instead of showing nothing.
        QCOMPARE(content.faq.at(0).answer, (LocalizedText{"A", std::nullopt}));
        QCOMPARE(pickLocalizedText(content.faq.at(0).answer, "fr"), QString("A"));
        QCOMPARE(pickLocalizedText(content.faq.at(0).question, "fr"), QString("Qf"));
        QCOMPARE(pickLocalizedText(content.faq.at(0).question, "en"), QString("Q"));
        const SupportContact& whatsapp = content.contacts.at(0);
        QCOMPARE(whatsapp.method, QString("whatsapp"));
        // The payload gives the number 33; it is kept as text.
        QCOMPARE(whatsapp.display, QString("33"));
        QCOMPARE(whatsapp.hours, std::optional(LocalizedText{"9-5", QString("9h-17h")}));
        // A contact without a method counts as "web", and its missing display and hours stay empty
        // instead of causing it to be dropped.
        QCOMPARE(content.contacts.at(1).method, QString("web"));
        QCOMPARE(content.contacts.at(1).display, QString());
        QVERIFY(!content.contacts.at(1).hours);
        const PolicyDocument terms = content.policies.value("terms");
        // The key comes from the member's name in the policies object, not from a field inside the
        // entry.
        QCOMPARE(terms.key, QString("terms"));
        QVERIFY(!terms.url);
        QCOMPARE(terms.text, std::optional(LocalizedText{"Body", QString("Texte")}));
        // The parser does not read a clock; the time is the caller's argument, passed through
        // unchanged.
        QCOMPARE(content.fetchedAt, std::optional(QDateTime(QDate(2026, 1, 2), QTime(3, 4))));
    }

    // The flag adds mailto and tel and loosens nothing else. That is why the refused http, dotless
    // and user-information rows set it to true: they fail even in the wider form.
    void allowedUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("mailAndPhone");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https dotted") << "https://kestri.test/a?b=c" << false << true;
        QTest::newRow("https upper-case scheme") << "HTTPS://kestri.test/" << false << true;
        QTest::newRow("http") << "http://kestri.test/" << true << false;
        QTest::newRow("https without dot") << "https://intranet/" << true << false;
        QTest::newRow("user information") << "https://u@kestri.test/" << true << false;
        QTest::newRow("mailto refused") << "mailto:a@kestri.test" << false << false;
        QTest::newRow("mailto allowed") << "mailto:a@kestri.test" << true << true;
        QTest::newRow("tel allowed") << "tel:+331" << true << true;
        QTest::newRow("other scheme") << "javascript:alert(1)" << true << false;
        QTest::newRow("empty") << "" << true << false;
        // The space makes the host invalid, so the address is refused although scheme and dot look
        // right.
        QTest::newRow("not a url") << "https://kes tri.test/" << false << false;
    }
    void allowedUrls() {
        QFETCH(QString, url);
        QFETCH(bool, mailAndPhone);
        QTEST(isAllowedContentUrl(url, mailAndPhone), "allowed");
    }

    void versionZeroShowsBuiltInFaqWithItsHelpPage() {
        const OrderedJson service = payload(kServiceContent);
        OrderedJson zero = service;
        // The same document with only the version changed, so the differences below come from the
        // version and not from missing members.
        zero["version"] = 0;
        const QDateTime at(QDate(2026, 2, 1), QTime(8, 0));
        const AppContent builtIn = withBuiltInFaq(parseAppContent(zero, at));
        QCOMPARE(builtIn.version, 0);
        // Version 0 makes the built-in FAQ replace the one that was sent, and contacts and
        // policies are dropped with it. The help page and the fetch time of the answer are kept.
        QCOMPARE(groupsOf(builtIn), groupsOf(builtInAppContent()));
        QVERIFY(builtIn.contacts.isEmpty());
        QVERIFY(builtIn.policies.isEmpty());
        QCOMPARE(builtIn.helpPageUrl, std::optional<QString>("https://help.kestri.test/"));
        QCOMPARE(builtIn.fetchedAt, std::optional(at));

        // With version 3 the same document passes through untouched.
        const AppContent published = withBuiltInFaq(parseAppContent(service, at));
        QCOMPARE(groupsOf(published), QStringList{"sign_in"});
        QCOMPARE(published.contacts.size(), 1);
        QCOMPARE(QStringList(published.policies.keys()), QStringList{"privacy"});

        OrderedJson emptyFaq = payload("{'version':3,'faq':[]}");
        // An empty FAQ in a published version stays empty: the version decides on the built-in
        // text, not the length of the list.
        QVERIFY(withBuiltInFaq(parseAppContent(emptyFaq, at)).faq.isEmpty());
    }

    void builtInFaqInBothLanguages() {
        const QList<FaqItem>& faq = builtInFaq();
        // Fixes the groups and their order. The index used further down relies on it: activation
        // is third, so it is at(2).
        QCOMPARE(groupsOf(builtInAppContent()), (QStringList{"qr_pairing", "sign_in", "activation", "playlists",
                                                             "missing_content", "playback", "updates", "parental"}));
        for (const FaqItem& item : faq) {
            QVERIFY(!item.question.en.trimmed().isEmpty());
            QVERIFY(!item.answer.en.trimmed().isEmpty());
            QVERIFY(item.question.fr && !item.answer.fr->trimmed().isEmpty());
            // Every answer is complete: no text ends in the middle of a sentence.
            QVERIFY2(item.answer.en.endsWith('.'), qPrintable(item.group));
            QVERIFY2(item.answer.fr->endsWith('.'), qPrintable(item.group));
        }
        const FaqItem& activation = faq.at(2);
        QCOMPARE(activation.answer.en, QString("On the sign-in screen, choose Activation Code and type the code. A "
                                               "code is tied to the first device that uses it."));
        QCOMPARE(pickLocalizedText(activation.question, "fr"), QString::fromUtf8("Où saisir un code d’activation ?"));
        QCOMPARE(pickLocalizedText(activation.question, "en"), QString("Where do I enter an activation code?"));
        // Offline: a new store shows it before anything is loaded or fetched.
        AppContentStore store;
        QCOMPARE(groupsOf(store.value()), groupsOf(builtInAppContent()));
        // No fetch time is what marks this content as not coming from the service.
        QVERIFY(!store.value().fetchedAt);
    }

    // Time from the first request: the 503 comes at 0 s, a try at 10 s is held back, and one at 15
    // s is sent and succeeds. After that success a try at 5 minutes is held back and one at 11
    // minutes is sent.
    void refreshesAreSpacedUntilASuccessThenEveryTenMinutes() {
        auto store = initAppContentStore(m_client.get());
        QSignalSpy published(store.get(), &AppContentStore::valueChanged);
        m_route->status = 503;
        // A 503 makes the refresh return false; it does not throw, unlike an answer that cannot be
        // parsed.
        QVERIFY(!refresh(*store));
        (*m_clock)->advance(Millis(10000));
        QVERIFY(!refresh(*store));
        // Still one request: the second call came 10 s after the failure and was held back without
        // reaching the service.
        QCOMPARE(contentRequests(), 1);
        (*m_clock)->advance(Millis(5000));
        m_route->status = 200;
        m_route->body = quoted(kServiceContent);
        m_route->etag = "\"v1\"";
        QVERIFY(refresh(*store));
        QCOMPARE(contentRequests(), 2);
        // Nothing has been fetched yet, so there is no tag to send and the request carries no
        // condition.
        QCOMPARE(m_route->conditions.last(), QByteArray());
        QCOMPARE(store->value().version, 3);
        QCOMPARE(store->etag(), std::optional<QString>("\"v1\""));
        QCOMPARE(published.size(), 1);

        (*m_clock)->advance(Millis(5 * 60000));
        QVERIFY(!refresh(*store));
        QCOMPARE(contentRequests(), 2);
        (*m_clock)->advance(Millis(6 * 60000));
        QVERIFY(!refresh(*store)); // 304
        QCOMPARE(contentRequests(), 3);
        // The tag of the last full answer goes out as the condition, and the service replies 304.
        // The refresh then returns false, and neither the content nor the signal count changes.
        QCOMPARE(m_route->conditions.last(), QByteArray("\"v1\""));
        QCOMPARE(store->value().version, 3);
        QCOMPARE(published.size(), 1);
        (*m_clock)->advance(Millis(599000));
        // The 304 starts the ten minutes anew: 599 s after it nothing is sent, and one second
        // later, at 600 s, the request goes out.
        QVERIFY(!refresh(*store));
        QCOMPARE(contentRequests(), 3);
        (*m_clock)->advance(Millis(1000));
        m_route->etag.reset();
        m_route->body = quoted("{'version':4}");
        QVERIFY(refresh(*store));
        QCOMPARE(contentRequests(), 4);
        // A 2xx answer without a tag clears it: the next request is unconditional.
        QVERIFY(!store->etag());
    }

    void cachedContentIsShownAndAskedForWithItsTag() {
        {
            // The inner scope destroys the first store, so whatever the next one knows must come
            // from the stored record.
            auto first = initAppContentStore(m_client.get());
            m_route->body = quoted(kServiceContent);
            m_route->etag = "\"v7\"";
            QVERIFY(refresh(*first));
        }
        const auto record = OrderedJson::parse(
            await(KeyValueStore().readStoredString(AppContentStore::kStorageKey)).value().toStdString());
        QCOMPARE(QString::fromStdString(record["etag"].get<std::string>()), QString("\"v7\""));
        // The record holds the document as the service sent it, not the parsed form, so it goes
        // through the parser again when it is loaded.
        QVERIFY(record["payload"] == payload(kServiceContent));
        QCOMPARE(QDateTime::fromString(QString::fromStdString(record["at"].get<std::string>()), Qt::ISODateWithMs),
                 (*m_clock)->now());

        // The next run: the cache first, then a conditional request.
        auto next = initAppContentStore(m_client.get());
        QSignalSpy published(next.get(), &AppContentStore::valueChanged);
        await(next->loadAppContentCache());
        QCOMPARE(published.size(), 1);
        QCOMPARE(next->value().version, 3);
        // The fetch time is the one stored with the record. It equals now only because the clock
        // has not moved since the first store's refresh.
        QCOMPARE(next->value().fetchedAt, std::optional((*m_clock)->now()));
        // A second load changes nothing and sends no second signal.
        await(next->loadAppContentCache());
        QCOMPARE(published.size(), 1);
        // The spacing is not part of the record: the new store asks at once, although no time has
        // passed since the first one's success. The 304 makes the result false while the cached
        // content stays.
        QVERIFY(!refresh(*next));
        QCOMPARE(m_route->conditions.last(), QByteArray("\"v7\""));
        QCOMPARE(next->value().version, 3);

        // A store-only session shows the same cached content and never asks.
        auto storeOnly = initAppContentStore(nullptr);
        // No client, so no request; the cached version 3 is there even though this test did not
        // call loadAppContentCache() on this store.
        QVERIFY(!refresh(*storeOnly));
        QCOMPARE(storeOnly->value().version, 3);
        // One request by the first store and one by the next.
        QCOMPARE(contentRequests(), 2);
    }

    void unreadableCacheKeepsBuiltInAndItsTagIsNotUsed_data() {
        QTest::addColumn<QByteArray>("record");
        // After the quotes are turned, the tag reads \"v2\" inside a JSON string, which is the tag
        // v2 with its own quotes. The record itself is valid JSON; only its faq has the wrong
        // type.
        QTest::newRow("payload of the wrong type") << quoted("{'etag':'\\'v2\\'','at':null,'payload':{'faq':{}}}");
        QTest::newRow("payload not an object") << quoted("{'etag':'\\'v2\\'','payload':[1]}");
        QTest::newRow("not json") << QByteArray("{etag");
    }
    void unreadableCacheKeepsBuiltInAndItsTagIsNotUsed() {
        QFETCH(QByteArray, record);
        storeCache(record);
        m_route->body = quoted(kServiceContent);
        auto store = initAppContentStore(m_client.get());
        await(store->loadAppContentCache());
        // Version 0 is the built-in content: a bad record is passed over without an error reaching
        // the caller.
        QCOMPARE(store->value().version, 0);
        QVERIFY(!store->etag());
        QVERIFY(refresh(*store));
        // The tag v2 must not be sent. If the service answered 304 to it, the store would be left
        // with built-in content and no document to show.
        QCOMPARE(m_route->conditions.last(), QByteArray());
        QCOMPARE(store->value().version, 3);
    }

    void unparsableAnswerFailsAndKeepsContentAndCache() {
        auto store = initAppContentStore(m_client.get());
        m_route->body = quoted(kServiceContent);
        m_route->etag = "\"v1\"";
        QVERIFY(refresh(*store));
        // Kept as text, so the comparison below catches a change in any part of the record.
        const auto cached = await(KeyValueStore().readStoredString(AppContentStore::kStorageKey));
        (*m_clock)->advance(Millis(600000));
        // Valid JSON, but contacts is an object, so the parser throws after the request itself has
        // succeeded.
        m_route->body = quoted("{'version':5,'contacts':{}}");
        m_route->etag = "\"v2\"";
        QVERIFY_THROWS_EXCEPTION(AppContentFormatError, refresh(*store));
        QCOMPARE(store->value().version, 3);
        // The old tag stays with the old content. Taking v2 would tie it to a document the store
        // does not hold, and a later 304 would confirm the wrong one.
        QCOMPARE(store->etag(), std::optional<QString>("\"v1\""));
        QCOMPARE(await(KeyValueStore().readStoredString(AppContentStore::kStorageKey)), cached);
        // Counted as a success for the spacing: no new fetch for 600 s.
        (*m_clock)->advance(Millis(15000));
        // After the 503 in the spacing test 15 s were enough for a new request; here they are not,
        // so an unreadable answer waits as long as a good one.
        QVERIFY(!refresh(*store));
        QCOMPARE(contentRequests(), 2);
    }

    void concurrentRefreshesMakeOneRequest() {
        auto store = initAppContentStore(m_client.get());
        m_route->body = quoted("{'version':1}");
        // Both are started before either is awaited, so the second call finds the first one's
        // request still open.
        auto first = startTask(store->refreshAppContent());
        auto second = startTask(store->refreshAppContent());
        QTRY_VERIFY(first->done && second->done);
        // Exactly one of the two reports new content. The sum leaves open which one, since the
        // order is not what is tested.
        QCOMPARE(int(*first->value) + int(*second->value), 1);
        QCOMPARE(contentRequests(), 1);
    }
};

KVIO_TEST_MAIN(TestAppContent)
#include "test_app_content.moc"
