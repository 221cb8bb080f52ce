#include "catalog/catalog_scope.h"

#include <atomic>

// Apart from the rest of the catalogue's scope, so that the decoding (and its
// fuzz target) needs nothing else for the lists' identity.
namespace kvio {

namespace {
std::atomic<qint64> g_listGeneration{0};
} // namespace

qint64 listGeneration() {
    return g_listGeneration.load();
}

void raiseListGeneration() {
    ++g_listGeneration;
}

ListSignature ListSignature::of(const RowList& list) {
    ListSignature s;
    s.generation = listGeneration();
    s.length = list ? list->size() : 0;
    if (s.length > 0) {
        s.first = list->first().get();
        s.last = list->last().get();
    }
    return s;
}

bool ListSignature::matches(const RowList& list) const {
    const ListSignature now = of(list);
    return generation == now.generation && length == now.length && first == now.first && last == now.last;
}

} // namespace kvio
