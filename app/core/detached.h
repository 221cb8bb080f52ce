#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace kvio {

// Text of an error for a console line or a log: the message of our own error
// types (which print as their name and fields), of a std::exception, or a
// generic text.
QString errorText(const std::exception_ptr& error);

// Writes "Uncaught: " and the error's text, with secrets masked, as one console
// line. A filter set with setUncaughtFilter sees the masked text last.
void reportUncaught(const std::exception_ptr& error);
void setUncaughtFilter(std::function<QString(const QString&)> filter);

// Inside a catch block: one debug line, secrets masked, for a failure that
// changes nothing where it happens but should not vanish without a word.
void logDroppedFailure(const QString& what);

namespace detail {
QCoro::Task<> guardDetached(QCoro::Task<> task);
template <typename T> QCoro::Task<> discardValue(QCoro::Task<T> task) {
    co_await std::move(task);
}
template <typename T> QCoro::Task<> dropFailure(QCoro::Task<T> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Only work whose failure changes nothing is started quietly.
        logDroppedFailure(what);
    }
}
} // namespace detail

// Starts work that nobody awaits. A failure of the task is reported by
// reportUncaught instead of vanishing or ending the process.
inline void startDetached(QCoro::Task<> task) {
    detail::guardDetached(std::move(task));
}

template <typename T> void startDetached(QCoro::Task<T> task) {
    detail::guardDetached(detail::discardValue(std::move(task)));
}

// Starts work that nobody awaits and whose failure changes nothing: the
// failure is dropped without a console line, with one debug line saying what.
template <typename T> void startQuietly(QCoro::Task<T> task, QString what = QStringLiteral("Quiet work failed")) {
    detail::dropFailure(std::move(task), std::move(what));
}

} // namespace kvio
