#pragma once
// The process-wide count of bytes that streaming downloads brought in, sampled at most
// every 101 ms into a ring of 51 samples from which the current download rate comes.
// A registered callback hears the counts and the rate on every sample once
// notifications are started (and, with the delay flag, 5 s have passed since).
//
// Every field is atomic: downloads count on their own threads while the rate and the
// statistics text are read from any thread. A sample's tick is cleared before its byte
// count is written, and (with three or more samples) the entry being written is left
// out of the rate, so a reader never pairs a new tick with an old count.

#include "core/base/Types.h"

#include <atomic>
#include <mutex>

namespace Halvorne::Streaming
{
// (counter A, counter B, bytes received, bytes per second)
using DownloadStatisticsCallback = void (*)(u64 counterA, u64 counterB, u64 received, int bytesPerSecond);

class DownloadStatistics
{
public:
    static constexpr u32 kSampleCount = 51;
    static constexpr u32 kSampleIntervalMs = 101;
    static constexpr u32 kNotifyDelayMs = 5000;

    constexpr DownloadStatistics() = default;
    DownloadStatistics(const DownloadStatistics&) = delete;
    DownloadStatistics& operator=(const DownloadStatistics&) = delete;

    void AddReceivedBytes(u64 count);
    void AddCounterA(u64 count);
    void AddCounterB(u64 count);
    // Advances the index and stores {received, tick}.
    void Sample(u32 tick);
    void Notify();
    // Bytes per second over the samples (64 bits).
    [[nodiscard]] u64 GetRate() const;

    void Start();
    void Stop(bool reset);
    void SetCallback(DownloadStatisticsCallback callback) { m_callback.store(callback); }
    // Everything back to the start, the callback kept; the start tick is now.
    void Reset();
    friend void ResetDownloadStatistics(DownloadStatistics& statistics);

    [[nodiscard]] u64 Received() const { return m_received.load(std::memory_order_relaxed); }
    [[nodiscard]] u64 CounterA() const { return m_counterA.load(std::memory_order_relaxed); }
    [[nodiscard]] u64 CounterB() const { return m_counterB.load(std::memory_order_relaxed); }
    [[nodiscard]] u32 StartTick() const { return m_startTick.load(std::memory_order_relaxed); }
    [[nodiscard]] bool Enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    [[nodiscard]] bool HasCallback() const { return m_callback.load() != nullptr; }

private:
    struct Entry
    {
        std::atomic<u64> received{0};
        std::atomic<u32> tick{0}; // 0: empty
    };

    void ClearSamples();
    void TakeSample(u32 tick);

    std::atomic<u64> m_counterA{0};
    std::atomic<u64> m_counterB{0};
    std::atomic<u64> m_received{0};
    std::atomic<u32> m_startTick{0};
    Entry m_samples[kSampleCount];
    std::atomic<u32> m_index{0};
    std::atomic<DownloadStatisticsCallback> m_callback{nullptr};
    std::atomic<bool> m_enabled{false};
    std::mutex m_sampleLock; // one writer of the ring at a time
};

// The process-wide record; counting runs from the core's static initialisation, and
// ResetDownloadStatistics clears it at process exit.
[[nodiscard]] DownloadStatistics& GetDownloadStatistics();

// Clears the whole block: counters, received, start tick, samples and index, callback
// and the enabled flag.
void ResetDownloadStatistics(DownloadStatistics& statistics);

// The clock of the statistics: Halvorne::Time::GetTickMilliseconds unless a test put
// another in place (null restores it).
using TickSource = u32 (*)();
void SetStatisticsTickSource(TickSource source);
[[nodiscard]] u32 StatisticsTick();

void SetDownloadStatisticsCallback(DownloadStatisticsCallback callback);
// On (the default): no notification in the first 5000 ms after StartDownloadStatistics.
void SetDownloadStatisticsDelay(bool delay);
void StartDownloadStatistics();
void StopDownloadStatistics(bool reset);
// The rate's low 32 bits, as the statistics text and the callback show it.
[[nodiscard]] int GetDownloadRate();
} // namespace Halvorne::Streaming
