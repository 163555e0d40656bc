#pragma once
// Internal to the URL downloads: a libcurl multi handle that drives transfers on the
// thread that owns it, enforces their no-progress limits and delivers their
// completions. Only Wake may be called from another thread.

#include "core/net/UrlTransfer.h"

#include <vector>

namespace Halvorne::URL::Detail
{
class TransferLoop
{
public:
    TransferLoop();
    ~TransferLoop(); // completes nothing: callers run the loop until it is idle
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    [[nodiscard]] bool IsValid() const { return m_multi != nullptr; }
    // Takes the transfer over. A transfer that must not be sent, or that libcurl does
    // not take, is completed (and deleted) at once.
    void Start(Transfer* transfer);
    // One round: moves data, delivers completions, ends transfers whose no-progress
    // limit ran out, then waits up to maxWaitMs for activity or Wake (with nothing
    // left to drive, only when waitWhenIdle).
    void Run(int maxWaitMs, bool waitWhenIdle);
    // Ends a wait of Run early; callable from any thread.
    void Wake();
    [[nodiscard]] bool Idle() const { return m_active.empty(); }

private:
    void Finish(Transfer* transfer, CURLcode result, bool timedOut);
    [[nodiscard]] int WaitLimitMs(int maxWaitMs, u64 nowNs) const;

    CURLM* m_multi = nullptr;
    std::vector<Transfer*> m_active;
    // The per-host connection limit the multi handle was given last; -1 = none yet.
    i64 m_hostLimit = -1;
};

// Loops for synchronous requests, kept with their open connections between requests
// so that one request after another to a host reuses a connection. TakeIdleLoop gives
// an idle loop to the calling thread (a new one when none is idle; null without
// memory); ReturnIdleLoop takes it back once it is idle again.
[[nodiscard]] TransferLoop* TakeIdleLoop();
void ReturnIdleLoop(TransferLoop* loop);
} // namespace Halvorne::URL::Detail
