#pragma once
// A small disk for tests of full disks: a tmpfs of a chosen size mounted
// on a folder (an installation's download folder, say), unmounted by the
// destructor also when the test failed. The mount's source is named
// "qvt-disk-PID-N" after the test process, so that a later run unmounts
// what a run that died left behind (removeStale). Needs root;
// unavailable() says in one line why it cannot run here.
#include <QString>

namespace qvtest {

class SmallDisk {
public:
    static QString unavailable();
    // Unmounts "qvt-disk-PID-..." mounts whose process PID is gone.
    static int removeStale();

    // Mounts a tmpfs of `bytes` (rounded up to pages) on the folder, which
    // is made if missing. What the folder held is hidden while mounted.
    SmallDisk(const QString &folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // Fills the disk with a file of its own until at most `leave` bytes
    // are free; false if it cannot.
    bool fill(qint64 leave = 0);
    qint64 freeBytes() const;

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};

} // namespace qvtest
