// kestan-cli's records database: the journal (--report FILE) forwarded to
// PostgreSQL as it is written (--records-db CONNINFO), on a thread of its
// own so that it never holds up an update; and a journal from elsewhere sent
// whole (--forward JOURNAL).
//
// Forwarding needs libpq, which the Linux build has and the Windows build
// cannot: one file per system provides the functions below, chosen at link
// time. The Windows one refuses with one line that says why and what to do
// instead (forward the journal from Linux).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front/cli/options.h"
#include "records/report_file.h"

namespace kestan::cli {

// What a screen shows of forwarding.
struct RecordsStatus {
    std::string database;     // as it may be shown: never its password
    uint64_t waiting = 0;     // whole lines of the journal not yet confirmed
    bool lineComing = false;  // a last line not yet whole
    uint64_t forwarded = 0;   // records the database confirmed in this run
    uint64_t skipped = 0;     // lines passed over: not records, or refused
    std::string reason;       // why records wait: the server's, one line; empty when not failing
};

class RecordsForwarding {
public:
    virtual ~RecordsForwarding() = default;
    // A line was appended to the journal: look now. Never waits on the database.
    virtual void JournalGrew() = 0;
    virtual RecordsStatus Status() const = 0;
    // What an operator should hear since the last call, one line each: the
    // database failing (with the server's reason) and coming back, lines
    // skipped with their numbers.
    virtual std::vector<std::string> TakeNotes() = 0;
    // The last try, a few seconds at most, and then one line: how many
    // records still wait in the journal, and why; or that all are in.
    virtual std::string Finish() = 0;
};

// Starts forwarding `journal` to the database `conninfo`. Null, with one
// line in `error` (never showing the password), when the string cannot be
// read or this build cannot forward at all.
std::unique_ptr<RecordsForwarding> StartRecordsForwarding(const std::string& journal, const std::string& conninfo,
                                                          std::string* error);

// kestan-cli --forward JOURNAL --records-db CONNINFO [--follow] [--timeout S]:
// sends the journal and returns the exit code; `tell` puts a line on
// standard error.
int RunForward(const Options& options, const std::function<void(const std::string&)>& tell);

// Whether `conninfo` can be used, without connecting: false, with one line
// in `error`, when libpq cannot read it or this build cannot forward at all.
// Asked before anything is opened, so that a refusal leaves no file behind.
bool CheckRecordsDatabase(const std::string& conninfo, std::string* error);

// Where kestan-cli keeps its records: the journal, the station's name in
// each record, and forwarding when --records-db asks for it.
struct RecordKeeping {
    records::ReportFile* report = nullptr;      // null: no records are kept
    RecordsForwarding* forwarding = nullptr;    // null: not forwarded
    std::string station;

    // Appends `line` to the journal (one write, flushed to the disk) and
    // tells forwarding that it grew. False, with "PATH: reason", when it
    // could not be written.
    bool Append(const std::string& line, std::string* error) const;
};

// The screen's line about forwarding: how many records wait and why.
std::string RecordsStatusText(const RecordsStatus& status);

// When the station's screen is not redrawn in place, its line about
// forwarding is printed as a line of its own: when forwarding starts to fail
// or its reason changes, when it works again, and while it fails at most
// every kRecordsLinePeriodMs with the count that waits. Not for each record
// sent while all is well.
inline constexpr uint32_t kRecordsLinePeriodMs = 30000;
class RecordsStatusLines {
public:
    // The line to print now, or empty.
    std::string Next(const RecordsStatus& status, uint32_t nowTicks);

private:
    bool recovering_ = false;  // it failed, and not all that waited is in yet
    std::string reason_;
    uint64_t waiting_ = 0;
    uint32_t printedAt_ = 0;
};

}  // namespace kestan::cli
