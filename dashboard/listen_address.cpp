/*
 * Parses the dashboard's "[ADDR:]PORT" option into a host and a decimal port. An IPv6 host must
 * sit in brackets. An unbracketed host is everything before the last colon. With no colon, the
 * whole text is the port and the host stays at the local default. Every malformed form yields the
 * same error message, which quotes the input.
 */
#include "dashboard/listen_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestan::dashboard {
namespace {

constexpr unsigned kLargestPort = 65535;

bool AllDigits(std::string_view text)
{
    // Rejects empty text, signs and spaces before from_chars sees them; leading zeros pass, so
    // "08080" gives 8080.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint16_t> PortOf(std::string_view text)
{
    unsigned value = 0;
    if (!AllDigits(text)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "0" is refused, and "70000" or a number too large for unsigned both fail here.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > kLargestPort) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool PlainHost(std::string_view host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error)
{
    // Writes through `error` on every failure, so the caller must pass a valid string.
    const auto fail = [&]() -> std::optional<ListenAddress> {
        *error = "--dashboard needs [ADDR:]PORT with PORT from 1 to 65535 (an IPv6 ADDR in brackets), not '" +
                 std::string(text) + "'";
        return std::nullopt;
    };
    ListenAddress address{kDefaultListenHost, 0};
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // Requires "]:" right after the address: "[::1]" and "[::1]8080" both fail here.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return fail();
        address.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        // Only hex digits, colons and dots are allowed inside the brackets; "[]" fails because the
        // host is empty.
        const bool ipv6 = !address.host.empty() && std::all_of(address.host.begin(), address.host.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        if (!ipv6) return fail();
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (!PlainHost(address.host)) return fail();
    }
    const auto number = PortOf(port);
    if (!number) return fail();
    address.port = *number;
    return address;
}

}  // namespace kestan::dashboard
