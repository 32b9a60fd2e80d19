#include "cut_run.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "control/core_reset.h"
#include "control/core_seams.h"
#include "control/update_worker.h"
#include "cycle_checks.h"
#include "cycle_expectations.h"
#include "fault_schedule.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"
#include "sim/boot_protocol.h"
#include "sim/simulated_bench.h"
#include "soak_clock.h"
#include "update/programming.h"

namespace kestan::soak {
namespace {

// How the bench is cut and how the user acts, in virtual milliseconds.
constexpr uint32_t kPowerBackMs = 1000;    // a power cut lasts this long
constexpr uint32_t kAdapterBackMs = 3000;  // the adapter is out this long
constexpr uint32_t kUserReactsMs = 1000;   // from the row that tells the user
constexpr uint32_t kUserAwayMs = 1500;     // the device out of its socket
// After a search that found nothing the worker starts the next cycle at once, and
// a user who takes a second to replug lands inside it: in its search of the
// device behind a bridge, the freshly restarted bridge device answers in its
// place (see docs/reliability.md). That is a second cut, which no case is
// about, so here the user pulls the device out as the row appears.
constexpr uint32_t kUserReactsToNoDeviceMs = 0;
// The case must reach its outcome within this many attempts after the one
// that was cut; the worker is stopped after the bound either way.
constexpr int kFurtherAttempts = 3;
constexpr int kAttemptBound = 8;
// Per attempt, for the waits outside a cycle: the error pause, the wait for
// disconnection, the adapter coming back.
constexpr uint64_t kSlackPerAttemptMs = 60000;

// Thrown out of the worker through the clock once the case has its outcome.
struct CaseStop {};

class User final : public UiServices {
public:
    void RequestRepaint() override {}
    void RequestEnd() override { ended = true; }
    bool AskYesNo(const char*, const char*) override { return false; }  // one device, then stop
    bool ended = false;
};

bool IsRecordCommand(uint8_t command)
{
    return command != sim::kCmdConnect && command != sim::kCmdIdentify && command != sim::kCmdBridge &&
           command != sim::kCmdCommit;
}

sim::DeviceConfig DeviceFor(const Catalogue& catalogue, int slot, uint16_t idSecond)
{
    const ImageHeader header = ReadImageHeader(catalogue.slots[slot].image);
    sim::DeviceConfig config;
    config.identity.hwCode = header.hwCode;
    config.identity.bootCode = header.bootCode;
    config.identity.swCode = static_cast<uint16_t>(header.swCode - 1);
    config.identity.idFirst = static_cast<uint16_t>(100 + slot);
    config.identity.idSecond = idSecond;
    return config;
}

// The ID row of a device without its S code, which a commit changes.
std::string IdRowPrefix(const sim::Identity& id)
{
    const std::string row = IdRow(id);
    return row.substr(0, row.rfind(" S:"));
}

class CaseRun final : public EventSink {
public:
    CaseRun(const CutCase& c, const DataSet& dataSet, bool keepTrace)
        : c_(c), dataSet_(dataSet), catalogue_(*dataSet.catalogue), keepTrace_(keepTrace)
    {
        const int frontSlot = c.path == CutPath::Behind ? c.partnerSlot : c.slot;
        schedule_.front = PlanFor(catalogue_, DeviceFor(catalogue_, frontSlot, 7));
        schedule_.bench.device = schedule_.front.config;
        if (c.path != CutPath::Direct) {
            const int behindSlot = c.path == CutPath::Behind ? c.slot : c.partnerSlot;
            schedule_.behind = PlanFor(catalogue_, DeviceFor(catalogue_, behindSlot, 8));
            schedule_.bench.behind = schedule_.behind->config;
        }
        cutDevice_ = c.path == CutPath::Behind ? 1 : 0;
        totalRecords_ = static_cast<int>(SentRecordIndexes(catalogue_.slots[c.slot]).size());
        attemptBoundMs_ = CycleTimeBoundMs(schedule_, catalogue_);
    }

    CaseVerdict Run()
    {
        SoakClock clock(0, kAttemptBound * (attemptBoundMs_ + kSlackPerAttemptMs));
        clock_ = &clock;
        sim::SimulatedBench bench(clock, schedule_.bench);
        bench_ = &bench;
        InstalledSeams seams({&bench.Adapter(), &clock, &user_, this});
        UseDataSet(&dataSet_);
        ResetCoreState();
        for (int device = 0; device < bench.DeviceCount(); ++device) {
            commitsSeen_[device] = 0;
            bench.Device(device).WatchRequests([this, device](sim::RequestStage stage, uint8_t command, sim::SimTime t) {
                OnRequest(device, stage, command, t);
            });
        }
        TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) { OnRow(change, text); });

