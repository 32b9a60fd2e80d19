// The station's default name on Linux: the host name, as gethostname gives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "records/record_id.h"

namespace kestan::records {
namespace {

TEST(StationNameTest, TheStationIsNamedAfterTheHost)
{
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string error;
    EXPECT_EQ(DefaultStationName(&error), host);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace kestan::records
