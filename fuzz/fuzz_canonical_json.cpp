// Any JSON text: its canonical form never crashes, and the canonical text read
// back gives the same canonical bytes (what the service signs must be stable).
#include "service/config_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = kvio::OrderedJson::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
        return 0;
    }
    std::string canonical;
    try {
        canonical = kvio::canonicalJson(parsed);
    } catch (const kvio::OrderedJson::exception&) {
        return 0;
    }
    const auto again = kvio::OrderedJson::parse(canonical, nullptr, false);
    if (again.is_discarded() || kvio::canonicalJson(again) != canonical) {
        std::abort();
    }
    return 0;
}
