/*
 * Runs a Forwarder either on the calling thread (ForwardJournal) or on a thread of its own
 * (ForwardingService). In the service, only the worker thread calls the forwarder. Publish copies
 * its state, and Note queues its notes, both under mutex_, so State and TakeNotes can be called
 * from any thread. Finish fixes a deadline, sets finishing_, wakes the worker and joins it once
 * the worker's last try is over.
 */
#include "records/forwarding.h"

#include <algorithm>
#include <chrono>

namespace kestan::records {
namespace {

// Ticks are uint32_t and wrap; the difference read as int32_t stays right across a wrap while the
// deadline is within 2^31 ms of now.
bool Expired(Clock& clock, uint32_t deadline) { return static_cast<int32_t>(deadline - clock.Ticks()) <= 0; }

uint32_t Left(Clock& clock, uint32_t deadline)
{
    const auto left = static_cast<int32_t>(deadline - clock.Ticks());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

RunOutcome ForwardJournal(Forwarder& forwarder, Clock& clock, const RunSettings& settings)
{
    // With no wait function given, the clock's Sleep is used.
    const auto wait = settings.wait ? settings.wait : [&clock](uint32_t ms) { clock.Sleep(ms); };
    const auto stopped = [&settings] { return settings.stopped && settings.stopped(); };
    const uint32_t started = clock.Ticks();
    for (;;) {
        const uint32_t due = forwarder.Step();
        // Due 0 means more to do at once; the stop request is still checked, so that a long
        // backlog can be interrupted.
        if (due == 0) {
            if (stopped()) break;
            continue;
        }
        // Without follow, the run ends as soon as every whole line is in, even with a last line
        // still being written.
        if (due == kUntilJournalGrows && !settings.follow) return {true, forwarder.State()};
        if (stopped()) break;
        if (settings.giveUpAfterMs && clock.Ticks() - started >= *settings.giveUpAfterMs) break;
        // Each wait is cut to kWaitSliceMs, so stop and give-up are checked at least every 200 ms;
        // a 60000 ms pause passes in slices, each followed by a Step that returns the time left.
        const uint32_t pause = due == kUntilJournalGrows ? kJournalPollMs : due;
        wait(std::min(pause, kWaitSliceMs));
    }
    const ForwardState& state = forwarder.State();
    // After a stop or give-up, allIn holds only when nothing waits and no failure reason is shown.
    return {state.waiting == 0 && state.reason.empty(), state};
}

std::string WaitingSummary(const ForwardState& state, const std::string& journal)
{
    if (state.waiting == 0) {
        return "records: every record of " + journal + " is forwarded" +
               (state.lineComing ? " (its last line is not complete yet)" : "");
    }
    return "records: " + std::to_string(state.waiting) + (state.waiting == 1 ? " record still waits" : " records still wait") +
           " in " + journal + (state.reason.empty() ? "" : " (" + state.reason + ")");
}

ForwardingService::ForwardingService(ForwarderSettings settings, std::unique_ptr<RecordSink> sink, Clock& clock)
    : sink_(std::move(sink)), clock_(clock)
{
    // The forwarder exists before the thread starts; its notes go through Note, which takes
    // mutex_.
    forwarder_ = std::make_unique<Forwarder>(std::move(settings), *sink_, clock_,
                                             [this](const std::string& line) { Note(line); });
    thread_ = std::thread([this] { Run(); });
}

ForwardingService::~ForwardingService()
{
    // Finish(0) sets the deadline to now, so Run's last-try loop ends at once without a step.
    if (thread_.joinable()) Finish(0);
}

void ForwardingService::JournalGrew()
{
    {
        const std::lock_guard lock(mutex_);
        grew_ = true;
    }
    // grew_ stays set until the worker passes its wait, so a call made while Step runs is not
    // lost; the wait predicate sees it at once.
    wake_.notify_one();
}

ForwardState ForwardingService::State() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

std::vector<std::string> ForwardingService::TakeNotes()
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    if (notesDropped_ > 0) taken.push_back("(" + std::to_string(notesDropped_) + " earlier notes not kept)");
    taken.insert(taken.end(), notes_.begin(), notes_.end());
    notes_.clear();
    notesDropped_ = 0;
    return taken;
}

void ForwardingService::Note(const std::string& line)
{
    const std::lock_guard lock(mutex_);
    // At kKeptNotes, the oldest note is dropped and counted, and TakeNotes reports the count ahead
    // of the kept notes.
    if (notes_.size() == kKeptNotes) {
        notes_.pop_front();
        ++notesDropped_;
    }
    notes_.push_back(line);
}

void ForwardingService::Publish()
{
    const std::lock_guard lock(mutex_);
    state_ = forwarder_->State();
}

ForwardState ForwardingService::Finish(uint32_t lastTryMs)
{
    const uint32_t by = clock_.Ticks() + lastTryMs;
    // The sink gets the deadline before the worker is woken, so a delivery already under way on
    // the worker thread is cut short by the same time.
    sink_->EndAllBy(by);
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
        finishBy_ = by;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return State();
}

void ForwardingService::Run()
{
    for (;;) {
        const uint32_t due = forwarder_->Step();
        Publish();
        std::unique_lock lock(mutex_);
        // A long pause or kUntilJournalGrows is waited in spans of at most kJournalPollMs; there
        // is no wait when more is due at once or finishing has begun.
        if (!finishing_ && due != 0) {
            const uint32_t wait = std::min(due, kJournalPollMs);
            wake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return grew_ || finishing_; });
        }
        grew_ = false;
        if (finishing_) break;
    }
    // The last try: what waits goes now, during a pause too, until it is in,
    // the database fails, or the time is up.
    uint32_t by = 0;
    {
        const std::lock_guard lock(mutex_);
        by = finishBy_;
    }
    // StepNow ignores any pause and gets the time left; the loop ends when a step returns nonzero
    // (all in, or failing) or the deadline passes.
    while (!Expired(clock_, by)) {
        const uint32_t due = forwarder_->StepNow(Left(clock_, by));
        Publish();
        if (due != 0) break;
    }
}

}  // namespace kestan::records
