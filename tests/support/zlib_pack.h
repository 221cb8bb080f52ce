#pragma once

// Bytes packed the way a server sends a compressed answer.

#include <QByteArray>
#include <QByteArrayView>
#include <QRandomGenerator>

#include <zlib.h>

namespace kvio::test {

// windowBits 15 + 16 makes a gzip member, 15 a zlib stream.
inline QByteArray zlibPacked(QByteArrayView data, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

inline QByteArray gzipped(QByteArrayView data) {
    return zlibPacked(data, 15 + 16);
}

// zlib-wrapped, as "Content-Encoding: deflate" is sent.
inline QByteArray deflated(QByteArrayView data) {
    return zlibPacked(data, 15);
}

// Hex digits from a fixed seed: they pack to about half, so a body of a few
// megabytes stays large once encoded, and a byte lost or out of order shows.
inline QByteArray hexNoise(qsizetype size, quint32 seed = 7) {
    QRandomGenerator random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        c = "0123456789abcdef"[random.bounded(16)];
    }
    return out;
}

} // namespace kvio::test
