// kestan-dashboard-bench: what serving the dashboard costs the station that
// publishes to it, with and without clients that connect and never read.
//
//   kestan-dashboard-bench [--slots N] [--rate HZ] [--seconds S] [--stalled N]
//
// Starts the dashboard's server on a free port of 127.0.0.1, opens N
// connections that ask for the live stream and never read (their receive
// buffers kept small, as a hung browser's would fill), and one client that
// reads every event. Then it publishes like a station of N slots (the
// progress moving, twenty records of the report's size) HZ times a second
// for S seconds, timing every Publish call, and prints the times (median,
// 99th percentile, largest), the events the reading client got, and the
// server's counts.
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/render.h"
#include "dashboard/server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr char kUsage[] = "usage: kestan-dashboard-bench [--slots N] [--rate HZ] [--seconds S] [--stalled N]\n";
constexpr int kStalledReceiveBuffer = 4096;
constexpr char kLiveRequest[] = "GET /events HTTP/1.1\r\nHost: bench\r\n\r\n";
// A record line of the report's usual size.
constexpr char kRecord[] =
    R"({"start":"2026-12-13T10:00:00.000Z","end":"2026-12-13T10:00:11.400Z","duration_ms":11400,)"
    R"("adapter":{"port":"/dev/ttyUSB0","serial":"A50285BI"},"before":{"id":"01000:00001","h":"0611",)"
    R"("b":"0203","s":"033E"},"after":{"id":"01000:00001","h":"0611","b":"0203","s":"033F"},)"
    R"("image":{"slot":0,"name":"KX40_EN","version":"03.12"},"result":{"code":0,"meaning":)"
    R"("every step done: the device took its commit"},"record_retries":0,"pair":null,"position":null})";

struct Settings {
    unsigned slots = 64;
    unsigned rate = 10;
    unsigned seconds = 20;
    unsigned stalled = 100;
};

bool Parse(int argc, char** argv, Settings* settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--slots") settings->slots = static_cast<unsigned>(value);
        else if (option == "--rate") settings->rate = static_cast<unsigned>(value);
        else if (option == "--seconds") settings->seconds = static_cast<unsigned>(value);
        else if (option == "--stalled") settings->stalled = static_cast<unsigned>(value);
        else return false;
    }
    return argc % 2 == 1 && settings->rate > 0;
}

kestan::dashboard::StationSnapshot Snapshot(unsigned slots, unsigned tick)
{
    kestan::dashboard::StationSnapshot snapshot;
    snapshot.station = "bench";
    for (unsigned n = 0; n < slots; ++n) {
        kestan::dashboard::SlotView slot;
        slot.name = "sim" + std::to_string(n + 1);
        slot.adapter = "/dev/ttyUSB" + std::to_string(n);
        slot.state = kestan::dashboard::SlotState::Writing;
        slot.progress = static_cast<int>((tick + n) % 100);
        slot.device = "01000:" + std::to_string(10000 + n);
        slot.lastResult = 0;
        slot.done = tick / 100;
        snapshot.slots.push_back(slot);
    }
    snapshot.dataSet = {"KX set", "2026.12", std::string(64, 'a'), "line-7 key", "signed"};
    snapshot.lastRecords.assign(kestan::dashboard::kShownRecords, kRecord);
    return snapshot;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!Parse(argc, argv, &settings)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    auto server = kestan::dashboard::Server::Start({}, &error);
    if (!server) {
        std::fprintf(stderr, "kestan-dashboard-bench: %s\n", error.c_str());
        return 1;
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server->Port());

    asio::io_context io;
    std::vector<tcp::socket> stalled;
    for (unsigned i = 0; i < settings.stalled; ++i) {
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(kStalledReceiveBuffer));
        socket.connect(endpoint);
        asio::write(socket, asio::buffer(kLiveRequest, sizeof kLiveRequest - 1));
        stalled.push_back(std::move(socket));
    }

    // The reading client: counts the events it gets until the server ends.
    std::atomic<uint64_t> events{0};
    tcp::socket reader(io);
    reader.connect(endpoint);
    asio::write(reader, asio::buffer(kLiveRequest, sizeof kLiveRequest - 1));
    std::thread reading([&reader, &events] {
        std::vector<char> buffer(1 << 16);
        char last = 0;
        boost::system::error_code ec;
        for (;;) {
            const std::size_t got = reader.read_some(asio::buffer(buffer), ec);
            if (ec) return;
            for (std::size_t i = 0; i < got; ++i) {
                if (buffer[i] == '\n' && last == '\n') ++events;
                last = buffer[i];
            }
        }
    });

    std::vector<double> micros;
    const auto period = std::chrono::microseconds(1000000 / settings.rate);
    auto next = SteadyClock::now();
    const unsigned count = settings.seconds * settings.rate;
    for (unsigned tick = 0; tick < count; ++tick) {
        auto snapshot = Snapshot(settings.slots, tick);
        const auto start = SteadyClock::now();
        server->Publish(std::move(snapshot));
        if (tick % settings.rate == 0) server->Count({"sim1", 0, 0, 11400});
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        next += period;
        std::this_thread::sleep_until(next);
    }
    const auto stats = server->Stats();
    server->Stop();
    reading.join();
    std::printf("dashboard-bench: %u slots, %u publishes at %u Hz, %u clients that never read\n", settings.slots,
                count, settings.rate, settings.stalled);
    std::printf("publish call: median %.1f us, 99th percentile %.1f us, largest %.1f us\n", Percentile(micros, 0.5),
                Percentile(micros, 0.99), Percentile(micros, 1.0));
    std::printf("reading client: %llu events; server: sent %llu, skipped %llu, timed out %llu\n",
                static_cast<unsigned long long>(events.load()), static_cast<unsigned long long>(stats.eventsSent),
                static_cast<unsigned long long>(stats.eventsSkipped), static_cast<unsigned long long>(stats.timedOut));
    return 0;
}
