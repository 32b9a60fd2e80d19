/*
 * Builds one simulated bench per catalogue image and drives a whole update cycle over it in
 * virtual time. RunImage sets up the line and a device whose software code is one below the
 * image's. It layers the simulated adapter, or SettingsRefused around it, under a
 * RecordingAdapter, and installs that with the virtual clock as the cycle's seams. It then runs
 * the cycle, checks the device's commit and flash, and gives the recorded events to AnalyseCycle.
 */
#include "tools/bench/bench_setup.h"

#include "clock/virtual_clock.h"
#include "control/core_seams.h"
#include "control/update_cycle.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "link/pass_through_adapter.h"
#include "tools/bench/recording_adapter.h"

namespace kestan::bench {
namespace {

sim::DeviceTimings BenchTimings()
{
    // Every request takes the ordinary time except VERIFY and COMMIT, which is how the report can
    // group IDENTIFY, BEGIN, UNLOCK and WRITE under one rate.
    sim::DeviceTimings t;
    t.connectMs = kOrdinaryRequestMs;
    t.identifyMs = kOrdinaryRequestMs;
    t.bridgeMs = kOrdinaryRequestMs;
    t.beginMs = kOrdinaryRequestMs;
    t.unlockMs = kOrdinaryRequestMs;
    t.writeMs = kOrdinaryRequestMs;
    t.verifyMs = kSlowRequestMs;
    t.commitMs = kCommitMs;
    t.otherMs = kOrdinaryRequestMs;
    return t;
}

// An adapter that cannot set the latency timer or the event character, as
// a browser's: both fail, and the chip never hears of them.
class SettingsRefused final : public PassThroughAdapter {
public:
    using PassThroughAdapter::PassThroughAdapter;
    FtStatus SetLatencyTimer(FtHandle, uint8_t) override { return kFtOtherError; }
    FtStatus SetChars(FtHandle, uint8_t, uint8_t, uint8_t, uint8_t) override { return kFtOtherError; }

private:
    void After(AdapterOp, FtStatus) override {}
};

}  // namespace

sim::BenchConfig BenchConfigFor(const CatalogueEntry& entry, int slot, const AdapterSettings& settings)
{
    sim::BenchConfig config;
    config.line.baud = kBenchBaud;
    config.line.bitsPerByte = kBenchBitsPerByte;
    config.line.echo = true;
    config.line.delivery.packetBytes = kBenchPacketBytes;
    // Only when the adapter refuses settings does the line start from a chosen latency. Otherwise
    // the latency and event character are whatever the cycle sets.
    if (settings.fixedLatencyMs) config.line.delivery.defaultLatencyMs = *settings.fixedLatencyMs;
    const ImageHeader header = ReadImageHeader(entry.image);
    config.device.identity.hwCode = header.hwCode;
    config.device.identity.bootCode = header.bootCode;
    // One below the image's software code, so the device reports the version before the image. The
    // slot number as the first id gives each image's device its own identity.
    config.device.identity.swCode = static_cast<uint16_t>(header.swCode - 1);
    config.device.identity.idFirst = static_cast<uint16_t>(slot);
    config.device.identity.idSecond = 1;
    config.device.timings = BenchTimings();
    return config;
}

std::vector<int> FilledSlots()
{
    std::vector<int> slots;
    const Catalogue& catalogue = *BuiltInDataSet().catalogue;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        if (catalogue.slots[slot].Filled()) slots.push_back(slot);
    }
    return slots;
}

ImageRun RunImage(int slot, const AdapterSettings& settings)
{
    const CatalogueEntry& entry = BuiltInDataSet().catalogue->slots[slot];
    ImageRun run;
    run.slot = slot;
    run.name = entry.name;

    VirtualClock clock;
    const sim::BenchConfig config = BenchConfigFor(entry, slot, settings);
    sim::SimulatedBench bench(clock, config);
    SettingsRefused refusing(bench.Adapter());
    // SettingsRefused is built in both cases but used only when fixedLatencyMs is set.
    AdapterBackend& adapter = settings.fixedLatencyMs ? static_cast<AdapterBackend&>(refusing) : bench.Adapter();
    // Each recorded event carries the receiver's last packet time, which WhenRead later returns as
    // packetAt for the delivery excess.
    RecordingAdapter recorder(adapter, clock, [&bench] { return bench.Line().Receiver().LastPacketAt(); });
    {
        // The inner block limits the installed seams to the cycle and the adapter's closing. The
        // device and the recorder's events are read only after it.
        InstalledSeams seams({&recorder, &clock, nullptr, nullptr});
        UseDataSet(&BuiltInDataSet());
        run.result = CycleResultNumber(RunUpdateCycle());
        run.virtualMs = clock.Elapsed();
        CloseAdapter();  // as the worker does once the device has gone
    }
    // Counts as updated only if the device committed and its flash equals the image bytes.
    run.updated = bench.Device().Committed() && bench.Device().FlashMatches(entry.image, entry.imageSize);
    run.cycle = AnalyseCycle(recorder.Events(), LineFacts{bench.Line().ByteTime(), config.device.timings});
    return run;
}

}  // namespace kestan::bench
