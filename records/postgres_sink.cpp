/*
 * Stores batches of record rows in PostgreSQL through libpq, never waiting past a deadline.
 * Deliver computes one deadline per call, clamped to the shutdown tick set by EndAllBy, and passes
 * it to Connect, EnsureSchema and Query, each of which waits on the socket through Wait. The
 * connection and schemaReady_ persist between deliveries. Drop clears both, so the next delivery
 * reconnects and checks the schema again. Query gathers each server reply into an Answer, from
 * which Deliver decides between Confirmed, Refused and Unavailable.
 */
#include "records/postgres_sink.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

#include "os/linux/socket_wait.h"
#include "records/conninfo.h"
#include "records/schema.h"

namespace kestan::records {
namespace {

constexpr const char* kApplicationName = "kestan-records";
// SQLSTATE classes about the data sent: data exception, integrity
// constraint violation, program limit exceeded.
constexpr const char* kContentClasses[] = {"22", "23", "54"};
constexpr std::size_t kClassLength = 2;
constexpr const char* kNoAnswer = "no answer from the server in time";

// Ticks are compared by signed difference, so a counter that has wrapped still works. With
// deadline 5 and Ticks() at 0xFFFFFFFE the difference is 7, so 7 ticks remain; a deadline already
// reached gives zero or less.
bool TimeLeft(Clock& clock, uint32_t deadline, uint32_t* left)
{
    const auto remaining = static_cast<int32_t>(deadline - clock.Ticks());
    if (remaining <= 0) return false;
    *left = static_cast<uint32_t>(remaining);
    return true;
}

// Rounds up to whole seconds: 1500 ms shows as "2 s", and 1 ms as "1 s".
std::string Seconds(uint32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

// One query's outcome. Only the first fatal error is kept, firstValue holds the first cell of the
// last result that returned rows, and rowsAffected sums the counts of every command result.
struct PostgresSink::Answer {
    bool failed = false;
    std::string sqlstate;
    std::string message;  // one line: severity and the server's primary message
    std::string firstValue;  // the first field of the first row, if any
    uint64_t rowsAffected = 0;
};

bool IsRefusalOfContent(const std::string& sqlstate)
{
    for (const char* prefix : kContentClasses) {
        if (sqlstate.compare(0, kClassLength, prefix) == 0) return true;
    }
    return false;
}

PostgresSink::PostgresSink(std::string conninfo, Clock& clock)
    : conninfo_(std::move(conninfo)), name_("records database " + ShownConninfo(conninfo_)), clock_(clock)
{
}

PostgresSink::~PostgresSink() { Drop(); }

std::string PostgresSink::Name() const { return name_; }

void PostgresSink::EndAllBy(uint32_t tick)
{
    endBy_ = tick;
    ending_ = true;
}

void PostgresSink::Drop()
{
    if (connection_ != nullptr) PQfinish(connection_);
    connection_ = nullptr;
    schemaReady_ = false;
}

bool PostgresSink::Wait(bool forRead, bool forWrite, uint32_t deadline, std::string* reason)
{
    uint32_t left = 0;
    if (!TimeLeft(clock_, deadline, &left)) {
        *reason = kNoAnswer;
        return false;
    }
    // On Failed, the reason that WaitForSocket wrote is left as it is. Only a time-out is replaced
    // by kNoAnswer, which Deliver recognises and rewrites with the time limit.
    switch (os::WaitForSocket(PQsocket(connection_), forRead, forWrite, left, reason)) {
    case os::SocketReady::Yes: return true;
    case os::SocketReady::TimedOut: *reason = kNoAnswer; return false;
    case os::SocketReady::Failed: return false;
    }
    return false;
}

bool PostgresSink::Connect(uint32_t deadline, std::string* reason)
{
    const std::string problem = ConninfoProblem(conninfo_);
    if (!problem.empty()) {
        *reason = "the connection string cannot be read: " + problem;
        return false;
    }
    // The string is handed to libpq whole (as dbname, expanded), with a
    // name for the server's activity view unless it sets its own.
    const char* const keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* const values[] = {conninfo_.c_str(), kApplicationName, nullptr};
    connection_ = PQconnectStartParams(keywords, values, /*expand_dbname=*/1);
    if (connection_ == nullptr) {
        *reason = "out of memory";
        return false;
    }
    // libpq expects the first wait after PQconnectStartParams to be for writing, as if
    // PQconnectPoll had asked for it.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(connection_) != CONNECTION_BAD) {
        if (polling == PGRES_POLLING_OK) {
            // Non-blocking mode is set only once connected, so that PQsendQuery and PQflush in
            // Query never block. If setting it fails, the loop ends and libpq's message is
            // reported.
            if (PQsetnonblocking(connection_, 1) != 0) break;
            return true;
        }
        if (polling == PGRES_POLLING_FAILED) break;
        if (!Wait(polling == PGRES_POLLING_READING, polling == PGRES_POLLING_WRITING, deadline, reason)) {
            Drop();
            return false;
        }
        polling = PQconnectPoll(connection_);
    }
    *reason = OneLine(PQerrorMessage(connection_));
    Drop();
    return false;
}

bool PostgresSink::Query(const std::string& sql, const std::vector<const char*>* params, uint32_t deadline,
                         Answer* answer, std::string* reason)
{
    // Parameters go in text form. Lengths, formats and types are left null, so the server infers
    // the types, and a null pointer among the values sends SQL NULL.
    const int sent = params == nullptr
                         ? PQsendQuery(connection_, sql.c_str())
                         : PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(params->size()), nullptr,
                                             params->data(), nullptr, nullptr, 0);
    if (sent != 1) {
        *reason = OneLine(PQerrorMessage(connection_));
        return false;
    }
    // Out with the whole query, reading whatever the server says meanwhile.
    for (;;) {
        // PQflush returns 1 while output remains. Input is consumed between waits because a server
        // that answers before the query is fully sent could otherwise fill its buffers and stall
        // both sides.
        const int flushed = PQflush(connection_);
        if (flushed == 0) break;
        if (flushed < 0 || !Wait(true, true, deadline, reason)) {
            if (flushed < 0) *reason = OneLine(PQerrorMessage(connection_));
            return false;
        }
        if (PQconsumeInput(connection_) != 1) {
            *reason = OneLine(PQerrorMessage(connection_));
            return false;
        }
    }
    for (;;) {
        while (PQisBusy(connection_)) {
            if (!Wait(true, false, deadline, reason)) return false;
            if (PQconsumeInput(connection_) != 1) {
                *reason = OneLine(PQerrorMessage(connection_));
                return false;
            }
        }
        PGresult* result = PQgetResult(connection_);
        // A null result marks the end of this query; all results must be taken before the next
        // query can be sent.
        if (result == nullptr) break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_FATAL_ERROR && !answer->failed) {
            answer->failed = true;
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            answer->sqlstate = state ? state : "";
            answer->message = primary ? OneLine(std::string(severity ? severity : "ERROR") + ": " + primary)
                                      : OneLine(PQresultErrorMessage(result));
        } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) {
            answer->firstValue = PQgetvalue(result, 0, 0);
        } else if (status == PGRES_COMMAND_OK) {
            // PQcmdTuples gives the count as text, empty for commands without one, which strtoull
            // reads as 0; for an INSERT it counts the rows inserted.
            answer->rowsAffected += std::strtoull(PQcmdTuples(result), nullptr, 10);
        }
        PQclear(result);
    }
    return true;
}

