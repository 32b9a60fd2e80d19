// Running the forwarder: on the calling thread until a journal is all in
// (`kestan-cli --forward JOURNAL`) or for as long as it grows (follow), or on
// a thread of its own beside the updater, so that forwarding never holds up
// an update and appending to the journal costs what it always did.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/forwarder.h"

namespace kestan::records {

// How often a journal is looked at for new lines when nobody says it grew.
inline constexpr uint32_t kJournalPollMs = 500;
// The longest single wait, so that a request to stop is seen quickly.
inline constexpr uint32_t kWaitSliceMs = 200;
// The last try at the end of a program, at most.
inline constexpr uint32_t kLastTryMs = 5000;

struct RunSettings {
    bool follow = false;                      // go on as the journal grows, until stopped
    std::optional<uint32_t> giveUpAfterMs;    // end, not all in, after this long
    std::function<bool()> stopped;            // asked between steps: true ends the run
    std::function<void(uint32_t ms)> wait;    // how to wait; by default the clock's Sleep
};

struct RunOutcome {
    bool allIn = false;  // every whole line of the journal is forwarded or skipped
    ForwardState state;
};

// Steps `forwarder` on this thread. Without follow, returns once every whole
// line is in (a last line still being written is left, and told in the
// state); with it, only when stopped or given up.
RunOutcome ForwardJournal(Forwarder& forwarder, Clock& clock, const RunSettings& settings);

// One line on what is left, for the end of a program: "N records still wait
// in JOURNAL (reason)" or that all are forwarded.
std::string WaitingSummary(const ForwardState& state, const std::string& journal);

// Forwarding on a thread of its own, for a program that writes the journal.
class ForwardingService {
public:
    // Starts at once. The sink and the clock must outlive the service.
    ForwardingService(ForwarderSettings settings, std::unique_ptr<RecordSink> sink, Clock& clock);
    // Finishes with no last try if Finish was not called.
    ~ForwardingService();
    ForwardingService(const ForwardingService&) = delete;
    ForwardingService& operator=(const ForwardingService&) = delete;

    // A line was appended: look now rather than at the next poll. Cheap,
    // never blocks on the database.
    void JournalGrew();
    // A copy of the state, for a screen.
    ForwardState State() const;
    // The notes since the last call, oldest first (skipped lines, the
    // database failing and coming back); at most kKeptNotes are kept.
    std::vector<std::string> TakeNotes();
    static constexpr std::size_t kKeptNotes = 256;

    // Stops: what waits gets one last try of at most `lastTryMs` (a delivery
    // under way is cut short by then too), and the thread ends. Returns the
    // state after it; WaitingSummary tells what it means.
    ForwardState Finish(uint32_t lastTryMs = kLastTryMs);

private:
    void Run();
    void Note(const std::string& line);
    void Publish();

    std::unique_ptr<RecordSink> sink_;
    Clock& clock_;
    std::unique_ptr<Forwarder> forwarder_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool grew_ = false;
    bool finishing_ = false;
    uint32_t finishBy_ = 0;
    ForwardState state_;
    std::deque<std::string> notes_;
    uint64_t notesDropped_ = 0;
    std::thread thread_;
};

}  // namespace kestan::records
