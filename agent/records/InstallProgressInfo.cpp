/*
 * Sorts the Agent's progress states from other values and resets a record when its operation has
 * ended.
 */
#include "agent/records/InstallProgressInfo.h"

namespace Agent
{
bool IsAgentProgressState(int state)
{
    return (state >= PROGRESS_STATE_STARTED && state <= PROGRESS_STATE_UNDER_WAY) ||
           state == PROGRESS_STATE_REGISTER_DONE || state == PROGRESS_STATE_BACKFILL_DONE ||
           state == PROGRESS_STATE_INSTALL_DONE;
}

void InstallProgressInfo::MarkFinished()
{
    // Error fields, pause flag, size and the per-file totals are left as they were.
    state = PROGRESS_STATE_FINISHED_BY_CLIENT;
    updateApplied = false;
    criticalUpdate = false;
    progress = 0;
    playableProgress = 0;
    timeUntilPlayable = 0;
    timeUntilComplete = 0;
    downloadRate = 0;
    downloadRemaining = 0;
}
} // namespace Agent
