// kestan-sleep-floor N: sleeps 1 ms N times through the same real clock as
// kestan-cli, and does nothing else. Run beside kestan-cli with N set to the
// updater's own count of sleeps, it shows what the 1 ms polling
// costs the system by itself, apart from what the updater adds to it.

#include <cstdio>
#include <cstdlib>

#include "os/linux/monotonic_clock.h"

namespace {

constexpr uint32_t kPollSleepMs = 1;
constexpr long kMaxSleeps = 10000000;

}  // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    const long count = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || end == argv[1] || *end != '\0' || count < 0 || count > kMaxSleeps) {
        std::fputs("usage: kestan-sleep-floor SLEEPS\n", stderr);
        return 2;
    }
    kestan::os::MonotonicClock clock;
    for (long i = 0; i < count; ++i) clock.Sleep(kPollSleepMs);
    return 0;
}
