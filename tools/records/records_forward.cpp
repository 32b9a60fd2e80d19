// kestan-records-forward: the records forwarder without the updater.
//
//   kestan-records-forward JOURNAL CONNINFO [--follow] [--give-up-after S] [--batch N]
//       Forwards the journal and returns once all of it is in (exit 0), or,
//       with --follow, goes on as it grows until SIGINT or SIGTERM. Exit 1
//       when records still wait (given up, or stopped while failing).
//       --time-limit MS bounds each delivery (default 30 s).
//   kestan-records-forward JOURNAL CONNINFO --write N [--every MS]
//       Appends N new records to the journal, one every MS milliseconds, as
//       the station's writer does (one write and one flush each), while the
//       forwarding thread sends them; then the last try, and what still waits.
//
// Notes go to the standard error as they come; the last line on the standard
// output counts: "forwarded F (A new), skipped S, waiting W".
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/device_record.h"
#include "records/report_file.h"
#include "os/linux/monotonic_clock.h"
#include "records/forwarding.h"
#include "records/postgres_sink.h"
#include "records/record_id.h"

namespace kestan::tools {
namespace {

using namespace kestan::records;

constexpr int kAllIn = 0;
constexpr int kStillWaiting = 1;
constexpr int kUsage = 2;
constexpr uint32_t kMsPerSecond = 1000;

std::atomic<bool> stopRequested = false;

void OnStopSignal(int) { stopRequested = true; }

struct Options {
    std::string journal;
    std::string conninfo;
    bool follow = false;
    std::optional<uint32_t> giveUpAfterS;
    std::size_t batch = kRecordsPerBatch;
    std::optional<uint32_t> write;
    uint32_t everyMs = 0;
    uint32_t timeLimitMs = kDeliveryTimeLimitMs;
};

bool Number(std::string_view text, uint32_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

bool Parse(int argc, char** argv, Options* options, std::string* error)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](uint32_t* into) {
            if (i + 1 >= argc || !Number(argv[i + 1], into)) {
                *error = std::string(arg) + " takes a number";
                return false;
            }
            ++i;
            return true;
        };
        uint32_t n = 0;
        if (arg == "--follow") {
            options->follow = true;
        } else if (arg == "--give-up-after") {
            if (!value(&n)) return false;
            options->giveUpAfterS = n;
        } else if (arg == "--batch") {
            if (!value(&n) || n == 0) return false;
            options->batch = n;
        } else if (arg == "--write") {
            if (!value(&n)) return false;
            options->write = n;
        } else if (arg == "--every") {
            if (!value(&options->everyMs)) return false;
        } else if (arg == "--time-limit") {
            if (!value(&options->timeLimitMs)) return false;
        } else if (arg.starts_with("--")) {
            *error = "unknown option " + std::string(arg);
            return false;
        } else {
            plain.emplace_back(arg);
        }
    }
    if (plain.size() != 2) {
        *error = "usage: kestan-records-forward JOURNAL CONNINFO [--follow] [--give-up-after S] [--batch N] "
                 "[--time-limit MS] [--write N [--every MS]]";
        return false;
    }
    options->journal = plain[0];
    options->conninfo = plain[1];
    return true;
}

void PrintNotes(const std::vector<std::string>& notes)
{
    for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
}

int Report(const ForwardState& state, const std::string& journal, bool allIn)
{
    std::fprintf(stderr, "%s\n", WaitingSummary(state, journal).c_str());
    std::printf("forwarded %llu (%llu new), skipped %llu, waiting %llu\n",
                static_cast<unsigned long long>(state.forwarded), static_cast<unsigned long long>(state.added),
                static_cast<unsigned long long>(state.skipped), static_cast<unsigned long long>(state.waiting));
    return allIn ? kAllIn : kStillWaiting;
}

// A record of the coming format with a new id, as the station writes it.
std::string NewRecordLine(const std::string& station, uint32_t n)
{
    std::string error;
    const std::string now = Iso8601Utc(std::chrono::system_clock::now());
    nlohmann::json record = {
        {"id", NewRecordId(&error)},
        {"station", station},
        {"program_version", "test"},
        {"start", now},
        {"end", now},
        {"duration_ms", 11400},
        {"adapter", {{"port", "/dev/ttyUSB0"}, {"serial", "A50285BI"}, {"slot", "left"}}},
        {"before", {{"id", "01234:00056"}, {"h", "0001"}, {"b", "0002"}, {"s", "033E"}}},
        {"firmware_after", "0340"},
        {"image", {{"slot", 3}, {"name", "KX42_FR"}, {"version", "03.40"}, {"sha256", std::string(64, 'a')}}},
        {"result", {{"code", n % 10 == 0 ? 201 : 0}, {"meaning", "written by kestan-records-forward"}}},
        {"record_retries", 0},
        {"pair", nullptr},
        {"position", nullptr},
    };
    return record.dump();
}

int WriteWhileForwarding(const Options& options, Clock& clock, ForwarderSettings settings)
{
    std::string error;
    auto report = ReportFile::Open(options.journal, &error);
    if (!report) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kUsage;
    }
    std::string station = DefaultStationName(&error);
    ForwardingService service(std::move(settings), std::make_unique<PostgresSink>(options.conninfo, clock), clock);
    for (uint32_t n = 1; n <= *options.write && !stopRequested; ++n) {
        if (!report->AppendLine(NewRecordLine(station, n), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            break;
        }
        service.JournalGrew();
        PrintNotes(service.TakeNotes());
        if (options.everyMs > 0) clock.Sleep(options.everyMs);
    }
    const ForwardState state = service.Finish(kLastTryMs);
    PrintNotes(service.TakeNotes());
    return Report(state, options.journal, state.waiting == 0);
}

int Main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!Parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kestan-records-forward: %s\n", error.c_str());
        return kUsage;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    os::MonotonicClock clock;
    ForwarderSettings settings;
    settings.journal = options.journal;
    settings.recordsPerBatch = options.batch;
    settings.deliveryTimeLimitMs = options.timeLimitMs;
    if (options.write) return WriteWhileForwarding(options, clock, std::move(settings));

    PostgresSink sink(options.conninfo, clock);
    Forwarder forwarder(settings, sink, clock, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    RunSettings run;
    run.follow = options.follow;
    if (options.giveUpAfterS) run.giveUpAfterMs = *options.giveUpAfterS * kMsPerSecond;
    run.stopped = [] { return stopRequested.load(); };
    const RunOutcome outcome = ForwardJournal(forwarder, clock, run);
    return Report(outcome.state, options.journal, outcome.allIn);
}

}  // namespace
}  // namespace kestan::tools

int main(int argc, char** argv) { return kestan::tools::Main(argc, argv); }
