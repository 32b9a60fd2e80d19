/*
 * Builds the adapter chain from the bottom up: a simulated bench or a hardware adapter, wrapped by
 * a trace when one is asked for, with `top` left at the outermost layer.
 */
#include "front/cli/adapter_stack.h"

namespace kestan::cli {

bool BuildAdapterStack(const Options& options, const DataSet& data, AdapterStack* stack, std::string* error)
{
    if (options.simulate) {
        // Only the first scenario named in the options is used here.
        stack->simulation = std::make_unique<sim::ScenarioBench>(*sim::FindScenario(options.scenarios.front()), data, RealClock());
        // In real time, beside a station's other simulated adapters: woken
        // once per delivery, not every tick.
        stack->simulation->Bench().Adapter().SetWaitsForInput(true);
        stack->top = &stack->simulation->Adapter();
    } else {
        stack->hardware = MakeHardwareAdapter({FirstOf(options.portPaths), FirstOf(options.adapterSerials)}, error);
        if (!stack->hardware) return false;
        stack->top = &stack->hardware->Backend();
    }
    if (!options.tracePath.empty()) {
        stack->trace = TraceAdapter::Open(*stack->top, options.tracePath, RealClock(), error);
        if (!stack->trace) return false;
        // The trace wraps whatever was on top, so the core's traffic passes through it first.
        stack->top = stack->trace.get();
    }
    return true;
}

}  // namespace kestan::cli
