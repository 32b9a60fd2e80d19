/*
 * Provides response-frame builders and the CoreTest fixture. The constructor resets core state,
 * drops any data set and routes every status-log change into history_ as a short tagged string.
 * The destructor unhooks that listener before resetting the connection, so no later log change
 * reaches the captured this.
 */
#include "support/core_fixture.h"

#include "clock/clock.h"
#include "control/core_reset.h"
#include "data/catalogue.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/frame.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "update/programming.h"

namespace kestan::test {

std::vector<uint8_t> MakeResponse(uint8_t key, const std::vector<uint8_t>& payload, uint8_t lead)
{
    // The check covers the lead, key, length and scrambled payload, and is appended low byte
    // first.
    std::vector<uint8_t> frame{lead, key, static_cast<uint8_t>(payload.size())};
    for (uint8_t p : payload) frame.push_back(ScrambleByte(p, key));
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<uint8_t> ReplyPayload(char digit, std::vector<uint8_t> rest)
{
    // Puts 'R' and the digit in front, so ReplyPayload('0', {7}) gives 'R', '0', 7.
    rest.insert(rest.begin(), {'R', static_cast<uint8_t>(digit)});
    return rest;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

CoreTest::CoreTest()
{
    ResetCoreState();
    UseDataSet(nullptr);
    TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) {
        switch (change) {
        case StatusLog::Change::Cleared: history_.push_back("0"); break;
        case StatusLog::Change::Appended: history_.push_back(std::string("+") + text); break;
        case StatusLog::Change::StatusSet: history_.push_back(std::string("=") + text); break;
        }
    });
}

CoreTest::~CoreTest()
{
    TheStatusLog().SetListener(nullptr);
    ResetConnection();
    UseDataSet(nullptr);
}

void CoreTest::OpenAdapterQuietly()
{
    // ASSERT returns only from this helper, so the calling test keeps running after a failed open
    // unless it checks for a fatal failure.
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    ClearLog();
    history_.clear();
    // Clearing the log, the history and the adapter's calls leaves the test to see only what it
    // does itself.
    adapter.ClearCalls();
}

std::vector<std::string> CoreTest::Rows() const
{
    std::vector<std::string> rows;
    TheStatusLog().ReadRows([&](int, const char* text) { rows.emplace_back(text); });
    return rows;
}

std::vector<std::string> CoreTest::Appended() const
{
    std::vector<std::string> rows;
    // Keeps only the "+" entries, without the marker. No history entry is empty, so h[0] is always
    // valid.
    for (const auto& h : history_)
        if (h[0] == '+') rows.push_back(h.substr(1));
    return rows;
}

}  // namespace kestan::test
