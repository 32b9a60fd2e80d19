#include "records/report_file.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "records/append_file.h"
#include "records/json.h"

namespace kestan::records {
namespace {

constexpr char kLineEnd = '\n';

std::string Shown(const std::filesystem::path& path) { return path.string(); }

// Whether the file holds bytes after its last line end: the tail of a line
// that was being written when the power went.
bool EndsInsideALine(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0) return false;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 1));
    char last = kLineEnd;
    return in.get(last) && last != kLineEnd;
}

}  // namespace

std::unique_ptr<ReportFile> ReportFile::Open(const std::filesystem::path& path, std::string* error)
{
    std::string reason;
    const int file = OpenAppendFile(path, &reason);
    if (file == kNoFile) {
        *error = Shown(path) + ": " + reason;
        return nullptr;
    }
    return std::unique_ptr<ReportFile>(new ReportFile(path, file, EndsInsideALine(path)));
}

ReportFile::ReportFile(std::filesystem::path path, int file, bool startFreshLine)
    : path_(std::move(path)), file_(file), startFreshLine_(startFreshLine)
{
}

ReportFile::~ReportFile() { CloseFile(file_); }

bool ReportFile::Append(const DeviceRecord& record, std::string* error) { return AppendLine(JsonLine(record), error); }

bool ReportFile::AppendLine(std::string_view line, std::string* error)
{
    // The whole line, with the line end before it when the file was left
    // inside a line, goes to the system in one write.
    std::string bytes;
    bytes.reserve(line.size() + 2);
    if (startFreshLine_) bytes.push_back(kLineEnd);
    bytes.append(line);
    bytes.push_back(kLineEnd);

    std::string reason;
    if (!AppendBytes(file_, bytes.data(), bytes.size(), &reason) || !SyncFile(file_, &reason)) {
        *error = Shown(path_) + ": " + reason;
        // Part of the line may be in the file: the next one must not run on
        // from it.
        startFreshLine_ = EndsInsideALine(path_);
        return false;
    }
    startFreshLine_ = false;
    return true;
}

}  // namespace kestan::records
