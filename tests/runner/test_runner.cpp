/*
 * Starts the real program as a process of its own and judges it from outside: by the marks it
 * writes to standard error, its exit code, its local socket and the files it leaves. Program
 * gathers the error output as it arrives, which needs the event loop, so the tests wait for marks
 * with QTRY macros that keep it running. A run gets its own runtime folder, where the socket lies,
 * and its own home; two programs given the same runtime folder meet at that socket. Most runs are
 * ended with SIGTERM and must then exit with 0.
 */
#include "support/program_env.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>

using namespace kvio::test;

namespace {

const QString kRunner = QStringLiteral(KVIO_RUNNER_PATH);

// One run of the program, offscreen, with its own runtime and home folders.
class Program {
public:
    Program(const QString& runtime, const QString& home, const QString& binary = kRunner) {
        process.setProcessEnvironment(programEnvironment(home, runtime));
        process.setProgram(binary);
        // Connected before start(), so the first output is gathered too. It arrives only while
        // events are processed.
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { output += process.readAllStandardError(); });
        process.start();
    }
    // A failed check returns from the test before it ends the program. The kill here keeps that
    // program from living on into the next test.
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // The line end is part of the match, so a longer mark with the same beginning does not count,
    // nor does one that has only half arrived.
    bool saw(const QByteArray& mark) const { return output.contains("kvio-mark " + mark + "\n"); }
    // Gives the exit code, -1 when the program has not ended in time and -2 when it crashed or was
    // killed by a signal. Call it once for a program: QProcess also reports failure when waiting
    // for one already known to have ended.
    int finish(int ms = 15000) {
        if (!process.waitForFinished(ms)) {
            return -1;
        }
        // Takes what is still buffered, so that saw() after finish() covers the whole output.
        output += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    // Only for a running program: the process id is 0 otherwise, and a signal to 0 goes to the
    // test's own process group.
    void terminate() { ::kill(pid_t(process.processId()), SIGTERM); }

    QProcess process;
    QByteArray output;
};

// Rights for the owner alone, so that no other user can enter the folder and reach the socket in
// it.
QString privateFolder(const QString& name) {
    const QString folder = freshFolder(name);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// Must match the name the program gives its socket; a change there has to be made here as well.
QString socketIn(const QString& runtime) {
    return runtime + QStringLiteral("/Kestrivio-Running-Kestrivio.sock");
}

// Speaks to the socket directly, so a test can send what a second program never would. A failed
// check returns only from this helper: the test is marked as failed but runs on to its next line.
void send(const QString& path, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(3000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(3000));
    socket.disconnectFromServer();
}

// Every file under a folder with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files are listed too, or a change to one would go unnoticed in the comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return files;
}

void setTreeWritable(const QString& folder, bool writable) {
    const auto rights = [writable](bool dir) {
        QFileDevice::Permissions p = QFileDevice::ReadOwner;
        if (dir) {
            // A folder without the execute right cannot be entered, and neither this walk nor the
            // program could then reach the files in it.
            p |= QFileDevice::ExeOwner;
        }
        if (writable) {
            p |= QFileDevice::WriteOwner;
        }
        return p;
    };
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile::setPermissions(path, rights(QFileInfo(path).isDir()));
    }
    QFile::setPermissions(folder, rights(true));
}

// Tries it out instead of asking for the rights, since root may write whatever they say. The file
// is removed again, so the folder's contents stay as they were.
bool canMakeFileIn(const QString& folder) {
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly)) {
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

} // namespace

