/*
 * Drives one journal to the sink one batch at a time. On each step, Run reopens the journal and
 * uses Holds to check that the last line read or confirmed is still there. It then reads a batch
 * with FillBatch, but only when none is pending, counts what waits with CountWaiting, and
 * delivers. A pending batch (batchRead_) survives a failed delivery, so the next step sends the
 * same rows again without rereading them; only Confirm, StartOver or a refusal clears it. Failures
 * set a doubling pause that Run keeps unless told to ignore it. A refused batch is reread one line
 * at a time up to singleThrough_ so that the refused line is found.
 */
#include "records/forwarder.h"

#include <algorithm>
#include <utility>

namespace kestan::records {

Forwarder::Forwarder(ForwarderSettings settings, RecordSink& sink, Clock& clock, Notes notes)
    : settings_(std::move(settings)), sink_(sink), clock_(clock), notes_(std::move(notes))
{
    // recordsPerBatch is raised to at least 1 so that FillBatch never asks ReadLines for zero
    // lines, which would never move the position on.
    if (settings_.position.empty()) settings_.position = PositionPathFor(settings_.journal);
    settings_.recordsPerBatch = std::max<std::size_t>(settings_.recordsPerBatch, 1);
    std::string error;
    // Only Unreadable is acted on: the damaged position is dropped and forwarding starts from
    // offset 0, instead of the damaged file stopping it.
    if (LoadPosition(settings_.position, &confirmed_, &error) == PositionLoad::Unreadable) {
        confirmed_ = ForwardPosition();
        notes_(error + "; forwarding " + settings_.journal.string() + " from its first line");
    }
    // Nothing is read yet, so the batch end and the counting marks start at the confirmed
    // position, and lines up to the confirmed one are never named as skipped again.
    batchEnd_ = confirmed_;
    countedTo_ = confirmed_.offset;
    wholeTo_ = confirmed_.offset;
    notedThrough_ = confirmed_.line;
}

uint32_t Forwarder::Step() { return Run(false, settings_.deliveryTimeLimitMs); }

uint32_t Forwarder::StepNow(uint32_t timeLimitMs) { return Run(true, timeLimitMs); }

std::string Forwarder::Where(uint64_t line) const { return settings_.journal.string() + ":" + std::to_string(line); }

JournalFile::Open Forwarder::OpenJournal(JournalFile* file)
{
    std::string error;
    const JournalFile::Open opened = file->OpenAt(settings_.journal, &error);
    // A failure is noted only when its message differs from the last one, so a journal that stays
    // unreadable is named once rather than at every step; any other outcome clears the remembered
    // message.
    if (opened == JournalFile::Open::Failed && error != journalProblem_) notes_(error);
    journalProblem_ = opened == JournalFile::Open::Failed ? error : std::string();
    return opened;
}

void Forwarder::StartOver(const std::string& why)
{
    // notedThrough_ goes back to zero too, so lines of the new journal that are not records are
    // named even where the old journal's line numbers were noted.
    notes_(settings_.journal.string() + " " + why + ": forwarding it again from its first line");
    confirmed_ = ForwardPosition();
    batch_.clear();
    batchEnd_ = confirmed_;
    batchRead_ = false;
    notedThrough_ = 0;
    singleThrough_ = 0;
    countedTo_ = 0;
    wholeTo_ = 0;
    linesAfterBatch_ = 0;
}

void Forwarder::FillBatch(JournalFile& file)
{
    // While the confirmed line is below singleThrough_, each batch holds one line, so a refusal
    // names exactly one line; once the position reaches it, full batches return.
    const std::size_t most = confirmed_.line < singleThrough_ ? 1 : settings_.recordsPerBatch;
    bool torn = false;  // CountWaiting tells the screen about a line still coming
    std::vector<JournalLine> lines = file.ReadLines(confirmed_, most, &torn);
    for (JournalLine& line : lines) {
        const uint64_t number = line.after.line;
        RecordRow row;
        std::string problem;
        if (line.overlong) {
            problem = "longer than " + std::to_string(kMaxRecordLineBytes) + " bytes";
        } else if (ReadRecordLine(line.text, &row, &problem)) {
            batch_.push_back({std::move(row), number});
            continue;
        }
        // Lines already named, for example when a batch is reread after a refusal, are passed over
        // silently and not counted twice in state_.skipped.
        if (number > notedThrough_) {
            notes_(Where(number) + ": not a record (" + problem + "); skipped");
            ++state_.skipped;
        }
    }
    if (!lines.empty()) {
        batchEnd_ = lines.back().after;
        notedThrough_ = std::max(notedThrough_, batchEnd_.line);
    }
    // With no whole line read, batchRead_ stays false and the next step reads again.
    batchRead_ = !lines.empty();
    // The lines counted beyond the old end are now the batch's.
    if (countedTo_ >= batchEnd_.offset) {
        // Example: 10 lines were counted up to offset 1000 and the batch takes 4 lines ending at
        // offset 400, so 6 stay counted after it. A batch ending beyond what was counted restarts
        // the count at its end.
        linesAfterBatch_ -= std::min(linesAfterBatch_, batchEnd_.line - confirmed_.line);
    } else {
        countedTo_ = batchEnd_.offset;
        linesAfterBatch_ = 0;
    }
}

void Forwarder::CountWaiting(JournalFile& file)
{
    if (file.Size() > countedTo_) {
        // Only bytes added since the last count are scanned, so a long journal is not scanned
        // again at each step; wholeTo_ moves only when a line end is found.
        linesAfterBatch_ += file.CountLineEnds(countedTo_, &wholeTo_);
        countedTo_ = file.Size();
    }
    wholeTo_ = std::max(wholeTo_, batchEnd_.offset);
    state_.waiting = (batchEnd_.line - confirmed_.line) + linesAfterBatch_;
    // Bytes after the last line end: a line still being written.
    state_.lineComing = file.Size() > wholeTo_;
}

uint32_t Forwarder::Failed(const std::string& reason)
{
    const std::string shown = reason.empty() ? std::string("no reason given") : reason;
    // The first failure pauses 1000 ms, and each further one doubles it: 1000, 2000, 4000 … 32000,
    // then 64000 capped to 60000.
    state_.pauseMs = failing_ ? std::min(state_.pauseMs * 2, kLongestPauseMs) : kFirstPauseMs;
    // A note is made on the first failure and whenever the reason changes, not for each retry that
    // fails the same way.
    if (!failing_ || shown != state_.reason) {
        notes_(sink_.Name() + ": " + shown + "; " + std::to_string(state_.waiting) +
               (state_.waiting == 1 ? " record waits in " : " records wait in ") + settings_.journal.string());
    }
    failing_ = true;
    failedAt_ = clock_.Ticks();
    state_.reason = shown;
    return state_.pauseMs;
}

void Forwarder::Confirm(bool answered)
{
    std::string error;
    if (!SavePosition(settings_.position, batchEnd_, &error)) {
        // The database has the records; after a restart they are sent again
        // from the older position and it keeps each once.
        notes_(error);
    }
    // The batch's lines are taken off waiting with a clamp, so that waiting cannot wrap below
    // zero.
    state_.waiting -= std::min(state_.waiting, batchEnd_.line - confirmed_.line);
    confirmed_ = batchEnd_;
    batch_.clear();
    batchRead_ = false;
    // With answered false (every line of the batch was skipped and nothing was sent), the position
    // moves on, but the failure state and pause stay, since the database was not heard from.
    if (!answered) return;
    if (failing_) notes_(sink_.Name() + ": records are being forwarded again");
    failing_ = false;
    state_.reason.clear();
    state_.pauseMs = 0;
}

uint32_t Forwarder::Run(bool ignorePause, uint32_t timeLimitMs)
{
    if (failing_ && !ignorePause) {
        // The unsigned subtraction keeps `since` right across a wrap of the tick counter.
        const uint32_t since = clock_.Ticks() - failedAt_;
        if (since < state_.pauseMs) return state_.pauseMs - since;
    }
    JournalFile file;
    switch (OpenJournal(&file)) {
    case JournalFile::Open::Opened: break;
    case JournalFile::Open::Missing:
        // Moved away or deleted (rotated): a journal that appears under
        // its name is another one.
        if (confirmed_.offset > 0 || batchEnd_.offset > 0) StartOver("is gone");
        state_.waiting = 0;
        return kUntilJournalGrows;
    // OpenJournal has already noted the problem; the journal is tried again on the next step.
    case JournalFile::Open::Failed: return kUntilJournalGrows;
    }
    // The lines read so far must still be there: a journal truncated or
    // replaced by another is forwarded anew, and the database keeps each
    // record once.
    if (!file.Holds(batchRead_ ? batchEnd_ : confirmed_)) {
        StartOver("no longer holds line " + std::to_string((batchRead_ ? batchEnd_ : confirmed_).line) +
                  " as forwarded (truncated or replaced)");
    }
    if (!batchRead_) FillBatch(file);
    CountWaiting(file);
    // Equal offsets mean there is no whole line after the position: nothing, or only a line still
    // being written.
    if (batchEnd_.offset == confirmed_.offset) return kUntilJournalGrows;

    // An empty batch whose end has moved means every line read was skipped; it reaches Confirm
    // with no delivery.
    if (!batch_.empty()) {
        std::vector<RecordRow> rows;
        rows.reserve(batch_.size());
        for (const Pending& pending : batch_) rows.push_back(pending.row);
        const Delivery delivery = sink_.Deliver(rows, timeLimitMs);
        switch (delivery.outcome) {
        // batch_ and batchRead_ are kept, so the same rows go again after the pause.
        case Delivery::Outcome::Unavailable: return Failed(delivery.reason);
        case Delivery::Outcome::Refused:
            if (batch_.size() > 1) {
                // One of them holds what the database will not take: send
                // them one at a time to find it, and the rest go in.
                singleThrough_ = batchEnd_.line;
                batch_.clear();
                batchEnd_ = confirmed_;
                batchRead_ = false;
                countedTo_ = confirmed_.offset;
                linesAfterBatch_ = 0;
                return 0;
            }
            notes_(Where(batch_.front().line) + ": refused by " + sink_.Name() + " (" + delivery.reason +
                   "); skipped");
            ++state_.skipped;
            // The single refused line is confirmed like a delivered one, with answered true, since
            // the database did answer.
            break;
        case Delivery::Outcome::Confirmed:
            state_.forwarded += batch_.size();
            state_.added += delivery.added;
            break;
        }
    }
    Confirm(!batch_.empty());
    return state_.waiting > 0 ? 0 : kUntilJournalGrows;
}

}  // namespace kestan::records
