// The dashboard's server between the station's threads, which publish and
// count, and its own thread, which renders and writes to the clients. Two
// threads publish snapshots and count devices while a live client reads
// every event and another asks for the status again and again. Under
// ThreadSanitizer (preset tsan) this shows that every hand-over is
// serialised; in every build, that the last snapshot and every device
// counted arrive, whole.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/server.h"

namespace kestan::dashboard {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kPublishers = 2;
constexpr int kSnapshotsEach = 400;
constexpr int kStatusRequests = 40;
// Long enough for the last event to come on a loaded machine; the test
// ends as soon as it has come.
constexpr auto kLastEventLimit = std::chrono::seconds(20);

StationSnapshot Snapshot(int publisher, int n)
{
    StationSnapshot snapshot;
    snapshot.station = "publisher " + std::to_string(publisher) + " snapshot " + std::to_string(n);
    for (int slot = 0; slot < 8; ++slot) {
        SlotView view;
        view.name = "sim" + std::to_string(slot + 1);
        view.state = SlotState::Writing;
        view.progress = n % 100;
        snapshot.slots.push_back(view);
    }
    snapshot.lastRecords.assign(5, R"({"result":{"code":0}})");
    return snapshot;
}

// A whole answer to one request on a connection of its own.
std::string Get(uint16_t port, const std::string& path)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

TEST(DashboardThreads, PublishersCountersAndClientsAtOnce)
{
    std::string error;
    auto server = Server::Start({}, &error);
    ASSERT_TRUE(server) << error;

    // The live client reads on a thread of its own until it has seen the
    // last snapshot of both publishers, or the server ends.
    asio::io_context io;
    tcp::socket live(io);
    live.connect({asio::ip::make_address("127.0.0.1"), server->Port()});
    asio::write(live, asio::buffer(std::string("GET /events HTTP/1.1\r\nHost: test\r\n\r\n")));
    const std::string lastWord = "\"devices\":" + std::to_string(kPublishers * kSnapshotsEach);
    std::atomic<bool> lastSeen{false};
    std::thread reader([&] {
        std::string seen;
        std::vector<char> chunk(1 << 16);
        boost::system::error_code ec;
        while (seen.find(lastWord) == std::string::npos) {
            const std::size_t got = live.read_some(asio::buffer(chunk), ec);
            if (ec) return;
            seen.append(chunk.data(), got);
            // Only the end matters: keep the last events.
            if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - (1u << 18));
        }
        lastSeen = true;
    });

    std::vector<std::thread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
        publishers.emplace_back([&server, p] {
            for (int n = 1; n <= kSnapshotsEach; ++n) {
                server->Count({"sim1", 0, 0, 11400});
                server->Publish(Snapshot(p, n));
            }
        });
    }
    std::thread asker([&server] {
        for (int i = 0; i < kStatusRequests; ++i) EXPECT_NE(Get(server->Port(), "/metrics").find("HTTP/1.1 200"), std::string::npos);
    });
    for (std::thread& t : publishers) t.join();
    asker.join();

    // Both publishers done: the last word is one of their last snapshots,
    // with a station whose slots all count every device counted. The
    // devices counted show in the metrics.
    StationSnapshot last = Snapshot(0, kSnapshotsEach);
    last.slots[0].done = kPublishers * kSnapshotsEach;
    server->Publish(last);
    const auto deadline = std::chrono::steady_clock::now() + kLastEventLimit;
    while (!lastSeen && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string metrics = Get(server->Port(), "/metrics");
    EXPECT_NE(metrics.find("kestan_devices_total{slot=\"sim1\",result=\"0\"} " + std::to_string(kPublishers * kSnapshotsEach)),
              std::string::npos)
        << metrics;
    EXPECT_EQ(server->Stats().published, static_cast<uint64_t>(kPublishers * kSnapshotsEach + 1));
    server->Stop();  // ends the reader's wait, if it still waits
    reader.join();
    EXPECT_TRUE(lastSeen) << "the last snapshot never reached the live client";
}

}  // namespace
}  // namespace kestan::dashboard
