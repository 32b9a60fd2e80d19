#include "os/linux/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kestan::os {
namespace {

// Retries a system call that a signal interrupted.
template <typename Call>
auto Restarting(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string Reason(const std::string& path, const char* what) { return path + ": " + what; }

// Changes the settings with `change` and confirms with `holds` what the tty
// reports afterwards: tcsetattr succeeds when any part of a change was made.
template <typename Change, typename Holds>
bool Apply(int fd, Change change, Holds holds)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    change(settings);
    if (Restarting([&] { return tcsetattr(fd, TCSANOW, &settings); }) != 0) return false;
    termios now{};
    return tcgetattr(fd, &now) == 0 && holds(now);
}

constexpr const char* kInUse = "is in use by another program";

constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;

}  // namespace

static TtyOpenFailure FailureOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return TtyOpenFailure::Missing;
    case EACCES:
    case EPERM: return TtyOpenFailure::NotPermitted;
    case EBUSY:
    case EWOULDBLOCK: return TtyOpenFailure::InUse;
    default: return TtyOpenFailure::Other;
    }
}

// Why an open failed, for a person. A port whose device has just gone
// answers ENODEV or ENXIO until the kernel removes its node, and ENOENT
// after: to the user all three say that the port is not there, so they read
// alike and a reason told once each time it changes is told once.
static const char* OpenError(int error)
{
    if (error == EBUSY || error == EWOULDBLOCK) return kInUse;
    if (FailureOf(error) == TtyOpenFailure::Missing) return std::strerror(ENOENT);
    return std::strerror(error);
}

int OpenTty(const std::string& path, std::string& error, TtyOpenFailure* why)
{
    TtyOpenFailure ignored = TtyOpenFailure::None;
    TtyOpenFailure& failure = why ? *why : ignored;
    failure = TtyOpenFailure::None;
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        failure = FailureOf(errno);
        error = Reason(path, OpenError(errno));
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        failure = TtyOpenFailure::NotATerminal;
        error = Reason(path, "is a directory, not a serial port");
        return -1;
    }
    const int fd = Restarting([&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        failure = FailureOf(errno);
        error = Reason(path, OpenError(errno));
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        failure = TtyOpenFailure::NotATerminal;
        error = Reason(path, "is not a terminal (tty), so not a serial port");
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        const int reason = errno;
        close(fd);
        failure = FailureOf(reason);
        error = Reason(path, OpenError(reason));
        return -1;
    }
    return fd;
}

void CloseTty(int fd)
{
    // Exclusive use is a mark on the tty, not on this descriptor: leaving it
    // would lock out the next opener while anyone else still has it open.
    ioctl(fd, TIOCNXCL);
    close(fd);
}

bool SetRaw(int fd)
{
    return Apply(
        fd,
        [](termios& t) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            // One byte satisfies a read, so an empty queue answers EAGAIN on
            // this non-blocking descriptor and end of file means a hang-up.
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        },
        [](const termios& t) {
            return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 &&
                   (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) == 0;
        });
}

bool SetNoFlowControl(int fd)
{
    return Apply(
        fd,
        [](termios& t) {
            t.c_cflag &= ~CRTSCTS;
            t.c_iflag &= ~kSoftwareFlow;
        },
        [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & kSoftwareFlow) == 0; });
}

bool SetEightNoneOne(int fd)
{
    return Apply(
        fd,
        [](termios& t) {
            t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
            t.c_cflag |= CS8;
        },
        [](const termios& t) { return (t.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8; });
}

bool SetSpeed(int fd, speed_t speed)
{
    return Apply(
        fd,
        [speed](termios& t) {
            cfsetispeed(&t, speed);
            cfsetospeed(&t, speed);
        },
        [speed](const termios& t) { return cfgetospeed(&t) == speed && cfgetispeed(&t) == speed; });
}

std::optional<speed_t> SpeedOfBaud(uint32_t baud)
{
    struct Rate {
        uint32_t baud;
        speed_t speed;
    };
    // The standard rates that termios names; an FTDI chip can run them all.
    static constexpr Rate kRates[] = {
        {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
        {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
        {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
    };
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) return rate.speed;
    }
    return std::nullopt;
}

bool SetLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) return false;
    return LowLatencySet(fd);
}

bool LowLatencySet(int fd)
{
    serial_struct serial{};
    return ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) != 0;
}

bool SetBreak(int fd, bool on) { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

std::optional<uint32_t> InputCount(int fd)
{
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) return std::nullopt;
    return static_cast<uint32_t>(count);
}

std::optional<uint32_t> OutputCount(int fd)
{
    int count = 0;
    if (ioctl(fd, TIOCOUTQ, &count) != 0 || count < 0) return std::nullopt;
    return static_cast<uint32_t>(count);
}

bool ReadAvailable(int fd, void* buffer, uint32_t count, uint32_t& got)
{
    got = 0;
    if (count == 0) return true;
    const ssize_t n = Restarting([&] { return read(fd, buffer, count); });
    if (n > 0) {
        got = static_cast<uint32_t>(n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // With one byte the least a read waits for, 0 is end of file: a hang-up.
    if (n == 0) errno = EIO;
    return false;
}

bool WriteAll(int fd, const void* data, uint32_t count, uint32_t& written, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto* bytes = static_cast<const uint8_t*>(data);
    written = 0;
    while (written < count) {
        const ssize_t n = Restarting([&] { return write(fd, bytes + written, count - written); });
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The tty is full: wait for room, but not past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd room{fd, POLLOUT, 0};
        const int ready = Restarting([&] { return poll(&room, 1, static_cast<int>(left)); });
        if (ready < 0) return false;
        if ((room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            errno = EIO;  // hung up while full
            return false;
        }
    }
    return true;
}

bool HungUp(int fd)
{
    pollfd state{fd, 0, 0};
    return Restarting([&] { return poll(&state, 1, 0); }) < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool WaitReadable(int fd, int timeoutMs)
{
    // A signal ends the wait early, so that whoever waits can look at it.
    pollfd state{fd, POLLIN, 0};
    return poll(&state, 1, timeoutMs) > 0 && (state.revents & POLLIN) != 0;
}

bool Vanished(int fd, int error)
{
    return error == EIO || error == ENODEV || error == ENXIO || !StillThere(fd);
}

bool StillThere(int fd)
{
    if (HungUp(fd)) return false;
    termios settings{};
    return tcgetattr(fd, &settings) == 0;
}

}  // namespace kestan::os
