#include "protocol/transaction.h"

#include <cstring>

#include "clock/clock.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "protocol/frame.h"

namespace kestan {
namespace {

constexpr uint32_t kEchoTimeoutMs = 100;

uint8_t txFrame[kFrameBufferSize];
uint32_t txLength = 0;
uint8_t rxFrame[kFrameBufferSize];
uint32_t rxCount = 0;
int skipEcho = 0;
uint8_t scratch[kFrameBufferSize];

// How long a wait for input may last before the pass that ends a wait of
// `limitMs` begun at `start`: the first pass after the limit still reads
// what has come, as a poll every tick would.
uint32_t InputWaitMs(uint32_t start, uint32_t limitMs)
{
    const uint32_t elapsed = TickCount() - start;
    return elapsed <= limitMs ? limitMs + 1 - elapsed : kInputPollMs;
}

// Takes one byte if one waits.
bool ReadOneByte(FtHandle handle, uint8_t* byte) { return ReadWaiting(handle, byte, 1) > 0; }

void StoreByte(uint8_t byte)
{
    if (rxCount < kFrameBufferSize) rxFrame[rxCount++] = byte;
}

// Returns true once the whole echo of txFrame has been seen.
bool TakeEchoByte(uint8_t byte)
{
    StoreByte(byte);
    if (rxCount == 1 && byte != txFrame[0]) rxCount = 0;
    if (rxCount != txLength) return false;
    if (std::memcmp(rxFrame, txFrame, txLength) == 0) return true;
    // Slide the window: drop the oldest byte and keep looking.
    std::memmove(rxFrame, rxFrame + 1, rxCount - 1);
    --rxCount;
    return false;
}

// Returns true when the collected bytes now form the accepted response.
bool TakeResponseByte(uint8_t byte, TransactResult result)
{
    StoreByte(byte);
    if (rxCount == 1 && byte != kConnectLead && byte != kResponseLead) rxCount = 0;
    return result == TransactResult::NoResponse && rxCount > 4 && rxFrame[1] == txFrame[1] &&
           CheckResponseFrame(rxFrame, rxCount) == kFrameAccepted;
}

// Waits for the echo; the response is then still to come.
TransactResult AwaitEcho(FtHandle handle, uint32_t sentAt)
{
    for (;;) {
        const uint32_t passStart = TickCount();
        uint8_t byte = 0;
        if (!ReadOneByte(handle, &byte)) {
            WaitForAdapterInput(handle, InputWaitMs(sentAt, kEchoTimeoutMs));
        } else if (TakeEchoByte(byte)) {
            rxCount = 0;
            return TransactResult::NoResponse;
        }
        // A gone adapter brings no echo: no use waiting out the time.
        if (passStart - sentAt > kEchoTimeoutMs || AdapterDisconnected()) return TransactResult::NoEcho;
    }
}

// `result` is what the transaction comes to if no response is accepted.
TransactResult AwaitResponse(FtHandle handle, uint32_t timeoutMs, TransactResult result)
{
    const uint32_t start = TickCount();
    for (;;) {
        const uint32_t passStart = TickCount();
        uint8_t byte = 0;
        if (!ReadOneByte(handle, &byte)) {
            WaitForAdapterInput(handle, InputWaitMs(start, timeoutMs));
        } else if (TakeResponseByte(byte, result)) {
            UnscrambleResponse(rxFrame, rxCount);
            return TransactResult::Answered;
        }
        if (passStart - start > timeoutMs) return result;
        if (AdapterDisconnected()) return TransactResult::NoEcho;
    }
}

void LoadRequest(const uint8_t* frame, uint32_t length)
{
    if (length > kFrameBufferSize - 1) length = kFrameBufferSize - 1;
    std::memcpy(txFrame, frame, length);
    txLength = length;
}

}  // namespace

const uint8_t* TxFrame() { return txFrame; }
uint32_t TxLength() { return txLength; }
const uint8_t* RxFrame() { return rxFrame; }
uint32_t RxCount() { return rxCount; }

bool ReplyCodeIs(char digit) { return rxCount >= 5 && rxFrame[3] == 'R' && rxFrame[4] == static_cast<uint8_t>(digit); }

int SkipEcho() { return skipEcho; }
void SetSkipEcho(int value) { skipEcho = value; }

TransactResult Transact(const uint8_t* frame, uint32_t length, uint32_t timeoutMs)
{
    LoadRequest(frame, length);
    const FtHandle handle = AdapterHandle();
    if (handle == nullptr || AdapterDisconnected()) {
        CountLinkFault();
        return TransactResult::NoEcho;
    }
    DrainInputWith(scratch, kFrameBufferSize);

    if (!WriteToAdapter(handle, txFrame, txLength)) CountLinkFault();
    rxCount = 0;
    const uint32_t sentAt = TickCount();

    TransactResult result = TransactResult::NoResponse;
    if (skipEcho == 0) result = AwaitEcho(handle, sentAt);
    else rxCount = 0;
    return AwaitResponse(handle, timeoutMs, result);
}

void ResetTransactionState()
{
    std::memset(txFrame, 0, sizeof txFrame);
    std::memset(rxFrame, 0, sizeof rxFrame);
    txLength = 0;
    rxCount = 0;
    skipEcho = 0;
}

}  // namespace kestan
