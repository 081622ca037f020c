/*
 * Creates each shared socket once, on its first call, through a function-local static, and returns
 * that same pointer afterwards.
 */
#include "start/sockets.h"

namespace qv {

namespace {
QvSocket *make(const char *name)
{
    auto *s = new QvSocket;
    s->setObjectName(QString::fromLatin1(name));
    return s;
}
} // namespace

QvSocket *wskz1()
{
    static QvSocket *s = make("Wskz1");
    return s;
}

QvSocket *wckBusy()
{
    static QvSocket *s = make("WckBusy");
    return s;
}

} // namespace qv
