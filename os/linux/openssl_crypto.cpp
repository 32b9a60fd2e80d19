// The data set's SHA-256 and ECDSA P-256 on Linux: OpenSSL's libcrypto.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "dataset/crypto.h"

namespace kestan::crypto {
namespace {

// OpenSSL's name for P-256, used both to generate keys and to check them in IsP256.
constexpr const char* kCurveName = "prime256v1";

// Deleters for unique_ptr, so each OpenSSL object is freed on every return path.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's reason for the latest failure, and its queue emptied so that an
// old error never explains a later one.
std::string OpenSslReason(const char* what)
{
    // The last queued error is the one reported; the whole queue is then cleared.
    const unsigned long code = ERR_peek_last_error();
    std::string reason = what;
    if (code != 0) {
        const char* text = ERR_reason_error_string(code);
        reason += std::string(": ") + (text != nullptr ? text : "error " + std::to_string(code));
    }
    ERR_clear_error();
    return reason;
}

// A password callback that declines: an encrypted key is refused instead of
// prompting on a terminal that may not be there.
int NoPassword(char*, int, int, void*) { return -1; }

bool IsP256(EVP_PKEY* key)
{
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
        return false;
    }
    // The comparison uses the returned length, so it does not depend on a terminator.
    return std::string(group, length) == kCurveName;
}

Pkey ReadPrivateKey(std::string_view pem, std::string* error)
{
    // The memory BIO is read-only and borrows pem's bytes, so pem must outlive bio.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        *error = OpenSslReason("cannot read the key");
        return nullptr;
    }
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr));
    if (!key) {
        *error = OpenSslReason("not a PEM private key");
        // The ENCRYPTED marker swaps OpenSSL's message for advice, since NoPassword makes every
        // encrypted key fail here.
        if (pem.find("ENCRYPTED") != std::string_view::npos) {
            *error = "the key is encrypted; give an unencrypted key, or sign with openssl dgst as "
                     "docs/data-set.md shows";
        }
        return nullptr;
    }
    // A readable key of another type or curve is refused, so every key that gets past this point
    // is P-256.
    if (!IsP256(key.get())) {
        *error = "not an ECDSA P-256 (prime256v1) key";
        return nullptr;
    }
    return key;
}

std::optional<std::string> PublicPem(EVP_PKEY* key, std::string* error)
{
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1) {
        *error = OpenSslReason("cannot write the public key");
        return std::nullopt;
    }
    char* data = nullptr;
    // data points into the BIO's memory, so it is copied into the string before out is freed on
    // return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> bytes, std::string* error)
{
    Sha256Digest digest{};
    unsigned int size = 0;
    // The reported size is also checked against the digest's size, so a shorter result counts as a
    // failure.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        *error = OpenSslReason("SHA-256 failed");
        return std::nullopt;
    }
    return digest;
}

Verdict VerifyEcdsaP256Sha256(const P256PublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t> derSignature, std::string* error)
{
    // d2i_PUBKEY advances the pointer it is given, so it gets a copy of the data pointer.
    const unsigned char* spki = key.spki.data();
    Pkey publicKey(d2i_PUBKEY(nullptr, &spki, static_cast<long>(key.spki.size())));
    if (!publicKey || !IsP256(publicKey.get())) {
        *error = publicKey ? "not an ECDSA P-256 key" : OpenSslReason("the public key cannot be read");
        return Verdict::Unusable;
    }
    MdCtx context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) != 1) {
        *error = OpenSslReason("cannot start the signature check");
        return Verdict::Unusable;
    }
    // 1: valid; 0: not this key's signature over these bytes; below 0: the
    // signature could not even be read, which is as invalid.
    const int result = EVP_DigestVerify(context.get(), derSignature.data(), derSignature.size(), message.data(),
                                        message.size());
    // A bad or unreadable signature can leave errors queued; clearing them keeps a later
    // OpenSslReason from reporting them.
    ERR_clear_error();
    return result == 1 ? Verdict::Valid : Verdict::Invalid;
}

bool CanSign() { return true; }

std::optional<std::vector<uint8_t>> SignEcdsaP256Sha256(std::string_view privateKeyPem,
                                                        std::span<const uint8_t> message, std::string* error)
{
    Pkey key = ReadPrivateKey(privateKeyPem, error);
    if (!key) return std::nullopt;
    MdCtx context(EVP_MD_CTX_new());
    std::size_t size = 0;
    // The first EVP_DigestSign call, with a null buffer, only asks for the largest signature size.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()) != 1) {
        *error = OpenSslReason("cannot sign");
        return std::nullopt;
    }
    std::vector<uint8_t> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
        *error = OpenSslReason("cannot sign");
        return std::nullopt;
    }
    // DER signatures vary in length, so the vector is shrunk to the size actually written.
    signature.resize(size);
    return signature;
}

std::optional<std::string> PublicKeyPemOf(std::string_view privateKeyPem, std::string* error)
{
    Pkey key = ReadPrivateKey(privateKeyPem, error);
    if (!key) return std::nullopt;
    return PublicPem(key.get(), error);
}

std::optional<KeyPairPem> GenerateEcdsaP256(std::string* error)
{
    Pkey key(EVP_EC_gen(kCurveName));
    if (!key) {
        *error = OpenSslReason("cannot make a P-256 key");
        return std::nullopt;
    }
    Bio out(BIO_new(BIO_s_mem()));
    // Written with no cipher, so the private key PEM is unencrypted, which ReadPrivateKey needs in
    // order to read it back.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        *error = OpenSslReason("cannot write the private key");
        return std::nullopt;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    KeyPairPem pair;
    pair.privateKey.assign(data, static_cast<std::size_t>(size));
    // If the public key cannot be written, no pair is returned at all.
    auto publicKey = PublicPem(key.get(), error);
    if (!publicKey) return std::nullopt;
    pair.publicKey = std::move(*publicKey);
    return pair;
}

}  // namespace kestan::crypto
