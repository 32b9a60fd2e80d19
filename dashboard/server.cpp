// The dashboard's HTTP server on Boost.Beast: one thread runs every
// connection asynchronously, so no client, however slow, can hold up
// another, nor the station that publishes.
#include "dashboard/server.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dashboard/assets.h"
#include "dashboard/render.h"
#include "dashboard/tally.h"

namespace kestan::dashboard {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A request's header may take this much; a dashboard's requests are short.
constexpr std::size_t kHeaderLimit = 8192;
// The system's buffer for a live client's events: a client that does not
// read holds at most this much of the system's memory (and the event being
// written), instead of the megabytes the system would let the buffer grow to.
constexpr int kLiveSendBuffer = 64 * 1024;
// What a live client sends after its request is read into this and let go.
constexpr std::size_t kDiscardBytes = 512;
// After a failed accept (out of descriptors, say), a pause before the next.
constexpr Milliseconds kAcceptRetryPause{100};
constexpr unsigned kHttp11 = 11;
constexpr char kServerName[] = "kestan-dashboard";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kJsonType[] = "application/json";
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kLivePath[] = "/events";
constexpr char kStatusPath[] = "/api/status";
constexpr char kMetricsPath[] = "/metrics";
// The page's sources are its own files only.
constexpr char kContentPolicy[] = "default-src 'self'; frame-ancestors 'none'";
// A live stream: the header, then events until the connection ends. The
// browser connects again after `retry` milliseconds if it is cut.
constexpr char kLiveHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Server: kestan-dashboard\r\n"
    "Content-Type: text/event-stream; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n"
    "\r\n"
    "retry: 2000\n\n";
constexpr char kKeepAliveComment[] = ": keep-alive\n\n";

std::string StatusEvent(const std::string& json) { return "data: " + json + "\n\n"; }

std::string HostForUrl(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

class Session;

}  // namespace

struct Server::Impl {
    explicit Impl(const ServerSettings& given) : settings(given) {}

    void Accept();
    void Wake();
    void Broadcast();
    void KeepAlive();
    void CloseAll();
    std::shared_ptr<const StationSnapshot> Latest();
    uint64_t NowMs() const
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<Milliseconds>(SteadyClock::now() - started).count());
    }
    std::string StatusNow() { return StatusJson(*Latest(), tally.DevicesPerHour(NowMs())); }
    std::string MetricsNow() { return MetricsText(*Latest(), tally); }
    void AddLive(const std::shared_ptr<Session>& session) { live.push_back(session); }

    // Declared before the io_context: the connections it still holds when
    // it is destroyed count themselves out of these.
    const ServerSettings settings;
    const SteadyClock::time_point started = SteadyClock::now();
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> liveClients{0};
    std::atomic<uint64_t> eventsSent{0};
    std::atomic<uint64_t> eventsSkipped{0};
    std::atomic<uint64_t> timedOut{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> published{0};
    std::atomic<bool> stopped{false};

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    asio::steady_timer publishTimer{io};
    asio::steady_timer keepAliveTimer{io};
    std::string url;
    uint16_t port = 0;
    std::thread thread;

    // Handed over by the station's thread.
    std::mutex lock;
    std::shared_ptr<const StationSnapshot> latest = std::make_shared<const StationSnapshot>();
    std::vector<std::pair<DeviceFact, uint64_t>> facts;
    bool wakePosted = false;

    // The server's thread only.
    Tally tally{0};
    std::vector<std::weak_ptr<Session>> sessions;
    // A live client has nothing pending between its events: held here.
    std::vector<std::shared_ptr<Session>> live;
    SteadyClock::time_point lastBroadcast{};
    bool broadcastDue = false;
};

namespace {

// One connection: requests answered one after another, until it asks for
// the live stream, after which it only receives.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl& server)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), server_(server)
    {
        ++server_.connections;
    }
    ~Session() { Close(); }

    void Start() { ReadRequest(); }

