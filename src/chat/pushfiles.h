#pragma once
// Text-file pushes on chat sockets ("{" name, "+" line, "}"): a peer writes
// a text file, confined to one folder of the installation. One file may be
// open per chat socket.
#include "chat/connections.h"

#include <QFile>
#include <QString>
#include <array>
#include <memory>

namespace qv {

class PushFiles {
public:
    PushFiles() = default;
    PushFiles(const PushFiles &) = delete;
    PushFiles &operator=(const PushFiles &) = delete;
    ~PushFiles();

    // The folder pushes may write into (under the installation).
    static QString folder();
    // True when a pushed file name stays inside that folder: a plain base
    // name, no separators, no "..", no drive, no control characters.
    static bool nameAllowed(const QString &name);

    // One push message that came on chat socket `index`.
    void handle(int index, const QString &text);
    // Closes the file open on chat socket `index`, if any.
    void close(int index);

private:
    std::array<std::unique_ptr<QFile>, kChatSockets> m_files;
};

} // namespace qv
