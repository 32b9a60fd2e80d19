/*
 * Drives RunUpdateCycle against a simulated bench, either with one device or with a bridge device
 * and a second device behind it. Afterwards it checks the devices' flash, commits and identities,
 * the CycleAccount filled in, and the status log rows. The SimTest fixture supplies Start, the
 * bench, the virtual clock and the log views Rows, Appended and History. UpdatedWith and IdRow
 * build the expected state and rows. Table and parameterized cases cover failures that end without
 * a commit, and an adapter vanishing at each step.
 */
#include "control/update_cycle.h"

#include <gtest/gtest.h>

#include "control/update_worker.h"
#include "link/connection.h"
#include "protocol/identity.h"
#include "sim/boot_protocol.h"
#include "support/sim_fixture.h"
#include "update/programming.h"

namespace kestan {
namespace {

using sim::kCmdBegin;
using sim::kCmdCommit;
using sim::kCmdIdentify;
using sim::kCmdWrite;

// The software code a device reports once it has been programmed with a built-in image.
// UpdatedWith requires it.
constexpr uint16_t kImageSw = 0x033F;

class UpdateCycleTest : public test::SimTest {
protected:
    // True only when the device at index `device` was committed, its flash matches the slot's
    // catalogue image over `imageSize` bytes, and it reports kImageSw.
    bool UpdatedWith(int device, int slot)
    {
        const auto& entry = test::BuiltInEntry(slot);
        auto& d = bench->Device(device);
        return d.Committed() && d.FlashMatches(entry.image, entry.imageSize) && d.CurrentIdentity().swCode == kImageSw;
    }
    // Builds an identity row as the log shows it: the two ids as zero-padded five-digit decimals
    // and the codes as four hex digits. For example, idFirst 110 prints as 00110. `sw` is passed
    // apart from `id`, so a row can show a code the identity does not hold.
    std::string IdRow(const sim::Identity& id, uint16_t sw)
    {
        // The fixed format takes 37 characters when each field fits its width. snprintf cuts
        // anything past 63.
        char row[64];
        std::snprintf(row, sizeof row, "ID (%05d:%05d) H:%04X B:%04X S:%04X", id.idFirst, id.idSecond, id.hwCode,
                      id.bootCode, sw);
        return row;
    }
};

TEST_F(UpdateCycleTest, DirectPathProgramsAndCommitsTheDevice)
{
    Start(DeviceNeedingSlot(0));
    const auto id = bench->Device().CurrentIdentity();
    CycleAccount account;
    // ASSERT stops the test here, so the account checks below never run on a failed cycle.
    ASSERT_EQ(RunUpdateCycle(&account), CycleResult::Done);
    EXPECT_TRUE(UpdatedWith(0, 0));
    // The account tells who the device was before and after, and its image.
    ASSERT_TRUE(account.first && account.first->before && account.first->after);
    EXPECT_FALSE(account.behind);
    EXPECT_EQ(account.first->before->swCode, id.swCode);
    EXPECT_EQ(account.first->after->swCode, id.swCode);  // read again before the commit
    EXPECT_EQ(account.first->slot, 0);
    EXPECT_EQ(account.first->entry, &test::BuiltInEntry(0));
    // A fault-free device never refuses a record, so no record is retried.
    EXPECT_EQ(account.first->recordRetries, 0);
    EXPECT_EQ(account.first->result, CycleResult::Done);
    // The tick difference is unsigned and compared with 0u, so a run that took no ticks fails.
    EXPECT_GT(account.first->endTicks - account.first->foundTicks, 0u);
    // The image row is the catalogue entry's name followed by the version suffix.
    const std::string name = std::string(test::BuiltInEntry(0).name) + " ver. 03.12";
    // The progress row is a status row: the identity row read after the run
    // takes its place.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"USB adapter o.k.", "Device searching...", "Device detected.",
                                                IdRow(id, id.swCode), IdRow(id, id.swCode), name, "",
                                                IdRow(id, id.swCode), "", ""}));
    // The progress row does not remain in Rows(), so its final 100% text is looked for in the
    // change history, where it carries the '=' mark.
    EXPECT_NE(std::find(History().begin(), History().end(), "=Programming, please wait (100%)"), History().end());
    EXPECT_NE(AdapterHandle(), nullptr);  // the worker closes it
    // Exactly one commit request reached the device.
    EXPECT_EQ(bench->Device().Commits(), 1u);
}

