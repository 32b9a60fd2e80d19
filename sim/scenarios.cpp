#include "sim/scenarios.h"

#include "sim/boot_protocol.h"
#include "sim/image_contents.h"

namespace kestan::sim {
namespace {

// As a person would: the updated device is pulled out a little after its
// commit, and a device that could not be updated a little after the error.
constexpr uint32_t kUnplugAfterCommitMs = 2000;
constexpr uint32_t kUnplugUnupdatedAfterMs = 8000;
// A hardware code that no built-in image is for.
constexpr uint16_t kUnknownHwCode = 0x0999;
// Line noise that forces retries, yet lets a run through.
// A device that cannot take one record: refused as often as the updater
// tries it, so the update ends with the record refused.
constexpr uint32_t kTriesOfOneRecord = 5;
constexpr uint32_t kUnplugAfterRefusalsMs = 3000;
constexpr uint64_t kNoiseSeed = 20261212;
constexpr double kNoisyCorruptRate = 0.0002;
constexpr double kNoisyLossRate = 0.0001;
constexpr double kNoisyGarbageRate = 0.02;
constexpr double kNoisyStrayLeadRate = 0.01;
// The device behind a bridge is meant for an image this many further on.
constexpr int kBehindImageOffset = 3;
constexpr int kBehindSerialOffset = 100;

// The n-th filled image of `images` (wrapping round), or nullptr when there
// is none.
const CatalogueEntry* ImageFor(const DataSet& images, int n)
{
    if (images.catalogue == nullptr) return nullptr;
    const auto& entries = images.catalogue->slots;
    int filled = 0;
    for (const auto& e : entries) filled += e.Filled() ? 1 : 0;
    if (filled == 0) return nullptr;
    int wanted = n % filled;
    for (const auto& e : entries) {
        if (e.Filled() && wanted-- == 0) return &e;
    }
    return nullptr;
}

// The identity of a device for which the n-th filled image of `images` is
// meant, with firmware `versionsBehind` versions older.
Identity DeviceFor(const DataSet& images, int n, int versionsBehind, int serial)
{
    const CatalogueEntry* entry = ImageFor(images, n);
    if (entry == nullptr) return Identity{};
    const ImageHeader header = ReadImageHeader(entry->image);
    Identity id;
    id.hwCode = header.hwCode;
    id.bootCode = header.bootCode;
    id.swCode = static_cast<uint16_t>(header.swCode - versionsBehind);
    id.idFirst = static_cast<uint16_t>(1000 + serial);
    id.idSecond = static_cast<uint16_t>(serial);
    return id;
}

DeviceConfig Device(const DataSet& images, int n, int versionsBehind, int serial)
{
    DeviceConfig device;
    device.identity = DeviceFor(images, n, versionsBehind, serial);
    device.unplugAfterCommitMs = kUnplugAfterCommitMs;
    return device;
}

BenchConfig Update(const DataSet& images, int n)
{
    BenchConfig config;
    config.device = Device(images, n, 1, n);
    return config;
}

BenchConfig Bridge(const DataSet& images, int n)
{
    BenchConfig config = Update(images, n);
    config.behind = Device(images, n + kBehindImageOffset, 1, n + kBehindSerialOffset);
    return config;
}

BenchConfig Current(const DataSet& images, int n)
{
    BenchConfig config;
    config.device = Device(images, n, 0, n);
    config.device.faults.silentAfterMs = kUnplugUnupdatedAfterMs;
    return config;
}

BenchConfig Unknown(const DataSet& images, int n)
{
    BenchConfig config = Update(images, n);
    config.device.identity.hwCode = kUnknownHwCode;
    config.device.faults.silentAfterMs = kUnplugUnupdatedAfterMs;
    return config;
}

BenchConfig Noisy(const DataSet& images, int n)
{
    BenchConfig config = Update(images, n);
    config.lineFaults.seed = kNoiseSeed + static_cast<uint64_t>(n);
    config.lineFaults.corruptRate = kNoisyCorruptRate;
    config.lineFaults.lossRate = kNoisyLossRate;
    config.lineFaults.garbageBeforeEchoRate = kNoisyGarbageRate;
    config.lineFaults.garbageBeforeResponseRate = kNoisyGarbageRate;
    config.lineFaults.strayLeadRate = kNoisyStrayLeadRate;
    return config;
}

// The record refused is the middle one of the image's WRITE records, so
// that the progress has grown to about half before the update fails.
BenchConfig Broken(const DataSet& images, int n)
{
    BenchConfig config = Update(images, n);
    const CatalogueEntry* entry = ImageFor(images, n);
    const uint32_t writes = entry ? DecodeImage(entry->image, entry->imageSize).writes : 0;
    DeviceFaults& faults = config.device.faults;
    faults.wrongReplyCommand = kCmdWrite;
    faults.wrongReplies = kTriesOfOneRecord;
    faults.wrongRepliesAfter = writes / 2;
    faults.silentAfterRefusalsMs = kUnplugAfterRefusalsMs;
    return config;
}

constexpr Scenario kScenarios[] = {
    {"update", "a device one version behind (the default)", Update},
    {"bridge", "a device with a second device behind it", Bridge},
    {"current", "a device that is already up to date", Current},
    {"unknown", "a device for which no image fits", Unknown},
    {"noisy", "a line with faults that force retries", Noisy},
    {"broken", "a device that refuses one record in the middle of its image", Broken},
};

}  // namespace

std::span<const Scenario> Scenarios() { return kScenarios; }

const Scenario* FindScenario(std::string_view name)
{
    for (const Scenario& scenario : kScenarios) {
        if (name == scenario.name) return &scenario;
    }
    return nullptr;
}

ScenarioBench::ScenarioBench(const Scenario& scenario, const DataSet& images, Clock& clock)
    : scenario_(scenario), images_(images), bench_(clock, scenario.configFor(images, 0))
{
}

void ScenarioBench::PlugInNextDevice()
{
    const BenchConfig next = scenario_.configFor(images_, ++devices_);
    bench_.PlugNewDevices(next.device, next.behind);
}

}  // namespace kestan::sim
