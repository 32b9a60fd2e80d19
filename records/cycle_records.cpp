#include "records/cycle_records.h"

namespace kestan::records {
namespace {

// The time of day at which the clock showed `ticks`; ticks wrap after 49
// days, and a cycle is far shorter, so the difference is taken modulo 2^32.
std::chrono::system_clock::time_point TimeAt(uint32_t ticks, const CycleContext& context)
{
    return context.now - std::chrono::milliseconds(context.nowTicks - ticks);
}

DeviceRecord RecordOf(const DeviceAccount& device, const CycleContext& context, std::string* idError)
{
    DeviceRecord record;
    std::string error;
    record.id = context.newId(&error);
    if (record.id.empty() && idError != nullptr) *idError = error;
    record.station = context.station;
    record.programVersion = context.programVersion;
    record.start = Iso8601Utc(TimeAt(device.foundTicks, context));
    record.end = Iso8601Utc(TimeAt(device.endTicks, context));
    record.durationMs = device.endTicks - device.foundTicks;
    record.port = context.port;
    record.serial = context.serial;
    if (device.before) record.before = DescribeIdentity(*device.before);
    if (device.after) record.beforeCommit = DescribeIdentity(*device.after);
    record.firmwareAfter = FirmwareAfter(device.entry, device.result);
    if (device.entry != nullptr) {
        record.image = ImageFields{device.slot, device.entry->name, VersionText(device.entry->version), {}};
        if (context.imageDigest) record.image->sha256 = context.imageDigest(*device.entry);
    }
    record.dataSet = context.dataSet;
    record.slot = context.slot;
    record.recordRetries = device.recordRetries;
    SetResult(&record, device.result);
    return record;
}

}  // namespace

std::optional<std::string> FirmwareAfter(const CatalogueEntry* entry, CycleResult result)
{
    if (result != CycleResult::Done || entry == nullptr || !entry->Filled() || entry->imageSize < kImageHeaderSize)
        return std::nullopt;
    const uint16_t code = ReadImageHeader(entry->image).swCode;
    if (code == kSwCodeAnyVersion) return std::nullopt;
    return CodeText(code);
}

std::vector<DeviceRecord> RecordsOfCycle(const CycleAccount& account, const CycleContext& context,
                                         std::string* idError)
{
    std::vector<DeviceRecord> records;
    if (!account.first) return records;
    if (!account.behind) {
        records.push_back(RecordOf(*account.first, context, idError));
        return records;
    }
    // The pair is named by its adapter and the moment the bridge device was
    // found: unique on a station, where each adapter serves one pair at a time.
    const std::string pair = (context.serial.empty() ? context.port : context.serial) + "@" +
                             Iso8601Utc(TimeAt(account.first->foundTicks, context));
    records.push_back(RecordOf(*account.behind, context, idError));
    records.back().link = PairLink{pair, PairPosition::Behind};
    records.push_back(RecordOf(*account.first, context, idError));
    records.back().link = PairLink{pair, PairPosition::Bridge};
    return records;
}

}  // namespace kestan::records
