// The dashboard's status (JSON) and metrics (Prometheus text) made from
// snapshots and tallies, and the masking of passwords in every text shown.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "control/cycle_results.h"
#include "dashboard/render.h"

namespace kestan::dashboard {
namespace {

using Json = nlohmann::json;

// The result numbers the records carry, taken from the cycle result table so the tests follow any
// renumbering there.
constexpr int kDone = CycleResultNumber(CycleResult::Done);
constexpr int kUpToDate = CycleResultNumber(CycleResult::UpToDate);
constexpr int kRefused = CycleResultNumber(CycleResult::RecordRefused);
constexpr int kNoImage = CycleResultNumber(CycleResult::NoImageFits);

// Builds a slot whose adapter is "/dev/tty" followed by its name, so "sim1" gives "/dev/ttysim1",
// which the status test checks.
SlotView Slot(const std::string& name, SlotState state, int progress = 0)
{
    SlotView slot;
    slot.name = name;
    slot.adapter = "/dev/tty" + name;
    slot.state = state;
    slot.progress = progress;
    return slot;
}

// A record line with the given result code and adapter port; the distinct ports let a test tell
// records apart by their place after trimming.
std::string Record(int code, const std::string& port = "sim1")
{
    return R"({"start":"2026-12-13T10:00:00.000Z","duration_ms":11400,"adapter":{"port":")" + port +
           R"(","serial":""},"result":{"code":)" + std::to_string(code) + R"(,"meaning":""},"record_retries":0})";
}

// Parses StatusJson's text so each test can look at fields, and a text that is not JSON throws and
// fails the test.
Json Status(const StationSnapshot& snapshot, std::optional<double> rate = std::nullopt)
{
    return Json::parse(StatusJson(snapshot, rate));
}

// Runs over every known result: only Done and UpToDate pass, each meaning comes from the table,
// and an unknown code such as 77 falls back to the text "result 77".
TEST(DashboardVerdict, PassIsUpdatedOrUpToDateAndEverythingElseFails)
{
    for (const CycleResultInfo& info : kCycleResults) {
        const int code = CycleResultNumber(info.result);
        const bool pass = info.result == CycleResult::Done || info.result == CycleResult::UpToDate;
        EXPECT_EQ(Passed(code), pass) << code;
        EXPECT_STREQ(VerdictWord(code), pass ? "PASS" : "FAIL") << code;
        EXPECT_EQ(ResultMeaning(code), info.meaning);
    }
    EXPECT_EQ(ResultMeaning(77), "result 77");
}

// The progress shown is held within 0 to 100, so 140 shows 100 and -5 shows 0. A slot with no last
// result has a null verdict, device and result.
TEST(DashboardStatus, EachSlotWithItsStateProgressDeviceAndVerdict)
{
    struct Case {
        SlotState state;
        int progress;
        std::optional<int> lastResult;
        const char* word;
        int shownProgress;
        Json verdict;
    };
    const std::vector<Case> cases = {
        {SlotState::Waiting, 0, std::nullopt, "waiting", 0, nullptr},
        {SlotState::Searching, 0, kDone, "searching", 0, "PASS"},
        {SlotState::Writing, 37, kRefused, "writing", 37, "FAIL"},
        {SlotState::Writing, 140, std::nullopt, "writing", 100, nullptr},  // never past the whole
        {SlotState::Writing, -5, std::nullopt, "writing", 0, nullptr},
        {SlotState::Done, 100, kUpToDate, "done", 100, "PASS"},
        {SlotState::Failed, 61, kRefused, "failed", 61, "FAIL"},
    };
    for (const Case& c : cases) {
        StationSnapshot snapshot;
        SlotView slot = Slot("sim1", c.state, c.progress);
        slot.lastResult = c.lastResult;
        // The device is set only alongside a result, so the else branch checks that an empty
        // device is shown as null rather than "".
        slot.device = c.lastResult ? "01000:00001" : "";
        snapshot.slots = {slot};
        const Json shown = Status(snapshot)["slots"][0];
        SCOPED_TRACE(c.word);
        EXPECT_EQ(shown["name"], "sim1");
        EXPECT_EQ(shown["adapter"], "/dev/ttysim1");
        EXPECT_EQ(shown["state"], c.word);
        EXPECT_EQ(shown["progress"], c.shownProgress);
        EXPECT_EQ(shown["verdict"], c.verdict);
        if (c.lastResult) {
            EXPECT_EQ(shown["device"], "01000:00001");
            EXPECT_EQ(shown["result"]["code"], *c.lastResult);
            EXPECT_EQ(shown["result"]["meaning"], ResultMeaning(*c.lastResult));
        } else {
            EXPECT_TRUE(shown["device"].is_null());
            EXPECT_TRUE(shown["result"].is_null());
        }
    }
}

