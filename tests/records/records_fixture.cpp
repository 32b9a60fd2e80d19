/*
 * Supports the records tests with a sink that logs each delivery and keeps rows by id, builders
 * for numbered journal lines, and a fixture that owns a temporary journal folder. FakeSink guards
 * all of its state with one mutex. Deliver logs the ids before doing anything else, and it
 * notifies the condition variable so that WaitForStored and a hung Deliver wake. A test that calls
 * HangUntilEnd must later call EndAllBy, or every Deliver blocks. JournalTest creates its folder
 * in the constructor, derives the journal path from it, and removes the folder on destruction.
 */
#include "records_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "records/forward_position.h"

namespace kestan::records::test {

Delivery FakeSink::Deliver(std::span<const RecordRow> records, uint32_t /*timeLimitMs*/)
{
    // A unique_lock is needed because the hang branch waits on changed_, and that wait releases
    // the mutex so EndAllBy can take it.
    std::unique_lock lock(mutex_);
    std::vector<std::string> ids;
    // The ids are logged before the hang and before the answer, so Calls also shows deliveries
    // that were refused or never returned.
    for (const RecordRow& row : records) ids.push_back(row.id);
    calls_.push_back(ids);
    if (hang_) {
        // Waits until EndAllBy sets ended_, which then stays set. Every later delivery under hang
        // returns Unavailable at once and stores nothing.
        changed_.wait(lock, [this] { return ended_; });
        return {Delivery::Outcome::Unavailable, "no answer from the server within 30 s", 0};
    }
    // With no answer set, each delivery is Confirmed. The answer only picks the outcome, because
    // added is recounted below for a confirmed delivery.
    Delivery delivery = answer_ ? answer_(records) : Delivery{Delivery::Outcome::Confirmed, "", 0};
    if (delivery.outcome == Delivery::Outcome::Confirmed) {
        delivery.added = 0;
        for (const RecordRow& row : records) {
            // insert reports false for an id already stored, so that id is neither kept again nor
            // counted. Delivering ids 1,2 and then 2,3 stores three rows and reports added 2, then
            // 1.
            if (stored_.insert(row.id).second) {
                rows_.push_back(row);
                ++delivery.added;
            }
        }
    }
    // Notifies for refused deliveries too; for those, WaitForStored's predicate simply stays
    // false.
    changed_.notify_all();
    return delivery;
}

void FakeSink::EndAllBy(uint32_t /*tick*/)
{
    const std::lock_guard lock(mutex_);
    // The tick is ignored. Setting ended_ releases every hung Deliver, both current and future.
    ended_ = true;
    changed_.notify_all();
}

void FakeSink::AnswerWith(Answer answer)
{
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<std::vector<std::string>> FakeSink::Calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::set<std::string> FakeSink::Stored() const
{
    const std::lock_guard lock(mutex_);
    return stored_;
}

std::vector<RecordRow> FakeSink::StoredRows() const
{
    const std::lock_guard lock(mutex_);
    return rows_;
}

bool FakeSink::WaitForStored(std::size_t count, uint32_t ms)
{
    std::unique_lock lock(mutex_);
    // Returns true at once if the count is already reached (count 0 always is). Returns false if
    // the time runs out with fewer rows stored.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stored_.size() >= count; });
}

bool FakeSink::EndRequested() const
{
    const std::lock_guard lock(mutex_);
    return ended_;
}

void FakeSink::HangUntilEnd()
{
    const std::lock_guard lock(mutex_);
    hang_ = true;
}

std::string TestId(int n)
{
    char id[40];
    // Zero-pads n to twelve digits, so n 7 gives an id ending in 000000000007, and the ids of
    // non-negative n sort in the order of n.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

std::string RecordLine(int n)
{
    std::ostringstream line;
    // record_retries is n % 3, so consecutive lines cycle through 0, 1, 2 and differ in more than
    // the id.
    line << R"({"id":")" << TestId(n) << R"(","station":"line-3-a","program_version":"1.3",)"
         << R"("start":"2026-12-13T10:00:00.000Z","end":"2026-12-13T10:00:11.400Z","duration_ms":11400,)"
         << R"("adapter":{"port":"/dev/ttyUSB0","serial":"A50285BI","slot":"left"},)"
         << R"("before":{"id":"01234:00056","h":"0001","b":"0002","s":"033E"},)"
         << R"("before_commit":{"id":"01234:00056","h":"0001","b":"0002","s":"033E"},)"
         << R"("firmware_after":"0340",)"
         << R"("image":{"slot":3,"name":"KX42_FR","version":"03.40","sha256":"ab12"},)"
         << R"("data_set":{"name":"set-2026-12","version":"7","digest":"cd34","signer":null},)"
         << R"("result":{"code":0,"meaning":"every step done"},"record_retries":)" << n % 3
         << R"(,"pair":null,"position":null})";
    return line.str();
}

std::string RecordLines(int first, int count)
{
    std::string lines;
    // Each line ends in a newline, so two results concatenate into whole lines. A count of 0 or
    // less gives an empty string.
    for (int n = first; n < first + count; ++n) lines += RecordLine(n) + "\n";
    return lines;
}

std::vector<std::string> TestIds(int first, int count)
{
    std::vector<std::string> ids;
    // These ids match RecordLines(first, count) line for line.
    for (int n = first; n < first + count; ++n) ids.push_back(TestId(n));
    return ids;
}

JournalTest::JournalTest()
{
    std::string pattern = (fs::temp_directory_path() / "kestan-records-XXXXXX").string();
    // mkdtemp fills in the X's in place. If it fails, folder_ stays empty, the journal becomes a
    // relative devices.jsonl, and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    journal_ = folder_ / "devices.jsonl";
}

JournalTest::~JournalTest()
{
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing inside a destructor.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void JournalTest::Append(const std::string& bytes)
{
    // Binary mode writes the bytes unchanged, so tests can append partial lines or unusual line
    // ends.
    std::ofstream out(journal_, std::ios::binary | std::ios::app);
    out << bytes;
}

void JournalTest::Replace(const std::string& bytes)
{
    // trunc leaves the journal holding exactly these bytes and creates the file if it is absent.
    std::ofstream out(journal_, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string JournalTest::Read(const fs::path& path) const
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Derived from the journal path, so it follows the journal into this test's folder.
fs::path JournalTest::PositionFile() const { return PositionPathFor(journal_); }

}  // namespace kestan::records::test
