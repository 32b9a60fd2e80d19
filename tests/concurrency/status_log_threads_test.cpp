// The status log between the worker, which writes it, and the view, which
// paints it. A writer thread appends rows, sets the status row and clears the
// log, and every change asks for a repaint; a painter thread takes the ten
// slots as the paint does whenever a repaint has been asked for. Under
// ThreadSanitizer (preset tsan) this shows that every access is serialised;
// in every build it shows that no paint ever sees a change half done.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan {
namespace {

constexpr int kCycles = 4000;       // one append and its status rows
constexpr int kStatusPerCycle = 3;  // status rows set after each append
constexpr int kClearEvery = 701;    // cycles from one clear to the next
constexpr int kLastClear = (kCycles - 1) / kClearEvery * kClearEvery;
static_assert(kCycles - kLastClear > kLogRows, "the log must be full at the end");

// The view: a repaint request only marks it for painting, as InvalidateRect
// does, and never waits for the painter.
class MarkingView final : public UiServices {
public:
    void RequestRepaint() override
    {
        requests.fetch_add(1, std::memory_order_relaxed);
        dirty.store(true, std::memory_order_release);
    }
    void RequestEnd() override {}
    bool AskYesNo(const char*, const char*) override { return false; }

    std::atomic<bool> dirty{false};
    std::atomic<long> requests{0};
};

using Snapshot = std::array<std::string, kLogRows>;

// Takes the ten slots in one go, as the paint handler does.
Snapshot Paint()
{
    Snapshot rows;
    TheStatusLog().ReadRows([&](int slot, const char* text) {
        const std::size_t length = strnlen(text, kLogRowBytes);
        rows[slot] = length < kLogRowBytes ? std::string(text, length) : std::string("<unterminated>");
    });
    return rows;
}

std::string AppendText(int cycle) { return "append " + std::to_string(cycle); }
std::string StatusText(int cycle, int step) { return "status " + std::to_string(cycle) + " " + std::to_string(step); }

struct Row {
    bool status = false;
    int cycle = -1;
};

// A row as the writer wrote it, or cycle -1 when it is not one of its texts.
Row Parse(const std::string& text)
{
    Row row;
    int cycle = 0;
    int step = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "append %d%n", &cycle, &used) == 1 && text == AppendText(cycle)) {
        row.cycle = cycle;
    } else if (std::sscanf(text.c_str(), "status %d %d%n", &cycle, &step, &used) == 2 &&
               text == StatusText(cycle, step)) {
        row = {true, cycle};
    }
    return row;
}

// What is wrong with a snapshot, or "" when a sequence of whole changes can
// have left it: the rows fill the slots from the top, each is a text the
// writer wrote, and each comes from the cycle after the one above it, except
// a status row below the row that its cycle appended while the log is not full.
std::string Inconsistency(const Snapshot& rows)
{
    int filled = 0;
    while (filled < kLogRows && !rows[filled].empty()) ++filled;
    for (int slot = filled; slot < kLogRows; ++slot) {
        if (!rows[slot].empty()) return "row in slot " + std::to_string(slot) + " below an empty slot";
    }
    Row above;
    for (int slot = 0; slot < filled; ++slot) {
        const Row row = Parse(rows[slot]);
        if (row.cycle < 0) return "slot " + std::to_string(slot) + " holds '" + rows[slot] + "'";
        const bool next = row.cycle == above.cycle + 1;
        const bool ownStatus = row.status && row.cycle == above.cycle && slot == filled - 1;
        if (slot > 0 && !next && !ownStatus)
            return "slot " + std::to_string(slot) + " '" + rows[slot] + "' under '" + rows[slot - 1] + "'";
        above = row;
    }
    return "";
}

class StatusLogThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearLog();
        InstallUiServices(&view);
    }
    void TearDown() override
    {
        InstallUiServices(nullptr);
        ClearLog();
    }

    MarkingView view;
};

TEST_F(StatusLogThreads, PainterSeesOnlyWholeChangesWhileTheWorkerWrites)
{
    std::atomic<bool> writing{true};
    std::atomic<long> paints{0};
    std::vector<std::string> faults;  // the painter's alone until it is joined

    std::thread painter([&] {
        // Paints whenever asked, until the writer has finished.
        while (writing.load(std::memory_order_acquire)) {
            if (!view.dirty.exchange(false, std::memory_order_acq_rel)) {
                std::this_thread::yield();
                continue;
            }
            const std::string fault = Inconsistency(Paint());
            if (!fault.empty() && faults.size() < 10) faults.push_back(fault);
            paints.fetch_add(1, std::memory_order_release);
        }
    });

    std::thread writer([&] {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle % kClearEvery == 0) {
                // Let at least one paint in after each clear, so that the
                // painter and the writer surely overlap. The count is taken
                // before the clear: a painter quick enough to paint before
                // it was taken would otherwise leave the writer waiting for
                // a paint that nothing asks for any more.
                const long seen = paints.load(std::memory_order_acquire);
                ClearLog();
                while (paints.load(std::memory_order_acquire) == seen) std::this_thread::yield();
            }
            AppendLogLine(AppendText(cycle).c_str());
            for (int step = 0; step < kStatusPerCycle; ++step) SetStatusLine(StatusText(cycle, step).c_str());
        }
    });

    writer.join();
    writing.store(false, std::memory_order_release);
    painter.join();

    EXPECT_TRUE(faults.empty()) << "first inconsistent paint: " << faults.front();
    const long clears = kLastClear / kClearEvery + 1;
    EXPECT_EQ(view.requests.load(), clears + kCycles * (1 + kStatusPerCycle)) << "one repaint request per change";
    EXPECT_GE(paints.load(), clears);

    // The last ten cycles, each status row moved up by the next append; the
    // newest one still stands in slot 9.
    const Snapshot rows = Paint();
    for (int slot = 0; slot < kLogRows; ++slot)
        EXPECT_EQ(rows[slot], StatusText(kCycles - kLogRows + slot, kStatusPerCycle - 1)) << "slot " << slot;
    EXPECT_EQ(TheStatusLog().Count(), kLogRows - 1);
    EXPECT_TRUE(TheStatusLog().Full());
}

}  // namespace
}  // namespace kestan
