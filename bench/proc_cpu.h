#pragma once
// CPU time (user + system, seconds) a process has used so far, from
// /proc/PID/stat; -1 when it cannot be read.
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

inline double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

#include <QDir>

// Same, to the nanosecond: the time on a CPU of every thread of the process,
// from /proc/PID/task/*/schedstat; -1 when it cannot be read.
inline double processCpuSecondsPrecise(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return -1;
    double ns = 0;
    for (const QString &id : ids) {
        QFile f(tasks + QLatin1Char('/') + id + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e9;
}
