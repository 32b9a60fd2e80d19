#include "update/programming.h"

#include <cstdio>
#include <cstring>

#include "data/catalogue.h"
#include "data/record_stream.h"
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
constexpr uint32_t kCommitBufferBytes = 4120;

constexpr char kUpToDateRow[] = "Device is up to date";
constexpr char kNoDataRow[] = "Error: No update data found";
constexpr char kRecordRefusedRow[] = "Error_flash_prog_1 !!!";
constexpr char kProgressText[] = "Programming, please wait";
constexpr char kProgressFormat[] = " (%3d%%)";

uint8_t commitFrame[kCommitBufferBytes];
uint32_t commitLength = 0;

void ShowProgress(uint32_t percent)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s", kProgressText);
    std::snprintf(line + n, sizeof line - n, kProgressFormat, static_cast<int>(percent));
    SetStatusLine(line);
}

// Records before the End record, at most kMaxRecords.
uint32_t CountRecords(const uint8_t* stream, std::size_t size)
{
    uint32_t count = 0;
    for (RecordWalker walker(stream, size); !walker.Done() && count < kMaxRecords; walker.Next()) ++count;
    return count;
}

bool SendRecord(const UpdateRecord& record, uint32_t timeoutMs, char expectedDigit)
{
    LoadRequest(record.frame, record.frameLength);
    return Transact(timeoutMs) == kAnswered && ReplyCodeIs(expectedDigit);
}

enum class Outcome { Done, Stopped, Failed };

// Sends one record with its retries; Stop ends the run, Commit is kept back.
Outcome HandleRecord(const UpdateRecord& record)
{
    for (int attempt = 0;;) {
        bool ok = false;
        switch (record.type) {
        case RequestR8: ok = SendRecord(record, kResponseTimeoutMs, '8'); break;
        case SlowRequestR8: ok = SendRecord(record, kSlowResponseTimeoutMs, '8'); break;
        case RequestR5: ok = SendRecord(record, kResponseTimeoutMs, '5'); break;
        case Commit:
            std::memcpy(commitFrame, record.frame, record.frameLength);
            commitLength = record.frameLength;
            ok = true;
            break;
        case Stop: return Outcome::Stopped;
        default: ok = true; break;
        }
        if (ok) return Outcome::Done;
        // Resynchronise with the device before the next attempt.
        PingDevice();
        GetDeviceInfo();
        if (++attempt >= kRecordAttempts) return Outcome::Failed;
    }
}

int Refused()
{
    AppendLogLine(kRecordRefusedRow);
    return kRecordRefused;
}

}  // namespace

int ProgramImage()
{
    const int slot = SelectImage();
    if (slot == kAlreadyCurrent) {
        AppendLogLine(kUpToDateRow);
        return kUpToDate;
    }
    if (slot < 0) {
        AppendLogLine(kNoDataRow);
        return kNoUpdateData;
    }
    const CatalogueEntry& entry = ActiveDataSet().catalogue->slots[slot];
    const uint8_t* stream = entry.image + kImageHeaderSize;
    const std::size_t size = entry.imageSize - kImageHeaderSize;

    AppendLogLine("");
    ShowProgress(0);
    const uint32_t recordCount = CountRecords(stream, size);

    uint32_t percent = 0;
    RecordWalker walker(stream, size);
    for (uint32_t index = 0; index < kMaxRecords && !walker.Done(); ++index, walker.Next()) {
        const UpdateRecord& record = walker.Current();
        if (!HasFrame(record.type)) continue;  // reserved types: stepped over, no progress
        const Outcome outcome = HandleRecord(record);
        if (outcome == Outcome::Stopped) return kProgrammed;
        if (outcome == Outcome::Failed) return Refused();
        while (index >= percent * recordCount / 100) ShowProgress(percent++);
    }
    // A record that runs past the end of its image is a damaged image: never
    // report it as programmed.
    if (walker.Broken()) return Refused();
    ShowProgress(100);
    return kProgrammed;
}

int CommitUpdate()
{
    if (commitLength == 0) return 0;
    int result = 0;
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        LoadRequest(commitFrame, commitLength);
        result = Transact(kResponseTimeoutMs);
        if (result == kAnswered && ReplyCodeIs('6')) return 0;
        PingDevice();
        GetDeviceInfo();
    }
    return result == kAnswered ? kCommitRefused : result;
}

uint32_t CommitLength() { return commitLength; }

void ClearCommit() { commitLength = 0; }

}  // namespace kestan
