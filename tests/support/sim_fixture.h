// A fixture for whole update cycles: the core on a virtual clock, the built-in
// data set, and a simulated bench with a boot loader (or two) on the line.
#pragma once

#include <memory>
#include <optional>

#include <functional>
#include <string>
#include <vector>

#include "control/core_seams.h"
#include "data/catalogue.h"
#include "shell/ui_services.h"
#include "sim/simulated_bench.h"
#include "support/core_fixture.h"

namespace kestan::test {

// Identity of a device for which the built-in image in `slot` is meant,
// with firmware `versionsBehind` versions older than the image.
sim::Identity DeviceForSlot(int slot, int versionsBehind = 1);
const CatalogueEntry& BuiltInEntry(int slot);

// Answers questions from a script and counts end requests.
class ScriptedUi final : public UiServices {
public:
    void RequestRepaint() override {}
    void RequestEnd() override { ++endRequests; }
    bool AskYesNo(const char* text, const char* title) override;

    std::vector<bool> answers;  // taken in order; No once they run out
    std::function<void(bool)> onAnswer;
    int questions = 0;
    int endRequests = 0;
    std::string lastText, lastTitle;
};

class SimTest : public CoreTest {
protected:
    SimTest();
    ~SimTest() override;

    // Builds the bench and installs its adapter in place of the fake one.
    void Start(const sim::BenchConfig& config);
    sim::BenchConfig DeviceNeedingSlot(int slot);

    std::unique_ptr<sim::SimulatedBench> bench;
    ScriptedUi ui;

private:
    InstalledSeams uiSeam_{{nullptr, nullptr, &ui, nullptr}};
    std::optional<InstalledSeams> benchSeam_;
};

}  // namespace kestan::test
