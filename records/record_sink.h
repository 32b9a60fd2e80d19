// Where the forwarder stores records: the records database, or in tests a
// stand-in that answers as told.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "records/record_row.h"

namespace kestan::records {

struct Delivery {
    enum class Outcome {
        Confirmed,    // every record is stored (or was there already)
        Unavailable,  // none stored; the database is down, slow or refusing: try again later
        Refused,      // none stored, because of what one of them holds: sending them again cannot help
    };
    Outcome outcome = Outcome::Unavailable;
    std::string reason;  // one line: the server's reason, when not confirmed
    uint64_t added = 0;  // records new to the database; the rest it had already
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Stores every record of `records` or none, within `timeLimitMs`.
    virtual Delivery Deliver(std::span<const RecordRow> records, uint32_t timeLimitMs) = 0;
    // Makes every wait of the delivery under way, and of later ones, end by
    // `tick` at the latest: the program is ending. Any thread may call it.
    virtual void EndAllBy(uint32_t tick) { (void)tick; }
    // What it is, as messages name it; never a password.
    virtual std::string Name() const = 0;
};

}  // namespace kestan::records
