/*
 * Computes SHA-256 and SHA-1 digests through libcrypto's EVP interface. Digest returns raw bytes
 * and Hex turns them into lower-case hexadecimal. The one-shot hash, the streaming class and the
 * name-based UUID bytes all use the same init, update and final sequence, and every libcrypto
 * failure is thrown as std::bad_alloc. Sha256Stream owns one context for its whole life, so a
 * single object can digest line after line.
 */
#include "records/digests.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace kestan::records {
namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The digest of the parts, in order. Each call of libcrypto here can fail
// only for want of memory, which ends the program as any allocation would.
std::string Digest(const EVP_MD* kind, std::initializer_list<std::string_view> parts)
{
    // The deleter frees the context on every path, including each throw below.
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) throw std::bad_alloc();
    for (const std::string_view part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) throw std::bad_alloc();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) throw std::bad_alloc();
    // `size` is the digest's length: 32 bytes for SHA-256 and 20 for SHA-1.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Hex(const std::string& digest)
{
    constexpr char kDigits[] = "0123456789abcdef";
    constexpr unsigned kNibble = 4;
    constexpr unsigned kLow = 0x0F;
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const char c : digest) {
        const auto v = static_cast<unsigned char>(c);
        // The high nibble comes first: byte 0xA5 gives "a5".
        hex.push_back(kDigits[v >> kNibble]);
        hex.push_back(kDigits[v & kLow]);
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Hex(Digest(EVP_sha256(), {bytes})); }

// If construction throws, the destructor never runs, so context_ is never null in a built object.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new())
{
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

void Sha256Stream::Add(std::string_view bytes)
{
    if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Sha256Stream::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Initialising again right after the final lets the next Add start a fresh digest; without it,
    // the finished context could not take more bytes.
    if (EVP_DigestFinal_ex(context_, digest, &size) != 1 || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return Hex(std::string(reinterpret_cast<const char*>(digest), size));
}

UuidBytes NameUuidBytes(const UuidBytes& space, std::string_view name)
{
    const std::string_view spaceBytes(reinterpret_cast<const char*>(space.data()), space.size());
    // The namespace's bytes are hashed before the name; swapping them would give a different UUID.
    const std::string digest = Digest(EVP_sha1(), {spaceBytes, name});
    UuidBytes bytes{};
    // Only the first 16 of SHA-1's 20 bytes are kept; setting the version and variant bits is left
    // to the caller.
    std::memcpy(bytes.data(), digest.data(), bytes.size());
    return bytes;
}

}  // namespace kestan::records
