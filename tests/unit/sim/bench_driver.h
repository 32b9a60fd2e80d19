// A simulated bench on a virtual clock, driven straight through the adapter
// operations the way the updater drives it: write, then poll every
// millisecond and read what has arrived.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "protocol/frame.h"
#include "sim/simulated_bench.h"
#include "support/device_frames.h"

namespace kestan::sim::test {

// The adapter settings the updater makes.
inline constexpr uint8_t kUpdaterLatencyMs = 4;
inline constexpr uint8_t kUpdaterEventChar = 0x0D;
// Long enough for any ordinary answer to arrive in full.
inline constexpr uint32_t kAnswerWaitMs = 100;
// Long enough for a VERIFY answer.
inline constexpr uint32_t kSlowAnswerWaitMs = 800;

struct Reply {
    bool accepted = false;  // a whole response passed the updater's acceptance test
    std::string code;       // "R8" and the like, once accepted
    std::vector<uint8_t> payload;  // unscrambled
};

class SimBenchTest : public ::testing::Test {
protected:
    // Makes the bench and opens the adapter; `asUpdater` also sets the
    // latency timer and the event character as the updater does.
    void Start(const BenchConfig& config = {}, bool asUpdater = true)
    {
        bench = std::make_unique<SimulatedBench>(clock, config);
        ASSERT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &handle), kFtOk);
        if (asUpdater) {
            ASSERT_EQ(Adapter().SetLatencyTimer(handle, kUpdaterLatencyMs), kFtOk);
            ASSERT_EQ(Adapter().SetChars(handle, kUpdaterEventChar, 1, 0, 0), kFtOk);
        }
    }

    SimulatedAdapter& Adapter() { return bench->Adapter(); }
    BootLoader& Device(int index = 0) { return bench->Device(index); }

    void Send(const std::vector<uint8_t>& bytes)
    {
        uint32_t written = 0;
        ASSERT_EQ(Adapter().Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), kFtOk);
        ASSERT_EQ(written, bytes.size());
    }

    // Bytes in the host's receive queue now.
    uint32_t Waiting()
    {
        uint32_t rx = 0, tx = 0, events = 0;
        EXPECT_EQ(Adapter().GetStatus(handle, &rx, &tx, &events), kFtOk);
        return rx;
    }

    std::vector<uint8_t> ReadAll()
    {
        std::vector<uint8_t> bytes(Waiting());
        uint32_t got = 0;
        if (!bytes.empty()) {
            EXPECT_EQ(Adapter().Read(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &got), kFtOk);
        }
        bytes.resize(got);
        return bytes;
    }

    // Polls every millisecond for `ms` milliseconds and returns what arrived.
    std::vector<uint8_t> Collect(uint32_t ms)
    {
        std::vector<uint8_t> all;
        for (uint32_t i = 0; i < ms; ++i) {
            clock.Advance(1);
            const auto bytes = ReadAll();
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }

    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request, uint32_t waitMs = kAnswerWaitMs)
    {
        Send(request);
        return Collect(waitMs);
    }

    // What came back after the request's own echo, which must lead.
    std::vector<uint8_t> AfterEcho(const std::vector<uint8_t>& received, const std::vector<uint8_t>& request)
    {
        if (received.size() < request.size() || !std::equal(request.begin(), request.end(), received.begin())) {
            ADD_FAILURE() << "the echo does not lead what was received";
            return {};
        }
        return {received.begin() + static_cast<std::ptrdiff_t>(request.size()), received.end()};
    }

    // Sends a request on an echoing line and decodes the answer as the
    // updater would.
    Reply Ask(const std::vector<uint8_t>& request, uint32_t waitMs = kAnswerWaitMs)
    {
        return Decode(AfterEcho(Exchange(request, waitMs), request));
    }

    static Reply Decode(std::vector<uint8_t> bytes)
    {
        Reply reply;
        const auto count = static_cast<uint32_t>(bytes.size());
        if (CheckResponseFrame(bytes.data(), count) != kFrameAccepted) return reply;
        UnscrambleResponse(bytes.data(), count);
        reply.accepted = true;
        reply.code = std::string(bytes.begin() + 3, bytes.begin() + 5);
        reply.payload.assign(bytes.begin() + 3, bytes.end() - 2);
        return reply;
    }

    static bool HoldsConnectAnswer(const std::vector<uint8_t>& bytes)
    {
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == kConnectAnswer[0] && bytes[i + 1] == kConnectAnswer[1]) return true;
        }
        return false;
    }

    static std::vector<uint8_t> ConnectFrame() { return {connectFrame, connectFrame + sizeof connectFrame}; }

    VirtualClock clock;
    std::unique_ptr<SimulatedBench> bench;
    FtHandle handle = nullptr;
};

// A small image for the device's default identity, and its parts.
inline kestan::test::FirmwareImage SmallImage(std::size_t size = 1000, uint16_t swCode = 0x033F, uint32_t seed = 7)
{
    kestan::test::FirmwareImage planned;
    const Identity device;
    planned.hwCode = device.hwCode;
    planned.bootCode = device.bootCode;
    planned.swCode = swCode;
    planned.firmware = kestan::test::Firmware(size, seed);
    return planned;
}

}  // namespace kestan::sim::test
