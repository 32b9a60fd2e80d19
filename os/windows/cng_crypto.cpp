// The data set's SHA-256 and ECDSA P-256 on Windows: the system's own CNG
// (bcrypt.dll), so that the package needs no crypto library of its own.
//
// CNG wants the key as a BCRYPT_ECCPUBLIC_BLOB (a small header, then X and Y)
// and the signature as raw r||s over the SHA-256 hash; the portable readers
// in dataset/key_encoding.h turn the PEM key and the DER signature into
// those. Signing and key generation are done on Linux (kestan-dataset sign,
// keygen), so they are not offered here.
#include <windows.h>
// After windows.h, which bcrypt.h relies on for its basic types.
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dataset/crypto.h"
#include "dataset/key_encoding.h"

namespace kestan::crypto {
namespace {

// NTSTATUS values, as Microsoft documents them for these calls; ntstatus.h
// cannot be included beside windows.h without redefinitions.
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);


std::string Failed(const char* what, NTSTATUS status)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (NTSTATUS 0x%08lX)", what,
                  static_cast<unsigned long>(static_cast<ULONG>(status)));
    return text;
}

// An algorithm provider, closed when it goes out of scope.
class Provider {
public:
    Provider(const wchar_t* algorithm, std::string* error)
    {
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
        if (status != kStatusSuccess) {
            handle_ = nullptr;
            *error = Failed("BCryptOpenAlgorithmProvider", status);
        }
    }
    ~Provider()
    {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
public:
    explicit Key(BCRYPT_KEY_HANDLE handle) : handle_(handle) {}
    ~Key()
    {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    BCRYPT_KEY_HANDLE Get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_;
};

class Hash {
public:
    explicit Hash(BCRYPT_HASH_HANDLE handle) : handle_(handle) {}
    ~Hash()
    {
        if (handle_ != nullptr) BCryptDestroyHash(handle_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    BCRYPT_HASH_HANDLE Get() const { return handle_; }

private:
    BCRYPT_HASH_HANDLE handle_;
};

// CNG's input buffers are declared non-const but only read; a const
// qualifier does not change how the pointer is passed.
PUCHAR In(const uint8_t* bytes) { return const_cast<PUCHAR>(bytes); }

}  // namespace

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> bytes, std::string* error)
{
    Provider provider(BCRYPT_SHA256_ALGORITHM, error);
    if (provider.Get() == nullptr) return std::nullopt;
    BCRYPT_HASH_HANDLE handle = nullptr;
    // With no object buffer CNG allocates the hash's state itself (Windows 7
    // and later).
    NTSTATUS status = BCryptCreateHash(provider.Get(), &handle, nullptr, 0, nullptr, 0, 0);
    if (status != kStatusSuccess) {
        *error = Failed("BCryptCreateHash", status);
        return std::nullopt;
    }
    Hash hash(handle);
    // BCryptHashData takes at most 4 GiB - 1 at once.
    constexpr std::size_t kChunk = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t count = bytes.size() - at < kChunk ? bytes.size() - at : kChunk;
        status = BCryptHashData(hash.Get(), In(bytes.data() + at), static_cast<ULONG>(count), 0);
        if (status != kStatusSuccess) {
            *error = Failed("BCryptHashData", status);
            return std::nullopt;
        }
    }
    Sha256Digest digest{};
    status = BCryptFinishHash(hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (status != kStatusSuccess) {
        *error = Failed("BCryptFinishHash", status);
        return std::nullopt;
    }
    return digest;
}

Verdict VerifyEcdsaP256Sha256(const P256PublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t> derSignature, std::string* error)
{
    std::string why;
    const auto raw = RawSignatureFromDer(derSignature, &why);
    // A signature that is not even well-formed is no valid signature.
    if (!raw) return Verdict::Invalid;
    const auto digest = Sha256(message, error);
    if (!digest) return Verdict::Unusable;

    // BCRYPT_ECCKEY_BLOB: the magic and the field size, then X and Y.
    std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kP256FieldSize);
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = static_cast<ULONG>(kP256FieldSize);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.point.data() + 1, 2 * kP256FieldSize);

    Provider provider(BCRYPT_ECDSA_P256_ALGORITHM, error);
    if (provider.Get() == nullptr) return Verdict::Unusable;
    BCRYPT_KEY_HANDLE handle = nullptr;
    NTSTATUS status = BCryptImportKeyPair(provider.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                          static_cast<ULONG>(blob.size()), 0);
    if (status != kStatusSuccess) {
        *error = Failed("BCryptImportKeyPair of the P-256 public key", status);
        return Verdict::Unusable;
    }
    Key imported(handle);
    status = BCryptVerifySignature(imported.Get(), nullptr, In(digest->data()), static_cast<ULONG>(digest->size()),
                                   In(raw->data()), static_cast<ULONG>(raw->size()), 0);
    if (status == kStatusSuccess) return Verdict::Valid;
    if (status == kStatusInvalidSignature) return Verdict::Invalid;
    *error = Failed("BCryptVerifySignature", status);
    return Verdict::Unusable;
}

}  // namespace kestan::crypto
