#pragma once
// Internal to the URL downloads: a libcurl multi handle that drives transfers on the
// thread that owns it, enforces their no-progress limits and delivers their
// completions. Only Wake may be called from another thread. The limits are kept in
// awake time (core/time/AwakeStopwatch.h): a program stopped and continued reads what
// arrived in the meantime before it judges a transfer, and a stop of any length counts
// as a few seconds at most.

#include "core/net/UrlTransfer.h"
#include "core/time/AwakeStopwatch.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Halvorne::URL::Detail
{
class TransferLoop
{
public:
    // makesSpareHandles: the loop's waits also make new handles ahead for transfers
    // with cookies (DoHousekeeping); for loops of calling threads, whose time spent
    // waiting for a reply is free.
    explicit TransferLoop(bool makesSpareHandles = false);
    ~TransferLoop(); // completes nothing: callers run the loop until it is idle
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    [[nodiscard]] bool IsValid() const { return m_multi != nullptr; }
    // Takes the transfer over. A transfer that must not be sent, or that libcurl does
    // not take, is completed (and deleted) at once. While its host has as many
    // transfers under way as GetMaxConnectionsPerHost allows, it waits here, outside
    // libcurl (whose rounds walk every handle they were given), and starts when one of
    // them ends.
    void Start(Transfer* transfer);
    // Performs one transfer on the calling thread until it has completed (and is
    // recycled), outside the per-host records: for a synchronous request on a loop
    // that drives nothing else.
    void Perform(Transfer* transfer, int maxWaitMs);
    // One round: moves data, delivers completions, ends transfers whose no-progress
    // limit ran out, then waits up to maxWaitMs for activity or Wake (with nothing
    // left to drive, only when waitWhenIdle). maxWaitMs is at most a second or so: the
    // limits count a longer gap between rounds as standing still.
    void Run(int maxWaitMs, bool waitWhenIdle);
    // Ends a wait of Run early; callable from any thread.
    void Wake();
    [[nodiscard]] bool Idle() const { return m_active.empty() && m_waiting == 0; }

private:
    struct HostSlots
    {
        unsigned underWay = 0; // given to libcurl
        std::deque<Transfer*> waiting;
    };

    // Gives the transfer to libcurl; false when libcurl did not take it (the caller
    // completes it with Fail once its host records are up to date).
    [[nodiscard]] bool Add(Transfer* transfer);
    static void Fail(Transfer* transfer);
    // One transfer of the host ended: starts waiting ones while there is room.
    void Release(const std::string& hostKey);
    void Finish(Transfer* transfer, CURLcode result, bool timedOut);
    [[nodiscard]] int WaitLimitMs(int maxWaitMs, u64 nowNs) const;
    // A transfer that sends nothing (refused, or no multi handle) is completed and
    // recycled at once: true then.
    [[nodiscard]] bool EndedUnsent(Transfer* transfer);

    CURLM* m_multi = nullptr;
    bool m_makesSpareHandles = false;
    // The clock the transfers' limits are dated on, looked at once a round.
    Time::AwakeStopwatch m_awake;
    std::vector<Transfer*> m_active;
    // The per-host connection limit the multi handle was given last; -1 = none yet.
    i64 m_hostLimit = -1;
    std::map<std::string, HostSlots> m_hosts; // hosts with transfers under way or waiting
    size_t m_waiting = 0;
};

// Loops for synchronous requests, kept with their open connections between requests
// so that one request after another to a host reuses a connection. TakeIdleLoop gives
// an idle loop to the calling thread (a new one when none is idle; null without
// memory); ReturnIdleLoop takes it back once it is idle again.
[[nodiscard]] TransferLoop* TakeIdleLoop();
void ReturnIdleLoop(TransferLoop* loop);
} // namespace Halvorne::URL::Detail
