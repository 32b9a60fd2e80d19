/*
 * Drives the station supervisor, which starts a worker process for each present adapter, reads the
 * lines the workers send, keeps a block of state and counts per adapter, and restarts, stops or
 * kills workers. The fixture replaces every outside effect through Supervisor::Seams: a virtual
 * clock, a list of present adapters the test can change, scripted processes that only record what
 * they are sent and whether they were killed, and vectors that collect records, messages and
 * warnings. Tests feed worker lines with Say and process ends with End, then move the clock and
 * call Tick so the supervisor rescans adapters and checks its timers. The screen text functions
 * are tested last.
 */
#include <gtest/gtest.h>

#include <map>

#include "clock/virtual_clock.h"
#include "front/cli/exit_codes.h"
#include "front/cli/station/screen.h"
#include "front/cli/station/supervisor.h"

namespace kestan::cli {
namespace {

// An adapter's process that does nothing by itself: the test speaks for it.
struct ScriptedChild {
    // The adapter this worker was started for, which lets WorkerOf find a worker by its port.
    PresentAdapter adapter;
    // Every line the supervisor sent to this worker, in order, such as "stop".
    std::vector<std::string> received;
    bool killed = false;
};

// Send always succeeds and Kill only sets a flag, so a process ends only when the test calls End
// for it.
class ScriptedProcess final : public ChildProcess {
public:
    explicit ScriptedProcess(ScriptedChild& worker) : worker_(worker) {}
    bool Send(const std::string& line) override
    {
        worker_.received.push_back(line);
        return true;
    }
    void Kill() override { worker_.killed = true; }

private:
    // Points into the fixture's workers map; std::map keeps element addresses stable as other
    // workers are added, so the reference stays valid.
    ScriptedChild& worker_;
};

class SupervisorTest : public ::testing::Test {
protected:
    SupervisorTest()
    {
        Supervisor::Seams seams;
        seams.clock = &clock;
        // Returns the vector as it is at each call, so a test changes the adapters simply by
        // reassigning present before the next Tick.
        seams.listAdapters = [this] { return present; };
        // Stores the adapter under the id the supervisor chose and returns a scripted process
        // bound to that entry; the error-text pointer is not written because starting cannot fail
        // here.
        seams.start = [this](int id, const PresentAdapter& adapter, std::string*) {
            workers[id].adapter = adapter;
            return std::make_unique<ScriptedProcess>(workers[id]);
        };
        // Appending a record always succeeds; report only counts the records.
        seams.appendRecord = [this](const std::string& line, std::string*) {
            report.push_back(line);
            return true;
        };
        // Each record the supervisor passes on, prefixed by its block's name.
        seams.recordSeen = [this](const AdapterBlock& block, const std::string& line) {
            seen.push_back(block.name + " " + line);
        };
        seams.tell = [this](const std::string& line) { told.push_back(line); };
        seams.warn = [this](const std::string& line) { warned.push_back(line); };
        supervisor = std::make_unique<Supervisor>(std::move(seams));
    }

    // A line from a running worker: the second argument false says the process has not ended.
    void Say(int worker, const std::string& line) { supervisor->Handle({worker, false, line, false}); }
    // The end of a worker's process, with how describing the exit and clean telling whether it
    // ended normally.
    void End(int worker, bool clean, const char* how) { supervisor->Handle({worker, true, how, clean}); }
    // Time passes with every worker's heartbeat moving, one tick a second.
    void Run(uint32_t ms)
    {
        // One pass per started second, so Run(1500) runs two seconds.
        for (uint32_t t = 0; t < ms; t += 1000) {
            clock.Advance(1000);
            for (auto& [id, worker] : workers)
                if (!worker.killed) Say(id, "alive " + std::to_string(++beats));
            // A Tick after each second lets the supervisor check heartbeats, restart pauses and
            // the adapter list.
            supervisor->Tick();
        }
    }
    // The lines of a device that is being written when its process is cut off.
    void StartWriting(int worker)
    {
        // Stops after the progress line, which is where a crash leaves the device written but not
        // committed.
        for (const char* line : {"opened", R"(row "USB adapter o.k.")", "searching", "detected",
                                 R"(identity {"hw":1553,"boot":515,"sw":830,"first":1000,"second":7})",
                                 R"(image {"slot":0,"name":"KX40_EN","version":"03.12"})",
                                 R"(progress {"done":237,"total":640})"})
            Say(worker, line);
    }
    void Finish(int worker, int result)
    {
        // The record first, then the end of the cycle, both with the same result code.
        Say(worker, R"(record {"result":{"code":)" + std::to_string(result) + "}}");
        Say(worker, R"(ended {"result":)" + std::to_string(result) + "}");
    }
    const AdapterBlock& Block(const std::string& name)
    {
        for (const AdapterBlock& block : supervisor->Blocks())
            if (block.name == name) return block;
        // A missing block fails the test but still yields a reference to an empty static block, so
        // the caller's expectations can run.
        ADD_FAILURE() << "no block " << name;
        static AdapterBlock none;
        return none;
    }
    int WorkerOf(const std::string& port)
    {
        // The map is ordered by id, so the last match is the newest worker on the port; 0 means
        // none was started there.
        int last = 0;
        for (auto& [id, worker] : workers)
            if (worker.adapter.port == port) last = id;
        return last;
    }

