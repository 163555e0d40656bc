// The globals' one-time construction and teardown.
#include "archive/globals/ArchiveGlobals.h"

#include "archive/globals/ArchiveModule.h"
#include "core/file/AppPaths.h"
#include "core/thread/Thread.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// A union does not destroy its members by itself, so with this empty destructor the Globals
// outlive static destruction and stay usable by code that runs late at exit. The constexpr
// constructor lets constinit build them before any dynamic initialiser runs.
union GlobalsHolder
{
    Globals globals;
    constexpr GlobalsHolder() : globals() {}
    ~GlobalsHolder() {}
};

constinit GlobalsHolder g_holder;
// The cache lives in raw storage so that no static destructor runs at exit.
alignas(Halvorne::Thread::WorkerCache) constinit unsigned char g_cacheStorage[sizeof(Halvorne::Thread::WorkerCache)];
constinit std::atomic<u32> g_startCounter{0};
constinit std::atomic<bool> g_ready{false};

// Sets the fields by hand instead of relying on their initialisers, because after
// ShutdownArchiveGlobals it runs again over storage that still holds old values. Relaxed stores
// are enough here: the release store to g_ready publishes them all.
void Initialise(Globals& g)
{
    for (ArchiveHandleSlot& slot : g.slots)
    {
        slot.handleLow.store(0, std::memory_order_relaxed);
        slot.handleHigh.store(0, std::memory_order_relaxed);
        slot.archive.store(nullptr, std::memory_order_relaxed);
        slot.count.store(0, std::memory_order_relaxed);
        slot.state.store(0, std::memory_order_relaxed);
    }
    g.slotCursor.store(0, std::memory_order_relaxed);
    g.searchFlags = 0;
    if (!Halvorne::Process::GetAppDirectory(g.basePath, sizeof(g.basePath)))
    {
        g.basePath[0] = '\0';
    }
    g.logFile[0] = '\0';
    g.verifyOnRead.store(0, std::memory_order_relaxed);
    g.attributesDisabled.store(0, std::memory_order_relaxed);
    g.readFallbackDisabled.store(0, std::memory_order_relaxed);
    g.repairsDisabled.store(0, std::memory_order_relaxed);
    (void)Halvorne::Lock::Mutex::Init(&g.mutex);
    g.workerCache = new (g_cacheStorage) Halvorne::Thread::WorkerCache();
}
} // namespace

Globals* GetArchiveGlobals()
{
    if (g_ready.load(std::memory_order_acquire))
    {
        return &g_holder.globals;
    }
    Detail::KeepModuleRegistration();
    // fetch_add gives the count before the addition: the first caller gets 0 and builds, a second
    // gets 1 and goes on to wait in the loop until g_ready is set.
    if (g_startCounter.fetch_add(1, std::memory_order_acq_rel) == 0)
    {
        Initialise(g_holder.globals);
        g_ready.store(true, std::memory_order_release);
    }
    while (!g_ready.load(std::memory_order_acquire))
    {
        (void)Halvorne::Thread::Sleep(1);
    }
    return &g_holder.globals;
}

void ShutdownArchiveGlobals()
{
    // Nothing is built, or it is already torn down, so a repeated call does nothing.
    if (!g_ready.load(std::memory_order_acquire))
    {
        return;
    }
    Globals& g = g_holder.globals;
    if (g.workerCache != nullptr)
    {
        // Made by placement new in static storage, so the destructor is called directly and no
        // memory is freed.
        g.workerCache->~WorkerCache();
        g.workerCache = nullptr;
    }
    (void)Halvorne::Lock::Mutex::Destroy(&g.mutex);
    g_ready.store(false, std::memory_order_release);
    // Back to 0 so that the next GetArchiveGlobals builds again; with the count left above 0 it
    // would wait for a builder that never comes.
    g_startCounter.store(0, std::memory_order_release);
}

// Builds the globals if this is their first use, and keeps the pointer so that the destructor
// unlocks the same mutex.
GlobalsLock::GlobalsLock() : m_globals(GetArchiveGlobals())
{
    (void)Halvorne::Lock::Mutex::Lock(&m_globals->mutex);
}

GlobalsLock::~GlobalsLock()
{
    (void)Halvorne::Lock::Mutex::Unlock(&m_globals->mutex);
}

bool RepairsDisabled()
{
    return GetArchiveGlobals()->repairsDisabled.load(std::memory_order_relaxed) != 0;
}

bool AttributesDisabled()
{
    return GetArchiveGlobals()->attributesDisabled.load(std::memory_order_relaxed) != 0;
}
} // namespace System_Vorna

void SetArchiveWorkerCacheMax(int max)
{
    GetArchiveWorkerCache()->SetMax(max);
}

Halvorne::Thread::WorkerCache* GetArchiveWorkerCache()
{
    return System_Vorna::GetArchiveGlobals()->workerCache;
}
