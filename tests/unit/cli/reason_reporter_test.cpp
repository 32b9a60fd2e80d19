/*
 * Wraps an adapter so that a failing OpenEx reports its reason through the given sink, but only
 * when the reason differs from the last one told. A successful open forgets the last reason. Here
 * five failures with one reason give one line, a new reason gives a second, and a failure after a
 * success repeats that reason.
 */
#include "front/cli/reason_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "support/fake_adapter.h"

namespace kestan::cli {
namespace {

TEST(ReasonReporter, TellsEachReasonOnceAndAgainAfterAnOpen)
{
    VirtualClock clock;
    test::FakeAdapter fake(clock);
    std::string reason = "/dev/ttyUSB0: Permission denied";
    std::vector<std::string> told;
    ReasonReporter reporter(fake, [&] { return reason; }, [&](const std::string& line) { told.push_back(line); });
    FtHandle handle = nullptr;
    fake.FailAlways(AdapterOp::OpenEx);
    for (int probe = 0; probe < 5; ++probe) reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);
    reason = "/dev/ttyUSB0: is in use by another program";
    reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);
    fake.Heal(AdapterOp::OpenEx);
    ASSERT_EQ(reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle), kFtOk);
    fake.FailAlways(AdapterOp::OpenEx);
    reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);

    EXPECT_EQ(told, (std::vector<std::string>{"/dev/ttyUSB0: Permission denied",
                                              "/dev/ttyUSB0: is in use by another program",
                                              "/dev/ttyUSB0: is in use by another program"}));
}

}  // namespace
}  // namespace kestan::cli
