// What the station hands its dashboard (dashboard/server.h): a snapshot of
// its adapters' blocks, its data set and its records, whenever its screen
// would be redrawn, and each finished device's facts from its record.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/snapshot.h"
#include "front/cli/records_forwarding.h"
#include "front/cli/station/supervisor.h"
#include "records/device_record.h"

namespace kestan::dashboard {
class Server;
}

namespace kestan::cli {

// The tile of one adapter's block.
dashboard::SlotView SlotViewOf(const AdapterBlock& block);
// The data set as the dashboard shows it: a signed set by its signer's key.
dashboard::DataSetView DataSetViewOf(const records::DataSetFields& fields);
// The records' line: none when the records are not forwarded.
dashboard::RecordsView RecordsViewOf(const std::optional<RecordsStatus>& status);
// A finished device's facts from its record line, counted for `slot`; none
// when the line is not a record with a result.
std::optional<dashboard::DeviceFact> DeviceFactOf(const std::string& slot, const std::string& record);

// The station's side of the dashboard: keeps the latest records and hands
// the server its state.
class DashboardFeed {
public:
    DashboardFeed(dashboard::Server& server, std::string station, const records::DataSetFields& dataSet);

    // A record a process sent for `block`'s adapter.
    void Record(const AdapterBlock& block, const std::string& line);
    // The station's state now.
    void Publish(const std::vector<AdapterBlock>& blocks, const std::optional<RecordsStatus>& records);

private:
    dashboard::Server& server_;
    std::string station_;
    dashboard::DataSetView dataSet_;
    std::deque<std::string> lastRecords_;  // oldest first, at most as many as the dashboard shows
};

}  // namespace kestan::cli
