#include "core/detached.h"
#include "core/key_value_store.h"
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "core/settings_store.h"
#include "lines/line_keys.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "support/test_env.h"

#include "core/app_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace kvio;
using namespace kvio::test;
using namespace kvio::line_keys;

namespace {

constexpr char kChildFlag[] = "--change-playlists-for-ever";
// A setting and a secret that the child counts up; each value it reports as
// written must be read back after the kill, or a later one.
const QString kCountedSetting = QStringLiteral("seek_step");
const QString kCountedSecret = QStringLiteral("kill_loop_counter");

PlaylistCredentials lineNumber(int n) {
    PlaylistCredentials c;
    c.serverUrls = {QStringLiteral("http://line%1.test").arg(n)};
    c.username = QStringLiteral("user%1").arg(n);
    c.password = QStringLiteral("pw%1").arg(n);
    return c;
}

void tellParent(const char* what, int value) {
    std::printf("%s %d\n", what, value);
    std::fflush(stdout);
}

// The child: adds, activates and deletes playlists, changes a setting and
// writes a secret, on real files, until it is killed.
QCoro::Task<> changePlaylistsForEver(QString dir) {
    SecureVault vault(dir, false);
    const SecureStore secure(vault);
    PlaylistStore store{secure};
    SettingsStore& settings = SettingsStore::instance();
    co_await settings.loadSettings();
    int settingCount = settings.readSetting(kCountedSetting).toInt();
    int secretCount = (co_await secure.secureRead(kCountedSecret)).value_or(QStringLiteral("0")).toInt();
    tellParent("ready", 0);
    auto* random = QRandomGenerator::global();
    for (;;) {
        const int other = random->bounded(3);
        if (other == 0) {
            ++settingCount;
            co_await settings.writeSetting(kCountedSetting, settingCount);
            tellParent("setting", settingCount);
        } else if (other == 1) {
            ++secretCount;
            co_await secure.secureWrite(kCountedSecret, QString::number(secretCount));
            tellParent("secret", secretCount);
        }
        const QList<Playlist> list = co_await store.listPlaylists();
        const int roll = random->bounded(10);
        try {
            if (roll == 9) {
                const PlaylistCredentials line = lineNumber(random->bounded(6));
                co_await store.saveLoginAsPlaylist(std::nullopt, line.password, std::nullopt, line.serverUrls,
                                                   line.username);
            } else if (list.size() < 2 || roll < 4) {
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

constexpr char kStepFlag[] = "--kill-at-step";

// The vault, with the process killed just before its given write or delete:
// every state between two steps of one change is reached in turn.
class KillingStorage final : public SecureStorageBackend {
public:
    KillingStorage(SecureVault& vault, int killAt) : m_vault(vault), m_killAt(killAt) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_vault.read(key); }
    QCoro::Task<> write(QString key, QString value) override {
        step();
        return m_vault.write(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        step();
        return m_vault.remove(key);
    }
    QCoro::Task<QStringList> keys(QString prefix) override { return m_vault.keys(prefix); }

private:
    void step() {
        if (++m_steps == m_killAt) {
            ::raise(SIGKILL);
        }
    }
    SecureVault& m_vault;
    int m_killAt;
    int m_steps = 0;
};

// The changes that a kill can cut short, each over two stored lines, the first active.
const QStringList kSteppedChanges = {QStringLiteral("activate"), QStringLiteral("sign-in"),
                                     QStringLiteral("delete-active")};

QCoro::Task<> runSteppedChange(QString dir, QString change, int killAt) {
    SecureVault vault(dir, false);
    KillingStorage killing(vault, killAt);
    const SecureStore secure(killing);
    PlaylistStore store{secure};
    const QList<Playlist> list = co_await store.listPlaylists();
    if (change == QLatin1String("activate")) {
        co_await store.setActivePlaylist(list.at(1).localId, true);
    } else if (change == QLatin1String("sign-in")) {
        const PlaylistCredentials line = lineNumber(7);
        co_await store.saveLoginAsPlaylist(std::nullopt, line.password, std::nullopt, line.serverUrls, line.username);
    } else {
        co_await store.deletePlaylist(list.at(0).localId);
    }
    std::puts("done");
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

} // namespace

// Kills a process that changes playlists, a setting and a secret at random
// moments and loads what it left: every state a crash can leave must read as a
// consistent one, with no committed value gone back and no file damaged.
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
            // Killed while it changes things, however slowly it starts (a sanitizer build).
            QVERIFY(child.waitForReadyRead(10000));
            QByteArray told = child.readAllStandardOutput();
            if (rounds % 2 == 1 && (m_committedSetting == 0 || m_committedSecret == 0)) {
                // On a slow machine a short life may commit nothing: every other
                // round lives until it has committed a setting and a secret.
                while (!(told.contains("setting ") && told.contains("secret ")) && child.waitForReadyRead(10000)) {
                    told += child.readAllStandardOutput();
                }
            }
            QTest::qWait(random->bounded(120)); // the kill's moment: random real time is the point
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            noteCommitted(QString::fromLatin1(told + child.readAllStandardOutput()));
            checkWhatTheKillLeft(dir, rounds);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QVERIFY(rounds > 0);
        QVERIFY(m_committedSetting > 0 && m_committedSecret > 0);
    }

    // Each change killed before each of its writes in turn: a start after it
    // is on the committed line (the one before, or the new one once its
    // active id is written), and a line whose deletion was cut short is gone
    // for good once it is deleted again, its line keys and login with it.
    void aKillAtEveryStepOfAChangeLeavesTheCommittedLine_data() {
        QTest::addColumn<QString>("change");
        for (const QString& change : kSteppedChanges) {
            QTest::newRow(qPrintable(change)) << change;
        }
    }
    void aKillAtEveryStepOfAChangeLeavesTheCommittedLine() {
        QFETCH(QString, change);
        bool finished = false;
        for (int step = 1; !finished && step < 40; ++step) {
            const QString at = QStringLiteral("%1, killed before write %2").arg(change).arg(step);
            const QString dir = freshFolder(QStringLiteral("step-kill"));
            QString first;
            QString second;
            {
                SecureVault vault(dir, false);
                const SecureStore secure(vault);
                PlaylistStore store(secure);
                first = await(store.upsertPlaylist(lineNumber(1), QStringLiteral("One"), {})).localId;
                second = await(store.upsertPlaylist(lineNumber(2), QStringLiteral("Two"), {})).localId;
                await(store.setActivePlaylist(first, true));
                await(secure.secureWrite(kUserInfoKey, QStringLiteral("{\"password\":\"pw1\"}")));
            }
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QLatin1String(kStepFlag), dir, change, QString::number(step)});
            QVERIFY(child.waitForFinished(60000));
            finished = child.exitStatus() == QProcess::NormalExit;
            QCOMPARE(child.readAllStandardOutput() == "done\n", finished);

            SecureVault vault(dir, false);
            const SecureStore secure(vault);
            PlaylistStore store(secure);
            checkTheStartSettles(secure, store, at);
            if (QTest::currentTestFailed()) {
                return;
            }
            const auto active = await(store.loadActivePlaylist());
            const QString activeId = active ? active->localId : QString();
            if (change == QLatin1String("activate")) {
                QVERIFY2(activeId == first || (activeId == second && step > 1), qPrintable(at));
                QVERIFY2(!finished || activeId == second, qPrintable(at));
            } else if (change == QLatin1String("sign-in")) {
                QVERIFY2(activeId == first || (active && active->username == QLatin1String("user7")), qPrintable(at));
                QVERIFY2(!finished || active->username == QLatin1String("user7"), qPrintable(at));
            } else {
                QVERIFY2(activeId.isEmpty() || activeId == first, qPrintable(at));
                // Deleted again, whatever the first attempt left; then the other line too.
                await(store.deletePlaylist(first));
                await(store.deletePlaylist(second));
                for (const QString& key : {kServerKey, kUserKey, kPasswordKey, kUserInfoKey, kActiveKey}) {
                    QVERIFY2(!readKey(secure, key), qPrintable(at + u' ' + key));
                }
                PlaylistStore restarted(secure);
                checkTheStartSettles(secure, restarted, at);
                QVERIFY2(await(restarted.listPlaylists(true)).isEmpty(), qPrintable(at));
            }
        }
        QVERIFY2(finished, "the change never ran to its end");
    }

private:
    int m_committedSetting = 0;
    int m_committedSecret = 0;

    void noteCommitted(const QString& output) {
        for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u' ');
            if (parts.size() != 2 || parts[0] == QLatin1String("ready")) {
                continue;
            }
            int& committed = parts[0] == QLatin1String("setting") ? m_committedSetting : m_committedSecret;
            committed = std::max(committed, parts[1].toInt());
        }
    }

    // What a start makes of the stored lines: the active playlist, when it
    // holds its login, is the line the keys sign in to; without one no keys
    // are left; every login belongs to a listed playlist.
    static void checkTheStartSettles(const SecureStore& secure, PlaylistStore& store, const QString& at) {
        await(store.settleStoredLines());
        const QList<Playlist> list = await(store.listPlaylists(true));
        const auto active = await(store.loadActivePlaylist());
        const auto credentials = active ? await(store.readPlaylistCredentials(active->localId)) : std::nullopt;
        const auto server = readKey(secure, kServerKey);
        const auto user = readKey(secure, kUserKey);
        const auto password = readKey(secure, kPasswordKey);
        if (credentials) {
            QVERIFY2(server && user && password, qPrintable(at));
            LineSession session(LineServices{nullptr, &store, {}});
            const auto loaded = await(session.loadStoredServers(*server, *user, *password));
            QCOMPARE(loaded.servers, credentials->serverUrls);
            QCOMPARE(loaded.password, credentials->password);
        } else if (!active) {
            QVERIFY2(!server && !user && !password, qPrintable(at));
        }
        QSet<QString> listed;
        for (const Playlist& p : list) {
            listed.insert(PlaylistStore::credentialsKey(p.localId));
        }
        for (const QString& key : await(secure.secureKeys(PlaylistStore::credentialsKey(QString())))) {
            QVERIFY2(listed.contains(key), qPrintable(at + QStringLiteral(": orphan login")));
        }
        // Line keys are never migrated into a playlist the user did not add.
        QVERIFY2(!await(store.migrateLegacyLine()).has_value(), qPrintable(at));
    }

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

        checkTheStartSettles(secure, store, at);

        // No committed value went backwards, and the settings file was never
        // damaged (a damaged one would have been moved aside).
        const auto secret = readKey(secure, kCountedSecret);
        QVERIFY2(secret.value_or(QStringLiteral("0")).toInt() >= m_committedSecret, qPrintable(at));
        await(KeyValueStore::closeProcessStore());
        SettingsStore::instance().resetForTests();
        await(SettingsStore::instance().loadSettings());
        const int setting = SettingsStore::instance().readSetting(kCountedSetting).toInt();
        QVERIFY2(setting >= m_committedSetting, qPrintable(at));
        QVERIFY2(QDir(appDataDir()).entryList({QStringLiteral("preferences.json.*")}).isEmpty(), qPrintable(at));
    }
};

int main(int argc, char** argv) {
    if (argc == 5 && qstrcmp(argv[1], kStepFlag) == 0) {
        QCoreApplication app(argc, argv);
        // Started inside the loop, so that a change that never waits still ends it.
        QTimer::singleShot(0, &app, [argv] {
            startDetached(runSteppedChange(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                           QByteArray(argv[4]).toInt()));
        });
        return app.exec();
    }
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
