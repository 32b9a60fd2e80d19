// Finding the boot loader with the connect frame: one ping, a search of up to
// 2.5 s that prompts the user while nothing answers, and a number of searches
// reported in the log.
#pragma once

namespace kestan {

// The marks that turn at the end of the prompt while the search goes on,
// " (c)", so that a face can tell a turn from a new row.
inline constexpr char kSpinnerChars[] = "/-\\|";

// The rows of the search that tell how it ended, for the checks of the log.
inline constexpr char kSearchingRow[] = "Device searching...";
inline constexpr char kNotDetectedRow[] = "Device not detected.";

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
