// The simulator's own small random source (splitmix64): every fault draws
// from a stream of its own, seeded from the fault set's seed, so a run is
// reproducible and switching one fault on does not change another's draws.
#pragma once

#include <cstdint>

namespace kestan::sim {

class Prng {
public:
    explicit Prng(uint64_t seed) : state_(seed) {}

    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value in 0 .. n-1 (0 when n is 0).
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

private:
    uint64_t state_;
};

// A yes/no draw that comes true with probability `rate` (0 never, 1 always).
// A rate of 0 draws nothing at all.
class Chance {
public:
    Chance(double rate, uint64_t seed, uint64_t stream) : prng_(Prng(seed ^ stream).Next())
    {
        if (rate >= 1.0) {
            always_ = true;
        } else if (rate > 0.0) {
            threshold_ = static_cast<uint64_t>(rate * kTwoTo64);
        }
    }

    bool Draw()
    {
        if (always_) return true;
        if (threshold_ == 0) return false;
        return prng_.Next() < threshold_;
    }

    // Further draws that belong to the same fault (which byte, how many).
    Prng& Source() { return prng_; }

private:
    static constexpr double kTwoTo64 = 18446744073709551616.0;

    Prng prng_;
    uint64_t threshold_ = 0;
    bool always_ = false;
};

}  // namespace kestan::sim
