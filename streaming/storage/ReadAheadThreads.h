#pragma once
// The read-ahead threads: workers that fetch the ranges storage files plan ahead of
// their sequential readers, so that several ranges are in flight to the servers at
// once and their block digests are checked side by side. How many are busy follows
// the link (ReadAheadSizing.h): one per range in flight, so a long round trip has more
// of them at once. Each holds at most one range (kMaxRangeBytes) in memory, and the
// reply it is checked in; its downloads run on the download thread, which keeps its
// connections between requests, so TCP's slow start is paid once per connection, not
// per range, and hand over each range's checked records as they arrive. They run while
// the storage side runs.

#include <functional>

namespace Halvorne::Storage
{
// One fetch: run(true) does it on a worker; run(false) is called instead when it is
// dropped (stopped, cancelled), so its owner always learns that it ended.
struct ReadAheadTask
{
    const void* owner = nullptr;
    std::function<void(bool run)> run;
};

constexpr int kReadAheadThreads = 16;

// On by default. Off: every read fetches what it misses itself, as it comes.
void SetReadAheadEnabled(bool enabled);
[[nodiscard]] bool IsReadAheadEnabled();

void StartReadAheadThreads();
// Drops the queued tasks, waits for the running ones and ends the workers.
void StopReadAheadThreads();
// False (the task untouched) while the workers do not run.
[[nodiscard]] bool QueueReadAhead(ReadAheadTask task);
// Drops the queued tasks of owner; the running ones go on.
void CancelReadAhead(const void* owner);
} // namespace Halvorne::Storage
