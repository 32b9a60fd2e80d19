// The station's dashboard over HTTP: a read-only web page with a tile per
// slot, kept up to date live, beside /api/status (JSON), /metrics (the
// Prometheus text format) and /events (server-sent events: the status again
// at every change, for the page).
//
//     auto server = dashboard::Server::Start({"127.0.0.1", 8080}, &error);
//     server->Publish(snapshot);   // whenever the station's screen changes
//     server->Count(fact);         // once for every device finished
//
// The server never holds up the station: Publish and Count only hand their
// data over under a lock held for a pointer's swap or a push, and the
// server does all its work on a thread of its own. A client gets the latest
// status, not every one: each live client holds at most the event being
// written and the newest one after it, and a client that does not take a
// write within the write time-out is disconnected. Only GET is answered;
// any other method gets 405.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dashboard/snapshot.h"

namespace kestan::dashboard {

// At most this many connections at once; more are closed as they come.
inline constexpr std::size_t kMaxClients = 256;
// A client that does not take a write in this time is disconnected.
inline constexpr uint32_t kWriteTimeoutMs = 5000;
// A request must arrive whole in this time after the connection or the
// previous answer.
inline constexpr uint32_t kRequestTimeoutMs = 10000;
// Live clients get the status at most this often; changes in between are
// folded into the next.
inline constexpr uint32_t kPublishEveryMs = 250;
// A live client that got nothing for this long gets a comment line, so that
// a connection that has gone is found out.
inline constexpr uint32_t kKeepAliveMs = 15000;

struct ServerSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (Port() tells which)
    std::size_t maxClients = kMaxClients;
    uint32_t writeTimeoutMs = kWriteTimeoutMs;
    uint32_t requestTimeoutMs = kRequestTimeoutMs;
    uint32_t publishEveryMs = kPublishEveryMs;
    uint32_t keepAliveMs = kKeepAliveMs;
};

// What the server has done so far.
struct ServerStats {
    uint64_t connections = 0;      // open now
    uint64_t liveClients = 0;      // of them, receiving events
    uint64_t eventsSent = 0;       // status events written whole
    uint64_t eventsSkipped = 0;    // replaced by a newer one before a slow client took them
    uint64_t timedOut = 0;         // clients disconnected for not taking a write, or not asking in time
    uint64_t refused = 0;          // connections closed at once: too many
    uint64_t published = 0;        // snapshots handed over
};

class Server {
public:
    // Listens on the address and serves on a thread of its own. None, with
    // "dashboard: HOST:PORT: reason" in `error`, when it cannot listen.
    static std::unique_ptr<Server> Start(const ServerSettings& settings, std::string* error);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t Port() const;
    // The page's address, such as "http://127.0.0.1:8080/".
    std::string Url() const;

    // The station's state now; the previous one is forgotten.
    void Publish(StationSnapshot snapshot);
    // A device finished: counted for the rate and the metrics.
    void Count(const DeviceFact& fact);

    ServerStats Stats() const;
    // Closes every connection and ends the thread; the destructor does it too.
    void Stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestan::dashboard
