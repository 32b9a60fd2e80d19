// The signing keys built into a program that has no trusted-keys folder:
// the web page, which cannot read one. The build takes them from a folder
// of PEM public keys (KESTAN_WEB_TRUSTED_KEYS), checks each as the programs
// check their folder's, and embeds their text (tools/dataset,
// kestan_dataset_embed --trusted-keys). The page reads them with the same
// ParseTrustedKey as kestan-cli.
#pragma once

#include <span>

namespace kestan {

struct BuiltInKey {
    const char* name;         // the key file's name, which messages show as its origin
    const char* pem;          // its text, as `openssl pkey -pubout` writes it
    const char* fingerprint;  // SHA-256 of its DER SubjectPublicKeyInfo, hexadecimal, computed by the build
};

// Defined by the generated source of library kestan_web_keys; none when the
// build was given no folder.
std::span<const BuiltInKey> BuiltInTrustedKeys();

}  // namespace kestan
