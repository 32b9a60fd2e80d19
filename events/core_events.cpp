/*
 * Holds one process-wide sink pointer, which InstallEventSink replaces and EmitEvent forwards each
 * event to.
 */
#include "events/core_events.h"

namespace kestan {
namespace {

EventSink* installedSink = nullptr;

}  // namespace

void InstallEventSink(EventSink* sink) { installedSink = sink; }

void EmitEvent(const CoreEvent& event)
{
    if (installedSink) installedSink->OnEvent(event);
}

}  // namespace kestan
