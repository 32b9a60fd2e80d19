#include "os/linux/monotonic_clock.h"

#include <cerrno>

namespace kestan::os {
namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000;

}  // namespace

uint32_t TicksFromTime(const timespec& time)
{
    const uint64_t ms =
        static_cast<uint64_t>(time.tv_sec) * kMsPerSecond + static_cast<uint64_t>(time.tv_nsec / kNsPerMs);
    return static_cast<uint32_t>(ms);
}

uint32_t MonotonicClock::Ticks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return TicksFromTime(now);
}

void MonotonicClock::Sleep(uint32_t ms) { SleepResuming(ms, ::nanosleep); }

void SleepResuming(uint32_t ms, const Nanosleeper& sleeper)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(ms / kMsPerSecond);
    request.tv_nsec = static_cast<long>(ms % kMsPerSecond) * kNsPerMs;
    timespec remaining{};
    while (sleeper(&request, &remaining) != 0) {
        if (errno != EINTR) return;
        request = remaining;
    }
}

}  // namespace kestan::os
