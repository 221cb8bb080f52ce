#pragma once

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTest>

#include <memory>
#include <optional>

namespace kvio::test {

// Points KESTRIVIO_HOME at a fresh folder for this test run, and keeps the
// real keyring out of tests that do not ask for it.
void prepareTestEnvironment();
// Runs what the last test left queued (resumptions of coroutines whose waits
// settled as its widgets went away, deferred deletes) before the process ends.
void drainEventLoop();
// A fresh, empty folder under the test run's home.
QString freshFolder(const QString& name);

namespace detail {
template <typename T> struct Result {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Result<void> {
    bool done = false;
    std::exception_ptr error;
};
template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, Result<T>* result, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            result->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        result->error = std::current_exception();
    }
    result->done = true;
    loop->quit();
}
} // namespace detail

// Runs a task to its end on a local event loop and gives its result, or
// throws its error.
template <typename T> T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    detail::Result<T> result;
    detail::runInto<T>(std::move(task), &result, &loop);
    if (!result.done) {
        loop.exec();
    }
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result.value);
    }
}

// The error text a task fails with, or an empty text when it succeeds.
template <typename T> QString failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The outcome of a task started with startTask, for a test that moves a fake
// clock and looks at when and how the task ended.
struct Unit {};
template <typename T> struct Outcome {
    bool done = false;
    qint64 at = -1;
    std::optional<T> value;
    QString error;
};

namespace detail {
qint64 elapsedNow();
template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value = co_await std::move(task);
    } catch (const std::exception& e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
    out->at = elapsedNow();
}
inline QCoro::Task<Unit> asUnit(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Unit{};
}
} // namespace detail

template <typename T> std::shared_ptr<Outcome<T>> startTask(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    detail::collect<T>(std::move(task), out);
    return out;
}
inline std::shared_ptr<Outcome<Unit>> startTask(QCoro::Task<> task) {
    return startTask<Unit>(detail::asUnit(std::move(task)));
}

} // namespace kvio::test

#define KVIO_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char** argv) {                                                                                  \
        kvio::test::prepareTestEnvironment();                                                                          \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject test;                                                                                               \
        const int status = QTest::qExec(&test, argc, argv);                                                            \
        kvio::test::drainEventLoop();                                                                                  \
        return status;                                                                                                 \
    }

// For tests that show widgets (offscreen): a QApplication in place of the core one.
#define KVIO_WIDGET_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char** argv) {                                                                                  \
        kvio::test::prepareTestEnvironment();                                                                          \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        const int status = QTest::qExec(&test, argc, argv);                                                            \
        kvio::test::drainEventLoop();                                                                                  \
        return status;                                                                                                 \
    }
