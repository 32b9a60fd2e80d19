// What the data set's integrity checks take from the system: SHA-256 and
// ECDSA P-256. One file per system provides it, chosen at link time
// (library kestan_crypto): OpenSSL's libcrypto on Linux
// (os/linux/openssl_crypto.cpp), the system's own CNG on Windows
// (os/windows/cng_crypto.cpp).
//
// Signing and key generation are offered only where the backend can do them
// (Linux); elsewhere they fail with a reason that says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestan::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// A P-256 coordinate or signature half, and the uncompressed point 0x04||X||Y.
inline constexpr std::size_t kP256FieldSize = 32;
inline constexpr std::size_t kP256PointSize = 1 + 2 * kP256FieldSize;
using P256Point = std::array<uint8_t, kP256PointSize>;

// A public key as both backends want it: the DER SubjectPublicKeyInfo (as
// `openssl pkey -pubout -outform DER` writes it) and the point inside it.
struct P256PublicKey {
    std::vector<uint8_t> spki;
    P256Point point{};
};

// SHA-256 of the bytes; nothing (and the reason) only if the system's hash
// itself fails.
std::optional<Sha256Digest> Sha256(std::span<const uint8_t> bytes, std::string* error);

enum class Verdict {
    Valid,     // the signature is the key's, over these bytes
    Invalid,   // it is not: another key, other bytes, or a damaged signature
    Unusable,  // the key or the system refused the check itself; see the error
};

// Checks an ECDSA P-256 signature over SHA-256(message). `derSignature` is as
// `openssl dgst -sha256 -sign` writes it: an ASN.1 DER SEQUENCE of r and s.
Verdict VerifyEcdsaP256Sha256(const P256PublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t> derSignature, std::string* error);

// Whether this system's backend can sign and make keys.
bool CanSign();

// Signs SHA-256(message) with a P-256 private key in PEM (PKCS#8 or SEC 1, not
// encrypted), giving the DER signature that `openssl dgst -sha256 -sign`
// would write for it.
std::optional<std::vector<uint8_t>> SignEcdsaP256Sha256(std::string_view privateKeyPem,
                                                        std::span<const uint8_t> message, std::string* error);

// The public key of a private key in PEM, as `openssl pkey -pubout` writes it.
std::optional<std::string> PublicKeyPemOf(std::string_view privateKeyPem, std::string* error);

struct KeyPairPem {
    std::string privateKey;  // PKCS#8, unencrypted, as `openssl genpkey` writes it
    std::string publicKey;   // SubjectPublicKeyInfo, as `openssl pkey -pubout` writes it
};

// A new P-256 key pair from the system's random source.
std::optional<KeyPairPem> GenerateEcdsaP256(std::string* error);

}  // namespace kestan::crypto
