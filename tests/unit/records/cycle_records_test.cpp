#include "records/cycle_records.h"

#include <gtest/gtest.h>

#include <cstdio>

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
    EXPECT_FALSE(r.beforeCommit);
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

// Ids in the order they are made, so that a test can tell which record got which.
int idsMade = 0;
std::string CountedId(std::string*) { return "id-" + std::to_string(++idsMade); }
std::string NoId(std::string* error)
{
    *error = "record id: the system's random source: Function not implemented";
    return {};
}

// Each record is its own: an id of its own (the two of a bridged pair
// too), with the station and the program it came from.
TEST(CycleRecords, EachRecordHasItsOwnIdTheStationAndTheProgramVersion)
{
    CycleAccount account;
    account.first = Device(100, 9000, 3, CycleResult::Done);
    account.behind = Device(500, 4000, 61, CycleResult::Done);
    CycleContext context{"/dev/ttyUSB1", "", system_clock::now(), 9000};
    context.station = "line-3-a";
    context.programVersion = "1.3";
    context.newId = CountedId;
    idsMade = 0;
    const auto records = RecordsOfCycle(account, context);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, "id-1");
    EXPECT_EQ(records[1].id, "id-2");
    for (const DeviceRecord& r : records) {
        EXPECT_EQ(r.station, "line-3-a");
        EXPECT_EQ(r.programVersion, "1.3");
    }
}

TEST(CycleRecords, ByDefaultTheIdIsARandomUuid)
{
    CycleAccount account;
    account.first = Device(100, 9000, 3, CycleResult::Done);
    const auto first = RecordsOfCycle(account, {"p", "s", system_clock::now(), 9000});
    const auto second = RecordsOfCycle(account, {"p", "s", system_clock::now(), 9000});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(CanonicalUuid(first[0].id), first[0].id);
    EXPECT_EQ(first[0].id[14], '4');  // version 4: random
    EXPECT_NE(first[0].id, second[0].id);
}

// Without the system's random source a record is still written, without an
// id (the forwarder derives one from its bytes), and the reason is told.
TEST(CycleRecords, ARecordWhoseIdCannotBeMadeIsKeptWithTheReason)
{
    CycleAccount account;
    account.first = Device(100, 9000, 3, CycleResult::Done);
    CycleContext context{"p", "s", system_clock::now(), 9000};
    context.newId = NoId;
    std::string error;
    const auto records = RecordsOfCycle(account, context, &error);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].id.empty());
    EXPECT_EQ(error, "record id: the system's random source: Function not implemented");
}

// The identity read again after the image was written is taken just before
// the commit: it still shows the old firmware. What the device runs after
// is the image's code, and only once it took the commit.
TEST(CycleRecords, BeforeCommitIsTheSecondReadAndFirmwareAfterTheImagesCodeOnceCommitted)
{
    const uint16_t imageCode = ReadImageHeader(BuiltInDataSet().catalogue->slots[0].image).swCode;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04X", imageCode);
    const struct {
        CycleResult result;
        bool committed;
    } cases[] = {
        {CycleResult::Done, true},
        {CycleResult::CommitUnanswered, false},
        {CycleResult::CommitNotEchoed, false},
        {CycleResult::CommitRefused, false},
        {CycleResult::RecordRefused, false},
        {CycleResult::UpToDate, false},
        {CycleResult::AdapterGone, false},
        {CycleResult::IdentityNotRead, false},
    };
    for (const auto& c : cases) {
        CycleAccount account;
        account.first = Device(100, 9000, 0, c.result);
        account.first->after = Identity(0x033E);
        const auto records = RecordsOfCycle(account, {"p", "s", system_clock::now(), 9000});
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(records[0].beforeCommit);
        EXPECT_EQ(records[0].beforeCommit->s, "033E");
        const std::optional<std::string> after = c.committed ? std::optional<std::string>(expected) : std::nullopt;
        EXPECT_EQ(records[0].firmwareAfter, after) << CycleResultNumber(c.result);
    }
}

TEST(CycleRecords, AnImageForAnyVersionNamesNoFirmwareAfter)
{
    constexpr std::size_t kSwCodeOffset = 10;  // the header's S code, little-endian
    uint8_t image[kImageHeaderSize] = {kKindActive};
    image[kSwCodeOffset] = static_cast<uint8_t>(kSwCodeAnyVersion & 0xFF);
    image[kSwCodeOffset + 1] = static_cast<uint8_t>(kSwCodeAnyVersion >> 8);
    CatalogueEntry entry;
    entry.image = image;
    entry.imageSize = sizeof image;
    entry.name = "ANY";
    ASSERT_EQ(ReadImageHeader(image).swCode, kSwCodeAnyVersion);
    EXPECT_FALSE(FirmwareAfter(&entry, CycleResult::Done));
    EXPECT_FALSE(FirmwareAfter(nullptr, CycleResult::Done));
}

}  // namespace
}  // namespace kestan::records
