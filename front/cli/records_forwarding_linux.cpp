// Forwarding on Linux: the records forwarder (records/forwarding.h) with
// PostgreSQL through libpq, on the system's monotonic clock.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "front/cli/exit_codes.h"
#include "front/cli/platform.h"
#include "front/cli/records_forwarding.h"
#include "os/linux/monotonic_clock.h"
#include "records/conninfo.h"
#include "records/forwarding.h"
#include "records/postgres_sink.h"

namespace kestan::cli {
namespace {

// Converts --timeout seconds into the clock's milliseconds.
constexpr uint32_t kMsPerSecond = 1000;

RecordsStatus StatusOf(const records::ForwardState& state, const std::string& database)
{
    RecordsStatus status;
    status.database = database;
    status.waiting = state.waiting;
    status.lineComing = state.lineComing;
    status.forwarded = state.forwarded;
    status.skipped = state.skipped;
    status.reason = state.reason;
    return status;
}

// The journal forwarded on a thread of its own while the program writes it.
class ServiceForwarding final : public RecordsForwarding {
public:
    ServiceForwarding(const std::string& journal, const std::string& conninfo) : journal_(journal)
    {
        auto sink = std::make_unique<records::PostgresSink>(conninfo, clock_);
        // Read before the sink is moved into the service, which leaves the pointer null.
        database_ = sink->Name();
        records::ForwarderSettings settings;
        settings.journal = journal;
        service_ = std::make_unique<records::ForwardingService>(std::move(settings), std::move(sink), clock_);
    }

    void JournalGrew() override { service_->JournalGrew(); }
    RecordsStatus Status() const override { return StatusOf(service_->State(), database_); }
    std::vector<std::string> TakeNotes() override { return service_->TakeNotes(); }

    std::string Finish() override
    {
        // The last try lasts at most records::kLastTryMs; the summary then tells what still waits.
        const records::ForwardState state = service_->Finish(records::kLastTryMs);
        return records::WaitingSummary(state, journal_);
    }

private:
    std::string journal_;
    // Declared before service_, so the clock is built before the service and destroyed after it.
    os::MonotonicClock clock_;
    std::string database_;
    std::unique_ptr<records::ForwardingService> service_;
};

bool JournalReadable(const std::string& journal, std::string* error)
{
    std::error_code code;
    // The error_code overload does not throw; a missing path yields the system's message.
    const auto status = std::filesystem::status(journal, code);
    if (code) {
        *error = journal + ": " + code.message();
        return false;
    }
    // status follows links; a directory or a device is refused.
    if (!std::filesystem::is_regular_file(status)) {
        *error = journal + ": not a file; --forward takes a journal written with --report";
        return false;
    }
    return true;
}

// Counts as the last line of --forward on standard output.
void PrintCount(const records::ForwardState& state, const std::string& journal, const std::string& database)
{
    const auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // "there already" is forwarded minus added: with 10 forwarded and 7 added, it reads "7 new, 3
    // there already".
    const std::string line = "forwarded " + count(state.forwarded, "record", "records") + " of " + journal + " to the " +
                             database + ": " + std::to_string(state.added) + " new, " +
                             std::to_string(state.forwarded - state.added) + " there already; " +
                             count(state.skipped, "line", "lines") + " skipped";
    std::printf("%s\n", line.c_str());
}

}  // namespace

bool CheckRecordsDatabase(const std::string& conninfo, std::string* error)
{
    const std::string problem = records::ConninfoProblem(conninfo);
    if (problem.empty()) return true;
    *error = "--records-db: the connection string cannot be read: " + problem;
    return false;
}

std::unique_ptr<RecordsForwarding> StartRecordsForwarding(const std::string& journal, const std::string& conninfo,
                                                          std::string* error)
{
    // Only the string is checked here; nothing connects until the service runs.
    if (!CheckRecordsDatabase(conninfo, error)) return nullptr;
    return std::make_unique<ServiceForwarding>(journal, conninfo);
}

int RunForward(const Options& options, const std::function<void(const std::string&)>& tell)
{
    std::string error;
    const std::string& journal = options.forwardJournal;
    // Short-circuit evaluation means only the first problem is reported; both problems exit with
    // the usage code.
    if (!CheckRecordsDatabase(options.recordsDb, &error) || !JournalReadable(journal, &error)) {
        tell(error);
        return ExitNumber(Exit::Usage);
    }
    os::MonotonicClock clock;
    records::PostgresSink sink(options.recordsDb, clock);
    const std::string database = sink.Name();
    // Without --follow the database has this long to take the journal,
    // counted from when it first fails and again after each success.
    const uint32_t boundMs = options.timeoutSeconds.value_or(kDefaultForwardBoundSeconds) * kMsPerSecond;
    records::ForwarderSettings settings;
    settings.journal = journal;
    // One delivery attempt is capped at the bound, so it cannot outlast it.
    settings.deliveryTimeLimitMs = std::min(records::kDeliveryTimeLimitMs, boundMs);
    records::Forwarder forwarder(settings, sink, clock, [&tell](const std::string& line) { tell(line); });

    std::optional<uint32_t> failingSince;
    bool gaveUp = false;
    records::RunSettings run;
    run.follow = options.follow;
    // An interruption always stops. With --follow, failures never stop the run. Otherwise a
    // success (an empty reason) resets the failure timer, the first failure starts it, and the run
    // gives up once it has failed for boundMs.
    run.stopped = [&] {
        if (InterruptExitCode() != 0) return true;
        if (options.follow) return false;
        if (forwarder.State().reason.empty()) {
            failingSince.reset();
            return false;
        }
        if (!failingSince) failingSince = clock.Ticks();
        // The unsigned difference stays correct when the ticks wrap.
        gaveUp = clock.Ticks() - *failingSince >= boundMs;
        return gaveUp;
    };
    const records::RunOutcome outcome = records::ForwardJournal(forwarder, clock, run);
    std::string summary = records::WaitingSummary(outcome.state, journal);
    if (gaveUp) summary += "; not taken within " + std::to_string(boundMs / kMsPerSecond) + " s (--timeout)";
    // The summary goes to standard error only when something still waits or a last line is
    // incomplete.
    if (!outcome.allIn || outcome.state.lineComing) tell(summary);
    // The count is always printed to standard output, whatever the exit code.
    PrintCount(outcome.state, journal, database);
    if (outcome.allIn) return ExitNumber(Exit::Done);
    // An interrupted run without --follow exits with 128 plus the signal; with --follow it falls
    // through to RecordsWait.
    if (InterruptExitCode() != 0 && !options.follow) return InterruptExitCode();
    return ExitNumber(Exit::RecordsWait);
}

}  // namespace kestan::cli
