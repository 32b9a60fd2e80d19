// kestan_dataset_embed DATASET_DIR OUTPUT_CPP [DEPFILE]
//
// Reads and checks the data-set directory and, when it is sound, writes the
// C++ source that builds it into the program. Every fault is printed with
// the file, the record or line, and the byte offset; a data set with faults
// writes nothing and ends with a non-zero status, which fails the build.
// The optional depfile lists every file read, so the build embeds again
// whenever one of them changes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dataset/dataset_validator.h"
#include "tools/dataset/embed_source.h"
#include "dataset/file_io.h"

namespace {

constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;
constexpr const char* kTool = "kestan_dataset_embed";

// Escapes a path for a Make-style depfile, which both Ninja and Make read.
std::string DepfilePath(const std::filesystem::path& path)
{
    std::string escaped;
    for (char c : path.generic_string()) {
        if (c == ' ' || c == '#') escaped.push_back('\\');
        if (c == '$') escaped.push_back('$');
        escaped.push_back(c);
    }
    return escaped;
}

std::string Depfile(const std::filesystem::path& output, const std::filesystem::path& directory,
                    const kestan::LoadedDataSet& set)
{
    std::string text = DepfilePath(output) + ":";
    for (const auto& name : set.filesRead) text += " \\\n  " + DepfilePath(directory / name);
    return text + "\n";
}

bool Write(const std::filesystem::path& path, const std::string& text)
{
    std::string error;
    if (kestan::WriteFileIfChanged(path, text, &error)) return true;
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s DATASET_DIR OUTPUT_CPP [DEPFILE]\n", kTool);
        return kExitUsage;
    }
    const std::filesystem::path directory = argv[1];
    const std::filesystem::path output = argv[2];

    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        std::fprintf(stderr, "%s: data set '%s' is not a directory\n", kTool, directory.string().c_str());
        return kExitFaults;
    }

    const auto set = kestan::LoadDataSet(
        [&](const std::string& name) { return kestan::ReadFileBytes(directory / name); });
    if (!set.Ok()) {
        for (const auto& fault : set.faults) {
            std::fprintf(stderr, "%s/%s\n", directory.generic_string().c_str(), fault.Text().c_str());
        }
        std::fprintf(stderr, "%s: the data set in %s has %zu fault%s; nothing was embedded\n", kTool,
                     directory.generic_string().c_str(), set.faults.size(), set.faults.size() == 1 ? "" : "s");
        return kExitFaults;
    }

    if (!Write(output, kestan::EmbedSource(set, directory.generic_string()))) return kExitUsage;
    if (argc == 4 && !Write(argv[3], Depfile(output, directory, set))) return kExitUsage;
    return 0;
}