    VirtualClock clock{5000};
    // Two adapters are present from the start, so the first Tick starts two workers.
    std::vector<PresentAdapter> present{{"/dev/ttyUSB0", "A1"}, {"/dev/ttyUSB1", "B2"}};
    std::map<int, ScriptedChild> workers;
    std::vector<std::string> report;
    std::vector<std::string> seen;  // the records, each after its adapter's name
    std::vector<std::string> told;
    std::vector<std::string> warned;
    std::unique_ptr<Supervisor> supervisor;
    // Heartbeat counter shared by every worker in Run.
    int64_t beats = 0;
};

// Why an adapter fails is a warning for standard error: named once, given
// once however often the worker repeats it, or a new worker after a restart,
// and again after the adapter has worked in between.
TEST_F(SupervisorTest, AnAdaptersReasonIsWarnedOnceEachTimeItChanges)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    const std::string denied = "/dev/ttyUSB0: Permission denied (add your user to the 'dialout' group)";
    // The same note said three times must be warned only once.
    for (int repeat = 0; repeat < 3; ++repeat) Say(a, "note \"" + denied + "\"");
    End(a, false, "exit code 5");
    Run(2000);
    const int again = WorkerOf("/dev/ttyUSB0");
    // Run covered the 1000 ms restart pause, so a new worker now serves the same port.
    ASSERT_NE(again, a);
    Say(again, "note \"" + denied + "\"");
    Say(again, R"(note "the driver is missing")");
    // The reason once, then the end of the process, then the reason again because a new worker
    // said it, then a different reason prefixed with the port.
    EXPECT_EQ(warned, (std::vector<std::string>{denied, "/dev/ttyUSB0: adapter process ended: exit code 5", denied,
                                                "/dev/ttyUSB0: the driver is missing"}));
    // The screen's note shows the reason as it is, without the name twice.
    EXPECT_EQ(Block("/dev/ttyUSB0").note, "the driver is missing");
    // After a device is written and finished with result 0 the adapter has worked, so the old
    // reason counts as new once more.
    warned.clear();
    StartWriting(again);
    Finish(again, 0);
    Say(again, "note \"" + denied + "\"");
    EXPECT_EQ(warned, std::vector<std::string>{denied});
}

TEST_F(SupervisorTest, OneAdapterFailsWhileTheOtherSucceeds)
{
    supervisor->Tick();
    ASSERT_EQ(workers.size(), 2u);
    const int a = WorkerOf("/dev/ttyUSB0");
    const int b = WorkerOf("/dev/ttyUSB1");
    StartWriting(a);
    StartWriting(b);
    Finish(a, 0);
    Finish(b, 201);
    EXPECT_EQ(Block("/dev/ttyUSB0").done, 1u);
    EXPECT_EQ(Block("/dev/ttyUSB1").errors, 1u);
    // Built from the identity line: first and second as five decimal digits, hw, boot and sw as
    // four hex digits.
    EXPECT_EQ(Block("/dev/ttyUSB0").device, "01000:00007 H:0611 B:0203 S:033E");
    EXPECT_EQ(Block("/dev/ttyUSB0").image, "KX40_EN 03.12");
    EXPECT_EQ(Block("/dev/ttyUSB0").state, SlotState::Done);
    EXPECT_EQ(Block("/dev/ttyUSB1").state, SlotState::Failed);
    EXPECT_EQ(report.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{R"(/dev/ttyUSB0 {"result":{"code":0}})",
                                              R"(/dev/ttyUSB1 {"result":{"code":201}})"}));
    EXPECT_EQ(Block("/dev/ttyUSB0").lastResultCode, 0);
    EXPECT_EQ(Block("/dev/ttyUSB1").lastResultCode, 201);
    // The failing result 201 becomes the exit code although the other adapter succeeded.
    EXPECT_EQ(supervisor->ExitCode(), 201);
    EXPECT_NE(std::find(told.begin(), told.end(), "/dev/ttyUSB1: result 201 a record was not accepted after five tries"),
              told.end());
}