class RunnerTest : public QObject {
    Q_OBJECT

private slots:
    void aSecondStartActivatesTheFirst() {
        const QString runtime = privateFolder(QStringLiteral("rt-two"));
        const QString home = freshFolder(QStringLiteral("home-two"));
        Program first(runtime, home);
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("first_frame"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("route /login"), 20000);
        // Only the owner can reach the socket.
        const auto permissions = QFileInfo(socketIn(runtime)).permissions();
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                 QFileDevice::WriteOther)));

        // The same runtime folder leads it to the first one's socket. It hands over and leaves
        // with 0, without ever drawing a frame.
        Program second(runtime, home);
        QCOMPARE(second.finish(), 0);
        QVERIFY(!second.saw("first_frame"));
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("activated"), 10000);

        first.terminate();
        QCOMPARE(first.finish(), 0);
    }

    void strangersMessagesAreIgnored_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("other word") << QByteArray("quit\n");
        // Begins with the real word but goes on, so the whole line must match, not just its start.
        QTest::newRow("prefix") << QByteArray("activate now\n");
        // No line end ever comes, so the program has to judge these 500 bytes without one.
        QTest::newRow("long") << QByteArray(500, 'a');
        QTest::newRow("empty line") << QByteArray("\n");
    }
    void strangersMessagesAreIgnored() {
        QFETCH(QByteArray, message);
        const QString runtime = privateFolder(QStringLiteral("rt-stranger"));
        Program first(runtime, freshFolder(QStringLiteral("home-stranger")));
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("first_frame"), 20000);
        send(socketIn(runtime), message);
        // The wait must come first: right after sending, the next check would pass simply because
        // nothing had been read yet.
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("ignored"), 10000);
        QVERIFY(!first.saw("activated"));
        // Still listening: the real message works afterwards.
        send(socketIn(runtime), "activate\n");
        QTRY_VERIFY_WITH_TIMEOUT(first.saw("activated"), 10000);
        first.terminate();
        QCOMPARE(first.finish(), 0);
    }

    void aReadOnlyHomeStartsSaysSoAndLosesNothing() {
        const QString runtime = privateFolder(QStringLiteral("rt-read-only"));
        const QString home = freshFolder(QStringLiteral("home-read-only"));
        {
            // A first run with full rights fills the home folder. The block ends that program
            // before the files are read for comparison.
            Program first(runtime, home);
            QTRY_VERIFY_WITH_TIMEOUT(first.saw("route /login"), 20000);
            first.terminate();
            QCOMPARE(first.finish(), 0);
        }
        const QMap<QString, QByteArray> before = filesUnder(home);
        QVERIFY(!before.isEmpty());

        // Read-only by its rights; where rights do not bind (running as root),
        // by a read-only mount of the folder over itself.
        setTreeWritable(home, false);
        bool mounted = false;
        // Set up before any mount, so it also runs when a check fails or the test is skipped. The
        // unmount comes first, because rights cannot be changed through a read-only mount.
        const auto restore = qScopeGuard([&] {
            if (mounted) {
                QProcess::execute(QStringLiteral("umount"), {home});
            }
            setTreeWritable(home, true);
        });
        if (canMakeFileIn(home + QStringLiteral("/data"))) {
            // Takes two steps: the folder is bound onto itself and then that mount is made
            // read-only. The flag is set after the first step, so the mount is undone even if the
            // second one fails.
            mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), home, home}) == 0;
            if (!mounted || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"),
                                                                        QStringLiteral("remount,bind,ro"), home}) != 0) {
                QSKIP("running as root makes chmod ineffective, and no read-only mount can be made here");
            }
            QVERIFY(!canMakeFileIn(home + QStringLiteral("/data")));
        }

        // Declared after the guard and so destroyed before it: the program is gone when the folder
        // is unmounted.
        Program second(runtime, home);
        QTRY_VERIFY_WITH_TIMEOUT(second.saw("route /login"), 20000);
        QVERIFY(second.saw("storage_read_only"));
        QVERIFY(second.output.contains("Storage: the data folder " + (home + QStringLiteral("/data")).toUtf8() +
                                       " cannot be written"));
        second.terminate();
        QCOMPARE(second.finish(), 0);
        // The same names with the same bytes: nothing was added, lost or changed by the run that
        // could not write.
        QCOMPARE(filesUnder(home), before);
    }

    // The build's layout (the library in "data" beside the program) and an
    // installed tree's (bin/kestrivio with lib/kestrivio/ beside bin/).
    void bothLayoutsStart_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("build tree") << false;
        QTest::newRow("installed tree") << true;
    }
    void bothLayoutsStart() {
        QFETCH(bool, installed);
        QString binary = kRunner;
        if (installed) {
            const QString prefix = freshFolder(QStringLiteral("prefix"));
            QVERIFY(QDir(prefix).mkpath(QStringLiteral("bin")));
            QVERIFY(QDir(prefix).mkpath(QStringLiteral("lib/kestrivio")));
            binary = prefix + QStringLiteral("/bin/kestrivio");
            // QFile::copy takes the rights along, so the copy can be run. The prefix has no data
            // folder beside the program, so a start shows that the library under lib was found.
            QVERIFY(QFile::copy(kRunner, binary));
            QVERIFY(QFile::copy(QFileInfo(kRunner).absolutePath() + QStringLiteral("/data/libkestrivio_app.so"),
                                prefix + QStringLiteral("/lib/kestrivio/libkestrivio_app.so")));
        }
        Program program(privateFolder(QStringLiteral("rt-layout")), freshFolder(QStringLiteral("home-layout")), binary);
        QTRY_VERIFY_WITH_TIMEOUT(program.saw("route /login"), 20000);
        program.terminate();
        QCOMPARE(program.finish(), 0);
    }

    void aMissingAppLibraryEndsWithOne_data() {
        QTest::addColumn<QByteArray>("library");
        // Empty bytes mean that the data folder is not made at all.
        QTest::newRow("no data folder") << QByteArray();
        QTest::newRow("not a library") << QByteArray("garbage");
    }
    void aMissingAppLibraryEndsWithOne() {
        QFETCH(QByteArray, library);
        const QString folder = freshFolder(QStringLiteral("lonely"));
        const QString binary = folder + QStringLiteral("/kestrivio");
        QVERIFY(QFile::copy(kRunner, binary));
        if (!library.isEmpty()) {
            QVERIFY(QDir(folder).mkpath(QStringLiteral("data")));
            // The file is closed at the end of this block, so its bytes are on disk before the
            // program looks for them.
            QFile file(folder + QStringLiteral("/data/libkestrivio_app.so"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(library);
        }
        Program alone(privateFolder(QStringLiteral("rt-lonely")), freshFolder(QStringLiteral("home-lonely")), binary);
        // An exit of its own accord: a crash while loading would give -2 here, and a hang -1.
        QCOMPARE(alone.finish(), 1);
        QVERIFY(!alone.saw("first_frame"));
    }
};

KVIO_TEST_MAIN(RunnerTest)
#include "test_runner.moc"
