// The named scenarios of kestan-cli --simulate: each one's first device ends
// its update cycle as the scenario says, and the broken device fails in the
// middle of its image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
