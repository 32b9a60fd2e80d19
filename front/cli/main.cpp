// kestan-cli: the update worker behind a console face, on one adapter or, as
// a station, on every adapter at once.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dashboard/server.h"
#include "data/catalogue.h"
#include "front/cli/adapter_stack.h"
#include "front/cli/dataset_in_use.h"
#include "front/cli/exit_codes.h"
#include "front/cli/one_adapter.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/records_forwarding.h"
#include "front/cli/station/adapter_process.h"
#include "front/cli/station/station.h"
#include "kestan_version.h"
#include "records/record_id.h"
#include "records/report_file.h"

namespace kestan::cli {
namespace {

void Tell(const std::string& line)
{
    std::fprintf(stderr, "kestan-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

int RunAdapterProcess(const Options& options, const DataSetInUse& data, AdapterStack& stack,
                      const RecordKeeping& records)
{
    AdapterProcessSetup setup{options.adapterProcess, FirstOf(options.adapterSerials), options.devicesPerAdapter,
                              nullptr, &data, options.adapterSlot, records.station};
    if (stack.simulation) setup.plugInNext = [&stack] { stack.simulation->PlugInNextDevice(); };
    return kestan::cli::RunAdapterProcess(setup, *stack.top, stack.hardware.get(), records.report);
}

// The name the records give the station: --station-name, else the host name.
bool StationName(const Options& options, std::string* name, std::string* error)
{
    *name = options.stationName;
    if (!name->empty()) return true;
    std::string reason;
    *name = records::DefaultStationName(&reason);
    if (!name->empty()) return true;
    *error = "the station's name for the records: " + reason + "; give it with --station-name NAME";
    return false;
}

// Tells what forwarding has to say, one line each.
void TellNotes(RecordsForwarding& forwarding)
{
    for (const std::string& note : forwarding.TakeNotes()) Tell(note);
}

// The data set the options name, checked in full; false after telling why
// it is refused. An unsigned set is used with a warning.
bool LoadDataSet(const Options& options, DataSetInUse* data)
{
    std::string error;
    std::string warning;
    if (!data->Load(options, &error, &warning)) {
        Tell(error);
        return false;
    }
    // Each adapter's process of a station loads the set too: the warning
    // is the station's to give, once.
    if (!warning.empty() && options.adapterProcess.empty()) Tell("warning: " + warning);
    return true;
}

// Everything is checked and opened before the first adapter is touched: the
// data set, the adapter (or the station's processes), the records database's
// connection string, and then the report, so that a usage error leaves no
// report file behind. Forwarding starts once the report is open, and ends
// after the updates with its last try and one line on what still waits.
int Run(const Options& options)
{
    DataSetInUse data;
    if (!LoadDataSet(options, &data)) return ExitNumber(Exit::Usage);
    std::string error;
    UseDataSet(&data.Set());
    AdapterStack stack;
    if (!options.station && !BuildAdapterStack(options, data.Set(), &stack, &error)) {
        Tell(error);
        return ExitNumber(Exit::Usage);
    }
    RecordKeeping records;
    if ((!options.reportPath.empty() || options.dashboard) && !StationName(options, &records.station, &error)) {
        Tell(error);
        return ExitNumber(Exit::Usage);
    }
    std::unique_ptr<dashboard::Server> dashboard;
    if (options.dashboard) {
        dashboard::ServerSettings listen;
        listen.host = options.dashboard->host;
        listen.port = options.dashboard->port;
        dashboard = dashboard::Server::Start(listen, &error);
        if (!dashboard) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
        std::printf("Dashboard: %s\n", dashboard->Url().c_str());
        std::fflush(stdout);
    }
    std::unique_ptr<records::ReportFile> report;
    std::unique_ptr<RecordsForwarding> forwarding;
    if (!options.reportPath.empty()) {
        if (!options.recordsDb.empty() && !CheckRecordsDatabase(options.recordsDb, &error)) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
        report = records::ReportFile::Open(options.reportPath, &error);
        if (!report) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
        records.report = report.get();
        if (!options.recordsDb.empty()) {
            forwarding = StartRecordsForwarding(options.reportPath, options.recordsDb, &error);
            if (!forwarding) {
                Tell(error);
                return ExitNumber(Exit::Usage);
            }
            records.forwarding = forwarding.get();
        }
    }
    int code = 0;
    if (options.station) code = RunStation(options, data, records, dashboard.get(), Tell);
    else if (!options.adapterProcess.empty()) code = RunAdapterProcess(options, data, stack, records);
    else code = RunOneAdapter(options, stack, data, records, Tell);
    if (forwarding) {
        TellNotes(*forwarding);
        const std::string waiting = forwarding->Finish();
        TellNotes(*forwarding);
        std::printf("%s\n", waiting.c_str());
        std::fflush(stdout);
    }
    return code;
}

int List(const Options& options)
{
    DataSetInUse data;
    if (!LoadDataSet(options, &data)) return ExitNumber(Exit::Usage);
    PrintFirmwareList(data, stdout);
    return ExitNumber(Exit::Done);
}

}  // namespace
}  // namespace kestan::cli

int main(int argc, char** argv)
{
    using namespace kestan::cli;
    CatchInterruptions();
    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        Tell(error);
        return ExitNumber(Exit::Usage);
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
    } else if (options.version) {
        std::printf("%s\n", KESTAN_VERSION_LINE);
    } else if (options.list) {
        if (const int code = List(options); code != ExitNumber(Exit::Done)) return code;
    } else if (options.ports) {
        ListPorts(stdout);
    } else if (!options.forwardJournal.empty()) {
        const int code = RunForward(options, Tell);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            Tell(std::string("cannot write to standard output: ") + std::strerror(errno));
            return ExitNumber(Exit::OutputFailed);
        }
        return code;
    } else {
        PlatformStart();
        const int result = Run(options);
        PlatformStop();
        return result;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Tell(std::string("cannot write to standard output: ") + std::strerror(errno));
        return ExitNumber(Exit::OutputFailed);
    }
    return ExitNumber(Exit::Done);
}
