#include "os/web/web_crypto.h"

#include <emscripten.h>

#include <algorithm>
#include <optional>

namespace kestan::os {
namespace {


struct KeptDigest {
    std::vector<uint8_t> message;
    std::optional<crypto::Sha256Digest> digest;
    std::string error;  // when WebCrypto could not hash
};

struct KeptVerdict {
    std::vector<uint8_t> message;
    std::vector<uint8_t> spki;
    RawSignature signature{};
    crypto::Verdict verdict = crypto::Verdict::Unusable;
    std::string error;
};

// Answers by the bytes they answer; few (a set's files and its keys), so a
// look-up compares them one by one.
std::vector<KeptDigest> digests;
std::vector<KeptVerdict> verdicts;
std::vector<CryptoQuestion> open;
bool passAnswered = true;

bool Same(const std::vector<uint8_t>& kept, std::span<const uint8_t> bytes)
{
    return kept.size() == bytes.size() && std::equal(kept.begin(), kept.end(), bytes.begin());
}

bool SameQuestion(const CryptoQuestion& question, const CryptoQuestion& other)
{
    return question.kind == other.kind && question.message == other.message && question.spki == other.spki &&
           question.signature == other.signature;
}

void Ask(CryptoQuestion question)
{
    passAnswered = false;
    for (const CryptoQuestion& asked : open) {
        if (SameQuestion(asked, question)) return;
    }
    open.push_back(std::move(question));
}

}  // namespace

void BeginCryptoPass() { passAnswered = true; }

bool CryptoPassAnswered() { return passAnswered; }

const std::vector<CryptoQuestion>& OpenCryptoQuestions() { return open; }

void AnswerSha256(std::size_t question, const crypto::Sha256Digest& digest)
{
    if (question >= open.size() || open[question].kind != CryptoQuestionKind::Sha256) return;
    digests.push_back({open[question].message, digest, {}});
}

void AnswerVerify(std::size_t question, crypto::Verdict verdict, const std::string& error)
{
    if (question >= open.size() || open[question].kind != CryptoQuestionKind::VerifyP256) return;
    const CryptoQuestion& asked = open[question];
    verdicts.push_back({asked.message, asked.spki, asked.signature, verdict, error});
}

void CloseAnsweredQuestions() { open.clear(); }

void AnswerAllUnusable(const std::string& reason)
{
    for (const CryptoQuestion& asked : open) {
        if (asked.kind == CryptoQuestionKind::Sha256) digests.push_back({asked.message, std::nullopt, reason});
        else verdicts.push_back({asked.message, asked.spki, asked.signature, crypto::Verdict::Unusable, reason});
    }
    open.clear();
}

void ForgetCryptoAnswers()
{
    digests.clear();
    verdicts.clear();
    open.clear();
    passAnswered = true;
}

}  // namespace kestan::os

namespace kestan::crypto {

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> bytes, std::string* error)
{
    for (const os::KeptDigest& kept : os::digests) {
        if (!os::Same(kept.message, bytes)) continue;
        if (!kept.digest) *error = kept.error;
        return kept.digest;
    }
    os::CryptoQuestion question;
    question.kind = os::CryptoQuestionKind::Sha256;
    question.message.assign(bytes.begin(), bytes.end());
    os::Ask(std::move(question));
    return Sha256Digest{};  // a stand-in: this pass decides nothing
}

Verdict VerifyEcdsaP256Sha256(const P256PublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t> derSignature, std::string* error)
{
    std::string why;
    const auto raw = RawSignatureFromDer(derSignature, &why);
    // A signature that is not even well-formed is no valid signature.
    if (!raw) return Verdict::Invalid;
    for (const os::KeptVerdict& kept : os::verdicts) {
        if (kept.signature != *raw || kept.spki != key.spki || !os::Same(kept.message, message)) continue;
        if (kept.verdict == Verdict::Unusable) *error = kept.error;
        return kept.verdict;
    }
    os::CryptoQuestion question;
    question.kind = os::CryptoQuestionKind::VerifyP256;
    question.message.assign(message.begin(), message.end());
    question.spki = key.spki;
    question.signature = *raw;
    os::Ask(std::move(question));
    // A stand-in that lets the pass go on to the files, so that their
    // digests are asked for in the same round.
    return Verdict::Valid;
}

}  // namespace kestan::crypto

// ---- for web_crypto.js: the open questions, and their answers ----------------

namespace {

// WebCrypto's answers arrive here before they are handed over.
kestan::crypto::Sha256Digest answerDigest{};
std::string answerError;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int kestan_crypto_open_count()
{
    return static_cast<int>(kestan::os::OpenCryptoQuestions().size());
}

EMSCRIPTEN_KEEPALIVE int kestan_crypto_kind(int question)
{
    return static_cast<int>(kestan::os::OpenCryptoQuestions().at(static_cast<std::size_t>(question)).kind);
}

// Where a question's bytes are: `part` 0 the message, 1 the key, 2 the
// signature; and how many.
EMSCRIPTEN_KEEPALIVE const uint8_t* kestan_crypto_bytes(int question, int part)
{
    const auto& asked = kestan::os::OpenCryptoQuestions().at(static_cast<std::size_t>(question));
    return part == 0 ? asked.message.data() : part == 1 ? asked.spki.data() : asked.signature.data();
}

EMSCRIPTEN_KEEPALIVE int kestan_crypto_size(int question, int part)
{
    const auto& asked = kestan::os::OpenCryptoQuestions().at(static_cast<std::size_t>(question));
    return static_cast<int>(part == 0 ? asked.message.size() : part == 1 ? asked.spki.size() : asked.signature.size());
}

// The 32 bytes into which the JavaScript writes a digest before answering.
EMSCRIPTEN_KEEPALIVE uint8_t* kestan_crypto_digest_buffer() { return answerDigest.data(); }

EMSCRIPTEN_KEEPALIVE void kestan_crypto_answer_sha256(int question)
{
    kestan::os::AnswerSha256(static_cast<std::size_t>(question), answerDigest);
}

// `verdict`: 0 valid, 1 invalid, 2 unusable (with `error`).
EMSCRIPTEN_KEEPALIVE void kestan_crypto_answer_verify(int question, int verdict, const char* error)
{
    using kestan::crypto::Verdict;
    const Verdict said = verdict == 0 ? Verdict::Valid : verdict == 1 ? Verdict::Invalid : Verdict::Unusable;
    kestan::os::AnswerVerify(static_cast<std::size_t>(question), said, error != nullptr ? error : "");
}

// Every question answered: the open ones are closed.
EMSCRIPTEN_KEEPALIVE void kestan_crypto_close_answered() { kestan::os::CloseAnsweredQuestions(); }

EMSCRIPTEN_KEEPALIVE void kestan_crypto_answer_all_unusable(const char* reason)
{
    kestan::os::AnswerAllUnusable(reason != nullptr ? reason : "");
}

}  // extern "C"
