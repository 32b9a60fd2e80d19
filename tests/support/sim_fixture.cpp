/*
 * Support for whole-cycle simulator tests. DeviceForSlot derives a device identity from a built-in
 * image header, and ScriptedUi answers yes/no questions from a list. SimTest routes the core to a
 * simulated bench's adapter once Start has been called.
 */
#include "support/sim_fixture.h"

#include "data/catalogue.h"

namespace kestan::test {

const CatalogueEntry& BuiltInEntry(int slot) { return BuiltInDataSet().catalogue->slots[slot]; }

sim::Identity DeviceForSlot(int slot, int versionsBehind)
{
    const ImageHeader header = ReadImageHeader(BuiltInEntry(slot).image);
    sim::Identity id;
    id.hwCode = header.hwCode;
    id.bootCode = header.bootCode;
    // With the default of one version behind, an image swCode of 5 gives a device at 4; the cast
    // wraps when versionsBehind exceeds the code.
    id.swCode = static_cast<uint16_t>(header.swCode - versionsBehind);
    id.idFirst = static_cast<uint16_t>(100 + slot);
    id.idSecond = 7;
    return id;
}

bool ScriptedUi::AskYesNo(const char* text, const char* title)
{
    ++questions;
    lastText = text;
    lastTitle = title;
    // Each answer is used once, and an empty list answers No.
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (onAnswer) onAnswer(yes);
    return yes;
}

SimTest::SimTest() { UseDataSet(&BuiltInDataSet()); }

SimTest::~SimTest() = default;

void SimTest::Start(const sim::BenchConfig& config)
{
    // The old seams are removed before the old bench is destroyed by the assignment below, so no
    // installed seam ever points into a freed bench.
    benchSeam_.reset();
    bench = std::make_unique<sim::SimulatedBench>(clock, config);
    benchSeam_.emplace(Seams{&bench->Adapter(), nullptr, nullptr, nullptr});
}

sim::BenchConfig SimTest::DeviceNeedingSlot(int slot)
{
    sim::BenchConfig config;
    config.device.identity = DeviceForSlot(slot);
    return config;
}

}  // namespace kestan::test
