// The device search, detection and ping, with the line's bytes from the
// input.
//
// Input: flags, three bytes of adapter faults, then the line's script (see
// fuzz_line.h): one turn of stale bytes, then one turn for each write.
//
//   flags  bits 0-1 what runs: 0 SearchDevice, 1 DetectDevice, 2 PingDevice,
//          3 SearchDevice after an adapter fault; bits 2-3 start tick;
//          bits 4-7 the attempts given to DetectDevice, (value mod 13) - 2
//
// Each run must end within its time bound, count exactly the connect answers
// that came in single reads, and leave the rows that its outcome calls for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/frame.h"
#include "protocol/transaction.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_session.h"

namespace kestan::fuzz {
namespace {

constexpr uint64_t kSearchLimitMs = 2500;
constexpr uint64_t kPassMs = 6;
constexpr uint64_t kPromptEveryMs = 500;
constexpr uint64_t kPingMs = 20;
constexpr uint32_t kAnswersToFind = 4;
constexpr char kSpinner[] = "/-\\|";
constexpr char kPrompt[] = "Reconnect device please. (";
constexpr char kSearchingRow[] = "Device searching...";
constexpr char kDetectedRow[] = "Device detected.";
constexpr char kNotDetectedRow[] = "Device not detected.";

enum Mode : uint8_t { kSearch = 0, kDetect = 1, kPing = 2, kSearchAfterFault = 3 };

// What the search and the ping send is the connect frame, whole.
void CheckConnectFrameSent(const FuzzSession& session)
{
    const std::vector<uint8_t>& sent = session.line.LastWrite();
    FUZZ_CHECK(session.line.Writes() == 0 || (sent.size() == sizeof connectFrame &&
                                              std::equal(connectFrame, connectFrame + sizeof connectFrame, sent.begin())),
               "the last frame written is not the connect frame");
}

// The prompts shown, in order, must step the spinner from where it stood.
void CheckPrompts(const FuzzSession& session, int spinnerBefore)
{
    int spinner = spinnerBefore;
    for (const std::string& row : session.statusSet) {
        spinner = (spinner + 1) % 4;
        const std::string expected = std::string(kPrompt) + kSpinner[spinner] + ")";
        FUZZ_CHECK(row == expected, "status row '%s', expected '%s'", row.c_str(), expected.c_str());
    }
    FUZZ_CHECK(SpinnerIndex() == spinner, "spinner at %d after %zu prompts", SpinnerIndex(), session.statusSet.size());
}

void CheckSearch(FuzzSession& session, bool faultBefore, uint32_t goneFromQuery)
{
    if (faultBefore) CountLinkFault();
    session.line.ResetCounts();
    const uint32_t writesBefore = session.line.Writes();
    const uint32_t queriesBefore = session.line.DeviceQueries();
    const uint64_t begin = session.Now();
    const DetectResult result = SearchDevice();
    const uint64_t spent = session.Now() - begin;
    const uint32_t passes = session.line.Writes() - writesBefore;
    const uint32_t queries = session.line.DeviceQueries() - queriesBefore;
    const uint32_t answers = session.line.AnswersRead();

    FUZZ_CHECK(result == DetectResult::Found || result == DetectResult::NotFound, "SearchDevice gave %d", static_cast<int>(result));
    FUZZ_CHECK(spent <= kSearchLimitMs + kPassMs, "search took %llu ms", static_cast<unsigned long long>(spent));
    // A pass is one write and one 6 ms sleep; the pass that finds the device
    // ends before its presence query.
    FUZZ_CHECK(passes >= 1 && spent == passes * kPassMs, "%u passes in %llu ms", passes,
               static_cast<unsigned long long>(spent));
    FUZZ_CHECK(queries == (result == DetectResult::Found ? passes - 1 : passes), "%u passes, %u presence queries", passes,
               queries);
    FUZZ_CHECK(session.appended.empty(), "the search appended a row");
    CheckConnectFrameSent(session);
    CheckPrompts(session, 0);
    FUZZ_CHECK(session.statusSet.size() <= spent / kPromptEveryMs, "%zu prompts in %llu ms",
               session.statusSet.size(), static_cast<unsigned long long>(spent));

    if (result == DetectResult::Found) {
        FUZZ_CHECK(answers >= kAnswersToFind, "found with %u connect answers read", answers);
        return;
    }
    FUZZ_CHECK(answers < kAnswersToFind, "%u connect answers read, yet not found", answers);
    if (faultBefore) {
        FUZZ_CHECK(passes == 1, "%u passes after an earlier adapter fault", passes);
        return;
    }
    if (goneFromQuery != 0 && queriesBefore + passes >= goneFromQuery) {
        // The adapter vanished: the search ends with the pass that noticed.
        FUZZ_CHECK(LinkFaults() != 0 && queriesBefore + passes == goneFromQuery,
                   "adapter gone at query %u, search ended after query %u", goneFromQuery, queriesBefore + passes);
        return;
    }
    FUZZ_CHECK(LinkFaults() == 0, "an adapter fault without a failed call");
    FUZZ_CHECK(spent >= kSearchLimitMs, "gave up after %llu ms with a working adapter",
               static_cast<unsigned long long>(spent));
    if (answers == 0) {
        FUZZ_CHECK(session.statusSet.size() == kSearchLimitMs / kPromptEveryMs, "%zu prompts in a silent search",
                   session.statusSet.size());
    }
}

void CheckDetect(FuzzSession& session, int attempts)
{
    const uint64_t begin = session.Now();
    const DetectResult result = DetectDevice(attempts);
    const uint64_t spent = session.Now() - begin;
    const uint64_t searches = static_cast<uint64_t>(std::max(1, attempts));

    FUZZ_CHECK(result == DetectResult::Found || result == DetectResult::NotFound || result == DetectResult::AdapterGone,
               "DetectDevice gave %d", static_cast<int>(result));
    FUZZ_CHECK(spent <= searches * (kSearchLimitMs + kPassMs), "detection with %d attempts took %llu ms", attempts,
               static_cast<unsigned long long>(spent));
    // An adapter that said it is gone ends the detection at once, with no
    // row of its own; only then.
    FUZZ_CHECK((result == DetectResult::AdapterGone) == AdapterDisconnected(),
               "result %d with the adapter %s", static_cast<int>(result),
               AdapterDisconnected() ? "gone" : "still there");
    if (result == DetectResult::AdapterGone) {
        FUZZ_CHECK(session.appended.size() == 1 && session.appended.front() == kSearchingRow,
                   "a detection whose adapter went appended %zu rows", session.appended.size());
        CheckConnectFrameSent(session);
        return;
    }
    FUZZ_CHECK(session.appended.size() == 2 && session.appended.front() == kSearchingRow,
               "detection appended %zu rows", session.appended.size());
    const char* last = result == DetectResult::Found ? kDetectedRow : kNotDetectedRow;
    FUZZ_CHECK(session.appended.back() == last, "detection ended with '%s' for result %d",
               session.appended.back().c_str(), result);
    CheckConnectFrameSent(session);
    CheckPrompts(session, 0);
}

void CheckPing(FuzzSession& session)
{
    session.line.ResetCounts();
    const uint32_t writesBefore = session.line.Writes();
    const uint64_t begin = session.Now();
    const DetectResult result = PingDevice();
    const uint64_t spent = session.Now() - begin;

    FUZZ_CHECK(result == DetectResult::Found || result == DetectResult::NotFound, "PingDevice gave %d", static_cast<int>(result));
    FUZZ_CHECK(spent == kPingMs, "ping took %llu ms", static_cast<unsigned long long>(spent));
    FUZZ_CHECK(session.line.Writes() == writesBefore + 1, "ping wrote %u times", session.line.Writes() - writesBefore);
    FUZZ_CHECK((result == DetectResult::Found) == (session.line.AnswersRead() > 0), "ping gave %d with %u answers read",
               result, session.line.AnswersRead());
    FUZZ_CHECK(session.appended.empty() && session.statusSet.empty(), "the ping wrote to the log");
    CheckConnectFrameSent(session);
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

    FuzzSession session(input, StartTicks(flags >> 2), faults);
    session.line.TakeTurn();
    switch (flags & 0x03) {
    case kSearch: CheckSearch(session, false, faults.goneFromQuery); break;
    case kDetect: CheckDetect(session, (flags >> 4) % 13 - 2); break;
    case kPing: CheckPing(session); break;
    default: CheckSearch(session, true, faults.goneFromQuery); break;
    }
    return 0;
}
