/*
 * Writes redacted debug lines and names exceptions without quoting their messages, by rethrowing
 * the stored pointer and catching by type. The pointer must hold an exception.
 */
#include "catalog/catalog_log.h"

#include "catalog/catalog_failure.h"
#include "core/redactor.h"

#include <QLoggingCategory>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace kvio {

Q_LOGGING_CATEGORY(catalogLog, "kvio.catalog")

namespace catalog_log {

void debugLine(const QString& text) {
    qCDebug(catalogLog).noquote() << redactSecrets(text);
}

QString typeNameOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        // If demangling fails, the raw name stands in. The demangled buffer comes from malloc,
        // hence free, which also accepts null.
        QString text = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
        std::free(name);
        return text.startsWith(QStringLiteral("kvio::")) ? text.mid(6) : text;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString safeErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFailure& failure) {
        // Only this type is allowed its own text; the other exceptions fall through to their type
        // name.
        return failure.toString();
    } catch (...) {
        return typeNameOf(error);
    }
}

} // namespace catalog_log
} // namespace kvio
