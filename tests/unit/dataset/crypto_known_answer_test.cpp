// The system's SHA-256 and ECDSA P-256 behind the data set's checks, on
// known answers: the standard SHA-256 test vectors, and signatures that
// openssl made once with the key below, in each DER shape (r and s of 32
// bytes, r with a leading zero added, r or s one byte short). The same test
// runs on Linux (OpenSSL) and under Windows (CNG), where the signature also
// goes through our own DER and key readers.
#include "dataset/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/key_encoding.h"

namespace kestan {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

std::string Sha256Hex(const Bytes& bytes)
{
    std::string error;
    const auto digest = crypto::Sha256(bytes, &error);
    EXPECT_TRUE(digest.has_value()) << error;
    return digest ? HexText(*digest) : error;
}

TEST(CryptoKnownAnswer, Sha256OfTheStandardVectors)
{
    struct Case {
        Bytes input;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

constexpr const char* kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+0qnqJKa3jwP1EFCqZ6CHp8MH9Mz\n"
    "04phm40MEz4IDbx0tx4QRG88eTJp0gKBB1XVCKOgMdnrzyyAtjxs2sCuRg==\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kFingerprint = "c0975676ea374957606a5b880a28e571538d55ebaaab98d0a92ef48c2f3f86e7";
constexpr const char* kMessage = "KESTAN known answer\n";

struct Signature {
    const char* shape;
    const char* der;
};
// openssl dgst -sha256 -sign KEY, over kMessage, kept until each shape came.
constexpr Signature kSignatures[] = {
    {"r and s of 32 bytes",
     "30450220054319a0566d3b9b3129115f07524749e4f05231acdc2360d9661654727658ba022100f0b9b4a227e51924555f80ec0144d0"
     "70a46a890326d132ee412332b6b7664fd7"},
    {"r with a leading zero added",
     "3046022100de865a472bd02f3bfbbf330468b20e5520344caf744e774a504a2da111e9a043022100a748798f4609894247a2ed7b1462"
     "47305d2060339a26948c853d729ce701981e"},
    {"s one byte short",
     "304302207a3f5a348e00955c7b7963b3fe2a16857f70c0bd94b86286ef974557e988cc82021f3def375eb383fb5492bd1ab74a2f6877"
     "cccbdea8b7cc942c7d138dbe1c8b7f"},
    {"r one byte short",
     "3044021f7bf3557ad8165110ebc570f103da6452a770d4ffa19107c0980840644a057102210099d0de95f0a3dad4ab6a4848b570584e"
     "90d522508dc6bbdf4e056abe5d6483ed"},
};

crypto::P256PublicKey Key()
{
    std::string error;
    const auto key = ParsePublicKeyPem(kPublicKey, &error);
    EXPECT_TRUE(key.has_value()) << error;
    return key.value_or(crypto::P256PublicKey{});
}

crypto::Verdict Verify(const Bytes& message, const Bytes& signature)
{
    std::string error;
    const crypto::Verdict verdict = crypto::VerifyEcdsaP256Sha256(Key(), message, signature, &error);
    EXPECT_NE(verdict, crypto::Verdict::Unusable) << error;
    return verdict;
}

TEST(CryptoKnownAnswer, TheKeysFingerprintIsTheSha256OfItsDerForm)
{
    std::string error;
    EXPECT_EQ(KeyFingerprint(Key(), &error), kFingerprint) << error;
}

TEST(CryptoKnownAnswer, EverySignatureShapeVerifies)
{
    for (const auto& signature : kSignatures) {
        EXPECT_EQ(Verify(Text(kMessage), FromHex(signature.der)), crypto::Verdict::Valid) << signature.shape;
    }
}

TEST(CryptoKnownAnswer, AChangedMessageOrSignatureDoesNotVerify)
{
    for (const auto& signature : kSignatures) {
        const Bytes der = FromHex(signature.der);
        Bytes message = Text(kMessage);
        message[0] ^= 0x01;
        EXPECT_EQ(Verify(message, der), crypto::Verdict::Invalid) << signature.shape << ", message changed";

        // The last byte of r and of s, each changed by one bit.
        const std::size_t rEnd = 4 + der[3];
        for (const std::size_t at : {rEnd - 1, der.size() - 1}) {
            Bytes changed = der;
            changed[at] ^= 0x01;
            EXPECT_EQ(Verify(Text(kMessage), changed), crypto::Verdict::Invalid) << signature.shape << ", byte " << at;
        }
        // Cut short: not even a signature.
        EXPECT_EQ(Verify(Text(kMessage), Bytes(der.begin(), der.end() - 1)), crypto::Verdict::Invalid)
            << signature.shape << ", cut";
    }
    EXPECT_EQ(Verify(Text(kMessage), {}), crypto::Verdict::Invalid) << "no signature at all";
}

}  // namespace
}  // namespace kestan
