// The station's screen: a header with the totals and a block per adapter,
// redrawn in place on a terminal; and the summary printed when it ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "front/cli/station/supervisor.h"

namespace kestan::cli {

// The lines of the screen for `blocks`, under the data set in use
// (`dataSet`, its description), each cut to `width` columns (0: not cut);
// `records`, when not empty, is the line about forwarding the records,
// under the data set's.
std::vector<std::string> StationScreen(const std::vector<AdapterBlock>& blocks, const std::string& dataSet, int width,
                                       const std::string& records = {});
// The summary printed when the station ends.
std::vector<std::string> StationSummary(const std::vector<AdapterBlock>& blocks, const std::vector<LeftDevice>& left);
// What a block says the adapter is doing: "writing  37%", "searching", ...
std::string StateText(const AdapterBlock& block);

// The screen redrawn in place: the block of lines is written over the one
// drawn before it.
class InPlaceScreen {
public:
    explicit InPlaceScreen(std::FILE* out) : out_(out) {}
    void Draw(const std::vector<std::string>& lines);

private:
    std::FILE* out_;
    int shown_ = 0;
};

}  // namespace kestan::cli
