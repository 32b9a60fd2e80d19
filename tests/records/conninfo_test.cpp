// The connection string as shown: never its password, however it is given.
#include <gtest/gtest.h>

#include <string>

#include "records/conninfo.h"

namespace kestan::records {
namespace {

constexpr const char* kSecret = "s3cr3t-pw";

TEST(ConninfoTest, ShownWithoutThePassword)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"host=db.example port=5432 dbname=records user=kestan password=s3cr3t-pw",
         "user=kestan dbname=records host=db.example port=5432"},
        {"password='s3cr3t-pw' host=db", "host=db"},
        {"host=db password = 's3cr\\'3t-pw'", "host=db"},
        {"postgresql://kestan:s3cr3t-pw@db.example:5433/records?sslmode=require",
         "user=kestan dbname=records host=db.example port=5433 sslmode=require"},
        {"postgres://kestan@db/records?password=s3cr3t-pw&connect_timeout=5",
         "user=kestan connect_timeout=5 dbname=records host=db"},
        {"postgresql://db/records?sslpassword=s3cr3t-pw", "dbname=records host=db"},
        {"postgresql://kestan:s3cr%33t-pw@db/records", "user=kestan dbname=records host=db"},
        {"records", "dbname=records"},
        {"dbname='my records' host=db", "dbname='my records' host=db"},
        {"", "(libpq's defaults: the PG* environment variables)"},
        {"host=db password=s3cr3t-pw junk", "(a connection string libpq cannot read; not shown, since it may hold a password)"},
        {"host=db passwrd=s3cr3t-pw", "(a connection string libpq cannot read; not shown, since it may hold a password)"},
        {"postgresql://kestan:s3cr3t-pw@[::1", "(a connection string libpq cannot read; not shown, since it may hold a password)"},
    };
    for (const auto& c : cases) {
        const std::string shown = ShownConninfo(c.given);
        EXPECT_EQ(shown, c.shown) << c.given;
        EXPECT_EQ(shown.find("s3cr"), std::string::npos) << c.given;
    }
}

TEST(ConninfoTest, WhyAStringCannotBeReadNeverQuotesIt)
{
    const struct {
        const char* given;
        const char* problem;
    } cases[] = {
        {"host=db password=s3cr 3t-pw", "missing \"...\" after \"...\" in connection info string"},
        {"host=db passwrd=s3cr3t-pw", "invalid connection option \"...\""},
        {"host=db password='s3cr3t-pw", "unterminated quoted string in connection info string"},
        {"postgresql://kestan:s3cr3t-pw@[::1",
         "end of string reached when looking for matching \"...\" in IPv6 host address in URI: \"...\""},
        {"host=db password=s3cr3t-pw", ""},
    };
    for (const auto& c : cases) {
        const std::string problem = ConninfoProblem(c.given);
        EXPECT_EQ(problem, c.problem) << c.given;
        EXPECT_EQ(problem.find("s3cr"), std::string::npos) << c.given;
        EXPECT_EQ(problem.find(kSecret), std::string::npos);
    }
}

TEST(ConninfoTest, ServerMessagesOnOneLine)
{
    EXPECT_EQ(OneLine("connection to server at \"127.0.0.1\", port 5999 failed: Connection refused\n"
                      "\tIs the server running on that host and accepting TCP/IP connections?\n"),
              "connection to server at \"127.0.0.1\", port 5999 failed: Connection refused Is the server running "
              "on that host and accepting TCP/IP connections?");
    EXPECT_EQ(OneLine("FATAL:  password authentication failed for user \"kestan\"\n"),
              "FATAL: password authentication failed for user \"kestan\"");
    EXPECT_EQ(OneLine(""), "");
}

}  // namespace
}  // namespace kestan::records
