// The teardown counter in a thread-local slot, primed by the core's start-up sequence.
#include "archive/globals/TeardownCounter.h"

#include "core/base/StartupSteps.h"
#include "core/thread/ThreadLocalStorage.h"

#include <cstdlib>

namespace System_Vorna
{
namespace
{
namespace TLS = Halvorne::ThreadLocalStorage;

constinit TLS::Slot g_counterSlot;

void* NewCounter(void*)
{
    return std::calloc(1, sizeof(int));
}

void FreeCounter(void* value)
{
    std::free(value);
}

int* Counter()
{
    return static_cast<int*>(TLS::Get(g_counterSlot, NewCounter, nullptr, FreeCounter));
}

// Gets the slot for the initialising thread, sets it to 0 and gets it again.
void PrimeCounter()
{
    if (int* counter = Counter())
    {
        *counter = 0;
    }
    (void)Counter();
}

HALVORNE_STARTUP_STEP(s_counterStep, Halvorne::Startup::STEP_ARCHIVE_THREAD_COUNTER, PrimeCounter, nullptr);
} // namespace

int TeardownDepth()
{
    const int* counter = Counter();
    return counter != nullptr ? *counter : 0;
}

void EnterTeardown()
{
    if (int* counter = Counter())
    {
        ++*counter;
    }
}

void LeaveTeardown()
{
    if (int* counter = Counter())
    {
        --*counter;
    }
}
} // namespace System_Vorna
