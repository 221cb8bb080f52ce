/*
 * Picks the text for a failed refresh from the last failures of the three bulk lists: a single
 * "too_large" decides it, and a null repository gets the general text.
 */
#include "catalog/refresh_failure_text.h"

#include "catalog/catalog_repository.h"
#include "core/ui_texts.h"

namespace kvio {

QString refreshFailedText(const CatalogRepository* repository) {
    bool tooLarge = false;
    for (const char* action : {"get_live_streams", "get_vod_streams", "get_series"}) {
        const auto failure = repository ? repository->lastFailure(QString::fromLatin1(action)) : std::nullopt;
        tooLarge = tooLarge || (failure && failure->kind() == u"too_large");
    }
    return translate(tooLarge ? u"refresh.too_large" : u"refresh.failed");
}

} // namespace kvio
