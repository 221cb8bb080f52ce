// Loading a large provider list: decode, normalise in slices, sort; beside a
// plain baseline of QVariantMaps decoded with QJsonDocument. Prints wall time
// of each step and the memory each row keeps.
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_items.h"
#include "catalog/catalog_sort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

#include <cstdio>
#include <malloc.h>

namespace {

QByteArray vodAnswer(int count) {
    QByteArray out = "[";
    out.reserve(count * 520);
    for (int i = 0; i < count; ++i) {
        out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"FR: Movie title number " +
               QByteArray::number(count - i) + " (20" + QByteArray::number(10 + i % 15) +
               ")\",\"stream_type\":\"movie\",\"stream_id\":" + QByteArray::number(100000 + i) +
               ",\"stream_icon\":\"http://img.example.test/posters/" + QByteArray::number(i) + ".jpg\",\"rating\":\"" +
               QByteArray::number(i % 10) + ".5\",\"rating_5based\":" + QByteArray::number((i % 10) / 2.0) +
               ",\"added\":\"" + QByteArray::number(1600000000 + i * 37) + "\",\"is_adult\":0,\"category_id\":\"" +
               QByteArray::number(i % 40) + "\",\"category_ids\":[" + QByteArray::number(i % 40) +
               "],\"container_extension\":\"mkv\",\"custom_sid\":null,\"direct_source\":\"\"}";
        if (i + 1 < count) {
            out += ',';
        }
    }
    out += "]";
    return out;
}

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double ms(QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("KESTRIVIO_HOME", QByteArray("/tmp/kestrivio-bench"));
    QCoreApplication app(argc, argv);
    const int count = 100000;
    const QByteArray bytes = vodAnswer(count);
    std::printf("get_vod_streams answer: %d items, %.1f MB\n", count, bytes.size() / 1e6);

    const size_t before = heapInUse();
    QElapsedTimer t;
    t.start();
    kvio::DecodedCatalog decoded = kvio::decodeCatalogBytes(bytes, {});
    const double decodeMs = ms(t);
    t.restart();
    kvio::RowVector items;
    items.reserve(count);
    double longestSlice = 0;
    for (int start = 0; start < count; start += 4000) {
        QElapsedTimer slice;
        slice.start();
        for (int i = start; i < std::min(count, start + 4000); ++i) {
            items.push_back(kvio::normaliseMovieItem(decoded.list->at(i).get()));
        }
        longestSlice = std::max(longestSlice, ms(slice));
    }
    const double normaliseMs = ms(t);
    auto itemList = std::make_shared<const kvio::RowVector>(items);
    t.restart();
    const QList<int> order = kvio::sortOrder(*itemList, kvio::CatalogSort::az);
    const double sortMs = ms(t);
    const size_t retained = heapInUse() - before;
    std::printf("rows:     decode %.0f ms, normalise %.0f ms (longest 4000-row slice %.1f ms), sort a-z %.0f ms\n",
                decodeMs, normaliseMs, longestSlice, sortMs);
    std::printf("rows:     retained %.0f bytes per item (raw rows and items)\n", double(retained) / count);

    const size_t baseBefore = heapInUse();
    t.restart();
    const QVariantList baseline = QJsonDocument::fromJson(bytes).array().toVariantList();
    const double baseDecodeMs = ms(t);
    const size_t baseRetained = heapInUse() - baseBefore;
    std::printf("baseline: decode %.0f ms, retained %.0f bytes per item (raw rows only)\n", baseDecodeMs,
                double(baseRetained) / count);
    std::printf("ratios:   decode %.2fx, memory %.2fx of the baseline\n", decodeMs / baseDecodeMs,
                double(retained) / double(baseRetained));
    return order.size() == count && baseline.size() == count ? 0 : 1;
}
