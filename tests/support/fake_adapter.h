// A scriptable adapter on the virtual clock, for the tests.
//
// A test schedules bytes to arrive at given virtual times, answers writes
// from a hook, makes any operation fail (once, a number of times, or for
// good) or the whole adapter vanish, and afterwards reads every call that
// was made, with its arguments and its virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "link/adapter.h"
#include "sim/faults.h"

namespace kestan::test {

// The operations, named as the simulator names them.
using Op = sim::AdapterOp;
inline const char* OpName(Op op) { return sim::AdapterOpName(op); }

struct Call {
    Op op;
    uint32_t time;
    std::vector<uint32_t> args;   // the numeric arguments, in order
    std::vector<uint8_t> bytes;   // bytes written, or bytes delivered by a read
    FtHandle handle = nullptr;
    FtStatus status = kFtOk;
};

class FakeAdapter final : public AdapterBackend {
public:
    explicit FakeAdapter(VirtualClock& clock);

    // --- scripting -------------------------------------------------------
    void Arrive(uint32_t atTime, std::vector<uint8_t> bytes);
    void ArriveNow(std::vector<uint8_t> bytes) { Arrive(clock_.Ticks(), std::move(bytes)); }
    void FailNext(Op op, int times = 1) { failNext_[op] += times; }
    void FailAlways(Op op) { failAlways_[op] = true; }
    void Heal(Op op) { failAlways_.erase(op), failNext_.erase(op); }
    // Every call fails from now on (the adapter was unplugged), or works again.
    void SetPresent(bool present) { present_ = present; }
    // Called after every successful write with the bytes written.
    using WriteHook = std::function<void(const std::vector<uint8_t>& bytes)>;
    void OnWrite(WriteHook hook) { onWrite_ = std::move(hook); }

    // --- observing -------------------------------------------------------
    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<Call> CallsOf(Op op) const;
    int Count(Op op) const;
    // Calls made with a null handle, which the core must never make.
    int NullHandleCalls() const { return nullHandleCalls_; }
    bool IsOpen() const { return open_; }
    std::size_t Pending() const { return queue_.size(); }
    void ClearCalls() { calls_.clear(); }

    // --- AdapterBackend --------------------------------------------------
    KESTAN_ADAPTER_OVERRIDES

private:
    // Records the call and decides whether it fails.
    FtStatus Enter(Op op, FtHandle handle, std::vector<uint32_t> args, bool needsHandle = true);
    uint32_t Due() const;

    VirtualClock& clock_;
    std::deque<std::pair<uint32_t, uint8_t>> queue_;  // (arrival time, byte), in time order
    std::map<Op, int> failNext_;
    std::map<Op, bool> failAlways_;
    std::vector<Call> calls_;
    WriteHook onWrite_;
    bool present_ = true;
    bool open_ = false;
    int nullHandleCalls_ = 0;
};

}  // namespace kestan::test