        try {
            UpdateWorker();
        } catch (const CaseStop&) {
        } catch (const CycleOverrun& overrun) {
            verdict_.stuck.push_back(Format("still running after %llu ms of virtual time, in attempt %d",
                                            static_cast<unsigned long long>(overrun.elapsedMs), verdict_.attempts));
        }
        Judge();

        TheStatusLog().SetListener(nullptr);
        for (int device = 0; device < bench.DeviceCount(); ++device) bench.Device(device).WatchRequests(nullptr);
        ResetConnection();  // the handle belonged to this bench
        UseDataSet(nullptr);
        return verdict_;
    }

private:
    enum class Outcome { None, Done, UpToDate };
    enum class Ending { Failed, NoDevice, Done };

    static std::string Format(const char* format, auto... args)
    {
        char text[300];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }

    int DeviceCount() const { return schedule_.Bridged() ? 2 : 1; }
    const char* Where(int device) const
    {
        return !schedule_.Bridged() ? "the device" : device == 1 ? "the device behind the bridge" : "the bridge device";
    }
    const CatalogueEntry& ImageOf(int device) const { return catalogue_.slots[schedule_.Plan(device).slot]; }
    uint64_t Now() const { return clock_->ElapsedMs(); }

    void Trace(const std::string& text)
    {
        if (keepTrace_) verdict_.trace.push_back(Format("%8llu ms  ", static_cast<unsigned long long>(Now())) + text);
    }

    // --- the cut ------------------------------------------------------------

    bool AtCutPoint(sim::RequestStage stage, uint8_t command)
    {
        using sim::RequestStage;
        switch (c_.point.kind) {
        case CutPointKind::Search: return stage == RequestStage::Arrived && command == sim::kCmdConnect;
        case CutPointKind::Identity:
            return stage == RequestStage::Arrived && command == sim::kCmdIdentify && ++identities_ == c_.point.index;
        case CutPointKind::Record:
            return stage == RequestStage::Arrived && IsRecordCommand(command) && ++records_ == c_.point.ordinal;
        case CutPointKind::Gap:
            return stage == RequestStage::Answered && IsRecordCommand(command) && ++records_ == totalRecords_;
        case CutPointKind::CommitRequest: return stage == RequestStage::Arrived && command == sim::kCmdCommit;
        case CutPointKind::CommitAnswer: return stage == RequestStage::CarriedOut && command == sim::kCmdCommit;
        }
        return false;
    }

    void OnRequest(int device, sim::RequestStage stage, uint8_t command, sim::SimTime t)
    {
        if (stage == sim::RequestStage::CarriedOut && command == sim::kCmdCommit) CheckCommit(device);
        if (device != cutDevice_ || verdict_.cut || !AtCutPoint(stage, command)) return;
        verdict_.cut = true;
        cutAttempt_ = verdict_.attempts;
        Trace(std::string("-- cut: ") + WayName(c_.way) + " at " + CaseName(c_));
        sim::BootLoader& cut = bench_->Device(device);
        switch (c_.way) {
        case CutWay::PowerLoss:
            cut.Unplug(t);
            powerBack_ = true;
            clock_->At(Now() + kPowerBackMs, [this, device] {
                if (!powerBack_) return;  // the user plugged it in meanwhile
                powerBack_ = false;
                Trace("-- power back");
                bench_->Device(device).Replug(bench_->CatchUp());
            });
            return;
        case CutWay::Silent: cut.FallSilent(t); return;
        case CutWay::AdapterUnplugged:
            bench_->Adapter().Vanish();
            clock_->At(Now() + kAdapterBackMs, [this] {
                Trace("-- adapter back");
                bench_->Adapter().Reappear();
            });
            return;
        }
    }

    void CheckCommit(int device)
    {
        sim::BootLoader& d = bench_->Device(device);
        if (d.Commits() == commitsSeen_[device]) return;  // refused
        commitsSeen_[device] = d.Commits();
        const CatalogueEntry& image = ImageOf(device);
        if (!d.FirmwareMatches(image.image, image.imageSize)) {
            verdict_.partialCommits.push_back(Format("%s committed a firmware other than that of slot %d, in attempt %d",
                                                     Where(device), schedule_.Plan(device).slot, verdict_.attempts));
        }
    }

    // --- the user and the attempts ------------------------------------------

