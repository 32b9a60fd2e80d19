// Bytes from the line into the transaction engine.
//
// Input: flags, three bytes of adapter faults, the request, then the line's
// script (see fuzz_line.h): one turn of stale bytes before the transaction,
// then one turn for each write.
//
//   flags  bit 0 skipEcho, bit 1 slow timeout (800 ms), bit 2 a second
//          transaction with the same request, bits 3-4 start tick,
//          bit 5 byte 0 of the request from the input instead of 0x35
//   request: length (two bytes, 1 + value mod 4095), [byte 0], key, g and
//          g bytes of the request; the rest follows a fixed pattern
//
// After each transaction the result is checked against a model of what the
// engine must make of the bytes that it actually read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/connection.h"
#include "protocol/frame.h"
#include "protocol/transaction.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_session.h"

namespace kestan::fuzz {
namespace {

constexpr uint32_t kEchoWindowMs = 100;
// A pass that notes its start after the limit still sleeps its 1 ms, and the
// limit is "more than", so each phase may overrun by 2 ms; one more for slack.
constexpr uint32_t kPhaseOverrunMs = 3;
constexpr uint32_t kMaxRequest = kFrameBufferSize - 1;
constexpr uint32_t kMinFrame = 5;
constexpr uint32_t kFrameOverhead = 5;

std::vector<uint8_t> RequestFrom(FuzzInput& input, bool leadFromInput)
{
    const uint32_t length = 1 + input.Word() % kMaxRequest;
    std::vector<uint8_t> request(length);
    request[0] = leadFromInput ? input.Byte() : kRequestLead;
    const uint8_t key = input.Byte();
    if (length > 1) request[1] = key;
    const auto given = input.Take(std::min<std::size_t>(input.Byte(), length > 2 ? length - 2 : 0));
    for (uint32_t i = 2; i < length; ++i) {
        request[i] = i - 2 < given.size() ? given[i - 2] : static_cast<uint8_t>(i * 0x1F + key);
    }
    return request;
}

// Where the first complete copy of `needle` ends in `hay`, if anywhere.
std::optional<std::size_t> EndOfFirst(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    const auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    if (at == hay.end()) return std::nullopt;
    return static_cast<std::size_t>(at - hay.begin()) + needle.size();
}

// The response the engine must accept from the bytes it read in its response
// phase: the first lead byte starts the frame, every later byte is appended,
// and the frame counts once its length byte is met with the right key and a
// check of 0. Returns where the frame starts.
std::optional<std::size_t> ModelAcceptance(const std::vector<uint8_t>& bytes, std::size_t from, uint8_t key)
{
    std::size_t start = from;
    while (start < bytes.size() && bytes[start] != kConnectLead && bytes[start] != kResponseLead) ++start;
    if (bytes.size() - start < kMinFrame) return std::nullopt;
    const uint8_t* frame = bytes.data() + start;
    const uint32_t length = frame[2] + kFrameOverhead;
    if (bytes.size() - start < length) return std::nullopt;
    if (frame[1] != key || CheckResponseFrame(frame, length) != kFrameAccepted) return std::nullopt;
    return start;
}

void CheckedTransact(FuzzSession& session, const std::vector<uint8_t>& request, uint32_t timeoutMs)
{
    const int skipEcho = SkipEcho();
    const uint32_t writesBefore = session.line.Writes();
    const uint64_t begin = session.Now();
    const TransactResult result = Transact(request.data(), static_cast<uint32_t>(request.size()), timeoutMs);
    const uint64_t spent = session.Now() - begin;

    FUZZ_CHECK(result == TransactResult::Answered || result == TransactResult::NoEcho || result == TransactResult::NoResponse, "result %d", static_cast<int>(result));
    FUZZ_CHECK(RxCount() <= kFrameBufferSize, "rxCount %u", RxCount());
    FUZZ_CHECK(session.line.Writes() == writesBefore + 1, "%u writes for one transaction",
               session.line.Writes() - writesBefore);
    FUZZ_CHECK(session.line.LastWrite() == request, "the request went out changed (%zu bytes written)",
               session.line.LastWrite().size());
    FUZZ_CHECK(TxLength() == request.size() && std::equal(request.begin(), request.end(), TxFrame()),
               "txFrame changed by the transaction");
    const uint64_t bound = (skipEcho ? 0 : kEchoWindowMs + kPhaseOverrunMs) + timeoutMs + kPhaseOverrunMs;
    FUZZ_CHECK(spent <= bound, "transaction took %llu ms, bound %llu ms (skipEcho %d, timeout %u)",
               static_cast<unsigned long long>(spent), static_cast<unsigned long long>(bound), skipEcho, timeoutMs);
    if (skipEcho) FUZZ_CHECK(result != TransactResult::NoEcho, "no-echo result while the echo is not awaited");

    // What the engine read after its write, and where its response phase began.
    const std::vector<uint8_t>& read = session.line.ReadSinceWrite();
    std::size_t responseFrom = 0;
    if (!skipEcho && result != TransactResult::NoEcho) {
        const auto echoEnd = EndOfFirst(read, request);
        FUZZ_CHECK(echoEnd.has_value(), "echo taken as seen, but the request never came back whole");
        responseFrom = *echoEnd;
    }
    if (result == TransactResult::NoEcho) return;  // nothing can be accepted after a missed echo

    // A one-byte request leaves txFrame[1] as the previous request left it:
    // here always 0, from the reset at the start of the session.
    const uint8_t key = request.size() > 1 ? request[1] : 0;
    const auto expected = ModelAcceptance(read, responseFrom, key);
    if (result == TransactResult::NoResponse) {
        FUZZ_CHECK(!expected.has_value(), "a valid response at byte %zu of %zu read was not accepted",
                   expected.value_or(0), read.size());
        return;
    }

    FUZZ_CHECK(expected.has_value(), "accepted a response that the bytes read do not hold");
    const uint32_t count = RxCount();
    const uint8_t* rx = RxFrame();
    FUZZ_CHECK(count >= kMinFrame && rx[0] == kResponseLead && rx[1] == key && rx[2] + kFrameOverhead == count,
               "accepted frame of %u bytes: lead %02X key %02X length byte %u", count, rx[0], rx[1], rx[2]);
    FUZZ_CHECK(*expected + count == read.size(), "accepted at byte %zu, but the frame ends at byte %zu",
               read.size(), *expected + count);
    // Scrambling the payload again must give back the bytes as they came.
    std::vector<uint8_t> asSent(rx, rx + count);
    for (uint32_t i = 3; i < count; ++i) asSent[i] = ScrambleByte(asSent[i], asSent[1]);
    FUZZ_CHECK(std::equal(asSent.begin(), asSent.end(), read.begin() + static_cast<std::ptrdiff_t>(*expected)),
               "the accepted frame is not the bytes read, unscrambled");
    FUZZ_CHECK(Crc16(asSent.data(), count) == 0, "accepted a frame whose check fails");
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
    const std::vector<uint8_t> request = RequestFrom(input, (flags & 0x20) != 0);
    const uint32_t timeoutMs = (flags & 0x02) ? kSlowResponseTimeoutMs : kResponseTimeoutMs;

    FuzzSession session(input, StartTicks(flags >> 3), faults);
    session.line.TakeTurn();
    SetSkipEcho(flags & 0x01);
    CheckedTransact(session, request, timeoutMs);
    if (flags & 0x04) CheckedTransact(session, request, timeoutMs);
    return 0;
}
