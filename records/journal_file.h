// Reading the journal as the forwarder needs it: whole lines from a byte
// offset on, never a line still being written (one without its line end),
// and whether the file still holds the lines already forwarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/forward_position.h"

namespace kestan::records {

struct JournalLine {
    std::string text;     // without its line end; cut short when overlong
    bool overlong = false;  // longer than kMaxRecordLineBytes: not a record
    ForwardPosition after;  // the position just after it
};

class JournalFile {
public:
    enum class Open { Opened, Missing, Failed };
    // Opens `path` for reading; Missing when it does not exist (yet),
    // Failed with "JOURNAL: reason" when it cannot be read.
    Open OpenAt(const std::filesystem::path& path, std::string* error);

    uint64_t Size() const { return size_; }
    // Whether the file holds, before `position.offset`, the very line the
    // position names as the last confirmed one.
    bool Holds(const ForwardPosition& position);
    // Up to `most` whole lines after `from`. `*torn` tells whether bytes
    // remain after the last whole line: a line not yet complete.
    std::vector<JournalLine> ReadLines(const ForwardPosition& from, std::size_t most, bool* torn);
    // The line ends from `offset` to the end of the file; `*afterLast`
    // becomes the offset just after the last of them, if there is one.
    uint64_t CountLineEnds(uint64_t offset, uint64_t* afterLast);

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

}  // namespace kestan::records
