// Where the dashboard listens, as the operator gives it: "[ADDR:]PORT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestan::dashboard {

// Only this machine, unless the operator names another address.
inline constexpr char kDefaultListenHost[] = "127.0.0.1";

struct ListenAddress {
    std::string host;  // an IPv4 or IPv6 address, or a host name
    uint16_t port = 0;
};

// "8080", "0.0.0.0:8080", "[::1]:8080" or "station-7:8080"; PORT from 1 to
// 65535. None, with the reason in `error`, for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error);

}  // namespace kestan::dashboard
