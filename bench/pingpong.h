#pragma once
// Reference exchanges for the transfer benchmark, without Qelvara code: the
// stop-and-wait protocol of a peer file transfer (a block of 11 header bytes
// and up to kBlock data bytes, answered by an 11-byte acknowledgement) on
// loopback between plain sockets, from the bare minimum up to what any
// client must at least do per block.
#include "../tests/e2e/transfer_world.h"
#include "forwarder.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pingpong {

using transfertest::kBlock;

inline constexpr int kHeader = 11;
inline constexpr int kAck = 11;

// Moves n bytes on a blocking socket; with `waitFirst` every recv is
// preceded by a poll() for input, as an event loop does.
inline bool fullIo(int fd, char *buf, size_t n, bool sending, bool waitFirst = false)
{
    size_t done = 0;
    while (done < n) {
        if (waitFirst && !sending) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) != 1)
                return false;
        }
        const ssize_t r = sending ? ::send(fd, buf + done, n - done, 0) : ::recv(fd, buf + done, n - done, 0);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// A listening socket on 127.0.32.1 with a port of the kernel's choosing;
// fills `addr` with its address. -1 when it cannot listen.
inline int listenLoopback(sockaddr_in &addr)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.32.1", &addr.sin_addr);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

inline qint64 blockCount(qint64 bytes) { return (bytes + kBlock - 1) / kBlock; }

// Data bytes of block i of a file of `bytes` bytes.
inline int dataSize(qint64 bytes, qint64 i)
{
    const qint64 blocks = blockCount(bytes);
    return int(i + 1 < blocks ? kBlock : bytes - (blocks - 1) * kBlock);
}

// The receiving side on an accepted connection: reads each block, sends the
// acknowledgement. Given a target and a marker file it behaves like a client
// receiving: it waits with poll() before every read, acknowledges first (so
// the next block travels while this one is written), then appends the data
// to the target and rewrites the 11-byte marker line (the length so far) in
// place.
inline bool receiveAll(int fd, qint64 bytes, int target = -1, int marker = -1)
{
    const bool files = target >= 0;
    std::vector<char> buf(kHeader + kBlock);
    char ack[kAck] = {'F', 'I', 'L', 'E', '4', '(', 'V', '1', '0', '0', '1'};
    qint64 length = 0;
    for (qint64 i = 0, blocks = blockCount(bytes); i < blocks; ++i) {
        const int n = dataSize(bytes, i);
        if (!fullIo(fd, buf.data(), size_t(kHeader + n), false, files) || !fullIo(fd, ack, sizeof ack, true))
            return false;
        if (!files)
            continue;
        length += n;
        char line[kAck + 1];
        std::snprintf(line, sizeof line, "%09lld\r\n", static_cast<long long>(length));
        if (::write(target, buf.data() + kHeader, size_t(n)) != n || ::pwrite(marker, line, kAck, 0) != kAck)
            return false;
    }
    return true;
}

// The sending side on a connected socket. Given a source file it behaves
// like a client sending: each block is read from the file (the next one
// while the acknowledgement is on its way) and every read from the socket
// waits with poll() first.
inline bool sendAll(int fd, qint64 bytes, int source = -1)
{
    const bool files = source >= 0;
    std::vector<char> block(kHeader + kBlock, 'x');
    char ack[kAck];
    const qint64 blocks = blockCount(bytes);
    auto load = [&](qint64 i) { return !files || ::read(source, block.data() + kHeader, size_t(dataSize(bytes, i))) == dataSize(bytes, i); };
    bool ok = load(0);
    for (qint64 i = 0; ok && i < blocks; ++i) {
        ok = fullIo(fd, block.data(), size_t(kHeader + dataSize(bytes, i)), true)
            && (i + 1 == blocks || load(i + 1)) && fullIo(fd, ack, sizeof ack, false, files);
    }
    return ok;
}

// Seconds to move `bytes` data bytes between two threads of this process
// over blocking sockets; -1 on failure.
inline double threadPair(qint64 bytes)
{
    sockaddr_in addr;
    const int listener = listenLoopback(addr);
    if (listener < 0)
        return -1;
    std::thread receiver([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        receiveAll(fd, bytes);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QElapsedTimer t;
    t.start();
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ok = ok && sendAll(fd, bytes);
    const double seconds = t.nsecsElapsed() / 1e9;
    ::close(fd);
    receiver.join();
    ::close(listener);
    return ok ? seconds : -1;
}

// Seconds to move `bytes` data bytes from this process to a forked one;
// -1 on failure. With a `source` file (at least `bytes` long) the sender
// reads it, and the receiver writes `target` and rewrites `marker` (both
// created anew), each side waiting with poll() before every read.
inline double processPair(qint64 bytes, const char *source = nullptr, const char *target = nullptr,
                          const char *marker = nullptr)
{
    sockaddr_in addr;
    const int listener = listenLoopback(addr);
    if (listener < 0)
        return -1;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(listener);
        return -1;
    }
    if (child == 0) {
        // The parent has no other thread at this point; the child leaves
        // with _exit so that nothing of the parent's is torn down twice.
        int to = -1, mark = -1;
        if (source) {
            to = ::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            mark = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        const int fd = ::accept(listener, nullptr, nullptr);
        const bool ok = (!source || (to >= 0 && mark >= 0)) && fd >= 0 && receiveAll(fd, bytes, to, mark);
        ::close(fd);
        ::_exit(ok ? 0 : 1);
    }
    ::close(listener);
    const int from = source ? ::open(source, O_RDONLY) : -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QElapsedTimer t;
    t.start();
    bool ok = (!source || from >= 0) && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ok = ok && sendAll(fd, bytes, from);
    const double seconds = t.nsecsElapsed() / 1e9;
    ::close(fd);
    if (from >= 0)
        ::close(from);
    int status = 0;
    ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    return ok ? seconds : -1;
}

// Sizes of the messages of the exchange, for the relay: the sender's n-th
// block, and the receiver's acknowledgements.
inline qint64 blockMessage(qint64 n, const void *bytes)
{
    const qint64 total = *static_cast<const qint64 *>(bytes);
    return n < blockCount(total) ? kHeader + dataSize(total, n) : 0;
}
inline qint64 ackMessage(qint64, const void *) { return kAck; }

// processPair with the two file-doing processes exchanging through the
// minimal relay process (forwarder.h) instead of directly: the floor of any
// transfer through a gateway. Seconds, or -1 on failure.
inline double relayedProcessPair(qint64 bytes, const char *source, const char *target, const char *marker)
{
    static qint64 total;
    total = bytes;
    forwarder::Relay relay = forwarder::start(blockMessage, &total, ackMessage, nullptr, 2 * (kHeader + kBlock));
    if (!relay.ok())
        return -1;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        forwarder::stop(relay);
        return -1;
    }
    if (child == 0) {
        const int to = ::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int mark = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fd = forwarder::connectTo(relay, 'B');
        const bool ok = to >= 0 && mark >= 0 && fd >= 0 && receiveAll(fd, bytes, to, mark);
        ::close(fd);
        ::_exit(ok ? 0 : 1);
    }
    const int from = ::open(source, O_RDONLY);
    QElapsedTimer t;
    t.start();
    const int fd = forwarder::connectTo(relay, 'A');
    bool ok = from >= 0 && fd >= 0 && sendAll(fd, bytes, from);
    const double seconds = t.nsecsElapsed() / 1e9;
    ::close(fd);
    if (from >= 0)
        ::close(from);
    int status = 0;
    ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    ok = forwarder::finish(relay) && ok;
    return ok ? seconds : -1;
}

} // namespace pingpong
