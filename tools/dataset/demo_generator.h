// The demo data set that a build embeds when it is given no data set of its
// own: 64 images for 22 made-up models, in the shape of a shipped set, with
// frames in the device-side format that the simulated boot loader checks
// (docs/device-frames.md). Every byte follows from fixed seeds, so two runs
// give identical files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestan {

// The files of the data-set directory, by name: catalogue.txt, one image per
// filled slot, device-info.rec and bridge-mode.rec.
std::map<std::string, std::vector<uint8_t>> DemoDataSetFiles();

}  // namespace kestan
