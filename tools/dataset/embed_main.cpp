// kestan_dataset_embed DATASET_DIR OUTPUT_CPP [DEPFILE]
// kestan_dataset_embed --trusted-keys KEY_DIR OUTPUT_CPP [DEPFILE]
//
// Reads and checks the data-set directory and, when it is sound, writes the
// C++ source that builds it into the program, with its name, version and
// digest. A set with a manifest must match it, as it must when the program
// reads the folder (a signature is not checked here: the built-in set is
// trusted as part of the program). Every fault of the set's layout is
// printed with the file, the record or line, and the byte offset; any other
// refusal with the file and the cause. A refused set writes nothing and ends
// with a non-zero status, which fails the build. The optional depfile lists
// every file read and the directory itself, so the build embeds again
// whenever one of them changes or a file (a manifest) appears.
//
// With --trusted-keys it builds in the signing keys of a program that has
// no trusted-keys folder (the web page): every *.pem file of KEY_DIR, which
// must each be a P-256 public key, as the programs require of their folder;
// an empty KEY_DIR builds in none.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/builtin_identity.h"
#include "dataset/dataset_directory.h"
#include "dataset/file_io.h"
#include "dataset/trust.h"
#include "tools/dataset/embed_source.h"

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
                    const kestan::DataSetFiles& files)
{
    std::string text = DepfilePath(output) + ": \\\n  " + DepfilePath(directory);
    for (const auto& file : files) text += " \\\n  " + DepfilePath(directory / file.first);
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

// The --trusted-keys mode: 0, or the exit code of its failure.
int EmbedKeys(const std::filesystem::path& folder, const std::filesystem::path& output, const char* depfile)
{
    std::string error;
    const auto keys = kestan::LoadTrustedKeys({}, folder, &error);
    if (!keys) {
        std::fprintf(stderr, "%s: %s; no key was embedded\n", kTool, error.c_str());
        return kExitFaults;
    }
    std::vector<kestan::KeyToEmbed> embedded;
    std::string deps = DepfilePath(output) + ":";
    if (!folder.empty()) deps += " \\\n  " + DepfilePath(folder);
    for (const auto& key : *keys) {
        const std::filesystem::path path = key.origin;
        const auto text = kestan::ReadFileBytes(path);
        if (!text) {
            std::fprintf(stderr, "%s: %s: cannot be read again\n", kTool, key.origin.c_str());
            return kExitFaults;
        }
        embedded.push_back({path.filename().string(), std::string(text->begin(), text->end()), key.fingerprint});
        deps += " \\\n  " + DepfilePath(path);
    }
    const std::string shown = folder.empty() ? std::string("no folder") : folder.generic_string();
    if (!Write(output, kestan::EmbedKeysSource(embedded, shown))) return kExitUsage;
    if (depfile != nullptr && !Write(depfile, deps + "\n")) return kExitUsage;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--trusted-keys") {
        if (argc != 4 && argc != 5) {
            std::fprintf(stderr, "usage: %s --trusted-keys KEY_DIR OUTPUT_CPP [DEPFILE]\n", kTool);
            return kExitUsage;
        }
        return EmbedKeys(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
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

    std::string problem;
    auto files = kestan::ReadDataSetFolder(directory, &problem);
    if (!files) {
        std::fprintf(stderr, "%s: %s\n", kTool, problem.c_str());
        return kExitFaults;
    }
    const kestan::DataSetFiles read = *files;  // for the depfile: the check takes its own
    const kestan::DataSetCheck check = kestan::CheckDataSet(std::move(*files), kestan::TrustPolicy{});
    if (check.refusal) {
        if (check.refusal->cause == kestan::RefusalCause::SetFault) {
            for (const auto& fault : check.faults) {
                std::fprintf(stderr, "%s/%s\n", directory.generic_string().c_str(), fault.Text().c_str());
            }
            std::fprintf(stderr, "%s: the data set in %s has %zu fault%s; nothing was embedded\n", kTool,
                         directory.generic_string().c_str(), check.faults.size(), check.faults.size() == 1 ? "" : "s");
        } else {
            std::fprintf(stderr, "%s/%s\n%s: the data set in %s was refused; nothing was embedded\n",
                         directory.generic_string().c_str(), check.refusal->Text().c_str(), kTool,
                         directory.generic_string().c_str());
        }
        return kExitFaults;
    }

    const kestan::DataSetProvenance& provenance = check.set->provenance;
    const kestan::DataSetIdentity identity{provenance.name.c_str(), provenance.version.c_str(),
                                           provenance.created.c_str(), provenance.digest.c_str(),
                                           provenance.hasManifest};
    if (!Write(output, kestan::EmbedSource(check.set->content, directory.generic_string(), identity))) {
        return kExitUsage;
    }
    if (argc == 4 && !Write(argv[3], Depfile(output, directory, read))) return kExitUsage;
    return 0;
}
