// What the records tests share: a journal in a fresh temporary folder, record
// lines numbered so that each has its own id, and a stand-in for the records
// database that stores by id and answers as a test tells it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/record_sink.h"

namespace kestan::records::test {

namespace fs = std::filesystem;

// Stands in for PostgreSQL in the unit tests (the real server is exercised
// by tests/records/records_db_test.py): it keeps the ids it was given, a
// record whose id it has is not added again, as the table's primary key
// does, and it answers with `answer` when one is set.
class FakeSink final : public RecordSink {
public:
    using Answer = std::function<Delivery(std::span<const RecordRow> records)>;

    Delivery Deliver(std::span<const RecordRow> records, uint32_t timeLimitMs) override;
    std::string Name() const override { return "fake database"; }
    void EndAllBy(uint32_t tick) override;

    void AnswerWith(Answer answer);
    // Ids of each delivery, in order, whatever the answer.
    std::vector<std::vector<std::string>> Calls() const;
    std::set<std::string> Stored() const;
    std::vector<RecordRow> StoredRows() const;
    // Waits, at most `ms` of real time, until `count` records are stored.
    bool WaitForStored(std::size_t count, uint32_t ms);
    bool EndRequested() const;
    // Blocks each delivery until EndAllBy is called (a server that never answers).
    void HangUntilEnd();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Answer answer_;
    std::vector<std::vector<std::string>> calls_;
    std::set<std::string> stored_;
    std::vector<RecordRow> rows_;
    bool hang_ = false;
    bool ended_ = false;
};

// The id of test record `n`: a version 4 UUID whose last digits are n.
std::string TestId(int n);
// A record line with every key of the current format, id from TestId(n).
std::string RecordLine(int n);
// `count` lines RecordLine(first) ... with their line ends.
std::string RecordLines(int first, int count);
std::vector<std::string> TestIds(int first, int count);

class JournalTest : public ::testing::Test {
protected:
    JournalTest();
    ~JournalTest() override;

    void Append(const std::string& bytes);
    void Replace(const std::string& bytes);
    std::string Read(const fs::path& path) const;
    fs::path PositionFile() const;

    fs::path folder_;
    fs::path journal_;
};

}  // namespace kestan::records::test