    void UserReplugs(bool andBack, uint32_t reactsMs = kUserReactsMs)
    {
        clock_->At(Now() + reactsMs, [this] {
            Trace("-- the user unplugs the device");
            powerBack_ = false;  // out of its socket, it stays off
            bench_->Unplug();
        });
        if (!andBack) return;
        clock_->At(Now() + reactsMs + kUserAwayMs, [this] {
            Trace("-- the user plugs the device in again");
            powerBack_ = false;
            bench_->Replug();
        });
    }

    void Stop() { clock_->At(Now(), [] { throw CaseStop{}; }); }

    // The rows, kept for the check of how the log of an attempt ends.
    void OnRow(StatusLog::Change change, const char* text)
    {
        if (change == StatusLog::Change::StatusSet) return;
        if (change == StatusLog::Change::Cleared) {
            rows_.clear();
            return;
        }
        rows_.emplace_back(text);
        Trace(std::string("| ") + text);
    }

    // The steps of each attempt, and the user who acts on them.
    void OnEvent(const CoreEvent& event) override
    {
        if (std::holds_alternative<event::AdapterOpened>(event)) {
            // Each cycle begins with the adapter opened anew.
            attemptOpen_ = true;
            attemptStartMs_ = Now();
            ++verdict_.attempts;
        } else if (std::holds_alternative<event::DeviceNotDetected>(event)) {
            UserReplugs(true, kUserReactsToNoDeviceMs);
        } else if (std::holds_alternative<event::AwaitingDisconnect>(event)) {
            // After a success the user takes the device away; after a
            // failure the user has been told to already (below).
            if (lastResult_ == CycleResult::Done) UserReplugs(false);
        } else if (const auto* ended = std::get_if<event::CycleEnded>(&event)) {
            CycleEnded(ended->result);
        }
    }

    void CycleEnded(CycleResult result)
    {
        lastResult_ = result;
        if (result == CycleResult::Done) {
            if (attemptOpen_) AttemptEnded(Ending::Done);
            outcome_ = Outcome::Done;
            outcomeAttempt_ = verdict_.attempts;
            return;
        }
        // The loop starts over at once: the next cycle opens the adapter anew.
        if (NextStepAfter(result) == NextStep::StartOverAtOnce) {
            if (attemptOpen_) AttemptEnded(Ending::NoDevice);
            return;
        }
        if (attemptOpen_) AttemptEnded(Ending::Failed);
        if (result == CycleResult::UpToDate) {
            outcome_ = Outcome::UpToDate;
            outcomeAttempt_ = verdict_.attempts;
            Stop();
        } else if (verdict_.attempts >= kAttemptBound) {
            Stop();
        } else {
            UserReplugs(true);
        }
    }

    void AttemptEnded(Ending ending)
    {
        attemptOpen_ = false;
        const uint64_t took = Now() - attemptStartMs_;
        if (took > attemptBoundMs_) {
            verdict_.stuck.push_back(Format("attempt %d took %llu ms, more than its bound of %llu ms",
                                            verdict_.attempts, static_cast<unsigned long long>(took),
                                            static_cast<unsigned long long>(attemptBoundMs_)));
        }
        const std::string wrong = WrongEnding(ending);
        if (!wrong.empty()) verdict_.other.push_back(Format("attempt %d: %s", verdict_.attempts, wrong.c_str()));
        if (ending == Ending::Done) CheckAllHold("success was reported");
    }

    // --- the checks -----------------------------------------------------------


    bool IsIdRowOfThePath(const std::string& row) const
    {
        for (int device = 0; device < DeviceCount(); ++device) {
            if (row.rfind(IdRowPrefix(schedule_.Plan(device).config.identity), 0) == 0) return true;
        }
        return false;
    }

    // How a commit ends, answered or not: the ID row read after the run,
    // then any identity reads that failed between commit attempts.
    static std::size_t SkipFailedReads(const std::vector<std::string>& rows)
    {
        std::size_t back = 0;
        while (back < rows.size() && rows[rows.size() - 1 - back] == kIdentityFailedRow) ++back;
        return back;
    }

