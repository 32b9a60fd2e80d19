// kestan-dataset's exit codes, written once: the program exits with them,
// --help lists them, and the manual page is checked against them. The
// numbers that mean the same as kestan-cli's have kestan-cli's numbers.
#pragma once

namespace kestan::dataset_tool {

enum class Exit : int {
    Done = 0,
    Usage = 2,         // a bad command line, or an input that cannot be used
    Refused = 3,       // the data set was refused, or has faults
    WriteFailed = 4,   // a file could not be written, or would overwrite a key
    OutputFailed = 5,  // standard output could not be written
    NotHere = 6,       // signing and making keys are not done on this system
};

inline constexpr int ExitNumber(Exit exit) { return static_cast<int>(exit); }

struct ExitInfo {
    Exit exit;
    const char* meaning;
};

inline constexpr ExitInfo kExits[] = {
    {Exit::Done, "done: the manifest or signature was written, the set verified, the key pair made"},
    {Exit::Usage, "a bad command line, or an input that cannot be used: a folder or key file that cannot be read, "
                  "a key that is not an ECDSA P-256 key"},
    {Exit::Refused, "the data set was refused (the line names the file and the cause), or has faults that keep a "
                    "manifest from being made or signed"},
    {Exit::WriteFailed, "a file could not be written, or keygen would overwrite an existing file"},
    {Exit::OutputFailed, "standard output could not be written (a closed pipe, a full disk)"},
    {Exit::NotHere, "sign and keygen are not available on this system (Windows): sign on Linux or with openssl"},
};

}  // namespace kestan::dataset_tool
