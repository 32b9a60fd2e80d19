/*
 * Judges one recorded update cycle against the fault schedule that produced it. Judge first checks
 * each device's state after the cycle through CheckDevice. Unless the cycle hung, it then tests
 * whether the result is one the faults explain, and whether the last rows of the log fit that
 * result through CheckRows. Expected rows are rebuilt with IdRow and NameRow from the same row
 * formats. LogEnding gives read-only access to the rows counted from the end. Every problem is
 * collected as text in the Verdict rather than stopping the check.
 */
#include "cycle_checks.h"

#include <cstdio>

#include "control/update_cycle.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "result_numbers.h"
#include "update/programming.h"
#include "update/selection.h"

namespace kestan::soak {
namespace {


// All five fields must agree, so a device that was never committed but reports any changed field
// counts as a bad outcome.
bool SameIdentity(const sim::Identity& a, const sim::Identity& b)
{
    return a.hwCode == b.hwCode && a.bootCode == b.bootCode && a.swCode == b.swCode && a.idFirst == b.idFirst &&
           a.idSecond == b.idSecond;
}

// Joins rows as "a" | "b". An empty list reads "(empty log)".
std::string Quoted(const std::vector<std::string>& rows)
{
    std::string text;
    for (const auto& row : rows) text += (text.empty() ? "\"" : " | \"") + row + "\"";
    return text.empty() ? "(empty log)" : text;
}

// Holds a reference to the rows, so it must not outlive the vector it was built from.
class LogEnding {
public:
    LogEnding(const std::vector<std::string>& rows) : rows_(rows) {}

