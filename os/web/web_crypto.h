// The data set's SHA-256 and ECDSA P-256 in a browser: WebCrypto
// (crypto.subtle), whose answers are promises, behind dataset/crypto.h,
// whose calls are not.
//
// Why not wait for each promise through ASYNCIFY, as the clock's sleep does:
// a module has one ASYNCIFY wait in flight at a time, and the page's update
// worker always holds it (it sleeps between polls for as long as the page is
// open). A second wait begun from a click - the check of a chosen archive -
// overwrites the worker's saved stack; the worker then resumes into garbage
// ("memory access out of bounds", seen under Node with Emscripten 3.1.6).
// Synchronous calls into the module while the worker sleeps are fine.
//
// So the check runs synchronously, in passes. In a pass every SHA-256 and
// signature check that has an answer from WebCrypto gets it; one that has
// none is kept as an open question and answered with a stand-in (a digest of
// zeros, or a valid signature), so that the pass goes on and asks what the
// rest of the check needs. The page's JavaScript (web_crypto.js) then
// answers the open questions with WebCrypto and runs the next pass. Only a
// pass in which every question had its real answer decides anything; a pass
// with stand-ins is thrown away. Answers are kept by the bytes asked about,
// so a pass can never get the answer to another question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataset/crypto.h"
#include "dataset/key_encoding.h"

namespace kestan::os {

enum class CryptoQuestionKind { Sha256 = 0, VerifyP256 = 1 };

struct CryptoQuestion {
    CryptoQuestionKind kind = CryptoQuestionKind::Sha256;
    std::vector<uint8_t> message;  // hashed, or whose SHA-256 was signed
    std::vector<uint8_t> spki;     // VerifyP256: the key, DER SubjectPublicKeyInfo
    RawSignature signature{};      // VerifyP256: r||s, as WebCrypto takes it
};

// A pass of a check begins: answers kept from earlier passes stay.
void BeginCryptoPass();
// Whether every question of the pass so far had its real answer, so that
// what the pass decided stands.
bool CryptoPassAnswered();

// The questions asked without an answer, in the order first asked.
const std::vector<CryptoQuestion>& OpenCryptoQuestions();
// Answers an open question; the answer is kept for the passes that follow.
void AnswerSha256(std::size_t question, const crypto::Sha256Digest& digest);
void AnswerVerify(std::size_t question, crypto::Verdict verdict, const std::string& error);
// Every open question has been answered: none is open any more.
void CloseAnsweredQuestions();
// WebCrypto cannot be reached (no crypto.subtle: the page is not served over
// HTTPS or from localhost): every open question is answered with this
// reason, and every check then fails with it.
void AnswerAllUnusable(const std::string& reason);

// Drops every kept answer and open question (a check is over; its bytes
// need not be held any longer).
void ForgetCryptoAnswers();

}  // namespace kestan::os
