// Checks of the resources built into kestan.exe, read from the file itself:
// the strings, the menu, the accelerators, the icon, the logo and the About
// dialog's template, each against the numbers and layout it must have.
#pragma once

#include <string>

#include "probe_support.h"

namespace kestan::probe {

void CheckResources(Checks& checks, const std::string& programPath);

}  // namespace kestan::probe
