// kestan_dataset_gen OUTPUT_DIR
//
// Writes the demo data set into OUTPUT_DIR. Files that already hold the
// right bytes are left alone, and catalogue.txt is written last, so the
// build, which waits for the catalogue, never sees half a data set.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dataset/dataset_validator.h"
#include "tools/dataset/demo_generator.h"
#include "dataset/file_io.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kTool = "kestan_dataset_gen";

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::string error;
    if (kestan::WriteFileIfChanged(path, std::string(bytes.begin(), bytes.end()), &error)) return true;
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", kTool);
        return kExitUsage;
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", kTool, directory.string().c_str(), error.message().c_str());
        return kExitFailure;
    }

    const auto files = kestan::DemoDataSetFiles();
    for (const auto& [name, bytes] : files) {
        if (name != kestan::kCatalogueFile && !Write(directory / name, bytes)) return kExitFailure;
    }
    return Write(directory / kestan::kCatalogueFile, files.at(kestan::kCatalogueFile)) ? 0 : kExitFailure;
}
