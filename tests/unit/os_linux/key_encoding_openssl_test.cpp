// Our own readers of the ECDSA encodings (dataset/key_encoding.h), which the
// Windows backend feeds to CNG, checked here against OpenSSL's answers on
// the same bytes: real keys and signatures, every cut and every one-bit
// change of them, and hand-made edge cases (short, leading-zero, negative,
// oversized r and s; non-minimal lengths).
#include "dataset/key_encoding.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

namespace kestan {
namespace {

using Bytes = std::vector<uint8_t>;

// Deleters let every early return, including a failed ASSERT, free the OpenSSL objects.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// Signatures to make until enough of each DER shape has been seen; bounded,
// so that a broken signer cannot loop forever.
constexpr int kMaxSignatures = 40000;
// Each of the three rarer shapes (33-byte r, short r, short s) must turn up this many times.
constexpr int kWantedOfEachShape = 3;
// A P-256 SubjectPublicKeyInfo: 26 fixed bytes (the last of them the BIT
// STRING's count of unused bits), then the 65-byte point.
constexpr std::size_t kUnusedBitsOffset = 25;
// This is the point's first byte, 0x04 for the uncompressed form.
constexpr std::size_t kPointOffsetInSpki = 26;

// EVP_EC_gen returns null on failure, which leaves the Pkey empty.
Pkey NewKey(const char* curve) { return Pkey(EVP_EC_gen(curve)); }

// With a null output pointer, i2d_PUBKEY allocates the buffer itself; a negative size gives empty
// bytes.
Bytes SpkiOf(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    Bytes bytes(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied before the BIO is
// freed.
std::string PemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// The first EVP_DigestSign call, given no buffer, reports the largest size; the second writes the
// signature and sets its true length, which varies with the lengths of r and s.
Bytes Sign(EVP_PKEY* key, const Bytes& message)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context, nullptr, &size, message.data(), message.size());
    Bytes signature(size);
    EVP_DigestSign(context, signature.data(), &size, message.data(), message.size());
    signature.resize(size);
    EVP_MD_CTX_free(context);
    return signature;
}

// OpenSSL's reading of a P-256 SubjectPublicKeyInfo: its uncompressed
// point, or nothing when OpenSSL refuses the bytes or they are no P-256 key.
std::optional<crypto::P256Point> OpenSslPoint(const Bytes& spki)
{
    const unsigned char* at = spki.data();
    // d2i_PUBKEY advances `at` past what it consumed; requiring `at` to reach the end refuses
    // trailing bytes.
    Pkey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(spki.size())));
    // Clearing the error queue keeps one refusal's errors from showing up in later OpenSSL calls.
    ERR_clear_error();
    if (!key || at != spki.data() + spki.size() || !EVP_PKEY_is_a(key.get(), "EC")) return std::nullopt;
    char group[32] = {};
    std::size_t length = 0;
    // OpenSSL names P-256 "prime256v1".
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
        std::string(group) != "prime256v1") {
        return std::nullopt;
    }
    crypto::P256Point point{};
    std::size_t size = 0;
    // A point of any length other than 65 bytes, such as a 33-byte compressed one, is refused.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &size) != 1 ||
        size != point.size()) {
        return std::nullopt;
    }
    return point;
}

// OpenSSL's reading of a DER signature as ECDSA_verify takes it: decoded,
// every byte used, and re-encoded to exactly the same bytes; r and s then
// in 1 .. 2^256 - 1. The r||s it gives, or nothing.
std::optional<RawSignature> OpenSslRaw(const Bytes& der)
{
    const unsigned char* at = der.data();
    Sig sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size())));
    ERR_clear_error();
    // Bytes left after the signature are refused.
    if (!sig || at != der.data() + der.size()) return std::nullopt;
    unsigned char* again = nullptr;
    const int size = i2d_ECDSA_SIG(sig.get(), &again);
    // Comparing the re-encoding to the input catches forms that d2i decodes but DER forbids, such
    // as a long-form length or a needless leading zero.
    const bool same = size == static_cast<int>(der.size()) && std::equal(der.begin(), der.end(), again);
    OPENSSL_free(again);
    if (!same) return std::nullopt;
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    for (const BIGNUM* half : {r, s}) {
        // More than 256 bits means the value cannot fit in 32 bytes; a 33-byte run of 0x11 has 261
        // bits.
        if (BN_is_zero(half) || BN_is_negative(half) || BN_num_bits(half) > 256) return std::nullopt;
    }
    RawSignature raw{};
    // Each half is left-padded to 32 bytes: r = 1 becomes 31 zero bytes followed by 0x01.
    BN_bn2binpad(r, raw.data(), 32);
    BN_bn2binpad(s, raw.data() + 32, 32);
    return raw;
}