    std::string WrongEnding(Ending ending) const
    {
        // The attempt ends as its cycle does, before the worker adds a row.
        const std::vector<std::string>& rows = rows_;
        if (rows.empty()) return "the cycle left no rows";
        const std::string& last = rows.back();
        const std::size_t back = SkipFailedReads(rows);
        const bool endsWithCommit = back < rows.size() && IsIdRowOfThePath(rows[rows.size() - 1 - back]);
        bool ok = false;
        switch (ending) {
        case Ending::Done:
            ok = back < rows.size() &&
                 rows[rows.size() - 1 - back].rfind(IdRowPrefix(schedule_.front.config.identity), 0) == 0;
            break;
        case Ending::NoDevice:
            ok = (last == kNotDetectedRow && rows.size() >= 2 && rows[rows.size() - 2] == kSearchingRow) ||
                 endsWithCommit || StoppedByTheCutAdapter();
            break;
        case Ending::Failed:
            if (last == kUpToDateRow) return UpToDateRowProblem(rows);
            ok = last == kIdentityFailedRow || last == kRecordRefusedRow || endsWithCommit;
            break;
        }
        if (ok) return {};
        std::string shown;
        for (std::size_t i = rows.size() >= 2 ? rows.size() - 2 : 0; i < rows.size(); ++i) {
            shown += (shown.empty() ? "\"" : " | \"") + rows[i] + "\"";
        }
        return "the log ends " + shown;
    }

    // The adapter pulled out in this attempt ends its cycle at once, at any
    // step, with a result of its own and no row.
    bool StoppedByTheCutAdapter() const
    {
        return c_.way == CutWay::AdapterUnplugged && verdict_.attempts == cutAttempt_ &&
               lastResult_ == CycleResult::AdapterGone;
    }

    // The up-to-date row must follow the name row of a device on the path
    // that does run its image's version.
    std::string UpToDateRowProblem(const std::vector<std::string>& rows) const
    {
        const std::string named = rows.size() >= 2 ? rows[rows.size() - 2] : std::string();
        for (int device = 0; device < DeviceCount(); ++device) {
            if (named != NameRow(ImageOf(device))) continue;
            const uint16_t imageSw = ReadImageHeader(ImageOf(device).image).swCode;
            if (bench_->Device(device).CurrentIdentity().swCode == imageSw) return {};
            return std::string(Where(device)) + " was reported up to date but runs an older version";
        }
        return "\"" + std::string(kUpToDateRow) + "\" follows \"" + named + "\", not the name of an image on the path";
    }

    void CheckAllHold(const char* what)
    {
        for (int device = 0; device < DeviceCount(); ++device) {
            const sim::BootLoader& d = bench_->Device(device);
            const CatalogueEntry& image = ImageOf(device);
            const uint16_t imageSw = ReadImageHeader(image.image).swCode;
            if (d.FirmwareMatches(image.image, image.imageSize) && d.CurrentIdentity().swCode == imageSw) continue;
            verdict_.falseSuccesses.push_back(Format("%s in attempt %d, but %s does not hold the image of slot %d",
                                                     what, verdict_.attempts, Where(device),
                                                     schedule_.Plan(device).slot));
        }
    }

    void Judge()
    {
        bench_->CatchUp();
        if (!verdict_.cut) verdict_.other.push_back("the cut point was never reached");
        if (outcome_ == Outcome::Done && !user_.ended) verdict_.other.push_back("the worker did not end after No");
        if (outcome_ == Outcome::UpToDate) CheckAllHold("every device was reported up to date");
        if (outcome_ == Outcome::None) {
            verdict_.stuck.push_back(Format("neither done nor up to date after %d attempts", verdict_.attempts));
        } else if (verdict_.cut && outcomeAttempt_ - cutAttempt_ > kFurtherAttempts) {
            verdict_.stuck.push_back(Format("cut in attempt %d, done only in attempt %d", cutAttempt_, outcomeAttempt_));
        }
        for (int device = 0; device < DeviceCount(); ++device) CheckCommit(device);
    }

    const CutCase c_;
    const DataSet& dataSet_;
    const Catalogue& catalogue_;
    const bool keepTrace_;
    FaultSchedule schedule_;  // the devices, without faults: for the plans and the time bound
    int cutDevice_ = 0;
    int totalRecords_ = 0;
    uint64_t attemptBoundMs_ = 0;

    SoakClock* clock_ = nullptr;
    sim::SimulatedBench* bench_ = nullptr;
    User user_;
    CaseVerdict verdict_;

    int identities_ = 0;
    int records_ = 0;
    int cutAttempt_ = 0;
    CycleResult lastResult_ = CycleResult::Done;  // of the latest cycle
    bool powerBack_ = false;
    uint32_t commitsSeen_[2] = {0, 0};

    std::vector<std::string> rows_;  // appended since the log was last cleared
    bool attemptOpen_ = false;
    uint64_t attemptStartMs_ = 0;
    Outcome outcome_ = Outcome::None;
    int outcomeAttempt_ = 0;
};

}  // namespace

CaseVerdict RunCutCase(const CutCase& c, const DataSet& dataSet, bool keepTrace)
{
    CaseRun run(c, dataSet, keepTrace);
    return run.Run();
}

}  // namespace kestan::soak