// The slots keep the snapshot's own order rather than being sorted by name, so sim3 stays first.
TEST(DashboardStatus, SlotsKeepTheStationsOrderAndTheirCountsAndNotes)
{
    StationSnapshot snapshot;
    for (const char* name : {"sim3", "sim1", "sim2"}) snapshot.slots.push_back(Slot(name, SlotState::Searching));
    snapshot.slots[1].done = 4;
    snapshot.slots[1].failed = 2;
    snapshot.slots[1].upToDate = 1;
    snapshot.slots[2].present = false;
    snapshot.slots[2].note = "the adapter was disconnected";
    const Json slots = Status(snapshot)["slots"];
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0]["name"], "sim3");
    EXPECT_EQ(slots[1]["counts"], (Json{{"done", 4}, {"failed", 2}, {"up_to_date", 1}}));
    EXPECT_EQ(slots[2]["present"], false);
    EXPECT_EQ(slots[2]["note"], "the adapter was disconnected");
}

// Devices is done plus failed plus up to date, passed is done plus up to date, and yield is passed
// over devices. With no devices the yield is null rather than a division by zero. For example,
// slots {2,0,1} and {0,3,0} give 6 devices, 3 passed, 3 failed and a yield of 0.5.
TEST(DashboardStatus, TotalsAndYieldOverEverySlot)
{
    struct Case {
        std::vector<std::array<unsigned, 3>> counts;  // done, failed, up to date per slot
        unsigned devices, passed, failed;
        std::optional<double> yield;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0, 0, std::nullopt},
        {{{0, 0, 0}, {0, 0, 0}}, 0, 0, 0, std::nullopt},
        {{{3, 1, 0}}, 4, 3, 1, 0.75},
        {{{2, 0, 1}, {0, 3, 0}}, 6, 3, 3, 0.5},
        {{{0, 2, 0}}, 2, 0, 2, 0.0},
    };
    for (const Case& c : cases) {
        StationSnapshot snapshot;
        for (const auto& [done, failed, upToDate] : c.counts) {
            SlotView slot = Slot("s" + std::to_string(snapshot.slots.size()), SlotState::Waiting);
            slot.done = done;
            slot.failed = failed;
            slot.upToDate = upToDate;
            snapshot.slots.push_back(slot);
        }
        const Json totals = Status(snapshot, 123.5)["totals"];
        EXPECT_EQ(totals["devices"], c.devices);
        EXPECT_EQ(totals["passed"], c.passed);
        EXPECT_EQ(totals["failed"], c.failed);
        // Yield is compared as a double; when the case has no yield the field must be JSON null.
        if (c.yield) EXPECT_DOUBLE_EQ(totals["yield"].get<double>(), *c.yield);
        else EXPECT_TRUE(totals["yield"].is_null());
        // The rate handed to StatusJson is passed through as devices_per_hour unchanged, and
        // becomes null when none is given.
        EXPECT_DOUBLE_EQ(totals["devices_per_hour"].get<double>(), 123.5);
    }
    EXPECT_TRUE(Status(StationSnapshot{})["totals"]["devices_per_hour"].is_null());
}

