// kestan-dashboard-script: the dashboard's server fed by a scripted station,
// step by step on command, for the tests of the server and of the page
// (test tooling only, never shipped). It stands in for the station, which is
// not wired to the dashboard yet.
//
//   kestan-dashboard-script [--listen [ADDR:]PORT] [--slots N] [--write-timeout MS] [--publish-every MS]
//                           [--request-timeout MS] [--keep-alive MS] [--max-clients N]
//
// Prints "url http://ADDR:PORT/" once it listens, then reads one command a
// line from standard input and answers each with one line:
//   step            the station moves on one step       -> "step N"
//   load N BYTES    N snapshots published at once, each with records of
//                   about BYTES in all                   -> "published N"
//   stats           the server's counts, as JSON          -> "stats {...}"
//   quit (or the end of the input)                        -> ends
//
// The script: four slots. sim1 and sim3 write a device each to PASS, sim2's
// device fails (record refused) at 75 %, sim4's adapter is not plugged in.
// After step 6 nothing changes any more: 3 devices, 2 pass, 1 fail.
// --slots N (more than four) adds slots that only search, to see a bench of
// N slots laid out.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "control/cycle_results.h"
#include "dashboard/listen_address.h"
#include "dashboard/render.h"
#include "dashboard/server.h"

namespace {

using kestan::dashboard::DeviceFact;
using kestan::dashboard::SlotState;
using kestan::dashboard::SlotView;
using kestan::dashboard::StationSnapshot;

constexpr char kUsage[] =
    "usage: kestan-dashboard-script [--listen [ADDR:]PORT] [--slots N] [--write-timeout MS] [--publish-every MS]\n"
    "                               [--request-timeout MS] [--keep-alive MS] [--max-clients N]\n";
constexpr int kLastStep = 6;
constexpr uint32_t kDurationPerStepMs = 2300;
constexpr int kRefused = kestan::CycleResultNumber(kestan::CycleResult::RecordRefused);
constexpr int kDone = kestan::CycleResultNumber(kestan::CycleResult::Done);

// One slot's device: searching until `start`, writing until `end`, then its result.
struct Plan {
    const char* slot;
    const char* adapter;
    bool present;
    int start;
    int end;
    int result;
    int retries;
    const char* device;
};

constexpr Plan kPlans[] = {
    {"sim1", "/dev/ttyUSB0 (A50285BI)", true, 1, 6, kDone, 0, "01001:00001"},
    {"sim2", "/dev/ttyUSB1 (A50285BJ)", true, 1, 5, kRefused, 4, "01002:00002"},
    {"sim3", "/dev/ttyUSB2 (A50285BK)", true, 2, 6, kDone, 1, "01003:00003"},
    {"sim4", "A50285BL", false, 99, 99, kDone, 0, ""},
};

std::string RecordLine(const Plan& plan, int n)
{
    char line[640];
    std::snprintf(line, sizeof line,
                  "{\"start\":\"2026-12-13T10:%02d:00.000Z\",\"end\":\"2026-12-13T10:%02d:11.400Z\","
                  "\"duration_ms\":%u,\"adapter\":{\"port\":\"%s\",\"serial\":\"\"},"
                  "\"before\":{\"id\":\"%s\",\"h\":\"0611\",\"b\":\"0203\",\"s\":\"033E\"},\"after\":null,"
                  "\"image\":{\"slot\":0,\"name\":\"KX40_EN\",\"version\":\"03.12\"},"
                  "\"result\":{\"code\":%d,\"meaning\":\"\"},\"record_retries\":%d,\"pair\":null,\"position\":null}",
                  n, n, static_cast<unsigned>((plan.end - plan.start) * kDurationPerStepMs), plan.slot, plan.device,
                  plan.result, plan.retries);
    return line;
}

class ScriptedStation {
public:
    ScriptedStation(kestan::dashboard::Server& server, unsigned slots) : server_(server), slots_(slots) { Publish(); }

    int Step()
    {
        if (step_ < kLastStep) ++step_;
        for (const Plan& plan : kPlans) {
            if (plan.present && step_ == plan.end) {
                records_.push_back(RecordLine(plan, static_cast<int>(records_.size())));
                server_.Count(DeviceFact{plan.slot, plan.result, plan.retries,
                                         static_cast<uint32_t>((plan.end - plan.start) * kDurationPerStepMs)});
            }
        }
        Publish();
        return step_;
    }

