// The identity read, the ID row and the bridge request, with the line's bytes
// from the input.
//
// Input: flags, three bytes of adapter faults, the two canned request
// records, then the line's script (see fuzz_line.h), one turn per write.
//
//   flags  bits 0-1 start tick
//   a canned record: shape s, then by shape (s mod 4):
//          0 the usual 40-byte frame: key
//          1 a frame of the input: n, then n bytes after 0x35
//          2 a record cut short: n, then a record claiming n frame bytes
//            that holds fewer
//          3 no record at all
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "protocol/frame.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_session.h"

namespace kestan::fuzz {
namespace {

constexpr uint8_t kRecordLead = 0x01;
constexpr uint8_t kUsualFrame = 40;
constexpr int kIdentityAttempts = 5;
constexpr int kBridgeAttempts = 3;
constexpr uint32_t kInfoReplyMin = 22;  // 17 payload bytes and the frame's 5
constexpr uint32_t kPingMs = 20;
// One transaction: 100 ms for the echo, 100 for the response, a few ms of
// overrun; see the transaction target.
constexpr uint64_t kTransactionMs = 100 + 100 + 6;
constexpr uint64_t kLongestRow = 259;
constexpr char kIdentityFailedRow[] = "Error_GetDeviceInfo !!!";

struct Canned {
    std::vector<uint8_t> record;
    bool present = true;
    bool usable = false;  // holds a frame that the identity read can send
};

Canned CannedFrom(FuzzInput& input)
{
    Canned canned;
    switch (input.Byte() % 4) {
    case 0: {
        canned.record = {kRecordLead, kUsualFrame, kRequestLead, input.Byte()};
        for (int i = 2; i < kUsualFrame; ++i) canned.record.push_back(static_cast<uint8_t>(i * 0x3D));
        canned.usable = true;
        break;
    }
    case 1: {
        const uint8_t length = input.Byte();
        canned.record = {kRecordLead, length, kRequestLead};
        const auto rest = input.Take(length > 0 ? length - 1 : 0);
        canned.record.insert(canned.record.end(), rest.begin(), rest.end());
        canned.record.resize(2 + static_cast<std::size_t>(length));
        canned.usable = length > 0;
        break;
    }
    case 2: {
        const uint8_t length = input.Byte();
        canned.record = {kRecordLead, length};
        canned.record.resize(2 + length / 2, kRequestLead);  // never holds the whole frame
        break;
    }
    default: canned.present = false; break;
    }
    return canned;
}

CannedRequest View(const Canned& canned)
{
    if (!canned.present) return {};
    return {canned.record.data(), static_cast<uint32_t>(canned.record.size())};
}

uint32_t Word(const uint8_t* rx, int low) { return rx[low] | rx[low + 1] << 8; }

void CheckIdentityRead(FuzzSession& session, const Canned& info)
{
    const uint32_t writesBefore = session.line.Writes();
    const uint64_t begin = session.Now();
    const IdentityResult result = GetDeviceInfo();
    const uint64_t spent = session.Now() - begin;
    const uint32_t writes = session.line.Writes() - writesBefore;
    const DeviceIdentity& id = CurrentIdentity();

    FUZZ_CHECK(result == IdentityResult::Read || result == IdentityResult::Failed, "GetDeviceInfo gave %d", static_cast<int>(result));
    FUZZ_CHECK(writes <= 2 * kIdentityAttempts, "%u writes in one identity read", writes);
    const uint64_t bound = kIdentityAttempts * (kTransactionMs + kPingMs);
    FUZZ_CHECK(spent <= bound, "identity read took %llu ms, bound %llu", static_cast<unsigned long long>(spent),
               static_cast<unsigned long long>(bound));
    for (uint32_t field : {id.hwCode, id.bootCode, id.swCode, id.idFirst, id.idSecond})
        FUZZ_CHECK(field <= 0xFFFF, "identity field %u beyond 16 bits", field);

    if (result == IdentityResult::Failed) {
        FUZZ_CHECK(id.hwCode == 0 && id.bootCode == 0 && id.swCode == 0 && id.idFirst == 0 && id.idSecond == 0,
                   "a failed read left an identity behind");
        FUZZ_CHECK(session.appended.size() == 1 && session.appended.back() == kIdentityFailedRow,
                   "a failed read logged %zu rows", session.appended.size());
        FUZZ_CHECK(SkipEcho() != 0, "after five failed attempts the echo must be off");
        // Every attempt pings; only a usable request is also sent.
        FUZZ_CHECK(writes == (info.usable ? 2u : 1u) * kIdentityAttempts, "%u writes in five failed attempts",
                   writes);
        return;
    }

    FUZZ_CHECK(info.usable, "identity read without a request to send");
    FUZZ_CHECK(session.appended.empty(), "a successful read logged a row");
    // Attempt k (from 0) runs after k requests and k pings, echo awaited on even k.
    FUZZ_CHECK(writes % 2 == 1, "%u writes before a successful attempt", writes);
    const uint32_t attempt = writes / 2;
    FUZZ_CHECK(SkipEcho() == static_cast<int>(attempt % 2), "attempt %u answered with skipEcho %d", attempt,
               SkipEcho());
    FUZZ_CHECK(ReplyCodeIs('1') && RxCount() >= kInfoReplyMin, "identity taken from a reply of %u bytes", RxCount());
    const uint8_t* rx = RxFrame();
    FUZZ_CHECK(id.hwCode == Word(rx, 6) && id.bootCode == Word(rx, 9) && id.swCode == Word(rx, 12) &&
                   id.idFirst == Word(rx, 15) && id.idSecond == Word(rx, 18),
               "identity fields do not match the reply");
}

void CheckIdRow(FuzzSession& session)
{
    const std::size_t before = session.appended.size();
    ShowDeviceId();
    const DeviceIdentity& id = CurrentIdentity();
    if (id.hwCode == 0) {
        FUZZ_CHECK(session.appended.size() == before, "an ID row for an unknown device");
        return;
    }
    FUZZ_CHECK(session.appended.size() == before + 1, "ShowDeviceId appended %zu rows",
               session.appended.size() - before);
    char expected[64];
    std::snprintf(expected, sizeof expected, "ID (%05u:%05u) H:%04X B:%04X S:%04X", id.idFirst, id.idSecond, id.hwCode,
                  id.bootCode, id.swCode);
    FUZZ_CHECK(session.appended.back() == expected && session.appended.back().size() <= kLongestRow,
               "ID row '%s'", session.appended.back().c_str());
}

void CheckBridgeRequest(FuzzSession& session, const Canned& bridge)
{
    const uint32_t writesBefore = session.line.Writes();
    const int skipEcho = SkipEcho();
    const DeviceIdentity before = CurrentIdentity();
    const std::size_t rows = session.appended.size();
    const uint64_t begin = session.Now();
    const BridgeResult result = RequestBridgeMode();
    const uint64_t spent = session.Now() - begin;
    const uint32_t writes = session.line.Writes() - writesBefore;

    FUZZ_CHECK(result == BridgeResult::Answered || result == BridgeResult::NoBridge, "RequestBridgeMode gave %d", static_cast<int>(result));
    FUZZ_CHECK(writes <= kBridgeAttempts, "%u writes in one bridge request", writes);
    FUZZ_CHECK(spent <= kBridgeAttempts * kTransactionMs, "bridge request took %llu ms",
               static_cast<unsigned long long>(spent));
    FUZZ_CHECK(SkipEcho() == skipEcho, "the bridge request changed skipEcho");
    FUZZ_CHECK(session.appended.size() == rows, "the bridge request logged a row");
    const DeviceIdentity& after = CurrentIdentity();
    FUZZ_CHECK(after.hwCode == before.hwCode && after.swCode == before.swCode && after.idFirst == before.idFirst,
               "the bridge request changed the identity");
    if (!bridge.usable) FUZZ_CHECK(result == BridgeResult::NoBridge && writes == 0, "bridge request without a frame to send");
    if (result == BridgeResult::Answered) FUZZ_CHECK(RxCount() >= 5, "bridge answered with %u bytes", RxCount());
}

}  // namespace
}  // namespace kestan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace kestan;
    using namespace kestan::fuzz;

    FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const LineFaults faults = LineFaults::From(input);
    const Canned info = CannedFrom(input);
    const Canned bridge = CannedFrom(input);

    const Catalogue catalogue{};
    const DataSet dataSet{&catalogue, View(info), View(bridge)};

    FuzzSession session(input, StartTicks(flags), faults);
    UseDataSet(&dataSet);
    CheckIdentityRead(session, info);
    CheckIdRow(session);
    CheckBridgeRequest(session, bridge);
    return 0;
}
