// Provider list answers and catalogue files: truncated, malformed and huge
// inputs must decode or fail cleanly, never crash.
#include "catalog/catalog_decoding.h"

#include <QJsonObject>

#include <cstddef>
#include <cstdint>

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
    }
    (void)kvio::parseSmallListFile(bytes);
    return 0;
}
