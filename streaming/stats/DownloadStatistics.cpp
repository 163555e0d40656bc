// The download statistics record, its clock and its place in the core's static
// initialisation (the start tick is taken there; the record is cleared at exit).
#include "streaming/stats/DownloadStatistics.h"

#include "core/base/StartupSteps.h"
#include "core/time/Time.h"

namespace Halvorne::Streaming
{
namespace
{
// Constant initialisation makes the record usable by other static initialisers that run before the
// startup step.
constinit DownloadStatistics g_statistics;
constinit std::atomic<TickSource> g_tickSource{nullptr};
constinit std::atomic<bool> g_delay{true};

void StartStatisticsStep()
{
    // Reset leaves the callback alone, so one registered before this step survives it; the exit
    // step clears it too.
    g_statistics.Reset();
}

void StopStatisticsStep()
{
    ResetDownloadStatistics(g_statistics);
}

HALVORNE_STARTUP_STEP(s_statisticsStep, Halvorne::Startup::STEP_DOWNLOAD_STATISTICS, StartStatisticsStep,
                      StopStatisticsStep);
} // namespace

u32 StatisticsTick()
{
    // Loaded once, so the null test and the call use the same pointer even when the source is
    // changed meanwhile.
    const TickSource source = g_tickSource.load();
    return source ? source() : Halvorne::Time::GetTickMilliseconds();
}

void SetStatisticsTickSource(TickSource source)
{
    g_tickSource.store(source);
}

DownloadStatistics& GetDownloadStatistics()
{
    return g_statistics;
}

// Callers hold m_sampleLock. With the index at 0, the next sample goes into slot 1.
void DownloadStatistics::ClearSamples()
{
    for (Entry& entry : m_samples)
    {
        entry.tick.store(0);
        entry.received.store(0);
    }
    m_index.store(0);
}

void DownloadStatistics::Reset()
{
    std::lock_guard guard(m_sampleLock);
    m_enabled.store(false);
    m_counterA.store(0);
    m_counterB.store(0);
    m_received.store(0);
    ClearSamples();
    m_startTick.store(StatisticsTick());
}

void ResetDownloadStatistics(DownloadStatistics& statistics)
{
    std::lock_guard guard(statistics.m_sampleLock);
    statistics.m_enabled.store(false);
    statistics.m_callback.store(nullptr);
    statistics.m_counterA.store(0);
    statistics.m_counterB.store(0);
    statistics.m_received.store(0);
    statistics.m_startTick.store(0);
    statistics.ClearSamples();
}

// The caller holds m_sampleLock. The index wraps from 50 to 0, and it moves last, when the entry
// is complete.
void DownloadStatistics::TakeSample(u32 tick)
{
    u32 index = m_index.load() + 1;
    if (index >= kSampleCount)
    {
        index = 0;
    }
    Entry& entry = m_samples[index];
    // A tick of 0 makes GetRate pass over the entry while its count changes.
    entry.tick.store(0);
    entry.received.store(m_received.load());
    entry.tick.store(tick);
    m_index.store(index);
}

void DownloadStatistics::AddReceivedBytes(u64 count)
{
    m_received.fetch_add(count);
    const u32 now = StatisticsTick();
    {
        std::lock_guard guard(m_sampleLock);
        // The unsigned difference stays right when the 32-bit tick wraps: a last tick 50 before
        // the wrap and a new one of 50 give 100, still under 101, so no sample is taken. The bytes
        // are already in the total either way.
        if (now - m_samples[m_index.load()].tick.load() < kSampleIntervalMs)
        {
            return;
        }
        TakeSample(now);
    }
    // Called after the lock is released: a callback that stops the statistics with a reset takes
    // m_sampleLock again, and the mutex is not recursive.
    Notify();
}

void DownloadStatistics::AddCounterA(u64 count)
{
    m_counterA.fetch_add(count);
    // Unlike received bytes, a counter change notifies each time, with no sampling interval.
    Notify();
}

void DownloadStatistics::AddCounterB(u64 count)
{
    m_counterB.fetch_add(count);
    Notify();
}

void DownloadStatistics::Sample(u32 tick)
{
    std::lock_guard guard(m_sampleLock);
    TakeSample(tick);
}

void DownloadStatistics::Notify()
{
    if (!m_enabled.load())
    {
        return;
    }
    // With a start tick of 10000, calls stay silent until tick 15000.
    if (g_delay.load() && StatisticsTick() - m_startTick.load() < kNotifyDelayMs)
    {
        return;
    }
    if (const DownloadStatisticsCallback callback = m_callback.load())
    {
        callback(m_counterA.load(), m_counterB.load(), m_received.load(), static_cast<int>(static_cast<u32>(GetRate())));
    }
}

u64 DownloadStatistics::GetRate() const
{
    const u32 index = m_index.load();
    // The search starts at the neighbours of the latest entry, which is itself left out. After
    // three samples in slots 1 to 3, newest is 2 and oldest moves from 4 over the empty slots to
    // 1. With 1000 bytes at tick 1000 and 3000 at tick 1200, the rate is 2000 * 1000 / 200 =
    // 10000.
    u32 newest = index == 0 ? kSampleCount - 1 : index - 1;
    u32 oldest = index == kSampleCount - 1 ? 0 : index + 1;
    const auto next = [](u32 i) { return i == kSampleCount - 1 ? 0 : i + 1; };
    const auto previous = [](u32 i) { return i == 0 ? kSampleCount - 1 : i - 1; };
    while (oldest != newest && m_samples[oldest].tick.load() == 0)
    {
        oldest = next(oldest);
    }
    while (newest != oldest && m_samples[newest].tick.load() == 0)
    {
        newest = previous(newest);
    }
    u64 newestReceived = m_samples[newest].received.load();
    u64 oldestReceived = m_samples[oldest].received.load();
    u32 newestTick = m_samples[newest].tick.load();
    u32 oldestTick = m_samples[oldest].tick.load();
    // Counts only grow, but a reset between the loads may make the difference negative.
    i64 bytes = static_cast<i64>(newestReceived - oldestReceived);
    u32 time = newestTick - oldestTick;
    // With one or two samples both searches meet in one slot. The entry after it is then the
    // latest sample, and the rate becomes its total over the time since the start tick. In an
    // empty ring that entry has tick 0 and the result is 0.
    if (oldest == newest)
    {
        const Entry& after = m_samples[next(newest)];
        const u32 afterTick = after.tick.load();
        if (afterTick != 0)
        {
            bytes = static_cast<i64>(after.received.load());
            time = afterTick - m_startTick.load();
        }
    }
    if (bytes <= 0 || time == 0)
    {
        return 0;
    }
    // Multiplied before dividing, so short intervals keep their precision.
    const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000u / time;
    return rate > UINT64_MAX ? UINT64_MAX : static_cast<u64>(rate);
}

void DownloadStatistics::Start()
{
    m_startTick.store(StatisticsTick());
    // Adding 0 bytes takes a sample if one is due, leaving the total as it is. Notifications are
    // enabled afterwards, so a first start does not call the callback from here.
    AddReceivedBytes(0);
    m_enabled.store(true);
}

void DownloadStatistics::Stop(bool reset)
{
    // Later updates stop at this flag in Notify; without a reset, counting and sampling go on.
    m_enabled.store(false);
    if (reset)
    {
        const DownloadStatisticsCallback callback = m_callback.load();
        Reset();
        m_callback.store(callback);
    }
}

void SetDownloadStatisticsCallback(DownloadStatisticsCallback callback)
{
    g_statistics.SetCallback(callback);
}

void SetDownloadStatisticsDelay(bool delay)
{
    g_delay.store(delay);
}

void StartDownloadStatistics()
{
    g_statistics.Start();
}

void StopDownloadStatistics(bool reset)
{
    g_statistics.Stop(reset);
}

int GetDownloadRate()
{
    return static_cast<int>(static_cast<u32>(g_statistics.GetRate()));
}
} // namespace Halvorne::Streaming
