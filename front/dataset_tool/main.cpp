// kestan-dataset: makes, signs and verifies the manifest of a data-set
// folder, and makes signing keys.
//
//     kestan-dataset manifest --set-name NAME --set-version VERSION [--created TIME] [--signer KEY.pem] DIR
//     kestan-dataset sign --key PRIVATE.pem DIR
//     kestan-dataset verify [--trusted-key KEY.pem]... [--trusted-keys-dir DIR] [--require-signed] DIR|ARCHIVE
//     kestan-dataset keygen PRIVATE.pem PUBLIC.pem
//
// Every refusal is one line on standard error that names the file and the
// cause; the exit codes are in exit_codes.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestan_version.h"
#include "dataset/crypto.h"
#include "dataset/dataset_archive.h"
#include "dataset/dataset_directory.h"
#include "dataset/file_io.h"
#include "dataset/key_encoding.h"
#include "dataset/manifest.h"
#include "dataset/trust.h"
#include "front/dataset_tool/exit_codes.h"

namespace kestan::dataset_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "kestan-dataset";
constexpr char kVersionLine[] = "kestan-dataset (KESTAN) " KESTAN_VERSION;
// The cap ReadText puts on key files: 64 KiB, or 65536 bytes.
constexpr uintmax_t kMaxKeyFileBytes = 64 * 1024;
// sizeof counts the terminating null, giving 21 bytes: the 20 characters strftime writes plus its
// null.
constexpr std::size_t kTimeTextSize = sizeof "YYYY-MM-DDTHH:MM:SSZ";
// Returned by sign and keygen when crypto::CanSign() is false, before anything is read or written.
constexpr char kNoSigningHere[] =
    "signing and making keys are done on Linux (kestan-dataset sign, keygen) or with openssl; "
    "this system verifies";

// A failure that ends the command: its exit code and its one line.
struct Failure {
    // Run prints line through Tell and returns exit's number.
    Exit exit;
    std::string line;
};

// Every message on standard error starts with the program's name and is flushed at once, so it is
// not held behind buffered output.
void Tell(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    std::fflush(stderr);
}

// ---- the command line -----------------------------------------------------

enum class Command { Manifest, Sign, Verify, Keygen };

struct Options {
    // A placeholder; Parse always sets the command or fails.
    Command command = Command::Verify;
    std::vector<std::string> operands;
    std::string setName;
    std::string setVersion;
    std::string created;
    std::string signer;
    std::string key;
    std::vector<fs::path> trustedKeys;
    std::optional<fs::path> trustedKeysDir;
    bool requireSigned = false;
};

// Drives both --help and Parse's messages. operands is the exact number of operands the command
// takes, checked after all options are read.
struct CommandInfo {
    Command command;
    const char* name;
    const char* synopsis;
    const char* summary;
    std::size_t operands;
};

// Matched exactly by FindCommand and listed in this order by Help.
constexpr CommandInfo kCommands[] = {
    {Command::Manifest, "manifest", "manifest --set-name NAME --set-version VERSION [--created TIME] [--signer KEY] DIR",
     "write DIR/manifest: the set's name, version and time, and every file's SHA-256 and size", 1},
    {Command::Sign, "sign", "sign --key PRIVATE_KEY DIR",
     "name the key's fingerprint in DIR/manifest and write DIR/manifest.sig (Linux)", 1},
    {Command::Verify, "verify", "verify [--trusted-key KEY]... [--trusted-keys-dir DIR] [--require-signed] DIR|ARCHIVE",
     "check the whole set (its folder, or the folder's tar archive) as kestan-cli does and print its name, "
     "version, digest and signer",
     1},
    {Command::Keygen, "keygen", "keygen PRIVATE_KEY PUBLIC_KEY", "make a P-256 key pair in two new PEM files (Linux)",
     2},
};

// Each option: its spelling, the commands that take it, what it sets, and
// its line of --help.
struct OptionInfo {
    const char* name;
    // A null value marks a flag: Parse refuses a value for it, and Help shows the name alone.
    const char* value;  // nullptr: a flag
    std::vector<Command> commands;
    // Stores the value in Options; it is called in command-line order.
    void (*take)(Options*, const std::string&);
    const char* help;
    // Parse refuses a second use of an option unless this is true; only --trusted-key sets it, and
    // each use appends one more path.
    bool repeatable = false;
};

