#pragma once

namespace kestan {

inline constexpr int kNoImageFits = -1;
inline constexpr int kAlreadyCurrent = -2;

// The slot of the image to program (0 to 64), kAlreadyCurrent or kNoImageFits.
int SelectImage();

}  // namespace kestan
