/*
 * Plays a device behind FakeAdapter: every successful write reaches OnWrite through the adapter's
 * write hook, and OnWrite answers by scheduling bytes to arrive later on the virtual clock.
 * IdentityPayload builds the device-info payload that a test's responder can return.
 */
#include "support/scripted_device.h"

#include "support/core_fixture.h"

namespace kestan::test {

std::vector<uint8_t> IdentityPayload(const Identity& id, std::size_t length)
{
    auto word = [](uint16_t v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
    std::vector<uint8_t> p{'R', '1', 'H'};
    p = Concat(p, word(id.hw));
    p.push_back('B');
    p = Concat(p, word(id.boot));
    p.push_back('S');
    p = Concat(p, word(id.sw));
    p.push_back('I');
    p = Concat(p, word(id.idFirst));
    p.push_back(':');
    p = Concat(p, word(id.idSecond));
    // The fields take 17 bytes, so any `length` above 17 pads with zeros and any length below 17
    // cuts the payload short.
    p.resize(length, 0);
    return p;
}

ScriptedDevice::ScriptedDevice(FakeAdapter& adapter, VirtualClock& clock) : adapter_(adapter), clock_(clock)
{
    adapter_.OnWrite([this](const std::vector<uint8_t>& bytes) { OnWrite(bytes); });
}

void ScriptedDevice::OnWrite(const std::vector<uint8_t>& bytes)
{
    const uint32_t now = clock_.Ticks();
    // The echo is scheduled before the connect check, so connect frames are echoed too; when
    // `echoIf` is set, it alone decides and `echo` is ignored.
    if (echoIf ? echoIf(bytes) : echo) adapter_.Arrive(now + echoDelayMs, bytes);
    const bool connect = bytes.size() == 5 && bytes[0] == 0x35 && bytes[1] == 0x3A && bytes[2] == 0xF0;
    if (connect) {
        ++connects_;
        // The reply is due one tick after the echo, so it lands behind the echoed bytes.
        if (answerConnect) adapter_.Arrive(now + echoDelayMs + 1, {0xAC, 0x3A});
        return;
    }
    requests_.push_back(bytes);
    // Requests shorter than two bytes are still recorded but never answered, because `bytes[1]` is
    // handed to MakeResponse.
    if (!respond || bytes.size() < 2) return;
    if (auto payload = respond(bytes)) adapter_.Arrive(now + responseDelayMs, MakeResponse(bytes[1], *payload));
}

}  // namespace kestan::test
