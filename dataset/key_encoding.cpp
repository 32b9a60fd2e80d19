/*
 * Parses the text and DER encodings around a P-256 public key and an ECDSA signature with a small
 * hand-written reader. ReadTlv peels one element off the front of a byte span, and Expect adds a
 * tag check and a labelled message. The public readers walk nested contents by narrowing spans
 * over the caller's bytes, so nothing is copied until a result is built. PEM text goes through
 * FindLine and DecodeBase64 to give DER bytes, which P256PointFromSpki or RawSignatureFromDer then
 * take apart. Each step reports failure by returning false or nothing, with a short reason in the
 * error string.
 */
#include "dataset/key_encoding.h"

#include <algorithm>
#include <cstddef>

namespace kestan {
namespace {

using Bytes = std::span<const uint8_t>;

// ASN.1 tags of the universal class that these structures use.
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagObjectId = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kLongLengthFlag = 0x80;
constexpr uint8_t kHighTagNumber = 0x1F;
constexpr std::size_t kMaxLengthOctets = 4;  // nothing here comes near 4 GiB

// The object identifiers, as their DER contents.
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};        // 1.2.840.10045.2.1
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};   // 1.2.840.10045.3.1.7
constexpr uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kOidEd25519[] = {0x2B, 0x65, 0x70};

constexpr uint8_t kUncompressedPoint = 0x04;
constexpr uint8_t kCompressedEven = 0x02;
constexpr uint8_t kCompressedOdd = 0x03;
constexpr std::size_t kCompressedPointSize = 1 + crypto::kP256FieldSize;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kPemDashes = "-----";

// One element as ReadTlv found it. content is a view into the input bytes and is valid only while
// those bytes live.
struct Tlv {
    uint8_t tag = 0;
    Bytes content;
};

// Reads one DER element from the front of `in` and moves `in` past it.
bool ReadTlv(Bytes* in, Tlv* tlv, std::string* error)
{
    if (in->size() < 2) {
        *error = "cut short";
        return false;
    }
    const uint8_t tag = (*in)[0];
    // When the low five tag bits are all set, the tag number continues in later octets, a form
    // none of these structures use.
    if ((tag & kHighTagNumber) == kHighTagNumber) {
        *error = "a tag of the high-number form";
        return false;
    }
    std::size_t length = (*in)[1];
    std::size_t header = 2;
    if (length & kLongLengthFlag) {
        // Example: for 30 81 90 the length octet 0x81 says one length octet follows. Its value
        // 0x90 = 144 gives a header of 3 bytes.
        const std::size_t octets = length & ~std::size_t{kLongLengthFlag};
        if (octets == 0) {
            *error = "an indefinite length, which DER does not allow";
            return false;
        }
        if (octets > kMaxLengthOctets || in->size() < 2 + octets) {
            *error = "cut short";
            return false;
        }
        if ((*in)[2] == 0) {
            *error = "a length with leading zero octets, which DER does not allow";
            return false;
        }
        length = 0;
        // At most four octets are shifted in, so the length fits in size_t.
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | (*in)[2 + i];
        // Example: 81 05 is refused, because 5 fits the short form 05.
        if (length < kLongLengthFlag) {
            *error = "a long-form length for a short value, which DER does not allow";
            return false;
        }
        header += octets;
    }
    // The checks above keep header at or below the input's size, so this subtraction cannot wrap.
    if (in->size() - header < length) {
        *error = "cut short";
        return false;
    }
    tlv->tag = tag;
    tlv->content = in->subspan(header, length);
    *in = in->subspan(header + length);
    return true;
}

// ReadTlv's own reason is prefixed with `what`. A well-formed element with another tag leaves tlv
// filled, and P256PointFromSpki relies on that to see which tag it met.
bool Expect(Bytes* in, uint8_t tag, const char* what, Tlv* tlv, std::string* error)
{
    std::string why;
    if (!ReadTlv(in, tlv, &why)) {
        *error = std::string(what) + ": " + why;
        return false;
    }
    if (tlv->tag != tag) {
        *error = std::string(what) + " missing";
        return false;
    }
    return true;
}

