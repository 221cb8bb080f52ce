#include "core/detached.h"

#include "core/debug_log.h"
#include "core/owner_gone.h"
#include "core/redactor.h"
#include "core/storage_errors.h"

#include <cstdio>
#include <stdexcept>

namespace kvio {

namespace {
std::function<QString(const QString&)>& uncaughtFilter() {
    static std::function<QString(const QString&)> filter;
    return filter;
}
} // namespace

QString errorText(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logDroppedFailure(const QString& what) {
    debugLog(QStringLiteral("%1: %2").arg(what, errorText(std::current_exception())));
}

void setUncaughtFilter(std::function<QString(const QString&)> filter) {
    uncaughtFilter() = std::move(filter);
}

namespace {
QString uncaughtLine(const std::exception_ptr& error) {
    // Error texts may carry stream addresses with a line's password.
    QString text = redactSecrets(errorText(error));
    if (uncaughtFilter()) {
        text = uncaughtFilter()(text);
    }
    bool storage = false;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const FileSystemError&) {
        storage = true;
    } catch (...) {
        // Any other failure is a fault of the program's own.
    }
    // A full or read-only disk is no fault of the program: the line says what failed.
    return (storage ? QStringLiteral("Storage: %1") : QStringLiteral("Uncaught: %1")).arg(text);
}
} // namespace

void reportUncaught(const std::exception_ptr& error) {
    const QByteArray line = (uncaughtLine(error) + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

namespace detail {
QCoro::Task<> guardDetached(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const OwnerGone&) {
        // Its object went away meanwhile, as at sign-out or exit: nothing failed.
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}
} // namespace detail

} // namespace kvio
