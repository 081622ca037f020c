#pragma once
// The wire, the files and every byte length of the system are in GBK.
#include <QByteArray>
#include <QString>

namespace qv {

QByteArray toGbk(const QString &text);
QString fromGbk(const QByteArray &bytes);
// Byte length in GBK: a double-byte character counts 2.
int gbkLength(const QString &text);

// Decoder that keeps a double-byte character split across reads.
class GbkStreamDecoder {
public:
    GbkStreamDecoder();
    ~GbkStreamDecoder();
    QString decode(const QByteArray &chunk);
    void reset();
private:
    struct Impl;
    Impl *d;
};

} // namespace qv