const OptionInfo kOptions[] = {
    {"--set-name", "NAME", {Command::Manifest}, [](Options* o, const std::string& v) { o->setName = v; },
     "manifest: the set's name (1 to 128 printable ASCII characters)"},
    {"--set-version", "VERSION", {Command::Manifest}, [](Options* o, const std::string& v) { o->setVersion = v; },
     "manifest: the set's version (as the name)"},
    {"--created", "TIME", {Command::Manifest}, [](Options* o, const std::string& v) { o->created = v; },
     "manifest: when the set was made, YYYY-MM-DDTHH:MM:SSZ (default: now, UTC)"},
    {"--signer", "KEY", {Command::Manifest}, [](Options* o, const std::string& v) { o->signer = v; },
     "manifest: name this public key as the signer, for signing with openssl or an HSM"},
    {"--key", "PRIVATE_KEY", {Command::Sign}, [](Options* o, const std::string& v) { o->key = v; },
     "sign: the P-256 private key (PEM, not encrypted)"},
    {"--trusted-key", "KEY", {Command::Verify},
     [](Options* o, const std::string& v) { o->trustedKeys.emplace_back(v); },
     "verify: trust this public key (PEM); may be given more than once", true},
    {"--trusted-keys-dir", "DIR", {Command::Verify},
     [](Options* o, const std::string& v) { o->trustedKeysDir = fs::path(v); },
     "verify: trust the *.pem keys of DIR instead of the system's folder"},
    {"--require-signed", nullptr, {Command::Verify}, [](Options* o, const std::string&) { o->requireSigned = true; },
     "verify: refuse a set that is not signed by a trusted key, even with no key trusted"},
};

// Each exit number is left-aligned in three columns after two blanks, so 2 gives "  2   " followed
// by its meaning.
std::string ExitHelp()
{
    std::string text;
    for (const ExitInfo& info : kExits) {
        char line[32];
        std::snprintf(line, sizeof line, "  %-3d ", ExitNumber(info.exit));
        text += line + std::string(info.meaning) + "\n";
    }
    return text;
}

// Built from kCommands, kOptions and kExits, so the help lists what Parse accepts and the exit
// codes Run returns.
std::string Help()
{
    std::string text = "Usage: kestan-dataset COMMAND [OPTION]... DIR\n"
                       "Makes, signs and verifies the manifest of a KESTAN data-set folder.\n\nCommands:\n";
    for (const CommandInfo& command : kCommands) {
        text += std::string("  kestan-dataset ") + command.synopsis + "\n      " + command.summary + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionInfo& option : kOptions) {
        char line[160];
        const std::string spelling = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
        // The option's spelling and its value name are padded to 30 columns, so the help texts
        // line up.
        std::snprintf(line, sizeof line, "  %-30s %s\n", spelling.c_str(), option.help);
        text += line;
    }
    text += "  --version                      print the version and exit\n"
            "  --help                         print this help and exit\n"
            "\n"
            "verify trusts the keys given and the *.pem files of " +
            SystemTrustedKeysFolder().generic_string() +
            ".\n"
            "Without any trusted key an unsigned set passes, with a warning; with one, only a\n"
            "set signed by a trusted key passes. A key's fingerprint is the SHA-256 of its DER\n"
            "SubjectPublicKeyInfo, in hexadecimal.\n"
            "\n"
            "Exit status:\n" +
            ExitHelp();
    return text;
}

