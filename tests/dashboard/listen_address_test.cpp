// --dashboard [ADDR:]PORT as the operator writes it.
#include <gtest/gtest.h>

#include "dashboard/listen_address.h"

namespace kestan::dashboard {
namespace {

TEST(DashboardListenAddress, GoodAddresses)
{
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    };
    for (const Case& c : {Case{"8080", "127.0.0.1", 8080}, Case{"0.0.0.0:80", "0.0.0.0", 80},
                          Case{"[::1]:8443", "::1", 8443}, Case{"[::]:1", "::", 1},
                          Case{"station-7.local:65535", "station-7.local", 65535}}) {
        std::string error;
        const auto address = ParseListenAddress(c.text, &error);
        ASSERT_TRUE(address.has_value()) << c.text << ": " << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
}

// Every refused text must leave an error that names the expected form and quotes the text itself,
// so the empty text must show up as ''.
TEST(DashboardListenAddress, BadAddressesAreRefusedWithTheText)
{
    // The list covers ports 0 and 65536, a sign or trailing letter on the port, an empty host or
    // port, an IPv6 host without brackets or without a colon after them, an unreadable bracketed
    // host, and a host with a space.
    for (const char* text : {"", "0", "65536", "80a", "-1", ":8080", "host:", "::1:8080", "[::1]8080", "[::1]:",
                             "[zz]:80", "a b:80", "127.0.0.1:99999", "+80"}) {
        std::string error;
        EXPECT_FALSE(ParseListenAddress(text, &error).has_value()) << text;
        EXPECT_NE(error.find("--dashboard needs [ADDR:]PORT"), std::string::npos) << error;
        EXPECT_NE(error.find("'" + std::string(text) + "'"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kestan::dashboard
