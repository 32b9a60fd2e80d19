// The named scenarios of kestan-cli --simulate: each one's first device ends
// its update cycle as the scenario says, and the broken device fails in the
// middle of its image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/core_reset.h"
#include "control/update_cycle.h"
#include "data/catalogue.h"
#include "sim/boot_protocol.h"
#include "sim/image_contents.h"
#include "sim/scenarios.h"
#include "support/sim_fixture.h"

namespace kestan {
namespace {

struct ScenarioCase {
    const char* name;
    CycleResult first;  // how the first device's cycle ends
};

constexpr ScenarioCase kCases[] = {
    {"update", CycleResult::Done},       {"bridge", CycleResult::Done},
    {"current", CycleResult::UpToDate},  {"unknown", CycleResult::NoImageFits},
    {"noisy", CycleResult::Done},        {"broken", CycleResult::RecordRefused},
};

class ScenarioTest : public test::SimTest {
protected:
    sim::BenchConfig ConfigOf(const char* name, int n = 0)
    {
        const sim::Scenario* scenario = sim::FindScenario(name);
        EXPECT_NE(scenario, nullptr) << name;
        return scenario ? scenario->configFor(BuiltInDataSet(), n) : sim::BenchConfig{};
    }

    // The percentages the progress row showed, in order.
    std::vector<int> Percentages() const
    {
        std::vector<int> shown;
        for (const std::string& row : History()) {
            const auto open = row.find('(');
            if (row.rfind("=Programming", 0) == 0 && open != std::string::npos)
                shown.push_back(std::stoi(row.substr(open + 1)));
        }
        return shown;
    }
};

TEST_F(ScenarioTest, EveryScenarioIsTestedHere)
{
    for (const sim::Scenario& scenario : sim::Scenarios()) {
        const bool listed = std::any_of(std::begin(kCases), std::end(kCases),
                                        [&](const ScenarioCase& c) { return std::string(c.name) == scenario.name; });
        EXPECT_TRUE(listed) << scenario.name;
    }
}

class EachScenario : public ScenarioTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(EachScenario, TheFirstDeviceEndsAsItsScenarioSays)
{
    Start(ConfigOf(GetParam().name));
    EXPECT_EQ(RunUpdateCycle(), GetParam().first);
    EXPECT_EQ(bench->Device().Committed(), GetParam().first == CycleResult::Done);
}

// A simulated adapter that waits for input, as a station's adapters do in
// real time, plays the line ahead and sleeps once to the tick at which a
// byte waits: the update ends exactly as when the core polls every tick,
// with the same rows at the same time, and a small part of the sleeps (each
// of which is a wake-up of the process in real time).
TEST_P(EachScenario, WaitingForInputEndsAsPollingEveryTickDoes)
{
    struct Run {
        CycleResult result = CycleResult::Done;
        std::vector<std::string> rows;
        uint32_t ticks = 0;
        uint64_t sleeps = 0;
        bool committed = false;
    };
    const auto run = [&](bool waits) {
        ResetCoreState();
        UseDataSet(&BuiltInDataSet());
        Start(ConfigOf(GetParam().name));
        bench->Adapter().SetWaitsForInput(waits);
        const std::size_t firstRow = History().size();
        const uint32_t start = clock.Ticks();
        const uint64_t sleepsBefore = clock.SleepCalls();
        Run done;
        done.result = RunUpdateCycle();
        done.ticks = clock.Ticks() - start;
        done.rows.assign(History().begin() + static_cast<std::ptrdiff_t>(firstRow), History().end());
        done.sleeps = clock.SleepCalls() - sleepsBefore;
        done.committed = bench->Device().Committed();
        return done;
    };
    const Run polled = run(false);
    const Run waited = run(true);
    EXPECT_EQ(waited.result, polled.result);
    EXPECT_EQ(waited.rows, polled.rows);
    EXPECT_EQ(waited.ticks, polled.ticks);
    EXPECT_EQ(waited.committed, polled.committed);
    EXPECT_LT(waited.sleeps * 4, polled.sleeps) << waited.sleeps << " sleeps against " << polled.sleeps;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EachScenario, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A slot can be seen writing and then failing: the progress grows to about
// half the image, one record is refused in every try, and the device is
// never committed; a while after the error it goes quiet, as when the
// operator takes it away, and the next device of the scenario is broken too.
TEST_F(ScenarioTest, BrokenRefusesOneRecordInTheMiddleOfItsImage)
{
    const sim::BenchConfig config = ConfigOf("broken");
    Start(config);
    CycleAccount account;
    ASSERT_EQ(RunUpdateCycle(&account), CycleResult::RecordRefused);
    EXPECT_FALSE(bench->Device().Committed());

    const std::vector<int> shown = Percentages();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.back(), 40);
    EXPECT_LE(shown.back(), 60);

    // The writes carried out before the refusals are half the image's, and
    // the refused record was tried five times.
    const CatalogueEntry* entry = account.first ? account.first->entry : nullptr;
    ASSERT_NE(entry, nullptr);
    const uint32_t writes = sim::DecodeImage(entry->image, entry->imageSize).writes;
    EXPECT_EQ(bench->Device().Requests(sim::kCmdWrite), writes / 2 + config.device.faults.wrongReplies);
    EXPECT_EQ(config.device.faults.wrongReplies, 5u);

    EXPECT_TRUE(bench->DevicePresent());
    clock.Advance(*config.device.faults.silentAfterRefusalsMs);
    EXPECT_FALSE(bench->DevicePresent());

    const sim::BenchConfig next = ConfigOf("broken", 1);
    EXPECT_EQ(next.device.faults.wrongReplyCommand, sim::kCmdWrite);
    EXPECT_GT(next.device.faults.wrongRepliesAfter, 0u);
}

}  // namespace
}  // namespace kestan
