/*
 * Builds the station's text screen and its closing summary as lists of lines, and redraws such a
 * list over the previous one on a terminal. StationScreen sums every block's counts into a header
 * and gives each adapter three lines, plus one for a note, each cut to the width. StateText
 * supplies the state words for those lines. InPlaceScreen remembers how many lines it has drawn,
 * so the next Draw can climb back over them with terminal escape sequences.
 */
#include "front/cli/station/screen.h"

#include <algorithm>

namespace kestan::cli {
namespace {

// ANSI escapes: the first moves the cursor up %d lines; the next returns to column 0 and erases
// the whole line.
constexpr char kCursorUpFormat[] = "\x1b[%dA";
constexpr char kClearLine[] = "\r\x1b[2K";
// Pads the percent to three places, so 37 prints "writing  37%" and 100 prints "writing 100%".
constexpr char kPercentFormat[] = "writing %3u%%";

std::string Cut(std::string line, int width)
{
    // A width of 0 or less leaves the line whole; the cut counts bytes.
    if (width > 0 && line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    return line;
}

std::string Counts(const AdapterBlock& block)
{
    return std::to_string(block.done) + " done, " + std::to_string(block.errors) + " errors, " +
           std::to_string(block.upToDate) + " up to date";
}

const char* LeftStateText(DeviceState state)
{
    return state == DeviceState::CommitUnknown ? "whole image written, whether it took the commit is unknown"
                                               : "records written, not committed: it keeps its old firmware";
}

struct StateWords {
    SlotState state;
    const char* words;
};
constexpr StateWords kStateWords[] = {
    {SlotState::NoAdapter, "no adapter"},   {SlotState::Waiting, "waiting"},
    {SlotState::Searching, "searching"},    {SlotState::Writing, "writing"},
    {SlotState::Committing, "committing"},  {SlotState::Done, "done"},
    {SlotState::Failed, "failed"},          {SlotState::Unplug, "unplug the device"},
};

}  // namespace

std::string StateText(const AdapterBlock& block)
{
    // Writing is the one state whose text carries a number. Every other state takes its words from
    // kStateWords, and a state missing there gives an empty text.
    if (block.state == SlotState::Writing) {
        char text[32];
        std::snprintf(text, sizeof text, kPercentFormat, block.percent);
        return text;
    }
    for (const StateWords& words : kStateWords)
        if (words.state == block.state) return words.words;
    return {};
}

std::vector<std::string> StationScreen(const std::vector<AdapterBlock>& blocks, const std::string& dataSet, int width,
                                       const std::string& records)
{
    // The header's totals add up every block's counts, so they cover all adapters the supervisor
    // still lists.
    unsigned done = 0, errors = 0, upToDate = 0;
    for (const AdapterBlock& block : blocks) {
        done += block.done;
        errors += block.errors;
        upToDate += block.upToDate;
    }
    std::vector<std::string> lines;
    lines.push_back(Cut("KESTAN station: " + std::to_string(blocks.size()) + " adapters; " + std::to_string(done) +
                            " done, " + std::to_string(errors) + " errors, " + std::to_string(upToDate) +
                            " up to date. Ctrl-C stops.",
                        width));
    lines.push_back(Cut("Data set: " + dataSet, width));
    // The forwarding line and the waiting placeholder appear only when there is something to say,
    // so two or three lines come before the blocks.
    if (!records.empty()) lines.push_back(Cut(records, width));
    if (blocks.empty()) lines.push_back(Cut("  waiting for an adapter...", width));
    for (const AdapterBlock& block : blocks) {
        std::string head = block.name;
        // The serial is added only when it differs from the name, e.g. "ttyUSB0 (A1)  3 done, 0
        // errors, 1 up to date".
        if (!block.serial.empty() && block.serial != block.name) head += " (" + block.serial + ")";
        head += "  " + Counts(block);
        if (!block.running) head += "  [no process]";
        lines.push_back(Cut(head, width));
        std::string device = block.device.empty() ? std::string("no device yet") : "device " + block.device;
        if (!block.image.empty()) device += "  image " + block.image;
        lines.push_back(Cut("    " + device, width));
        std::string now = "    " + StateText(block);
        if (!block.lastResult.empty()) now += "  | last: " + block.lastResult;
        lines.push_back(Cut(now, width));
        if (!block.note.empty()) lines.push_back(Cut("    ! " + block.note, width));
    }
    return lines;
}

std::vector<std::string> StationSummary(const std::vector<AdapterBlock>& blocks, const std::vector<LeftDevice>& left)
{
    std::vector<std::string> lines{"Station stopped."};
    for (const AdapterBlock& block : blocks) lines.push_back(block.name + ": " + Counts(block));
    // With nothing left uncommitted the summary ends with one reassuring line; otherwise each such
    // device gets a line naming its adapter and what state it was left in.
    if (left.empty()) {
        lines.push_back("No device was left written but not committed.");
        return lines;
    }
    lines.push_back("Left written but not committed; update these again:");
    for (const LeftDevice& device : left)
        lines.push_back("  " + device.adapter + ": " +
                        (device.device.empty() ? std::string("device not identified") : "device " + device.device) +
                        ": " + LeftStateText(device.state));
    return lines;
}

void InPlaceScreen::Draw(const std::vector<std::string>& lines)
{
    // shown_ is the most lines any draw has written, so the cursor goes back to the top of the
    // tallest screen. Drawing 8 lines after 10 writes the 8, clears the last 2, and leaves shown_
    // at 10.
    if (shown_ > 0) std::fprintf(out_, kCursorUpFormat, shown_);
    std::fputs("\r", out_);
    for (const std::string& line : lines) std::fprintf(out_, "%s%s\n", kClearLine, line.c_str());
    for (int extra = static_cast<int>(lines.size()); extra < shown_; ++extra) std::fprintf(out_, "%s\n", kClearLine);
    shown_ = std::max(shown_, static_cast<int>(lines.size()));
    // Flushed so the whole screen reaches the terminal with this draw.
    std::fflush(out_);
}

}  // namespace kestan::cli
