/*
 * Plays a serial device with a pseudo-terminal. The test drives the master side through Send and
 * Receive, and the code under test opens the slave at path_. The constructor also keeps a probe
 * descriptor on the slave, which AwaitInput polls while it waits for a condition. Every wait is
 * bounded by kIoWaitMs. Unplug closes the master, and the destructor closes both ends.
 */
#include "unit/os_linux/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestan::os::test {
namespace {

// Pty traffic crosses the kernel in microseconds; this bound only stops a
// broken test from hanging.
constexpr int kIoWaitMs = 2000;
// One poll of a waiting loop that re-checks its condition in between.
constexpr int kPollSliceMs = 10;

bool Readable(int fd, int timeoutMs)
{
    pollfd in{fd, POLLIN, 0};
    return poll(&in, 1, timeoutMs) > 0 && (in.revents & POLLIN) != 0;
}

}  // namespace

PtyDevice::PtyDevice()
{
    // Non-blocking descriptors make reads and writes return EAGAIN instead of hanging, so the
    // loops below decide how long to wait.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // On any failure the constructor returns early, and path_ stays empty.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    probe_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PtyDevice::~PtyDevice()
{
    if (probe_ >= 0) close(probe_);
    Unplug();
}

bool PtyDevice::Send(const std::vector<uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd out{master_, POLLOUT, 0};
        // EAGAIN and EINTR wait for the master to become writable again; any other error gives up.
        // A write of zero bytes also waits.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // A timeout or a failed poll returns false, and part of the data may already have been
        // sent.
        if (poll(&out, 1, kIoWaitMs) <= 0) return false;
    }
    return true;
}

std::vector<uint8_t> PtyDevice::Receive(std::size_t count)
{
    std::vector<uint8_t> got;
    uint8_t chunk[512];
    // The result can be shorter than `count` if nothing arrives within kIoWaitMs; reads are capped
    // so that no byte beyond `count` is taken.
    while (got.size() < count && Readable(master_, kIoWaitMs)) {
        const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

bool PtyDevice::AwaitInput(const std::function<bool()>& done) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The poll's result is ignored; it only pauses for up to kPollSliceMs, or less if the
        // slave has data, before `done` is checked again.
        Readable(probe_, kPollSliceMs);
    }
    return true;
}

int PtyDevice::FirstToReceive(const std::vector<const PtyDevice*>& devices)
{
    std::vector<pollfd> masters;
    for (const PtyDevice* device : devices) masters.push_back({device->master_, POLLIN, 0});
    // The result is the index in `devices` of the first master with data, or -1 if none becomes
    // readable within kIoWaitMs.
    if (poll(masters.data(), masters.size(), kIoWaitMs) <= 0) return -1;
    for (std::size_t i = 0; i < masters.size(); ++i)
        if (masters[i].revents & POLLIN) return static_cast<int>(i);
    return -1;
}

void PtyDevice::Unplug()
{
    if (master_ >= 0) close(master_);
    // Setting -1 lets Unplug run again, as the destructor does, without a second close.
    master_ = -1;
}

std::vector<uint8_t> EveryByteValue()
{
    // The bytes 0 through 255, in order.
    std::vector<uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

}  // namespace kestan::os::test
