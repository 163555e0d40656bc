// The core's static initialisation sequence and its built-in steps.
#include "core/CoreStartup.h"

#include "core/ModuleRegistry.h"
#include "core/Thread.h"
#include "core/ThreadLocalStorage.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace Halvorne::Startup
{
namespace
{
// An object built by a step and destroyed by its stop, in static storage.
template <typename T>
class StepObject
{
public:
    // Being constexpr, this lets the globals below be constinit, so no later dynamic initialiser
    // can reset an object a step has already built. There is no destructor either: what a start
    // built lives until its stop calls Destroy.
    constexpr StepObject() = default;
    StepObject(const StepObject&) = delete;
    StepObject& operator=(const StepObject&) = delete;

    template <typename Make>
    void Construct(Make make)
    {
        // A repeated Construct ends the earlier object first, so its module use is given back.
        Destroy();
        ::new (m_storage) T(make());
        // Set only after the constructor returns; if make throws, Destroy has nothing to end.
        m_live = true;
    }

    void Destroy()
    {
        if (m_live)
        {
            // Cleared before the destructor runs, so a nested Destroy does nothing.
            m_live = false;
            std::launder(reinterpret_cast<T*>(m_storage))->~T();
        }
    }

private:
    alignas(T) unsigned char m_storage[sizeof(T)] = {};
    bool m_live = false;
};

constinit StepObject<Using::ModuleUse> g_memoryUse;
constinit StepObject<Using::ModuleUse> g_threadUse;
constinit StepObject<Using::ModuleUse> g_threadLocalStorageUse;
constinit StepObject<Using::ModuleUse> g_globalUse;

// The memory module holds nothing that needs ending.
void ShutdownMemory() {}

void StartMemory()
{
    g_memoryUse.Construct([] { return Using::ModuleUse("Halvorne::Memory", ShutdownMemory, {}); });
}

void StopMemory()
{
    g_memoryUse.Destroy();
}

// Takes the uses from the bottom up: thread module, thread-local storage, then the global use.
void StartThreads()
{
    // Registering the thread module initialises it, so the thread running the static
    // initialisation is "Main".
    g_threadUse.Construct(
        [] { return Using::ModuleUse("Halvorne::Thread", Thread::Shutdown, {"Halvorne::Memory"}); });
    Thread::Initialize();
    g_threadLocalStorageUse.Construct([] {
        return Using::ModuleUse("Halvorne::ThreadLocalStorage", ThreadLocalStorage::RunDestructors,
                                {"Halvorne::Thread", "Halvorne::Memory"});
    });
    g_globalUse.Construct([] { return Using::RegisterGlobalUse(); });
}

// Releases in reverse order. With no other users, the thread module has two uses here, its own and
// that of thread-local storage: ending the storage leaves one, and Thread::Shutdown runs only when
// g_threadUse goes.
void StopThreads()
{
    g_globalUse.Destroy();
    g_threadLocalStorageUse.Destroy();
    g_threadUse.Destroy();
}

// A null start marks a free slot; stop may be null for a step with nothing to undo.
struct StepSlot
{
    StepFunction start;
    StepFunction stop;
    bool builtIn;
};

// Indexed by Step, so the rows must keep the order of that enum, which is also the run order.
// Constant initialisation lets registrations from other static initialisers write here early.
constinit StepSlot g_steps[STEP_COUNT] = {
    {nullptr, nullptr, false},        // STEP_NULL_STREAM
    {nullptr, nullptr, false},        // STEP_ARCHIVE_THREAD_COUNTER
    {nullptr, nullptr, false},        // STEP_ARCHIVE_MODULE
    {nullptr, nullptr, false},        // STEP_FILE_USE
    {nullptr, nullptr, false},        // STEP_STREAMING_STORAGE
    {nullptr, nullptr, false},        // STEP_DOWNLOAD_STATISTICS
    {nullptr, nullptr, false},        // STEP_FILE_STACK
    {nullptr, nullptr, false},        // STEP_NUMBERED_LOGS
    {StartMemory, StopMemory, true},  // STEP_MEMORY
    {nullptr, nullptr, false},        // STEP_PROCESS_LAUNCH
    {StartThreads, StopThreads, true} // STEP_THREADS
};

// Position + 1 of each step that ran; 0 = did not run.
constinit int g_ranAt[STEP_COUNT] = {};
std::atomic<bool> g_started{false};
std::atomic<bool> g_hasRun{false};

class Sequence
{
public:
    Sequence()
    {
        // Closes the table before the first step, so a start function cannot change it during the
        // loop.
        g_started.store(true, std::memory_order_release);
        int position = 0;
        for (int step = 0; step < STEP_COUNT; ++step)
        {
            if (g_steps[step].start)
            {
                g_steps[step].start();
                // Counts only steps that ran: with just the two built-in steps, memory gets 1 and
                // threads gets 2.
                g_ranAt[step] = ++position;
            }
        }
        // Publishes the finished g_ranAt; pairs with the acquire load in HasRun.
        g_hasRun.store(true, std::memory_order_release);
    }

    // Stops in reverse, so threads end before memory, on which they depend.
    ~Sequence()
    {
        for (int step = STEP_COUNT - 1; step >= 0; --step)
        {
            if (g_ranAt[step] != 0 && g_steps[step].stop)
            {
                g_steps[step].stop();
            }
        }
    }

    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
};

// Lower priorities are initialised first, so a registration has to be constructed before this
// object to be accepted.
__attribute__((init_priority(HALVORNE_STARTUP_SEQUENCE_PRIORITY))) Sequence g_sequence;
} // namespace

// The first registration of a step wins. A bad index, a null start, a taken slot or a sequence
// already begun gives false and changes nothing.
bool SetStep(Step step, StepFunction start, StepFunction stop)
{
    if (step < 0 || step >= STEP_COUNT || !start || g_started.load(std::memory_order_acquire))
    {
        return false;
    }
    StepSlot& slot = g_steps[step];
    if (slot.builtIn || slot.start)
    {
        return false;
    }
    slot.start = start;
    slot.stop = stop;
    return true;
}

StepRegistration::StepRegistration(Step step, StepFunction start, StepFunction stop)
{
    // A refused registration is only reported; the program goes on without that step.
    if (!SetStep(step, start, stop))
    {
        std::fprintf(stderr, "Halvorne::Startup: step %d cannot be registered\n", static_cast<int>(step));
    }
}

bool HasRun()
{
    return g_hasRun.load(std::memory_order_acquire);
}

// Zero-based position among the steps that ran. A step that did not run holds 0 and so also gives
// -1, as does any call before the whole sequence has finished.
int RunPosition(Step step)
{
    if (step < 0 || step >= STEP_COUNT || !HasRun())
    {
        return -1;
    }
    return g_ranAt[step] - 1;
}
} // namespace Halvorne::Startup
