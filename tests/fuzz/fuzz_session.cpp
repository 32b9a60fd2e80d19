#include "tests/fuzz/fuzz_session.h"

#include "clock/clock.h"
#include "control/core_reset.h"
#include "data/catalogue.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "tests/fuzz/fuzz_check.h"

namespace kestan::fuzz {

FuzzSession::FuzzSession(FuzzInput& input, uint32_t startTicks, LineFaults faults)
    : clock(startTicks), line(clock, input, faults), seams({&line, &clock, nullptr, nullptr})
{
    ResetCoreState();
    UseDataSet(nullptr);
    FUZZ_CHECK(OpenAdapter(1) == OpenResult::Open, "the fuzz line did not open");
    ClearLog();
    TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) {
        if (change == StatusLog::Change::Appended) appended.emplace_back(text);
        if (change == StatusLog::Change::StatusSet) statusSet.emplace_back(text);
    });
}

FuzzSession::~FuzzSession()
{
    TheStatusLog().SetListener(nullptr);
    ResetConnection();
    UseDataSet(nullptr);
}

uint32_t StartTicks(uint8_t choice)
{
    static constexpr uint32_t kStarts[] = {0, 0xFFFFFFFFu - 50, 0xFFFFFFFFu - 1500, 0x7FFFFFF0u};
    return kStarts[choice % 4];
}

}  // namespace kestan::fuzz