bool PostgresSink::EnsureSchema(uint32_t deadline, std::string* reason)
{
    Answer present;
    if (!Query(SchemaPresentSql(), nullptr, deadline, &present, reason)) return false;
    if (present.failed) {
        *reason = present.message;
        return false;
    }
    // The presence query's answer is read as a boolean in libpq's text form, where true is "t".
    // Anything else, including no row at all, leads to creating the schema.
    if (present.firstValue != "t") {
        Answer created;
        if (!Query(CreateSchemaSql(), nullptr, deadline, &created, reason)) return false;
        if (created.failed) {
            *reason = created.message;
            return false;
        }
    }
    schemaReady_ = true;
    return true;
}

Delivery PostgresSink::Deliver(std::span<const RecordRow> records, uint32_t timeLimitMs)
{
    Delivery delivery;
    uint32_t deadline = clock_.Ticks() + timeLimitMs;
    // The shutdown tick wins when it is earlier, compared by signed difference. Ticks 1000 and a
    // 5000 ms limit give 6000, and an endBy_ of 3000 lowers the deadline to 3000.
    if (ending_ && static_cast<int32_t>(endBy_ - deadline) < 0) deadline = endBy_;
    std::string reason;
    const auto unavailable = [&](const std::string& why) {
        // Whatever state the connection is in, a new one starts clean.
        Drop();
        delivery.outcome = Delivery::Outcome::Unavailable;
        delivery.reason = why == kNoAnswer ? "no answer from the server within " + Seconds(timeLimitMs) : why;
        return delivery;
    };
    if (connection_ == nullptr && !Connect(deadline, &reason)) return unavailable(reason);
    if (!schemaReady_ && !EnsureSchema(deadline, &reason)) return unavailable(reason);
    // An empty batch still connects and checks the schema, so Confirmed means the database was
    // reached.
    if (records.empty()) {
        delivery.outcome = Delivery::Outcome::Confirmed;
        return delivery;
    }

    // The pointers point into the rows' own strings, which outlive the query. For each record they
    // go id, then each column value, then the line, and a null pointer makes that value NULL.
    std::vector<const char*> params;
    params.reserve(records.size() * kParametersPerRecord);
    for (const RecordRow& row : records) {
        params.push_back(row.id.c_str());
        for (const auto& value : row.values) params.push_back(value ? value->c_str() : nullptr);
        params.push_back(row.json.c_str());
    }
    Answer inserted;
    if (!Query(InsertSql(records.size()), &params, deadline, &inserted, &reason)) return unavailable(reason);
    if (inserted.failed) {
        const bool content = IsRefusalOfContent(inserted.sqlstate);
        // A refused statement leaves a healthy connection as it was; any
        // other failure starts the next try on a new one.
        if (!content || PQtransactionStatus(connection_) != PQTRANS_IDLE) Drop();
        delivery.outcome = content ? Delivery::Outcome::Refused : Delivery::Outcome::Unavailable;
        delivery.reason = inserted.message;
        return delivery;
    }
    delivery.outcome = Delivery::Outcome::Confirmed;
    delivery.added = inserted.rowsAffected;
    return delivery;
}

}  // namespace kestan::records