TEST(DashboardStatus, DataSetWithItsShortDigestAndSigner)
{
    StationSnapshot snapshot;
    // A 64-character digest whose first 12 characters are the expected short digest.
    const std::string digest = "3f9c2b7d41e0" + std::string(52, 'b');
    snapshot.dataSet = {"KX set", "2026.12", digest, "line-7 key", "signed"};
    Json set = Status(snapshot)["data_set"];
    EXPECT_EQ(set, (Json{{"name", "KX set"}, {"version", "2026.12"}, {"digest", digest},
                         {"short_digest", "3f9c2b7d41e0"}, {"signer", "line-7 key"}, {"trust", "signed"}}));
    // An empty signer must be shown as null, not as an empty string.
    snapshot.dataSet.signer.clear();
    snapshot.dataSet.trust = "unsigned";
    set = Status(snapshot)["data_set"];
    EXPECT_TRUE(set["signer"].is_null());
    EXPECT_EQ(set["trust"], "unsigned");
}

// With nothing set, the database and reason are null and waiting is 0. Once set, the database text
// appears as given because it holds no password.
TEST(DashboardStatus, RecordsWaitingAndWhy)
{
    StationSnapshot snapshot;
    EXPECT_EQ(Status(snapshot)["records"],
              (Json{{"forwarding", false}, {"database", nullptr}, {"waiting", 0}, {"reason", nullptr}}));
    snapshot.records = {true, "host=db dbname=kestan", 12, "db: connection refused"};
    EXPECT_EQ(Status(snapshot)["records"], (Json{{"forwarding", true},
                                                 {"database", "host=db dbname=kestan"},
                                                 {"waiting", 12},
                                                 {"reason", "db: connection refused"}}));
}

// Of 25 records only the last kShownRecords are shown, oldest first. With twenty shown, ports p5
// to p24 remain. Odd indices were refused, so p5 is FAIL and p24 is PASS.
TEST(DashboardStatus, TheLastTwentyRecordsOldestFirstEachWithItsVerdict)
{
    StationSnapshot snapshot;
    for (int i = 0; i < 25; ++i) snapshot.lastRecords.push_back(Record(i % 2 ? kRefused : kDone, "p" + std::to_string(i)));
    const Json records = Status(snapshot)["last_records"];
    ASSERT_EQ(records.size(), kShownRecords);
    EXPECT_EQ(records.front()["record"]["adapter"]["port"], "p5");
    EXPECT_EQ(records.back()["record"]["adapter"]["port"], "p24");
    EXPECT_EQ(records.front()["verdict"], "FAIL");
    EXPECT_EQ(records.back()["verdict"], "PASS");
}

