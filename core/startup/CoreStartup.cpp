// The core's static initialisation sequence and its built-in steps.
#include "core/base/StartupStepTable.h"

#include "core/base/ModuleRegistry.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadLocalStorage.h"

#include <atomic>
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
    // Being constexpr, it lets the globals below be constinit: they are ready before any dynamic
    // initialiser runs, and none resets them afterwards. The class has no destructor of its own,
    // so the held T ends only through Destroy.
    constexpr StepObject() = default;
    StepObject(const StepObject&) = delete;
    StepObject& operator=(const StepObject&) = delete;

    // make() returns the object by value and it is built directly in m_storage, so T needs neither
    // copy nor move. An object from an earlier call is destroyed first.
    template <typename Make>
    void Construct(Make make)
    {
        Destroy();
        ::new (m_storage) T(make());
        // Set only after construction, so Destroy never touches storage in which no T was
        // completed.
        m_live = true;
    }

    void Destroy()
    {
        if (m_live)
        {
            // Cleared before the destructor runs, so a nested Destroy finds nothing left to do.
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
    // Made last and released first in StopThreads.
    g_globalUse.Construct([] { return Using::RegisterGlobalUse(); });
}

void StopThreads()
{
    // Reverse order of StartThreads: the thread-local storage use names the thread module as a
    // dependency, so it must go before the thread use.
    g_globalUse.Destroy();
    g_threadLocalStorageUse.Destroy();
    g_threadUse.Destroy();
}

// The steps the sequence brings itself; the registry refuses registrations for them.
constexpr Detail::StepFunctions BuiltInStep(Step step)
{
    switch (step)
    {
    case STEP_MEMORY:
        return {StartMemory, StopMemory};
    case STEP_THREADS:
        return {StartThreads, StopThreads};
    default:
        return {nullptr, nullptr};
    }
}

constinit Detail::StepFunctions g_steps[STEP_COUNT] = {};

// Position + 1 of each step that ran; 0 = did not run.
constinit int g_ranAt[STEP_COUNT] = {};
std::atomic<bool> g_hasRun{false};

class Sequence
{
public:
    Sequence()
    {
        const Detail::StepFunctions* registered = Detail::CloseRegistry();
        // The table is complete before the first start function runs. Built-in steps take their
        // functions from BuiltInStep, the others from the closed registry.
        for (int step = 0; step < STEP_COUNT; ++step)
        {
            g_steps[step] = Detail::IsBuiltIn(static_cast<Step>(step)) ? BuiltInStep(static_cast<Step>(step))
                                                                       : registered[step];
        }
        int position = 0;
        for (int step = 0; step < STEP_COUNT; ++step)
        {
            if (g_steps[step].start)
            {
                g_steps[step].start();
                // Positions count only steps that have a start function. If steps 0, 1 and 3 have
                // one and step 2 has none, g_ranAt begins 1, 2, 0, 3 and RunPosition gives 0, 1,
                // -1, 2.
                g_ranAt[step] = ++position;
            }
        }
        // Pairs with the acquire load in HasRun: a thread that reads true also sees the finished
        // g_ranAt. While steps are still running, HasRun is false.
        g_hasRun.store(true, std::memory_order_release);
    }

    ~Sequence()
    {
        // Stops run in the reverse of the start order, so a step can still rely on lower-numbered
        // ones while it stops. Steps that did not run or have no stop are skipped.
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

// The priority makes this object's constructor run before dynamic initialisers without one, in
// whatever source file they stand, and its destructor after theirs.
__attribute__((init_priority(HALVORNE_STARTUP_SEQUENCE_PRIORITY))) Sequence g_sequence;
} // namespace

bool HasRun()
{
    return g_hasRun.load(std::memory_order_acquire);
}

// Zero-based position in the order of starts; -1 for a step out of range, a step that did not run,
// or a sequence that has not finished.
int RunPosition(Step step)
{
    if (step < 0 || step >= STEP_COUNT || !HasRun())
    {
        return -1;
    }
    return g_ranAt[step] - 1;
}
} // namespace Halvorne::Startup
