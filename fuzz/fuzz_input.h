#pragma once
// What the harnesses share: the input as one block and as the pieces that
// successive reads of a socket could deliver.
#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace qvfuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut into pieces of 1 to 97 bytes, the lengths taken from the
// input itself, so the fuzzer steers where reads end.
inline QList<QByteArray> pieces(const QByteArray &in)
{
    QList<QByteArray> out;
    qsizetype at = 0;
    qsizetype i = 0;
    while (at < in.size()) {
        const qsizetype len = 1 + static_cast<unsigned char>(in.at((i * 7) % in.size())) % 97;
        out << in.mid(at, len);
        at += len;
        ++i;
    }
    return out;
}

// The input once whole and once in pieces.
inline QList<QList<QByteArray>> deliveries(const QByteArray &in)
{
    return {{in}, pieces(in)};
}

} // namespace qvfuzz
