// The records database: PostgreSQL through libpq. Connects when first
// needed and again after any failure, creates the table and the view when
// they are missing, and stores each batch with one INSERT ... ON CONFLICT
// (id) DO NOTHING. Every wait on the server is bounded by the delivery's
// time limit: libpq is driven without blocking and the connection dropped
// when the time is up.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "records/record_sink.h"

struct pg_conn;  // libpq's PGconn

namespace kestan::records {

class PostgresSink final : public RecordSink {
public:
    // `conninfo`: libpq's connection string or URI, passed to libpq as it is.
    // `clock` measures the time limits.
    PostgresSink(std::string conninfo, Clock& clock);
    ~PostgresSink() override;
    PostgresSink(const PostgresSink&) = delete;
    PostgresSink& operator=(const PostgresSink&) = delete;

    Delivery Deliver(std::span<const RecordRow> records, uint32_t timeLimitMs) override;
    void EndAllBy(uint32_t tick) override;
    std::string Name() const override;

private:
    struct Answer;
    bool Connect(uint32_t deadline, std::string* reason);
    bool EnsureSchema(uint32_t deadline, std::string* reason);
    // Sends one query (with parameters unless `params` is null) and takes
    // every result of it; false when the connection failed or time ran out.
    bool Query(const std::string& sql, const std::vector<const char*>* params, uint32_t deadline, Answer* answer,
               std::string* reason);
    bool Wait(bool forRead, bool forWrite, uint32_t deadline, std::string* reason);
    void Drop();

    std::string conninfo_;
    std::string name_;
    Clock& clock_;
    pg_conn* connection_ = nullptr;
    bool schemaReady_ = false;
    std::atomic<bool> ending_ = false;
    std::atomic<uint32_t> endBy_ = 0;
};

// Whether a server error (by its SQLSTATE) is about what the records hold
// (data exceptions, constraints, limits) rather than the database's state.
bool IsRefusalOfContent(const std::string& sqlstate);

}  // namespace kestan::records
