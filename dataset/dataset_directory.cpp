#include "dataset/dataset_directory.h"

#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "dataset/file_io.h"
#include "dataset/manifest.h"

namespace kestan {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

std::string Shown(const fs::path& path) { return path.generic_string(); }

// The checks only ever ask for plain names (the catalogue and the manifest
// refuse anything else); this keeps the reader itself from leaving the
// directory whatever it is asked.
bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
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

// Reads one file of the set into `files`, once. False, with the reason, when
// it is there but cannot be read.
bool ReadOnce(const fs::path& directory, const std::string& name, DataSetFiles* files, std::string* error)
{
    if (files->count(name) != 0) return true;
    if (!IsPlainName(name)) {
        *error = Shown(directory / name) + ": not a file name inside the data-set directory";
        return false;
    }
    const fs::path path = directory / name;
    std::error_code failure;
    if (fs::status(path, failure).type() == fs::file_type::not_found) return true;
    std::string why;
    auto bytes = ReadWholeFile(path, kMaxDataSetFileBytes, &why);
    if (!bytes) {
        *error = Shown(path) + ": " + why;
        return false;
    }
    files->emplace(name, std::move(*bytes));
    return true;
}

std::string FaultLine(const fs::path& directory, const std::vector<DataSetFault>& faults)
{
    std::string line = Shown(directory / faults.front().file) + faults.front().Text().substr(faults.front().file.size());
    const std::size_t more = faults.size() - 1;
    if (more > 0) line += " (and " + std::to_string(more) + (more == 1 ? " more fault)" : " more faults)");
    return line;
}

}  // namespace

std::optional<DataSetFiles> ReadDataSetFolder(const fs::path& directory, std::string* error)
{
    if (auto problem = DirectoryProblem(directory)) {
        *error = std::move(*problem);
        return std::nullopt;
    }
    DataSetFiles files;
    for (const char* name : {kManifestFile, kSignatureFile, kCatalogueFile, kDeviceInfoFile, kBridgeModeFile}) {
        if (!ReadOnce(directory, name, &files, error)) return std::nullopt;
    }
    // The names the catalogue and the manifest give, read as leniently as
    // they can be: what is wrong with them, the checks report.
    std::set<std::string> wanted;
    if (const auto catalogue = files.find(kCatalogueFile); catalogue != files.end()) {
        std::vector<DataSetFault> ignored;
        const std::string_view text(reinterpret_cast<const char*>(catalogue->second.data()), catalogue->second.size());
        for (const auto& line : ParseCatalogue(text, &ignored)) wanted.insert(line.image);
    }
    if (const auto manifest = files.find(kManifestFile); manifest != files.end()) {
        ManifestFault ignored;
        const std::string_view text(reinterpret_cast<const char*>(manifest->second.data()), manifest->second.size());
        if (const auto parsed = ParseManifest(text, &ignored)) {
            for (const auto& file : parsed->files) wanted.insert(file.name);
        }
    }
    for (const auto& name : wanted) {
        if (!ReadOnce(directory, name, &files, error)) return std::nullopt;
    }
    return files;
}

DirectoryDataSet::DirectoryDataSet(VerifiedDataSet verified, fs::path directory)
    : verified_(std::move(verified)), directory_(std::move(directory))
{
    // The same slots, sizes, names and versions as the embedder writes out;
    // an image shared by several slots is held once.
    const LoadedDataSet& content = verified_.content;
    for (const auto& line : content.entries) {
        const Bytes& image = content.images.at(line.image);
        CatalogueEntry& entry = catalogue_.slots[line.slot];
        entry.image = image.data();
        entry.imageSize = static_cast<uint32_t>(image.size());
        entry.name = line.name.c_str();
        entry.version[0] = line.version[0];
        entry.version[1] = line.version[1];
    }
    set_.catalogue = &catalogue_;
    set_.deviceInfoRequest = {content.deviceInfoRequest.data(), static_cast<uint32_t>(content.deviceInfoRequest.size())};
    set_.bridgeModeRequest = {content.bridgeModeRequest.data(), static_cast<uint32_t>(content.bridgeModeRequest.size())};
}

int DirectoryDataSet::FilledSlots() const { return static_cast<int>(verified_.content.entries.size()); }

DataSetDirectoryLoad LoadDataSetDirectory(const fs::path& directory, const TrustPolicy& policy)
{
    DataSetDirectoryLoad load;
    auto files = ReadDataSetFolder(directory, &load.error);
    if (!files) return load;
    return LoadDataSetFiles(std::move(*files), directory, policy);
}

DataSetDirectoryLoad LoadDataSetFiles(DataSetFiles files, const fs::path& directory, const TrustPolicy& policy)
{
    DataSetDirectoryLoad load;
    DataSetCheck check = CheckDataSet(std::move(files), policy);
    load.faults = std::move(check.faults);
    if (check.refusal) {
        load.error = check.refusal->cause == RefusalCause::SetFault
                         ? FaultLine(directory, load.faults)
                         : Shown(directory / check.refusal->file) + ": " + check.refusal->what;
        load.refusal = std::move(check.refusal);
        return load;
    }
    load.set = std::make_unique<DirectoryDataSet>(std::move(*check.set), directory);
    return load;
}

}  // namespace kestan
