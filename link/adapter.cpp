/*
 * Holds the one installed backend in a file-level pointer and routes every FT_ call, the failure
 * reason and the input wait to it. With no backend installed, the FT_ calls return kFtNoBackend,
 * the reason is empty and the wait sleeps kInputPollMs. The operation names are built from the
 * same operation list as the enum.
 */
#include "link/adapter.h"

#include "clock/clock.h"

namespace kestan {
namespace {

AdapterBackend* installedAdapter = nullptr;

constexpr const char* kOpNames[] = {
#define KESTAN_ADAPTER_OP_NAME(name, params, args) #name,
    KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_OP_NAME)
#undef KESTAN_ADAPTER_OP_NAME
};
// This check keeps the names in step with the enum, so that AdapterOpName can index the array by
// an enumerator's value.
static_assert(sizeof kOpNames / sizeof kOpNames[0] == kAdapterOpCount);

}  // namespace

const char* AdapterOpName(AdapterOp op) { return kOpNames[static_cast<std::size_t>(op)]; }

void InstallAdapter(AdapterBackend* backend) { installedAdapter = backend; }

std::string AdapterFailureReason() { return installedAdapter ? installedAdapter->FailureReason() : std::string(); }

void AdapterBackend::WaitForInput(FtHandle, uint32_t) { SleepMs(kInputPollMs); }

void WaitForAdapterInput(FtHandle handle, uint32_t ms)
{
    if (installedAdapter) installedAdapter->WaitForInput(handle, ms);
    else SleepMs(kInputPollMs);
}

#define KESTAN_ADAPTER_FORWARDER(name, params, args) \
    FtStatus FT_##name params { return installedAdapter ? installedAdapter->name args : kFtNoBackend; }
KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_FORWARDER)
#undef KESTAN_ADAPTER_FORWARDER

}  // namespace kestan
