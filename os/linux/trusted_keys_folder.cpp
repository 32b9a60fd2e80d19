// Where a Linux system keeps the data-set signing keys it trusts; the Debian
// package creates the folder, an administrator puts the keys in.
#include "dataset/trust.h"

namespace kestan {

std::filesystem::path SystemTrustedKeysFolder() { return "/etc/kestan/trusted-keys"; }

}  // namespace kestan
