// Where Windows keeps the data-set signing keys the program trusts: the
// folder trusted-keys beside the program, as the program travels in a zip
// without an installer or a registry entry of its own.
#include <windows.h>

#include <vector>

#include "dataset/trust.h"

namespace kestan {
namespace {

constexpr const wchar_t* kFolderName = L"trusted-keys";
constexpr DWORD kFirstPathLength = MAX_PATH;
constexpr DWORD kLongestPath = 32768;  // the longest path Windows has

}  // namespace

std::filesystem::path SystemTrustedKeysFolder()
{
    // GetModuleFileNameW truncates silently; a full buffer means try larger.
    for (DWORD size = kFirstPathLength; size <= kLongestPath; size *= 2) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) break;
        if (length < size) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path() / kFolderName;
    }
    // Without the program's own path, the folder the program was started in
    // is the nearest guess, and one a user can see in the message.
    return std::filesystem::path(kFolderName);
}

}  // namespace kestan
