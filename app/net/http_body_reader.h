#pragma once

#include "core/async_state.h"
#include "core/clock.h"

#include <QByteArrayView>
#include <QTcpSocket>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace kvio {

// What one read of a response body takes from its socket at most.
inline constexpr qint64 kBodyReadChunk = 256 * 1024;

// Reads the rest of a large response body on a thread of its own, so that
// the loop of the thread that asked for it never copies, unpacks or grows
// the body byte by byte. The socket is lent to that thread for the read and
// handed back to the asking thread before the read reports its end; the
// asking thread must not touch the socket, nor what the steps write to,
// until then.
class OffLoopBodyRead : public std::enable_shared_from_this<OffLoopBodyRead> {
public:
    // What the read does with the bytes, called on the reading thread.
    struct Steps {
        // Parses bytes; gives how many it used (fewer: the response ended).
        std::function<qsizetype(QByteArrayView)> feed;
        // The peer closed the connection.
        std::function<void()> feedEof;
        std::function<bool()> complete;
    };
    struct Outcome {
        bool extra = false;    // bytes came after the response
        bool timedOut = false; // the body time-out passed between bytes
        bool cancelled = false;
        std::exception_ptr error; // thrown by a step
    };

    // Whether the socket can be lent: it has no parent and lives on the calling thread.
    static bool canLend(const QTcpSocket* socket);
    // Starts the read; called on the thread the socket lives on.
    static std::shared_ptr<OffLoopBodyRead> start(QTcpSocket* socket, Steps steps, Millis bodyTimeout);

    // Ends the read soon; its outcome says cancelled. From the asking thread.
    void cancel();
    // Settled on the asking thread, once the socket is back there.
    const AsyncStatePtr<Outcome>& done() const { return m_done; }

    struct Job;

private:
    AsyncStatePtr<Outcome> m_done = makeAsyncState<Outcome>();
    std::atomic<bool> m_cancelled{false};
    // Touched on the reading thread only; none once the read has ended.
    Job* m_job = nullptr;
};

} // namespace kvio