// Equal only when both the lengths and every byte match.
bool Same(Bytes a, std::span<const uint8_t> b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::string AlgorithmName(Bytes oid)
{
    if (Same(oid, kOidRsaEncryption)) return "an RSA key";
    if (Same(oid, kOidEd25519)) return "an Ed25519 key";
    return "a key of another algorithm";
}

// One INTEGER of a signature, positive and minimal, left-padded into `out`.
bool ReadSignatureHalf(Bytes* in, const char* name, uint8_t* out, std::string* error)
{
    Tlv tlv;
    if (!Expect(in, kTagInteger, name, &tlv, error)) return false;
    Bytes value = tlv.content;
    if (value.empty()) {
        *error = std::string(name) + " has no content octets";
        return false;
    }
    // DER integers are two's complement, so a set top bit in the first octet means a negative
    // value.
    if (value[0] & 0x80) {
        *error = std::string(name) + " is negative";
        return false;
    }
    // A leading zero octet is allowed only to keep a value with its top bit set positive. For
    // example, 33 octets 00 8F ... become 32 octets 8F .... A lone 00 skips this branch and is
    // refused as zero below.
    if (value[0] == 0 && value.size() > 1) {
        if (!(value[1] & 0x80)) {
            *error = std::string(name) + " has a needless leading zero, which DER does not allow";
            return false;
        }
        value = value.subspan(1);
    }
    if (value.size() > crypto::kP256FieldSize) {
        *error = std::string(name) + " is longer than 32 bytes";
        return false;
    }
    if (std::all_of(value.begin(), value.end(), [](uint8_t b) { return b == 0; })) {
        *error = std::string(name) + " is zero";
        return false;
    }
    std::fill(out, out + crypto::kP256FieldSize, uint8_t{0});
    // Example: a 31-octet r is copied behind one zero byte, filling out[1] to out[31].
    std::copy(value.begin(), value.end(), out + (crypto::kP256FieldSize - value.size()));
    return true;
}

// The standard base64 alphabet: A-Z map to 0-25, a-z to 26-51, digits to 52-61, '+' to 62 and '/'
// to 63. Any other character gives -1.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text, std::string* error)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (IsSpace(c)) continue;
        // '=' is only counted here. Any alphabet character after it is refused just below, and the
        // padding count is judged after the loop.
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding > 0) {
            *error = value < 0 ? "a character that is not base64" : "base64 after its padding";
            return std::nullopt;
        }
        // Each character adds six bits. After four characters, the 24 accumulated bits go out as
        // three bytes and are cleared.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A trailing group of 2 or 3 characters needs enough '=' to make 4, so three characters
    // without '=' are refused. One leftover character never encodes a byte, and padding with no
    // partial group is refused too.
    if (count == 1 || (count > 0 && count + padding != 4) || (count == 0 && padding > 0)) {
        *error = "base64 of a wrong length";
        return std::nullopt;
    }
    // Two characters hold 12 bits, whose top 8 are one byte. Three hold 18 bits, which give two
    // bytes at shifts 10 and 2. The casts drop the leftover low bits.
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// Where the line that is exactly `line` (ignoring a CR before the LF) starts,
// from `from` on; npos when there is none.
std::size_t FindLine(std::string_view text, std::string_view line, std::size_t from)
{
    // Every occurrence is tested, not just the first, so a match inside a longer line does not
    // hide a real one further on.
    for (std::size_t at = text.find(line, from); at != std::string_view::npos; at = text.find(line, at + 1)) {
        const bool starts = at == 0 || text[at - 1] == '\n';
        std::size_t end = at + line.size();
        // One CR before the LF is allowed, so files with CR LF line ends still match.
        if (end < text.size() && text[end] == '\r') ++end;
        const bool ends = end == text.size() || text[end] == '\n';
        if (starts && ends) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string HexText(std::span<const uint8_t> bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        // High nibble first, so 0xA5 gives "a5".
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0F]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> PemBody(std::string_view text, std::string_view label, std::string* error)
{
    const std::string begin = std::string(kPemDashes) + "BEGIN " + std::string(label) + std::string(kPemDashes);
    const std::string end = std::string(kPemDashes) + "END " + std::string(label) + std::string(kPemDashes);
    const std::size_t first = FindLine(text, begin, 0);
    if (first == std::string_view::npos) {
        *error = "no '" + begin + "' line";
        return std::nullopt;
    }
    // This is the position of the LF that ends the BEGIN line, and the END search starts there. A
    // BEGIN line at the very end of the text, with no LF, leaves nothing to search and is reported
    // as a missing END line.
    const std::size_t bodyStart = text.find('\n', first);
    const std::size_t last = bodyStart == std::string_view::npos ? bodyStart : FindLine(text, end, bodyStart);
    if (last == std::string_view::npos) {
        *error = "no '" + end + "' line after its '" + begin + "' line";
        return std::nullopt;
    }
    std::string why;
    // The slice runs from that LF up to the END line's first dash. The LFs and CRs inside it are
    // blanks that DecodeBase64 skips.
    auto body = DecodeBase64(text.substr(bodyStart, last - bodyStart), &why);
    if (!body) {
        *error = "the text between '" + begin + "' and '" + end + "' holds " + why;
        return std::nullopt;
    }
    return body;
}

std::optional<crypto::P256Point> P256PointFromSpki(std::span<const uint8_t> spki, std::string* error)
{
    Bytes in = spki;
    Tlv outer, algorithm, oid, parameters, bits;
    // The whole input must be one SEQUENCE with nothing after it.
    if (!Expect(&in, kTagSequence, "the SubjectPublicKeyInfo", &outer, error)) return std::nullopt;
    if (!in.empty()) {
        *error = "bytes after the SubjectPublicKeyInfo";
        return std::nullopt;
    }
    Bytes inner = outer.content;
    if (!Expect(&inner, kTagSequence, "the key's algorithm", &algorithm, error)) return std::nullopt;
    Bytes algorithmFields = algorithm.content;
    if (!Expect(&algorithmFields, kTagObjectId, "the key's algorithm identifier", &oid, error)) return std::nullopt;
    if (!Same(oid.content, kOidEcPublicKey)) {
        *error = AlgorithmName(oid.content) + ", not an elliptic-curve key on P-256";
        return std::nullopt;
    }
    // If the element is well formed but is not an OBJECT IDENTIFIER, Expect leaves its tag in
    // parameters, and a SEQUENCE there means explicit curve parameters. If the element cannot be
    // read at all, parameters keeps its zero tag and Expect's message stands.
    if (!Expect(&algorithmFields, kTagObjectId, "the key's named curve", &parameters, error)) {
        if (parameters.tag == kTagSequence) *error = "explicit curve parameters, not the named curve P-256";
        return std::nullopt;
    }
    if (!Same(parameters.content, kOidPrime256v1)) {
        *error = "an elliptic-curve key on another curve, not P-256 (prime256v1)";
        return std::nullopt;
    }
    if (!algorithmFields.empty()) {
        *error = "bytes after the key's named curve";
        return std::nullopt;
    }
    if (!Expect(&inner, kTagBitString, "the key's point", &bits, error)) return std::nullopt;
    if (!inner.empty()) {
        *error = "bytes after the key's point";
        return std::nullopt;
    }
    // A BIT STRING's first content octet counts the unused bits in its last byte. Only zero gives
    // a byte-aligned point.
    if (bits.content.empty() || bits.content[0] != 0) {
        *error = "the key's point is not a whole number of bytes";
        return std::nullopt;
    }
    const Bytes point = bits.content.subspan(1);
    // A compressed point is recognised separately only so that it gets a more helpful message than
    // the general refusal below.
    if (point.size() == kCompressedPointSize && (point[0] == kCompressedEven || point[0] == kCompressedOdd)) {
        *error = "a compressed point; write the key uncompressed, as openssl pkey -pubout does by default";
        return std::nullopt;
    }
    if (point.size() != crypto::kP256PointSize || point[0] != kUncompressedPoint) {
        *error = "the key's point is not an uncompressed P-256 point (65 bytes, 0x04 first)";
        return std::nullopt;
    }
    crypto::P256Point out{};
    std::copy(point.begin(), point.end(), out.begin());
    return out;
}

std::optional<crypto::P256PublicKey> ParsePublicKeyPem(std::string_view text, std::string* error)
{
    // Any text containing a label that ends in PRIVATE KEY is refused before parsing, wherever
    // that label appears.
    if (text.find("PRIVATE KEY" + std::string(kPemDashes)) != std::string_view::npos) {
        *error = "holds a private key; a trusted key is the public key alone (openssl pkey -in KEY -pubout)";
        return std::nullopt;
    }
    // A certificate is refused only when no PUBLIC KEY block sits beside it. When such a block
    // exists, it is read instead.
    if (text.find("BEGIN CERTIFICATE" + std::string(kPemDashes)) != std::string_view::npos &&
        FindLine(text, std::string(kPemDashes) + "BEGIN PUBLIC KEY" + std::string(kPemDashes), 0) ==
            std::string_view::npos) {
        *error = "holds a certificate; give its public key (openssl x509 -in CERT -pubkey -noout)";
        return std::nullopt;
    }
    std::string why;
    auto spki = PemBody(text, kPemPublicKeyLabel, &why);
    if (!spki) {
        *error = "not a PEM public key: " + why;
        return std::nullopt;
    }
    auto point = P256PointFromSpki(*spki, &why);
    if (!point) {
        *error = "not a P-256 public key: " + why;
        return std::nullopt;
    }
    // The DER bytes are kept alongside the point, so KeyFingerprint hashes exactly what the file
    // held.
    return crypto::P256PublicKey{std::move(*spki), *point};
}

std::optional<RawSignature> RawSignatureFromDer(std::span<const uint8_t> der, std::string* error)
{
    Bytes in = der;
    Tlv sequence;
    if (!Expect(&in, kTagSequence, "the signature's SEQUENCE", &sequence, error)) return std::nullopt;
    if (!in.empty()) {
        *error = "bytes after the signature";
        return std::nullopt;
    }
    RawSignature raw{};
    Bytes halves = sequence.content;
    // r fills the first 32 bytes of raw and s the last 32. Both must be present, in that order.
    if (!ReadSignatureHalf(&halves, "r", raw.data(), error)) return std::nullopt;
    if (!ReadSignatureHalf(&halves, "s", raw.data() + crypto::kP256FieldSize, error)) return std::nullopt;
    if (!halves.empty()) {
        *error = "bytes after s inside the signature";
        return std::nullopt;
    }
    return raw;
}

std::optional<std::string> KeyFingerprint(const crypto::P256PublicKey& key, std::string* error)
{
    // A failure of crypto::Sha256 is passed on as nothing, with its message left in error.
    const auto digest = crypto::Sha256(key.spki, error);
    if (!digest) return std::nullopt;
    return HexText(*digest);
}

}  // namespace kestan