    void Arm(uint32_t ms)
    {
        const uint64_t arming = ++armed_;
        deadline_.expires_after(Milliseconds(ms));
        deadline_.async_wait([self = shared_from_this(), arming](beast::error_code ec) {
            if (ec || arming != self->armed_ || self->closed_) return;
            ++self->server_.timedOut;
            self->Close();
        });
    }

    void Disarm()
    {
        ++armed_;
        deadline_.cancel();
    }

    // For a live client: written after the write in hand, in place of any
    // event still waiting, which is older and told no more than this one.
    void Push(const std::shared_ptr<const std::string>& event, bool status)
    {
        if (!live_ || closed_) return;
        if (writing_) {
            // A comment never takes the place of a status, and is not needed after one.
            if (!status) {
                if (!pending_) {
                    pending_ = event;
                    pendingIsStatus_ = false;
                }
                return;
            }
            if (pending_ && pendingIsStatus_) ++server_.eventsSkipped;
            pending_ = event;
            pendingIsStatus_ = true;
            return;
        }
        Write(event, status);
    }

    bool Idle() const { return live_ && !writing_; }
    bool Closed() const { return closed_; }

    // Counted out at once; a live session closed is let go at the next
    // event or keep-alive.
    void Close()
    {
        if (closed_) return;
        closed_ = true;
        --server_.connections;
        if (live_) --server_.liveClients;
        beast::error_code ignored;
        deadline_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    void ReadRequest()
    {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The buffer keeps what came after the last request: the next one.
        Arm(server_.settings.requestTimeoutMs);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
    }

    void OnRequest(beast::error_code ec)
    {
        Disarm();
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || closed_) {
            Close();
            return;
        }
        if (ec) {
            Answer(http::status::bad_request, kTextType, "bad request: " + ec.message() + "\n", false);
            return;
        }
        const auto& request = parser_->get();
        if (request.method() != http::verb::get) {
            Answer(http::status::method_not_allowed, kTextType, "only GET is answered here\n", false);
            return;
        }
        std::string_view path(request.target().data(), request.target().size());
        path = path.substr(0, path.find('?'));
        // A body is not read: the connection ends after the answer.
        const bool hasBody = request.chunked() || (parser_->content_length() && *parser_->content_length() > 0);
        const bool keepAlive = request.keep_alive() && !hasBody;
        if (path == kLivePath) {
            StartLive();
        } else if (path == kStatusPath) {
            Answer(http::status::ok, kJsonType, server_.StatusNow(), keepAlive);
        } else if (path == kMetricsPath) {
            Answer(http::status::ok, kMetricsType, server_.MetricsNow(), keepAlive);
        } else if (const Asset* asset = FindAsset(path)) {
            Answer(http::status::ok, asset->contentType, std::string(asset->body), keepAlive);
        } else {
            Answer(http::status::not_found, kTextType, "not found: " + std::string(path) + "\n", keepAlive);
        }
    }

