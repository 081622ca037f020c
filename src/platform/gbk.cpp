#include "platform/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace qv {

namespace {

// GBK is ASCII below 0x80, so pure ASCII (most protocol messages: heads,
// accounts, counts, addresses) needs no converter. The converters are made
// once per thread and reset for every call: opening one costs far more than
// converting a short message.
bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QByteArray toGbk(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    thread_local QStringEncoder enc("GBK");
    enc.resetState();
    return enc.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder dec("GBK");
    dec.resetState();
    return dec.decode(bytes);
}

int gbkLength(const QString &text)
{
    return int(toGbk(text).size());
}

struct GbkStreamDecoder::Impl {
    QStringDecoder dec{"GBK"};
};

GbkStreamDecoder::GbkStreamDecoder() : d(new Impl) {}
GbkStreamDecoder::~GbkStreamDecoder() { delete d; }
QString GbkStreamDecoder::decode(const QByteArray &chunk) { return d->dec.decode(chunk); }
void GbkStreamDecoder::reset() { d->dec.resetState(); }

} // namespace qv
