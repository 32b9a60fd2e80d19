#include "records/cycle_records.h"

#include <gtest/gtest.h>

#include "data/catalogue.h"

namespace kestan::records {
namespace {

using namespace std::chrono;

DeviceIdentity Identity(uint16_t sw)
{
    DeviceIdentity id{};
    id.idFirst = 1000;
    id.hwCode = 0x0611;
    id.bootCode = 0x0203;
    id.swCode = sw;
    return id;
}

DeviceAccount Device(uint32_t found, uint32_t end, int slot, CycleResult result)
{
    DeviceAccount device;
    device.foundTicks = found;
    device.endTicks = end;
    device.before = Identity(0x033E);
    device.slot = slot;
    device.entry = &BuiltInDataSet().catalogue->slots[slot];
    device.recordRetries = 3;
    device.result = result;
    return device;
}

// The clock's ticks are mapped to the time of day at which they were read;
// the ticks wrap, and a cycle across the wrap still gets its true times.
TEST(CycleRecords, DirectPathGivesOneRecordWithItsTimesAcrossTheTickWrap)
{
    CycleAccount account;
    account.first = Device(0xFFFFF000u, 0x00000800u, 0, CycleResult::Done);
    const auto now = sys_days{2026y / 12 / 13} + 10h;
    const auto records = RecordsOfCycle(account, {"/dev/ttyUSB0", "A50285BI", now, 0x00001000u, {}, {}, {}});
    ASSERT_EQ(records.size(), 1u);
    const DeviceRecord& r = records[0];
    EXPECT_EQ(r.durationMs, 0x1800);
    EXPECT_EQ(r.start, "2026-12-13T09:59:51.808Z");  // 0x2000 ms = 8.192 s before now
    EXPECT_EQ(r.end, "2026-12-13T09:59:57.952Z");
    EXPECT_EQ(r.port, "/dev/ttyUSB0");
    EXPECT_EQ(r.serial, "A50285BI");
    ASSERT_TRUE(r.before && r.image);
    EXPECT_EQ(r.before->s, "033E");
    EXPECT_FALSE(r.after);
    EXPECT_EQ(r.image->slot, 0);
    EXPECT_EQ(r.image->name, BuiltInDataSet().catalogue->slots[0].name);
    EXPECT_EQ(r.recordRetries, 3);
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_FALSE(r.link);
}

TEST(CycleRecords, BridgePathGivesTwoLinkedRecordsBehindFirst)
{
    CycleAccount account;
    account.first = Device(100, 9000, 3, CycleResult::RecordRefused);
    account.behind = Device(500, 4000, 61, CycleResult::Done);
    const auto records = RecordsOfCycle(account, {"/dev/ttyUSB1", "", system_clock::now(), 9000, {}, {}, {}});
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(records[0].link && records[1].link);
    EXPECT_EQ(records[0].link->position, PairPosition::Behind);
    EXPECT_EQ(records[1].link->position, PairPosition::Bridge);
    EXPECT_EQ(records[0].link->pair, records[1].link->pair);
    EXPECT_EQ(records[0].link->pair.rfind("/dev/ttyUSB1@", 0), 0u);  // no serial: named by the port
    EXPECT_EQ(records[0].image->slot, 61);
    EXPECT_EQ(records[0].resultCode, 0);
    EXPECT_EQ(records[1].resultCode, 201);
}

TEST(CycleRecords, NoDeviceNoRecord)
{
    EXPECT_TRUE(RecordsOfCycle(CycleAccount{}, {"p", "s", system_clock::now(), 0, {}, {}, {}}).empty());
}

}  // namespace
}  // namespace kestan::records
