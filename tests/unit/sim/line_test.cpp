// The simulated line: its speed, and the FT232R's rules for handing received
// bytes to the host.
#include <gtest/gtest.h>

#include <vector>

#include "sim/ft232r_receiver.h"
#include "sim/serial_line.h"
#include "bench_driver.h"

namespace kestan::sim::test {
namespace {

// Notes every byte that reaches the device end of the line, with its time.
class RecordingEndpoint final : public LineEndpoint {
public:
    void Receive(uint8_t byte, SimTime t) override { received.push_back({byte, t}); }
    void Break(SimTime) override {}
    SimTime NextEventTime() const override { return kNever; }
    void RunDue(SimTime) override {}

    struct Arrival {
        uint8_t byte;
        SimTime t;
    };
    std::vector<Arrival> received;
};

// Bytes that never equal the event character.
std::vector<uint8_t> Plain(std::size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x20 + i % 64);
    return bytes;
}

TEST(SerialLineTest, AByteTakesTenBitsAt38400Baud)
{
    SerialLine line(LineConfig{}, LineFaults{});
    RecordingEndpoint device;
    line.Attach(&device);
    EXPECT_EQ(line.ByteTime() * 3840, kUnitsPerSecond);

    const std::vector<uint8_t> bytes{0x35, 0x3A, 0xF0};
    line.HostWrite(bytes.data(), bytes.size(), Ms(5));
    line.AdvanceTo(Ms(5) + 2 * line.ByteTime());
    ASSERT_EQ(device.received.size(), 2u);  // the third is still on the wire
    line.AdvanceTo(Ms(10));
    ASSERT_EQ(device.received.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(device.received[i].byte, bytes[i]);
        EXPECT_EQ(device.received[i].t, Ms(5) + (i + 1) * kUnitsPerSecond / 3840);
    }
}

TEST(SerialLineTest, WritesQueueBehindEachOther)
{
    SerialLine line(LineConfig{}, LineFaults{});
    RecordingEndpoint device;
    line.Attach(&device);
    const std::vector<uint8_t> first(10, 0x11), second(10, 0x22);
    line.HostWrite(first.data(), first.size(), 0);
    line.AdvanceTo(line.ByteTime());
    line.HostWrite(second.data(), second.size(), line.ByteTime());
    EXPECT_EQ(line.HostPending(), 19u);
    line.AdvanceTo(Ms(100));
    ASSERT_EQ(device.received.size(), 20u);
    EXPECT_EQ(device.received.back().t, 20 * line.ByteTime());
    EXPECT_EQ(device.received[10].byte, 0x22);
}

class DeliveryTest : public SimBenchTest {
protected:
    // Polls every millisecond up to `lastTick` and notes how many bytes the
    // host had received by each tick.
    std::vector<std::size_t> ArrivalsByTick(uint32_t lastTick)
    {
        std::vector<std::size_t> total(lastTick + 1, 0);
        std::size_t sum = ReadAll().size();
        total[0] = sum;
        for (uint32_t t = 1; t <= lastTick; ++t) {
            clock.Advance(1);
            sum += ReadAll().size();
            total[t] = sum;
        }
        return total;
    }
};

TEST_F(DeliveryTest, EchoOfA170ByteFrameArrivesOverAbout44Ms)
{
    Start();  // latency 4 ms, as the updater sets it
    Send(Plain(170));
    const auto total = ArrivalsByTick(60);
    for (uint32_t t = 0; t <= 60; ++t) {
        EXPECT_LE(total[t], t * 3840 / 1000) << "ahead of the wire at " << t << " ms";
    }
    EXPECT_LT(total[44], 170u);  // the last byte crosses at 44.27 ms
    EXPECT_EQ(total[49], 170u);  // and the latency timer sends it within 4 ms
    // With a 4 ms latency timer the host sees the echo in short packets, not
    // all at the end.
    EXPECT_GT(total[10], 0u);
    EXPECT_GT(total[30], total[20]);
}

TEST_F(DeliveryTest, FullPacketsOf62GoUpAtOnce)
{
    Start({}, false);
    ASSERT_EQ(Adapter().SetLatencyTimer(handle, 255), kFtOk);
    Send(Plain(200));
    const auto total = ArrivalsByTick(310);
    // 62 bytes have crossed after 16.15 ms, 124 after 32.3, 186 after 48.4.
    EXPECT_EQ(total[16], 0u);
    EXPECT_EQ(total[17], 62u);
    EXPECT_EQ(total[32], 62u);
    EXPECT_EQ(total[33], 124u);
    EXPECT_EQ(total[48], 124u);
    EXPECT_EQ(total[49], 186u);
    // The last 14 wait for the timer, restarted by the packet at 48.4 ms.
    EXPECT_EQ(total[303], 186u);
    EXPECT_EQ(total[304], 200u);
}

TEST_F(DeliveryTest, LatencyTimerIs16MsUntilSet)
{
    Start({}, false);
    EXPECT_EQ(Adapter().LatencyMs(), 16);
    Send({0x41});
    const auto total = ArrivalsByTick(20);
    EXPECT_EQ(total[15], 0u);
    EXPECT_EQ(total[16], 1u);
}

TEST_F(DeliveryTest, LatencyTimerRunsOnWhileNothingWaits)
{
    Start();  // timer set to 4 ms at time 0
    clock.Advance(10);
    Send({0x41});  // crosses at 10.26 ms; the timer runs out at 12
    const auto total = ArrivalsByTick(5);
    EXPECT_EQ(total[1], 0u);
    EXPECT_EQ(total[2], 1u);
}

TEST_F(DeliveryTest, LatencyTimerAcceptsTheDriversRangeOnly)
{
    Start({}, false);
    EXPECT_NE(Adapter().SetLatencyTimer(handle, 1), kFtOk);
    EXPECT_EQ(Adapter().LatencyMs(), 16);
    EXPECT_EQ(Adapter().SetLatencyTimer(handle, 2), kFtOk);
    EXPECT_EQ(Adapter().LatencyMs(), 2);
}

TEST_F(DeliveryTest, EventCharacterSendsThePacketUnlessItLeadsIt)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool enabled;
        std::size_t atOneMs;  // bytes the host has after 1 ms
    };
    const Case cases[] = {
        {"ends a packet", {0x41, 0x42, 0x0D}, true, 3},
        {"in the middle", {0x41, 0x0D, 0x42}, true, 2},
        {"first byte of the packet", {0x0D}, true, 0},
        {"disabled", {0x41, 0x42, 0x0D}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, false);
        ASSERT_EQ(Adapter().SetLatencyTimer(handle, 255), kFtOk);
        ASSERT_EQ(Adapter().SetChars(handle, 0x0D, c.enabled ? 1 : 0, 0, 0), kFtOk);
        Send(c.bytes);
        EXPECT_EQ(Collect(1).size(), c.atOneMs);
        // Whatever stayed behind goes up with the latency timer.
        EXPECT_EQ(c.atOneMs + Collect(255).size(), c.bytes.size());
    }
}

TEST_F(DeliveryTest, LineWithoutEchoReturnsNothingOfTheHosts)
{
    BenchConfig config;
    config.line.echo = false;
    Start(config);
    Send(Plain(40));
    EXPECT_TRUE(Collect(50).empty());
}

TEST_F(DeliveryTest, StatusReportsBytesStillToBeSent)
{
    Start();
    Send(Plain(100));
    uint32_t rx = 0, tx = 0, events = 0;
    clock.Advance(10);  // 38 bytes have crossed
    ASSERT_EQ(Adapter().GetStatus(handle, &rx, &tx, &events), kFtOk);
    EXPECT_EQ(tx, 100u - 38u);
    clock.Advance(20);
    ASSERT_EQ(Adapter().GetStatus(handle, &rx, &tx, &events), kFtOk);
    EXPECT_EQ(tx, 0u);
}

}  // namespace
}  // namespace kestan::sim::test