    // `count` snapshots at once, each with about `bytes` of records: what a
    // busy station with long records would hand over.
    void Load(int count, std::size_t bytes)
    {
        const std::string padding(std::max<std::size_t>(bytes / kestan::dashboard::kShownRecords, 1), 'x');
        for (int i = 0; i < count; ++i) {
            StationSnapshot snapshot = Snapshot();
            snapshot.station = "load " + std::to_string(i + 1);
            for (std::size_t r = 0; r < kestan::dashboard::kShownRecords; ++r)
                snapshot.lastRecords.push_back("{\"padding\":\"" + padding + "\"}");
            server_.Publish(std::move(snapshot));
        }
    }

private:
    StationSnapshot Snapshot() const
    {
        StationSnapshot snapshot;
        snapshot.station = "Line 7 station";
        for (const Plan& plan : kPlans) {
            SlotView slot;
            slot.name = plan.slot;
            slot.adapter = plan.adapter;
            slot.present = plan.present;
            if (!plan.present) {
                slot.state = SlotState::Waiting;
                slot.note = "the adapter was disconnected";
            } else if (step_ < plan.start) {
                slot.state = SlotState::Searching;
            } else if (step_ < plan.end) {
                slot.state = SlotState::Writing;
                slot.progress = 100 * (step_ - plan.start) / (plan.end - plan.start);
                slot.device = plan.device;
            } else {
                const bool passed = plan.result == kDone;
                slot.state = passed ? SlotState::Done : SlotState::Failed;
                // A failed device keeps the progress it reached.
                slot.progress = passed ? 100 : 100 * (plan.end - 1 - plan.start) / (plan.end - plan.start);
                slot.device = plan.device;
                slot.lastResult = plan.result;
                (passed ? slot.done : slot.failed) = 1;
            }
            snapshot.slots.push_back(slot);
        }
        for (unsigned n = static_cast<unsigned>(snapshot.slots.size()) + 1; n <= slots_; ++n) {
            SlotView slot;
            slot.name = "sim" + std::to_string(n);
            slot.adapter = "/dev/ttyUSB" + std::to_string(n - 1);
            slot.state = SlotState::Searching;
            snapshot.slots.push_back(slot);
        }
        snapshot.dataSet = {"KX demo set", "2026.12", std::string(64, 'a').replace(0, 12, "3f9c2b7d41e0"),
                            "line-7 signing key", "signed"};
        snapshot.records.forwarding = true;
        snapshot.records.database = "host=db.example dbname=kestan user=station";
        snapshot.records.waiting = records_.size();
        snapshot.records.reason = records_.empty() ? "" : "db.example: connection refused";
        snapshot.lastRecords = records_;
        return snapshot;
    }

    void Publish() { server_.Publish(Snapshot()); }

    kestan::dashboard::Server& server_;
    unsigned slots_;
    int step_ = 0;
    std::vector<std::string> records_;
};

// A whole number of milliseconds, or of anything else.
std::optional<uint32_t> Milliseconds(const char* text)
{
    try {
        return static_cast<uint32_t>(std::stoul(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    kestan::dashboard::ServerSettings settings;
    unsigned slots = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::string error;
        if (option == "--listen" && value) {
            const auto address = std::string(value) == "0" ? kestan::dashboard::ListenAddress{"127.0.0.1", 0}
                                                            : kestan::dashboard::ParseListenAddress(value, &error);
            if (!address) {
                std::fprintf(stderr, "kestan-dashboard-script: %s\n", error.c_str());
                return 2;
            }
            settings.host = address->host;
            settings.port = address->port;
        } else if (option == "--write-timeout" && value && Milliseconds(value)) {
            settings.writeTimeoutMs = *Milliseconds(value);
        } else if (option == "--publish-every" && value && Milliseconds(value)) {
            settings.publishEveryMs = *Milliseconds(value);
        } else if (option == "--slots" && value && Milliseconds(value)) {
            slots = *Milliseconds(value);
        } else if (option == "--request-timeout" && value && Milliseconds(value)) {
            settings.requestTimeoutMs = *Milliseconds(value);
        } else if (option == "--keep-alive" && value && Milliseconds(value)) {
            settings.keepAliveMs = *Milliseconds(value);
        } else if (option == "--max-clients" && value && Milliseconds(value)) {
            settings.maxClients = *Milliseconds(value);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
        ++i;
    }
    std::string error;
    auto server = kestan::dashboard::Server::Start(settings, &error);
    if (!server) {
        std::fprintf(stderr, "kestan-dashboard-script: %s\n", error.c_str());
        return 1;
    }
    ScriptedStation station(*server, slots);
    std::cout << "url " << server->Url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "step") {
            std::cout << "step " << station.Step() << std::endl;
        } else if (line.rfind("load ", 0) == 0) {
            int count = 0;
            std::size_t bytes = 0;
            if (std::sscanf(line.c_str(), "load %d %zu", &count, &bytes) != 2 || count < 0) {
                std::cout << "error: load N BYTES" << std::endl;
                continue;
            }
            station.Load(count, bytes);
            std::cout << "published " << count << std::endl;
        } else if (line == "stats") {
            const auto s = server->Stats();
            std::cout << "stats {\"connections\":" << s.connections << ",\"live_clients\":" << s.liveClients
                      << ",\"events_sent\":" << s.eventsSent << ",\"events_skipped\":" << s.eventsSkipped
                      << ",\"timed_out\":" << s.timedOut << ",\"refused\":" << s.refused
                      << ",\"published\":" << s.published << "}" << std::endl;
        } else if (line == "quit") {
            break;
        } else {
            std::cout << "error: unknown command '" << line << "'" << std::endl;
        }
    }
    server->Stop();
    return 0;
}