// Whether OpenSSL verifies `raw` under `point` - the two inputs CNG gets -
// by rebuilding the key from the point and the DER signature from r and s.
bool OpenSslVerifiesRaw(const crypto::P256Point& point, const RawSignature& raw, const Bytes& message)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The key is rebuilt from just the group name and the point; a point that OpenSSL cannot
    // import leaves `key` null and the answer false.
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* built = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &built, EVP_PKEY_PUBLIC_KEY, params);
    Pkey key(built);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    if (!key) return false;

    Sig sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership of the two new BIGNUMs, so they are freed with the signature.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int size = i2d_ECDSA_SIG(sig.get(), &der);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, key.get());
    // EVP_DigestVerify returns 1 on a match, 0 on a mismatch and a negative number on error; only
    // 1 counts as verified.
    const int result = EVP_DigestVerify(verify, der, static_cast<std::size_t>(size), message.data(), message.size());
    EVP_MD_CTX_free(verify);
    OPENSSL_free(der);
    ERR_clear_error();
    return result == 1;
}

// Our reader and OpenSSL must agree on whether to accept the bytes; when both accept, the r||s
// values must match, and when ours refuses it must give a reason. The ASSERT returns from this
// helper only, so the calling test goes on to its next case.
void ExpectSameAnswer(const Bytes& der, const std::string& what)
{
    std::string error;
    const auto ours = RawSignatureFromDer(der, &error);
    const auto theirs = OpenSslRaw(der);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << what << ": ours says '" << error << "'";
    if (ours) {
        EXPECT_EQ(*ours, *theirs) << what;
    } else {
        EXPECT_FALSE(error.empty()) << what;
    }
}

TEST(KeyEncodingAgainstOpenSsl, ThePointOfEveryKeyIsOpenSslsPoint)
{
    // Twenty fresh keys, each also read through the PEM path, which must yield the same SPKI bytes
    // and the same point.
    for (int i = 0; i < 20; ++i) {
        Pkey key = NewKey("prime256v1");
        const Bytes spki = SpkiOf(key.get());
        std::string error;
        const auto ours = P256PointFromSpki(spki, &error);
        ASSERT_TRUE(ours.has_value()) << error;
        EXPECT_EQ(*ours, *OpenSslPoint(spki));

        const auto parsed = ParsePublicKeyPem(PemOf(key.get()), &error);
        ASSERT_TRUE(parsed.has_value()) << error;
        EXPECT_EQ(parsed->spki, spki);
        EXPECT_EQ(parsed->point, *ours);
    }
}

TEST(KeyEncodingAgainstOpenSsl, EveryCutAndOneBitChangeOfAKeyIsReadAsOpenSslReadsIt)
{
    Pkey key = NewKey("prime256v1");
    const Bytes spki = SpkiOf(key.get());
    std::vector<std::pair<Bytes, std::string>> cases;
    // Every proper prefix, from empty up to one byte short.
    for (std::size_t size = 0; size < spki.size(); ++size) {
        cases.emplace_back(Bytes(spki.begin(), spki.begin() + static_cast<std::ptrdiff_t>(size)),
                           "cut to " + std::to_string(size));
    }
    for (std::size_t bit = 0; bit < 8 * spki.size(); ++bit) {
        Bytes changed = spki;
        // Case "bit b" flips bit b % 8 of byte b / 8; for example, bit 203 flips bit 3 of byte 25,
        // the unused-bits count.
        changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        cases.emplace_back(changed, "bit " + std::to_string(bit));
    }
    Bytes longer = spki;
    longer.push_back(0);
    cases.emplace_back(longer, "a byte after it");

    int refusedByBoth = 0;
    for (const auto& [bytes, what] : cases) {
        std::string error;
        const auto ours = P256PointFromSpki(bytes, &error);
        const auto theirs = OpenSslPoint(bytes);
        // Four outcomes follow: only OpenSSL accepts, both accept, only ours accepts, or both
        // refuse. Each disagreement must be one of the known, deliberate ones.
        if (theirs && !ours) {
            // Stricter than OpenSSL in two places: the BIT STRING's count of
            // unused bits must be 0, as a point is whole bytes; and the point
            // must be in the uncompressed form, not the hybrid one (0x06 or
            // 0x07 first), which CNG does not take either.
            const bool unusedBits = bytes[kUnusedBitsOffset] != spki[kUnusedBitsOffset];
            const bool hybrid = bytes[kPointOffsetInSpki] == 0x06 || bytes[kPointOffsetInSpki] == 0x07;
            EXPECT_TRUE(bytes.size() == spki.size() && (unusedBits || hybrid))
                << what << ": refused (" << error << "), but OpenSSL reads it";
        } else if (theirs) {
            EXPECT_EQ(*ours, *theirs) << what;
        } else if (ours) {
            // The one thing our reader leaves to the verifier: whether the
            // point is on the curve. CNG's import refuses such a point too.
            bool inPoint = false;
            // Only ours accepting is allowed only when some byte of the point itself has changed.
            for (std::size_t i = kPointOffsetInSpki; i < spki.size(); ++i) inPoint |= bytes[i] != spki[i];
            EXPECT_TRUE(inPoint && bytes.size() == spki.size()) << what << ": accepted, but OpenSSL refuses it";
        } else {
            ++refusedByBoth;
        }
    }
    // This makes sure the mutations really reached the refusal paths, rather than both readers
    // simply accepting everything.
    EXPECT_GT(refusedByBoth, 100);
}