    void Answer(http::status status, std::string_view type, std::string body, bool keepAlive)
    {
        const unsigned version = parser_->is_header_done() ? parser_->get().version() : kHttp11;
        auto response = std::make_shared<http::response<http::string_body>>(status, version);
        response->set(http::field::server, kServerName);
        response->set(http::field::content_type, beast::string_view(type.data(), type.size()));
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Content-Security-Policy", kContentPolicy);
        response->set("Referrer-Policy", "no-referrer");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET");
        response->body() = std::move(body);
        response->keep_alive(keepAlive);
        response->prepare_payload();
        Arm(server_.settings.writeTimeoutMs);
        http::async_write(socket_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              self->Answered(ec, response->keep_alive());
                          });
    }

    void Answered(beast::error_code ec, bool keepAlive)
    {
        Disarm();
        if (ec || !keepAlive) {
            Close();
            return;
        }
        ReadRequest();
    }

    void StartLive()
    {
        live_ = true;
        ++server_.liveClients;
        beast::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.set_option(asio::socket_base::send_buffer_size(kLiveSendBuffer), ignored);
        server_.AddLive(shared_from_this());
        WatchForEnd();
        Write(std::make_shared<const std::string>(kLiveHeader + StatusEvent(server_.StatusNow())), true);
    }

    // A live client sends nothing more; reading finds out at once when it
    // goes away. Whatever it sends is let go.
    void WatchForEnd()
    {
        socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->Close();
                return;
            }
            self->WatchForEnd();
        });
    }

    void Write(std::shared_ptr<const std::string> event, bool status)
    {
        writing_ = true;
        Arm(server_.settings.writeTimeoutMs);
        const asio::const_buffer bytes(event->data(), event->size());
        asio::async_write(socket_, bytes,
                          [self = shared_from_this(), event, status](beast::error_code ec, std::size_t) {
                              self->Written(ec, status);
                          });
    }

    void Written(beast::error_code ec, bool status)
    {
        writing_ = false;
        Disarm();
        if (ec) {
            Close();
            return;
        }
        if (status) ++server_.eventsSent;
        if (pending_) {
            auto next = std::move(pending_);
            pending_.reset();
            Write(std::move(next), pendingIsStatus_);
        }
    }

    tcp::socket socket_;
    // The time limit of the read or write in hand: when it passes, the
    // connection is closed and counted out at once, whether or not the
    // system ends the operation itself.
    asio::steady_timer deadline_;
    uint64_t armed_ = 0;  // which arming the timer's wait belongs to
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    Server::Impl& server_;
    bool live_ = false;
    bool writing_ = false;
    bool closed_ = false;
    std::shared_ptr<const std::string> pending_;
    bool pendingIsStatus_ = false;
    std::array<char, kDiscardBytes> discard_{};
};

// Each session still there; the ended ones are forgotten.
template <typename Each>
void ForEachSession(std::vector<std::weak_ptr<Session>>& sessions, Each each)
{
    std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) each(*session);
    }
}

// Each live session still open; the closed ones are let go.
template <typename Each>
void ForEachLive(std::vector<std::shared_ptr<Session>>& live, Each each)
{
    std::erase_if(live, [](const std::shared_ptr<Session>& s) { return s->Closed(); });
    for (const auto& session : live) each(*session);
}

}  // namespace

void Server::Impl::Accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || stopped) return;
        if (ec) {
            acceptPause.expires_after(kAcceptRetryPause);
            acceptPause.async_wait([this](beast::error_code waited) {
                if (!waited) Accept();
            });
            return;
        }
        if (connections >= settings.maxClients) {
            ++refused;
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            auto session = std::make_shared<Session>(std::move(socket), *this);
            // Ended sessions are forgotten now and then, not at every accept.
            if (sessions.size() >= 2 * settings.maxClients) ForEachSession(sessions, [](Session&) {});
            sessions.push_back(session);
            session->Start();
        }
        Accept();
    });
}

std::shared_ptr<const StationSnapshot> Server::Impl::Latest()
{
    std::lock_guard<std::mutex> hold(lock);
    return latest;
}

// Something was handed over: the facts are counted at once, the status
// goes out now or when the pause since the last has passed.
void Server::Impl::Wake()
{
    std::vector<std::pair<DeviceFact, uint64_t>> taken;
    {
        std::lock_guard<std::mutex> hold(lock);
        wakePosted = false;
        taken.swap(facts);
    }
    for (const auto& [fact, at] : taken) tally.Add(fact, at);
    if (broadcastDue) return;
    const auto due = lastBroadcast + Milliseconds(settings.publishEveryMs);
    if (SteadyClock::now() >= due) {
        Broadcast();
        return;
    }
    broadcastDue = true;
    publishTimer.expires_at(due);
    publishTimer.async_wait([this](beast::error_code ec) {
        broadcastDue = false;
        if (!ec) Broadcast();
    });
}

