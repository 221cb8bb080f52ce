/*
 * Runs the update downloader against a local server that can misbehave in chosen ways, and checks
 * the result, the requests received and the files left behind. makeRun prepares a Run with a
 * server, a folder and a decision that fits the package; a test then changes the server's mode,
 * the decision or the files and starts the download. What one attempt hands to the next is the
 * partial file on disk, which many tests write or inspect. Tests of time limits replace the clock,
 * so minutes pass without waiting.
 */
#include "update/update_downloader.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "support/update_download_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace kvio;
using namespace kvio::test;

namespace {

// Makes a pattern that repeats only every 251 bytes, starting 7, 138, 18. Since 251 divides no
// power of two, a block written at a wrong offset of that kind does not match the original: 16384
// bytes of shift, for example, leave a remainder of 69.
QByteArray packageBytes(qint64 size) {
    // The loop below sets each byte, so filling the array first would be wasted.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + 7) % 251);
    }
    return bytes;
}

// Creates the parent folder first, as QFile does not do so. The return type has to stay void,
// because QVERIFY leaves the function with a plain return when it fails.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
// normally.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateDownloader : public QObject {
    Q_OBJECT

    static constexpr qint64 kSize = 64 * 1024;
    // Shared by the tests as the reference for both served and stored bytes; tests only read it.
    QByteArray m_package = packageBytes(kSize);

    // Holds what one download needs and records its progress. The progress callback keeps a
    // pointer to the Run, so a Run must stay where it is, and alive, while a download started from
    // it is going on.
    struct Run {
        std::unique_ptr<UpdateDownloadServer> server;
        QString folder;
        UpdateDecision decision;
        CancelToken cancel;
        QList<std::pair<qint64, std::optional<qint64>>> progress;

        // Builds a new downloader for each call, so nothing remembered in an object can help a
        // second attempt: resuming has to work from the folder alone. The client factory keeps a
        // plain pointer to the server, which the Run owns.
        UpdateDownloader downloader() {
            UpdateDownloaderOptions options;
            options.folder = folder;
            UpdateDownloadServer* s = server.get();
            options.makeClient = [s] { return s->client(); };
            return UpdateDownloader(options);
        }
        // The name follows from the decision's version and destination, so a test that changes
        // either gets another path.
        QString partial() { return downloader().updateTargetFile(decision) + ".part"; }
        QString target() { return downloader().updateTargetFile(decision); }
        // Returns while the download is still running; the test then waits for done and can
        // meanwhile move the clock, cancel or look at the progress.
        std::shared_ptr<Outcome<QString>> start(QStringList hosts = UpdateDownloadServer::trustedHosts()) {
            return startTask(downloader().downloadUpdate(
                decision, cancel, [this](qint64 got, std::optional<qint64> total) { progress.append({got, total}); },
                hosts));
        }
        // Waits up to 10 s of real time while events are processed, then reduces the outcome to
        // one text: "ok", the error, or "still running" in place of a hang.
        QString download(QStringList hosts = UpdateDownloadServer::trustedHosts()) {
            auto out = start(hosts);
            if (!QTest::qWaitFor([&out] { return out->done; }, 10000)) {
                return QStringLiteral("still running");
            }
            return out->error.isEmpty() ? QStringLiteral("ok") : out->error;
        }
    };

    // Size, digest and version agree with the served package, so an unchanged Run succeeds. The
    // mixed-case extension in the default path shows that the stored name is lower-cased.
    Run makeRun(const QString& path = QStringLiteral("/pkg/kestrivio_21.DeB")) {
        Run run;
        run.server = std::make_unique<UpdateDownloadServer>(m_package);
        run.folder = freshFolder(QStringLiteral("updates"));
        run.decision.decision = QStringLiteral("optional");
        run.decision.method = UpdateMethod::appInstaller;
        run.decision.versionCode = 21;
        run.decision.destination = QUrl(run.server->url(path));
        run.decision.sha256 = UpdateDownloadServer::sha256Of(m_package);
        run.decision.size = kSize;
        return run;
    }