TEST_F(UpdateCycleTest, BridgePathUpdatesTheDeviceBehindTheBridgeFirst)
{
    auto config = DeviceNeedingSlot(3);
    config.behind = sim::DeviceConfig{};
    config.behind->identity = test::DeviceForSlot(61);
    Start(config);
    CycleAccount account;
    ASSERT_EQ(RunUpdateCycle(&account), CycleResult::Done);
    // Device 1 is the one behind the bridge, programmed with slot 61.
    EXPECT_TRUE(UpdatedWith(1, 61));
    EXPECT_TRUE(UpdatedWith(0, 3));
    ASSERT_TRUE(account.first && account.behind);
    EXPECT_EQ(account.behind->slot, 61);
    EXPECT_EQ(account.first->slot, 3);
    EXPECT_EQ(account.behind->result, CycleResult::Done);
    // Measured from the bridge device's foundTicks, the device behind finishes no later than the
    // bridge device.
    EXPECT_LE(account.behind->endTicks - account.first->foundTicks, account.first->endTicks - account.first->foundTicks);
    const auto history = Appended();
    const auto bridgeRow = std::find(history.begin(), history.end(), "Bridge mode activated");
    ASSERT_NE(bridgeRow, history.end());
    // `rfind(x, 0) == 0` is a starts-with test: the row just before the bridge row is an identity
    // row.
    EXPECT_EQ((bridgeRow - 1)->rfind("ID (", 0), 0u);
    // The device behind the bridge is named before the bridge device.
    const auto inner = std::find(history.begin(), history.end(), std::string(test::BuiltInEntry(61).name) + " ver. 03.12");
    const auto outer = std::find(history.begin(), history.end(), std::string(test::BuiltInEntry(3).name) + " ver. 03.12");
    EXPECT_LT(inner, outer);
    // One search finds the bridge device, and a second finds the device behind it.
    EXPECT_EQ(std::count(history.begin(), history.end(), "Device searching..."), 2);
}

struct FailingCycle {
    const char* name;
    // Edits the bench configuration before Start, turning the slot-10 device into the failing
    // case.
    std::function<void(sim::BenchConfig&)> setUp;
    CycleResult expected;
    const char* lastRow;  // how the last appended row begins
};

class CycleFailures : public UpdateCycleTest, public ::testing::WithParamInterface<FailingCycle> {};

TEST_P(CycleFailures, EndWithTheirResultAndRowAndNoCommit)
{
    auto config = DeviceNeedingSlot(10);
    GetParam().setUp(config);
    Start(config);
    EXPECT_EQ(RunUpdateCycle(), GetParam().expected);
    // A starts-with check on the last appended row. The row itself is streamed so a failure shows
    // it.
    EXPECT_EQ(Appended().back().rfind(GetParam().lastRow, 0), 0u) << Appended().back();
    EXPECT_FALSE(bench->Device().Committed());
    // The device still reports the software code it was configured with, so nothing took effect.
    EXPECT_EQ(bench->Device().CurrentIdentity().swCode, config.device.identity.swCode);
}

