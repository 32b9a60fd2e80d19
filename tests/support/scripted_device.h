// A small device on the fake adapter for unit tests of the identity read and
// the programming run: it echoes what is written (unless told not to),
// answers connect frames, and answers every other request with whatever
// payload the test's `respond` returns for it (nothing: no answer).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "support/fake_adapter.h"

namespace kestan::test {

struct Identity {
    uint16_t hw = 0, boot = 0, sw = 0, idFirst = 0, idSecond = 0;
};

// The device-info reply payload: "R1" and the five codes.
std::vector<uint8_t> IdentityPayload(const Identity& id, std::size_t length = 20);

class ScriptedDevice {
public:
    ScriptedDevice(FakeAdapter& adapter, VirtualClock& clock);
    ~ScriptedDevice() { adapter_.OnWrite(nullptr); }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    using Responder = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
    Responder respond;
    bool echo = true;
    // When set, decides the echo request by request instead of `echo`.
    std::function<bool(const std::vector<uint8_t>& request)> echoIf;
    bool answerConnect = true;
    uint32_t echoDelayMs = 2;
    uint32_t responseDelayMs = 10;

    // Requests other than connect frames, in order.
    const std::vector<std::vector<uint8_t>>& Requests() const { return requests_; }
    int Connects() const { return connects_; }

private:
    void OnWrite(const std::vector<uint8_t>& bytes);

    FakeAdapter& adapter_;
    VirtualClock& clock_;
    std::vector<std::vector<uint8_t>> requests_;
    int connects_ = 0;
};

}  // namespace kestan::test
