#include "net/http_body_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <limits>
#include <mutex>

namespace kvio {

namespace {

// Several bodies may be read at once: each gives the others a turn this often.
constexpr qint64 kSliceNs = 8'000'000;

// The one thread that reads large bodies, started at first use and ended
// with the application.
struct ReaderThread {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on the thread: where work is posted
};

std::mutex& readerMutex() {
    static std::mutex mutex;
    return mutex;
}

ReaderThread& readerState() {
    static ReaderThread state;
    return state;
}

void endReaderThread() {
    ReaderThread stopped;
    {
        std::lock_guard lock(readerMutex());
        stopped = std::exchange(readerState(), ReaderThread{});
    }
    if (stopped.thread) {
        stopped.thread->quit();
        stopped.thread->wait();
        // Its thread has ended: nothing else can touch it now.
        delete stopped.context;
        delete stopped.thread;
    }
}

QObject* readerContext() {
    std::lock_guard lock(readerMutex());
    ReaderThread& state = readerState();
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("kvio-body"));
        state.context = new QObject;
        state.context->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(endReaderThread);
    }
    return state.context;
}

// Where the reading thread hands results back to a thread: an object living there.
QObject* replyContext() {
    auto* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        return app;
    }
    thread_local std::unique_ptr<QObject> context(new QObject);
    return context.get();
}

} // namespace

// Lives on the reading thread while it reads.
struct OffLoopBodyRead::Job : QObject {
    std::shared_ptr<OffLoopBodyRead> read;
    QTcpSocket* socket = nullptr;
    Steps steps;
    QThread* origin = nullptr;
    QObject* replyTo = nullptr;
    QTimer* idle = nullptr; // made on the reading thread
    Outcome outcome;
    bool pumpPosted = false;

    void begin(Millis bodyTimeout) {
        idle = new QTimer(this);
        idle->setSingleShot(true);
        idle->setInterval(int(std::min<qint64>(bodyTimeout.count(), std::numeric_limits<int>::max())));
        connect(idle, &QTimer::timeout, this, [this] {
            outcome.timedOut = true;
            finish();
        });
        // Pumped from the thread's own turn, never inside the socket's signal:
        // a read that ends hands the socket back to its thread, which may close
        // it at once, while the socket's own code would still run on here after
        // the signal returned.
        connect(socket, &QIODevice::readyRead, this, [this] { pumpLater(); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { pumpLater(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] { pumpLater(); });
        pump();
    }

    void pump() {
        pumpPosted = false;
        if (!socket) {
            return;
        }
        idle->stop();
        QElapsedTimer working;
        working.start();
        try {
            for (;;) {
                if (read->m_cancelled.load()) {
                    outcome.cancelled = true;
                    return finish();
                }
                if (steps.complete()) {
                    return finish();
                }
                if (socket->bytesAvailable() == 0) {
                    if (socket->state() != QAbstractSocket::ConnectedState) {
                        steps.feedEof();
                        return finish();
                    }
                    idle->start();
                    return;
                }
                const QByteArray chunk = socket->read(kBodyReadChunk);
                if (steps.feed(chunk) < chunk.size()) {
                    outcome.extra = true;
                }
                if (working.nsecsElapsed() > kSliceNs) {
                    pumpLater();
                    return;
                }
            }
        } catch (...) {
            outcome.error = std::current_exception();
            finish();
        }
    }

    void pumpLater() {
        if (!pumpPosted) {
            pumpPosted = true;
            QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
        }
    }

    void finish() {
        if (!socket) {
            return;
        }
        idle->stop();
        disconnect(socket, nullptr, this, nullptr);
        socket->moveToThread(origin);
        socket = nullptr;
        read->m_job = nullptr;
        QMetaObject::invokeMethod(replyTo, [read = read, outcome = outcome] { read->m_done->setValue(outcome); },
                                  Qt::QueuedConnection);
        read.reset();
        deleteLater();
    }
};

bool OffLoopBodyRead::canLend(const QTcpSocket* socket) {
    return QCoreApplication::instance() && socket && !socket->parent() && socket->thread() == QThread::currentThread();
}

std::shared_ptr<OffLoopBodyRead> OffLoopBodyRead::start(QTcpSocket* socket, Steps steps, Millis bodyTimeout) {
    auto read = std::make_shared<OffLoopBodyRead>();
    QObject* context = readerContext();
    auto* job = new Job;
    job->read = read;
    job->socket = socket;
    job->steps = std::move(steps);
    job->origin = QThread::currentThread();
    job->replyTo = replyContext();
    job->moveToThread(context->thread());
    socket->moveToThread(context->thread());
    QMetaObject::invokeMethod(
        context,
        [job, bodyTimeout] {
            job->read->m_job = job;
            job->begin(bodyTimeout);
        },
        Qt::QueuedConnection);
    return read;
}

void OffLoopBodyRead::cancel() {
    m_cancelled.store(true);
    std::lock_guard lock(readerMutex());
    if (QObject* context = readerState().context) {
        QMetaObject::invokeMethod(
            context,
            [self = shared_from_this()] {
                if (self->m_job) {
                    self->m_job->pumpLater();
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace kvio
