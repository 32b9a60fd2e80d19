// What a record's identity takes from the system: random bytes from its
// cryptographic source, and the computer's name. One file per system
// provides it (os/linux/system_identity.cpp, os/windows/system_identity.cpp),
// chosen at link time.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace kestan::records {

// Fills `bytes` from the system's random source (getrandom, BCryptGenRandom).
// False, with the system's reason, when it could not.
bool FillFromSystemRandom(std::span<std::byte> bytes, std::string* reason);

// The computer's name as the system gives it (gethostname, the DNS host
// name of Windows), in UTF-8. False, with the system's reason, when unknown.
bool SystemHostName(std::string* name, std::string* reason);

}  // namespace kestan::records
