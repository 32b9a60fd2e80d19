// A backend that hands every operation to another backend unchanged, and
// tells its subclass after each call which operation it was and how it went.
// Decorators (a recorder, a tracer) derive from it and override only the
// operations whose arguments they want to see.
#pragma once

#include "link/adapter.h"

namespace kestan {

class PassThroughAdapter : public AdapterBackend {
public:
    explicit PassThroughAdapter(AdapterBackend& inner) : inner_(inner) {}

#define KESTAN_PASS_THROUGH(name, params, args)   \
    FtStatus name params override                 \
    {                                             \
        const FtStatus status = inner_.name args; \
        After(AdapterOp::name, status);           \
        return status;                            \
    }
    KESTAN_ADAPTER_OPERATIONS(KESTAN_PASS_THROUGH)
#undef KESTAN_PASS_THROUGH

    std::string FailureReason() override { return inner_.FailureReason(); }
    void WaitForInput(FtHandle handle, uint32_t ms) override { inner_.WaitForInput(handle, ms); }

protected:
    // Called once the inner backend has answered `op` with `status`.
    virtual void After(AdapterOp op, FtStatus status) = 0;

private:
    AdapterBackend& inner_;
};

}  // namespace kestan
