#pragma once
// The progress of one long Agent operation, as its polls report it.

#include "core/memory/RefCounted.h"

#include <map>
#include <string>
#include <vector>

namespace Agent
{
// Progress states the client acts on.
enum ProgressState : int
{
    PROGRESS_STATE_FINISHED_BY_CLIENT = 1000,
    PROGRESS_STATE_STARTED = 1001,
    PROGRESS_STATE_DOWNLOADING = 1002,
    PROGRESS_STATE_REFRESH = 1003,
    PROGRESS_STATE_DONE = 1004,
    PROGRESS_STATE_UNDER_WAY = 1005,
    PROGRESS_STATE_REGISTER_WAITING = 1008,
    PROGRESS_STATE_REGISTER_DONE = 1009,
    PROGRESS_STATE_BACKFILL_DONE = 1100,
    PROGRESS_STATE_INSTALL_DONE = 1200,
};

// Whether the Agent reports this progress state for an operation under way or ended:
// 1001 to 1005, 1009, 1100 and 1200. 1000 is the client's own mark, 1008 a registration
// status; anything else, or no state, says nothing of where the operation stands.
[[nodiscard]] bool IsAgentProgressState(int state);

class InstallProgressInfo : public Halvorne::Lock::RefCounted
{
public:
    // Back to state 1000 with the transfer figures cleared: an install or repair ended.
    void MarkFinished();

    int state = 0;
    int error = 0;
    std::map<std::string, std::string> errorDetails;
    double progress = 0;
    double playableProgress = 0;
    int timeUntilPlayable = 0;
    int timeUntilComplete = 0;
    int downloadRate = 0;
    long long downloadRemaining = 0;
    std::string errorMessage;
    std::vector<double> thresholds;
    bool paused = false;
    bool updateApplied = false;
    bool criticalUpdate = false;
    long long size = 0;
    std::vector<long long> downloadTotals;
    std::vector<long long> downloadValues;
    std::vector<long long> updateTotals;
    std::vector<long long> updateValues;
    int previousError = 0; // the error before the last read
};
} // namespace Agent
