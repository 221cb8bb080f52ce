/*
 * Drives UpdateInstallController through an update, from download and checking to the hand-over to
 * the desktop. The controller tests build an UpdateWorld, which supplies the package server, the
 * free space and the opener, set what should go wrong before the start, then call startInstall and
 * let the event loop run until the phase or the failure flag changes. Results are read from
 * several sides: the controller's phase and message, the outcome logged under "apply", and what
 * the server and the opener recorded. One signer, made before the first test, is shared by the
 * worlds.
 */
#include "core/ui_texts.h"
#include "update/installer_bridge.h"
#include "update/update_install_controller.h"
#include "support/update_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

class TestUpdateInstallController : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

    // A controller that has not started is idle and so counts as settled too. A test must
    // therefore see the download running before it waits on this, or the wait ends at once.
    static bool settled(const UpdateInstallController& c) {
        return c.phase() != UpdatePhase::downloading && c.phase() != UpdatePhase::working;
    }

private slots:
    void initTestCase() { m_signer = std::make_unique<TestSigner>(); }

    // The package this build made (scripts/package; the test run makes it
    // first), served from loopback and fetched by the real downloader.
    void handsTheCheckedPackageToTheDesktop() {
        QFile built(QStringLiteral(KVIO_PACKAGE_FILE));
        QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
        UpdateWorld w(*m_signer);
        w.packages.package = built.readAll();
        UpdateInstallController c(w.manager.get(), w.decision(QStringLiteral("optional"),
                                                              QStringLiteral("/") + QFileInfo(built).fileName()));
        QList<UpdatePhase> phases;
        // Repeated signals within one phase collapse into one entry, so the list holds only
        // transitions and progress reports cannot disturb the exact comparison below.
        connect(&c, &UpdateInstallController::changed, this, [&] {
            if (phases.isEmpty() || phases.last() != c.phase()) {
                phases.append(c.phase());
            }
        });
        c.startInstall();
        c.startInstall(); // a second press while downloading is ignored
        // Sixty seconds replace the default five of QTRY_COMPARE, because a real package has to be
        // transferred and checked first.
        QTRY_COMPARE_WITH_TIMEOUT(c.phase(), UpdatePhase::handedOver, 60000);
        QCOMPARE(w.packages.requests().size(), 1);
        QCOMPARE(phases, (QList<UpdatePhase>{UpdatePhase::downloading, UpdatePhase::working, UpdatePhase::handedOver}));
        QCOMPARE(w.opener.opened.size(), 1);
        const QUrl opened = w.opener.opened.first();
        QVERIFY(opened.isLocalFile());
        QCOMPARE(opened.toLocalFile(), w.folder + QStringLiteral("/kestrivio-update-21.deb"));
        // Handed over as data: nothing made it executable.
        QVERIFY(!(QFile(opened.toLocalFile()).permissions() & QFileDevice::ExeOwner));
        // What the desktop's installer gets is the package, whole.
        QFile handed(opened.toLocalFile());
        QVERIFY(handed.open(QIODevice::ReadOnly));
        QVERIFY(handed.readAll() == w.packages.package);
        // Reading the Package field shows that the handed file parses as a Debian package. This
        // needs dpkg-deb on the machine; waitForFinished returns false if it cannot be started.
        QProcess info;
        info.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), opened.toLocalFile(), QStringLiteral("Package")});
        QVERIFY(info.waitForFinished(30000));
        QCOMPARE(info.readAllStandardOutput().trimmed(), QByteArray("kestrivio"));
        QCOMPARE(c.message(), translate(u"upd.finish"));
        QVERIFY(!c.messageIsError());
        QCOMPARE(w.lastOutcome("apply", "outcome"), QStringLiteral("handed_over"));
        QCOMPARE(w.lastOutcome("apply", "method"), QStringLiteral("appInstaller"));

        // Again after the hand-over: the verified file is reused without a transfer.
        c.startInstall();
        QTRY_COMPARE(c.phase(), UpdatePhase::handedOver);
        QCOMPARE(w.packages.requests().size(), 1);
        QCOMPARE(w.opener.opened.size(), 2);
    }

    void cancelLeavesThePartialForLater() {
        UpdateWorld w(*m_signer);
        w.packages.mode = UpdateDownloadServer::Mode::stall;
        UpdateInstallController c(w.manager.get(), w.decision());
        c.startInstall();
        // Bytes must have arrived before the cancel, otherwise there might be no partial file to
        // find afterwards.
        QTRY_VERIFY(c.received() > 0);
        c.cancel();
        // The cancel may finish later than the call returns, so the test waits for the phase
        // instead of reading it at once.
        QTRY_VERIFY(settled(c));
        QCOMPARE(c.phase(), UpdatePhase::idle);
        QCOMPARE(c.message(), translate(u"upd.cancelled"));
        QVERIFY(!c.messageIsError());
        QVERIFY(!c.failed());
        QCOMPARE(w.lastOutcome("apply", "outcome"), QStringLiteral("download_cancelled"));
        QVERIFY(QFile::exists(w.folder + QStringLiteral("/kestrivio-update-21.deb.part")));
        QVERIFY(w.opener.opened.isEmpty());
    }

    void checksumMismatchEmptiesTheFolder() {
        UpdateWorld w(*m_signer);
        UpdateDecision decision = w.decision();
        // Sixty-four hex digits are the length of a SHA-256 value, so the form is right and only
        // the comparison with the downloaded package fails.
        decision.sha256 = QString(64, QLatin1Char('0'));
        // A leftover of another version, 22, shows that a mismatch clears the whole folder and not
        // just the files of the current download.
        QFile old(w.folder + QStringLiteral("/kestrivio-update-22.deb.part"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        UpdateInstallController c(w.manager.get(), decision);
        c.startInstall();
        QTRY_VERIFY(c.failed());
        QCOMPARE(c.message(), translate(u"upd.checksum"));
        QVERIFY(c.messageIsError());
        QCOMPARE(w.lastOutcome("apply", "outcome"), QStringLiteral("checksum_mismatch"));
        QCOMPARE(QDir(w.folder).entryList(QDir::Files), QStringList());
        QVERIFY(w.opener.opened.isEmpty());
    }

    void failuresBecomeTexts_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("key");
        // The first two rows change only the path: the server answers normally, but neither an
        // .rpm nor a .sh file may reach the opener.
        QTest::newRow("other type") << int(UpdateDownloadServer::Mode::normal) << "/kestrivio.rpm"
                                    << "cannot_open_package" << "upd.no_installer";
        QTest::newRow("script") << int(UpdateDownloadServer::Mode::normal) << "/kestrivio.sh" << "cannot_open_package"
                                << "upd.no_installer";
        // The .deb path is an acceptable type, so the extra byte is the only cause of this
        // failure.
        QTest::newRow("too large") << int(UpdateDownloadServer::Mode::oneByteOver) << "/k.deb" << "download_too_large"
                                   << "upd.download_failed";
    }
    void failuresBecomeTexts() {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFETCH(QString, key);
        UpdateWorld w(*m_signer);
        w.packages.mode = UpdateDownloadServer::Mode(mode);
        UpdateInstallController c(w.manager.get(), w.decision(QStringLiteral("optional"), path));
        c.startInstall();
        QTRY_VERIFY(c.failed());
        QCOMPARE(c.phase(), UpdatePhase::idle);
        QCOMPARE(w.lastOutcome("apply", "outcome"), outcome);
        QCOMPARE(c.message(), translate(key));
        QVERIFY(w.opener.opened.isEmpty());
    }

    void noSpaceNamesTheSize_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("shown");
        // 52428800 / 1048576 is 50, shown without decimals; 5242880 gives 5 and keeps one decimal.
        QTest::newRow("50 MiB") << qint64(52428800) << "50 MB";
        QTest::newRow("5 MiB") << qint64(5242880) << "5.0 MB";
    }
    void noSpaceNamesTheSize() {
        QFETCH(qint64, size);
        QFETCH(QString, shown);
        UpdateWorld w(*m_signer);
        // 1024 bytes are fewer than either row's size, so the install has to stop before any
        // request is sent.
        w.bridge->free = 1024;
        UpdateDecision decision = w.decision();
        // Only the announced size is changed; no package that large is needed, since the space
        // check comes before the transfer.
        decision.size = size;
        UpdateInstallController c(w.manager.get(), decision);
        c.startInstall();
        QTRY_VERIFY(c.failed());
        QCOMPARE(c.message(), translate(u"upd.no_space", {{QStringLiteral("size"), shown}}));
        QCOMPARE(w.lastOutcome("apply", "outcome"), QStringLiteral("download_no_space"));
        QVERIFY(w.packages.requests().isEmpty());
    }

    void storePages() {
        UpdateWorld w(*m_signer);
        UpdateDecision decision = w.decision();
        decision.method = UpdateMethod::storeListing;
        decision.destination = QUrl(QStringLiteral("https://apps.microsoft.com/detail/kestrivio"));
        // The opener still records the address when it refuses, which is how the test sees that
        // the right page was tried.
        w.opener.accept = false;
        UpdateInstallController c(w.manager.get(), decision);
        c.startInstall();
        QTRY_VERIFY(c.failed());
        QCOMPARE(c.message(), translate(u"upd.no_store"));
        QVERIFY(c.messageIsError());
        QCOMPARE(w.opener.opened, QList<QUrl>{*decision.destination});
        // The same controller is used again: a refused page must leave it able to start once more.
        w.opener.accept = true;
        c.startInstall();
        QTRY_COMPARE(c.phase(), UpdatePhase::handedOver);
        QVERIFY(w.packages.requests().isEmpty());
    }

    void disposeCancelsTheDownload() {
        UpdateWorld w(*m_signer);
        w.packages.mode = UpdateDownloadServer::Mode::stall;
        UpdateInstallController c(w.manager.get(), w.decision());
        c.startInstall();
        QTRY_VERIFY(c.received() > 0);
        int changes = 0;
        // Connected only after the download is under way, so the count covers just what is emitted
        // from dispose() on.
        connect(&c, &UpdateInstallController::changed, this, [&changes] { ++changes; });
        c.dispose();
        // Waiting for the logged outcome proves that the cancel ran to its end; a count of 0 taken
        // earlier would say little.
        QTRY_COMPARE(w.lastOutcome("apply", "outcome"), QStringLiteral("download_cancelled"));
        // Disposed, it tells no one.
        QCOMPARE(changes, 0);
    }

    void formatsSizes() {
        QCOMPARE(formatUpdateSize(0), QStringLiteral("0.0 MB"));
        // One byte below 10 MiB still gets a decimal and rounds up to 10.0; at exactly 10 MiB the
        // decimal is dropped. The choice thus depends on the bytes and not on the rounded number.
        QCOMPARE(formatUpdateSize(10485759), QStringLiteral("10.0 MB"));
        QCOMPARE(formatUpdateSize(10485760), QStringLiteral("10 MB"));
        // An outcome without a text of its own falls back to the general failure text, which
        // carries the code.
        QCOMPARE(installOutcomeText(QStringLiteral("not_downloaded")),
                 translate(u"upd.failed", {{QStringLiteral("code"), QStringLiteral("not_downloaded")}}));
    }

};

KVIO_TEST_MAIN(TestUpdateInstallController)
#include "test_update_install_controller.moc"