// A line that is not JSON is shown as its raw text with a null verdict. A JSON record whose result
// has no code also gets a null verdict rather than being dropped.
TEST(DashboardStatus, ARecordThatCannotBeReadIsShownAsItsText)
{
    StationSnapshot snapshot;
    snapshot.lastRecords = {"{not json", Record(kNoImage), R"({"result":"odd"})"};
    const Json records = Status(snapshot)["last_records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (Json{{"verdict", nullptr}, {"record", "{not json"}}));
    EXPECT_EQ(records[1]["verdict"], "FAIL");
    EXPECT_TRUE(records[2]["verdict"].is_null());
}

// Bytes that are not UTF-8 are replaced, so StatusJson still yields parseable JSON and keeps the
// readable prefix of the text.
TEST(DashboardStatus, TextThatIsNotUtf8IsReplacedNotRefused)
{
    StationSnapshot snapshot;
    snapshot.station = "bench \xff\xfe";
    snapshot.slots = {Slot("sim\x80", SlotState::Waiting)};
    const Json status = Status(snapshot);
    EXPECT_EQ(status["station"].get<std::string>().rfind("bench ", 0), 0u);
    EXPECT_EQ(status["slots"].size(), 1u);
}

// --- passwords ---------------------------------------------------------------

TEST(DashboardSecrets, PasswordsAreMaskedWhereverTheyStand)
{
    // Each text and how it must be shown once its passwords are masked.
    struct Case {
        const char* text;
        const char* shown;
    };
    // Covers key=value forms matched in any case, including sslpassword and spaces around '='. It
    // also covers quoted values with an escaped quote, the password in a URL's user part or query,
    // and an empty value. Text that only mentions the word, or has a colon and '@' after the path,
    // must stay as it is.
    const std::vector<Case> cases = {
        {"host=db password=s3cret dbname=k", "host=db password=*** dbname=k"},
        {"host=db password = 's3 cret\\' x' dbname=k", "host=db password = *** dbname=k"},
        {"PASSWORD=s3cret", "PASSWORD=***"},
        {"sslpassword=s3cret host=db", "sslpassword=*** host=db"},
        {"postgresql://station:s3cret@db:5432/kestan", "postgresql://station:***@db:5432/kestan"},
        {"postgresql://station@db/kestan?password=s3cret&sslmode=require",
         "postgresql://station@db/kestan?password=***&sslmode=require"},
        {"failed: postgres://u:p%40ss@h/d and more", "failed: postgres://u:***@h/d and more"},
        {"password=", "password=***"},
        {"host=db dbname=kestan user=station", "host=db dbname=kestan user=station"},
        {"the password was refused", "the password was refused"},
        {"https://example.org/a:b@c", "https://example.org/a:b@c"},  // after the path: no user there
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutSecrets(c.text), c.shown) << c.text;
}

// The same secret is planted in every text the snapshot carries, both free text and records. It
// must not appear anywhere in the status JSON or the metrics.
TEST(DashboardSecrets, NoTextOfTheStatusOrMetricsShowsAPassword)
{
    const std::string secret = "s3cretpw";
    StationSnapshot snapshot;
    snapshot.station = "station password=" + secret;
    SlotView slot = Slot("sim1", SlotState::Failed);
    slot.note = "postgresql://u:" + secret + "@db/k refused";
    snapshot.slots = {slot};
    snapshot.records = {true, "host=db password=" + secret, 3, "connection to postgresql://u:" + secret + "@db failed"};
    snapshot.lastRecords = {R"({"note":"password=)" + secret + R"(","result":{"code":0}})", "password=" + secret};
    const std::string status = StatusJson(snapshot, 1.0);
    EXPECT_EQ(status.find(secret), std::string::npos) << status;
    Tally tally(0);
    // The first field of the fact is the slot name, so a password there would reach the metrics as
    // a label value.
    tally.Add({"password=" + secret, 0, 0, 1000}, 10);
    const std::string metrics = MetricsText(snapshot, tally);
    EXPECT_EQ(metrics.find(secret), std::string::npos) << metrics;
}

// --- metrics -------------------------------------------------------------------

// The samples of a text exposition, by name and labels as written.
struct Exposition {
    // Metric name mapped to the kind written on its "# TYPE" line.
    std::map<std::string, std::string> types;
    std::map<std::string, std::string> samples;  // "name{labels}" -> value
};

// Keeps "# TYPE" lines as name and kind, skips other lines starting with '#' and blank lines, and
// splits every sample at its last space. Label values may hold spaces, but the value itself never
// does.
Exposition Parse(const std::string& text)
{
    Exposition parsed;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            // The search starts at 7, just past "# TYPE ", to find the space that ends the metric
            // name.
            const auto space = line.find(' ', 7);
            parsed.types[line.substr(7, space - 7)] = line.substr(space + 1);
        } else if (!line.empty() && line[0] != '#') {
            const auto space = line.rfind(' ');
            parsed.samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return parsed;
}

// Devices are counted per slot and result code. Sim1's two Done devices give "2", and sim2's
// refused device is counted under code 201. Sim3 had no device, so it has no devices series, but
// its retries series still shows 0. Sim1's retries add up as 0 plus 2.
TEST(DashboardMetrics, DevicesBySlotAndResultAndRecordRetries)
{
    StationSnapshot snapshot;
    snapshot.slots = {Slot("sim1", SlotState::Done), Slot("sim2", SlotState::Failed), Slot("sim3", SlotState::Waiting)};
    Tally tally(0);
    tally.Add({"sim1", kDone, 0, 11400}, 1);
    tally.Add({"sim1", kDone, 2, 11900}, 2);
    tally.Add({"sim2", kRefused, 4, 6300}, 3);
    const Exposition m = Parse(MetricsText(snapshot, tally));
    EXPECT_EQ(m.types.at("kestan_devices_total"), "counter");
    EXPECT_EQ(m.samples.at(R"(kestan_devices_total{slot="sim1",result="0"})"), "2");
    EXPECT_EQ(m.samples.at(R"(kestan_devices_total{slot="sim2",result="201"})"), "1");
    EXPECT_EQ(m.samples.count(R"(kestan_devices_total{slot="sim3",result="0"})"), 0u);
    EXPECT_EQ(m.types.at("kestan_record_retries_total"), "counter");
    EXPECT_EQ(m.samples.at(R"(kestan_record_retries_total{slot="sim1"})"), "2");
    EXPECT_EQ(m.samples.at(R"(kestan_record_retries_total{slot="sim2"})"), "4");
    EXPECT_EQ(m.samples.at(R"(kestan_record_retries_total{slot="sim3"})"), "0");  // shown before its first device
}

// The durations are 0.9, 6.3, 11.4, 11.4, 12.5 and 75 seconds. Each bucket counts every duration
// up to its bound, so le=8 holds 2, le=12 holds 4 and le=13 holds 5. The 75 s update shows only in
// +Inf, and the sum is 117.5 s.
TEST(DashboardMetrics, UpdateDurationHistogramIsCumulative)
{
    Tally tally(0);
    for (const uint32_t ms : {900u, 6300u, 11400u, 11400u, 12500u, 75000u}) tally.Add({"sim1", kDone, 0, ms}, 1);
    const Exposition m = Parse(MetricsText(StationSnapshot{}, tally));
    EXPECT_EQ(m.types.at("kestan_update_duration_seconds"), "histogram");
    const std::map<std::string, std::string> expected = {
        {"1", "1"},  {"2", "1"},  {"5", "1"},  {"8", "2"},  {"10", "2"}, {"11", "2"},  {"12", "4"},
        {"13", "5"}, {"15", "5"}, {"20", "5"}, {"30", "5"}, {"60", "5"}, {"+Inf", "6"},
    };
    for (const auto& [bound, count] : expected)
        EXPECT_EQ(m.samples.at("kestan_update_duration_seconds_bucket{le=\"" + bound + "\"}"), count) << bound;
    EXPECT_EQ(m.samples.at("kestan_update_duration_seconds_count"), "6");
    EXPECT_DOUBLE_EQ(std::stod(m.samples.at("kestan_update_duration_seconds_sum")), 117.5);
}

// Present adapters are counted across slots, so three slots with one absent give 2. The waiting
// count is copied from the snapshot's records.
TEST(DashboardMetrics, AdaptersPresentAndRecordsWaiting)
{
    StationSnapshot snapshot;
    snapshot.slots = {Slot("a", SlotState::Writing), Slot("b", SlotState::Waiting), Slot("c", SlotState::Searching)};
    snapshot.slots[1].present = false;
    snapshot.records.waiting = 17;
    const Exposition m = Parse(MetricsText(snapshot, Tally(0)));
    EXPECT_EQ(m.types.at("kestan_adapters_present"), "gauge");
    EXPECT_EQ(m.samples.at("kestan_adapters_present"), "2");
    EXPECT_EQ(m.types.at("kestan_records_waiting"), "gauge");
    EXPECT_EQ(m.samples.at("kestan_records_waiting"), "17");
}

TEST(DashboardMetrics, LabelValuesAreEscaped)
{
    Tally tally(0);
    tally.Add({"bench \"A\"\\1\nx", kDone, 0, 1000}, 1);
    const Exposition m = Parse(MetricsText(StationSnapshot{}, tally));
    EXPECT_EQ(m.samples.count(R"(kestan_devices_total{slot="bench \"A\"\\1\nx",result="0"})"), 1u);
}

}  // namespace
}  // namespace kestan::dashboard