INSTANTIATE_TEST_SUITE_P(
    Results, CycleFailures,
    ::testing::Values(
        FailingCycle{"up_to_date", [](auto& c) { c.device.identity.swCode = kImageSw; }, CycleResult::UpToDate,
                     "Device is up to date"},
        FailingCycle{"no_image", [](auto& c) { c.device.identity.hwCode = 0x0999; }, CycleResult::NoImageFits,
                     "Error: No update data found"},
        FailingCycle{"identity_lost",
                     [](auto& c) {
                         // The device answers ten identify requests wrongly, more than the cycle
                         // keeps trying.
                         c.device.faults.wrongReplies = 10;
                         c.device.faults.wrongReplyCommand = kCmdIdentify;
                     },
                     CycleResult::IdentityNotRead, "Error_GetDeviceInfo !!!"},
        FailingCycle{"record_refused",
                     [](auto& c) {
                         // With four wrong replies the record is still written (see the test
                         // below), so five is one more than the cycle tolerates.
                         c.device.faults.wrongReplies = 5;
                         c.device.faults.wrongReplyCommand = kCmdWrite;
                     },
                     CycleResult::RecordRefused, "Error_flash_prog_1 !!!"},
        FailingCycle{"begin_refused",
                     [](auto& c) {
                         c.device.faults.wrongReplies = 5;
                         // A refused begin request ends with the same result and row as a refused
                         // record.
                         c.device.faults.wrongReplyCommand = kCmdBegin;
                     },
                     CycleResult::RecordRefused, "Error_flash_prog_1 !!!"},
        FailingCycle{"commit_refused",
                     [](auto& c) {
                         c.device.faults.wrongReplies = 5;
                         c.device.faults.wrongReplyCommand = kCmdCommit;
                     },
                     CycleResult::CommitRefused, "ID (00110:00007) "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCycleTest, ARecordRefusedFourTimesIsStillWritten)
{
    auto config = DeviceNeedingSlot(10);
    // One fewer wrong reply than in the record_refused case, so the retries get the record
    // through.
    config.device.faults.wrongReplies = 4;
    config.device.faults.wrongReplyCommand = kCmdWrite;
    Start(config);
    EXPECT_EQ(RunUpdateCycle(), CycleResult::Done);
    EXPECT_TRUE(UpdatedWith(0, 10));
}

// A pair whose inner device already runs the newest image, as an interrupted
// pair is left once the inner commit went through: the inner device is named
// and reported up to date, and the bridge device is served all the same.
TEST_F(UpdateCycleTest, UpToDateBehindTheBridgeGoesOnToTheBridgeDevice)
{
    auto config = DeviceNeedingSlot(3);
    config.behind = sim::DeviceConfig{};
    // Zero versions behind: the device behind already runs the newest image.
    config.behind->identity = test::DeviceForSlot(61, 0);
    Start(config);
    const auto front = bench->Device(0).CurrentIdentity();
    ASSERT_EQ(RunUpdateCycle(), CycleResult::Done);
    EXPECT_TRUE(UpdatedWith(0, 3));
    EXPECT_EQ(bench->Device(1).Commits(), 0u);
    // No begin request reached device 1, so nothing was written to it.
    EXPECT_EQ(bench->Device(1).Requests(kCmdBegin), 0u);

    const auto rows = Appended();
    const std::string inner = std::string(test::BuiltInEntry(61).name) + " ver. 03.12";
    const auto innerRow = std::find(rows.begin(), rows.end(), inner);
    ASSERT_NE(innerRow, rows.end());
    // Guards the dereference of `innerRow + 1` below.
    ASSERT_NE(innerRow + 1, rows.end());
    EXPECT_EQ(*(innerRow + 1), "Device is up to date");
    // Then the bridge device: identity, its image, identity again.
    const std::string outer = std::string(test::BuiltInEntry(3).name) + " ver. 03.12";
    // Exactly these rows follow the up-to-date row: the bridge device's identity, its image name,
    // a blank row and the identity read again.
    EXPECT_EQ(std::vector<std::string>(innerRow + 2, rows.end()),
              (std::vector<std::string>{IdRow(front, front.swCode), outer, "", IdRow(front, front.swCode)}));
}

// Everything else that ends the inner device's part still ends the cycle
// before the bridge device is touched; a pair both up to date ends as a
// single device up to date does.
struct BridgedPair {
    const char* name;
    int behindVersionsBehind;   // 0: up to date
    int frontVersionsBehind;
    bool behindHasImage;
    CycleResult expected;
    // Zero in both cases, so the bridge device is never programmed in them.
    uint32_t frontBegins;
};

class BridgedPairs : public UpdateCycleTest, public ::testing::WithParamInterface<BridgedPair> {};

TEST_P(BridgedPairs, EndWithTheRightDeviceResult)
{
    const BridgedPair& pair = GetParam();
    sim::BenchConfig config;
    // The second argument of DeviceForSlot gives how many versions behind the identity is.
    config.device.identity = test::DeviceForSlot(3, pair.frontVersionsBehind);
    config.behind = sim::DeviceConfig{};
    config.behind->identity = test::DeviceForSlot(61, pair.behindVersionsBehind);
    // The device behind gets a hardware code with no catalogue image.
    if (!pair.behindHasImage) config.behind->identity.hwCode = 0x0999;
    Start(config);
    CycleAccount account;
    EXPECT_EQ(RunUpdateCycle(&account), pair.expected);
    // Both records of the pair carry the result that ended it.
    ASSERT_TRUE(account.first && account.behind);
    EXPECT_EQ(account.behind->result, pair.expected);
    EXPECT_EQ(account.first->result, pair.expected);
    EXPECT_EQ(bench->Device(0).Requests(kCmdBegin), pair.frontBegins);
    // The bridge device is committed only when the pair ends in Done, which neither case here
    // does.
    EXPECT_EQ(bench->Device(0).Committed(), pair.expected == CycleResult::Done);
    EXPECT_FALSE(bench->Device(1).Committed());
}

INSTANTIATE_TEST_SUITE_P(Results, BridgedPairs,
                         ::testing::Values(BridgedPair{"both_up_to_date", 0, 0, true, CycleResult::UpToDate, 0},
                                           BridgedPair{"no_image_behind", 1, 1, false, CycleResult::NoImageFits, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCycleTest, WithNoDeviceTenSearchesFailAndTheResultIsOne)
{
    auto config = DeviceNeedingSlot(0);
    Start(config);
    // Unplugged after Start, so every search goes unanswered.
    bench->Unplug();
    const uint32_t start = clock.Ticks();
    EXPECT_EQ(RunUpdateCycle(), CycleResult::NoDevice);
    EXPECT_EQ(Appended().back(), "Device not detected.");
    // The search row is appended once for the ten searches, not once per search.
    EXPECT_EQ(std::count(History().begin(), History().end(), "+Device searching..."), 1);
    // Ticks are milliseconds here. Ten searches taking 25000 to 25500 ms gives about 2.5 s a
    // search.
    EXPECT_GE(clock.Ticks() - start, 25000u);
    EXPECT_LE(clock.Ticks() - start, 25500u);
}

// The adapter pulled out at any step ends the cycle at once with a result of
// its own: no further try against it, no row of the step's own failure, and
// the device's account says how far it got.
TEST_F(UpdateCycleTest, AnAdapterPulledOutEndsTheCycleAtOnceAtEveryStep)
{
    constexpr uint32_t kAtOnceMs = 20;  // a few polls, far below any retry's wait
    const struct {
        const char* step;
        uint8_t command;  // the adapter goes as the device takes this request...
        uint32_t nth;     // ...for the nth time
        bool written;     // records had been written
    } cases[] = {
        {"first identity read", kCmdIdentify, 1, false},
        {"programming run", kCmdWrite, 20, true},
        {"identity read after the run", kCmdIdentify, 3, true},
        {"commit", kCmdCommit, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Start(DeviceNeedingSlot(0));
        uint32_t seen = 0;
        uint32_t goneAt = 0;
        uint32_t writesBefore = 0;
        bench->Device().WatchRequests([&](sim::RequestStage stage, uint8_t command, sim::SimTime) {
            // Returns early for every other request. `seen` counts only arrivals of the case's
            // command.
            if (stage != sim::RequestStage::Arrived || command != c.command || ++seen != c.nth) return;
            bench->Adapter().Vanish();
            goneAt = clock.Ticks();
            // Adapter writes are counted at the moment it vanishes, so the check below allows at
            // most one further write.
            writesBefore = bench->Adapter().Calls(AdapterOp::Write);
        });
        CycleAccount account;
        EXPECT_EQ(RunUpdateCycle(&account), CycleResult::AdapterGone);
        ASSERT_NE(goneAt, 0u);
        // The cycle must end within 20 ms of the adapter vanishing, well short of any retry's
        // wait.
        EXPECT_LE(clock.Ticks() - goneAt, kAtOnceMs);
        EXPECT_LE(bench->Adapter().Calls(AdapterOp::Write) - writesBefore, 1u);
        EXPECT_TRUE(AdapterDisconnected());
        const std::vector<std::string> rows = Appended();
        for (const char* failureRow : {"Error_GetDeviceInfo !!!", "Error_flash_prog_1 !!!", "Device not detected."})
            EXPECT_EQ(std::count(rows.begin(), rows.end(), failureRow), 0) << failureRow;
        ASSERT_TRUE(account.first);
        EXPECT_EQ(account.first->result, CycleResult::AdapterGone);
        // A slot is set, i.e. slot >= 0, exactly when the case had written records; the first
        // identity read case has none.
        EXPECT_EQ(account.first->slot >= 0, c.written);
        EXPECT_FALSE(bench->Device().Committed());
        CloseAdapter();
    }
}

TEST_F(UpdateCycleTest, AnAdapterPulledOutDuringTheSearchEndsItAtOnce)
{
    auto config = DeviceNeedingSlot(0);
    config.adapterFaults.vanishAfterMs = 3000;  // in the second of ten searches
    Start(config);
    bench->Unplug();
    EXPECT_EQ(RunUpdateCycle(), CycleResult::AdapterGone);
    // A search takes about 2500 ms, so ending before 5500 ms shows no further search began after
    // the adapter vanished at 3000 ms.
    EXPECT_LT(clock.Ticks(), 3000u + 2500u);  // not one more search
    // No "Device not detected." row is added; the search row stays last.
    EXPECT_EQ(Appended().back(), "Device searching...");
}

TEST_F(UpdateCycleTest, EveryBuiltInImageProgramsIntoItsDevice)
{
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        // Empty catalogue slots are skipped. Each filled slot gets its own Start and CloseAdapter.
        if (!test::BuiltInEntry(slot).Filled()) continue;
        Start(DeviceNeedingSlot(slot));
        ASSERT_EQ(RunUpdateCycle(), CycleResult::Done) << "slot " << slot;
        EXPECT_TRUE(UpdatedWith(0, slot)) << "slot " << slot;
        CloseAdapter();
    }
}

}  // namespace
}  // namespace kestan