private slots:
    void downloadsIntoAPrivateFolder() {
        Run run = makeRun();
        // Adds one more level, which the downloader has to create itself with its own permissions.
        run.folder += QStringLiteral("/updates");
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(QFileInfo(run.target()).fileName(), QStringLiteral("kestrivio-update-21.deb"));
        QCOMPARE(readFile(run.target()), m_package);
        QVERIFY(!QFile::exists(run.partial()));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(run.folder).constData(), &info), 0);
        // The mask leaves only the permission bits: full access for the owner and none for group
        // and others.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(run.progress.last(), (std::pair<qint64, std::optional<qint64>>{kSize, kSize}));
        QCOMPARE(run.server->requests().first().headers.value("Range"), std::nullopt);
        // Without compression on the way, lengths and range offsets count the bytes of the package
        // itself.
        QCOMPARE(run.server->requests().first().headers.value("Accept-Encoding"), QByteArray("identity"));
        // The digest is compared regardless of case, but the size has to match exactly: one byte
        // more is refused.
        QVERIFY(verifyPackageFile(run.target(), run.decision.sha256->toUpper(), kSize));
        QVERIFY(!verifyPackageFile(run.target(), *run.decision.sha256, kSize + 1));

        // A target that still matches is handed back without a request.
        run.progress.clear();
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(run.server->requests().size(), 1);
        // Even without a transfer one report of the full size is sent, so a progress display still
        // reaches its end.
        QCOMPARE(run.progress, (QList<std::pair<qint64, std::optional<qint64>>>{{kSize, kSize}}));
    }

    // The mode travels as an int, which QVariant can hold without registering the enum.
    void resumesFromThePartialFile_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("appended");
        QTest::newRow("206 appends") << int(UpdateDownloadServer::Mode::normal) << "ok" << true;
        QTest::newRow("200 rewrites") << int(UpdateDownloadServer::Mode::ignoreRange) << "ok" << false;
        QTest::newRow("206 elsewhere") << int(UpdateDownloadServer::Mode::wrongOffset)
                                       << "UpdateDownloadException(http_206)" << false;
    }
    // Leaves the first quarter, 16384 bytes, as the partial file, so the request must ask for
    // "bytes=16384-". A 206 continues the file and a 200 replaces it. A 206 that starts elsewhere
    // is an error, since appending it would put bytes in the wrong place.
    void resumesFromThePartialFile() {
        QFETCH(int, mode);
        QFETCH(QString, result);
        QFETCH(bool, appended);
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode(mode);
        const qint64 offset = kSize / 4;
        writeFile(run.partial(), m_package.left(offset));
        QCOMPARE(run.download(), result);
        QCOMPARE(run.server->requests().first().headers.value("Range"), "bytes=" + QByteArray::number(offset) + "-");
        if (result == u"ok") {
            QCOMPARE(readFile(run.target()), m_package);
            if (appended) {
                // Progress counts the bytes already on disk, so the first report after an append
                // lies above the offset.
                QVERIFY(run.progress.first().first > offset);
            }
        } else {
            // The partial file stays for the next attempt.
            QCOMPARE(readFile(run.partial()), m_package.left(offset));
        }
    }

    // With 65536 of 65536 bytes present there is no range left to ask for, so the file is fetched
    // again from the start in a single request.
    void partialAsLongAsThePackageStartsOver() {
        Run run = makeRun();
        writeFile(run.partial(), m_package);
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(run.server->requests().size(), 1);
        QCOMPARE(run.server->requests().first().headers.value("Range"), std::nullopt);
    }

    void whole416PartialWithoutSizeStartsOverOnce() {
        // Without a size nothing tells that the partial file is already whole:
        // the 416 to its range drops it and the attempt goes on from 0.
        Run run = makeRun();
        run.decision.size.reset();
        writeFile(run.partial(), m_package);
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(run.server->requests().size(), 2);
        QVERIFY(run.server->requests().at(0).headers.contains("Range"));
        QVERIFY(!run.server->requests().at(1).headers.contains("Range"));
        QCOMPARE(readFile(run.target()), m_package);

        // A known size and a server that answers every range with 416: asked again without one.
        Run always = makeRun();
        always.server->mode = UpdateDownloadServer::Mode::alwaysRange416;
        // Shorter than the known size, so the first request does carry a range and runs into the
        // 416.
        writeFile(always.partial(), m_package.left(100));
        QCOMPARE(always.download(), QStringLiteral("ok")); // the second request carries no range
        QCOMPARE(always.server->requests().size(), 2);
    }

    // Three redirects are followed and the fourth is refused. Each hop has to meet the same rules
    // as the first address: https and a listed host.
    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("lastLocation");
        QTest::addColumn<QString>("result");
        QTest::newRow("three trusted") << 3 << "" << "ok";
        QTest::newRow("four") << 4 << "" << "UpdateDownloadException(too_many_redirects)";
        QTest::newRow("to http") << 1 << "http://cdn.kestrivio.app/x" << "UpdateDownloadException(untrusted_redirect)";
        QTest::newRow("to untrusted") << 1 << "https://other.example/x" << "UpdateDownloadException(untrusted_redirect)";
    }
    void redirects() {
        QFETCH(int, hops);
        QFETCH(QString, lastLocation);
        QFETCH(QString, result);
        Run run = makeRun(QStringLiteral("/r0"));
        const QStringList hosts{"cdn.kestrivio.app", "mirror.kestrivio.app", "dl.kestrivio.app"};
        // Builds a chain from "/r0" in which each hop names another host. With 3 hops, "/r0" leads
        // to "/r1", that to "/r2" and that to "/pkg.deb"; a lastLocation replaces only the final
        // target.
        for (int i = 0; i < hops; ++i) {
            const QString next = i + 1 == hops && !lastLocation.isEmpty()
                                     ? lastLocation
                                     : (i + 1 == hops ? run.server->url(QStringLiteral("/pkg.deb"), hosts[i % 3])
                                                      : run.server->url(QStringLiteral("/r%1").arg(i + 1), hosts[i % 3]));
            run.server->redirects.insert(QStringLiteral("/r%1").arg(i).toLatin1(), next.toLatin1());
        }
        auto out = run.start();
        QVERIFY(QTest::qWaitFor([&out] { return out->done; }, 10000));
        QCOMPARE(out->error.isEmpty() ? QStringLiteral("ok") : out->error, result);
        if (result == u"ok") {
            // The extension comes from the address that served the package, not from "/r0".
            QCOMPARE(QFileInfo(*out->value).fileName(), QStringLiteral("kestrivio-update-21.deb"));
            QCOMPARE(readFile(*out->value), m_package);
            QVERIFY(!QFile::exists(run.partial()));
            // A later attempt finds it whatever its name.
            QCOMPARE(run.download(), QStringLiteral("ok"));
            // One request for each hop and one for the package, 4 with three hops. The second
            // download added none.
            QCOMPARE(run.server->requests().size(), hops + 1);
        }
    }

    // The server closes the connection it kept after a redirect as the next
    // request arrives on it: that request goes again on a new connection.
    void keptConnectionClosedAfterARedirectIsRetriedOnce() {
        Run run = makeRun(QStringLiteral("/r0"));
        run.server->mode = UpdateDownloadServer::Mode::closeAfterRedirect;
        run.server->redirects.insert("/r0", run.server->url(QStringLiteral("/pkg/kestrivio.deb")).toLatin1());
        QCOMPARE(run.download(), QStringLiteral("ok"));
        const QList<ReceivedRequest>& requests = run.server->requests();
        // First the redirect, then the package request that is cut off on the kept connection,
        // then the same request on a new one.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).connection, requests.at(0).connection);
        QVERIFY(requests.at(2).connection != requests.at(1).connection);
        QCOMPARE(readFile(run.folder + QStringLiteral("/kestrivio-update-21.deb")), m_package);
    }

    // A length the decision did not promise is refused at the head, before
    // a byte is written: over the size, over the ceiling without a size, or
    // over the free space.
    void contentLengthIsRefusedAtTheHead_data() {
        // A free value of -1 stands for the real free space, with a server that announces a huge
        // length. Any other value is reported as the free space, with a normal server.
        QTest::addColumn<bool>("sized");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("result");
        QTest::newRow("10 GB, no size") << false << qint64(-1) << "UpdateDownloadException(too_large)";
        QTest::newRow("10 GB over the size") << true << qint64(-1) << "UpdateDownloadException(too_large)";
        // The free space equals the margin that must remain, so not even the smallest package
        // would fit.
        QTest::newRow("no size, disk too small")
            << false << qint64(UpdateDownloader::kSpaceMargin) << "UpdateDownloadException(no_space)";
    }
    void contentLengthIsRefusedAtTheHead() {
        QFETCH(bool, sized);
        QFETCH(qint64, free);
        QFETCH(QString, result);
        Run run = makeRun();
        run.server->mode = free < 0 ? UpdateDownloadServer::Mode::hugeLength : UpdateDownloadServer::Mode::normal;
        if (!sized) {
            run.decision.size.reset();
        }
        // Put together by hand, because Run::downloader offers no way to set freeSpace.
        UpdateDownloaderOptions options;
        options.folder = run.folder;
        UpdateDownloadServer* server = run.server.get();
        options.makeClient = [server] { return server->client(); };
        if (free >= 0) {
            options.freeSpace = [free](const QString&) { return std::optional<qint64>(free); };
        }
        auto out = startTask(UpdateDownloader(options).downloadUpdate(run.decision, {}, {}, UpdateDownloadServer::trustedHosts()));
        QVERIFY(QTest::qWaitFor([&out] { return out->done; }, 10000));
        QCOMPARE(out->error, result);
        // QFileInfo gives 0 for a missing file too, so the partial file may be absent or empty.
        QCOMPARE(QFileInfo(run.partial()).size(), 0);
        QVERIFY(!QFile::exists(run.target()));
    }

    // The length is right and only the digest differs. The partial file has to go as well: a later
    // attempt would otherwise build on bytes already known to be wrong.
    void wrongChecksumLeavesNoFile() {
        Run run = makeRun();
        run.decision.sha256 = UpdateDownloadServer::sha256Of("something else");
        QCOMPARE(run.download(), QStringLiteral("UpdateDownloadException(checksum_mismatch)"));
        QVERIFY(QDir(run.folder).entryList(QDir::Files).isEmpty());
    }

    // A folder that does not exist gives no value, which callers can tell apart from a full disk
    // reporting 0.
    void freeSpaceIsKnownOnThisSystem() {
        const auto free = folderFreeSpace(freshFolder(QStringLiteral("free")));
        QVERIFY(free.has_value());
        QVERIFY(*free > 0);
        QCOMPARE(folderFreeSpace(QStringLiteral("/no/such/folder")), std::nullopt);
    }

    // An unlisted host and plain http give the same error, and both are caught before a request
    // goes out.
    void refusesUntrustedDestinations() {
        Run run = makeRun();
        QCOMPARE(run.download({QStringLiteral("example.org")}), QStringLiteral("UpdateDownloadException(untrusted_destination)"));
        run.decision.destination = QUrl(QStringLiteral("http://dl.kestrivio.app/a.deb"));
        QCOMPARE(run.download(), QStringLiteral("UpdateDownloadException(untrusted_destination)"));
        QVERIFY(run.server->requests().isEmpty());
    }

    // The surplus byte must not reach the disk: the partial file stays within the size, and no
    // target appears.
    void bodyOverTheSizeFails() {
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode::oneByteOver;
        QCOMPARE(run.download(), QStringLiteral("UpdateDownloadException(too_large)"));
        QVERIFY(QFileInfo(run.partial()).size() <= kSize);
        QVERIFY(!QFile::exists(run.target()));
    }

    // The idle limit lies between 29 s and 31 s without data. A timeout keeps what has arrived, so
    // the next attempt asks for "bytes=32768-".
    void stallTimesOutAndRetryResumes() {
        ScopedFakeClock clock;
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode::stall;
        auto out = run.start();
        // The clock may move only once the half has arrived; otherwise the silence would be
        // measured from an earlier moment.
        QTRY_VERIFY(!run.progress.isEmpty() && run.progress.last().first == kSize / 2);
        clock->advance(Millis(29000));
        // Lets a timeout that came too early show itself before the check.
        flushEvents();
        QVERIFY(!out->done);
        clock->advance(Millis(2000));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("UpdateDownloadException(timeout)"));
        QCOMPARE(QFileInfo(run.partial()).size(), kSize / 2);

        run.server->mode = UpdateDownloadServer::Mode::normal;
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(run.server->requests().last().headers.value("Range"), "bytes=" + QByteArray::number(kSize / 2) + "-");
        QCOMPARE(readFile(run.target()), m_package);
    }

    // The deadline of 1200 s is reached after 60 steps of 20 s. The package has 64 chunks of 1024
    // bytes, so it is still incomplete by then, and the loop's 64 rounds leave a few to spare.
    void tricklePastTheDeadlineFails() {
        ScopedFakeClock clock;
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode::trickle;
        auto out = run.start();
        QTRY_VERIFY(!run.progress.isEmpty());
        // A chunk every 20 s stays within the idle limit; the 20 min deadline ends it.
        for (int i = 0; i < 64 && !out->done; ++i) {
            clock->advance(Millis(20000));
            // Waits for the next chunk before time moves again, so that the idle limit starts
            // afresh. One chunk came before the loop, hence round 0 expects 2 * 1024 bytes.
            QTRY_VERIFY(out->done || run.progress.last().first >= qint64(1024) * (i + 2));
        }
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("UpdateDownloadException(deadline)"));
        QVERIFY(QFileInfo(run.partial()).size() < kSize);
    }

    // The mode is not reset: the second call meets the same server, resumes at half and completes.
    void abortThenResume() {
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode::abortHalf;
        QCOMPARE(run.download(), QStringLiteral("UpdateDownloadException(network)"));
        QCOMPARE(readFile(run.partial()), m_package.left(kSize / 2));
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(run.server->requests().last().headers.value("Range"), "bytes=" + QByteArray::number(kSize / 2) + "-");
        QCOMPARE(readFile(run.target()), m_package);
    }

    // Cancelling also ends the connection, which alone would look like a network error. The
    // outcome must name the cancellation, so that callers can tell the user's choice from a
    // failure.
    void cancelWinsOverTheClosedConnection() {
        Run run = makeRun();
        run.server->mode = UpdateDownloadServer::Mode::stall;
        auto out = run.start();
        QTRY_VERIFY(!run.progress.isEmpty());
        run.cancel.cancel();
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("UpdateDownloadException(cancelled)"));

        // A token cancelled beforehand stops the download before any request.
        Run early = makeRun();
        early.cancel.cancel();
        QCOMPARE(early.download(), QStringLiteral("UpdateDownloadException(cancelled)"));
        QVERIFY(early.server->requests().isEmpty());
    }

    // Free space equal to the margin is too little, because the 65536 bytes of the package have to
    // fit on top of it.
    void freeSpaceRule() {
        Run run = makeRun();
        UpdateDownloaderOptions options;
        options.folder = run.folder;
        options.freeSpace = [](const QString&) { return std::optional<qint64>(UpdateDownloader::kSpaceMargin); };
        UpdateDownloadServer* server = run.server.get();
        options.makeClient = [server] { return server->client(); };
        auto out = startTask(UpdateDownloader(options).downloadUpdate(run.decision, {}, {}, UpdateDownloadServer::trustedHosts()));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("UpdateDownloadException(no_space)"));
    }

    // The extension is what follows the last dot, or the last path segment if there is no dot, in
    // lower case and with letters only: "deb2-x" becomes "debx". If no letter is left, as with
    // "123", "msix" is used.
    void packageExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("mixed case") << "/a/Kestrivio.DeB" << "deb";
        QTest::newRow("digits and punctuation") << "/a/kestrivio.deb2-x" << "debx";
        QTest::newRow("no dot") << "/download" << "download";
        QTest::newRow("nothing left") << "/a.123" << "msix";
    }
    void packageExtension() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(updatePackageExtension(QUrl(QStringLiteral("https://x.test") + path)), extension);
    }

    // Given 20, cleaning removes versions up to 20 and names whose version is not a number,
    // partial files included. Version 21 and files with another prefix stay. Without a version,
    // each file with the prefix goes.
    void cleanupKeepsNewerVersionsOnly() {
        const QString folder = freshFolder(QStringLiteral("clean"));
        const QStringList names{"kestrivio-update-19.deb", "kestrivio-update-20.deb", "kestrivio-update-20.deb.part",
                                "kestrivio-update-next.deb", "kestrivio-update-21.deb", "kestrivio-update-21.deb.part",
                                "other.deb"};
        for (const QString& name : names) {
            writeFile(folder + "/" + name, "x");
        }
        // A folder whose name fits the pattern has to survive, as only files are removed.
        QDir().mkpath(folder + "/kestrivio-update-1");
        UpdateDownloaderOptions options;
        options.folder = folder;
        UpdateDownloader(options).cleanUpdateFiles(20);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"kestrivio-update-21.deb", "kestrivio-update-21.deb.part", "other.deb"}));
        UpdateDownloader(options).cleanUpdateFiles(std::nullopt);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList{"other.deb"});
        QVERIFY(QFileInfo(folder + "/kestrivio-update-1").isDir());
        // A folder that was never created is a normal state, and cleaning it must simply return.
        options.folder = folder + "/missing";
        UpdateDownloader(options).cleanUpdateFiles(20);
    }

    // Places a link where the partial file belongs. Opening it for writing would follow it and
    // change the file outside, so the download has to replace the link with a file of its own; the
    // outside file must still read "keep".
    void linkInPlaceOfThePartialIsNotFollowed() {
        Run run = makeRun();
        const QString outside = freshFolder(QStringLiteral("outside")) + "/victim";
        writeFile(outside, "keep");
        QDir().mkpath(run.folder);
        QVERIFY(QFile::link(outside, run.partial()));
        QCOMPARE(run.download(), QStringLiteral("ok"));
        QCOMPARE(readFile(outside), QByteArray("keep"));
        QCOMPARE(readFile(run.target()), m_package);
    }
};

KVIO_TEST_MAIN(TestUpdateDownloader)
#include "test_update_downloader.moc"