void Server::Impl::Broadcast()
{
    lastBroadcast = SteadyClock::now();
    const auto event = std::make_shared<const std::string>(StatusEvent(StatusNow()));
    ForEachLive(live, [&event](Session& session) { session.Push(event, true); });
}

void Server::Impl::KeepAlive()
{
    keepAliveTimer.expires_after(Milliseconds(settings.keepAliveMs));
    keepAliveTimer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        const auto comment = std::make_shared<const std::string>(kKeepAliveComment);
        ForEachLive(live, [&comment](Session& session) {
            if (session.Idle()) session.Push(comment, false);
        });
        KeepAlive();
    });
}

void Server::Impl::CloseAll()
{
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    publishTimer.cancel();
    keepAliveTimer.cancel();
    ForEachSession(sessions, [](Session& session) { session.Close(); });
    live.clear();
}

std::unique_ptr<Server> Server::Start(const ServerSettings& settings, std::string* error)
{
    auto impl = std::make_unique<Impl>(settings);
    const std::string where = HostForUrl(settings.host) + ":" + std::to_string(settings.port);
    const auto fail = [&](const beast::error_code& ec) -> std::unique_ptr<Server> {
        *error = "dashboard: " + where + ": " + ec.message();
        return nullptr;
    };
    beast::error_code ec;
    tcp::resolver resolver(impl->io);
    const auto found = resolver.resolve(settings.host, std::to_string(settings.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return fail(ec);
    if (found.empty()) return fail(asio::error::host_not_found);
    const tcp::endpoint endpoint = found.begin()->endpoint();
    tcp::acceptor& acceptor = impl->acceptor;
    if (acceptor.open(endpoint.protocol(), ec)) return fail(ec);
#if !defined(_WIN32)
    // A port whose last connections linger in TIME_WAIT can be taken again
    // at once. (On Windows the same option would let another program take a
    // port in use, so it is left alone there.)
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) return fail(ec);
#endif
    if (acceptor.bind(endpoint, ec)) return fail(ec);
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail(ec);
    impl->port = acceptor.local_endpoint(ec).port();
    if (ec) return fail(ec);
    impl->url = "http://" + HostForUrl(settings.host) + ":" + std::to_string(impl->port) + "/";

    Impl* running = impl.get();
    running->Accept();
    running->KeepAlive();
    running->thread = std::thread([running] {
        // A handler that throws (out of memory) ends only its own work.
        for (;;) {
            try {
                running->io.run();
                return;
            } catch (const std::exception&) {
            }
        }
    });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

uint16_t Server::Port() const { return impl_->port; }

std::string Server::Url() const { return impl_->url; }

void Server::Publish(StationSnapshot snapshot)
{
    auto fresh = std::make_shared<const StationSnapshot>(std::move(snapshot));
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        fresh.swap(impl_->latest);  // the old one is let go outside the lock
        post = !impl_->wakePosted;
        impl_->wakePosted = true;
    }
    ++impl_->published;
    if (post) asio::post(impl_->io, [impl = impl_.get()] { impl->Wake(); });
}

void Server::Count(const DeviceFact& fact)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->facts.emplace_back(fact, impl_->NowMs());
        post = !impl_->wakePosted;
        impl_->wakePosted = true;
    }
    if (post) asio::post(impl_->io, [impl = impl_.get()] { impl->Wake(); });
}

ServerStats Server::Stats() const
{
    ServerStats stats;
    stats.connections = impl_->connections;
    stats.liveClients = impl_->liveClients;
    stats.eventsSent = impl_->eventsSent;
    stats.eventsSkipped = impl_->eventsSkipped;
    stats.timedOut = impl_->timedOut;
    stats.refused = impl_->refused;
    stats.published = impl_->published;
    return stats;
}

void Server::Stop()
{
    if (!impl_ || impl_->stopped.exchange(true)) return;
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->CloseAll();
        impl->io.stop();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kestan::dashboard
