// Greeting cards: a card file (as a peer's card ends up in kdat1 and as
// the viewer opens any file) and a card payload from a chat message, and
// the picture path they carry, which must never lead outside "pic".
//
// The harness makes an installation folder with pictures inside "pic" and
// traps for pictures outside it: one beside "pic", one in a folder next to
// the installation and a link inside "pic" that points out of it. A path
// that resolves to any of them is a fault.
#include "cards/card.h"
#include "cards/pictures.h"
#include "fuzz_input.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QString g_picRoot;   // canonical "pic" folder of the harness's installation

void touch(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        __builtin_trap();
    f.write("BM");
}

void makeInstallation()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        __builtin_trap();
    const QDir top(dir.path());
    const QString inst = top.filePath(QStringLiteral("inst"));
    QDir(inst).mkpath(QStringLiteral("pic/ka"));
    top.mkpath(QStringLiteral("elsewhere"));
    touch(inst + QStringLiteral("/pic/ka/ka01.bmp"));
    touch(inst + QStringLiteral("/pic/ka/ka02.bmp"));
    touch(inst + QStringLiteral("/pic/face.png"));
    touch(inst + QStringLiteral("/outside.bmp"));
    touch(top.filePath(QStringLiteral("elsewhere/far.bmp")));
    QFile::link(inst + QStringLiteral("/outside.bmp"), inst + QStringLiteral("/pic/ka/up.bmp"));
    QFile::link(top.filePath(QStringLiteral("elsewhere")), inst + QStringLiteral("/pic/away"));
    qv::setInstallFolder(inst);
    g_picRoot = QFileInfo(inst + QStringLiteral("/pic")).canonicalFilePath();
    if (g_picRoot.isEmpty() || qv::cards::picturePath(QStringLiteral("pic\\ka\\ka01.bmp")).isEmpty())
        __builtin_trap();   // the harness's own pictures must be found
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    makeInstallation();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    const qv::cards::CardFile file = qv::cards::parseCardFile(in);
    qv::cards::Card card;
    qv::cards::parsePayload(qv::fromGbk(in), &card);
    for (const QString &path : {file.card.picture, card.picture}) {
        const QString full = qv::cards::picturePath(path);
        if (full.isEmpty())
            continue;
        if (!qv::cards::pictureSuffixAllowed(full))
            __builtin_trap();   // a file that is no picture was let through
        const QString real = QFileInfo(full).canonicalFilePath();
        if (real.isEmpty() || !real.startsWith(g_picRoot + QLatin1Char('/')))
            __builtin_trap();   // a picture outside "pic" was let through
    }
    return 0;
}
