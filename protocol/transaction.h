// One request and its answer: drain, send, await the echo (unless the line is
// known not to echo), then collect bytes until a response with the request's
// frame key passes the acceptance test, or time runs out.
#pragma once

#include <cstdint>

namespace kestan {

inline constexpr uint32_t kFrameBufferSize = 4096;

// Results of Transact.
inline constexpr int kAnswered = 0;
inline constexpr int kNoEcho = 1;
inline constexpr int kNoResponse = 2;

// Response timeouts that callers pass.
inline constexpr uint32_t kResponseTimeoutMs = 100;
inline constexpr uint32_t kSlowResponseTimeoutMs = 800;

// Puts a request into txFrame (at most kFrameBufferSize - 1 bytes).
void LoadRequest(const uint8_t* frame, uint32_t length);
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

int Transact(uint32_t timeoutMs);

// Empties the buffers and clears skipEcho, as at program start.
void ResetTransactionState();

}  // namespace kestan
