// One request and its answer: drain, send, await the echo (unless the line is
// known not to echo), then collect bytes until a response with the request's
// frame key passes the acceptance test, or time runs out.
#pragma once

#include <cstdint>

namespace kestan {

inline constexpr uint32_t kFrameBufferSize = 4096;

enum class TransactResult {
    Answered = 0,    // the accepted response is in RxFrame()
    NoEcho = 1,      // the request's echo did not come back within 100 ms
    NoResponse = 2,  // no acceptable response within the time-out
};

// Response timeouts that callers pass.
inline constexpr uint32_t kResponseTimeoutMs = 100;
inline constexpr uint32_t kSlowResponseTimeoutMs = 800;

// The request of the last transaction, as it was sent.
const uint8_t* TxFrame();
uint32_t TxLength();

// The bytes collected by the last transaction; after result 0 the accepted
// response, unscrambled from byte 3 on.
const uint8_t* RxFrame();
uint32_t RxCount();
// True when the last transaction was answered with the reply code "R<digit>".
bool ReplyCodeIs(char digit);

int SkipEcho();
void SetSkipEcho(int value);

// Sends `frame` (at most kFrameBufferSize - 1 bytes; more is cut off) and
// waits up to `timeoutMs` for its answer.
TransactResult Transact(const uint8_t* frame, uint32_t length, uint32_t timeoutMs);

// Empties the buffers and clears skipEcho, as at program start.
void ResetTransactionState();

}  // namespace kestan