    const std::string& Last(std::size_t back = 0) const
    {
        static const std::string none;
        // A position before the first row yields the shared empty string, so checks on a short log
        // fail instead of reading outside it.
        return back < rows_.size() ? rows_[rows_.size() - 1 - back] : none;
    }
    bool Is(const char* last, const char* before = nullptr) const
    {
        // With no before row given, only the last row is compared.
        return Last() == last && (before == nullptr || Last(1) == before);
    }
    // How a commit ends, answered or not: the ID row read after the
    // programming run, then the rows of identity reads that failed between
    // commit attempts, if any.
    bool EndsWithCommit(const std::vector<std::string>& idRows) const
    {
        // Example: rows ending with an ID row, then two failed-read rows, give back = 2, and
        // Last(2) matches the ID row.
        std::size_t back = 0;
        while (Last(back) == kIdentityFailedRow) ++back;
        for (const auto& id : idRows) {
            if (Last(back) == id) return true;
        }
        return false;
    }

private:
    const std::vector<std::string>& rows_;
};

std::string CheckRows(const FaultSchedule& schedule, int result, const std::vector<std::string>& rows,
                      const Catalogue& catalogue)
{
    const LogEnding log(rows);
    // ID rows come from the planned identities, as they were before any commit. Name rows are
    // added only for plans that have a slot.
    std::vector<std::string> anyIdRow;
    std::vector<std::string> nameRows;
    for (int device = 0; device < (schedule.Bridged() ? 2 : 1); ++device) {
        const DevicePlan& plan = schedule.Plan(device);
        anyIdRow.push_back(IdRow(plan.config.identity));
        if (plan.slot >= 0) nameRows.push_back(NameRow(catalogue.slots[plan.slot]));
    }
    auto nameRowBefore = [&] {
        for (const auto& name : nameRows) {
            if (log.Last(1) == name) return true;
        }
        return false;
    };

    bool ok = true;
    switch (result) {
    // A finished cycle must end on the front device's ID row only. A commit-failure result may end
    // on the row of either device.
    case kCycleDone: ok = log.EndsWithCommit({IdRow(schedule.front.config.identity)}); break;
    case kCycleNoDevice: ok = log.Is(kNotDetectedRow, kSearchingRow); break;
    case kCommitNotEchoed:
    case kCommitUnanswered:
    case kCommitRefused: ok = log.EndsWithCommit(anyIdRow); break;
    case kIdentityFailed: ok = log.Is(kIdentityFailedRow); break;
    case kNoUpdateData: {
        ok = false;
        // The no-data row must directly follow the ID row of some device on the path.
        for (const auto& id : anyIdRow) ok = ok || log.Is(kNoDataRow, id.c_str());
        break;
    }
    case kUpToDate: ok = log.Is(kUpToDateRow) && nameRowBefore(); break;
    case kRecordRefused: ok = log.Is(kRecordRefusedRow); break;
    // An empty answer here means no row complaint. The result itself is still flagged by Judge's
    // check of the explained set.
    default: return {};  // an unexplained result is reported as such
    }
    return ok ? std::string() : "the log ends " + Quoted({log.Last(1), log.Last()});
}

void CheckDevice(const FaultSchedule& schedule, const CycleRecord& record, int device, const Catalogue& catalogue,
                 Verdict& verdict)
{
    const char* where = device == 1 ? "the device behind the bridge" : "the device in front";
    const DevicePlan& plan = schedule.Plan(device);
    const DeviceAfter& after = record.devices[device];
    char text[200];
    // An uncommitted device must keep its planned identity exactly. If it did, a done, unhung
    // cycle for a device that needed an update is still a bad outcome.
    if (after.commits == 0) {
        if (!SameIdentity(after.identity, plan.config.identity)) {
            std::snprintf(text, sizeof text, "%s was not committed but now reports %s", where,
                          IdRow(after.identity).c_str());
            verdict.badOutcomes.push_back(text);
        } else if (record.result == kCycleDone && !record.hung && plan.need == Need::Update) {
            std::snprintf(text, sizeof text, "result 0, but %s was not updated", where);
            verdict.badOutcomes.push_back(text);
        }
        return;
    }
    // Any commit on a device that needed no update is bad, whatever firmware it wrote.
    if (plan.need != Need::Update) {
        std::snprintf(text, sizeof text, "%s needed no update and was committed", where);
        verdict.badOutcomes.push_back(text);
        return;
    }
    // A commit counts only when both the firmware and the S code match the image header. The
    // firmware mismatch is reported first.
    const uint16_t imageSw = ReadImageHeader(catalogue.slots[plan.slot].image).swCode;
    if (!after.firmwareMatches) {
        std::snprintf(text, sizeof text, "%s committed a firmware other than that of slot %d", where,
                      plan.slot);
        verdict.badOutcomes.push_back(text);
    } else if (after.identity.swCode != imageSw) {
        std::snprintf(text, sizeof text, "%s was committed and reports S:%04X, not the image's S:%04X", where,
                      after.identity.swCode, imageSw);
        verdict.badOutcomes.push_back(text);
    } else {
        ++verdict.commits;
    }
}

}  // namespace

std::string IdRow(const sim::Identity& id)
{
    char row[64];
    // The fields go in the order idFirst, idSecond, hwCode, bootCode, swCode. Output longer than
    // the buffer is cut by snprintf.
    std::snprintf(row, sizeof row, kIdRowFormat, id.idFirst, id.idSecond, id.hwCode, id.bootCode, id.swCode);
    return row;
}

std::string NameRow(const CatalogueEntry& entry)
{
    char row[300];
    // The version elements are passed in the order [1], then [0].
    std::snprintf(row, sizeof row, kNameLineFormat, entry.name, entry.version[1], entry.version[0]);
    return row;
}

Verdict Judge(const FaultSchedule& schedule, const std::set<int>& explained, const CycleRecord& record,
              const Catalogue& catalogue)
{
    Verdict verdict;
    // Device checks run before the hang test, so a hung cycle still reports wrong commits or
    // identities.
    for (int device = 0; device < static_cast<int>(record.devices.size()); ++device) {
        CheckDevice(schedule, record, device, catalogue, verdict);
    }
    // A hang ends the judgement here: neither the result nor the rows are checked.
    if (record.hung) {
        verdict.hang = true;
        return verdict;
    }
    if (explained.count(record.result) == 0) {
        std::string list;
        // Example: explained {3, 7} and result 5 give "result 5, the faults explain 3, 7".
        for (int r : explained) list += (list.empty() ? "" : ", ") + std::to_string(r);
        verdict.unexplainedResult = "result " + std::to_string(record.result) + ", the faults explain " + list;
    }
    verdict.wrongRows = CheckRows(schedule, record.result, record.rows, catalogue);
    if (!verdict.wrongRows.empty()) verdict.wrongRows += " for result " + std::to_string(record.result);
    return verdict;
}

}  // namespace kestan::soak
