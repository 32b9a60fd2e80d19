/*
 * Checks the functions that turn a supervisor's adapter block, a written device record, the data
 * set's fields and the forwarding status into the plain views the dashboard shows. Each test
 * builds an input by hand, calls one conversion and compares the fields of the result. Together
 * they pin down how block states collapse into fewer tile states and which parts of each string
 * reach the view.
 */
#include <gtest/gtest.h>

#include "front/cli/station/dashboard_feed.h"

namespace kestan::cli {
namespace {

using Tile = dashboard::SlotState;

// Each state of an adapter's block as its tile shows it. A device still in
// its fixture shows what became of it until it is taken away.
TEST(DashboardFeed, ABlocksStateBecomesItsTilesState)
{
    // One row per case: the block's state and last result go in, and the tile state and bar value
    // are expected out. Unplug appears three times because its tile depends on the last result: 0
    // and 122 give Done, 201 gives Failed.
    const struct {
        SlotState state;
        std::optional<int> last;
        Tile tile;
        int progress;
    } cases[] = {
        {SlotState::NoAdapter, std::nullopt, Tile::Waiting, 0},
        {SlotState::Waiting, std::nullopt, Tile::Waiting, 0},
        {SlotState::Searching, 0, Tile::Searching, 0},
        {SlotState::Writing, std::nullopt, Tile::Writing, 37},
        {SlotState::Committing, std::nullopt, Tile::Writing, 100},
        {SlotState::Done, 0, Tile::Done, 0},
        {SlotState::Failed, 201, Tile::Failed, 0},
        {SlotState::Unplug, 0, Tile::Done, 0},
        {SlotState::Unplug, 122, Tile::Done, 0},
        {SlotState::Unplug, 201, Tile::Failed, 0},
    };
    for (const auto& c : cases) {
        AdapterBlock block;
        block.state = c.state;
        block.lastResultCode = c.last;
        // Only a Writing block gets a percent, so the Writing row proves the tile copies it, while
        // Committing expects 100 with a percent of 0.
        block.percent = c.state == SlotState::Writing ? 37 : 0;
        const dashboard::SlotView slot = SlotViewOf(block);
        EXPECT_EQ(slot.state, c.tile) << static_cast<int>(c.state);
        EXPECT_EQ(slot.progress, c.progress) << static_cast<int>(c.state);
        // Here presence follows the state: every state but NoAdapter counts as an adapter present.
        EXPECT_EQ(slot.present, c.state != SlotState::NoAdapter) << static_cast<int>(c.state);
        EXPECT_EQ(slot.lastResult, c.last);
    }
}

TEST(DashboardFeed, ATileNamesItsSlotAdapterAndDevice)
{
    AdapterBlock block;
    block.name = "left";
    block.port = "/dev/ttyUSB3";
    block.serial = "A50285BI";
    block.device = "01000:00007 H:0611 B:0203 S:033E";
    block.done = 4;
    block.errors = 1;
    block.upToDate = 2;
    block.note = "adapter removed";
    // Setting the block's own flag to false shows the tile copies it as well.
    block.present = false;
    dashboard::SlotView slot = SlotViewOf(block);
    EXPECT_EQ(slot.name, "left");
    EXPECT_EQ(slot.adapter, "/dev/ttyUSB3 (A50285BI)");
    // Only the leading "01000:00007" of the device string reaches the tile; the H, B and S fields
    // are left out.
    EXPECT_EQ(slot.device, "01000:00007");
    EXPECT_EQ(slot.done, 4u);
    EXPECT_EQ(slot.failed, 1u);
    EXPECT_EQ(slot.upToDate, 2u);
    EXPECT_EQ(slot.note, "adapter removed");
    EXPECT_FALSE(slot.present);
    // Windows has no port names; a simulated adapter has no serial number.
    block.port.clear();
    // With no port the serial stands alone, and with no serial the port stands alone, without
    // empty parentheses.
    EXPECT_EQ(SlotViewOf(block).adapter, "A50285BI");
    block.port = "sim1";
    block.serial.clear();
    EXPECT_EQ(SlotViewOf(block).adapter, "sim1");
}

// The facts counted for the metrics come from the record as written.
TEST(DashboardFeed, ADevicesFactsComeFromItsRecord)
{
    const std::string record =
        R"({"id":"7cd7537a-9fa3-434f-982a-867731731524","station":"line-3-a","duration_ms":11513,)"
        R"("result":{"code":201,"meaning":"a record was not accepted after five tries"},"record_retries":5})";
    // The result code, record_retries and duration_ms are read from the record's JSON, while the
    // slot comes from the first argument.
    const auto fact = DeviceFactOf("left", record);
    ASSERT_TRUE(fact);
    EXPECT_EQ(fact->slot, "left");
    EXPECT_EQ(fact->result, 201);
    EXPECT_EQ(fact->recordRetries, 5);
    EXPECT_EQ(fact->durationMs, 11513u);
    // None of these gives a fact: empty or non-JSON text, an array, a null result, a code given as
    // a string, no result at all, and an object cut off before its closing brace.
    for (const char* notARecord : {"", "not json", "[1,2]", R"({"result":null})", R"({"result":{"code":"0"}})",
                                   R"({"id":"x"})", R"({"result":{"code":0})"})
        EXPECT_FALSE(DeviceFactOf("left", notARecord)) << notARecord;
}

TEST(DashboardFeed, TheDataSetIsShownWithHowItIsTrusted)
{
    records::DataSetFields fields{"KX", "2026.12", std::string(64, 'a'), "8e3dbff0", records::DataSetTrust::Signed};
    dashboard::DataSetView view = DataSetViewOf(fields);
    EXPECT_EQ(view.signer, "8e3dbff0");
    EXPECT_EQ(view.trust, "signed");
    fields.signer.clear();
    fields.trust = records::DataSetTrust::Unsigned;
    EXPECT_EQ(DataSetViewOf(fields).trust, "unsigned");
    // No status means nothing is forwarded; any status counts as forwarding, even one with a
    // failure reason and entries waiting.
    EXPECT_FALSE(RecordsViewOf(std::nullopt).forwarding);
    RecordsStatus status;
    status.database = "host=db dbname=factory";
    status.waiting = 3;
    status.reason = "db: connection refused";
    const dashboard::RecordsView records = RecordsViewOf(status);
    EXPECT_TRUE(records.forwarding);
    EXPECT_EQ(records.database, "host=db dbname=factory");
    EXPECT_EQ(records.waiting, 3u);
    EXPECT_EQ(records.reason, "db: connection refused");
}

}  // namespace
}  // namespace kestan::cli
