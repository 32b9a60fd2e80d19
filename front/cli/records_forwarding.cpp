/*
 * Turns forwarding status into the screen's text, decides when that text is printed as a line of
 * its own, and appends journal lines, waking the forwarder after each one.
 */
#include "front/cli/records_forwarding.h"

namespace kestan::cli {
namespace {

std::string Count(uint64_t count, const char* one, const char* many)
{
    // Exactly 1 takes the first form: "1 waits", while 3 gives "3 wait".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool RecordKeeping::Append(const std::string& line, std::string* error) const
{
    // With no journal nothing is kept, and that counts as success.
    if (report == nullptr) return true;
    if (!report->AppendLine(line, error)) return false;
    // The forwarder is woken only after the write has succeeded.
    if (forwarding != nullptr) forwarding->JournalGrew();
    return true;
}

std::string RecordsStatusText(const RecordsStatus& status)
{
    std::string text = "Records: ";
    if (!status.reason.empty()) {
        text += Count(status.waiting, "waits", "wait") + " in the journal: " + status.reason;
    } else if (status.waiting > 0) {
        text += Count(status.waiting, "is", "are") + " being forwarded";
    } else {
        text += "all forwarded, " + std::to_string(status.forwarded) + " in this run";
    }
    if (status.skipped > 0) text += "; " + Count(status.skipped, "line", "lines") + " skipped";
    if (status.lineComing) text += "; a last line is still being written";
    return text + " (" + status.database + ")";
}

std::string RecordsStatusLines::Next(const RecordsStatus& status, uint32_t nowTicks)
{
    const bool failing = !status.reason.empty();
    bool print = false;
    if (failing) {
        // Unsigned tick subtraction survives wraparound. Printed at 10000 with 5 waiting, a count
        // of 6 at 30000 stays quiet (20000 ms elapsed), while at 40000 it prints.
        print = status.reason != reason_ ||
                (status.waiting != waiting_ && nowTicks - printedAt_ >= kRecordsLinePeriodMs);
        recovering_ = true;
    } else if (recovering_ && status.waiting == 0) {
        // Said once all that waited is in, not at the first record that went.
        print = true;
        recovering_ = false;
    }
    // Kept on every call, even unprinted ones, so an unchanged reason is not announced twice.
    reason_ = status.reason;
    if (!print) return {};
    // The count and the time are recorded only when a line is printed, so the period is measured
    // from the last printed line.
    waiting_ = status.waiting;
    printedAt_ = nowTicks;
    return RecordsStatusText(status);
}

}  // namespace kestan::cli
