/*
 * Turns the station's adapter blocks, data set and records-forwarding status into the dashboard's
 * views, and feeds a dashboard server with them. DashboardFeed keeps a rolling window of the
 * latest record lines as they arrive through Record. It also counts each line that carries a
 * result code as a finished device's fact straight away. Publish then builds a whole snapshot from
 * the blocks it is given, the data set view fixed at construction and that window, and hands it to
 * the server.
 */
#include "front/cli/station/dashboard_feed.h"

#include <utility>

#include "dashboard/render.h"
#include "dashboard/server.h"
#include "records/json.h"

namespace kestan::cli {
namespace {

// The first word of a block's device: its ID, without its codes.
std::string DeviceIdOf(const std::string& device) { return device.substr(0, device.find(' ')); }

// The adapter as its tile names it: its port and serial number, whichever it has.
std::string AdapterOf(const AdapterBlock& block)
{
    // With no port the serial number stands alone, even when it is empty. Port "ttyUSB0" with
    // serial "A1" gives "ttyUSB0 (A1)", and a serial equal to the port is not repeated.
    if (block.port.empty()) return block.serial;
    if (block.serial.empty() || block.port == block.serial) return block.port;
    return block.port + " (" + block.serial + ")";
}

// Maps the supervisor's finer states onto the tile's fewer ones: no adapter shows as waiting, and
// committing shows as writing.
dashboard::SlotState TileState(const AdapterBlock& block)
{
    using Tile = dashboard::SlotState;
    switch (block.state) {
    case SlotState::NoAdapter:
    case SlotState::Waiting: return Tile::Waiting;
    case SlotState::Searching: return Tile::Searching;
    case SlotState::Writing:
    case SlotState::Committing: return Tile::Writing;
    case SlotState::Done: return Tile::Done;
    case SlotState::Failed: return Tile::Failed;
    case SlotState::Unplug:
        // The device is still in its fixture: what became of it is what
        // the operator needs to see until it is taken away.
        return block.lastResultCode && dashboard::Passed(*block.lastResultCode) ? Tile::Done : Tile::Failed;
    }
    // Reached only for a state value outside the listed cases.
    return Tile::Waiting;
}

}  // namespace

dashboard::SlotView SlotViewOf(const AdapterBlock& block)
{
    dashboard::SlotView slot;
    slot.name = block.name;
    slot.adapter = AdapterOf(block);
    slot.present = block.present && block.state != SlotState::NoAdapter;
    slot.state = TileState(block);
    // A block that is committing has written its whole image, so its bar shows 100 whatever
    // percent the block last held.
    slot.progress = block.state == SlotState::Committing ? 100 : static_cast<int>(block.percent);
    // Only the device's first word reaches the tile; a device with no space is kept whole, because
    // find returns npos.
    slot.device = DeviceIdOf(block.device);
    slot.lastResult = block.lastResultCode;
    slot.done = block.done;
    slot.failed = block.errors;
    slot.upToDate = block.upToDate;
    slot.note = block.note;
    return slot;
}

dashboard::DataSetView DataSetViewOf(const records::DataSetFields& fields)
{
    return {fields.name, fields.version, fields.digest, fields.signer, records::TrustName(fields.trust)};
}

dashboard::RecordsView RecordsViewOf(const std::optional<RecordsStatus>& status)
{
    dashboard::RecordsView view;
    if (!status) return view;
    view.forwarding = true;
    view.database = status->database;
    view.waiting = status->waiting;
    view.reason = status->reason;
    return view;
}

std::optional<dashboard::DeviceFact> DeviceFactOf(const std::string& slot, const std::string& record)
{
    // Takes only a JSON object whose "result" is an object with an integer "code", e.g.
    // {"result":{"code":0},"duration_ms":1200}. Anything else gives no fact and is not counted.
    const std::optional<records::Json> json = records::ParseJson(record);
    if (!json || !json->is_object()) return std::nullopt;
    const auto result = json->find("result");
    if (result == json->end() || !result->is_object()) return std::nullopt;
    const auto code = result->find("code");
    if (code == result->end() || !code->is_number_integer()) return std::nullopt;
    dashboard::DeviceFact fact;
    fact.slot = slot;
    fact.result = code->get<int>();
    const auto retries = json->find("record_retries");
    // record_retries and duration_ms are optional, and each is kept only when it is a non-negative
    // integer.
    if (retries != json->end() && retries->is_number_unsigned()) fact.recordRetries = retries->get<int>();
    const auto duration = json->find("duration_ms");
    if (duration != json->end() && duration->is_number_unsigned()) fact.durationMs = duration->get<uint32_t>();
    return fact;
}

// The data set's view is built once here and reused in every snapshot.
DashboardFeed::DashboardFeed(dashboard::Server& server, std::string station, const records::DataSetFields& dataSet)
    : server_(server), station_(std::move(station)), dataSet_(DataSetViewOf(dataSet))
{
}

void DashboardFeed::Record(const AdapterBlock& block, const std::string& line)
{
    // Keeps at most dashboard::kShownRecords lines: the line that makes one too many pushes out
    // the oldest. Every line is kept, but only a line DeviceFactOf can read is counted by the
    // server.
    lastRecords_.push_back(line);
    if (lastRecords_.size() > dashboard::kShownRecords) lastRecords_.pop_front();
    if (const auto fact = DeviceFactOf(block.name, line)) server_.Count(*fact);
}

void DashboardFeed::Publish(const std::vector<AdapterBlock>& blocks, const std::optional<RecordsStatus>& records)
{
    dashboard::StationSnapshot snapshot;
    snapshot.station = station_;
    for (const AdapterBlock& block : blocks) snapshot.slots.push_back(SlotViewOf(block));
    snapshot.dataSet = dataSet_;
    snapshot.records = RecordsViewOf(records);
    // The window is copied, oldest first, so the feed keeps its own lines after the snapshot is
    // moved to the server.
    snapshot.lastRecords.assign(lastRecords_.begin(), lastRecords_.end());
    server_.Publish(std::move(snapshot));
}

}  // namespace kestan::cli