TEST(KeyEncodingAgainstOpenSsl, KeysThatAreNotUncompressedP256AreRefusedWithTheReason)
{
    struct Case {
        const char* what;
        Pkey key;
        const char* reason;
    };
    Pkey compressed = NewKey("prime256v1");
    // Setting the conversion format to compressed makes the exported PEM carry a 33-byte point.
    EVP_PKEY_set_utf8_string_param(compressed.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED);
    Case cases[] = {
        {"P-384", NewKey("secp384r1"), "another curve"},
        {"RSA", Pkey(EVP_RSA_gen(2048)), "an RSA key"},
        {"Ed25519", Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")), "an Ed25519 key"},
        {"compressed P-256", std::move(compressed), "compressed"},
    };
    for (auto& c : cases) {
        // RSA or Ed25519 key generation can fail and return null, so each key is checked first.
        ASSERT_TRUE(c.key) << c.what;
        std::string error;
        EXPECT_FALSE(ParsePublicKeyPem(PemOf(c.key.get()), &error).has_value()) << c.what;
        // The error text must contain the case's reason as a substring.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(KeyEncodingAgainstOpenSsl, EverySignatureShapeConvertsAsOpenSslReadsItAndVerifiesAsRaw)
{
    Pkey key = NewKey("prime256v1");
    std::string error;
    const auto point = P256PointFromSpki(SpkiOf(key.get()), &error);
    ASSERT_TRUE(point.has_value()) << error;
    // DER integer lengths: 33 (high bit set, a leading zero added), 32, and
    // shorter (a leading zero byte of the value dropped).
    int longR = 0, shortR = 0, shortS = 0, made = 0;
    // The loop runs until all three shapes have been seen often enough, or until kMaxSignatures is
    // reached.
    while ((longR < kWantedOfEachShape || shortR < kWantedOfEachShape || shortS < kWantedOfEachShape) &&
           made < kMaxSignatures) {
        // The message takes the low two bytes of the counter, so the messages differ: made = 300
        // gives {0x2C, 0x01, 0x4B}.
        const Bytes message{static_cast<uint8_t>(made), static_cast<uint8_t>(made >> 8), 0x4B};
        const Bytes der = Sign(key.get(), message);
        ++made;
        // A P-256 signature fits the short-form outer length, so the layout is 30 len 02 rlen r...
        // 02 slen s; with rLength = 33, s's length is at der[38].
        const std::size_t rLength = der[3];
        const std::size_t sLength = der[4 + rLength + 1];
        const bool interesting = rLength != 32 || sLength < 32;
        longR += rLength == 33;
        shortR += rLength < 32;
        shortS += sLength < 32;
        // After the first 100 signatures, only the unusual shapes are checked further.
        if (!interesting && made > 100) continue;  // the common shape is checked 100 times
        ExpectSameAnswer(der, "signature " + std::to_string(made));
        const auto raw = RawSignatureFromDer(der, &error);
        ASSERT_TRUE(raw.has_value()) << error;
        EXPECT_TRUE(OpenSslVerifiesRaw(*point, *raw, message)) << "signature " << made;
        Bytes other = message;
        // Flipping one bit of the message must make the same r||s fail.
        other[2] ^= 1;
        EXPECT_FALSE(OpenSslVerifiesRaw(*point, *raw, other)) << "signature " << made;
    }
    EXPECT_GE(longR, kWantedOfEachShape);
    EXPECT_GE(shortR, kWantedOfEachShape) << "in " << made << " signatures";
    EXPECT_GE(shortS, kWantedOfEachShape) << "in " << made << " signatures";
}

TEST(KeyEncodingAgainstOpenSsl, EveryCutAndOneBitChangeOfASignatureIsReadAsOpenSslReadsIt)
{
    Pkey key = NewKey("prime256v1");
    // A single signature, then every prefix of it and every one-bit change of it.
    const Bytes der = Sign(key.get(), Bytes{1, 2, 3});
    for (std::size_t size = 0; size < der.size(); ++size) {
        ExpectSameAnswer(Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size)),
                         "cut to " + std::to_string(size));
    }
    for (std::size_t bit = 0; bit < 8 * der.size(); ++bit) {
        Bytes changed = der;
        changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ExpectSameAnswer(changed, "bit " + std::to_string(bit));
    }
}

// The length is written in short form only, so callers keep values under 128 bytes.
Bytes Integer(Bytes value)
{
    Bytes tlv{0x02, static_cast<uint8_t>(value.size())};
    tlv.insert(tlv.end(), value.begin(), value.end());
    return tlv;
}

// Two one-byte integers give 30 06 02 01 01 02 01 01; content of 128 bytes or more gets 0x81
// before its length.
Bytes Sequence(std::initializer_list<Bytes> parts)
{
    Bytes content;
    for (const auto& part : parts) content.insert(content.end(), part.begin(), part.end());
    Bytes tlv{0x30};
    if (content.size() >= 0x80) tlv.push_back(0x81);
    tlv.push_back(static_cast<uint8_t>(content.size()));
    tlv.insert(tlv.end(), content.begin(), content.end());
    return tlv;
}

TEST(KeyEncodingAgainstOpenSsl, HandMadeSignatureEdgesAreReadAsOpenSslReadsThem)
{
    const Bytes one{0x01};
    // Without a leading zero, a first byte of 0xFF makes a DER INTEGER negative.
    const Bytes high(32, 0xFF);
    Bytes highPadded{0x00};
    highPadded.insert(highPadded.end(), high.begin(), high.end());
    Bytes needlessZero{0x00, 0x7F};
    Bytes tooLong(33, 0x11);
    Bytes paddedTooLong{0x00};
    // A zero followed by 33 bytes of 0xFF: correctly padded, but too large for 256 bits.
    paddedTooLong.insert(paddedTooLong.end(), 33, 0xFF);
    Bytes lowPadded(32, 0x00);
    lowPadded.push_back(0x01);  // 33 bytes, 31 needless zeros
    Bytes shortForm = Sequence({Integer(one), Integer(one)});
    Bytes longLength = shortForm;
    longLength.insert(longLength.begin() + 1, 0x81);  // 0x81 0x06: long form for a short length
    // 0x80 is the indefinite length, closed by the two zero bytes; DER forbids this form.
    Bytes indefinite{0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00};

    struct Case {
        const char* what;
        Bytes der;
        bool accepted;
    };
    const Case cases[] = {
        {"r = s = 1", shortForm, true},
        {"32-byte r with its high bit set, padded", Sequence({Integer(highPadded), Integer(one)}), true},
        {"32-byte r with its high bit set, unpadded (negative)", Sequence({Integer(high), Integer(one)}), false},
        {"r with a needless leading zero", Sequence({Integer(needlessZero), Integer(one)}), false},
        {"s with a run of needless zeros", Sequence({Integer(one), Integer(lowPadded)}), false},
        {"33-byte r", Sequence({Integer(tooLong), Integer(one)}), false},
        {"34-byte padded s", Sequence({Integer(one), Integer(paddedTooLong)}), false},
        {"r = 0", Sequence({Integer({0x00}), Integer(one)}), false},
        {"empty r", Sequence({Integer({}), Integer(one)}), false},
        {"s missing", Sequence({Integer(one)}), false},
        {"a third integer", Sequence({Integer(one), Integer(one), Integer(one)}), false},
        {"long-form length for a short value", longLength, false},
        {"indefinite length", indefinite, false},
        {"a SET, not a SEQUENCE", [&] { Bytes b = shortForm; b[0] = 0x31; return b; }(), false},
        {"an OCTET STRING for r", [&] { Bytes b = shortForm; b[2] = 0x04; return b; }(), false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        std::string error;
        // Each case is checked twice: against its expected verdict, and for agreement with
        // OpenSSL.
        EXPECT_EQ(RawSignatureFromDer(c.der, &error).has_value(), c.accepted) << c.what << ": " << error;
        ExpectSameAnswer(c.der, c.what);
    }
}

TEST(KeyEncodingAgainstOpenSsl, TheFingerprintIsTheSha256OfTheDerKey)
{
    Pkey key = NewKey("prime256v1");
    const Bytes spki = SpkiOf(key.get());
    unsigned char digest[32];
    unsigned int size = 0;
    // OpenSSL hashes the DER SubjectPublicKeyInfo directly, as the reference value.
    EVP_Digest(spki.data(), spki.size(), digest, &size, EVP_sha256(), nullptr);
    std::string error;
    const auto parsed = ParsePublicKeyPem(PemOf(key.get()), &error);
    ASSERT_TRUE(parsed.has_value()) << error;
    // The fingerprint must be the digest written out by HexText.
    EXPECT_EQ(KeyFingerprint(*parsed, &error), HexText(std::span<const uint8_t>(digest, size)));
}

}  // namespace
}  // namespace kestan
