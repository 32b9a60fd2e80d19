// What the console updater takes from the system it runs on; one file per
// system provides it, chosen at link time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "link/adapter.h"

namespace kestan::cli {

// The real adapter backend: the one found by its description, or the serial
// device at `port` when that is not empty. Returns null with a one-line
// reason when `port` cannot be a serial device; nothing is opened then.
std::unique_ptr<AdapterBackend> MakeHardwareAdapter(const std::string& port, std::string* error);

// The system's millisecond clock.
Clock& RealClock();

bool IsTerminal(std::FILE* stream);

// Called once at start and at exit (Windows asks for 1 ms timer resolution).
void PlatformStart();
void PlatformStop();

}  // namespace kestan::cli
