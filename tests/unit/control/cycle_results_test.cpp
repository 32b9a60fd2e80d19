/*
 * Checks the table `kCycleResults` entry by entry. Every result number must be distinct and
 * different from the command-line usage exit code, and every meaning must be non-empty.
 * DescribeCycleResult must return the table entry itself. NextStepAfter is checked for each
 * result, and the numbers and log rows of a fixed set of results are pinned.
 */
#include "control/cycle_results.h"

#include <gtest/gtest.h>

#include <set>

namespace kestan {
namespace {

// The exit code of kestan-cli for a command line it cannot use; a cycle
// result must never be mistaken for it.
constexpr int kUsageExitCode = 2;

TEST(CycleResults, EveryNumberHasOneMeaningAndNoneIsTheUsageCode)
{
    std::set<int> numbers;
    // Looping over the table means a result added to it is checked without changing the test.
    for (const CycleResultInfo& info : kCycleResults) {
        const int number = CycleResultNumber(info.result);
        // `insert(...).second` is false when the number is already in the set, which flags a
        // duplicate.
        EXPECT_TRUE(numbers.insert(number).second) << "result " << number << " appears twice";
        EXPECT_NE(number, kUsageExitCode);
        EXPECT_NE(std::string(info.meaning), "") << number;
        // Addresses are compared, so DescribeCycleResult must return a reference into
        // `kCycleResults`, not a copy.
        EXPECT_EQ(&DescribeCycleResult(info.result), &info) << number;
    }
}

TEST(CycleResults, OnlyNoDeviceAGoneAdapterAndAnUnechoedCommitStartOverAtOnce)
{
    for (const CycleResultInfo& info : kCycleResults) {
        const bool startsOver = info.result == CycleResult::NoDevice || info.result == CycleResult::AdapterGone ||
                                info.result == CycleResult::CommitNotEchoed;
        // Done leads to AskForAnother, the three listed results lead to StartOverAtOnce, and every
        // other result leads to ErrorThenWait.
        const NextStep expected = info.result == CycleResult::Done ? NextStep::AskForAnother
                                  : startsOver                     ? NextStep::StartOverAtOnce
                                                                   : NextStep::ErrorThenWait;
        EXPECT_EQ(NextStepAfter(info.result), expected) << CycleResultNumber(info.result);
    }
}

TEST(CycleResults, TheNumbersOfTheStepsThatLogARowAreUnchanged)
{
    const struct {
        CycleResult result;
        int number;
        const char* row;
    } kept[] = {
        {CycleResult::Done, 0, ""},
        {CycleResult::NoDevice, 1, "Device not detected."},
        {CycleResult::IdentityNotRead, 7, "Error_GetDeviceInfo !!!"},
        {CycleResult::NoImageFits, 121, "Error: No update data found"},
        {CycleResult::UpToDate, 122, "Device is up to date"},
        {CycleResult::RecordRefused, 201, "Error_flash_prog_1 !!!"},
        {CycleResult::CommitRefused, 206, ""},
    };
    // For example, NoImageFits must stay 121 and UpToDate 122, each with its exact row text.
    for (const auto& k : kept) {
        EXPECT_EQ(CycleResultNumber(k.result), k.number);
        // EXPECT_STREQ does not treat a null pointer as equal to "", so the Done and CommitRefused
        // rows must be real empty strings.
        EXPECT_STREQ(DescribeCycleResult(k.result).row, k.row) << k.number;
    }
}

}  // namespace
}  // namespace kestan
