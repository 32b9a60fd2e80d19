// Finding the boot loader with the connect frame: one ping, a search of up to
// 2.5 s that prompts the user while nothing answers, and a number of searches
// reported in the log.
#pragma once

namespace kestan {

// AdapterGone: the adapter was disconnected during the search (no row).
enum class DetectResult { Found = 0, NotFound = 1, AdapterGone = 2 };

// One connect frame and 20 ms for its answer.
DetectResult PingDevice();
// Connect frames every 6 ms until four answers, for at most 2.5 s.
DetectResult SearchDevice();
// Up to `attempts` searches, with "Device searching..." and the outcome's
// row; none when the adapter was disconnected.
DetectResult DetectDevice(int attempts);

int SpinnerIndex();
void ResetSpinner();

}  // namespace kestan
