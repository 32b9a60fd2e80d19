// Signing and making keys where the system checks signatures only (Windows'
// CNG as the program uses it, the browser's WebCrypto): a factory signs on
// Linux or with openssl, so these say so. Linked beside the backend that
// verifies.
#include "dataset/crypto.h"

namespace kestan::crypto {
namespace {

constexpr const char* kNoSigning =
    "signing and making keys are done on Linux (kestan-dataset sign, keygen) or with openssl";

}  // namespace

bool CanSign() { return false; }

std::optional<std::vector<uint8_t>> SignEcdsaP256Sha256(std::string_view, std::span<const uint8_t>,
                                                        std::string* error)
{
    *error = kNoSigning;
    return std::nullopt;
}

std::optional<std::string> PublicKeyPemOf(std::string_view, std::string* error)
{
    *error = kNoSigning;
    return std::nullopt;
}

std::optional<KeyPairPem> GenerateEcdsaP256(std::string* error)
{
    *error = kNoSigning;
    return std::nullopt;
}

}  // namespace kestan::crypto
