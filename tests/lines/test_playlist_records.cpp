/*
 * Checks the rules for playlist records with direct calls, without a store or stored data: which
 * names give away a server address, which name a playlist gets by default, how the list of
 * built-in servers is read, and how playlists and logins pass through JSON. Identity keys tie
 * these together, since they decide when two records mean the same line. The built-in servers and
 * the maker predicate are global settings, which the tests fill in for themselves.
 */
#include "lines/playlist_records.h"
#include "support/test_env.h"

#include <QJsonArray>

using namespace kvio;

class PlaylistRecordsTest : public QObject {
    Q_OBJECT

private slots:
    // Without this the servers and the predicate set in defaultNames() would still decide names in
    // the tests that run later.
    void cleanup() {
        setBuiltInLoginServersText({});
        setMakerLoginServerPredicate({});
    }

    // An empty host means that the name alone must give the address away. The last two filled
    // hosts test the other path, where the name contains the playlist's own host.
    void namesThatLookLikeServers_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("looks");
        QTest::newRow("http address") << "My http://tv.test line"
                                      << "" << true;
        QTest::newRow("ipv4 with port") << "Box 10.0.0.2:8080"
                                        << "" << true;
        QTest::newRow("bare host") << "line.example.tv"
                                   << "" << true;
        QTest::newRow("host in parentheses") << "Sports (cdn.example.org)"
                                             << "" << true;
        QTest::newRow("ipv6 with port") << "[2001:db8::1]:8000"
                                        << "" << true;
        QTest::newRow("plain words and numbers") << "Family TV 2"
                                                 << "" << false;
        // The name does contain the host, but three letters are too few to count as a match.
        QTest::newRow("short host at start") << "abc sports"
                                             << "abc" << false;
        // Four letters are enough, and "IPTV" matches "iptv" whatever the case.
        QTest::newRow("host of four in any case") << "The IPTV Box"
                                                  << "iptv" << true;
    }
    void namesThatLookLikeServers() {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(bool, looks);
        QCOMPARE(looksLikeServerAddress(name, host), looks);
    }

    void defaultNames() {
        // The last argument is a wished name; as it is a server address it is dropped, and the
        // number 3 gives "Playlist 3".
        QCOMPARE(defaultPlaylistName(false, QStringLiteral("p.test"), 3, std::nullopt, QStringLiteral("http://p.test")),
                 QStringLiteral("Playlist 3"));
        QCOMPARE(defaultPlaylistName(true, QStringLiteral("p.test"), 3, std::nullopt, std::nullopt),
                 QStringLiteral("Kestrivio"));
        // A name in the fourth argument goes before the built-in one, after trimming.
        QCOMPARE(defaultPlaylistName(true, QStringLiteral("p.test"), 3, QStringLiteral(" Prime "), std::nullopt),
                 QStringLiteral("Prime"));
        setBuiltInLoginServersText(QStringLiteral("https://login.maker.test, bad, https://login.maker.test/"));
        setMakerLoginServerPredicate(isBuiltInLoginServerUrl);
        // The first argument is false, yet the host belongs to a built-in server, so the fixed
        // name wins even over the wished "Mine".
        QCOMPARE(
            defaultPlaylistName(false, QStringLiteral("login.maker.test"), 1, std::nullopt, QStringLiteral("Mine")),
            QStringLiteral("Kestrivio"));
        QVERIFY(isGeneratedPlaylistName(QStringLiteral("Playlist 12")));
        // The whole name has to fit the pattern; a letter after the number makes it a name of the
        // user's own.
        QVERIFY(!isGeneratedPlaylistName(QStringLiteral("Playlist 12b")));
    }

    // Of the nine entries, the one with a path, the one with a query and the repeated a.test are
    // dropped without using up a place. That leaves a, b, e, f and g, and h is cut off as the
    // sixth.
    void builtInServersKeepFiveDistinct() {
        setBuiltInLoginServersText(
            QStringLiteral("https://a.test,https://b.test/,https://c.test/x,https://d.test?q,"
                           "https://e.test,https://a.test,https://f.test,https://g.test,https://h.test"));
        QCOMPARE(builtInLoginServers(), QStringList({"https://a.test", "https://b.test", "https://e.test",
                                                     "https://f.test", "https://g.test"}));
    }

    void playlistJsonRoundTrip() {
        Playlist p;
        p.localId = QStringLiteral("9b1f");
        p.remoteId = QStringLiteral("r1");
        p.name = QStringLiteral("Home");
        p.host = QStringLiteral("line.test");
        p.username = QStringLiteral("bob");
        p.source = PlaylistSource::activationCode;
        p.addedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        const QJsonObject json = p.toJson();
        QCOMPARE(json.value("source").toString(), QStringLiteral("activation_code"));
        // The mark is written only when it is set, so an ordinary record does not carry it.
        QVERIFY(!json.contains("pending_delete"));
        const auto back = Playlist::fromJson(json);
        QVERIFY(back);
        QCOMPARE(back->addedAt, p.addedAt);
        QCOMPARE(back->source, PlaylistSource::activationCode);
        // The key is type, host and user. The type was not set above, so "xtream" is the default,
        // and neither the name nor the ids take part.
        QCOMPARE(playlistIdentityKey(*back), QStringLiteral("xtream|line.test|bob"));
    }

    // A missing id or a field of the wrong type rejects the whole record, while an unknown source
    // or an unreadable date only falls back to a default.
    void unreadableAndDefaultedRecords() {
        QVERIFY(!Playlist::fromJson(QJsonObject{{"name", "x"}}));
        QVERIFY(!Playlist::fromJson(QJsonObject{{"local_id", "a"}, {"host", 5}}));
        const auto defaults =
            Playlist::fromJson(QJsonObject{{"local_id", "a"}, {"source", "unknown"}, {"added_at", "soon"}});
        QVERIFY(defaults);
        QCOMPARE(defaults->name, QStringLiteral("Playlist"));
        QCOMPARE(defaults->type, QStringLiteral("xtream"));
        QCOMPARE(defaults->source, PlaylistSource::userApp);
        // An unreadable date becomes the epoch, a valid time that sorts before real ones.
        QCOMPARE(defaults->addedAt.toMSecsSinceEpoch(), 0);
    }

    void credentials() {
        // The url makes this an m3u login even though server_urls is present, and its blanks are
        // trimmed, so it gets the same identity as the clean address below.
        const auto m3u = PlaylistCredentials::fromJson(
            QJsonObject{{"url", " http://m.test/list.m3u "}, {"server_urls", QJsonArray{"x"}}});
        QVERIFY(m3u && m3u->m3uUrl);
        const auto m3uOther = PlaylistCredentials::fromJson(QJsonObject{{"url", "http://m.test/list.m3u"}});
        QCOMPARE(playlistIdentityKey(*m3u), playlistIdentityKey(*m3uOther));
        // An m3u login has no host, hence the empty part between the bars.
        QVERIFY(playlistIdentityKey(*m3u).startsWith(QStringLiteral("m3u||m3u:")));
        // An Xtream login needs at least one server and a password; lacking either, it is rejected
        // rather than half filled.
        QVERIFY(!PlaylistCredentials::fromJson(
            QJsonObject{{"server_urls", QJsonArray{}}, {"username", "u"}, {"password", "p"}}));
        QVERIFY(!PlaylistCredentials::fromJson(
            QJsonObject{{"server_urls", QJsonArray{"http://s.test"}}, {"username", "u"}}));
        const auto line = PlaylistCredentials::fromJson(QJsonObject{{"server_urls", QJsonArray{"http://S.test/"}},
                                                                    {"username", "u"},
                                                                    {"password", "p"},
                                                                    {"preferred_origin", "HTTP://B.test:80/"}});
        QVERIFY(line);
        // The origin is normalised on reading: lower case, no closing slash, and no port 80, which
        // http implies.
        QCOMPARE(line->preferredOrigin, std::optional<QString>(QStringLiteral("http://b.test")));
        QCOMPARE(playlistIdentityKey(*line), QStringLiteral("xtream|s.test|u"));
        QVERIFY(credentialsEqual(line, *PlaylistCredentials::fromJson(line->toJson())));
        QVERIFY(!credentialsEqual(std::nullopt, *line));
        QCOMPARE(QString::fromUtf8(PlaylistException(QStringLiteral("duplicate")).what()),
                 QStringLiteral("PlaylistException(duplicate)"));
    }
};

KVIO_TEST_MAIN(PlaylistRecordsTest)
#include "test_playlist_records.moc"
