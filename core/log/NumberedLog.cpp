// The numbered logs' entry points, their lock and life cycle, the flush thread and the
// module registration.
#include "core/log/NumberedLog.h"

#include "core/base/StartupSteps.h"
#include "core/log/NumberedLogDetail.h"
#include "core/text/String.h"
#include "core/time/Time.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace Halvorne::Log
{
namespace Detail
{
namespace
{
// Never destroyed: a write from any static destructor or exit handler finds the state
// and its lock intact (and the facility shut down, or still running).
union StateHolder
{
    State state;
    constexpr StateHolder() : state() {}
    ~StateHolder() {}
};

constinit StateHolder g_holder;
constinit pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
constinit std::atomic<TickSource> g_tickSource{nullptr};
constinit std::atomic<ClockSource> g_clock{nullptr};

constexpr const char* kModuleName = "Halvorne::Log";
// The record's name stays empty; this is what the kernel shows.
constexpr const char* kFlushThreadSystemName = "Halvorne::Log";

// The argument is the tick at which the thread was created.
int FlushThreadMain(void* argument)
{
    State& state = GetState();
    u32 lastPass = static_cast<u32>(reinterpret_cast<word>(argument));
    while (state.status.load(std::memory_order_acquire) == STATUS_RUNNING)
    {
        (void)Thread::Sleep(kFlushWakeMs);
        if (Tick() - lastPass <= kFlushPassMs)
        {
            continue;
        }
        // Never waits for the lock: a holder of the lock may be waiting for this thread
        // to end (shutdown), so a busy lock only puts the pass off to the next wake.
        if (pthread_mutex_trylock(&g_lock) == 0)
        {
            if (state.status.load(std::memory_order_relaxed) == STATUS_RUNNING)
            {
                CloseIdleFiles(false);
            }
            Unlock();
            lastPass = Tick();
        }
    }
    state.flushEnded.store(true, std::memory_order_release);
    return 0;
}

// Formats into the stack buffer, or into a heap block when the text is longer; the
// text is cut to the stack buffer only when no block can be had.
class FormattedText
{
public:
    FormattedText(const char* prefix, u32 prefixLength, const char* format, va_list args)
    {
        std::memcpy(m_inline, prefix, prefixLength);
        va_list again;
        va_copy(again, args);
        const int length =
            String::VFormat(m_inline + prefixLength, kInlineBytes - prefixLength, format, args);
        const u64 wanted = length > 0 ? static_cast<u64>(length) : 0;
        m_length = prefixLength + wanted;
        if (m_length >= kInlineBytes)
        {
            m_heap = static_cast<char*>(std::malloc(m_length + 1));
            if (m_heap != nullptr)
            {
                std::memcpy(m_heap, prefix, prefixLength);
                (void)String::VFormat(m_heap + prefixLength, static_cast<u32>(wanted + 1), format, again);
            }
            else
            {
                m_length = kInlineBytes - 1;
            }
        }
        va_end(again);
    }
    ~FormattedText() { std::free(m_heap); }
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    [[nodiscard]] const char* Text() const { return m_heap != nullptr ? m_heap : m_inline; }
    [[nodiscard]] u64 Length() const { return m_length; }

private:
    static constexpr u32 kInlineBytes = 2048;
    char m_inline[kInlineBytes];
    char* m_heap = nullptr;
    u64 m_length = 0;
};

u32 PrefixFor(int log, char (&prefix)[kPrefixLength + 1])
{
    if (!HasTimePrefixLocked(log))
    {
        prefix[0] = '\0';
        return 0;
    }
    FormatPrefix(Now(), prefix);
    return kPrefixLength;
}

void WriteFormatted(int log, const char* name, const char* format, va_list args)
{
    if (format == nullptr)
    {
        return;
    }
    State& state = GetState();
    if (log == kCallbackLog)
    {
        if (TextCallback callback = state.textCallback.load(std::memory_order_acquire))
        {
            char text[kCallbackTextBytes];
            (void)String::VFormat(text, sizeof text, format, args);
            callback(name, text);
        }
        return;
    }
    const u32 now = Tick();
    Slot* slot = OpenLogFile(log, name, false);
    if (slot == nullptr)
    {
        return;
    }
    char prefix[kPrefixLength + 1];
    const u32 prefixLength = PrefixFor(log, prefix);
    const FormattedText text(prefix, prefixLength, format, args);
    (void)slot->file.Write(text.Text(), text.Length());
    slot->lastWriteTick = now;
}

void WriteBytes(int log, const char* name, const void* bytes, u32 length)
{
    if (log == kCallbackLog || (bytes == nullptr && length != 0))
    {
        return;
    }
    const u32 now = Tick();
    Slot* slot = OpenLogFile(log, name, true);
    if (slot == nullptr)
    {
        return;
    }
    char prefix[kPrefixLength + 1];
    const u32 prefixLength = PrefixFor(log, prefix);
    // One write when the line fits, so that the prefix and its line stay together.
    char line[1024];
    if (prefixLength + static_cast<u64>(length) <= sizeof line)
    {
        std::memcpy(line, prefix, prefixLength);
        if (length != 0)
        {
            std::memcpy(line + prefixLength, bytes, length);
        }
        (void)slot->file.Write(line, prefixLength + length);
    }
    else if (slot->file.Write(prefix, prefixLength))
    {
        (void)slot->file.Write(bytes, length);
    }
    slot->lastWriteTick = now;
}

void Start(State& state)
{
    state.startTime.store(Now(), std::memory_order_relaxed);
    state.pool = static_cast<char*>(std::malloc(kInitialPoolBytes));
    state.poolSize = state.pool != nullptr ? kInitialPoolBytes : 0;
    state.poolUsed = 0;
    state.status.store(STATUS_RUNNING, std::memory_order_release);
}

// The step of the core's static initialisation that holds the module's use.
alignas(Using::ModuleUse) constinit unsigned char g_useStorage[sizeof(Using::ModuleUse)] = {};
constinit Using::ModuleUse* g_use = nullptr;

void StartNumberedLogs()
{
    g_use = ::new (static_cast<void*>(g_useStorage)) Using::ModuleUse(RegisterModule(nullptr));
}

void StopNumberedLogs()
{
    if (g_use != nullptr)
    {
        Using::ModuleUse* use = g_use;
        g_use = nullptr;
        use->~ModuleUse();
    }
}

HALVORNE_STARTUP_STEP(s_numberedLogStep, Startup::STEP_NUMBERED_LOGS, StartNumberedLogs, StopNumberedLogs);
} // namespace

State& GetState()
{
    return g_holder.state;
}

void Lock()
{
    (void)pthread_mutex_lock(&g_lock);
}

void Unlock()
{
    (void)pthread_mutex_unlock(&g_lock);
}

u32 Tick()
{
    const TickSource source = g_tickSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : Time::GetTickMilliseconds();
}

u64 Now()
{
    const ClockSource source = g_clock.load(std::memory_order_acquire);
    return source != nullptr ? source() : Time::Now();
}

void StartFlushThread()
{
    State& state = GetState();
    if (state.flushStarted)
    {
        return;
    }
    // Marked first: a thread that cannot be started is not tried again at every write.
    state.flushStarted = true;
    // The first pass is counted from now, not from whenever the thread gets to run.
    void* createdAt = reinterpret_cast<void*>(static_cast<word>(Tick()));
    Thread::ThreadRecord* record = nullptr;
    if (Thread::CreateWithSystemName(FlushThreadMain, createdAt, &record, "", kFlushThreadSystemName, 0,
                                     kFlushStackBytes))
    {
        state.flushThread = record;
    }
}
} // namespace Detail

using namespace Detail;

bool Acquire(int log)
{
    if (log < 0 || log > kMaxLog)
    {
        return false;
    }
    Lock();
    State& state = GetState();
    const int status = state.status.load(std::memory_order_relaxed);
    if (status == STATUS_SHUT_DOWN)
    {
        Unlock();
        return false;
    }
    if (status == STATUS_NOT_STARTED)
    {
        Start(state);
    }
    if (!ReserveLogs(log))
    {
        Unlock();
        return false;
    }
    return true;
}

void Release()
{
    Unlock();
}

void VPrintfToFile(int log, const char* fileName, const char* format, va_list args)
{
    if (!Acquire(log))
    {
        return;
    }
    if (IsEnabledLocked(log))
    {
        WriteFormatted(log, fileName, format, args);
    }
    Release();
}

void PrintfToFile(int log, const char* fileName, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintfToFile(log, fileName, format, args);
    va_end(args);
}

void VPrintf(int log, const char* fileName, const char* format, va_list args)
{
    if (!Acquire(log))
    {
        return;
    }
    WriteFormatted(log, fileName, format, args);
    Release();
}

void Printf(int log, const char* fileName, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(log, fileName, format, args);
    va_end(args);
}

void Write(int log, const char* fileName, const void* bytes, u32 length)
{
    if (!Acquire(log))
    {
        return;
    }
    if (IsEnabledLocked(log))
    {
        WriteBytes(log, fileName, bytes, length);
    }
    Release();
}

void WriteRaw(int log, const char* fileName, const void* bytes, u32 length)
{
    if (!Acquire(log))
    {
        return;
    }
    WriteBytes(log, fileName, bytes, length);
    Release();
}

void SetTextCallback(TextCallback callback)
{
    GetState().textCallback.store(callback, std::memory_order_release);
}

void FlushIdle()
{
    if (Acquire(0))
    {
        CloseIdleFiles(false);
        Release();
    }
}

void CloseAll(int log)
{
    if (Acquire(log))
    {
        CloseIdleFiles(true);
        Release();
    }
}

int GetLogCount()
{
    if (!Acquire(kDefaultLogCount - 1))
    {
        return 0;
    }
    const int count = GetState().logCount;
    Release();
    return count;
}

u64 GetStartTime()
{
    return GetState().startTime.load(std::memory_order_relaxed);
}

Using::ModuleUse RegisterModule(const char** name)
{
    if (name != nullptr)
    {
        *name = kModuleName;
    }
    return Using::ModuleUse(kModuleName, Shutdown, {"Halvorne::Time"});
}

void Shutdown()
{
    State& state = GetState();
    Lock();
    // A facility that never started is marked shut down as well, so that nothing can
    // start it (and its thread) after its module has ended.
    if (state.status.exchange(STATUS_SHUT_DOWN, std::memory_order_acq_rel) != STATUS_RUNNING)
    {
        Unlock();
        return;
    }
    Thread::ThreadRecord* thread = state.flushThread;
    state.flushThread = nullptr;
    Unlock();
    if (thread != nullptr)
    {
        (void)Thread::Join(thread);
        (void)Thread::Release(thread);
    }
    // Taking the lock lets a write in progress finish first.
    Lock();
    CloseIdleFiles(true);
    FreeSettings();
    FreePool();
    FreeHeadedPaths();
    Unlock();
}

void SetTickSource(TickSource source)
{
    g_tickSource.store(source, std::memory_order_release);
}

void SetClock(ClockSource source)
{
    g_clock.store(source, std::memory_order_release);
}
} // namespace Halvorne::Log
