// The digests the forwarder needs, from libcrypto: SHA-256 to recognise the
// journal line it last confirmed, SHA-1 for name-based UUIDs.
#pragma once

#include <string>
#include <string_view>

#include "records/record_id.h"

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace kestan::records {

// SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// SHA-256 of bytes that come in parts (a journal line read chunk by chunk).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Add(std::string_view bytes);
    // The digest of everything added since the last call, in hexadecimal;
    // then starts again.
    std::string FinishHex();

private:
    ::evp_md_ctx_st* context_;
};

// The first 16 bytes of SHA-1(namespace, name), not yet stamped with a
// version (RFC 9562, version 5).
UuidBytes NameUuidBytes(const UuidBytes& space, std::string_view name);

}  // namespace kestan::records
