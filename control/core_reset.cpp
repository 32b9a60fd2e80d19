/*
 * Puts each core module back to its start-up state, one reset call per module, from a single entry
 * point.
 */
#include "control/core_reset.h"

#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"

namespace kestan {

void ResetCoreState()
{
    ResetConnection();
    ResetTransactionState();
    ResetSpinner();
    ResetIdentity();
    ClearLog();
}

}  // namespace kestan
