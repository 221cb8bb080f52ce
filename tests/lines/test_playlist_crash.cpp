#include "core/detached.h"
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "lines/line_keys.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

using namespace kvio;
using namespace kvio::test;
using namespace kvio::line_keys;

namespace {

constexpr char kChildFlag[] = "--change-playlists-for-ever";

PlaylistCredentials lineNumber(int n) {
    PlaylistCredentials c;
    c.serverUrls = {QStringLiteral("http://line%1.test").arg(n)};
    c.username = QStringLiteral("user%1").arg(n);
    c.password = QStringLiteral("pw%1").arg(n);
    return c;
}

// The child: adds, activates and deletes playlists on a real vault until it is killed.
QCoro::Task<> changePlaylistsForEver(QString dir) {
    SecureVault vault(dir, false);
    PlaylistStore store{SecureStore(vault)};
    auto* random = QRandomGenerator::global();
    for (;;) {
        const QList<Playlist> list = co_await store.listPlaylists();
        const int roll = random->bounded(10);
        try {
            if (list.size() < 2 || roll < 4) {
                co_await store.upsertPlaylist(lineNumber(random->bounded(6)), QString(), {});
            } else if (roll < 7) {
                co_await store.setActivePlaylist(list.at(random->bounded(list.size())).localId, roll == 5);
            } else {
                co_await store.deletePlaylist(list.at(random->bounded(list.size())).localId);
            }
        } catch (const PlaylistException&) {
            // An m3u line or one deleted meanwhile: the loop goes on.
        }
    }
}

std::optional<QString> readKey(const SecureStore& store, const QString& key) {
    return await(store.secureRead(key));
}

} // namespace

// Kills a process that changes playlists at random moments and loads what it
// left: every state a crash can leave must read as a consistent one.
class PlaylistCrashTest : public QObject {
    Q_OBJECT

private slots:
    void everyStateAKillLeavesLoadsConsistently() {
        const QString dir = freshFolder(QStringLiteral("kill-loop"));
        auto* random = QRandomGenerator::global();
        QElapsedTimer spent;
        spent.start();
        int rounds = 0;
        for (; rounds < 30 && spent.elapsed() < 60000; ++rounds) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildFlag), dir});
            QVERIFY(child.waitForStarted());
            QTest::qWait(40 + random->bounded(120));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            checkWhatTheKillLeft(dir, rounds);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QVERIFY(rounds > 0);
    }

private:
    void checkWhatTheKillLeft(const QString& dir, int round) {
        SecureVault vault(dir, false);
        const SecureStore secure(vault);
        PlaylistStore store(secure);
        const QString at = QStringLiteral("round %1").arg(round);
        // The vault opens with its key and nothing was moved aside.
        const QList<Playlist> list = await(store.listPlaylists(true));
        QVERIFY2(QDir(dir).entryList({QStringLiteral("*.damaged-*")}).isEmpty(), qPrintable(at));
        QVERIFY2(QDir(dir).entryList({QStringLiteral("*.part")}).isEmpty(), qPrintable(at));

        // The active id names a listed playlist whose login is stored.
        const auto active = readKey(secure, kActiveKey);
        if (active) {
            const auto named = std::find_if(list.begin(), list.end(), [&](const Playlist& p) {
                return p.localId == *active;
            });
            QVERIFY2(named != list.end(), qPrintable(at));
            QVERIFY2(await(store.readPlaylistCredentials(*active)).has_value(), qPrintable(at));
        }

        // The line keys sign in to the active playlist's line or to none.
        setLineServices(LineServices{nullptr, &store, {}});
        const auto server = readKey(secure, kServerKey);
        const auto user = readKey(secure, kUserKey);
        const auto password = readKey(secure, kPasswordKey);
        if (server && user && password) {
            LineSession session;
            const auto loaded = await(session.loadStoredServers(*server, *user, *password));
            if (!loaded.servers.isEmpty()) {
                QVERIFY2(active.has_value(), qPrintable(at));
                const auto credentials = await(store.readPlaylistCredentials(*active));
                QVERIFY2(credentials && credentials->username == *user, qPrintable(at));
                QCOMPARE(loaded.servers, credentials->serverUrls);
                QCOMPARE(loaded.password, credentials->password);
            }
        }

        // Line keys are never migrated into a playlist the user did not add.
        QVERIFY2(!await(store.migrateLegacyLine()).has_value(), qPrintable(at));
        setLineServices(LineServices{});
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        setSecureStoreSerialised(false);
        startDetached(changePlaylistsForEver(QString::fromLocal8Bit(argv[2])));
        return app.exec();
    }
    kvio::test::prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    PlaylistCrashTest test;
    const int status = QTest::qExec(&test, argc, argv);
    kvio::test::drainEventLoop();
    return status;
}

#include "test_playlist_crash.moc"
