#include "agent/records/InstallProgressInfo.h"

namespace Agent
{
void InstallProgressInfo::MarkFinished()
{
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
