/*
 * Installs each non-null seam on construction and removes the same ones on destruction, in reverse
 * order.
 */
#include "control/core_seams.h"

namespace kestan {

InstalledSeams::InstalledSeams(const Seams& seams) : seams_(seams)
{
    if (seams_.clock) InstallClock(seams_.clock);
    if (seams_.adapter) InstallAdapter(seams_.adapter);
    if (seams_.ui) InstallUiServices(seams_.ui);
    if (seams_.events) InstallEventSink(seams_.events);
}

// Only seams that this object installed are handed nullptr, so a seam left null stays as whoever
// set it left it.
InstalledSeams::~InstalledSeams()
{
    if (seams_.events) InstallEventSink(nullptr);
    if (seams_.ui) InstallUiServices(nullptr);
    if (seams_.adapter) InstallAdapter(nullptr);
    if (seams_.clock) InstallClock(nullptr);
}

}  // namespace kestan
