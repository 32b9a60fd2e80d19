// The programming run and the commit. The run streams the chosen image to
// the boot loader record by record, each with its retries, keeping the
// progress row up to date, and holds the image's commit record back; the
// commit sends that record once the device has been identified again.
#pragma once

#include <cstdint>

#include "update/selection.h"

namespace kestan {

// The rows of a device that gets no image and of a run that was refused,
// here for the checks that read the log as a user would.
inline constexpr char kUpToDateRow[] = "Device is up to date";
inline constexpr char kNoDataRow[] = "Error: No update data found";
inline constexpr char kRecordRefusedRow[] = "Error_flash_prog_1 !!!";

enum class ProgramResult {
    Programmed = 0,
    NoImageFits = 121,    // "Error: No update data found"
    UpToDate = 122,       // "Device is up to date"
    RecordRefused = 201,  // "Error_flash_prog_1 !!!": a record failed five times, or the image is damaged
    AdapterGone = 2,      // the adapter was disconnected: the run stopped at once, without a row
};

// The commit record that a run held back: its frame, which lives in the
// data set's image. Empty when the image has none.
struct CommitRecord {
    const uint8_t* frame = nullptr;
    uint32_t length = 0;
};

enum class CommitResult {
    Accepted = 0,     // answered "R6", or there was nothing to commit
    NotEchoed = 1,    // the last of five tries saw no echo
    Unanswered = 2,   // the last of five tries got no acceptable answer
    Refused = 206,    // the last of five tries was answered, but not with "R6"
    AdapterGone = 3,  // the adapter was disconnected: no further try; whether the device took it is unknown
};

// What a programming run hands back besides its result.
struct ProgramRun {
    CommitRecord commit;    // on Programmed: the commit record held back (the last one met; empty when none)
    int recordRetries = 0;  // how many times a record was sent again after a failed try
};

// Programs the image of `choice` when one was chosen; otherwise logs why
// not. `run` is filled in either way.
ProgramResult ProgramImage(const ImageChoice& choice, ProgramRun* run);

// Sends `commit` with up to five tries; nothing to send counts as accepted.
CommitResult CommitUpdate(const CommitRecord& commit);

}  // namespace kestan
