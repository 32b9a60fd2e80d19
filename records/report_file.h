// The report file: opened once, at start, so that a path that cannot be
// written is an error before any device is touched; then one line per record,
// each written whole and flushed to the disk before Append returns. A power
// cut or a kill loses at most the line being written, and the records before
// it stay whole.
//
// One writer: the process that holds the ReportFile is the only one that
// appends to it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "records/device_record.h"

namespace kestan::records {

class ReportFile {
public:
    // Opens `path` for appending, creating it when it is not there. Null,
    // with "PATH: the system's reason" in `error`, when it cannot be.
    static std::unique_ptr<ReportFile> Open(const std::filesystem::path& path, std::string* error);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Appends the record as one JSON line. False, with "PATH: reason" in
    // `error`, when the line could not be written or flushed; the file stays
    // open for the next record.
    bool Append(const DeviceRecord& record, std::string* error);
    // Appends `line` (without its newline, and holding none) the same way.
    bool AppendLine(std::string_view line, std::string* error);

    const std::filesystem::path& Path() const { return path_; }

private:
    ReportFile(std::filesystem::path path, int file, bool startFreshLine);

    std::filesystem::path path_;
    int file_;
    // The file ended in the middle of a line (a line cut by a power failure):
    // the next record begins on a line of its own.
    bool startFreshLine_;
};

}  // namespace kestan::records
