#include "catalog/catalog_failure_of.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_limits.h"
#include "net/http_errors.h"

#include <nlohmann/json.hpp>

namespace kvio {

CatalogFailure catalogFailureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFailure& failure) {
        return failure;
    } catch (const HttpTimeoutError&) {
        return CatalogFailure(QStringLiteral("timeout"));
    } catch (const HttpBodyTooLargeError&) {
        // The provider answered, with more than the program takes.
        return CatalogFailure(QStringLiteral("too_large"));
    } catch (const SocketError&) {
        // Host lookups, TLS, protocol and client failures all derive from it.
        return CatalogFailure(QStringLiteral("offline"));
    } catch (const CatalogFormatError&) {
        return CatalogFailure(QStringLiteral("format"));
    } catch (const CatalogTooLargeError&) {
        return CatalogFailure(QStringLiteral("too_large"));
    } catch (const nlohmann::json::exception&) {
        return CatalogFailure(QStringLiteral("format"));
    } catch (...) {
        return CatalogFailure(QStringLiteral("unknown"));
    }
}

} // namespace kvio
