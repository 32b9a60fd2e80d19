// kestan_report_writer samples FILE | loop FILE
//
// Writes device records through the report file, for the checks that read
// the file back as a user's tools would (report_lines_check.py):
//   samples  a full record, a bridged pair and a record whose strings hold
//            every kind of byte that needs escaping, then exits;
//   loop     appends records numbered 0, 1, 2, ... in record_retries until it
//            is killed.
#include <chrono>
#include <cstdio>
#include <string>

#include "records/device_record.h"
#include "records/record_id.h"
#include "records/report_file.h"

namespace {

using namespace kestan;
using namespace kestan::records;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A long image name makes each line a few kilobytes, so that a kill is
// likely to land while a line is being written.
constexpr std::size_t kLoopNameLength = 4000;

DeviceRecord Sample(const char* port)
{
    DeviceRecord record;
    std::string error;
    record.id = NewRecordId(&error);
    record.station = "line-3-a";
    record.programVersion = "1.3";
    const auto start = std::chrono::system_clock::now();
    record.start = Iso8601Utc(start);
    record.end = Iso8601Utc(start + std::chrono::milliseconds(21754));
    record.durationMs = 21754;
    record.port = port;
    record.serial = "A50285BI";
    record.before = DescribeIdentity({0x0611, 0x0203, 0x0101, 12, 345});
    record.beforeCommit = DescribeIdentity({0x0611, 0x0203, 0x0101, 12, 345});
    record.firmwareAfter = "0102";
    const uint8_t version[2] = {0x12, 0x03};
    record.image = ImageFields{5, "KX42_FR", VersionText(version), std::string(64, 'a')};
    record.dataSet = DataSetFields{"factory set", "2026.12", std::string(64, 'd'), std::string(64, 'f'), DataSetTrust::Signed};
    SetResult(&record, CycleResult::Done);
    record.recordRetries = 2;
    return record;
}

bool Append(ReportFile& report, const DeviceRecord& record)
{
    std::string error;
    if (report.Append(record, &error)) return true;
    std::fprintf(stderr, "kestan_report_writer: %s\n", error.c_str());
    return false;
}

int Samples(ReportFile& report)
{
    DeviceRecord behind = Sample("/dev/ttyUSB1");
    behind.link = PairLink{"pair-1", PairPosition::Behind};
    DeviceRecord bridge = Sample("/dev/ttyUSB1");
    bridge.link = PairLink{"pair-1", PairPosition::Bridge};
    bridge.image.reset();
    bridge.beforeCommit.reset();
    bridge.firmwareAfter.reset();
    SetResult(&bridge, CycleResult::UpToDate);
    DeviceRecord odd = Sample("/dev/\"odd\"\\port\n\t\x01\x7f\xc3\xa1\xff");
    for (const DeviceRecord* record : {&behind, &bridge, &odd}) {
        if (!Append(report, *record)) return kExitFailure;
    }
    return Append(report, Sample("/dev/ttyUSB0")) ? 0 : kExitFailure;
}

int Loop(ReportFile& report)
{
    DeviceRecord record = Sample("/dev/ttyUSB0");
    record.image->name.assign(kLoopNameLength, 'N');
    for (int number = 0;; ++number) {
        record.recordRetries = number;
        if (!Append(report, record)) return kExitFailure;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "samples" && mode != "loop") {
        std::fprintf(stderr, "usage: kestan_report_writer samples|loop FILE\n");
        return kExitUsage;
    }
    std::string error;
    auto report = ReportFile::Open(argv[2], &error);
    if (!report) {
        std::fprintf(stderr, "kestan_report_writer: %s\n", error.c_str());
        return kExitFailure;
    }
    return mode == "samples" ? Samples(*report) : Loop(*report);
}
