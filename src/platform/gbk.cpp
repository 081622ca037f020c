#include "platform/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace qv {

QByteArray toGbk(const QString &text)
{
    QStringEncoder enc("GBK");
    return enc.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder dec("GBK");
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
