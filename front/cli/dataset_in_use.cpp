#include "front/cli/dataset_in_use.h"

namespace kestan::cli {
namespace {

constexpr char kFirmwareLineFormat[] = "%s ver. %02X.%02X\n";

}  // namespace

bool DataSetInUse::Load(const std::string& directory, std::string* error)
{
    if (directory.empty()) return true;
    DataSetDirectoryLoad load = LoadDataSetDirectory(directory);
    if (!load.set) {
        *error = load.error;
        return false;
    }
    loaded_ = std::move(load.set);
    return true;
}

const DataSet& DataSetInUse::Set() const { return loaded_ ? loaded_->Set() : BuiltInDataSet(); }

std::string DataSetInUse::Describe() const
{
    int images = 0;
    for (const auto& slot : Set().catalogue->slots) images += slot.name != nullptr;
    const std::string where = loaded_ ? loaded_->Directory().string() : std::string("built in");
    return where + ", " + std::to_string(images) + " images";
}

void PrintFirmwareList(const DataSetInUse& data, std::FILE* out)
{
    if (data.FromFolder()) std::fprintf(out, "data set: %s\n", data.Describe().c_str());
    for (const auto& slot : data.Set().catalogue->slots) {
        if (slot.name != nullptr) std::fprintf(out, kFirmwareLineFormat, slot.name, slot.version[1], slot.version[0]);
    }
}

}  // namespace kestan::cli
