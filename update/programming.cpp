/*
 * Streams the chosen catalogue image to the device record by record, then later sends the commit
 * record that the run held back. ProgramImage counts the records first so that progress can be
 * shown as a percentage, then walks them again and hands each record with a frame to HandleRecord.
 * HandleRecord resends a failed record after pinging the device and reading its info again, and
 * only stores a Commit record in the ProgramRun. CommitUpdate sends that stored frame with its own
 * retries. Both paths stop at once when the adapter is disconnected.
 */
#include "update/programming.h"

#include <cstdio>
#include <cstring>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "events/core_events.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "update/selection.h"

namespace kestan {
namespace {

constexpr int kRecordAttempts = 5;
constexpr int kCommitAttempts = 5;
constexpr uint32_t kMaxRecords = 4100;

constexpr char kProgressText[] = "Programming, please wait";
constexpr char kProgressFormat[] = " (%3d%%)";

void ShowProgress(uint32_t percent)
{
    char line[64];
    // n leaves out the terminating NUL; the assert keeps at least half the buffer free for the
    // percentage suffix.
    constexpr std::size_t n = sizeof kProgressText - 1;
    static_assert(n < sizeof line / 2);
    std::memcpy(line, kProgressText, n);
    std::snprintf(line + n, sizeof line - n, kProgressFormat, static_cast<int>(percent));
    SetStatusLine(line);
}

// Records before the End record, at most kMaxRecords.
uint32_t CountRecords(const uint8_t* stream, std::size_t size)
{
    uint32_t count = 0;
    // Uses the same kMaxRecords limit as the programming loop, so the count is the denominator for
    // that loop's index.
    for (RecordWalker walker(stream, size); !walker.Done() && count < kMaxRecords; walker.Next()) ++count;
    return count;
}

bool SendRecord(const UpdateRecord& record, uint32_t timeoutMs, char expectedDigit)
{
    // Any result other than Answered, or a reply code without the expected digit, counts as a
    // failed try.
    return Transact(record.frame, record.frameLength, timeoutMs) == TransactResult::Answered &&
           ReplyCodeIs(expectedDigit);
}

enum class Outcome { Done, Stopped, Failed, AdapterGone };

// Sends one record with its retries, counted in `run`; Stop ends the run,
// Commit is kept back.
Outcome HandleRecord(const UpdateRecord& record, ProgramRun* run)
{
    // attempt counts failed tries, and the loop ends only through a return. With five attempts a
    // record is sent at most five times, and recordRetries grows by at most four for it, because
    // the fifth failure returns before the increment.
    for (int attempt = 0;;) {
        bool ok = false;
        switch (record.type) {
        case RequestR8: ok = SendRecord(record, kResponseTimeoutMs, '8'); break;
        case SlowRequestR8: ok = SendRecord(record, kSlowResponseTimeoutMs, '8'); break;
        case RequestR5: ok = SendRecord(record, kResponseTimeoutMs, '5'); break;
        case Commit:
            // Nothing is sent here; a later Commit record overwrites this one, so the last one met
            // is kept.
            run->commit = CommitRecord{record.frame, record.frameLength};
            ok = true;
            break;
        // Stop is never retried, and it ends the run as programmed.
        case Stop: return Outcome::Stopped;
        // Other types are accepted without sending anything.
        default: ok = true; break;
        }
        if (ok) return Outcome::Done;
        // Checked before resynchronising, so no ping is sent to a missing adapter.
        if (AdapterDisconnected()) return Outcome::AdapterGone;
        // Resynchronise with the device before the next attempt.
        PingDevice();
        GetDeviceInfo();
        if (++attempt >= kRecordAttempts) return Outcome::Failed;
        ++run->recordRetries;
    }
}

// The whole image has been handed over.
ProgramResult Programmed(uint32_t records)
{
    // Reports every record as done, even when a Stop record ended the run early.
    EmitEvent(event::Progress{records, records});
    return ProgramResult::Programmed;
}

ProgramResult Refused()
{
    AppendLogLine(kRecordRefusedRow);
    return ProgramResult::RecordRefused;
}

// A device that gets no image, and the row that says why.
ProgramResult NothingToProgram(SelectionResult result)
{
    if (result == SelectionResult::AlreadyCurrent) {
        AppendLogLine(kUpToDateRow);
        return ProgramResult::UpToDate;
    }
    AppendLogLine(kNoDataRow);
    return ProgramResult::NoImageFits;
}

}  // namespace

ProgramResult ProgramImage(const ImageChoice& choice, ProgramRun* run)
{
    *run = ProgramRun{};
    // A Chosen result without an entry also lands here; because it is not AlreadyCurrent, it logs
    // the no-data row and returns NoImageFits.
    if (choice.result != SelectionResult::Chosen || choice.entry == nullptr) return NothingToProgram(choice.result);
    const CatalogueEntry& entry = *choice.entry;
    const uint8_t* stream = entry.image + kImageHeaderSize;
    const std::size_t size = entry.imageSize - kImageHeaderSize;

    AppendLogLine("");
    ShowProgress(0);
    const uint32_t recordCount = CountRecords(stream, size);
    // The run has begun: its first record may change the device already.
    EmitEvent(event::Progress{0, recordCount});

    uint32_t percent = 0;
    RecordWalker walker(stream, size);
    for (uint32_t index = 0; index < kMaxRecords && !walker.Done(); ++index, walker.Next()) {
        const UpdateRecord& record = walker.Current();
        // A skipped record still advances index, so the next progress step covers it.
        if (!HasFrame(record.type)) continue;  // reserved types: stepped over, no progress
        const Outcome outcome = HandleRecord(record, run);
        if (outcome == Outcome::Stopped) return Programmed(recordCount);
        if (outcome == Outcome::Failed) return Refused();
        if (outcome == Outcome::AdapterGone) return ProgramResult::AdapterGone;
        while (index >= percent * recordCount / 100) ShowProgress(percent++);
        EmitEvent(event::Progress{index + 1, recordCount});
    }
    // A record that runs past the end of its image is a damaged image: never
    // report it as programmed.
    if (walker.Broken()) return Refused();
    ShowProgress(100);
    return Programmed(recordCount);
}

CommitResult CommitUpdate(const CommitRecord& commit)
{
    // An empty commit is accepted without any traffic or CommitSent event.
    if (commit.length == 0) return CommitResult::Accepted;
    // Emitted once, before the first try.
    EmitEvent(event::CommitSent{});
    TransactResult last = TransactResult::NoResponse;
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        last = Transact(commit.frame, commit.length, kResponseTimeoutMs);
        if (last == TransactResult::Answered && ReplyCodeIs('6')) return CommitResult::Accepted;
        if (AdapterDisconnected()) return CommitResult::AdapterGone;
        PingDevice();
        GetDeviceInfo();
    }
    // Only the last try decides the failure kind: an answer with a wrong code is Refused, a
    // missing echo is NotEchoed, and no response falls through to Unanswered.
    switch (last) {
    case TransactResult::Answered: return CommitResult::Refused;
    case TransactResult::NoEcho: return CommitResult::NotEchoed;
    case TransactResult::NoResponse: break;
    }
    return CommitResult::Unanswered;
}

}  // namespace kestan
