// The encodings around an ECDSA P-256 check, read by our own small code so
// that every system gets the same answers: PEM armour, the DER
// SubjectPublicKeyInfo of a P-256 key and the point inside it, and a DER
// ECDSA signature and its raw r||s form (what Windows' CNG verifies).
//
// Every reader is strict DER (definite, minimal lengths; minimal, positive
// integers; nothing after the value), refuses rather than guesses, and never
// reads outside the bytes given. Each refusal says why in a few words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/crypto.h"

namespace kestan {

inline constexpr std::size_t kRawSignatureSize = 2 * crypto::kP256FieldSize;
using RawSignature = std::array<uint8_t, kRawSignatureSize>;

inline constexpr const char* kPemPublicKeyLabel = "PUBLIC KEY";

// Lower-case hexadecimal, two digits a byte.
std::string HexText(std::span<const uint8_t> bytes);

// The bytes under the first "-----BEGIN LABEL-----" line of `text`, up to
// its "-----END LABEL-----" line. Lines may end with CR LF; blanks inside
// the base64 are skipped.
std::optional<std::vector<uint8_t>> PemBody(std::string_view text, std::string_view label, std::string* error);

// The uncompressed point of a DER SubjectPublicKeyInfo that holds an
// id-ecPublicKey on the named curve prime256v1 (P-256).
std::optional<crypto::P256Point> P256PointFromSpki(std::span<const uint8_t> spki, std::string* error);

// A public key file's text, as `openssl pkey -pubout` writes it, read into
// both forms. A file that holds a private key is refused.
std::optional<crypto::P256PublicKey> ParsePublicKeyPem(std::string_view text, std::string* error);

// r||s, each left-padded to 32 bytes, of a DER ECDSA-Sig-Value
// (SEQUENCE { INTEGER r, INTEGER s }). r and s must be positive and fit in
// 32 bytes.
std::optional<RawSignature> RawSignatureFromDer(std::span<const uint8_t> der, std::string* error);

// A key's fingerprint: SHA-256 of its DER SubjectPublicKeyInfo, in
// lower-case hexadecimal - what `openssl pkey -pubin -in KEY.pem -outform
// DER | openssl dgst -sha256` prints.
std::optional<std::string> KeyFingerprint(const crypto::P256PublicKey& key, std::string* error);

}  // namespace kestan
