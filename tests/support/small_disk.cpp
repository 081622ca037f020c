/*
 * Provides size-limited tmpfs mounts for tests of full disks. Each mount's source is tagged
 * "qvt-disk-<pid>-<n>" so it can be traced to its process. removeStale() reads the mount table and
 * unmounts tags whose process is gone. The constructor calls it before mounting, and the
 * destructor unmounts only what it mounted. fill() then writes a filler file until little space is
 * free.
 */
#include "small_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace qvtest {

namespace {

// Allows 10 s to start and 30 s to finish. The output is the program's merged text, or the program
// name with Qt's error string when it did not run to the end.
bool runProgram(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForStarted(10000) && p.waitForFinished(30000);
    if (output)
        *output = done ? QString::fromUtf8(p.readAll()) : program + QStringLiteral(": ") + p.errorString();
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool mountTmpfs(const QString &source, const QString &folder, qint64 bytes, QString *output)
{
    // The source argument is only a tag for tmpfs, which is what lets removeStale() recognise the
    // mounts.
    return runProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                 QStringLiteral("size=%1").arg(bytes), source, folder}, output);
}

// Unmounts lazily: a process that still has a file open there cannot keep
// the mount in the tree.
bool unmount(const QString &folder)
{
    return runProgram(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
}

} // namespace

QString SmallDisk::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: a small disk (tmpfs) cannot be mounted by this user");
    const QString dir = QDir::temp().filePath(QStringLiteral("qvt-disk-check-%1").arg(::getpid()));
    QDir().mkpath(dir);
    QString out;
    // A 64 KiB trial mount tagged "qvt-disk-<pid>-check". An empty result means mounting works
    // here.
    const bool ok = mountTmpfs(QStringLiteral("qvt-disk-%1-check").arg(::getpid()), dir, 65536, &out);
    if (ok)
        unmount(dir);
    QDir().rmdir(dir);
    return ok ? QString() : QStringLiteral("mounting a tmpfs fails here: ") + out.simplified();
}

int SmallDisk::removeStale()
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return 0;
    int removed = 0;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // Each mounts line starts with the source and the mount point. Only sources tagged
        // "qvt-disk-" are considered.
        if (f.size() < 2 || !f.at(0).startsWith("qvt-disk-"))
            continue;
        bool ok = false;
        // "qvt-disk-4242-1" and "qvt-disk-4242-check" both give 4242.
        const int pid = QString::fromLatin1(f.at(0)).section(QLatin1Char('-'), 2, 2).toInt(&ok);
        // The mount is kept while the process exists. That includes kill failing with anything but
        // ESRCH, such as EPERM for another user's process. A tag without a number is removed.
        if (ok && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        // Blanks in the mount point are written as \040.
        QString point = QString::fromUtf8(f.at(1));
        point.replace(QLatin1String("\\040"), QLatin1String(" "));
        // Counts only the unmounts that succeeded.
        removed += unmount(point) ? 1 : 0;
    }
    return removed;
}

SmallDisk::SmallDisk(const QString &folder, qint64 bytes) : m_folder(folder)
{
    // Gives each SmallDisk of this process its own n in the tag.
    static std::atomic<int> counter{0};
    removeStale();
    QDir().mkpath(folder);
    QString out;
    // On failure m_mounted stays false, so the destructor leaves the folder alone, and ok()
    // reports the error.
    if (!mountTmpfs(QStringLiteral("qvt-disk-%1-%2").arg(::getpid()).arg(++counter), folder, bytes, &out)) {
        m_error = QStringLiteral("mount on %1: %2").arg(folder, out.simplified());
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        unmount(m_folder);
}

qint64 SmallDisk::freeBytes() const
{
    QStorageInfo info(m_folder);
    // refresh() reads the current figures, so each call sees the space the latest writes used.
    info.refresh();
    return info.bytesAvailable();
}

bool SmallDisk::fill(qint64 leave)
{
    QFile f(QDir(m_folder).filePath(QStringLiteral(".filler")));
    // Unbuffered, so each page reaches tmpfs before freeBytes() is asked again.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray page(4096, 'f');
    // Pages of 4096 bytes are written while more than `leave` is free. With 20480 free and leave
    // 10000 that is 16384, 12288, then 8192, where it stops and returns true. A short write, as
    // when the disk is full, ends the loop early.
    while (freeBytes() > leave)
        if (f.write(page) != page.size())
            break;
    return freeBytes() <= leave;
}

} // namespace qvtest
