// A record's identity on Windows: the system's preferred random generator
// (BCryptGenRandom) and the computer's DNS host name.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/system_identity.h"

namespace kestan::records {
namespace {

std::string Utf8(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string ErrorText(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

bool FillFromSystemRandom(std::span<std::byte> bytes, std::string* reason)
{
    // BCryptGenRandom takes a ULONG count; a record id needs 16 bytes, so
    // one call always suffices, but a larger request is taken in parts.
    constexpr std::size_t kMostPerCall = 1u << 20;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const std::size_t part = std::min(bytes.size() - filled, kMostPerCall);
        const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled),
                                                static_cast<ULONG>(part), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            *reason = "BCryptGenRandom: status " + std::to_string(static_cast<long>(status));
            return false;
        }
        filled += part;
    }
    return true;
}

bool SystemHostName(std::string* name, std::string* reason)
{
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) {
        *reason = "GetComputerNameExW: " + ErrorText(GetLastError());
        return false;
    }
    std::vector<wchar_t> buffer(size);
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) {
        *reason = "GetComputerNameExW: " + ErrorText(GetLastError());
        return false;
    }
    *name = Utf8(buffer.data(), static_cast<int>(size));
    return true;
}

}  // namespace kestan::records
