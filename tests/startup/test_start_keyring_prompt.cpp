#include "core/detached.h"
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "core/settings_store.h"
#include "lines/playlist_records.h"
#include "lines/playlist_store.h"
#include "session/service_session.h"
#include "startup/app_services.h"
#include "startup/start_screen.h"
#include "startup/startup_services.h"
#include "support/app_session_hooks.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/playlist_world.h"
#include "support/service_session_world.h"
#include "support/start_root.h"
#include "support/test_env.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/app_root.h"
#include "ui_kit/toast.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The desktop's prompter as nobody answers it: it takes every prompt the
// keyring daemon begins and never shows or completes one.
class SilentPrompter : public QDBusVirtualObject {
public:
    int begun = 0;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("BeginPrompting")) {
            ++begun;
        }
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

QCoro::Task<Playlist> addLine(PlaylistStore* store, QString server) {
    const Playlist playlist = co_await store->upsertPlaylist(
        PlaylistWorld::line(server, QStringLiteral("alice"), QStringLiteral("s3cret")), QStringLiteral("Living room"), {});
    co_await store->setActivePlaylist(playlist.localId);
    co_return playlist;
}

// Awaits a task while the fake clock moves on, as time passes in the program.
template <typename T> std::optional<T> awaitWithClock(FakeClock& clock, QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    startDetached([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(std::move(task), result));
    for (int i = 0; i < 300 && !*result; ++i) {
        clock.advance(Millis(100));
        QTest::qWait(5); // a poll step: the loopback requests run on real time
    }
    return *result;
}

} // namespace

// A first run on a desktop whose keyring daemon has no keyring yet and whose
// password prompt nobody answers (tests/support/with-keyring-prompt.sh): the
// start and the sign-in never wait on the keyring.
class StartKeyringPromptTest : public QObject {
    Q_OBJECT

    SilentPrompter m_prompter;

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "needs the keyring prompt wrapper");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &m_prompter,
                                          QDBusConnection::SubPath));
    }

    void nothingStoredIsReadWithoutTheKeyring() {
        const QString dir = freshFolder(QStringLiteral("untouched"));
        SecureVault vault(dir, true);
        SecureStore store(vault);
        QCOMPARE(await(store.secureRead(QStringLiteral("kvio_api_device_id"))), std::nullopt);
        await(store.secureDelete(QStringLiteral("kvio_api_device_id")));
        QCOMPARE(vault.recordedKeyHome(), QString());
        QCOMPARE(m_prompter.begun, 0);
    }

    void startReachesSignInAndALineCanBeAdded() {
        startFreshLineRun();
        SettingsStore::instance().resetForTests();
        const QString dir = freshFolder(QStringLiteral("first-run"));
        SecureVault vault(dir, true);
        setPlatformSecureStorage(&vault);
        ScopedFakeClock clock;
        ServiceSessionWorld world;
        FakeProvider provider;
        provider.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
        ServiceSessionEnvironment env = world.environment(&vault, *clock, true);
        env.originGuard = testLineServices().guard;
        auto session = createServiceSession(std::move(env));
        StartupServices services = testSessionServices(*session);

        auto root = std::make_unique<AppRoot>(startRootScreens(services));
        root->resize(1280, 720);
        root->show();
        // The usual time of a start without a line: a few seconds on the clock.
        for (int i = 0; i < 100 && root->navigator()->topRoute()->name() == QStringLiteral("/"); ++i) {
            clock->advance(Millis(100));
            QTest::qWait(5); // a poll step: the loopback requests run on real time
        }
        QCOMPARE(root->navigator()->topRoute()->name(), QStringLiteral("/login"));
        // The keyring asked for a new keyring's password, and nobody answered.
        QTRY_VERIFY(m_prompter.begun > 0);
        QVERIFY(!QFile::exists(vault.vaultPath()));

        // The device was registered and a line is added all the same; both
        // are held until the key exists.
        const auto line = awaitWithClock(*clock, addLine(session->playlistStore(), provider.origin(0)));
        QVERIFY(line);
        const auto active = awaitWithClock(*clock, session->playlistStore()->loadActivePlaylist());
        QVERIFY(active && *active);
        QCOMPARE((*active)->localId, line->localId);
        QVERIFY(vault.holdsUnsavedSecrets());

        // The program ends with the prompt still open: what is held is saved
        // with a key file, and the next start finds it without asking.
        vault.saveHeldSecretsNow();
        QVERIFY(!vault.holdsUnsavedSecrets());
        QCOMPARE(vault.recordedKeyHome(), QStringLiteral("file"));
        SecureVault next(dir, true);
        QVERIFY(await(SecureStore(next).secureRead(QStringLiteral("kvio_playlist_cred_v1:") + line->localId)));
        const int begun = m_prompter.begun;
        await(SecureStore(next).secureWrite(QStringLiteral("later"), QStringLiteral("x")));
        QCOMPARE(m_prompter.begun, begun);

        root.reset();
        hideToast();
        flushEvents();
        services = {};
        session.reset();
        flushEvents();
        setPlatformSecureStorage(nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(StartKeyringPromptTest)
#include "test_start_keyring_prompt.moc"
