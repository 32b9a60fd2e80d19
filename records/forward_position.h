// How far a journal has been forwarded: the byte offset just after the last
// line the database confirmed, that line's number, and what guards against
// a journal that was since truncated or replaced: the last confirmed line's
// length and SHA-256. Kept in JOURNAL.forwarded, replaced whole on the disk
// each time the database confirms more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestan::records {

struct ForwardPosition {
    uint64_t offset = 0;      // bytes of the journal confirmed
    uint64_t line = 0;        // lines that those bytes hold
    uint64_t tailLength = 0;  // the last of them, with its line end
    std::string tailSha256;   // its digest; empty at the start

    bool operator==(const ForwardPosition&) const = default;
};

inline constexpr const char* kPositionSuffix = ".forwarded";

// JOURNAL.forwarded, beside the journal.
std::filesystem::path PositionPathFor(const std::filesystem::path& journal);

std::string PositionText(const ForwardPosition& position);
// False, with what is wrong, when `text` is not a position this program wrote.
bool ReadPositionText(std::string_view text, ForwardPosition* position, std::string* problem);

enum class PositionLoad { Read, Missing, Unreadable };
// Reads the position file; Missing when there is none (nothing forwarded
// yet), Unreadable with "FILE: reason" when it cannot be read or understood.
PositionLoad LoadPosition(const std::filesystem::path& path, ForwardPosition* position, std::string* error);
// Replaces the position file whole (write, flush, rename). False, with
// "FILE: reason", when it could not.
bool SavePosition(const std::filesystem::path& path, const ForwardPosition& position, std::string* error);

}  // namespace kestan::records