const CommandInfo* FindCommand(std::string_view name)
{
    for (const CommandInfo& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

const OptionInfo* FindOption(std::string_view name)
{
    for (const OptionInfo& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Parses argv after the program's name; a Failure says why it cannot.
std::optional<Failure> Parse(const std::vector<std::string>& args, Options* options)
{
    // The first argument must be the command; Run has already ruled out an empty list. An option
    // before the command, as in "--require-signed verify DIR", is reported as an unknown command.
    const CommandInfo* command = FindCommand(args.front());
    if (command == nullptr) {
        return Failure{Exit::Usage, "unknown command '" + args.front() + "'; see kestan-dataset --help"};
    }
    options->command = command->command;
    std::vector<const OptionInfo*> seen;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Operands are everything after "--", an empty argument, a lone "-", and any argument not
        // starting with '-'. They may come before, between or after options.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--set-name=x" splits into the name "--set-name" and the value "x"; without '=', the
        // whole argument is the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) return Failure{Exit::Usage, "unknown option '" + name + "'"};
        bool forThis = false;
        for (Command c : option->commands) forThis |= c == command->command;
        if (!forThis) {
            return Failure{Exit::Usage, name + " is not an option of '" + command->name + "'"};
        }
        // seen holds every option taken so far, compared by table entry, so a second --key is
        // refused whether written with '=' or not.
        for (const OptionInfo* before : seen) {
            if (before == option && !option->repeatable) return Failure{Exit::Usage, name + " is given twice"};
        }
        seen.push_back(option);
        std::string value;
        if (option->value != nullptr) {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as the value even if it starts with '-'; "--key --x"
                // sets the key path to "--x".
                value = args[++i];
            } else {
                return Failure{Exit::Usage, name + " needs a value (" + option->value + ")"};
            }
            // An empty value is refused either way: "--set-name=" as well as "--set-name ''".
            if (value.empty()) return Failure{Exit::Usage, name + " needs a value (" + option->value + ")"};
        } else if (equals != std::string::npos) {
            return Failure{Exit::Usage, name + " takes no value"};
        }
        option->take(options, value);
    }
    if (options->operands.size() != command->operands) {
        // The wording follows the command: verify takes a folder or archive, the other one-operand
        // commands a folder, and keygen two file names.
        const char* takes = command->command == Command::Verify ? "one folder or archive"
                             : command->operands == 1                ? "one folder"
                                                                     : "two file names";
        return Failure{Exit::Usage, std::string("'") + command->name + "' takes " + takes + ": kestan-dataset " +
                                        command->synopsis};
    }
    if (command->command == Command::Manifest) {
        if (options->setName.empty() || options->setVersion.empty()) {
            return Failure{Exit::Usage, "manifest needs --set-name and --set-version"};
        }
        if (!IsManifestValue(options->setName)) {
            return Failure{Exit::Usage, "--set-name: 1 to 128 printable ASCII characters, no blank at either end"};
        }
        if (!IsManifestValue(options->setVersion)) {
            return Failure{Exit::Usage, "--set-version: 1 to 128 printable ASCII characters, no blank at either end"};
        }
        // --created is checked only when given; left empty, RunManifest uses the current UTC time.
        if (!options->created.empty() && !IsManifestTime(options->created)) {
            return Failure{Exit::Usage, "--created: a UTC time as YYYY-MM-DDTHH:MM:SSZ, not '" + options->created + "'"};
        }
    }
    if (command->command == Command::Sign && options->key.empty()) {
        return Failure{Exit::Usage, "sign needs --key PRIVATE_KEY"};
    }
    return std::nullopt;
}

// ---- the commands -----------------------------------------------------------

std::string Shown(const fs::path& path) { return path.generic_string(); }

// A view over the text's own bytes; it is valid only while that string lives, and each use here
// passes a local that outlives the call.
std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The current time in UTC, to the second, in the same form IsManifestTime accepts for --created.
std::string NowUtc()
{
    const std::time_t now = std::time(nullptr);
    char text[kTimeTextSize];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

std::optional<std::string> ReadText(const fs::path& path, std::string* error)
{
    std::string why;
    // A file larger than kMaxKeyFileBytes is refused; the reason is prefixed with the path.
    const auto bytes = ReadWholeFile(path, kMaxKeyFileBytes, &why);
    if (!bytes) {
        *error = Shown(path) + ": " + why;
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::optional<Failure> Write(const fs::path& path, const std::string& bytes)
{
    std::string error;
    // A Failure with WriteFailed and the reason WriteFileIfChanged gave.
    if (WriteFileIfChanged(path, bytes, &error)) return std::nullopt;
    return Failure{Exit::WriteFailed, error};
}

// The set's files, read once, and their layout checked: a manifest is only
// made or signed for a set the program would use.
std::optional<Failure> ReadSoundSet(const fs::path& directory, DataSetFiles* files, LoadedDataSet* content)
{
    std::string error;
    auto read = ReadDataSetFolder(directory, &error);
    // A folder that cannot be read is a usage failure; faults in a folder that was read are a
    // refusal.
    if (!read) return Failure{Exit::Usage, error};
    *files = std::move(*read);
    *content = LoadDataSet([&](const std::string& name) -> std::optional<std::vector<uint8_t>> {
        const auto file = files->find(name);
        if (file == files->end()) return std::nullopt;
        return file->second;
    });
    if (content->Ok()) return std::nullopt;
    // Every fault after the first goes on its own stderr line, prefixed with the folder. The first
    // goes into the Failure line, noting the others; with three faults, two lines print before the
    // final one.
    for (std::size_t i = 1; i < content->faults.size(); ++i) {
        std::fprintf(stderr, "%s/%s\n", Shown(directory).c_str(), content->faults[i].Text().c_str());
    }
    return Failure{Exit::Refused, Shown(directory) + "/" + content->faults.front().Text() +
                                      (content->faults.size() > 1 ? " (and the faults above)" : "")};
}

// The steps: read and check the set, build the manifest, name a signer if asked, write the
// manifest, remove a signature made for a different manifest, then print the new manifest's
// digest.
std::optional<Failure> RunManifest(const Options& options)
{
    const fs::path directory = options.operands[0];
    DataSetFiles files;
    LoadedDataSet content;
    if (auto failure = ReadSoundSet(directory, &files, &content)) return failure;
    std::string error;
    auto manifest = ManifestOf(files, content, options.setName, options.setVersion,
                               options.created.empty() ? NowUtc() : options.created, &error);
    if (!manifest) return Failure{Exit::Usage, Shown(directory) + ": " + error};
    if (!options.signer.empty()) {
        // The signer is named by the fingerprint of the public key in that file; the key is only
        // parsed, never used to sign here.
        const auto text = ReadText(options.signer, &error);
        if (!text) return Failure{Exit::Usage, error};
        const auto key = ParseTrustedKey(*text, options.signer, &error);
        if (!key) return Failure{Exit::Usage, options.signer + ": " + error};
        manifest->signer = key->fingerprint;
    }
    const std::string text = FormatManifest(*manifest);
    const auto old = files.find(kManifestFile);
    // Compared with the manifest read at the start; an unchanged manifest keeps its existing
    // signature.
    const bool changed = old == files.end() || std::string(old->second.begin(), old->second.end()) != text;
    if (auto failure = Write(directory / kManifestFile, text)) return failure;
    // A signature of the manifest that was there before signs nothing now.
    if (changed && files.count(kSignatureFile) != 0) {
        std::error_code failure;
        fs::remove(directory / kSignatureFile, failure);
        if (failure) return Failure{Exit::WriteFailed, Shown(directory / kSignatureFile) + ": " + failure.message()};
        Tell("removed " + Shown(directory / kSignatureFile) + ": it signed the previous manifest");
    }
    // The digest printed is the SHA-256 of the manifest text exactly as written.
    const auto digest = crypto::Sha256(Bytes(text), &error);
    if (!digest) return Failure{Exit::Usage, error};
    std::printf("wrote %s: %zu files, digest %s\n", Shown(directory / kManifestFile).c_str(), manifest->files.size(),
                HexText(*digest).c_str());
    return std::nullopt;
}

std::optional<Failure> RunSign(const Options& options)
{
    // Checked first, so a system that cannot sign reads neither key nor set.
    if (!crypto::CanSign()) return Failure{Exit::NotHere, kNoSigningHere};
    const fs::path directory = options.operands[0];
    std::string error;
    const auto privateKey = ReadText(options.key, &error);
    if (!privateKey) return Failure{Exit::Usage, error};
    // The fingerprint comes from the public key derived from the private one, so the signer named
    // is the key that signs.
    const auto publicPem = crypto::PublicKeyPemOf(*privateKey, &error);
    if (!publicPem) return Failure{Exit::Usage, options.key + ": " + error};
    const auto key = ParseTrustedKey(*publicPem, options.key, &error);
    if (!key) return Failure{Exit::Usage, options.key + ": " + error};

    DataSetFiles files;
    LoadedDataSet content;
    if (auto failure = ReadSoundSet(directory, &files, &content)) return failure;
    if (files.count(kManifestFile) == 0) {
        return Failure{Exit::Refused, Shown(directory / kManifestFile) +
                                          ": not there; make it first with kestan-dataset manifest"};
    }
    // The files must be as the manifest lists them: a signature vouches for
    // the set, not just for a text.
    DataSetFiles unsigned_ = files;
    // The old signature is left out, and the check runs under a default TrustPolicy; a file that
    // differs from the manifest's list is refused and named.
    unsigned_.erase(kSignatureFile);
    const DataSetCheck check = CheckDataSet(std::move(unsigned_), TrustPolicy{});
    if (check.refusal) {
        return Failure{Exit::Refused, Shown(directory / check.refusal->file) + ": " + check.refusal->what};
    }
    const auto& bytes = files.at(kManifestFile);
    ManifestFault fault;
    auto manifest = ParseManifest(std::string(bytes.begin(), bytes.end()), &fault);
    // The signer's fingerprint is written into the manifest before signing, so the signature
    // covers the very text that names its signer.
    manifest->signer = key->fingerprint;
    const std::string text = FormatManifest(*manifest);
    if (auto failure = Write(directory / kManifestFile, text)) return failure;

    const auto signature = crypto::SignEcdsaP256Sha256(*privateKey, Bytes(text), &error);
    if (!signature) return Failure{Exit::Usage, options.key + ": " + error};
    // Checked back before it is written, so that a signature that would
    // not verify never leaves this program.
    if (crypto::VerifyEcdsaP256Sha256(key->key, Bytes(text), *signature, &error) != crypto::Verdict::Valid) {
        return Failure{Exit::Usage, options.key + ": the signature made does not verify" +
                                        (error.empty() ? std::string() : ": " + error)};
    }
    // The signature is written as its raw bytes.
    if (auto failure = Write(directory / kSignatureFile, std::string(signature->begin(), signature->end()))) {
        return failure;
    }
    const auto digest = crypto::Sha256(Bytes(text), &error);
    if (!digest) return Failure{Exit::Usage, error};
    std::printf("signed %s with the key %s; digest %s\n", Shown(directory / kManifestFile).c_str(),
                key->fingerprint.c_str(), HexText(*digest).c_str());
    return std::nullopt;
}

// A set given as a folder, or as a regular file: the folder's tar archive,
// read whole and checked as the web page checks it.
DataSetDirectoryLoad LoadFolderOrArchive(const fs::path& place, const TrustPolicy& policy)
{
    // Only a regular file is read as an archive, whole and up to kMaxDataSetArchiveBytes; anything
    // else goes to the folder loader, which reports its own errors.
    std::error_code failure;
    if (!fs::is_regular_file(place, failure)) return LoadDataSetDirectory(place, policy);
    DataSetDirectoryLoad load;
    std::string why;
    const auto archive = ReadWholeFile(place, kMaxDataSetArchiveBytes, &why);
    if (!archive) {
        load.error = Shown(place) + ": " + why;
        return load;
    }
    return LoadDataSetArchive(*archive, place, policy);
}

std::optional<Failure> RunVerify(const Options& options)
{
    const fs::path directory = options.operands[0];
    std::string error;
    // A --trusted-keys-dir replaces the system folder; keys given with --trusted-key are trusted
    // either way.
    const auto policy = MakeTrustPolicy(options.trustedKeys, options.requireSigned,
                                        options.trustedKeysDir.value_or(SystemTrustedKeysFolder()), &error);
    if (!policy) return Failure{Exit::Usage, error};
    const DataSetDirectoryLoad load = LoadFolderOrArchive(directory, *policy);
    if (!load.set) {
        // As in ReadSoundSet, the later faults go on their own lines and the Failure carries the
        // first. The exit is Refused when the loader refused the set, otherwise Usage.
        for (std::size_t i = 1; i < load.faults.size(); ++i) {
            std::fprintf(stderr, "%s/%s\n", Shown(directory).c_str(), load.faults[i].Text().c_str());
        }
        return Failure{load.refusal ? Exit::Refused : Exit::Usage, load.error};
    }
    const DataSetProvenance& p = load.set->Provenance();
    // The warning goes to standard error, so standard output holds only the report below.
    if (!p.warning.empty()) Tell("warning: " + Shown(directory) + ": " + p.warning);
    std::printf("data set:  %s\n", Shown(directory).c_str());
    std::printf("name:      %s\n", p.name.c_str());
    std::printf("version:   %s\n", p.version.c_str());
    std::printf("created:   %s\n", p.created.c_str());
    std::printf("digest:    %s%s\n", p.digest.c_str(), p.hasManifest ? "" : " (of the manifest that stands for it)");
    if (p.isSigned) {
        std::printf("signed by: %s (%s)\n", p.signer.c_str(), p.signerOrigin.c_str());
    } else {
        std::printf("signed by: nobody (unsigned)\n");
    }
    std::printf("images:    %d\n", load.set->FilledSlots());
    std::printf("files:     %zu\n", p.files.size());
    for (const auto& file : p.files) {
        // Each file is shown as its SHA-256, its size right-aligned in 10 columns, and its name.
        std::printf("  %s %10llu %s\n", file.sha256.c_str(), static_cast<unsigned long long>(file.size),
                    file.name.c_str());
    }
    return std::nullopt;
}

std::optional<Failure> RunKeygen(const Options& options)
{
    const fs::path privatePath = options.operands[0];
    const fs::path publicPath = options.operands[1];
    std::string error;
    // The order: the platform can sign, two distinct paths, neither already there, a pair
    // generated, its fingerprint taken, then the files written.
    if (!crypto::CanSign()) return Failure{Exit::NotHere, kNoSigningHere};
    if (privatePath == publicPath) return Failure{Exit::Usage, "the private and the public key need two files"};
    for (const fs::path& path : {privatePath, publicPath}) {
        std::error_code failure;
        // symlink_status sees a symlink itself, so even one pointing nowhere counts as already
        // there and is never written through.
        if (fs::exists(fs::symlink_status(path, failure))) {
            return Failure{Exit::WriteFailed, Shown(path) + ": already there; kestan-dataset never overwrites a key"};
        }
    }
    const auto pair = crypto::GenerateEcdsaP256(&error);
    if (!pair) return Failure{Exit::Usage, error};
    const auto key = ParseTrustedKey(pair->publicKey, Shown(publicPath), &error);
    if (!key) return Failure{Exit::Usage, error};

    // The private key's file is made readable by its owner alone before
    // the key goes into it.
    {
        // The private file is created empty and limited to owner read and write before the key is
        // written, so the key is never in a file others may read.
        std::ofstream create(privatePath, std::ios::binary);
        if (!create) return Failure{Exit::WriteFailed, Shown(privatePath) + ": " + std::strerror(errno)};
    }
    std::error_code failure;
    fs::permissions(privatePath, fs::perms::owner_read | fs::perms::owner_write, failure);
    if (failure) return Failure{Exit::WriteFailed, Shown(privatePath) + ": " + failure.message()};
    // The private key is written first; a failure is found after close, which reports a write that
    // failed on flushing.
    for (const auto& [path, text] : {std::pair{privatePath, pair->privateKey}, std::pair{publicPath, pair->publicKey}}) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return Failure{Exit::WriteFailed, Shown(path) + ": cannot be written"};
    }
    std::printf("wrote %s (private: keep it secret) and %s (public: trust it)\nfingerprint %s\n",
                Shown(privatePath).c_str(), Shown(publicPath).c_str(), key->fingerprint.c_str());
    return std::nullopt;
}

int Run(int argc, char** argv)
{
    // --help and --version are recognised only as the first argument; elsewhere Parse takes them
    // as unknown options.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Tell("a command is needed; see kestan-dataset --help");
        return ExitNumber(Exit::Usage);
    }
    if (args.front() == "--help" || args.front() == "--version") {
        const std::string text = args.front() == "--help" ? Help() : std::string(kVersionLine) + "\n";
        std::fputs(text.c_str(), stdout);
        // A help or version text that cannot be written, for example to a closed pipe, exits with
        // OutputFailed, not Done.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitNumber(Exit::Done)
                                                               : ExitNumber(Exit::OutputFailed);
    }
    Options options;
    if (auto failure = Parse(args, &options)) {
        Tell(failure->line);
        return ExitNumber(failure->exit);
    }
    std::optional<Failure> failure;
    switch (options.command) {
    case Command::Manifest: failure = RunManifest(options); break;
    case Command::Sign: failure = RunSign(options); break;
    case Command::Verify: failure = RunVerify(options); break;
    case Command::Keygen: failure = RunKeygen(options); break;
    }
    if (failure) {
        Tell(failure->line);
        return ExitNumber(failure->exit);
    }
    // The commands print their results through stdout's buffer; this final flush and error check
    // makes a failed write end with OutputFailed even after the command itself succeeded.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Tell(std::string("standard output: ") + std::strerror(errno));
        return ExitNumber(Exit::OutputFailed);
    }
    return ExitNumber(Exit::Done);
}

}  // namespace
}  // namespace kestan::dataset_tool

int main(int argc, char** argv) { return kestan::dataset_tool::Run(argc, argv); }
