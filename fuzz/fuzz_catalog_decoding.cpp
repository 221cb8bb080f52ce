// Provider list answers and catalogue files: truncated, malformed and huge
// inputs must decode or fail cleanly, never crash.
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_limits.h"

#include <QJsonObject>

#include <cstddef>
#include <cstdint>

constexpr size_t kCompareBytes = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QSet<QString> leaveOut = {QStringLiteral("plot"), QStringLiteral("cast")};
    try {
        const kvio::DecodedCatalog decoded = kvio::decodeCatalogBytes(bytes, size % 2 ? leaveOut : QSet<QString>());
        if (decoded.list) {
            for (const auto& row : *decoded.list) {
                if (row) {
                    (void)row->toJson();
                }
            }
        }
    } catch (const kvio::CatalogFormatError&) {
    } catch (const kvio::CatalogTooLargeError&) {
    }
    // The fast path for strict JSON and the element-by-element reader agree.
    // Compared on small inputs only: that is where their differences show,
    // and comparing on every input made the target many times slower.
    if (size > kCompareBytes) {
        (void)kvio::parseSmallListFile(bytes);
        return 0;
    }
    const kvio::RowList fast = kvio::readJsonArrayTolerant(bytes, {});
    const kvio::RowList byElement = kvio::readJsonArrayByElement(bytes, {});
    if (bool(fast) != bool(byElement)) {
        __builtin_trap();
    }
    if (fast) {
        if (fast->size() != byElement->size()) {
            __builtin_trap();
        }
        for (qsizetype i = 0; i < fast->size(); ++i) {
            const auto& a = fast->at(i);
            const auto& b = byElement->at(i);
            if (bool(a) != bool(b) || (a && a->toJson() != b->toJson())) {
                __builtin_trap();
            }
        }
    }
    (void)kvio::parseSmallListFile(bytes);
    return 0;
}
