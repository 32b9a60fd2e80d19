// Store and forward: the journal is the store, the records database the
// destination. Each step reads whole lines after the last confirmed position,
// sends the records among them, and only once the database has confirmed
// them moves the position on (JOURNAL.forwarded, replaced whole on the disk).
// A database that is down, slow or refusing is tried again after pauses that
// double from 1 s up to 60 s; the journal keeps every record meanwhile.
//
// The forwarder does no waiting of its own: Step says how long until it has
// something to do, and its caller waits (records/forwarding.h: on the
// calling thread, or on a thread of its own beside the updater). Time comes
// from the clock it is given, so tests run it on the virtual clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "records/forward_position.h"
#include "records/journal_file.h"
#include "records/record_sink.h"

namespace kestan::records {

inline constexpr uint32_t kFirstPauseMs = 1000;
inline constexpr uint32_t kLongestPauseMs = 60000;
// Records sent in one statement: large enough that a journal's backlog goes
// quickly, small enough that one answer never takes long.
inline constexpr std::size_t kRecordsPerBatch = 500;
// How long one delivery may take, the connection included.
inline constexpr uint32_t kDeliveryTimeLimitMs = 30000;
// Step's answer when nothing is due until the journal grows.
inline constexpr uint32_t kUntilJournalGrows = std::numeric_limits<uint32_t>::max();

struct ForwarderSettings {
    std::filesystem::path journal;
    std::filesystem::path position;  // empty: PositionPathFor(journal)
    std::size_t recordsPerBatch = kRecordsPerBatch;
    uint32_t deliveryTimeLimitMs = kDeliveryTimeLimitMs;
};

// What a screen shows of forwarding.
struct ForwardState {
    uint64_t waiting = 0;    // whole lines after the confirmed position
    bool lineComing = false;  // and a last line not yet whole, held back
    uint64_t forwarded = 0;  // records the database confirmed in this run
    uint64_t added = 0;      // of them, new to it (the rest it had already)
    uint64_t skipped = 0;    // lines passed over in this run: not records, or refused
    std::string reason;      // why records wait: one line, the server's; empty when not failing
    uint32_t pauseMs = 0;    // the pause before the next try while failing
};

class Forwarder {
public:
    using Notes = std::function<void(const std::string& line)>;
    // Reads the position beside the journal. `notes` hears, one line each,
    // what an operator should know: lines skipped (with their numbers), the
    // database failing and coming back, a journal that was replaced.
    Forwarder(ForwarderSettings settings, RecordSink& sink, Clock& clock, Notes notes);

    // Does what is due now: at most one delivery. Returns 0 when there is
    // more to do at once, the milliseconds until the next try while the
    // database is failing, or kUntilJournalGrows when all whole lines are in.
    uint32_t Step();
    // The same, but tries the database now even during a pause, and gives
    // the delivery at most `timeLimitMs` (the last try at the end).
    uint32_t StepNow(uint32_t timeLimitMs);

    const ForwardState& State() const { return state_; }
    const ForwardPosition& Confirmed() const { return confirmed_; }
    const std::filesystem::path& Journal() const { return settings_.journal; }
    std::string SinkName() const { return sink_.Name(); }

private:
    struct Pending {
        RecordRow row;
        uint64_t line;
    };

    uint32_t Run(bool ignorePause, uint32_t timeLimitMs);
    JournalFile::Open OpenJournal(JournalFile* file);
    void FillBatch(JournalFile& file);
    void CountWaiting(JournalFile& file);
    uint32_t Failed(const std::string& reason);
    // Moves the position past the batch; `answered`: the database took it.
    void Confirm(bool answered);
    void StartOver(const std::string& why);
    std::string Where(uint64_t line) const;

    ForwarderSettings settings_;
    RecordSink& sink_;
    Clock& clock_;
    Notes notes_;

    ForwardPosition confirmed_;
    std::vector<Pending> batch_;
    ForwardPosition batchEnd_;  // after the batch's last line; == confirmed_ when none read
    bool batchRead_ = false;
    uint64_t notedThrough_ = 0;     // lines already named as skipped
    uint64_t singleThrough_ = 0;    // lines to send one at a time, to find the refused one
    uint64_t countedTo_ = 0;        // offset up to which lines after the batch are counted
    uint64_t linesAfterBatch_ = 0;  // whole lines in [batchEnd_.offset, countedTo_)
    uint64_t wholeTo_ = 0;          // just after the last line end seen
    bool failing_ = false;
    uint32_t failedAt_ = 0;
    std::string journalProblem_;
    ForwardState state_;
};

}  // namespace kestan::records