// A worker that dies while writing a device: the device is named as left
// written, and the worker comes back after a pause that doubles.
TEST_F(SupervisorTest, ACrashWhileWritingNamesTheDeviceAndRestartsAfterAGrowingPause)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    StartWriting(a);
    End(a, false, "killed by signal 11 (Segmentation fault)");
    // The progress line had arrived, so the crash leaves one device recorded as written but not
    // committed.
    ASSERT_EQ(supervisor->LeftUncommitted().size(), 1u);
    EXPECT_EQ(supervisor->LeftUncommitted()[0].device, "01000:00007 H:0611 B:0203 S:033E");
    EXPECT_EQ(supervisor->LeftUncommitted()[0].state, DeviceState::Written);
    EXPECT_EQ(Block("/dev/ttyUSB0").note, "adapter process ended: killed by signal 11 (Segmentation fault)");
    // An uncommitted device sets the station's exit code.
    EXPECT_EQ(supervisor->ExitCode(), ExitNumber(Exit::CommitUnanswered));

    // The first restart pause is 1000 ms: nothing starts at 999 ms, a new worker starts at 1000
    // ms.
    clock.Advance(999);
    supervisor->Tick();
    EXPECT_EQ(WorkerOf("/dev/ttyUSB0"), a);  // not yet
    clock.Advance(1);
    supervisor->Tick();
    const int again = WorkerOf("/dev/ttyUSB0");
    ASSERT_NE(again, a);
    End(again, false, "exit 1");  // ended before any device: nothing left written
    EXPECT_EQ(supervisor->LeftUncommitted().size(), 1u);
    // The second pause doubles to 2000 ms, checked one millisecond before it and at its end.
    clock.Advance(1999);
    supervisor->Tick();
    EXPECT_EQ(WorkerOf("/dev/ttyUSB0"), again);
    clock.Advance(1);
    supervisor->Tick();
    EXPECT_NE(WorkerOf("/dev/ttyUSB0"), again);
    // The other adapter's worker was never touched.
    EXPECT_FALSE(workers[WorkerOf("/dev/ttyUSB1")].killed);
}

struct HangCase {
    const char* name;
    bool linesCome;      // other lines keep coming
    bool countMoves;     // the heartbeat's count moves
    bool killedAt15s;
};

