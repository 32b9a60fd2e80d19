#include "dataset/dataset_directory.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestan {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// A file of the set that exists but cannot be read. A file that does not
// exist is not one: the checks report it in place, at the catalogue line or
// record that needs it.
struct ReadProblem {
    std::string name;
    std::string reason;
};

std::string Shown(const fs::path& path) { return path.generic_string(); }

std::string SystemReason(int error)
{
    return error != 0 ? std::generic_category().message(error) : std::string("cannot be read");
}

// The checks only ever ask for plain names (the catalogue refuses anything
// else); this keeps the reader itself from leaving the directory whatever it
// is asked.
bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<Bytes> ReadInside(const fs::path& directory, const std::string& name, std::vector<ReadProblem>* problems)
{
    if (!IsPlainName(name)) {
        problems->push_back({name, "not a file name inside the data-set directory"});
        return std::nullopt;
    }
    const fs::path path = directory / name;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) {
        problems->push_back({name, error.message()});
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        problems->push_back({name, "not a regular file"});
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problems->push_back({name, SystemReason(errno)});
        return std::nullopt;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        problems->push_back({name, SystemReason(errno)});
        return std::nullopt;
    }
    return bytes;
}

// Why the directory itself cannot serve as a data set, or nothing.
std::optional<std::string> DirectoryProblem(const fs::path& directory)
{
    std::error_code error;
    const fs::file_status status = fs::status(directory, error);
    if (status.type() == fs::file_type::not_found) {
        return Shown(directory) + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    }
    if (error) return Shown(directory) + ": " + error.message();
    if (!fs::is_directory(status)) return Shown(directory) + ": not a directory";
    return std::nullopt;
}

std::string FaultLine(const fs::path& directory, const std::vector<DataSetFault>& faults)
{
    std::string line = Shown(directory / faults.front().file) + faults.front().Text().substr(faults.front().file.size());
    const std::size_t more = faults.size() - 1;
    if (more > 0) line += " (and " + std::to_string(more) + (more == 1 ? " more fault)" : " more faults)");
    return line;
}

}  // namespace

DirectoryDataSet::DirectoryDataSet(LoadedDataSet checked, fs::path directory)
    : checked_(std::move(checked)), directory_(std::move(directory))
{
    // The same slots, sizes, names and versions as the embedder writes out;
    // an image shared by several slots is held once.
    for (const auto& line : checked_.entries) {
        const Bytes& image = checked_.images.at(line.image);
        CatalogueEntry& entry = catalogue_.slots[line.slot];
        entry.image = image.data();
        entry.imageSize = static_cast<uint32_t>(image.size());
        entry.name = line.name.c_str();
        entry.version[0] = line.version[0];
        entry.version[1] = line.version[1];
    }
    set_.catalogue = &catalogue_;
    set_.deviceInfoRequest = {checked_.deviceInfoRequest.data(),
                              static_cast<uint32_t>(checked_.deviceInfoRequest.size())};
    set_.bridgeModeRequest = {checked_.bridgeModeRequest.data(),
                              static_cast<uint32_t>(checked_.bridgeModeRequest.size())};
}

int DirectoryDataSet::FilledSlots() const { return static_cast<int>(checked_.entries.size()); }

DataSetDirectoryLoad LoadDataSetDirectory(const fs::path& directory)
{
    DataSetDirectoryLoad load;
    if (auto problem = DirectoryProblem(directory)) {
        load.error = std::move(*problem);
        return load;
    }

    std::vector<ReadProblem> problems;
    LoadedDataSet checked =
        LoadDataSet([&](const std::string& name) { return ReadInside(directory, name, &problems); });
    load.faults = checked.faults;
    // A file that is there but cannot be read is the first thing to mend:
    // the checks can only say that it was not found.
    if (!problems.empty()) {
        load.error = Shown(directory / problems.front().name) + ": " + problems.front().reason;
        return load;
    }
    if (!checked.Ok()) {
        load.error = FaultLine(directory, checked.faults);
        return load;
    }
    load.set = std::make_unique<DirectoryDataSet>(std::move(checked), directory);
    return load;
}

}  // namespace kestan
