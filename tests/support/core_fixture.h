// A fixture that gives each test a fresh core: virtual clock, fake adapter,
// empty log, closed connection, cleared protocol state and an empty data set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/core_seams.h"
#include "clock/virtual_clock.h"
#include "shell/status_log.h"
#include "support/fake_adapter.h"

namespace kestan::test {

// Response frame as the device sends it: `payload` scrambled with `key`,
// closed by the check.
std::vector<uint8_t> MakeResponse(uint8_t key, const std::vector<uint8_t>& payload, uint8_t lead = 0xAD);
// Payload that starts with the reply code "R<digit>".
std::vector<uint8_t> ReplyPayload(char digit, std::vector<uint8_t> rest = {});
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

class CoreTest : public ::testing::Test {
protected:
    CoreTest();
    ~CoreTest() override;

    // Opens the adapter as a cycle would, then forgets the calls and rows it made.
    void OpenAdapterQuietly();

    std::vector<std::string> Rows() const;
    // Every row ever appended or set, as "+text" or "=text"; "0" for a clear.
    const std::vector<std::string>& History() const { return history_; }
    std::vector<std::string> Appended() const;

    VirtualClock clock;
    FakeAdapter adapter{clock};

private:
    InstalledSeams seams_{{&adapter, &clock, nullptr, nullptr}};
    std::vector<std::string> history_;
};

}  // namespace kestan::test