class Hangs : public SupervisorTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(Hangs, AreEndedAfterFifteenSecondsAndNotBefore)
{
    // With a single adapter, each case follows just one worker.
    present.resize(1);
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    for (int second = 1; second <= 15; ++second) {
        EXPECT_FALSE(workers[a].killed) << second;
        clock.Advance(1000);
        // When the count does not move, the same number 7 is repeated, so lines keep arriving
        // while the heartbeat stands still.
        if (GetParam().linesCome) Say(a, "alive " + std::to_string(GetParam().countMoves ? second : 7));
        supervisor->Tick();
    }
    // A worker is killed when its heartbeat count has not moved for 15 s, whether or not other
    // lines arrive; the check above each tick shows it was alive through the first 14 s.
    EXPECT_EQ(workers[a].killed, GetParam().killedAt15s);
    if (GetParam().killedAt15s) {
        End(a, false, "killed by signal 9 (Killed)");
        // The note says how long the worker hung and that it was ended.
        EXPECT_NE(Block("/dev/ttyUSB0").note.find("for 15 s: ended"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, Hangs,
                         ::testing::Values(HangCase{"working", true, true, false},
                                           HangCase{"stuck_in_a_call", true, false, true},
                                           HangCase{"silent", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupervisorTest, AnAdapterThatGoesIsStoppedAndOneThatComesIsServed)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    // One change to the list removes USB0 and adds USB2.
    present = {{"/dev/ttyUSB1", "B2"}, {"/dev/ttyUSB2", "C3"}};
    Run(1000);
    // A removed adapter's worker is asked to stop, not killed.
    EXPECT_EQ(workers[a].received, std::vector<std::string>{"stop"});
    EXPECT_EQ(Block("/dev/ttyUSB0").note, "adapter removed");
    EXPECT_FALSE(Block("/dev/ttyUSB0").present);
    EXPECT_TRUE(Block("/dev/ttyUSB1").present);
    ASSERT_NE(WorkerOf("/dev/ttyUSB2"), 0);
    End(a, true, "exit 0");
    // It is not finished: plugged in again under another name, it is
    // known by its serial number and served again, in its block, where it
    // now is.
    present.push_back({"/dev/ttyUSB5", "A1"});
    Run(1000);
    // Three blocks, not four: the returning adapter is matched by its serial A1 and reuses its old
    // block.
    EXPECT_EQ(supervisor->Blocks().size(), 3u);
    const int again = WorkerOf("/dev/ttyUSB5");
    EXPECT_NE(again, 0);
    EXPECT_NE(again, a);
    EXPECT_EQ(workers[again].adapter.serial, "A1");
    EXPECT_NE(std::find(told.begin(), told.end(), "/dev/ttyUSB0: the adapter is back as /dev/ttyUSB5"), told.end());
    EXPECT_TRUE(Block("/dev/ttyUSB0").present);
    // The block keeps its name while its port follows the adapter.
    EXPECT_EQ(Block("/dev/ttyUSB0").port, "/dev/ttyUSB5");
    EXPECT_FALSE(supervisor->Finished());
}

// A slot keeps its block, its counts and its name when its adapter is
// replaced by another (another serial number in the same socket).
TEST_F(SupervisorTest, AReplacedAdapterKeepsItsSlot)
{
    // The fourth and fifth fields put the adapter in a named slot, so its block is named left
    // rather than after its port.
    present = {{"/dev/ttyUSB0", "A1", false, "1-1.2", "left"}};
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    EXPECT_EQ(workers[a].adapter.slot, "left");
    StartWriting(a);
    Finish(a, 0);
    present.clear();
    Run(1000);
    End(a, true, "exit 0");
    // A different serial number with the same fourth and fifth fields as before.
    present = {{"/dev/ttyUSB3", "Z9", false, "1-1.2", "left"}};
    Run(2000);
    // The new adapter takes over the slot's block, so there is still one block and its done count
    // carries over.
    ASSERT_EQ(supervisor->Blocks().size(), 1u);
    const AdapterBlock& block = Block("left");
    EXPECT_EQ(block.done, 1u);
    EXPECT_EQ(block.serial, "Z9");
    const int again = WorkerOf("/dev/ttyUSB3");
    ASSERT_NE(again, 0);
    EXPECT_EQ(workers[again].adapter.serial, "Z9");
    EXPECT_NE(std::find(told.begin(), told.end(), "left: another adapter in the slot: Z9"), told.end());
}

TEST_F(SupervisorTest, AStopLetsWorkersFinishAndASecondOneEndsThem)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    const int b = WorkerOf("/dev/ttyUSB1");
    StartWriting(b);
    // The first stop sends "stop" to every worker and kills none.
    supervisor->Stop();
    EXPECT_EQ(workers[a].received, std::vector<std::string>{"stop"});
    EXPECT_EQ(workers[b].received, std::vector<std::string>{"stop"});
    End(a, true, "exit 0");
    EXPECT_FALSE(supervisor->Finished());  // b is still writing its device
    // Five seconds with heartbeats: a worker still writing after a stop is left to finish.
    Run(5000);
    EXPECT_FALSE(workers[b].killed);
    // The second stop kills whatever is still running.
    supervisor->Stop();
    EXPECT_TRUE(workers[b].killed);
    End(b, false, "killed by signal 9 (Killed)");
    EXPECT_TRUE(supervisor->Finished());
    // b was killed mid-write, so its device is left uncommitted and named by its adapter's port.
    ASSERT_EQ(supervisor->LeftUncommitted().size(), 1u);
    EXPECT_EQ(supervisor->LeftUncommitted()[0].adapter, "/dev/ttyUSB1");
    const auto summary = StationSummary(supervisor->Blocks(), supervisor->LeftUncommitted());
    EXPECT_EQ(summary.back(), "  /dev/ttyUSB1: device 01000:00007 H:0611 B:0203 S:033E: records written, not "
                              "committed: it keeps its old firmware");
}

TEST_F(SupervisorTest, WorkersThatReachTheirDeviceCountFinishTheStation)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    const int b = WorkerOf("/dev/ttyUSB1");
    Finish(a, 0);
    End(a, true, "exit 0");
    // A worker that finished its device and exited cleanly is not started again, even after three
    // seconds.
    Run(3000);
    EXPECT_EQ(WorkerOf("/dev/ttyUSB0"), a);  // not started again
    EXPECT_FALSE(supervisor->Finished());
    Finish(b, 122);
    End(b, true, "exit 0");
    EXPECT_TRUE(supervisor->Finished());
    // Result 122 counts as up to date, so the exit code stays 0.
    EXPECT_EQ(supervisor->ExitCode(), 0);  // up to date is no failure
}

TEST_F(SupervisorTest, AWorkerThatTalksNonsenseIsEnded)
{
    supervisor->Tick();
    const int a = WorkerOf("/dev/ttyUSB0");
    // A line that is no message ends the worker at once, and the note says why.
    Say(a, "Segmentation fault (core dumped)");
    EXPECT_TRUE(workers[a].killed);
    EXPECT_NE(Block("/dev/ttyUSB0").note.find("not a message"), std::string::npos);
}

TEST(StationScreen, ShowsEachAdapterCutToTheWidth)
{
    AdapterBlock block;
    block.name = "/dev/ttyUSB0";
    block.serial = "A1";
    block.device = "01000:00007 H:0611 B:0203 S:033E";
    block.image = "KX40_EN 03.12";
    block.state = SlotState::Writing;
    block.percent = 37;
    block.lastResult = "0 every step done";
    block.done = 4;
    block.errors = 1;
    block.upToDate = 2;
    block.running = true;
    // A width of 40 cuts each line at that column, dropping its tail.
    const auto lines = StationScreen({block}, "factory 2026.12, digest 0123456789ab, unsigned", 40);
    // Five lines for one adapter; lines[0] is not checked, the rest give the data set, the adapter
    // with its counts, the device and the state with the last result.
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_LE(line.size(), 40u);
    EXPECT_EQ(lines[1], "Data set: factory 2026.12, digest 012345");
    EXPECT_EQ(lines[2], "/dev/ttyUSB0 (A1)  4 done, 1 errors, 2 u");
    EXPECT_EQ(lines[3], "    device 01000:00007 H:0611 B:0203 S:0");
    EXPECT_EQ(lines[4], "    writing  37%  | last: 0 every step d");
}

// What a block says of its adapter, for every state.
TEST(StationScreen, SaysWhatEachAdapterIsDoingInWords)
{
    // Every case sets percent 37, but only the Writing text shows it.
    const struct {
        SlotState state;
        const char* says;
    } cases[] = {
        {SlotState::NoAdapter, "no adapter"}, {SlotState::Waiting, "waiting"},     {SlotState::Searching, "searching"},
        {SlotState::Writing, "writing  37%"}, {SlotState::Committing, "committing"}, {SlotState::Done, "done"},
        {SlotState::Failed, "failed"},        {SlotState::Unplug, "unplug the device"},
    };
    for (const auto& c : cases) {
        AdapterBlock block;
        block.state = c.state;
        block.percent = 37;
        EXPECT_EQ(StateText(block), c.says);
    }
}

}  // namespace
}  // namespace kestan::cli
